// The drive expansions with a DOS of our own: the Professional DOS address remapping on
// an image of our own, its ROM file's refusals, the Dolphin cable's PIA at $5000 (mapped
// at once on a 1571, from the next reset on a 1541) with the cable value and the
// computer's strobe, the settings' range, and the standard cable between a Kernal and a
// 1571 DOS of our own.
#include "drive/driveexp.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64cia2.hpp"
#include "chips/mc6821.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "c64/c64mem.hpp"
#include "support/drive_support.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

using okra_test::run_frames;

uint8_t peek(drive_unit_t *u, uint16_t a) { return u->memory->read_table[a >> 8](u, a); }
void poke(drive_unit_t *u, uint16_t a, uint8_t v) { u->memory->store_table[a >> 8](u, a, v); }

int int_setting(const char *name) {
  int v = -1;
  resource_read_int(name, &v);
  return v;
}

class DriveExp : public ::testing::Test {
 protected:
  std::string dir;
  drive_unit_t *u = nullptr;
  void SetUp() override {
    dir = okra_test::own_dos_dir("iecchips_test_dos.prg");
    ASSERT_FALSE(dir.empty());
    parcable_drive_hooks = driveexp_parcable_hooks;
  }
  void TearDown() override {
    parcable_drive_hooks = parcable_drive_hooks_absent;
    parcable_computer_write(0xff);
    drive_teardown();
  }
  void start(std::vector<const char *> args) {
    ASSERT_EQ(okra_test::start_drives(dir, args), 0);
    u = drive_units[0];
    run_frames(1);
  }
  // An 8 KB image whose byte i is (i * 7) ^ (i >> 8).
  std::string prof_dos_image() {
    std::string rom(DRIVEEXP_PROFDOS_SIZE, '\0');
    for (size_t i = 0; i < rom.size(); i++) rom[i] = static_cast<char>((i * 7) ^ (i >> 8));
    const std::string path = okra_test::scratch_path("profdos.bin");
    okra_test::write_file(path, rom);
    return path;
  }
  static uint8_t rom_byte(unsigned int i) { return static_cast<uint8_t>((i * 7) ^ (i >> 8)); }
};

TEST_F(DriveExp, ProfessionalDosRemapsItsUpperHalfFromTheAccessBefore) {
  const std::string rom = prof_dos_image();
  start({"-drive8type", "1571", "-drive8profdos", "-profdos1571", rom.c_str()});
  struct row_t {
    uint16_t addr;
    unsigned int rom_index;
    int state_after;
  };
  const row_t rows[] = {
      {0x7012, 0x1002, 2},  // state 0 after reset
      {0x7345, 0x1325, 5},
      {0x7850, 0x1855, 5},
      {0x7abc, 0x1a5b, 0xb},
      {0x6123, 0x0123, 0xb},  // the lower half leaves the state alone
      {0x7000, 0x10b0, 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(::testing::Message() << std::hex << "$" << r.addr);
    EXPECT_EQ(peek(u, r.addr), rom_byte(r.rom_index));
    EXPECT_EQ(driveexp_profdos_state(0), r.state_after);
  }
  // Stores are ignored; a reset clears the state.
  poke(u, 0x6123, 0x00);
  EXPECT_EQ(peek(u, 0x6123), rom_byte(0x0123));
  peek(u, 0x7345);
  drivecpu_reset(u);
  run_frames(1);
  EXPECT_EQ(driveexp_profdos_state(0), 0);
  EXPECT_EQ(peek(u, 0x7850), rom_byte(0x1805));
  EXPECT_EQ(driveexp_profdos_state(0), 5);
  // Off again: $6000-$7FFF shows the CIA's registers once more.
  ASSERT_EQ(resource_assign_int("Drive8ProfDOS", 0), 0);
  poke(u, 0x4003, 0x81);
  EXPECT_EQ(peek(u, 0x6123), 0x81);
}

// The drive's own CPU in an image of our own: its reads of the upper half follow the
// address lines the read before left.
TEST_F(DriveExp, TheDriveCpuRunsProfessionalDosCodeThroughTheRemap) {
  const std::string prg = okra_test::read_file(okra_test::asm_path("driveexp_test_profdos.prg"));
  ASSERT_EQ(prg.size(), 2 + DRIVEEXP_PROFDOS_SIZE);
  const std::string rom = okra_test::scratch_path("profdos-own.bin");
  ASSERT_TRUE(okra_test::write_file(rom, prg.substr(2)));
  start({"-drive8type", "1571", "-drive8profdos", "-profdos1571", rom.c_str()});
  u->cpu->ctx.regs.pc = 0x6000;
  drivecpu_update_fetch_window(u);
  run_frames(1);
  EXPECT_EQ(u->memory->ram[0x23], 0xa5);
  EXPECT_EQ(u->memory->ram[0x20], 0x11);
  EXPECT_EQ(u->memory->ram[0x21], 0x22);
  EXPECT_EQ(u->memory->ram[0x22], 0x33);
}

TEST_F(DriveExp, AProfessionalDosFileThatIsNotAnImageIsRefused) {
  const std::string good = prof_dos_image();
  start({"-drive8type", "1571", "-profdos1571", good.c_str()});
  const std::string short_file = okra_test::scratch_path("short.bin");
  okra_test::write_file(short_file, std::string(8191, 'x'));
  const std::string long_file = okra_test::scratch_path("long.bin");
  okra_test::write_file(long_file, std::string(8193, 'x'));
  for (const std::string &bad : {short_file, long_file, okra_test::scratch_path("missing.bin"), okra_test::scratch_dir()}) {
    SCOPED_TRACE(bad);
    EXPECT_LT(resource_assign_string("DriveProfDOS1571Name", bad.c_str()), 0);
    const char *name = nullptr;
    resource_read_string("DriveProfDOS1571Name", &name);
    EXPECT_EQ(std::string(name), good);
    EXPECT_EQ(driveexp_profdos_rom()[0x1325], rom_byte(0x1325));
  }
  // The empty name loads nothing and keeps the image.
  EXPECT_EQ(resource_assign_string("DriveProfDOS1571Name", ""), 0);
  EXPECT_EQ(driveexp_profdos_rom()[0x1325], rom_byte(0x1325));
}

TEST_F(DriveExp, TheDolphinCablePiaSitsAt5000AndTalksToTheCable) {
  start({"-drive8type", "1571"});
  EXPECT_EQ(peek(u, 0x5001), 0xff);  // the CIA's port B, no cable on it
  ASSERT_EQ(resource_assign_int("Drive8ParallelCable", DRIVEEXP_CABLE_DOLPHIN), 0);
  mc6821_t *pia = driveexp_pia(0);
  // DDRA 0: every pin floats high on the cable.
  poke(u, 0x5001, 0x00);
  poke(u, 0x5000, 0x00);
  EXPECT_EQ(parcable_value(), 0xff);
  // All outputs: ORA goes on the cable.
  poke(u, 0x5000, 0xff);
  poke(u, 0x5001, 0x04);
  poke(u, 0x5000, 0x96);
  EXPECT_EQ(pia->ora, 0x96);
  EXPECT_EQ(parcable_value(), 0x96);
  // The computer's strobe raises CA1; a port A read clears it.
  parcable_computer_strobe();
  EXPECT_EQ(peek(u, 0x5001) & 0x80, 0x80);
  poke(u, 0x5001, 0x00);
  poke(u, 0x5000, 0x00);  // inputs again
  poke(u, 0x5001, 0x04);
  parcable_computer_write(0x5a);
  EXPECT_EQ(peek(u, 0x5ffc), 0x5a);  // the page repeats every four bytes
  EXPECT_EQ(peek(u, 0x5001) & 0x80, 0);
  // Back to no cable: the CIA has the page again.
  ASSERT_EQ(resource_assign_int("Drive8ParallelCable", 0), 0);
  EXPECT_EQ(peek(u, 0x5001), 0xff);
}

TEST_F(DriveExp, OnA1541TheDolphinPiaArrivesWithTheNextReset) {
  start({"-drive8type", "1541"});
  ASSERT_EQ(resource_assign_int("Drive8ParallelCable", DRIVEEXP_CABLE_DOLPHIN), 0);
  poke(u, 0x5001, 0x04);
  EXPECT_EQ(driveexp_pia(0)->cra, 0);
  drivecpu_reset(u);
  run_frames(1);
  poke(u, 0x5001, 0x04);
  EXPECT_EQ(driveexp_pia(0)->cra, 0x04);
  EXPECT_EQ(peek(u, 0x5001), 0x04);
}

TEST_F(DriveExp, CableTypesBeyondDolphinAreRefused) {
  start({"-drive8type", "1571", "-parallel9", "1"});
  EXPECT_EQ(int_setting("Drive9ParallelCable"), 1);
  EXPECT_LT(resource_assign_int("Drive8ParallelCable", 3), 0);
  EXPECT_LT(resource_assign_int("Drive8ParallelCable", -1), 0);
  EXPECT_EQ(int_setting("Drive8ParallelCable"), 0);
  std::vector<char *> argv = {const_cast<char *>("okra"), const_cast<char *>("-parallel8"), const_cast<char *>("3")};
  int argc = 3;
  EXPECT_LT(cmdline_process_args(&argc, argv.data()), 0);
  EXPECT_EQ(int_setting("Drive8ParallelCable"), 0);
}

// The whole machine with a Kernal and a 1571 DOS of our own: sixteen bytes go from the
// user port to the drive, each with the computer's strobe and the drive's handshake, and
// the drive's answer comes back over the same cable.
TEST(DriveExpCable, BytesCrossTheStandardCableBothWaysWithTheirHandshakes) {
  const std::string dir = okra_test::own_dos_dir("driveexp_test_cabledos.prg");
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "driveexp_test_cablekernal.prg"), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", DRIVE_TYPE_1571), 0);
  ASSERT_EQ(resource_assign_int("Drive8ParallelCable", DRIVEEXP_CABLE_STANDARD), 0);
  for (int i = 0; i < 100 && c64mem_ram[0x03] != 0xa5; i++) c64_harness::run_cycles(10000);
  ASSERT_EQ(c64mem_ram[0x03], 0xa5) << "the computer did not get its answer";
  drive_unit_t *u = drive_units[0];
  uint8_t sum = 0;
  for (int i = 0; i < 16; i++) {
    EXPECT_EQ(u->memory->ram[0x300 + i], i ^ 0xc3) << i;
    sum = static_cast<uint8_t>(sum + (i ^ 0xc3));
  }
  EXPECT_EQ(c64mem_ram[0x02], sum);
}

TEST(DriveExpCable, WithoutTheCableNeitherSideHearsTheOther) {
  const std::string dir = okra_test::own_dos_dir("driveexp_test_cabledos.prg");
  ASSERT_FALSE(dir.empty());
  ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "driveexp_test_cablekernal.prg"), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", DRIVE_TYPE_1571), 0);
  c64_harness::run_cycles(1000000);
  EXPECT_NE(c64mem_ram[0x03], 0xa5);
  EXPECT_EQ(drive_units[0]->memory->ram[0x300], 0x00);
}

}  // namespace
