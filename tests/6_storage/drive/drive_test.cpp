// The drive core with its settings: the real 1541 DOS booting in unit 8 to its idle loop,
// the settings and options through the command line and the configuration file, and
// DOS ROM files that are missing or cannot be used.
#include "drive/drive.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "chips/via.hpp"
#include "core/cmdline.hpp"
#include "core/config_file.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/drive_support.hpp"
#include "support/ieee_drive_support.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::drive_rom_dir;
using okra_test::run_frames;
using okra_test::start_drives;

int int_setting(const char *name) {
  int v = -12345;
  resource_read_int(name, &v);
  return v;
}

TEST(Drive, Real1541DosBootsToItsIdleLoop) {
  OKRA_REQUIRE_FILE(drive_rom_dir() + "/dos1541");
  ASSERT_EQ(start_drives(drive_rom_dir()), 0);
  drive_unit_t *u = drive_units[0];
  EXPECT_EQ(u->drive->type, DRIVE_TYPE_1541);
  EXPECT_EQ(u->drive->enabled, 1);
  // The checksum test knows another revision than this image (a warning only).
  EXPECT_NE(okra_test::log_text().find("Unknown 1541 ROM image.  Sum: 1991711."), std::string::npos);
  // With trap idle the image carries the idle patch.
  EXPECT_EQ(u->memory->read_table[0xec](u, 0xec9b), 0x00);
  EXPECT_EQ(u->memory->read_table[0xea](u, 0xeae4), 0xea);
  run_frames(150);  // three seconds: self-test, RAM clear and DOS set-up
  // From here on the drive's program counter never leaves the DOS idle loop.
  for (int i = 0; i < 50; i++) {
    run_frames(1);
    const uint32_t pc = u->cpu->ctx.regs.pc;
    ASSERT_TRUE(pc >= 0xebff && pc <= 0xec9b) << "frame " << i << " PC $" << std::hex << pc;
  }
  // The DOS set up its ports as the hardware has them after power-on: VIA1 drives the
  // serial bus outputs (PB1, PB3, PB4), VIA2 the stepper, motor, LED and density bits.
  EXPECT_EQ(via_peek(u->via1, VIA_DDRB), 0x1a);
  EXPECT_EQ(via_peek(u->via2, VIA_DDRB), 0x6f);
  EXPECT_EQ(via_peek(u->via2, VIA_DDRA), 0x00);
  // The job queue is empty and the reset left its mark in the log.
  for (int job = 0; job < 6; job++) EXPECT_LT(u->memory->ram[job], 0x80) << job;
  EXPECT_NE(okra_test::log_text().find("RESET."), std::string::npos);
  // Without the idle trap the drive still settles in the same loop.
  ASSERT_EQ(resource_assign_int("Drive8IdleMethod", DRIVE_IDLE_NO_IDLE), 0);
  EXPECT_NE(u->memory->read_table[0xec](u, 0xec9b), 0x00);
  drive_reset_all_units();
  run_frames(150);
  const uint32_t pc = u->cpu->ctx.regs.pc;
  EXPECT_TRUE(pc >= 0xebff && pc <= 0xeca0) << std::hex << pc;
}

TEST(Drive, SettingsRoundTripThroughOptionsAndTheConfigurationFile) {
  OKRA_REQUIRE_FILE(drive_rom_dir() + "/dos1571");
  ASSERT_EQ(start_drives(drive_rom_dir(), {"-drive8type", "1571", "-drive9type", "1541", "-drive8extend", "2",
                                    "-drive9idle", "1", "+truedrive"}),
            0);
  EXPECT_EQ(int_setting("Drive8Type"), 1571);
  EXPECT_EQ(int_setting("Drive9Type"), 1541);
  EXPECT_EQ(int_setting("Drive8ExtendImagePolicy"), 2);
  EXPECT_EQ(int_setting("Drive9IdleMethod"), 1);
  EXPECT_EQ(int_setting("DriveTrueEmulation"), 0);
  EXPECT_EQ(drive_units[0]->drive->enabled, 0);
  EXPECT_EQ(drive_units[0]->drive->clock_mhz, 1);
  const std::string path = okra_test::scratch_path("okrarc");
  ASSERT_EQ(config_file_write(path.c_str()), 0);
  const std::string text = okra_test::read_file(path);
  for (const char *line : {"Drive8Type=1571", "Drive9Type=1541", "Drive8ExtendImagePolicy=2",
                           "Drive9IdleMethod=1", "DriveTrueEmulation=0"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  ASSERT_EQ(resource_assign_factory_all(), 0);
  EXPECT_EQ(int_setting("Drive8Type"), 1541);
  EXPECT_EQ(int_setting("DriveTrueEmulation"), 1);
  ASSERT_EQ(config_file_read(path.c_str()), 0);
  EXPECT_EQ(int_setting("Drive8Type"), 1571);
  EXPECT_EQ(int_setting("Drive9Type"), 1541);
  EXPECT_EQ(int_setting("Drive8ExtendImagePolicy"), 2);
  EXPECT_EQ(int_setting("Drive9IdleMethod"), 1);
  EXPECT_EQ(int_setting("DriveTrueEmulation"), 0);
  // "-truedrive" switches the units with a type on.
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
  EXPECT_EQ(drive_units[0]->drive->enabled, 1);
  EXPECT_EQ(drive_units[1]->drive->enabled, 1);
  EXPECT_EQ(drive_units[2]->drive->enabled, 0);
}

TEST(Drive, ValuesNoUnitCanHoldAreRefused) {
  OKRA_REQUIRE_FILE(drive_rom_dir() + "/dos1541");
  ASSERT_EQ(start_drives(drive_rom_dir()), 0);
  struct row_t {
    const char *name;
    int value;
    int accepted;  // -1: refused, else the value the setting then holds
  };
  const row_t rows[] = {
      {"Drive8ExtendImagePolicy", 3, -1},
      {"Drive8ExtendImagePolicy", -1, -1},
      {"Drive8IdleMethod", 3, -1},
      {"Drive8Type", 4711, -1},
      {"Drive8Type", -1541, -1},
      // No IEEE-488 interface: the drive that the serial bus carries instead.
      {"Drive8Type", 2031, 1541},
      {"Drive9Type", 8050, 1541},
      {"Drive10Type", 0, 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.name << "=" << r.value);
    const int before = int_setting(r.name);
    const int rc = resource_assign_int(r.name, r.value);
    if (r.accepted < 0) {
      EXPECT_LT(rc, 0);
      EXPECT_EQ(int_setting(r.name), before);
    } else {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(int_setting(r.name), r.accepted);
    }
  }
  // The option parser reports a refused value.
  std::vector<char *> argv = {const_cast<char *>("okra"), const_cast<char *>("-drive8extend"),
                              const_cast<char *>("3")};
  int argc = 3;
  EXPECT_LT(cmdline_process_args(&argc, argv.data()), 0);
  // A type already in the unit keeps the head; a new type puts it on track 18.
  drive_units[0]->drive->half_track = 40;
  ASSERT_EQ(resource_assign_int("Drive8Type", 1541), 0);
  EXPECT_EQ(drive_units[0]->drive->half_track, 40);
  ASSERT_EQ(resource_assign_int("Drive8Type", 0), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", 1541), 0);
  EXPECT_EQ(drive_units[0]->drive->half_track, 36);
}

TEST(Drive, UnusableRomFilesAreRefusedWithTheirMessage) {
  const std::string dir = okra_test::scratch_dir();
  // Too short to be a 1541 DOS, and no other DOS at all.
  okra_test::write_file(dir + "/dos1541", std::string(16383, '\x55'));
  ASSERT_EQ(start_drives(dir), -1);
  const std::string log = okra_test::log_text();
  EXPECT_NE(log.find("1541 ROM image not found.  Hardware-level 1541 emulation is not available."), std::string::npos);
  EXPECT_NE(log.find("1581 ROM image not found.  Hardware-level 1581 emulation is not available."), std::string::npos);
  EXPECT_NE(log.find("No ROM image found at all!  Hardware-level emulation is not available."), std::string::npos);
  EXPECT_EQ(int_setting("Drive8Type"), 0);
  EXPECT_EQ(int_setting("Drive9Type"), 0);
  EXPECT_LT(resource_assign_int("Drive8Type", 1541), 0);
  EXPECT_EQ(int_setting("Drive8Type"), 0);
}

TEST(Drive, ATypeWhoseRomIsMissingIsNotSet) {
  OKRA_REQUIRE_FILE(drive_rom_dir() + "/dos1541");
  ASSERT_EQ(start_drives(drive_rom_dir(), {"-dos1571", "no-such-dos"}), 0);
  EXPECT_NE(okra_test::log_text().find("1571 ROM image not found.  Hardware-level 1571 emulation is not available."),
            std::string::npos);
  drive_unit_t *u = drive_units[0];
  const uint8_t first = u->drive->rom[0x4000];
  EXPECT_LT(resource_assign_int("Drive8Type", 1571), 0);
  EXPECT_EQ(int_setting("Drive8Type"), 1541);
  EXPECT_EQ(u->drive->type, DRIVE_TYPE_1541);
  EXPECT_EQ(u->drive->rom[0x4000], first);
  // A 1541 image is seen at both $8000 and $C000.
  EXPECT_EQ(u->memory->read_table[0x80](u, 0x8000), u->memory->read_table[0xc0](u, 0xc000));
  // An unmapped page reads as the high byte of its address.
  EXPECT_EQ(u->memory->read_table[0x34](u, 0x3456), 0x34);
}

}  // namespace

// An 8050 holds both of its disks through its own controller, not as GCR tracks. What its
// DOS allocated on either disk is in the virtual drives' maps once true drive emulation is
// switched off; a unit the true drives never held keeps the map it has in memory.
TEST(Drive, SwitchedOffBothDisksOfADualDriveAreTakenOverWithTheirMaps) {
  const std::string dir = okra_test::scratch_dir();
  ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos1001", 0xc000, 0x4000));
  ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", "8050"}), 0);
  ASSERT_EQ(drive_units[0]->drive->enabled, 1);
  struct disk_t {
    unsigned int unit;
    bool held;
  };
  const disk_t disks[] = {{8, true}, {9, true}, {10, false}};
  for (const disk_t &d : disks) {
    const std::string image = dir + "/disk" + std::to_string(d.unit) + ".d80";
    ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "DUAL,DD", DISK_IMAGE_TYPE_D80), 0);
    ASSERT_EQ(attach_disk(d.unit, image.c_str()), 0);
    // A block allocated on the disk behind the virtual drive's back, as the DOS does.
    vdrive_unit_t *v = vdrive_of_unit(d.unit);
    ASSERT_NE(v, nullptr);
    std::vector<uint8_t> before(v->bam, v->bam + sizeof v->bam);
    ASSERT_EQ(vdrive_bam_allocate_sector(v->image_format, v->bam, 1, 5), 1);
    ASSERT_EQ(vdrive_bam_save(v), 0);
    std::copy(before.begin(), before.end(), v->bam);
    ASSERT_EQ(vdrive_bam_is_sector_free(v->image_format, v->bam, 1, 5), 1);
  }
  okra_test::run_frames(5);
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  for (const disk_t &d : disks) {
    const vdrive_unit_t *v = vdrive_of_unit(d.unit);
    EXPECT_EQ(vdrive_bam_is_sector_free(v->image_format, v->bam, 1, 5), d.held ? 0 : 1) << d.unit;
  }
  okra_test::stop_ieee_drives();
}
