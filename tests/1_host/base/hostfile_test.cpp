/*
 * Runs the host file layer against real files, directories and pipes in a scratch directory. The
 * hostfs tests cover the thin calls on paths, where a failure is a -1 or null result and its kind
 * is asked for afterwards. The hostfile tests cover open files with their name and directory
 * parts, the open modes, and rename and remove with status codes of their own. Results are checked
 * on disk through the test support, not only through the layer itself.
 */
#include "base/hostfile.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/lib.hpp"
#include "support/test_support.hpp"

namespace {

// Takes ownership of a string from the layer: copies it, frees it and turns null into a text that
// can be compared.
std::string take(char *s) {
  std::string r = s ? s : "<none>";
  mem_free(s);
  return r;
}

TEST(Hostfs, AccessStatAndErrorKinds) {
  const std::string dir = okra_test::scratch_dir();
  std::string file = dir + "/f.bin";
  ASSERT_TRUE(okra_test::write_file(file, "12345"));
  EXPECT_EQ(hostfs_access(file.c_str(), 0), 0);
  EXPECT_EQ(hostfs_access(file.c_str(), HOSTFS_ACCESS_READ | HOSTFS_ACCESS_WRITE), 0);
  // No execute bit, for root too.
  EXPECT_EQ(hostfs_access(file.c_str(), HOSTFS_ACCESS_EXECUTE), -1);
  // The kind of error belongs to the last failed call, so the questions about it must follow
  // before another call can change it.
  EXPECT_EQ(hostfs_access((dir + "/absent").c_str(), 0), -1);
  EXPECT_EQ(hostfs_errno_is(HOSTFS_ERROR_NO_SUCH_FILE), 1);
  EXPECT_EQ(hostfs_errno_is(HOSTFS_ERROR_EXISTS), 0);
  EXPECT_EQ(hostfs_errno_is(17), 0);

  EXPECT_EQ(hostfs_mkdir((dir + "/sub").c_str(), 0770), 0);
  // Making a directory that is already there is an error, not a quiet success.
  EXPECT_EQ(hostfs_mkdir((dir + "/sub").c_str(), 0770), -1);
  EXPECT_EQ(hostfs_errno_is(HOSTFS_ERROR_EXISTS), 1);

  // Both start at values the file does not have, so 5 and 0 below prove that the call wrote them.
  size_t size = 0;
  int is_dir = -1;
  EXPECT_EQ(hostfs_stat(file.c_str(), &size, &is_dir), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(is_dir, 0);
  // The size may be left out by passing null.
  EXPECT_EQ(hostfs_stat((dir + "/sub").c_str(), nullptr, &is_dir), 0);
  EXPECT_EQ(is_dir, 1);
  EXPECT_EQ(hostfs_stat((dir + "/absent").c_str(), &size, &is_dir), -1);

  EXPECT_EQ(hostfs_rename(file.c_str(), (dir + "/g.bin").c_str()), 0);
  EXPECT_EQ(hostfs_remove((dir + "/g.bin").c_str()), 0);
  EXPECT_EQ(hostfs_remove((dir + "/g.bin").c_str()), -1);
  // Removing a file never removes a directory.
  EXPECT_EQ(hostfs_remove((dir + "/sub").c_str()), -1);
  // The failed remove above must have left the directory in place.
  EXPECT_EQ(hostfs_stat((dir + "/sub").c_str(), nullptr, &is_dir), 0);
  EXPECT_EQ(hostfs_isatty(-1), 0);
}

TEST(Hostfs, CurrentDirectoryOfAnyLength) {
  std::string deep = okra_test::scratch_dir();
  // Past 128 and past the path search's 384-character directory limit.
  while (deep.size() < 700) {
    // Each round adds 61 characters and makes one level, because mkdir creates just the last part
    // of a path and a single name of 700 characters would be refused.
    deep += "/" + std::string(60, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  }
  // The process stays in this directory after the test, since the last hostfs_chdir fails;
  // relative paths would start from here.
  ASSERT_EQ(hostfs_chdir(deep.c_str()), 0);
  EXPECT_EQ(take(hostfs_current_dir()), deep);
  // 64 bytes cannot hold a path of 700 or more characters, which must be reported as a range error
  // and not cut short.
  char small[64];
  EXPECT_EQ(hostfs_getcwd(small, sizeof small), -1);
  EXPECT_EQ(hostfs_errno_is(HOSTFS_ERROR_RANGE), 1);
  EXPECT_EQ(hostfs_chdir("/no/such/directory"), -1);
}

TEST(Hostfs, DirectoryListing) {
  const std::string dir = okra_test::scratch_dir() + "/list";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(dir + "/one", "1"));
  ASSERT_TRUE(okra_test::write_file(dir + "/two", "2"));
  hostfs_dir_t *d = hostfs_opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  // A set, because the order in which a directory lists its names is not defined. It also copies
  // each name before the next read can replace it.
  std::set<std::string> names;
  while (const char *n = hostfs_readdir(d)) names.insert(n);
  hostfs_closedir(d);
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(hostfs_opendir((dir + "/none").c_str()), nullptr);
  // Closing null is allowed, so a caller may close after a failed open.
  hostfs_closedir(nullptr);
}

TEST(Hostfile, OpenKinds) {
  const std::string dir = okra_test::scratch_dir();
  // Mode numbers outside the known range give null.
  EXPECT_EQ(hostfile_open("x", dir.c_str(), 7), nullptr);
  EXPECT_EQ(hostfile_open("x", dir.c_str(), -1), nullptr);
  EXPECT_EQ(hostfile_open("absent", dir.c_str(), HOSTFILE_READ), nullptr);

  hostfile_t *w = hostfile_open("data.seq", dir.c_str(), HOSTFILE_WRITE);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(w->name, "data.seq");
  EXPECT_STREQ(w->dir, dir.c_str());
  EXPECT_EQ(w->extra, nullptr);
  EXPECT_EQ(hostfile_write(w, "HELLO", 5), 5u);
  EXPECT_EQ(hostfile_tell(w), 5);
  hostfile_close(w);

  // Append keeps what is there.
  hostfile_t *a = hostfile_open("data.seq", dir.c_str(), HOSTFILE_APPEND);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hostfile_write(a, " WORLD", 6), 6u);
  hostfile_close(a);
  EXPECT_EQ(okra_test::read_file(dir + "/data.seq"), "HELLO WORLD");

  hostfile_t *ar = hostfile_open("data.seq", dir.c_str(), HOSTFILE_APPEND_READ);
  ASSERT_NE(ar, nullptr);
  char buf[16] = {};
  // Offset 6 skips "HELLO ", leaving 5 of the 11 bytes. The read asks for 16 and returns the 5
  // there are; the zeroed buffer ends the string. The write then lands at the end of the file.
  EXPECT_EQ(hostfile_seek(ar, 6), 0);
  EXPECT_EQ(hostfile_read(ar, buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "WORLD");
  EXPECT_EQ(hostfile_write(ar, "!", 1), 1u);
  hostfile_close(ar);
  EXPECT_EQ(okra_test::read_file(dir + "/data.seq"), "HELLO WORLD!");

  // Append creates a missing file.
  hostfile_t *n = hostfile_open("new.seq", dir.c_str(), HOSTFILE_APPEND);
  ASSERT_NE(n, nullptr);
  hostfile_close(n);
  EXPECT_TRUE(okra_test::file_exists(dir + "/new.seq"));

  // Without a directory the name is the whole path; its parts are split off.
  std::string full = dir + "/data.seq";
  hostfile_t *r = hostfile_open(full.c_str(), nullptr, HOSTFILE_READ);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->name, "data.seq");
  EXPECT_STREQ(r->dir, dir.c_str());
  // buf still holds "WORLD" from the earlier read, so the comparison shows that this read filled
  // it.
  EXPECT_EQ(hostfile_read(r, buf, 5), 5u);
  EXPECT_EQ(std::memcmp(buf, "HELLO", 5), 0);
  hostfile_close(r);
  hostfile_close(nullptr);
}

TEST(Hostfile, DirectoriesAndPipesAreRefusedWithoutBlocking) {
  const std::string dir = okra_test::scratch_dir();
  // The read case also fixes errno: a read-only open of a directory can succeed on POSIX systems,
  // so the refusal needs an error of its own.
  EXPECT_EQ(hostfile_open(dir.c_str(), nullptr, HOSTFILE_READ), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(hostfile_open(dir.c_str(), nullptr, HOSTFILE_WRITE), nullptr);
  EXPECT_EQ(hostfile_open(dir.c_str(), nullptr, HOSTFILE_APPEND), nullptr);
  std::string fifo = dir + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a pipe would wait for a writer forever.
  EXPECT_EQ(hostfile_open("pipe", dir.c_str(), HOSTFILE_READ), nullptr);
  EXPECT_EQ(hostfile_open("pipe", dir.c_str(), HOSTFILE_WRITE), nullptr);
  EXPECT_EQ(hostfile_open("pipe", dir.c_str(), HOSTFILE_APPEND_READ), nullptr);
  EXPECT_EQ(hostfs_fopen(fifo.c_str(), "rb"), nullptr);
  EXPECT_EQ(hostfs_fopen(fifo.c_str(), "x"), nullptr);
  // 5000 characters exceed what Linux accepts as a path, so the open must fail rather than use a
  // shortened name.
  std::string longname(5000, 'n');
  EXPECT_EQ(hostfile_open(longname.c_str(), dir.c_str(), HOSTFILE_WRITE), nullptr);
}

TEST(Hostfile, RenameAndRemoveStatus) {
  const std::string dir = okra_test::scratch_dir();
  ASSERT_TRUE(okra_test::write_file(dir + "/old", "x"));
  // The directory is put before both names, so the file stays in the same directory.
  EXPECT_EQ(hostfile_rename("old", "new", dir.c_str()), HOSTFILE_STATUS_OK);
  EXPECT_TRUE(okra_test::file_exists(dir + "/new"));
  EXPECT_EQ(hostfile_rename("old", "other", dir.c_str()), HOSTFILE_STATUS_FAILED);
  // Success has its own status here, unlike rename; a second remove finds nothing and fails.
  EXPECT_EQ(hostfile_remove("new", dir.c_str()), HOSTFILE_STATUS_REMOVED);
  EXPECT_EQ(hostfile_remove("new", dir.c_str()), HOSTFILE_STATUS_FAILED);
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0700), 0);
  EXPECT_EQ(hostfile_remove("d", dir.c_str()), HOSTFILE_STATUS_FAILED);
}

}  // namespace
