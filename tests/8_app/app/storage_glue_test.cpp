// The storage wiring of the program with the real C64 and DOS ROMs: what the virtual drives
// get of the true drives (their DOS ROMs for a memory read, their changed tracks written
// back before an image file is opened a second time), driven from BASIC as a user does;
// and autostart as a user starts it: the okra binary in console mode with the ROM
// directories named on the command line and every other setting at its factory value
// (true drive emulation on), a D64 written by Debian's cbmconvert holding a 64tass program
// that prints a line on printer 4, whose output file then shows that the program ran.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/resources.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"
#include "storage/imgcontents.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/storage_machine.hpp"

namespace {

namespace h = c64_harness;

class StorageGlue : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
  }
  static void require_rom(const char *rom) {
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/" + rom);
  }
  // The factory settings (a true 1541 as unit 8), the DOS ROMs along the path.
  void boot_factory() {
    boot(okra_test::user_rom_dir());
    ASSERT_EQ(drive_units[0]->drive->enabled, 1);
    h::run_seconds(2);
  }
};

struct rom_case_t {
  const char *name;
  bool true_drive;
  unsigned int image_type;  // 0: no image, the host directory answers
  const char *rom;        // null: no DOS ROM is found
  size_t offset_of_c000;  // in the ROM file
};

void PrintTo(const rom_case_t &c, std::ostream *os) { *os << c.name; }

class MemoryRead : public StorageGlue, public ::testing::WithParamInterface<rom_case_t> {};

// M-R of $C000 and $C001 on channel 15 (after the power-on message was read): the unit
// answers with the DOS ROM of its format,
// byte for byte as the ROM file holds it, as the true 1541 does.
TEST_P(MemoryRead, TheDosRomOfTheUnitsFormatAnswers) {
  const rom_case_t &c = GetParam();
  std::vector<uint8_t> rom = {0x55, 0x55};
  if (c.rom) {
    require_rom("dos1541");
    require_rom(c.rom);
    rom = okra_test::read_bytes(okra_test::drive_rom_dir() + "/" + c.rom);
    ASSERT_GT(rom.size(), c.offset_of_c000 + 1);
    boot_factory();
  } else {
    boot();
  }
  if (!c.true_drive) ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  if (c.image_type != 0) {
    const std::string image = okra_test::scratch_path("rom.img");
    ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "ROM,RO", c.image_type), 0);
    ASSERT_EQ(attach_disk(8, image.c_str()), 0);
    h::run_seconds(1);
  }
  ASSERT_TRUE(type("NEW"));
  // The power-on message is read first: it would be kept over the memory read.
  enter("1 OPEN15,8,15:INPUT#15,E,E$:PRINT#15,\"M-R\"CHR$(0)CHR$(192)CHR$(2)");
  enter("2 GET#15,A$,B$:CLOSE15:PRINTASC(A$+CHR$(0));ASC(B$+CHR$(0))");
  ASSERT_TRUE(type("RUN", 30));
  const std::vector<std::string> out = output();
  ASSERT_FALSE(out.empty()) << h::screen_text();
  EXPECT_EQ(out[0], " " + std::to_string(rom[c.offset_of_c000]) + "  " + std::to_string(rom[c.offset_of_c000 + 1]))
      << h::screen_text();
  if (c.true_drive) {
    EXPECT_EQ(rom[c.offset_of_c000], 151);
  }
}

const rom_case_t rom_cases[] = {
    {"True1541", true, DISK_IMAGE_TYPE_D64, "dos1541", 0},
    {"VirtualD64", false, DISK_IMAGE_TYPE_D64, "dos1541", 0},
    {"VirtualD71", false, DISK_IMAGE_TYPE_D71, "dos1571", 0x4000},
    {"VirtualD81", false, DISK_IMAGE_TYPE_D81, "dos1581", 0x4000},
    {"HostDirectory", false, 0, "dos1541", 0},
    // No DOS ROM along the path: 0x55 for every byte.
    {"VirtualD64WithoutDosRoms", false, DISK_IMAGE_TYPE_D64, nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Units, MemoryRead, ::testing::ValuesIn(rom_cases),
                         [](const ::testing::TestParamInfo<rom_case_t> &info) { return info.param.name; });

// The 1541 keeps the track it wrote last (the directory) in its memory until the head
// moves: a preview of the image file, as the file selector shows it, lists the file as the
// DOS closed it.
TEST_F(StorageGlue, APreviewListsWhatTheTrueDriveHasJustSaved) {
  require_rom("dos1541");
  boot_factory();
  const std::string image = okra_test::scratch_path("saved.d64");
  ASSERT_EQ(vdrive_internal_new_image(image.c_str(), "PREVIEW,PV", DISK_IMAGE_TYPE_D64), 0);
  ASSERT_EQ(attach_disk(8, image.c_str()), 0);
  h::run_seconds(1);
  ASSERT_TRUE(type("NEW"));
  enter("10 REM SAVED BY THE DOS");
  ASSERT_TRUE(type("SAVE\"PROG\",8", 120));
  h::run_seconds(3);
  ASSERT_TRUE(drive_units[0]->drive->track_dirty) << "the directory track went back by itself";
  imgcontents_t *contents = imgcontents_read(IMGCONTENTS_DISK, image.c_str(), 0);
  ASSERT_NE(contents, nullptr);
  std::vector<std::string> names;
  for (const imgcontents_entry_t *e = contents->file_list; e; e = e->next) {
    std::string n(reinterpret_cast<const char *>(e->name));
    while (!n.empty() && static_cast<uint8_t>(n.back()) == 0xa0) n.pop_back();
    std::string kind(e->type);
    kind.erase(0, kind.find_first_not_of(' '));
    kind.erase(kind.find_last_not_of(' ') + 1);
    names.push_back(n + " " + std::to_string(e->size) + " " + kind);
  }
  imgcontents_free(contents);
  // Closed, with its one block (the DOS makes the entry when the file is opened).
  EXPECT_EQ(names, std::vector<std::string>{"PROG 1 PRG"});
}

using clock_type = std::chrono::steady_clock;

class CommandLineAutostart : public ::testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_USER_ROMS();
    if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
    dir = okra_test::scratch_dir();
    // A program directory of its own: no okrarc of anybody else's is read.
    exe = okra_test::program_in(dir);
    ASSERT_FALSE(exe.empty());
    // The listing shows the file as "FIRE": cbmconvert names it after the host file.
    const std::string program = okra_test::read_file(okra_test::asm_path("storage_glue_test_printer.prg"));
    ASSERT_GT(program.size(), 2u);
    ASSERT_TRUE(okra_test::write_file(dir + "/fire.prg", program));
    ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-D4", "disk.d64", "-n", "fire.prg"}), 0);
    ASSERT_EQ(unlink((dir + "/fire.prg").c_str()), 0);
  }
  void TearDown() override { stop(); }

  // Starts the program with the ROM directories, warp (only to be quick), printer 4 on the
  // printer file and the log in the scratch directory, then the arguments.
  void start(const std::vector<std::string> &args) {
    std::vector<std::string> words = {exe,         "-console", "-warp",   "-directory", okra_test::user_rom_dir(),
                                      "-logfile",  dir + "/okra.log",     "-device4",   "1",
                                      "-prtxtdev1", dir + "/printed.txt"};
    words.insert(words.end(), args.begin(), args.end());
    ASSERT_EQ(chdir(dir.c_str()), 0);
    pid = okra_test::spawn_program(words, dir);
    ASSERT_GT(pid, 0);
  }
  // Ends the program as a user does; its wait status, or -1 when it was not running.
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return status;
  }
  // Polls the file of the scratch directory until it holds the text.
  bool wait_for(const std::string &file, const std::string &text, double seconds) {
    const auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      if (okra_test::read_file(dir + "/" + file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return okra_test::read_file(dir + "/" + file).find(text) != std::string::npos;
  }
  std::string read(const std::string &file) { return okra_test::read_file(dir + "/" + file); }

  std::string dir, exe;
  pid_t pid = -1;
};

// The image alone, and a file of it by the name the listing shows, in the capitals of the
// listing or in lower case (which the command line makes the same letters).
TEST_F(CommandLineAutostart, DiskImageProgramsRun) {
  for (const char *arg : {"disk.d64", "disk.d64:FIRE", "disk.d64:fire", "disk.d64:F*"}) {
    SCOPED_TRACE(arg);
    unlink((dir + "/printed.txt").c_str());
    start({arg});
    EXPECT_TRUE(wait_for("printed.txt", "\n", 30)) << read("okra.log");
    EXPECT_EQ(read("printed.txt"), "FIRE RAN\r\n");
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
    const std::string log = read("okra.log");
    EXPECT_NE(log.find("AUTOSTART: Turning true drive emulation off."), std::string::npos) << log;
    EXPECT_NE(log.find("AUTOSTART: Turning true drive emulation on."), std::string::npos) << log;
    EXPECT_NE(log.find("AUTOSTART: Starting program."), std::string::npos) << log;
  }
}

// -autoload stops at READY.: the program is in memory and has not run.
TEST_F(CommandLineAutostart, AutoloadDoesNotRun) {
  start({"-autoload", "disk.d64"});
  ASSERT_TRUE(wait_for("okra.log", "AUTOSTART: Program loaded.", 30)) << read("okra.log");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(read("printed.txt"), "");
  stop();
}

// Files that are no program: the terminal says why, and the machine runs on at READY.
TEST_F(CommandLineAutostart, FilesThatAreNoProgramAreRefusedOnTheTerminal) {
  struct refused_t {
    const char *name;
    const char *bytes;
    const char *reason;
  };
  for (const refused_t &r :
       {refused_t{"empty.prg", "", "`empty.prg' holds no program: it is empty."},
        refused_t{"notes.txt", "hello\n", "`notes.txt' is not a disk image, tape image, snapshot or program"}}) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(okra_test::write_file(dir + "/" + r.name, r.bytes));
    start({r.name});
    EXPECT_TRUE(wait_for("stderr", r.reason, 30)) << read("stderr");
    EXPECT_TRUE(wait_for("okra.log", r.reason, 5));
    EXPECT_EQ(read(r.name), r.bytes);
    // Still running: the refusal ends the autostart, not the program.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
    const int status = stop();
    EXPECT_TRUE(WIFEXITED(status)) << status;
  }
}

}  // namespace
