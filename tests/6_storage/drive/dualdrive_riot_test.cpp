// The RIOTs of the dual drives on the bus: RIOT2's handshake outputs by table (the ATN
// acknowledge holding NDAC and NRFD), its inputs and jumpers, RIOT1's data driver let go
// while ATN is asserted, the LEDs of a dual drive at unit 8 mirrored to unit 9, a reset
// lighting both, and ATN edges that reach only the controller types.
#include "drive/dualdrive_riot.hpp"

#include <gtest/gtest.h>

#include "chips/riot.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "support/ieee_drive_support.hpp"

namespace {

using okra_test::ieee_computer_t;

class DualDriveRiot : public testing::Test {
 protected:
  std::string dir = okra_test::scratch_dir();
  ieee_computer_t computer;
  drive_unit_t *u = nullptr;

  void TearDown() override { okra_test::stop_ieee_drives(); }
  void start(std::vector<const char *> args) {
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2031", 0xc000, 0x4000));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos4040", 0xd000, 0x3000));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos1001", 0xc000, 0x4000));
    ASSERT_EQ(okra_test::start_ieee_drives(dir, args), 0);
    u = drive_units[0];
    computer.run(100);
  }
  static bool drive_holds(uint8_t line, drive_unit_t *unit) {
    return line & (unit->unit_index == 0 ? IEEE488_SOURCE_DRIVE0 : IEEE488_SOURCE_DRIVE1);
  }
};

TEST_F(DualDriveRiot, HandshakeOutputsFollowPortAAndTheAtnAcknowledge) {
  start({"-drive8type", "4040"});
  driveriot2_store(u, 0x81, 0x1f);  // DDRA: bits 0-4 out
  struct row_t {
    bool atn;
    uint8_t pa;
    bool nrfd, ndac, eoi, dav;
  } rows[] = {
      // ATN released: bit 0 must be 0 for NRFD to be released.
      {false, 0x1c, false, false, false, false},
      {false, 0x18, true, false, false, false},
      {false, 0x1e, false, true, false, false},
      {false, 0x1d, true, false, false, false},
      {false, 0x04, false, false, true, true},
      {false, 0x14, false, false, true, false},
      // ATN asserted without the acknowledge: both held whatever bits 1 and 2 say.
      {true, 0x1c, true, true, false, false},
      {true, 0x18, true, true, false, false},
      {true, 0x1a, true, true, false, false},
      // Acknowledged: bits 1 and 2 decide again.
      {true, 0x1d, false, false, false, false},
      {true, 0x1f, false, true, false, false},
      {true, 0x19, true, false, false, false},
  };
  for (const row_t &r : rows) {
    computer.atn(r.atn);
    driveriot2_store(u, 0x80, r.pa);
    EXPECT_EQ(drive_holds(ieee488_nrfd, u), r.nrfd) << std::hex << +r.pa << " atn " << r.atn;
    EXPECT_EQ(drive_holds(ieee488_ndac, u), r.ndac) << std::hex << +r.pa << " atn " << r.atn;
    EXPECT_EQ(drive_holds(ieee488_eoi, u), r.eoi) << std::hex << +r.pa;
    EXPECT_EQ(drive_holds(ieee488_dav, u), r.dav) << std::hex << +r.pa;
  }
  // An ATN edge alone re-drives NRFD and NDAC: released with bit 0 still set pulls both.
  computer.atn(true);
  driveriot2_store(u, 0x80, 0x1d);
  EXPECT_FALSE(drive_holds(ieee488_nrfd, u));
  computer.atn(false);
  EXPECT_TRUE(drive_holds(ieee488_nrfd, u));
  EXPECT_FALSE(drive_holds(ieee488_ndac, u));
}

TEST_F(DualDriveRiot, InputsJumpersAndTheDataLines) {
  start({"-drive8type", "4040"});
  // Port A: ATN in bit 7 (1 asserted), DAV bit 6 and EOI bit 5 (0 asserted).
  EXPECT_EQ(driveriot2_read(u, 0x80), 0x7f);
  computer.atn(true);
  set_dav(IEEE488_SOURCE_CPU);
  EXPECT_EQ(driveriot2_read(u, 0x80), 0xbf);
  set_eoi(IEEE488_SOURCE_CPU);
  EXPECT_EQ(driveriot2_read(u, 0x80), 0x9f);
  clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  clr_eoi(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  // Port B: NRFD bit 7, NDAC bit 6 (0 asserted), jumpers 0 at unit 8.
  computer.release();
  driveriot2_store(u, 0x81, 0x1f);
  driveriot2_store(u, 0x80, 0x1d);  // ATN acknowledged: NDAC and NRFD released
  EXPECT_EQ(driveriot2_read(u, 0x82), 0xf8);
  set_nrfd(IEEE488_SOURCE_CPU);
  set_ndac(IEEE488_SOURCE_CPU);
  EXPECT_EQ(driveriot2_read(u, 0x82), 0x38);
  computer.release();
  computer.atn(false);

  // RIOT1: the bus in on port A, the data driver on port B, let go while ATN is asserted.
  cpu_set_bus(0x3c);
  EXPECT_EQ(driveriot1_read(u, 0x00), 0x3c);
  cpu_set_bus(0xff);
  driveriot1_store(u, 0x03, 0xff);
  driveriot1_store(u, 0x02, 0x5a);
  EXPECT_EQ(ieee488_bus, 0x5a);
  computer.atn(true);
  EXPECT_EQ(ieee488_bus, 0xff);
  driveriot1_store(u, 0x02, 0xa5);
  EXPECT_EQ(ieee488_bus, 0xff);
  computer.atn(false);
  EXPECT_EQ(ieee488_bus, 0xa5);
  EXPECT_EQ(driveriot1_read(u, 0x02), 0xa5);
}

TEST_F(DualDriveRiot, A1001AtUnit9ReadsJumpers1AndDrivesTheSecondDriver) {
  start({"-drive8type", "0", "-drive9type", "1001"});
  drive_unit_t *u9 = drive_units[1];
  EXPECT_EQ(driveriot2_read(u9, 0x82) & 0x07, 0x01);
  driveriot2_store(u9, 0x81, 0x1f);
  driveriot2_store(u9, 0x80, 0x18);
  EXPECT_EQ(ieee488_nrfd, IEEE488_SOURCE_DRIVE1);
  driveriot1_store(u9, 0x03, 0xff);
  driveriot1_store(u9, 0x02, 0x00);
  EXPECT_EQ(ieee488_bus_drv1, 0x00);
  EXPECT_EQ(ieee488_bus_drv0, 0xff);
}

TEST_F(DualDriveRiot, LedsOfADualDriveShowOnUnits8And9AndAResetLightsBoth) {
  start({"-drive8type", "4040"});
  drive_unit_t *u9 = drive_units[1];
  EXPECT_EQ(u->drive->led_bits, 3);
  struct row_t {
    uint8_t pb;
    int leds8, leds9;
  } rows[] = {{0x30, 3, 2}, {0x00, 0, 0}, {0x10, 1, 0}, {0x08, 0, 1}, {0x20, 2, 2}, {0x38, 3, 3}};
  driveriot2_store(u, 0x83, 0x38);
  for (const row_t &r : rows) {
    driveriot2_store(u, 0x82, r.pb);
    EXPECT_EQ(u->drive->led_bits, r.leds8) << std::hex << +r.pb;
    EXPECT_EQ(u9->drive->led_bits, r.leds9) << std::hex << +r.pb;
  }
  // The LED's lit time is counted from the change.
  driveriot2_store(u, 0x82, 0x00);
  const cpu_clock_t before = u->drive->led_on_cycles;
  driveriot2_store(u, 0x82, 0x10);
  computer.run(1000);
  driveriot2_store(u, 0x82, 0x00);
  EXPECT_GE(u->drive->led_on_cycles - before, 900u);
  drivecpu_reset(u);
  computer.run(10);
  EXPECT_EQ(u->drive->led_bits, 3);
}

TEST_F(DualDriveRiot, AtnEdgesInterruptOnlyTheControllerTypes) {
  start({"-drive8type", "4040"});
  riot_context_t *r2 = u->riot2;
  // PA7 rising edge with interrupt.
  driveriot2_store(u, 0x87, 0);
  computer.atn(true);
  EXPECT_NE(r2->flags & RIOT_IF_PA7, 0);
  EXPECT_EQ(r2->irq_line, 1);
  EXPECT_NE(driveriot2_read(u, 0x85) & RIOT_IF_PA7, 0);
  EXPECT_EQ(r2->irq_line, 0);
  computer.atn(false);
  EXPECT_EQ(r2->flags & RIOT_IF_PA7, 0);
  // The same unit as a 2031: its RIOT2 hears nothing.
  ASSERT_EQ(resource_assign_int("Drive8Type", 2031), 0);
  computer.run(100);
  driveriot2_atn_changed(u, 1);
  EXPECT_EQ(r2->flags & RIOT_IF_PA7, 0);
  EXPECT_EQ(ieee488_nrfd & IEEE488_SOURCE_DRIVE0, 0);
}

TEST_F(DualDriveRiot, ADriveSwitchedOffOrToASerialTypeLetsGoOfTheBus) {
  start({"-drive8type", "4040", "-drive9type", "0"});
  auto hold = [this] {
    driveriot2_store(u, 0x81, 0x1f);
    driveriot2_store(u, 0x80, 0x02);  // NRFD not ready, NDAC, EOI and DAV asserted
    driveriot1_store(u, 0x03, 0xff);
    driveriot1_store(u, 0x02, 0x00);
    ASSERT_NE(ieee488_nrfd, 0);
    ASSERT_NE(ieee488_ndac, 0);
    ASSERT_NE(ieee488_dav, 0);
    ASSERT_EQ(ieee488_bus, 0x00);
  };
  auto released = [] {
    return ieee488_nrfd == 0 && ieee488_ndac == 0 && ieee488_dav == 0 && ieee488_eoi == 0 && ieee488_bus == 0xff;
  };
  hold();
  ASSERT_EQ(resource_assign_int("Drive8Type", 0), 0);
  EXPECT_TRUE(released());
  ASSERT_EQ(resource_assign_int("Drive8Type", 4040), 0);
  computer.run(100);
  hold();
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  EXPECT_TRUE(released());
}

}  // namespace
