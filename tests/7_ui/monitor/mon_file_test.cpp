// The monitor's file commands: save and load with and without load address, the BASIC
// start, label files that are data only, recording and playback, and the directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <string>

#include <algorithm>

#include "app/machine.hpp"
#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/drive_support.hpp"
#include "support/monitor_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::mon_ram;
using okra_test::monitor_session;

std::string q(const std::string &path) { return "\"" + path + "\""; }

TEST(MonitorFiles, SaveAndLoadProgramAndBinaryFiles) {
  monitor_session s;
  for (int i = 0; i < 16; i++) mon_ram[0x0801 + i] = static_cast<uint8_t>(0x10 + i);
  const std::string prg = okra_test::scratch_path("t.prg"), bin = okra_test::scratch_path("t.bin");
  EXPECT_EQ(s.line(("s " + q(prg) + " 0 0801 0810").c_str()), "Saving file `" + prg + "'...\n");
  EXPECT_EQ(s.line(("bs " + q(bin) + " 0 0801 0810").c_str()), "Saving file `" + bin + "'...\n");
  const std::string p = okra_test::read_file(prg), b = okra_test::read_file(bin);
  ASSERT_EQ(p.size(), 18u);
  EXPECT_EQ(b.size(), 16u);
  EXPECT_EQ(p.substr(0, 2), std::string("\x01\x08", 2));
  EXPECT_EQ(p.substr(2), b);

  std::memset(mon_ram + 0x0801, 0, 16);
  EXPECT_EQ(s.line(("l " + q(prg) + " 0 2000").c_str()), "Loading " + prg + " from 2000\n10 bytes\n");
  EXPECT_EQ(mon_ram[0x2000], 0x10);
  EXPECT_EQ(mon_ram[0x200f], 0x1f);
  EXPECT_EQ(s.line(("bl " + q(bin) + " 0 3000").c_str()), "Loading " + bin + " from 3000\n10 bytes\n");
  EXPECT_EQ(mon_ram[0x3000], 0x10);
  EXPECT_EQ(s.line(("bl " + q(bin) + " 0").c_str()), "No LOAD address given.\n");

  okra_test::write_file(okra_test::scratch_path("c0.prg"), std::string("\x00\xc0\x42", 3));
  EXPECT_EQ(s.line(("l " + q(okra_test::scratch_path("c0.prg")) + " 0").c_str()),
            "Loading " + okra_test::scratch_path("c0.prg") + " from C000\n1 bytes\n");
  EXPECT_EQ(mon_ram[0xc000], 0x42);

  EXPECT_EQ(s.line("s \"x\" 0 0810 0801"), "Start address must be below end address.\n");
  EXPECT_FALSE(okra_test::file_exists("x"));
  EXPECT_EQ(s.line("l \"/nonexistent/t.prg\" 0"), "Cannot open /nonexistent/t.prg.\n");
  EXPECT_EQ(s.line("s \"/nonexistent/t.prg\" 0 0801 0810"), "Cannot open /nonexistent/t.prg.\n");
  okra_test::write_file(okra_test::scratch_path("short.prg"), std::string("\x01", 1));
  EXPECT_EQ(s.line(("l " + q(okra_test::scratch_path("short.prg")) + " 0").c_str()),
            "Cannot read the load address of " + okra_test::scratch_path("short.prg") + ".\n");
  EXPECT_EQ(s.line("l \"t.prg\" 7"), "Cannot open t.prg.\n");
  EXPECT_EQ(s.line("l \"t.prg\" 8"), "Cannot open t.prg.\n");  // no disk in drive 8
  EXPECT_EQ(s.line("br 12 0"), "No disk attached\n");
}

// A save that cannot be written whole is reported and leaves what was there before: no
// file where there was none (it used to leave an empty one), the old contents where there
// was one, and no temporary file beside it.
TEST(MonitorFiles, SavesThatCannotBeWrittenLeaveTheOldFile) {
  monitor_session s;
  s.line("al 1000 .somewhere_far_away");
  const std::string dir = okra_test::scratch_dir();
  struct row_t {
    const char *name;
    const char *command;  // %s: the file
    const char *before;   // null: no file yet
  } rows[] = {
      {"new program file", "s %s 0 0801 0810", nullptr},
      {"program over an old file", "s %s 0 0801 0810", "old program"},
      {"binary over an old file", "bs %s 0 0801 0810", "old binary"},
      {"labels over an old file", "sl %s", "al C:2000 .old\n"},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string f = dir + "/out";
    unlink(f.c_str());
    if (r.before) ASSERT_TRUE(okra_test::write_file(f, r.before));
    char line[256];
    std::snprintf(line, sizeof line, r.command, q(f).c_str());
    std::string shown;
    {
      okra_test::full_disk_t full(10);
      shown = s.line(line);
    }
    EXPECT_NE(shown.find("Saving for `" + f + "' failed.\n"), std::string::npos) << shown;
    if (r.before)
      EXPECT_EQ(okra_test::read_file(f), r.before);
    else
      EXPECT_FALSE(okra_test::file_exists(f));
    EXPECT_EQ(okra_test::sh("ls -A " + dir), r.before ? "out\n" : "");
  }
  // A device is written as it is: the failure shows at the close.
  EXPECT_EQ(s.line("s \"/dev/full\" 0 0801 0810"), "Saving file `/dev/full'...\nSaving for `/dev/full' failed.\n");
}

TEST(MonitorFiles, LabelsSavedAndLoadedBack) {
  monitor_session s;
  s.line("al 1000 .one");
  s.line("al c:2000 .two");
  const std::string f = okra_test::scratch_path("labels");
  EXPECT_EQ(s.line(("sl " + q(f)).c_str()), "Saving symbol table to `" + f + "'...\n");
  EXPECT_EQ(okra_test::read_file(f), "al C:2000 .two\nal C:1000 .one\n");
  mon_labels_clear(1);
  EXPECT_EQ(s.line(("ll " + q(f)).c_str()), "");
  EXPECT_EQ(mon_label_address_of(1, ".one"), 0x1000);
  EXPECT_EQ(mon_label_address_of(1, ".two"), 0x2000);
  EXPECT_EQ(s.line("shl"), "$1000 .one\n$2000 .two\n");  // reversed list order
}

TEST(MonitorFiles, LabelFilesRunNoOtherCommand) {
  monitor_session s;
  const std::string f = okra_test::scratch_path("evil.lbl");
  const std::string out = okra_test::scratch_path("written");
  okra_test::write_file(f, "al C:1000 .ok\r\n"
                           "al C:1100 .two; bs " + q(out) + " 0 0 ff\n"
                           "bs " + q(out) + " 0 0 ff\n"
                           "  \n"
                           "ADD_LABEL 1200 .three\n");
  const std::string shown = s.line(("ll " + q(f)).c_str());
  EXPECT_EQ(shown, "Line 2 of `" + f + "' is not a label: skipped.\nLine 3 of `" + f + "' is not a label: skipped.\n");
  EXPECT_FALSE(okra_test::file_exists(out));
  EXPECT_EQ(mon_label_address_of(1, ".ok"), 0x1000);
  EXPECT_EQ(mon_label_address_of(1, ".three"), 0x1200);
  EXPECT_EQ(mon_label_address_of(1, ".two"), -1);
}

TEST(MonitorFiles, RecordAndPlayBack) {
  monitor_session s;
  const std::string f = okra_test::scratch_path("rec");
  EXPECT_EQ(s.line(("rec " + q(f)).c_str()), "");
  EXPECT_EQ(s.line(("rec " + q(f)).c_str()), "Recording already in progress. Use 'stop' to end recording.\n");
  s.line("> 1000 1");
  s.line("> 1001 2");
  s.line("p 3");
  EXPECT_EQ(s.line("stop"), "Closed file " + f + ".\n");
  EXPECT_EQ(s.line("stop"), "No file is currently being recorded.\n");
  EXPECT_EQ(okra_test::read_file(f), "rec " + q(f) + "\n> 1000 1\n> 1001 2\np 3\nstop\n");
  mon_ram[0x1000] = mon_ram[0x1001] = 0;
  // CRLF line ends; the playback ends at the stop line.
  okra_test::write_file(f, "> 1000 1\r\n> 1001 2\np 3\nstop\np 4\n");
  EXPECT_EQ(s.line(("pb " + q(f)).c_str()), "\t3\n");
  EXPECT_EQ(mon_ram[0x1000], 1);
  EXPECT_EQ(mon_ram[0x1001], 2);
  // A played line is not the last command: an empty line repeats the pb.
  EXPECT_EQ(s.line(""), "\t3\n");
  // Long lines are skipped whole; a playback inside a played file is not carried out.
  okra_test::write_file(f, "p " + std::string(300, '1') + "\npb " + q(f) + "\np 5");
  EXPECT_EQ(s.line(("pb " + q(f)).c_str()), "Line 1 of `" + f + "' is longer than 254 characters: skipped.\n\t5\n");
  EXPECT_EQ(s.line("pb \"/nonexistent/rec\""), "Playback for `/nonexistent/rec' failed.\n");
}

TEST(MonitorFiles, ChangeDirectory) {
  monitor_session s;
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  const std::string dir = okra_test::scratch_dir();
  EXPECT_EQ(s.line(("cd " + dir).c_str()), "Changing to directory: `" + dir + "'\n");
  EXPECT_EQ(s.line("cd /nonexistent/dir"), "Cannot change to directory `/nonexistent/dir':\n");
  ASSERT_EQ(chdir(old), 0);
}

}  // namespace

namespace {

vdrive_unit_t *test_drive8 = nullptr;
vdrive_unit_t *drive_of(unsigned int unit) { return unit == 8 ? test_drive8 : nullptr; }
const vdrive_units_t test_units = {.vdrive_of_unit = drive_of};

// A formatted D64 as drive 8's disk: its directory sector listed, read into memory,
// written back, and a DOS command sent to the drive.
TEST(MonitorDisk, BlockReadWriteAndDiskCommand) {
  okra_test::monitor_session s;
  const std::string image = okra_test::scratch_path("blocks.d64");
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "MONITOR,MN", DISK_IMAGE_TYPE_D64), 0);
  test_drive8 = vdrive_internal_open_unit(image.c_str(), 100, 0);
  ASSERT_NE(test_drive8, nullptr);
  vdrive_set_units(&test_units);
  // 12 0 in the hexadecimal radix is track 18, sector 0: the BAM with the disk name.
  const std::string listing = s.line("br 12 0");
  ASSERT_EQ(std::count(listing.begin(), listing.end(), '\n'), 16) << listing;
  EXPECT_EQ(listing.substr(0, 22), ">0000  12 01 41 00  15") << listing;
  EXPECT_EQ(s.line("br 12 0 c000"), "Read track 18 sector 0 into address $c000\n");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(okra_test::mon_ram + 0xc090), 7), "MONITOR");
  okra_test::mon_ram[0xc0ff] = 0x5a;
  EXPECT_EQ(s.line("bw 1 0 c000"), "Write data from address $c000 to track 1 sector 0\n");
  EXPECT_EQ(s.line("br 1 0 d000"), "Read track 1 sector 0 into address $d000\n");
  EXPECT_EQ(okra_test::mon_ram[0xd0ff], 0x5a);
  EXPECT_EQ(s.line("br 99 0"), "Error reading track 153 sector 0\n");
  EXPECT_EQ(s.line("@ I"), "");
  vdrive_set_units(nullptr);
  vdrive_internal_close_unit(test_drive8);
  test_drive8 = nullptr;
}

// The program's machine with the factory settings: a true 1541 has just saved a file and
// still holds the directory track it changed. The monitor's sector and DOS commands see
// the disk as the DOS left it, and the drive sees what they changed.
class MonitorDiskTrueDrive : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  }
  // The DOS keeps its block-allocation map in its memory: it reads the disk's map again
  // when initialised, as a real drive whose disk was written by another drive.
  std::vector<std::string> listing() {
    EXPECT_TRUE(type("OPEN15,8,15,\"I0\":CLOSE15", 60));
    EXPECT_TRUE(type("LOAD\"$\",8", 120));
    EXPECT_TRUE(type("LIST"));
    return output();
  }
};

TEST_F(MonitorDiskTrueDrive, SectorAndDosCommandsWorkOnTheDiskTheDriveHolds) {
  boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
  ASSERT_EQ(drive_units[0]->drive->enabled, 1);
  c64_harness::run_seconds(2);
  const std::string image = okra_test::scratch_path("held.d64");
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "MONITOR,MN", DISK_IMAGE_TYPE_D64), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  c64_harness::run_seconds(1);
  ASSERT_TRUE(type("NEW"));
  enter("10 REM SAVED BY THE DOS");
  const std::vector<uint8_t> program = StorageMachine::program();
  ASSERT_TRUE(type("SAVE\"PROG\",8", 120));
  c64_harness::run_seconds(3);
  ASSERT_TRUE(drive_units[0]->drive->track_dirty);

  monitor_session s;
  c64_monitor_setup();
  // The first directory sector as the DOS closed the file: a PRG of one block.
  EXPECT_EQ(s.line("br 12 1 c000"), "Read track 18 sector 1 into address $c000\n");
  EXPECT_EQ(c64mem_ram[0xc002], 0x82);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c64mem_ram + 0xc005), 4), "PROG");
  EXPECT_EQ(c64mem_ram[0xc01e], 1);
  // Renamed in the sector, written back: the drive's DOS finds it by its new name.
  c64mem_ram[0xc008] = 'H';
  EXPECT_EQ(s.line("bw 12 1 c000"), "Write data from address $c000 to track 18 sector 1\n");
  ASSERT_TRUE(type("NEW"));
  ASSERT_TRUE(type("LOAD\"PROH\",8", 120));
  EXPECT_EQ(StorageMachine::program(), program) << c64_harness::screen_text();
  // A copy through the virtual drive takes a block the DOS left free, and the DOS lists
  // both files with the map the copy wrote.
  EXPECT_EQ(s.line("@ C:COPY=PROH"), "");
  std::vector<std::string> files = listing();
  ASSERT_EQ(files.size(), 4u) << c64_harness::screen_text();
  EXPECT_EQ(files[1], "1    \"PROH\"             PRG");
  EXPECT_EQ(files[2], "1    \"COPY\"             PRG");
  EXPECT_EQ(files[3], "662 BLOCKS FREE.");
  EXPECT_EQ(s.line("@ S:PROH"), "");
  files = listing();
  ASSERT_EQ(files.size(), 3u) << c64_harness::screen_text();
  EXPECT_EQ(files[1], "1    \"COPY\"             PRG");
  EXPECT_EQ(files[2], "663 BLOCKS FREE.");
  mon_setup(&s.iface(), nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace
