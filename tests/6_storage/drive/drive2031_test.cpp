// VIA1 of the 2031 on the bus: the lines port B drives by table (talk and listen, the ATN
// acknowledge), the data driver of port A while talking, the inputs and the device-number
// jumpers while CA2 is low, CA1 seeing ATN, and the module read back under its old name
// with the lines driven again.
#include "drive/drive2031.hpp"

#include <gtest/gtest.h>

#include "chips/via.hpp"
#include "drive/drive_unit.hpp"
#include "support/ieee_drive_support.hpp"
#include "support/snapshot_support.hpp"

namespace {

using okra_test::ieee_computer_t;

class Via2031 : public testing::Test {
 protected:
  std::string dir = okra_test::scratch_dir();
  ieee_computer_t computer;
  drive_unit_t *u = nullptr;

  void TearDown() override { okra_test::stop_ieee_drives(); }
  void start(std::vector<const char *> args) {
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2031", 0xc000, 0x4000));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos4040", 0xd000, 0x3000));
    ASSERT_EQ(okra_test::start_ieee_drives(dir, args), 0);
    u = drive_units[0];
    computer.run(100);
  }
  static void store(drive_unit_t *unit, unsigned int reg, uint8_t v) {
    unit->memory->store_table[0x18](unit, static_cast<uint16_t>(0x1800 + reg), v);
  }
  static uint8_t read(drive_unit_t *unit, unsigned int reg) {
    return unit->memory->read_table[0x18](unit, static_cast<uint16_t>(0x1800 + reg));
  }
  static bool holds(uint8_t line) { return line & IEEE488_SOURCE_DRIVE0; }
};

TEST_F(Via2031, PortBDrivesTheHandshakeLinesByTalkListenAndAtn) {
  start({"-drive8type", "2031"});
  EXPECT_EQ(via2031_talking(u), 1);
  store(u, VIA_DDRB, 0x5f);
  struct row_t {
    bool atn;
    uint8_t pb;
    bool nrfd, ndac, eoi, dav;
  } rows[] = {
      // Listening: PB1 and PB2 low assert NRFD and NDAC; PB0 must match ATN.
      {false, 0x00, true, true, false, false},
      {false, 0x06, false, false, false, false},
      {false, 0x04, true, false, false, false},
      {false, 0x07, true, true, false, false},
      {true, 0x06, true, true, false, false},
      {true, 0x07, false, false, false, false},
      {true, 0x05, true, false, false, false},
      // Talking: PB3 and PB6 low assert EOI and DAV; NRFD and NDAC only by the mismatch.
      {false, 0x58, false, false, false, false},
      {false, 0x10, false, false, true, true},
      {false, 0x50, false, false, true, false},
      {true, 0x58, true, true, false, false},
      {true, 0x59, false, false, false, false},
  };
  for (const row_t &r : rows) {
    computer.atn(r.atn);
    store(u, VIA_PRB, r.pb);
    EXPECT_EQ(holds(ieee488_nrfd), r.nrfd) << std::hex << +r.pb << " atn " << r.atn;
    EXPECT_EQ(holds(ieee488_ndac), r.ndac) << std::hex << +r.pb << " atn " << r.atn;
    EXPECT_EQ(holds(ieee488_eoi), r.eoi) << std::hex << +r.pb;
    EXPECT_EQ(holds(ieee488_dav), r.dav) << std::hex << +r.pb;
    EXPECT_EQ(via2031_talking(u), (r.pb & 0x10) ? 1 : 0);
  }
  // Acknowledged under ATN; releasing ATN with PB0 still set pulls both low again.
  computer.atn(true);
  store(u, VIA_PRB, 0x07);
  EXPECT_FALSE(holds(ieee488_nrfd));
  computer.atn(false);
  EXPECT_TRUE(holds(ieee488_nrfd));
  EXPECT_TRUE(holds(ieee488_ndac));
  store(u, VIA_PRB, 0x06);
  EXPECT_FALSE(holds(ieee488_nrfd));
  // A listener holding NRFD keeps it whatever ATN does.
  store(u, VIA_PRB, 0x04);
  for (bool atn : {true, false, true, false}) {
    computer.atn(atn);
    EXPECT_TRUE(holds(ieee488_nrfd)) << atn;
  }
}

TEST_F(Via2031, PortAIsTheDataBusWhileTalking) {
  start({"-drive8type", "2031"});
  store(u, VIA_DDRB, 0x5f);
  store(u, VIA_DDRA, 0xff);
  store(u, VIA_PRB, 0x58);
  store(u, VIA_PRA, 0x3c);
  EXPECT_EQ(ieee488_bus, 0x3c);
  // Listening lets the data lines go and reads the bus.
  store(u, VIA_PRB, 0x46);
  EXPECT_EQ(ieee488_bus, 0xff);
  store(u, VIA_PRA, 0x11);
  EXPECT_EQ(ieee488_bus, 0xff);
  store(u, VIA_DDRA, 0x00);
  cpu_set_bus(0x96);
  EXPECT_EQ(read(u, VIA_PRA), 0x96);
  // Talking again drives what port A holds.
  store(u, VIA_DDRA, 0xff);
  store(u, VIA_PRB, 0x58);
  EXPECT_EQ(ieee488_bus, 0x96 & 0x11);
  cpu_set_bus(0xff);
  EXPECT_EQ(ieee488_bus, 0x11);
  EXPECT_EQ(read(u, VIA_PRA), 0x11);
}

TEST_F(Via2031, InputsAndTheDeviceNumberJumpers) {
  start({"-drive8type", "2031", "-drive9type", "2031", "-drive10type", "2031"});
  // PB0 (the acknowledge) and PB4 out: what comes in is the bus, the drive's own holds
  // included.
  store(u, VIA_DDRB, 0x11);
  store(u, VIA_PRB, 0x10);  // talking: NRFD and NDAC come in
  EXPECT_EQ(read(u, VIA_PRB), 0x7e);
  set_nrfd(IEEE488_SOURCE_CPU);
  set_ndac(IEEE488_SOURCE_CPU);
  computer.atn(true);
  store(u, VIA_PRB, 0x11);
  EXPECT_EQ(read(u, VIA_PRB), 0xf9);
  computer.release();
  computer.atn(false);
  store(u, VIA_PRB, 0x00);  // listening: EOI and DAV come in
  set_eoi(IEEE488_SOURCE_CPU);
  set_dav(IEEE488_SOURCE_CPU);
  EXPECT_EQ(read(u, VIA_PRB), 0x26);
  computer.release();
  // CA2 low: bit 0 is the unit's jumper, bit 1 reads 0; unit 10 reads as unit 8.
  for (int i : {0, 1, 2}) {
    drive_unit_t *unit = drive_units[i];
    store(unit, VIA_DDRB, 0x10);
    store(unit, VIA_PRB, 0x00);
    store(unit, VIA_PCR, 0x0c);
    EXPECT_EQ(read(unit, VIA_PRB) & 0x03, i == 1 ? 1 : 0) << "unit " << i + 8;
    store(unit, VIA_PCR, 0x0e);
    EXPECT_EQ(read(unit, VIA_PRB) & 0x03, 0x03) << "unit " << i + 8;
  }
  // Units 9 and 10 share the second driver.
  for (int i : {0, 1, 2}) {
    store(drive_units[i], VIA_DDRB, 0x5f);
    store(drive_units[i], VIA_PRB, 0x06);
  }
  EXPECT_EQ(ieee488_nrfd, 0);
  store(drive_units[2], VIA_PRB, 0x04);
  EXPECT_EQ(ieee488_nrfd, IEEE488_SOURCE_DRIVE1);
}

TEST_F(Via2031, Ca1SeesAtnAndOnlyA2031Listens) {
  start({"-drive8type", "2031"});
  store(u, VIA_PCR, 0x01);  // CA1 on the rising edge
  store(u, VIA_IER, 0x80 | VIA_IM_CA1);
  computer.atn(true);
  EXPECT_NE(u->via1_2031->ifr & VIA_IM_CA1, 0u);
  read(u, VIA_PRA);
  EXPECT_EQ(u->via1_2031->ifr & VIA_IM_CA1, 0u);
  computer.atn(false);
  EXPECT_EQ(u->via1_2031->ifr & VIA_IM_CA1, 0u);
  // As a 4040 the chip is off and hears nothing.
  ASSERT_EQ(resource_assign_int("Drive8Type", 4040), 0);
  computer.run(100);
  via2031_atn_changed(u, 1);
  EXPECT_EQ(u->via1_2031->ifr & VIA_IM_CA1, 0u);
}

TEST_F(Via2031, TheModuleIsReadUnderItsOldNameAndDrivesTheLinesAgain) {
  start({"-drive8type", "2031"});
  store(u, VIA_DDRB, 0x5f);
  store(u, VIA_PRB, 0x04);  // listening, NRFD held
  const std::string path = okra_test::scratch_path("via.vsf");
  ASSERT_EQ(okra_test::snapshot_write(path, [this](snapshot_file_t *s) { return via_snapshot_write(u->via1_2031, s); }),
            0);
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(okra_test::read_file(path), "2031VIA1D0");
  ASSERT_FALSE(data.empty());
  ASSERT_TRUE(okra_test::snapshot_write_raw(path, "VIA1D0", VIA_SNAPSHOT_MAJOR, VIA_SNAPSHOT_MINOR, data));
  store(u, VIA_PRB, 0x5e);
  EXPECT_FALSE(holds(ieee488_nrfd));
  EXPECT_EQ(via2031_talking(u), 1);
  ASSERT_EQ(okra_test::snapshot_read(path, [this](snapshot_file_t *s) { return via_snapshot_read(u->via1_2031, s); }),
            0);
  EXPECT_EQ(via2031_talking(u), 0);
  EXPECT_TRUE(holds(ieee488_nrfd));
  EXPECT_FALSE(holds(ieee488_ndac));
}

}  // namespace
