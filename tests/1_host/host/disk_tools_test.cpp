// Zipcode sets and Lynx archives unpacked by the cbmconvert package's tools, checked
// against the package's own packers (disk2zip, cbmconvert -L) and, through the whole
// machine, by attaching and loading.
#include "host/disk_tools.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "c64/c64mem.hpp"
#include "support/cbmconvert.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

namespace {

bool have_tools() {
  return okra_test::have_cbmconvert() && okra_test::file_exists("/usr/bin/zip2disk") &&
         okra_test::file_exists("/usr/bin/disk2zip");
}

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

std::string take(char *s) {
  std::string r = s ? s : "";
  mem_free(s);
  return r;
}

// Two programs, a D64 holding them, its zipcode set "1!game" to "4!game" and a Lynx
// archive of the same two, all made by the package's tools in the scratch directory;
// temporary files go to their own directory, so leftovers show.
class DiskTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tools()) GTEST_SKIP() << "the cbmconvert package is not installed";
    dir = okra_test::scratch_dir();
    tmp = dir + "/tmp";
    mkdir(tmp.c_str(), 0700);
    unsetenv("temp");
    unsetenv("tmp");
    setenv("TMPDIR", tmp.c_str(), 1);
    alpha = prg(0xc000, 3000, 11);
    beta = prg(0x0801, 40, 3);
    ASSERT_TRUE(okra_test::write_file(dir + "/alpha.prg", alpha));
    ASSERT_TRUE(okra_test::write_file(dir + "/beta.prg", beta));
    ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-D4", "disk.d64", "alpha.prg", "beta.prg"}), 0);
    ASSERT_EQ(okra_test::run_cbm_tool(dir, "disk2zip", {"disk.d64", "game"}), 0);
    ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-L", "arc.lnx", "alpha.prg", "beta.prg"}), 0);
    d64 = okra_test::read_file(dir + "/disk.d64");
    ASSERT_EQ(d64.size(), 174848u);
  }
  static std::string prg(unsigned int address, size_t length, unsigned int seed) {
    std::string d = {static_cast<char>(address & 0xff), static_cast<char>(address >> 8)};
    for (size_t i = 0; i < length; i++) d += static_cast<char>((i * 37 + seed) & 0xff);
    return d;
  }
  // The files of an image as cbmconvert reads them back.
  std::string files_of(const std::string &image, const char *name) {
    const std::string out = dir + "/out";
    mkdir(out.c_str(), 0700);
    EXPECT_EQ(okra_test::run_cbmconvert(out, {"-v0", "-N", "-d", image}), 0);
    return okra_test::read_file(out + "/" + name);
  }
  std::string dir, tmp, alpha, beta, d64;
};

TEST_F(DiskTools, ZipcodeSetBecomesItsD64ByteForByte) {
  // Any of the four parts names the set; a relative name starting with '-' is a name.
  ASSERT_EQ(okra_test::run_cbm_tool(dir, "disk2zip", {"disk.d64", "-dash"}), 0);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  for (const std::string &name : {dir + "/1!game", dir + "/4!game", std::string("1!-dash")}) {
    SCOPED_TRACE(name);
    char *image = nullptr;
    ASSERT_EQ(disk_tool_unpack_zipcode(name.c_str(), &image), DISK_TOOL_OK);
    const std::string made = take(image);
    EXPECT_EQ(made.rfind(tmp + "/", 0), 0u) << made;
    EXPECT_EQ(okra_test::read_file(made), d64);
    unlink(made.c_str());
    EXPECT_TRUE(entries(tmp).empty());
  }
}

TEST_F(DiskTools, LynxArchiveBecomesAnImageWithTheSameFiles) {
  char *image = nullptr;
  ASSERT_EQ(disk_tool_unpack_lynx((dir + "/arc.lnx").c_str(), &image), DISK_TOOL_OK);
  const std::string made = take(image);
  EXPECT_EQ(entries(tmp), std::vector<std::string>{made.substr(tmp.size() + 1)});
  EXPECT_EQ(okra_test::read_file(made).size(), 174848u);
  EXPECT_EQ(files_of(made, "alpha.prg"), alpha);
  EXPECT_EQ(files_of(made, "beta.prg"), beta);
  unlink(made.c_str());
}

TEST_F(DiskTools, FailuresLeaveNothingBehind) {
  // A set with only its first part, a "Lynx archive" that is none, names that are not there.
  okra_test::write_file(dir + "/1!lonely", okra_test::read_file(dir + "/1!game"));
  okra_test::write_file(dir + "/bogus.lnx", std::string("\x01\x08\x00\x00\x00\x0d 1  *LYNX\x0d", 14) + "junk");
  struct row {
    disk_tool_result_t (*unpack)(const char *, char **);
    std::string name;
  } rows[] = {
      {disk_tool_unpack_zipcode, dir + "/1!lonely"},
      {disk_tool_unpack_zipcode, dir + "/1!absent"},
      {disk_tool_unpack_lynx, dir + "/bogus.lnx"},
      {disk_tool_unpack_lynx, dir + "/absent.lnx"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    char *image = nullptr;
    EXPECT_EQ(r.unpack(r.name.c_str(), &image), DISK_TOOL_FAILED);
    EXPECT_EQ(image, nullptr);
    EXPECT_TRUE(entries(tmp).empty());
  }
}

TEST_F(DiskTools, MissingToolsAreReportedAsSuch) {
  const std::string empty = dir + "/nobin";
  mkdir(empty.c_str(), 0700);
  setenv("PATH", empty.c_str(), 1);
  char *image = nullptr;
  EXPECT_EQ(disk_tool_unpack_zipcode((dir + "/1!game").c_str(), &image), DISK_TOOL_MISSING);
  EXPECT_EQ(disk_tool_unpack_lynx((dir + "/arc.lnx").c_str(), &image), DISK_TOOL_MISSING);
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(entries(tmp).empty());
}

// Both kinds attach to drive 8 read-only and load as their D64 would.
class DiskToolsMachine : public okra_test::StorageMachine {};

TEST_F(DiskToolsMachine, ZipcodeSetAndLynxArchiveAttachAndLoad) {
  OKRA_REQUIRE_C64_ROMS();
  if (!have_tools()) GTEST_SKIP() << "the cbmconvert package is not installed";
  const std::string dir = okra_test::scratch_dir();
  std::string alpha = {'\x00', '\xc0'};
  for (int i = 0; i < 2000; i++) alpha += static_cast<char>((i * 13 + 5) & 0xff);
  ASSERT_TRUE(okra_test::write_file(dir + "/alpha.prg", alpha));
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-D4", "disk.d64", "alpha.prg"}), 0);
  ASSERT_EQ(okra_test::run_cbm_tool(dir, "disk2zip", {"disk.d64", "game"}), 0);
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-n", "-L", "arc.lnx", "alpha.prg"}), 0);
  boot();
  for (const char *name : {"1!game", "arc.lnx"}) {
    SCOPED_TRACE(name);
    std::memset(c64mem_ram + 0xc000, 0, alpha.size());
    ASSERT_EQ(attach_disk(8, (dir + "/" + name).c_str()), 0);
    ASSERT_TRUE(type("LOAD\"ALPHA\",8,1"));
    EXPECT_EQ(output(), (std::vector<std::string>{"SEARCHING FOR ALPHA", "LOADING"}));
    EXPECT_EQ(std::memcmp(c64mem_ram + 0xc000, alpha.data() + 2, alpha.size() - 2), 0);
    attach_detach_disk(8);
    // The end of BASIC now lies behind the loaded bytes.
    ASSERT_TRUE(type("NEW"));
  }
}

}  // namespace
