// Start-up and shutdown of the whole program, run as the okra binary: messages, exit
// status, configuration file, log and the SID player mode.
#include "app/main.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/lib.hpp"
#include "host/platform.hpp"
#include "support/cbmconvert.hpp"
#include "support/program_window.hpp"
#include "support/test_support.hpp"

namespace {

struct RunResult {
  int status;
  std::string out;
  std::string err;
};

// A program directory of its own: okra is linked (or copied) into a scratch directory,
// so the okrarc and okra.log it uses are the test's.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = okra_test::scratch_dir();
    exe = okra_test::program_in(dir);
    ASSERT_FALSE(exe.empty());
  }

  RunResult run(std::vector<std::string> args) {
    args.insert(args.begin(), exe);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string out = dir + "/stdout", err = dir + "/stderr";
    char *out_name = mem_strdup(out.c_str());
    int status = platform_spawn(exe.c_str(), argv.data(), &out_name, err.c_str());
    mem_free(out_name);
    return {status, okra_test::read_file(out), okra_test::read_file(err)};
  }

  std::string log() { return okra_test::read_file(dir + "/okra.log"); }

  // Runs the program until the machine runs (the log says so), then ends it as a user
  // would, with SIGTERM; the log goes to `logfile`. Status -1 when it never got there.
  RunResult run_until_running(std::vector<std::string> args, const std::string &logfile) {
    args.insert(args.begin(), {exe, "-logfile", logfile});
    unlink(logfile.c_str());
    const pid_t pid = okra_test::spawn_program(args, dir);
    if (pid < 0) return {-1, "", ""};
    int status = -1;
    bool running = false;
    for (int i = 0; i < 1200 && !running; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      running = okra_test::read_file(logfile).find("\nMain CPU: starting at ($FFFC).\n") != std::string::npos;
      if (!running) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (running) {
      kill(pid, SIGTERM);
      waitpid(pid, &status, 0);
    } else if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    return {running ? 0 : -1, okra_test::read_file(dir + "/stdout"), okra_test::read_file(dir + "/stderr")};
  }
  // A full start-up without ROM images: it ends at the machine initialisation (or, while
  // no machine is built, runs an empty CPU loop); either way every earlier step ran.
  RunResult start(std::vector<std::string> args) {
    args.insert(args.begin(), {"-directory", dir + "/no-roms"});
    return run(args);
  }
  // Nothing from the sanitizers on standard error.
  static void expect_clean(const std::string &err) {
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }
  static void expect_reached_machine(const RunResult &r, const std::string &log) {
    expect_clean(r.err);
    if (r.status == 0) {
      EXPECT_NE(log.find("\nMain CPU: starting at ($FFFC).\n"), std::string::npos) << log;
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_NE(log.find("\nMachine initialization failed.\n"), std::string::npos) << log;
      // The reason is on the terminal too.
      EXPECT_NE(r.err.find("Machine initialization failed.\n"), std::string::npos) << r.err;
    }
    EXPECT_EQ(log.size() >= 12 ? log.substr(log.size() - 12) : log, "\nExiting...\n");
  }

  std::string dir;
  std::string exe;
};

const char *const BANNER =
    "*** Tarnwell Release v1.0 (built from rev 392) ***\n"
    " \n"
    "Welcome to okra, the free portable C64 Emulator.\n"
    " \n"
    "Current Tarnwell team members:\n";

TEST_F(Startup, HelpListsTheOptionsAndExitsNormally) {
  RunResult r = run({"-console", "-help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n-help\n\tShow a list of the available options and exit normally\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n-8 <name>\n\tAttach <name> as a disk image in drive #8\n"), std::string::npos);
  EXPECT_NE(r.out.find("\n-directory <path>\n\tDefine search path to locate system files\n"), std::string::npos);
  expect_clean(r.err);
  // The log opens only after the command line was read: help leaves no okra.log behind.
  EXPECT_FALSE(okra_test::file_exists(dir + "/okra.log"));

  for (const char *word : {"-h", "-?"}) {
    SCOPED_TRACE(word);
    RunResult h = run({"-console", word});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out, r.out);
  }
}

TEST_F(Startup, CommandLineFailuresEndStartUp) {
  struct Row {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"-console", "-foo"},
       "Unknown option '-foo'.\nError parsing command-line options, bailing out. For help use '-help'\n\n"},
      {{"-console", "a.d64", "b.d64"}, "Extra arguments on command-line:  b.d64\n\n"},
      {{"-console", "a", "b", "c"}, "Extra arguments on command-line:  b c\n\n"},
      {{"-console", "-logfile"},
       "Option '-logfile' requires a parameter.\nError parsing command-line options, bailing out. For help use '-help'\n\n"},
      // A number beyond an int is not the number given.
      {{"-console", "-speed", "99999999999999999999"},
       "Argument '99999999999999999999' not valid for option `-speed'.\n"
       "Error parsing command-line options, bailing out. For help use '-help'\n\n"},
      // A value the setting refuses: the log cannot move there.
      {{"-console", "-logfile", "/nonexistent-okra-dir/x.log"},
       "Cannot open log file `/nonexistent-okra-dir/x.log': No such file or directory.\n"
       "Argument '/nonexistent-okra-dir/x.log' not valid for option `-logfile'.\n"
       "Error parsing command-line options, bailing out. For help use '-help'\n\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.args.back());
    RunResult r = run(row.args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, row.out);
    expect_clean(r.err);  // shutdown after the failure is clean
    // The log was never opened, so no okra.log was made or emptied.
    EXPECT_FALSE(okra_test::file_exists(dir + "/okra.log"));
  }
}

TEST_F(Startup, BannerAndStartOnTheLog) {
  std::string logfile = dir + "/run.log";
  RunResult r = start({"-console", "-logfile", logfile});
  std::string l = okra_test::read_file(logfile);
  EXPECT_EQ(l.rfind(BANNER, 0), 0u) << l;
  EXPECT_NE(l.find("\nSee the \"About Tarnwell\" command for more info.\n \n"), std::string::npos) << l;
  expect_reached_machine(r, l);
  if (r.status != 0)
    EXPECT_NE(r.err.find("System files are looked for in " + dir + "/no-roms, then in " + dir + "/C64;"),
              std::string::npos)
        << r.err;
  // One newline on standard output from the exit handler.
  EXPECT_EQ(r.out, "\n");

  RunResult s = start({"-console", "-logfile", "-"});
  EXPECT_EQ(s.out.rfind(BANNER, 0), 0u) << s.out;
}

TEST_F(Startup, ConfigurationFileFromTheProgramDirectory) {
  std::string moved = dir + "/moved.log";
  struct Row {
    const char *name;
    std::string okrarc;
    bool read;  // the file's LogFileName took effect
  } rows[] = {
      {"valid", "[C64]\nLogFileName=\"" + moved + "\"\n", true},
      {"invalid line", "[C64]\nLogFileName=\"" + moved + "\"\nnot a setting\n", false},
      {"other machine only", "[VIC20]\nLogFileName=\"" + moved + "\"\n", false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    unlink(moved.c_str());
    unlink((dir + "/okra.log").c_str());
    ASSERT_TRUE(okra_test::write_file(dir + "/okrarc", row.okrarc));
    RunResult r = start({"-console"});
    std::string l = okra_test::read_file(row.read ? moved : dir + "/okra.log");
    EXPECT_EQ(l.rfind(BANNER, 0), 0u) << l;
    expect_reached_machine(r, l);
    EXPECT_EQ(okra_test::file_exists(moved), row.read);
  }
}

TEST_F(Startup, LogFileOfTheConfigurationIsLeftAloneWhenTheCommandLineNamesAnother) {
  const std::string configured = dir + "/configured.log";
  const std::string chosen = dir + "/chosen.log";
  ASSERT_TRUE(okra_test::write_file(configured, "kept\n"));
  ASSERT_TRUE(okra_test::write_file(dir + "/okrarc", "[C64]\nLogFileName=\"" + configured + "\"\n"));
  RunResult r = start({"-console", "-logfile", chosen});
  EXPECT_EQ(okra_test::read_file(configured), "kept\n");
  std::string l = okra_test::read_file(chosen);
  EXPECT_EQ(l.rfind(BANNER, 0), 0u) << l;
  expect_reached_machine(r, l);
  // A pipe named on the command line is refused at once instead of blocking the start.
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunResult p = start({"-console", "-logfile", fifo});
  EXPECT_EQ(p.status, 255);
  EXPECT_EQ(p.out.rfind("Cannot open log file `" + fifo + "': not a regular file.\n", 0), 0u) << p.out;
}

TEST_F(Startup, BadConfigurationFileIsToldOnTheTerminal) {
  ASSERT_TRUE(okra_test::write_file(dir + "/okrarc", "[C64]\nNoSuchSetting=1\nnot a setting\n"));
  RunResult r = start({"-console"});
  // Lines logged before the log opens reach the terminal through the console logger.
  EXPECT_NE(r.err.find("Unknown resource `NoSuchSetting'.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(dir + "/okrarc: Invalid resource specification at line 3.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The configuration file is not used: every setting has its factory value.\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Startup, UnreadableConfigurationFileIsNotFatal) {
  ASSERT_EQ(mkdir((dir + "/okrarc").c_str(), 0700), 0);  // a directory cannot be read as one
  RunResult r = start({"-console"});
  EXPECT_EQ(log().rfind(BANNER, 0), 0u);
  expect_reached_machine(r, log());
}

TEST_F(Startup, RomImageOfTheWrongSizeEndsTheMachineInitialisation) {
  // Found along the default path below the program directory.
  ASSERT_EQ(mkdir((dir + "/C64").c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/kernal", std::string(8191, '\0')));
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/basic", std::string(8192, '\0')));
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/chargen", std::string(4096, '\0')));
  RunResult r = run({"-console"});
  EXPECT_EQ(r.status, 255);
  std::string l = log();
  EXPECT_NE(l.find("\nROM " + dir + "/C64/kernal: short file.\n"), std::string::npos) << l;
  EXPECT_NE(l.find("\nMachine initialization failed.\n"), std::string::npos) << l;
  EXPECT_EQ(l.substr(l.size() - 12), "\nExiting...\n");
  // The terminal shows the errors of the failed start as well, and the log's other lines
  // (the banner) only in the log.
  EXPECT_NE(r.err.find("ROM " + dir + "/C64/kernal: short file.\nC64MEM: Error - Couldn't load kernal ROM `kernal'.\n"
                       "Machine initialization failed.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Tarnwell"), std::string::npos) << r.err;
  // And where the ROM images are looked for.
  EXPECT_NE(r.err.find("System files are looked for in " + dir + "/C64;" + dir + "/DRIVES;" + dir + "/PRINTER.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "\n");
}

TEST_F(Startup, KernalThatCannotStartTheMachineIsAFailure) {
  ASSERT_EQ(mkdir((dir + "/C64").c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/basic", std::string(8192, '\0')));
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/chargen", std::string(4096, '\0')));
  // Every byte a JAM and the reset vector at $E000: reset after reset used to follow,
  // some ten thousand a second, with the JAM itself never logged.
  std::string jam(8192, '\x02');
  jam[0x1ffc] = '\x00';
  jam[0x1ffd] = '\xe0';
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/kernal", jam));
  RunResult r = run({"-console"});
  EXPECT_EQ(r.status, 255);
  std::string l = log();
  EXPECT_NE(l.find("\nMain CPU: JAM at $E000.\n"), std::string::npos) << l;
  EXPECT_EQ(l.find("Main CPU: JAM at $E000.\n"), l.rfind("Main CPU: JAM at $E000.\n")) << "logged once";
  EXPECT_NE(l.find("\nMain CPU: JAM at $E000 again after 8 resets in a row; the ROMs cannot start the machine.\n"),
            std::string::npos);
  EXPECT_EQ(l.substr(l.size() - 12), "\nExiting...\n");
  // That is why the program ended: the terminal says so too.
  EXPECT_NE(r.err.find("Main CPU: JAM at $E000 again after 8 resets in a row; the ROMs cannot start the machine.\n"),
            std::string::npos)
      << r.err;

  // An all-zero Kernal never starts: that is a failure too, not status 0.
  ASSERT_TRUE(okra_test::write_file(dir + "/C64/kernal", std::string(8192, '\0')));
  r = run({"-console"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(log().find("\nMain CPU: no Kernal image loaded, not starting.\n"), std::string::npos) << log();
  EXPECT_NE(r.err.find("Main CPU: no Kernal image loaded, not starting.\n"), std::string::npos) << r.err;
}

// What every start used to put on the terminal, though nobody chose these models or the
// mouse: it stays in the log. A choice of one of them shows its failure on the terminal.
// The factory configuration (true drive emulation on, drive 8 a 1541) with real ROMs.
TEST_F(Startup, TerminalShowsOnlyWhatTheUserChose) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(okra_test::shared_path("roms/DRIVES/dos1541"));
  const std::vector<std::string> noise = {
      "MPS-803: Error - Could not load MPS-803 charset 'mps803'.",
      "NL10: Error - Could not load NL-10 ROM file 'nl10-cbm'.",
      "Cannot load palette file `mps803.opa'.",
      "IECDriveROM: Error - 1541-II ROM image not found.",
      "IEEEDriveROM: Error - 2031 ROM image not found.",
      "IEEEDriveROM: Error - 2040 ROM image not found.",
      "IEEEDriveROM: Error - 3040 ROM image not found.",
      "IEEEDriveROM: Error - 4040 ROM image not found.",
      "IEEEDriveROM: Error - 1001 ROM image not found.",
      "Mouse initialization failed!",
  };
  // A flip list of many entries, read while the command line is: listed in the log only.
  const std::string flip = dir + "/many.vfl";
  std::string list = "# Okra fliplist file\n\nUNIT 8\n";
  for (int i = 0; i < 2000; i++) list += dir + "/disk" + std::to_string(i) + ".d64\n";
  ASSERT_TRUE(okra_test::write_file(flip, list));
  struct Row {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> shown;  // lines the terminal must show
  } rows[] = {
      {"nothing chosen", {}, {}},
      {"MPS-803 on unit 4", {"-pr4drv", "mps803"}, {noise[0]}},
      {"NL-10 on the userport", {"-pruserdrv", "nl10"}, {noise[1]}},
      {"mouse", {"-mouse", "1"}, {noise[9]}},
      {"a 1571 whose ROM is missing",
       {"-drive8type", "1571", "-dos1571", "no-such-dos"},
       {"IECDriveROM: Error - 1571 ROM image not found."}},
      {"flip list", {"-flipname", flip}, {}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> args = {"-console", "-directory", okra_test::user_rom_dir()};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const std::string logfile = dir + "/run.log";
    RunResult r = run_until_running(args, logfile);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_clean(r.err);
    const std::string l = okra_test::read_file(logfile);
    for (const std::string &line : noise) {
      SCOPED_TRACE(line);
      EXPECT_NE(l.find(line), std::string::npos) << "kept in the log";
      const bool chosen = std::find(row.shown.begin(), row.shown.end(), line) != row.shown.end();
      EXPECT_EQ(r.err.find(line) != std::string::npos, chosen) << r.err;
    }
    for (const std::string &line : row.shown) EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Fliplist"), std::string::npos) << r.err.substr(0, 2000);
    if (row.args.size() == 2 && row.args[0] == "-flipname") {
      EXPECT_NE(l.find("\tUnit 8 " + dir + "/disk1999.d64 "), std::string::npos);
      EXPECT_LT(r.err.size(), 200u) << r.err.substr(0, 2000);
    }
  }
}

// In a window the sound card is looked for; without one, ALSA's account of the search
// goes into the log, not onto the terminal.
TEST_F(Startup, SoundLibraryLinesStayOffTheTerminal) {
  OKRA_REQUIRE_C64_ROMS();
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  const std::string logfile = dir + "/run.log";
  okra_test::window_lock_t window;  // its window is on the display the window tests share
  RunResult r = run_until_running({"-directory", okra_test::user_rom_dir()}, logfile);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("ALSA"), std::string::npos) << r.err;
  const std::string l = okra_test::read_file(logfile);
  EXPECT_NE(l.find("Starting up Allegro sound..."), std::string::npos) << l;
}

// A CRT image of a hardware type the program does not emulate is refused with the type.
TEST_F(Startup, CartridgeOfAnUnemulatedTypeSaysWhichType) {
  std::string crt = "C64 CARTRIDGE   ";
  crt += std::string("\0\0\0\x40\x01\x00\x00\x24\x01\x00", 10) + std::string(6, '\0');
  crt += std::string("REAL CARTRIDGE") + std::string(18, '\0');
  crt += std::string("CHIP\0\0\x20\x10\0\0\0\0\x80\0\x20\0", 16) + std::string(0x2000, '\xaa');
  ASSERT_EQ(crt.size(), 64u + 16u + 0x2000u);
  const std::string path = dir + "/type36.crt";
  ASSERT_TRUE(okra_test::write_file(path, crt));
  RunResult r = start({"-console", "-cartcrt", path});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("CRT image `" + path +
                       "' is of cartridge hardware type 36, which is not supported (types 0 to 28 are).\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("Argument '" + path + "' not valid for option `-cartcrt'.\n"), std::string::npos) << r.out;
}

// A damaged palette file the user chose ends start-up naming the file, not the ROM path.
TEST_F(Startup, DamagedPaletteIsNamed) {
  OKRA_REQUIRE_C64_ROMS();
  const char *display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  const std::string palette = dir + "/broken.opa";
  ASSERT_TRUE(okra_test::write_file(palette, "00 00 00 0\nzz\n"));
  okra_test::window_lock_t window;  // start-up may get as far as the window
  RunResult r = run({"-directory", okra_test::user_rom_dir(), "-VICIIextpal", "-VICIIpalette", palette});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Palette: Error - " + palette + ", 2: number expected.\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("VIC-II: Error - Cannot load palette `" + palette + "'.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("System files are looked for"), std::string::npos) << r.err;
}

TEST_F(Startup, SidPlayerModeSkipsTheConfigurationAndMostOptions) {
  std::string moved = dir + "/moved.log";
  ASSERT_TRUE(okra_test::write_file(dir + "/okrarc", "[C64]\nLogFileName=\"" + moved + "\"\n"));
  RunResult r = start({"-sidtune", "-console"});
  EXPECT_FALSE(okra_test::file_exists(moved));  // never read
  EXPECT_EQ(log().rfind(BANNER, 0), 0u);
  expect_reached_machine(r, log());

  RunResult h = run({"-sidtune", "-console", "-help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_NE(h.out.find("\n-directory <path>\n"), std::string::npos);
  EXPECT_EQ(h.out.find("\n-8 <name>\n"), std::string::npos);  // normal-mode table skipped
}

TEST_F(Startup, PreScanNeedsTheExactWord) {
  // "-consol" is a unique prefix the parser accepts later, but the pre-scan misses it:
  // start-up still succeeds (the UI steps run as stand-ins).
  RunResult r = run({"-consol", "-help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("\nAvailable command-line options:\n", 0), 0u);
}

TEST_F(Startup, ClosedStandardOutputDoesNotKillTheProgram) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);  // nobody reads: writes get EPIPE (or SIGPIPE if not ignored)
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execl(exe.c_str(), exe.c_str(), "-console", "-help", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status));
}

// A packed disk image attached read-write, as a user starts the program with it (true
// drive emulation on, as shipped): the disk is never written, so the exit leaves the
// file as it was, byte for byte. It used to be packed again at every exit. The unpacked
// copy goes with the program.
using Program = okra_test::ProgramWindow;

TEST_F(Program, PackedDiskThatWasNotWrittenIsLeftAsItWas) {
  OKRA_REQUIRE_USER_ROMS();
  if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "missing cbmconvert";
  rom_path = okra_test::user_rom_dir();  // the factory true 1541 holds the disk
  ASSERT_TRUE(okra_test::write_file(dir + "/hello.prg", std::string("\x01\x08\x00\x00\x00", 5)));
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-D4", "disk.d64", "hello.prg"}), 0);
  ASSERT_EQ(okra_test::sh("cd " + dir + " && gzip -9 disk.d64 && echo ok"), "ok\n");
  const std::string gz = dir + "/disk.d64.gz", before = okra_test::read_file(gz);
  ASSERT_FALSE(before.empty());
  const std::string tmp = dir + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  setenv("TMPDIR", tmp.c_str(), 1);
  start({"-8", gz});
  // Kept until the window is there: a program the X server refused is started again.
  const std::string window = find_window(60);
  unsetenv("TMPDIR");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  EXPECT_EQ(okra_test::sh("ls " + tmp + " | wc -l"), "1\n");  // the unpacked copy
  EXPECT_EQ(okra_test::read_file(dir + "/okra.log").find("emulation is not available"), std::string::npos);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(30), 255);
  EXPECT_EQ(okra_test::read_file(gz), before);
  EXPECT_EQ(okra_test::sh("ls -A " + tmp), "");
  EXPECT_FALSE(okra_test::file_exists(dir + "/disk.d64.BAK"));
}

}  // namespace
