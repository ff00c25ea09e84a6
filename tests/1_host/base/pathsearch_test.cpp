/*
 * Checks path_find_file in both of its forms. A name that contains a slash is tidied up against
 * the current directory without touching the disk. A bare name is looked up in a
 * semicolon-separated list, and the first directory whose copy passes the access mode wins. The
 * fixture gives tests a scratch root and makes its X subdirectory current, so relative names have
 * a known base. Found paths are heap strings that go through take, while expected misses are
 * compared with nullptr.
 */
#include "base/pathsearch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "support/test_support.hpp"

namespace {

std::string take(char *s) {
  std::string r = s ? s : "<none>";
  mem_free(s);
  return r;
}

class PathFindFile : public testing::Test {
 protected:
  // The current directory belongs to the whole process and is not put back afterwards, so a test
  // must not count on the one left by an earlier test.
  void SetUp() override {
    root = okra_test::scratch_dir();
    // The test's current directory: /<scratch>/X.
    cwd = root + "/X";
    ASSERT_EQ(mkdir(cwd.c_str(), 0700), 0);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
  }
  std::string root, cwd;
};

TEST_F(PathFindFile, NamesWithADirectoryAreNormalisedWithoutAccessTest) {
  struct row_t {
    const char *name;
    std::string expected;
  };
  // The last component is taken as a file name and stays even when it is "." or "..", whereas
  // inner ones are resolved. In "/../../.." the first two cannot climb above the root and vanish,
  // which leaves "/..".
  const row_t rows[] = {
      {"a//b/./c/../d", cwd + "/a/b/d"},
      {"./x/", cwd + "/x/"},
      {"../y/z", root + "/y/z"},
      {"/x/../../y", "/y"},
      {"/a/./b/.", "/a/b/."},
      {"/a/b/..", "/a/b/.."},
      {"//a///b", "/a/b"},
      {"/a/.hidden/...", "/a/.hidden/..."},
      {"/../../..", "/.."},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(take(path_find_file(r.name, nullptr, HOSTFS_ACCESS_READ)), r.expected);
  }
}

TEST_F(PathFindFile, OverLongNamesGiveNone) {
  // The result must stay below 512 - 5 characters.
  std::string abs = "/" + std::string(504, 'a') + "/";
  EXPECT_EQ(take(path_find_file(abs.c_str(), nullptr, 0)), abs);
  abs += "b";
  EXPECT_EQ(path_find_file(abs.c_str(), nullptr, 0), nullptr);
  std::string rel = std::string(600, 'r') + "/x";
  EXPECT_EQ(path_find_file(rel.c_str(), nullptr, 0), nullptr);
  // A current directory beyond 384 characters cannot be put in front.
  std::string deep = cwd;
  while (deep.size() < 400) {
    deep += "/" + std::string(50, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  ASSERT_EQ(chdir(deep.c_str()), 0);
  EXPECT_EQ(path_find_file("a/b", nullptr, 0), nullptr);
  // An absolute name needs no current directory, so the deep one does no harm.
  EXPECT_EQ(take(path_find_file("/a/b", nullptr, 0)), "/a/b");
}

TEST_F(PathFindFile, SearchAlongSeveralDirectories) {
  const std::string c64 = root + "/C64", drives = root + "/DRIVES";
  ASSERT_EQ(mkdir(c64.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(drives.c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(drives + "/dos1541", "rom"));
  ASSERT_TRUE(okra_test::write_file(c64 + "/kernal", "rom"));
  ASSERT_TRUE(okra_test::write_file(drives + "/kernal", "other"));

  std::string path = c64 + ";" + drives;
  EXPECT_EQ(take(path_find_file("dos1541", path.c_str(), HOSTFS_ACCESS_READ)), drives + "/dos1541");
  EXPECT_EQ(take(path_find_file("kernal", path.c_str(), HOSTFS_ACCESS_READ)), c64 + "/kernal");
  EXPECT_EQ(path_find_file("basic", path.c_str(), HOSTFS_ACCESS_READ), nullptr);
  EXPECT_EQ(path_find_file("kernal", nullptr, HOSTFS_ACCESS_READ), nullptr);

  // A directory ending in "/" gets no second one; empty entries are passed over.
  std::string slashed = ";" + c64 + "/;;";
  EXPECT_EQ(take(path_find_file("kernal", slashed.c_str(), 0)), c64 + "/kernal");
  EXPECT_EQ(path_find_file("kernal", ";;", 0), nullptr);

  // Relative directories are taken from the current directory.
  ASSERT_EQ(chdir(root.c_str()), 0);
  // The hit keeps the relative form of its list entry; it is not made absolute as a name with a
  // slash would be.
  EXPECT_EQ(take(path_find_file("dos1541", "C64;DRIVES", HOSTFS_ACCESS_READ)), "DRIVES/dos1541");

  // The access mode decides: only the DRIVES copy may be executed.
  ASSERT_EQ(chmod((drives + "/kernal").c_str(), 0700), 0);
  // C64 comes first in the list, so this also shows that a copy failing the access check does not
  // end the search.
  EXPECT_EQ(take(path_find_file("kernal", path.c_str(), HOSTFS_ACCESS_EXECUTE)), drives + "/kernal");

  // A directory too long to join is skipped, the next one still tried.
  std::string longdir = "/" + std::string(520, 'L');
  std::string mixed = longdir + ";" + drives;
  EXPECT_EQ(take(path_find_file("dos1541", mixed.c_str(), 0)), drives + "/dos1541");
  std::string longname(600, 'n');
  EXPECT_EQ(path_find_file(longname.c_str(), path.c_str(), 0), nullptr);
}

}  // namespace
