// Host directories through their descriptors: nothing outside the directory is opened,
// written, renamed or removed, links are not followed, and nothing blocks or is emptied
// that was not opened for writing.
#include "storage/hostdir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "support/test_support.hpp"

namespace {

// Gives each test an open directory root with a file, a subdirectory, a pipe and two links that
// lead out of it. The file outside lies beside root, so a test can read it afterwards to see
// whether anything escaped.
class Hostdir : public testing::Test {
 protected:
  void SetUp() override {
    base = okra_test::scratch_dir();
    root = base + "/root";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_file(base + "/outside", "secret"));
    ASSERT_TRUE(okra_test::write_file(root + "/inside", "data"));
    ASSERT_EQ(symlink((base + "/outside").c_str(), (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink(base.c_str(), (root + "/dirlink").c_str()), 0);
    // A plain open of a pipe for reading waits for a writer, so an open that blocks would hang the
    // test here.
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    dir = hostdir_open(root.c_str());
    ASSERT_NE(dir, nullptr);
  }
  void TearDown() override { hostdir_close(dir); }
  std::string base, root;
  hostdir_t *dir = nullptr;
};

TEST_F(Hostdir, NamesThatAreNotOneEntryAreRefused) {
  // "sub/../../outside" would reach the file beside root, while "sub/x" stays within it and is
  // refused all the same: a name must be a single entry.
  for (const char *name : {"", ".", "..", "../outside", "sub/../../outside", "/etc/passwd", "sub/x"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hostdir_name_ok(name), 0);
    EXPECT_EQ(hostdir_fopen(dir, name, HOSTFILE_READ), nullptr);
    EXPECT_EQ(hostdir_fopen(dir, name, HOSTFILE_WRITE), nullptr);
    EXPECT_EQ(hostdir_remove(dir, name), HOSTFILE_STATUS_FAILED);
    // The source exists, so the refusal can come only from the target name.
    EXPECT_EQ(hostdir_rename(dir, "inside", name), HOSTFILE_STATUS_FAILED);
    EXPECT_EQ(hostdir_mkdir(dir, name, 0755), -1);
    EXPECT_EQ(hostdir_open_sub(dir, name), nullptr);
  }
  // The write opens above would have emptied a file they reached, so unchanged contents show that
  // none was.
  EXPECT_EQ(okra_test::read_file(base + "/outside"), "secret");
  EXPECT_EQ(okra_test::read_file(root + "/inside"), "data");
}

TEST_F(Hostdir, LinksPipesAndDirectoriesAreNotOpenedAsFiles) {
  for (const char *name : {"link", "fifo", "sub", "dirlink"}) {
    SCOPED_TRACE(name);
    for (int kind : {HOSTFILE_READ, HOSTFILE_WRITE, HOSTFILE_APPEND, HOSTFILE_APPEND_READ}) {
      FILE *f = hostdir_fopen(dir, name, kind);
      EXPECT_EQ(f, nullptr);
      if (f) fclose(f);
    }
  }
  // A link is not a way into another directory either.
  EXPECT_EQ(hostdir_open_sub(dir, "dirlink"), nullptr);
  EXPECT_EQ(okra_test::read_file(base + "/outside"), "secret");
  // Starting at -1 shows that the call sets both flags. The link's target is a regular file, so 0
  // for is_regular means the link itself was examined.
  int is_dir = -1, is_regular = -1;
  ASSERT_EQ(hostdir_stat(dir, "link", nullptr, &is_dir, &is_regular), 0);
  EXPECT_EQ(is_dir, 0);
  EXPECT_EQ(is_regular, 0);
  hostdir_t *sub = hostdir_open_sub(dir, "sub");
  ASSERT_NE(sub, nullptr);
  // The path of a subdirectory is its parent's path and the name; it is a handle of its own and is
  // closed separately.
  EXPECT_EQ(std::string(sub->path), root + "/sub");
  hostdir_close(sub);
}

TEST_F(Hostdir, OnlyAWriteOpenEmptiesAFile) {
  FILE *f = hostdir_fopen(dir, "inside", HOSTFILE_READ);
  ASSERT_NE(f, nullptr);
  fclose(f);
  f = hostdir_fopen(dir, "inside", HOSTFILE_APPEND);
  ASSERT_NE(f, nullptr);
  fputs("+more", f);
  fclose(f);
  // The old text in front proves that neither the read open nor the append open emptied the file.
  EXPECT_EQ(okra_test::read_file(root + "/inside"), "data+more");
  // A new file must be new: an existing one is left alone.
  EXPECT_EQ(hostdir_fopen(dir, "inside", HOSTFILE_WRITE | HOSTDIR_CREATE_NEW), nullptr);
  // Checked before read_file runs, since later library calls may change errno.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(okra_test::read_file(root + "/inside"), "data+more");
  f = hostdir_fopen(dir, "inside", HOSTFILE_WRITE);
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Nothing was written, so the open alone emptied the file.
  EXPECT_EQ(okra_test::read_file(root + "/inside"), "");
}

TEST_F(Hostdir, RenameNeverReplacesAndListingSkipsDots) {
  ASSERT_TRUE(okra_test::write_file(root + "/other", "other"));
  // Both names exist here; the next rename has a free target and succeeds, so the existing target
  // is what makes this one fail.
  EXPECT_EQ(hostdir_rename(dir, "other", "inside"), HOSTFILE_STATUS_FAILED);
  EXPECT_EQ(okra_test::read_file(root + "/inside"), "data");
  EXPECT_EQ(hostdir_rename(dir, "other", "moved"), HOSTFILE_STATUS_OK);
  EXPECT_EQ(okra_test::read_file(root + "/moved"), "other");
  // Removing a link removes the link, not what it points to.
  EXPECT_EQ(hostdir_remove(dir, "link"), HOSTFILE_STATUS_REMOVED);
  EXPECT_EQ(okra_test::read_file(base + "/outside"), "secret");
  // SetUp makes five entries, this test adds one and removes the link, which leaves five. An entry
  // added to SetUp changes this count.
  int entries = 0;
  hostdir_list_t *l = hostdir_list_open(dir);
  while (const char *e = hostdir_list_next(l)) {
    EXPECT_STRNE(e, ".");
    EXPECT_STRNE(e, "..");
    entries++;
  }
  hostdir_list_close(l);
  EXPECT_EQ(entries, 5);  // inside, moved, sub, dirlink, fifo
  // The result is the name as spelt on disk, not as asked for, and the caller releases it with
  // mem_free.
  char *found = hostdir_find_nocase(dir, "INSIDE");
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "inside");
  mem_free(found);
}

}  // namespace
