// System-file locator: the search path from "Directory" and the ROM loading rules.
#include "core/log_settings.hpp"
#include "core/sysfile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "host/platform.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// Each test starts with the locator set up for the C64, its Directory setting and command-line
// options registered, a scratch directory for the files it makes, and a log file it can read back.
// A failed ASSERT in SetUp keeps the test body from running, so the tests may rely on all of this.
class Sysfile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    // The locator registers its setting and options between settings_begin and
    // settings_finish_with_log; the tests assign Directory and parse -directory right after, so
    // both must exist by then.
    ASSERT_EQ(systemfile_setup("C64"), 0);
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(systemfile_options_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    dir = okra_test::scratch_dir();
    log_path = okra_test::log_file();
  }

  // Reads the whole file afresh at each call. A test that wants the lines of one step notes the
  // size before it and takes the text from there on.
  std::string log() { return okra_test::read_file(log_path); }

  // A file of `size` bytes whose byte i is (i + seed) & 0xff.
  std::string make_rom(const std::string &name, size_t size, unsigned seed = 0) {
    // Neighbouring bytes differ, so an image loaded one or two bytes off its place shows. With
    // seed 7 the file begins 7, 8, 9, and byte 249 wraps to 0.
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = static_cast<char>((i + seed) & 0xff);
    EXPECT_TRUE(okra_test::write_file(dir + "/" + name, data));
    return data;
  }

  std::string dir;
  std::string log_path;
};

TEST_F(Sysfile, DirectoryExpandsDefaultAndRelativeElements) {
  const std::string dflt = platform_default_sysfile_pathlist("C64");
  EXPECT_EQ(std::string(systemfile_search_path()), dflt);  // factory "$$"

  // Relative elements are completed from the working directory, so the test moves to a known one.
  // The expected prefix comes from getcwd and not from dir, since getcwd gives the path with
  // symbolic links resolved.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  struct Row {
    const char *value;
    std::string expected;
  } rows[] = {
      {"$$", dflt},
      {"$$;/opt/roms", dflt + ";/opt/roms"},
      {"roms", std::string(cwd) + "/roms"},
      {"/a;b;$$", "/a;" + std::string(cwd) + "/b;" + dflt},
  };
  // Elements keep their order and are expanded where they stand: in /a;b;$$ the absolute /a passes
  // unchanged, b gets the working directory in front, and $$ becomes the whole default list.
  for (const Row &r : rows) {
    SCOPED_TRACE(r.value);
    ASSERT_EQ(resource_assign_string("Directory", r.value), 0);
    EXPECT_EQ(std::string(systemfile_search_path()), r.expected);
    const char *stored = nullptr;
    ASSERT_EQ(resource_read_string("Directory", &stored), 0);
    EXPECT_STREQ(stored, r.value);
  }

  // Fixed when assigned: changing directory later does not move the element.
  ASSERT_EQ(resource_assign_string("Directory", "roms"), 0);
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(std::string(systemfile_search_path()), std::string(cwd) + "/roms");
}

TEST_F(Sysfile, OptionSetsDirectory) {
  char arg0[] = "okra", arg1[] = "-directory", arg2[] = "/x;/y";
  char *argv[] = {arg0, arg1, arg2, nullptr};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  EXPECT_EQ(std::string(systemfile_search_path()), "/x;/y");
}

TEST_F(Sysfile, SearchFindsTheFirstDirectoryHoldingTheFile) {
  std::string a = dir + "/a", b = dir + "/b";
  ASSERT_EQ(mkdir(a.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(b + "/kernal", "B"));
  ASSERT_EQ(resource_assign_string("Directory", (a + ";" + b).c_str()), 0);
  char *path = nullptr;
  EXPECT_EQ(systemfile_locate("kernal", &path), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path), b + "/kernal");
  // The locator hands out an allocated path that the caller frees with mem_free; here it must go
  // before the next call overwrites the pointer.
  mem_free(path);

  ASSERT_TRUE(okra_test::write_file(a + "/kernal", "A"));
  FILE *f = systemfile_open("kernal", &path, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::fgetc(f), 'A');
  std::fclose(f);
  EXPECT_EQ(std::string(path), a + "/kernal");
  mem_free(path);

  // A non-null start value gives the check below its meaning: path can be null afterwards only if
  // the failed call set it.
  path = reinterpret_cast<char *>(1);
  EXPECT_EQ(systemfile_locate("basic", &path), -1);
  EXPECT_EQ(path, nullptr);
}

// Whatever Directory names, the program's own directories are searched last: a user's
// ROM directory keeps the keymaps that ship beside the program.
TEST_F(Sysfile, ProgramDirectoriesAreSearchedAfterTheUsers) {
  const std::string dflt = platform_default_sysfile_pathlist("C64");
  const std::string own = dflt.substr(0, dflt.find(';'));  // <program directory>/C64
  // Remembers whether this test created the directory. If it was there before, mkdir fails and the
  // cleanup below leaves it in place.
  const bool made = mkdir(own.c_str(), 0700) == 0;
  const std::string name = "okra-sysfile-test-" + std::to_string(getpid()) + ".okb";
  ASSERT_TRUE(okra_test::write_file(own + "/" + name, "shipped"));
  std::string user = dir + "/roms";
  ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
  ASSERT_EQ(resource_assign_string("Directory", user.c_str()), 0);
  EXPECT_EQ(std::string(systemfile_search_path()), user);  // the setting itself is as given

  char *path = nullptr;
  EXPECT_EQ(systemfile_locate(name.c_str(), &path), 0);
  EXPECT_EQ(path ? std::string(path) : "", own + "/" + name);
  mem_free(path);
  // The user's copy comes first.
  ASSERT_TRUE(okra_test::write_file(user + "/" + name, "user's"));
  EXPECT_EQ(systemfile_locate(name.c_str(), &path), 0);
  EXPECT_EQ(path ? std::string(path) : "", user + "/" + name);
  mem_free(path);

  // This file lies outside the scratch directory, so the test removes it itself. The file goes
  // first, since rmdir takes only an empty directory.
  unlink((own + "/" + name).c_str());
  if (made) rmdir(own.c_str());
}

TEST_F(Sysfile, LoadRomRules) {
  ASSERT_EQ(resource_assign_string("Directory", dir.c_str()), 0);
  struct Row {
    const char *name;
    size_t file_size;
    int min, max;
    int expected;
    size_t offset;    // where the image lands in the buffer
    size_t skip;      // leading file bytes not loaded
    const char *log;  // expected line after "Loading system file ..."
  } rows[] = {
      {"exact", 8192, 8192, 8192, 8192, 0, 0, nullptr},
      {"loadaddr", 8194, 8192, 8192, 8192, 0, 2, "ROM `%s': two bytes too large - removing assumed start address."},
      {"long", 8193, 8192, 8192, 8192, 0, 0, "ROM `%s': long file, discarding end."},
      {"short", 8191, 8192, 8192, -1, 0, 0, "ROM %s: short file."},
      {"half", 16384, 16384, 32768, 16384, 16384, 0, nullptr},
      {"empty", 0, 4096, 4096, -1, 0, 0, "ROM %s: short file."},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string data = make_rom(r.name, r.file_size, 7);
    // 0xEE marks bytes the loader did not write. In the half row 16384 bytes go to the end of a
    // 32768-byte buffer, at 32768 - 16384 = 16384, and everything below must still be 0xEE.
    std::vector<uint8_t> buf(r.max, 0xEE);
    size_t before = log().size();
    EXPECT_EQ(systemfile_load_rom(r.name, buf.data(), r.min, r.max), r.expected);
    std::string path = dir + "/" + r.name;
    std::string expect_log = "Loading system file `" + path + "'.\n";
    if (r.log) {
      char line[512];
      // r.log is a format with one %s, which takes the full path found and not the name asked for.
      std::snprintf(line, sizeof line, r.log, path.c_str());
      expect_log += std::string(line) + "\n";  // the default channel has no level text
    }
    EXPECT_EQ(log().substr(before), expect_log);
    if (r.expected < 0) continue;
    for (size_t i = 0; i < r.offset; i++) ASSERT_EQ(buf[i], 0xEE) << i;  // untouched
    for (size_t i = 0; i < static_cast<size_t>(r.expected); i++)
      ASSERT_EQ(buf[r.offset + i], static_cast<uint8_t>(data[r.skip + i])) << i;
  }
}

TEST_F(Sysfile, MissingNamesAndFiles) {
  uint8_t buf[16];
  EXPECT_EQ(systemfile_load_rom("", buf, 16, 16), -1);
  EXPECT_EQ(log(), "Missing name for system file.\n");
  EXPECT_EQ(systemfile_open(nullptr, nullptr, "rb"), nullptr);
  // A name that no directory holds returns -1 without a log line: the second message comes from
  // the null name above.
  EXPECT_EQ(systemfile_load_rom("no-such-rom", buf, 16, 16), -1);
  EXPECT_EQ(log(), "Missing name for system file.\nMissing name for system file.\n");
}

TEST_F(Sysfile, OnlyRegularFilesAreOpenedAndRefusalsSayWhy) {
  // These used to read as a long file (a directory), block (a pipe), say "short file"
  // (/dev/zero) or fail without a reason (a symlink loop).
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string loop = dir + "/loop";
  // A link to itself can never be resolved; the reason expected below is the system's text for
  // ELOOP.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  struct Row {
    std::string path;
    const char *reason;
  } rows[] = {
      {dir, "Is a directory"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {loop, "Too many levels of symbolic links"},
  };
  std::vector<uint8_t> buf(8192);
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    size_t before = log().size();
    EXPECT_EQ(systemfile_load_rom(r.path.c_str(), buf.data(), 8192, 8192), -1);
    EXPECT_EQ(log().substr(before), "Cannot open system file `" + r.path + "': " + r.reason + ".\n");
  }
}

TEST_F(Sysfile, RealKernalFromTheSharedRoms) {
  const std::string kernal = okra_test::shared_path("roms/C64/kernal");
  OKRA_REQUIRE_FILE(kernal);
  ASSERT_EQ(resource_assign_string("Directory", (okra_test::shared_path("roms/C64") + ";" +
                                                 okra_test::shared_path("roms/DRIVES"))
                                                    .c_str()),
            0);
  std::vector<uint8_t> rom(8192);
  EXPECT_EQ(systemfile_load_rom("kernal", rom.data(), 8192, 8192), 8192);
  // An 8192-byte ROM that ends at $FFFF starts at $E000, so offset 0x1FFC is $FFFC. The low byte
  // is stored first: E2 FC reads as $FCE2.
  EXPECT_EQ(rom[0x1FFC], 0xE2);  // reset vector $FCE2
  EXPECT_EQ(rom[0x1FFD], 0xFC);
  std::vector<uint8_t> drive(32768, 0);
  EXPECT_EQ(systemfile_load_rom("dos1541", drive.data(), 16384, 32768), 16384);
  EXPECT_EQ(drive[0], 0);  // lower half untouched
}

}  // namespace
