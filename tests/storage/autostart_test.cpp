// Autostart with the real ROMs: a disk made by the image layer holding a 64tass marker
// program, the program file itself, a file chosen inside the image, a snapshot, and the
// failures that must leave the machine and the settings as they were.
#include "storage/autostart.hpp"

#include <string>

#include "app/machine.hpp"
#include "core/cmdline.hpp"
#include "core/traps.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

class AutostartE2E : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    marker = okra_test::read_bytes(okra_test::asm_path("autostart_test_marker.prg"));
    ASSERT_GT(marker.size(), 2u);
    boot();
  }
  // A D64 with the marker program (and, when asked, a first program that is not it).
  std::string disk(const std::string &name, bool decoy = false) {
    const std::string p = okra_test::scratch_path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "AUTO,ST", 1541), 0);
    EXPECT_EQ(attach_disk(9, p.c_str()), 0);
    if (decoy) save(9, "DECOY", {0x00, 0xc1, 0x60});
    save(9, "MARKER", marker);
    attach_detach_disk(9);
    return p;
  }
  static void save(unsigned int unit, const std::string &name, const bytes_t &data) {
    serial_client_open(unit, 1, reinterpret_cast<const uint8_t *>(name.data()), static_cast<unsigned int>(name.size()));
    for (uint8_t b : data) serial_client_write_byte(unit, 1, b);
    serial_client_close(unit, 1);
  }
  // The marker on the first screen row, within the time.
  bool marker_shown(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 10); i++) {
      bool all = true;
      for (int k = 0; k < 16; k++) all = all && c64mem_ram[0x400 + k] == k + 1;
      all = all && c64mem_ram[0x410] == 0x0f && c64mem_ram[0x413] == 0x01;
      if (all) return true;
      h::run_seconds(0.1);
    }
    return false;
  }
  bytes_t marker;
};

TEST_F(AutostartE2E, DiskImageLoadsAndRunsTheProgram) {
  const std::string d64 = disk("auto.d64");
  ASSERT_EQ(autostart_detect_and_run(d64.c_str(), nullptr, 0, 0), 0);
  EXPECT_STREQ(attach_image_name_of_unit(8), d64.c_str());
  ASSERT_TRUE(marker_shown(12)) << h::screen_text();
  EXPECT_EQ(autostart_state(), AUTOSTART_DONE);
  EXPECT_EQ(c64mem_ram[0xc000], 1);
  EXPECT_NE(h::log_text().find("Loading program '*'"), std::string::npos);
  EXPECT_NE(h::log_text().find("Starting program."), std::string::npos);
}

TEST_F(AutostartE2E, CommandLineChoosesAFileInsideTheImageWithAnEscape) {
  const std::string d64 = disk("two.d64", true);
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(main_options_register(), 0);
  // "$41" is the byte 0x41, PETSCII "A".
  // Command-line text is ASCII: lower-case letters are the PETSCII capitals.
  std::string arg = d64 + ":m$41rker";
  char *argv[] = {const_cast<char *>("okra"), const_cast<char *>("-autostart"), arg.data()};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  cmdline_attach_images();
  ASSERT_TRUE(marker_shown(12)) << h::screen_text();
  EXPECT_NE(h::log_text().find("Loading program 'MARKER'"), std::string::npos) << h::log_text();
}

TEST_F(AutostartE2E, LoadOnlyAndTheNthFile) {
  const std::string d64 = disk("two.d64", true);
  ASSERT_EQ(autostart_disk_image(d64.c_str(), nullptr, 2, 1), 0);
  for (int i = 0; i < 120 && autostart_state() != AUTOSTART_DONE; i++) h::run_seconds(0.1);
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE) << h::screen_text();
  h::run_seconds(1);
  EXPECT_FALSE(marker_shown(0.1));
  EXPECT_EQ(program(), bytes_t(marker.begin() + 2, marker.end()));
  EXPECT_NE(h::log_text().find("Program loaded."), std::string::npos);
  // Index 3 of a disk with two files.
  EXPECT_EQ(autostart_disk_image(d64.c_str(), nullptr, 3, 0), -1);
  EXPECT_EQ(autostart_state(), AUTOSTART_ERROR);
}

TEST_F(AutostartE2E, ProgramFileRunsFromItsDirectory) {
  const std::string dir = okra_test::scratch_path("progs");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_TRUE(okra_test::write_bytes(dir + "/marker.prg", marker));
  ASSERT_EQ(autostart_detect_and_run((dir + "/marker.prg").c_str(), nullptr, 0, 0), 0);
  ASSERT_TRUE(marker_shown(12)) << h::screen_text();
  EXPECT_EQ(std::string(fsdevice_get_path(8)), dir);
  EXPECT_NE(h::log_text().find("recognized as program/p00 file"), std::string::npos);
}

TEST_F(AutostartE2E, FailuresLeaveTheMachineAndSettingsAsTheyWere) {
  const std::string before_dir = fsdevice_get_path(8);
  ASSERT_EQ(resource_assign_int("VirtualDevices", 1), 0);
  // A missing file, a damaged image, an image without a program.
  EXPECT_EQ(autostart_detect_and_run(okra_test::scratch_path("missing.d64").c_str(), nullptr, 0, 0), -1);
  EXPECT_NE(h::log_text().find("is not a valid file."), std::string::npos);
  bytes_t damaged(174848, 0);
  ASSERT_TRUE(okra_test::write_bytes(okra_test::scratch_path("damaged.d64"), damaged));
  EXPECT_EQ(autostart_detect_and_run(okra_test::scratch_path("damaged.d64").c_str(), nullptr, 0, 0), -1);
  EXPECT_EQ(attach_image_name_of_unit(8), nullptr);
  const std::string empty = okra_test::scratch_path("empty.d64");
  ASSERT_EQ(vdrive_internal_new_image(empty.c_str(), "EMPTY,00", 1541), 0);
  EXPECT_EQ(autostart_disk_image(empty.c_str(), nullptr, 0, 0), -1);
  EXPECT_NE(h::log_text().find("No program on"), std::string::npos) << h::log_text();
  EXPECT_EQ(attach_image_name_of_unit(8), nullptr);
  EXPECT_EQ(std::string(fsdevice_get_path(8)), before_dir);
  int vd = 0;
  ASSERT_EQ(resource_read_int("VirtualDevices", &vd), 0);
  EXPECT_EQ(vd, 1);
  // The machine was never reset: BASIC still waits where it was.
  ASSERT_TRUE(type("PRINT 6*7"));
  EXPECT_EQ(output()[0], " 42");
}

TEST_F(AutostartE2E, ASnapshotIsRestoredOnceBasicIsReady) {
  // The machine with the marker on screen, saved, then the screen changed.
  const std::string d64 = disk("auto.d64");
  ASSERT_EQ(autostart_detect_and_run(d64.c_str(), nullptr, 0, 0), 0);
  ASSERT_TRUE(marker_shown(12)) << h::screen_text();
  const std::string snap = okra_test::scratch_path("m.osn");
  ASSERT_EQ(c64_machine_snapshot_write(snap.c_str(), 0, 0, 0), 0);
  ASSERT_EQ(autostart_detect_and_run(snap.c_str(), nullptr, 0, 0), 0);
  EXPECT_NE(h::log_text().find("recognized as snapshot image"), std::string::npos);
  for (int i = 0; i < 120 && autostart_state() != AUTOSTART_DONE; i++) h::run_seconds(0.1);
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE);
  ASSERT_TRUE(marker_shown(2)) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0xc000], 1);
}

}  // namespace
