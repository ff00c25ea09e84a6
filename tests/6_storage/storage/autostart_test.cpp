// Autostart with the real ROMs and the drives as a user has them (true drive emulation on
// by factory setting, the 1541 of unit 8 running its DOS): a disk made by the image layer
// holding a 64tass marker program, the program file itself, a file chosen inside the
// image, a snapshot, and the failures that must leave the machine and the settings as
// they were, with nothing left waiting on the bus.
#include "storage/autostart.hpp"

#include <string>

#include "app/machine.hpp"
#include "core/cmdline.hpp"
#include "core/traps.hpp"
#include "drive/drive_unit.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

int true_drive() {
  int value = -1;
  resource_read_int("DriveTrueEmulation", &value);
  return value;
}

class AutostartE2E : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_USER_ROMS();
    marker = okra_test::read_bytes(okra_test::asm_path("autostart_test_marker.prg"));
    ASSERT_GT(marker.size(), 2u);
    boot(okra_test::user_rom_dir());
    // The factory configuration: the true drive of unit 8 is there and on.
    ASSERT_EQ(true_drive(), 1);
    ASSERT_EQ(drive_units[0]->drive->enabled, 1);
  }
  // A D64 with the marker program (and, when asked, a first program that is not it).
  std::string disk(const std::string &name, bool decoy = false, const std::string &decoy_name = "DECOY") {
    const std::string p = okra_test::scratch_path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "AUTO,ST", 1541), 0);
    EXPECT_EQ(attach_disk(9, p.c_str()), 0);
    if (decoy) save(9, decoy_name, {0x00, 0xc1, 0x5a});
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
      if (marker_on_screen()) return true;
      h::run_seconds(0.1);
    }
    return marker_on_screen();
  }
  static bool marker_on_screen() {
    bool all = true;
    for (int k = 0; k < 16; k++) all = all && c64mem_ram[0x400 + k] == k + 1;
    return all && c64mem_ram[0x410] == 0x0f && c64mem_ram[0x413] == 0x01;
  }
  // Runs until the autostart has ended (done or given up); false when it still runs.
  static bool run_until_ended(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50); i++) {
      if (autostart_state() == AUTOSTART_DONE || autostart_state() == AUTOSTART_ERROR) return true;
      h::run_seconds(0.02);
    }
    return false;
  }
  // The autostart run from the command line as a user types it.
  static void command_line(const std::string &arg, const char *option = "-autostart") {
    ASSERT_EQ(cmdline_options_create(), 0);
    ASSERT_EQ(main_options_register(), 0);
    std::string word = arg;
    char *argv[] = {const_cast<char *>("okra"), const_cast<char *>(option), word.data()};
    int argc = 3;
    ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
    cmdline_attach_images();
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
  // "$41" is the byte 0x41, PETSCII "A".
  // Command-line text is ASCII: lower-case letters are the PETSCII capitals.
  command_line(d64 + ":m$41rker");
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


// The load goes through the traps with the true drive off, and the true drive takes the
// disk back afterwards as if it had loaded the program itself: the disk's ID and the
// program's last block (one block here) in its RAM, its head on that block's track. It then
// answers the next LOAD itself.
TEST_F(AutostartE2E, TrueDriveIsOffForTheLoadAndTakesTheDiskBack) {
  const std::string d64 = disk("auto.d64");
  const bytes_t image = okra_test::read_bytes(d64);
  // The directory's first entry (track 18, sector 1): the file's first track and sector.
  const unsigned int entry = 17 * 21 * 256 + 256 + 2;
  const int track = image[entry + 1];
  ASSERT_EQ(autostart_detect_and_run(d64.c_str(), nullptr, 0, 0), 0);
  bool off_while_waiting = false;
  for (int i = 0; i < 600 && autostart_state() != AUTOSTART_DONE; i++) {
    if (autostart_state() == AUTOSTART_WAIT_BUS) off_while_waiting = off_while_waiting || true_drive() == 0;
    h::run_cycles(5000);
  }
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE) << h::screen_text();
  EXPECT_TRUE(off_while_waiting);
  EXPECT_EQ(true_drive(), 1);
  EXPECT_EQ(drive_units[0]->drive->enabled, 1);
  const uint8_t *ram = drive_units[0]->memory->ram;
  EXPECT_EQ(ram[0x12], 'S');
  EXPECT_EQ(ram[0x13], 'T');
  EXPECT_EQ(ram[0x16], 'S');
  EXPECT_EQ(ram[0x17], 'T');
  EXPECT_EQ(ram[0x18], track);
  EXPECT_EQ(ram[0x22], track);
  EXPECT_EQ(drive_units[0]->drive->half_track, 2 * track);
  // The only block of the program: no next block, the offset of its last byte, the bytes.
  EXPECT_EQ(ram[0x400], 0);
  EXPECT_EQ(ram[0x401], marker.size() + 1);
  EXPECT_EQ(bytes_t(ram + 0x402, ram + 0x402 + marker.size()), marker);
  const std::string log = h::log_text();
  EXPECT_LT(log.find("Turning true drive emulation off."), log.find("Turning true drive emulation on."));
  ASSERT_TRUE(marker_shown(5)) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0xc000], 1);
  // The directory through the drive's own DOS (the traps leave a true drive's unit alone),
  // from BASIC after a reset: the marker never returns.
  machine_request_reset(0);
  h::run_seconds(3);
  ASSERT_TRUE(run_until_line("READY.", 5)) << h::screen_text();
  EXPECT_EQ(true_drive(), 1);
  ASSERT_TRUE(type("LOAD\"$\",8", 60));
  ASSERT_TRUE(type("LIST"));
  const auto lines = output();
  ASSERT_GE(lines.size(), 2u) << h::screen_text();
  EXPECT_EQ(lines[0], "0 \"AUTO            \" ST 2A");
  EXPECT_EQ(lines[1], "1    \"MARKER\"           PRG");
}

// A LOAD that ends without the program (the drive does not find the file) ends the
// autostart, with nothing left on the bus hooks: a later access of unit 4 types no RUN,
// a later load through the traps does not count as the autostart's, and the true drive is
// on again.
TEST_F(AutostartE2E, ALoadThatEndsWithoutTheProgramLeavesNothingArmed) {
  const std::string d64 = disk("auto.d64");
  ASSERT_EQ(autostart_disk_image(d64.c_str(), "NOSUCH", 0, 0), 0);
  ASSERT_TRUE(run_until_ended(15)) << h::screen_text();
  EXPECT_EQ(autostart_state(), AUTOSTART_ERROR);
  EXPECT_TRUE(h::screen_has("?FILE NOT FOUND  ERROR")) << h::screen_text();
  EXPECT_EQ(true_drive(), 1);
  EXPECT_NE(h::log_text().find("The load ended without the program."), std::string::npos) << h::log_text();
  // Unit 4 is served by the traps whatever the drives do.
  ASSERT_TRUE(type("OPEN4,4:PRINT#4,\"X\":CLOSE4"));
  h::run_seconds(0.5);
  EXPECT_EQ(keybuf_waiting(), 0u);
  EXPECT_EQ(find_line("RUN"), -1) << h::screen_text();
  // A load through the traps that reaches its end.
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  ASSERT_TRUE(type("LOAD\"MARKER\",8"));
  h::run_seconds(1);
  EXPECT_EQ(true_drive(), 0);
  EXPECT_FALSE(marker_on_screen());
  EXPECT_EQ(h::log_text().find("Starting program."), std::string::npos) << h::log_text();
  EXPECT_EQ(autostart_state(), AUTOSTART_ERROR);
}

// A name typed after the colon finds the file the listing shows: exactly as the DOS
// compares names first (wildcards included), then with the letters' case ignored, so that
// capitals find the file listed in capitals. The decoy is a file whose name is the shifted
// (lower-case charset capital) "Marker", which only an exact match reaches.
struct typed_name_t {
  const char *typed;
  bool decoy_loads;  // else the marker loads and runs
};
void PrintTo(const typed_name_t &t, std::ostream *os) { *os << t.typed; }

class TypedName : public AutostartE2E, public ::testing::WithParamInterface<typed_name_t> {};

TEST_P(TypedName, FindsTheFileTheListingShows) {
  // The decoy's name in shifted PETSCII: what "Marker" is with the lower-case charset.
  const std::string d64 = disk("names.d64", true, "\xcd\xc1\xd2\xcb\xc5\xd2X");
  command_line(d64 + ":" + GetParam().typed);
  ASSERT_TRUE(run_until_ended(15)) << h::screen_text();
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE) << h::screen_text() << h::log_text();
  EXPECT_EQ(marker_shown(3), !GetParam().decoy_loads) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0xc100] == 0x5a, GetParam().decoy_loads);
}

INSTANTIATE_TEST_SUITE_P(AutostartE2E, TypedName,
                         ::testing::Values(typed_name_t{"marker", false}, typed_name_t{"MARKER", false},
                                           typed_name_t{"MaRkEr", false},
                                           typed_name_t{"m?rker", false}, typed_name_t{"mar*", false},
                                           typed_name_t{"MARKERX", true}, typed_name_t{"MAR*", true},
                                           typed_name_t{"$cd$c1*", true}));

// Files that are no program are refused before anything changes: nothing is attached or
// reset, the settings stay, and the log says why.
TEST_F(AutostartE2E, FilesThatAreNoProgramAreRefused) {
  struct refused_t {
    const char *name;
    std::string bytes;
    const char *reason;
  };
  const refused_t refused[] = {
      {"empty.prg", "", "holds no program: it is empty."},
      {"one.prg", "\x01", "holds no program: it is shorter than a load address and one byte."},
      {"address.PRG", std::string("\x01\x08", 2), "holds no program: it is shorter than a load address and one byte."},
      {"notes.txt", "10 print\n", "is not a disk image, tape image, snapshot or program (.prg or P00) file."},
      {"game.crt", std::string("C64 CARTRIDGE   \0\0\0\x40", 20), "is not a disk image, tape image, snapshot or program"},
      {"blank.d64", "", "is not a disk image, tape image, snapshot or program"},
      {"noextension", "\x01\x08\x60", "is not a disk image, tape image, snapshot or program"},
  };
  const std::string before_dir = fsdevice_get_path(8);
  for (const refused_t &r : refused) {
    SCOPED_TRACE(r.name);
    const std::string path = okra_test::scratch_path(r.name);
    ASSERT_TRUE(okra_test::write_file(path, r.bytes));
    EXPECT_EQ(autostart_detect_and_run(path.c_str(), nullptr, 0, 0), -1);
    EXPECT_EQ(autostart_state(), AUTOSTART_ERROR);
    EXPECT_NE(h::log_text().find("`" + path + "' " + r.reason), std::string::npos) << h::log_text();
    EXPECT_NE(h::log_text().find("`" + path + "' is not a valid file."), std::string::npos);
    EXPECT_EQ(attach_image_name_of_unit(8), nullptr);
    EXPECT_EQ(std::string(fsdevice_get_path(8)), before_dir);
    EXPECT_EQ(true_drive(), 1);
    EXPECT_EQ(okra_test::read_file(path), r.bytes);
  }
  // The machine was never reset.
  ASSERT_TRUE(type("PRINT 6*7"));
  EXPECT_EQ(output()[0], " 42");
}

// A program file that is gone when the LOAD is typed: the autostart ends, and what the
// start changed (true drive off, unit 8 on the file's directory) is put back.
TEST_F(AutostartE2E, AProgramFileGoneBeforeTheLoadPutsTheSettingsBack) {
  const std::string before_dir = fsdevice_get_path(8);
  const std::string dir = okra_test::scratch_path("progs");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string prg = dir + "/marker.prg";
  ASSERT_TRUE(okra_test::write_bytes(prg, marker));
  ASSERT_EQ(autostart_detect_and_run(prg.c_str(), nullptr, 0, 0), 0);
  EXPECT_EQ(true_drive(), 0);
  ASSERT_EQ(unlink(prg.c_str()), 0);
  ASSERT_TRUE(run_until_ended(15)) << h::screen_text();
  EXPECT_EQ(autostart_state(), AUTOSTART_ERROR) << h::screen_text();
  EXPECT_EQ(true_drive(), 1);
  EXPECT_EQ(std::string(fsdevice_get_path(8)), before_dir);
  EXPECT_FALSE(marker_on_screen());
}

}  // namespace
