// The serial bus lines between the computer and the true drives, on drives that run a
// DOS of our own (a jump to itself: the tests play the DOS through VIA1's registers): the
// choice of the operations by the devices on the bus, the acknowledge logic of both drive
// families, the ATN edges on CA1, the device-number jumpers, and the single-drive
// operations against the general ones.
#include "drive/iecbus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64cia2.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/via.hpp"
#include "core/resources.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "support/drive_support.hpp"
#include "support/test_support.hpp"

namespace {

// Port A of CIA2 as the computer writes it: bit 3 ATN OUT, 4 CLK OUT, 5 DATA OUT
// (1 pulls the line low). The bus operations get the complement.
constexpr uint8_t ATN = 0x08, CLK = 0x10, DATA = 0x20;

// A 16 KB DOS that only jumps to itself, from reset and from an interrupt.
std::string idle_dos_dir() {
  std::string rom(0x4000, '\xea');
  rom[0] = '\x4c';  // $C000: JMP $C000
  rom[1] = '\x00';
  rom[2] = '\xc0';
  rom[0x3ffc] = '\x00';
  rom[0x3ffd] = '\xc0';
  rom[0x3ffe] = '\x00';
  rom[0x3fff] = '\xc0';
  const std::string dir = okra_test::scratch_dir();
  okra_test::write_file(dir + "/dos1541", rom);
  return dir;
}

class IecBus : public ::testing::Test {
 protected:
  void SetUp() override {
    iec_bus_lines_reset();
    ASSERT_EQ(okra_test::start_drives(idle_dos_dir()), 0);
    okra_test::run_frames(1);  // past the drives' power-on reset
    iec_bus_lines_reset();
  }
  void TearDown() override { drive_teardown(); }

  static void computer_writes(uint8_t pa) {
    maincpu_clock += 10;
    c64_bus_port.write(static_cast<uint8_t>(~pa), maincpu_clock);
  }
  static uint8_t computer_reads() {
    maincpu_clock += 10;
    return c64_bus_port.read(maincpu_clock);
  }
  static via_context_t *via1(int unit_index) { return drive_units[unit_index]->via1; }
  // The DOS's bus outputs: DATA OUT (bit 1), CLK OUT (bit 3), ATN acknowledge (bit 4).
  static void dos_writes(int unit_index, uint8_t prb) {
    via_store(via1(unit_index), VIA_DDRB, 0x1a);
    via_store(via1(unit_index), VIA_PRB, prb);
  }
  static uint8_t dos_reads(int unit_index) { return via_read(via1(unit_index), VIA_PRB); }
};

TEST_F(IecBus, OperationsFollowTheDevicesOnTheBus) {
  struct step_t {
    const char *what;
    int kind, device, on;
    uint8_t (*read)(cpu_clock_t);
    void (*write)(uint8_t, cpu_clock_t);
  };
  const step_t steps[] = {
      {"a 1541 at unit 8", IEC_BUS_STATUS_DRIVE_TYPE, 8, 1, iec_bus_read_unit8, iec_bus_write_unit8},
      {"a second drive at 9", IEC_BUS_STATUS_DRIVE_TYPE, 9, 1, iec_bus_read_all, iec_bus_write_all},
      {"unit 9 without a drive again", IEC_BUS_STATUS_DRIVE_TYPE, 9, 0, iec_bus_read_unit8, iec_bus_write_unit8},
      {"line emulation of unit 4", IEC_BUS_STATUS_LINE_EMULATION, 4, 1, iec_bus_read_all, iec_bus_write_all},
      {"and off", IEC_BUS_STATUS_LINE_EMULATION, 4, 0, iec_bus_read_unit8, iec_bus_write_unit8},
      {"the virtual devices' switch", IEC_BUS_STATUS_VIRTUAL_DEVICES, 0, 1, iec_bus_read_unit8, iec_bus_write_unit8},
      {"only unit 9", IEC_BUS_STATUS_DRIVE_TYPE, 8, 0, iec_bus_read_none, iec_bus_write_none},
      {"unit 9 holds a drive", IEC_BUS_STATUS_DRIVE_TYPE, 9, 1, iec_bus_read_unit9, iec_bus_write_unit9},
      {"a drive at unit 10", IEC_BUS_STATUS_DRIVE_TYPE, 10, 1, iec_bus_read_all, iec_bus_write_all},
      {"true drive emulation off", IEC_BUS_STATUS_TRUE_DRIVE, 0, 0, iec_bus_read_none, iec_bus_write_none},
      {"line emulation of unit 8 without true drives", IEC_BUS_STATUS_LINE_EMULATION, 8, 1, iec_bus_read_all,
       iec_bus_write_all},
  };
  // Start-up told the bus: true drive emulation on, a 1541 at unit 8.
  EXPECT_EQ(c64_bus_port.read, iec_bus_read_unit8);
  iec_bus_update_device_status(IEC_BUS_STATUS_DRIVE_TYPE, 8, 0);
  EXPECT_EQ(c64_bus_port.read, iec_bus_read_none);
  for (const step_t &s : steps) {
    iec_bus_update_device_status(s.kind, s.device, s.on);
    EXPECT_EQ(c64_bus_port.read, s.read) << s.what;
    EXPECT_EQ(c64_bus_port.write, s.write) << s.what;
  }
  EXPECT_EQ(iec_bus_device_state(8), BUS_DEVICE_LINE_LEVEL);
  EXPECT_EQ(iec_bus_device_state(9), BUS_DEVICE_NONE);
}

TEST_F(IecBus, EmptyBusGivesTheComputerItsOwnLinesBack) {
  iec_bus_update_device_status(IEC_BUS_STATUS_TRUE_DRIVE, 0, 0);
  EXPECT_EQ(computer_reads(), 0xc0);
  computer_writes(CLK);
  EXPECT_EQ(computer_reads(), 0x80);
  computer_writes(DATA | ATN);
  EXPECT_EQ(computer_reads(), 0x40);
  EXPECT_EQ(iec_bus_set_device_lines(16, 0x00), 0);
  EXPECT_EQ(computer_reads(), 0x40);
}

TEST_F(IecBus, A1541AcknowledgesAtnBeforeItsDosRuns) {
  drive_unit_t *u = drive_units[0];
  dos_writes(0, 0x00);
  // Released lines: the drive reads DATA, CLK and ATN high.
  EXPECT_EQ(dos_reads(0) & 0x85, 0x00);
  const cpu_clock_t drive_clock = u->cpu->ctx.clk;
  u->cpu->last_main_clock = maincpu_clock + 10;  // the drive is already where the write happens
  computer_writes(ATN);
  EXPECT_EQ(u->cpu->ctx.clk, drive_clock);
  EXPECT_EQ(c64_bus_lines()->computer_view & 0x80, 0) << "DATA held by the acknowledge logic";
  EXPECT_EQ(dos_reads(0) & 0x85, 0x81) << "ATN IN and DATA IN";
  // The DOS answers with its acknowledge: DATA goes back up.
  dos_writes(0, 0x10);
  EXPECT_EQ(computer_reads(), 0xc0);
  EXPECT_EQ(dos_reads(0) & 0x85, 0x80);
  // CLK OUT and DATA OUT of the drive reach the computer at its next read.
  dos_writes(0, 0x10 | 0x08 | 0x02);
  EXPECT_EQ(computer_reads(), 0x00);
  // ATN released while the acknowledge is still on: DATA is held again.
  dos_writes(0, 0x10);
  computer_writes(0);
  EXPECT_EQ(computer_reads(), 0x40);
  dos_writes(0, 0x00);
  EXPECT_EQ(computer_reads(), 0xc0);
}

TEST_F(IecBus, AcknowledgeLogicOfBothFamilies) {
  struct row_t {
    uint8_t port;  // complement of the port output
    uint8_t atn;   // 0x10 released
    uint8_t lines_1541, lines_1581;
  };
  // Port bits: 1 DATA OUT off, 3 CLK OUT off, 4 acknowledge off.
  const row_t rows[] = {
      {0x1a, 0x10, 0xc0, 0xc0},  // nothing on, ATN released
      {0x1a, 0x00, 0x40, 0xc0},  // ATN asserted, acknowledge off: only the 1541 holds DATA
      {0x0a, 0x00, 0xc0, 0x40},  // acknowledge on under ATN: only the 1581 holds DATA
      {0x0a, 0x10, 0x40, 0xc0},  // acknowledge on, ATN released: the 1541 holds DATA
      {0x18, 0x10, 0x40, 0x40},  // DATA OUT on
      {0x12, 0x10, 0x80, 0x80},  // CLK OUT on
      {0xff, 0x00, 0x40, 0xc0},  // a port that drives nothing
  };
  for (const row_t &r : rows) {
    EXPECT_EQ(iec_bus_drive_line_rule(r.port, r.atn, 0), r.lines_1541) << std::hex << int(r.port) << " " << int(r.atn);
    EXPECT_EQ(iec_bus_drive_line_rule(r.port, r.atn, 1), r.lines_1581) << std::hex << int(r.port) << " " << int(r.atn);
  }
}

TEST_F(IecBus, AtnEdgesReachCa1OnlyWhenAtnChanges) {
  via_context_t *via = via1(0);
  via_store(via, VIA_PCR, 0x01);  // CA1 on the rising edge, as the DOS sets it
  via_store(via, VIA_IER, 0x80 | VIA_IM_CA1);
  computer_writes(ATN);
  EXPECT_TRUE(via_peek(via, VIA_IFR) & VIA_IM_CA1);
  via_read(via, VIA_PRA);  // clears the flag
  EXPECT_FALSE(via_peek(via, VIA_IFR) & VIA_IM_CA1);
  computer_writes(ATN | CLK);
  EXPECT_FALSE(via_peek(via, VIA_IFR) & VIA_IM_CA1) << "ATN did not change";
  computer_writes(CLK);
  EXPECT_FALSE(via_peek(via, VIA_IFR) & VIA_IM_CA1) << "a falling edge on CA1";
  via_store(via, VIA_PCR, 0x00);
  computer_writes(ATN);
  computer_writes(0);
  EXPECT_TRUE(via_peek(via, VIA_IFR) & VIA_IM_CA1);
}

TEST_F(IecBus, JumpersGiveEachUnitItsNumber) {
  for (int unit = 9; unit <= 11; unit++) ASSERT_EQ(resource_assign_int_fmt("Drive%iType", 1541, unit), 0);
  EXPECT_EQ(c64_bus_port.read, iec_bus_read_all);
  for (int i = 0; i < 4; i++) EXPECT_EQ(dos_reads(i) & 0x60, i << 5) << "unit " << 8 + i;
}

// The single-drive operations give the computer what the general ones give it.
TEST_F(IecBus, SingleDriveOperationsMatchTheGeneralOnes) {
  struct event_t {
    bool computer;
    uint8_t value;
  };
  const event_t trace[] = {{true, ATN},  {false, 0x00}, {false, 0x10}, {true, ATN | CLK}, {false, 0x12},
                           {true, CLK},  {false, 0x02}, {true, 0},     {false, 0x08},     {true, DATA},
                           {false, 0x00}, {true, ATN},  {true, 0},     {false, 0x1a},     {true, CLK | DATA}};
  std::vector<uint8_t> views[2];
  for (int run = 0; run < 2; run++) {
    iec_bus_lines_reset();
    via_reset(via1(0));
    c64_bus_port = run == 0 ? c64_bus_port_t{iec_bus_read_unit8, iec_bus_write_unit8}
                            : c64_bus_port_t{iec_bus_read_all, iec_bus_write_all};
    for (const event_t &e : trace) {
      if (e.computer)
        computer_writes(e.value);
      else
        dos_writes(0, e.value);
      views[run].push_back(computer_reads());
      views[run].push_back(static_cast<uint8_t>(dos_reads(0) & 0x85));
    }
  }
  EXPECT_EQ(views[0], views[1]);
}

}  // namespace
