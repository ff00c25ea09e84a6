// Flip lists: their file read and written, stepping that attaches each image, removal.
#include "storage/fliplist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resources.hpp"
#include "core/serial.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/test_support.hpp"

namespace {

// Gives each test registered settings, a running storage layer and a scratch directory for unit 8.
// Registration has to fall between settings_begin and settings_finish_with_log; resources are
// assigned after that.
class Fliplist : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(true), 0);
    ASSERT_EQ(fliplist_resources_register(), 0);
    ASSERT_EQ(fliplist_options_register(), 0);
    ASSERT_EQ(okra_test::storage_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("FSDevice8Dir", (okra_test::scratch_dir() + "/").c_str()), 0);
    okra_test::storage_start();
  }
  void TearDown() override {
    okra_test::storage_stop();
    fliplist_release();
  }
  // Names of one unit's list from the head onwards, empty if the list is. The next call takes only
  // the unit, so the position is kept by the flip list code itself and two walks over one unit
  // should not be interleaved.
  static std::vector<std::string> ring(unsigned int unit) {
    std::vector<std::string> names;
    for (fliplist_entry_t *e = fliplist_iterate_begin(unit); e; e = fliplist_iterate_next(unit))
      names.push_back(fliplist_entry_name(e));
    return names;
  }
  // Every call writes the same path, so a new list replaces the file of the previous call.
  std::string file(const std::string &text) {
    const std::string p = okra_test::scratch_path("list.ofz");
    EXPECT_TRUE(okra_test::write_file(p, text));
    return p;
  }
};

TEST_F(Fliplist, ReadForAllUnits) {
  ASSERT_EQ(fliplist_read_file(-1, file("# Okra fliplist file\n\nUNIT 8\none.d64\ntwo.d64\nUNIT 9\nthree.d64\n").c_str(), 0),
            0);
  // Each name read becomes the new head, so the list runs opposite to the file: one.d64 is read
  // first and ends up last.
  EXPECT_EQ(ring(8), (std::vector<std::string>{"two.d64", "one.d64"}));
  EXPECT_EQ(std::string(fliplist_next_name(8)), "one.d64");
  // In a ring of two both neighbours of the head are the same entry. Asking for a name does not
  // move the head, or this call would return two.d64.
  EXPECT_EQ(std::string(fliplist_prev_name(8)), "one.d64");
  EXPECT_EQ(ring(9), (std::vector<std::string>{"three.d64"}));
  // Without UNIT lines every name goes to unit 8; blank lines are passed over, trailing
  // space goes and leading space stays.
  ASSERT_EQ(fliplist_read_file(-1, file("# Okra fliplist file\n   \n a.d64  \nb.d64\n").c_str(), 0), 0);
  EXPECT_EQ(ring(8), (std::vector<std::string>{"b.d64", " a.d64"}));
  // Reading for all units replaces every list, so three.d64 is gone from unit 9 although the new
  // file never mentions that unit.
  EXPECT_TRUE(ring(9).empty());
  EXPECT_NE(okra_test::log_text().find("Fliplist has inconsistent view for unit, assuming 8."), std::string::npos);
  EXPECT_EQ(fliplist_read_file(-1, file("not a list\n").c_str(), 0), -1);
  EXPECT_NE(okra_test::log_text().find("is not a fliplist file"), std::string::npos);
  // A file refused for its first line leaves the lists as they were.
  EXPECT_EQ(ring(8).size(), 2u);
}

TEST_F(Fliplist, WrittenAndReadBackReversed) {
  const std::string out = okra_test::scratch_path("out.ofz");
  // With nothing to write the call still succeeds, but creates no file.
  EXPECT_EQ(fliplist_write_file(-1, out.c_str()), 0);
  EXPECT_FALSE(okra_test::file_exists(out));
  for (const char *n : {"a.d64", "b.d64", "c.d64"}) {
    // Appending takes no name: it adds the image last noted as current for the unit, so the note
    // has to come first.
    fliplist_note_current(8, n);
    fliplist_append_current(8);
  }
  EXPECT_EQ(ring(8), (std::vector<std::string>{"c.d64", "b.d64", "a.d64"}));
  ASSERT_EQ(fliplist_write_file(-1, out.c_str()), 0);
  EXPECT_EQ(okra_test::read_file(out), "# Okra fliplist file\n\nUNIT 8\nc.d64\nb.d64\na.d64\n");
  // The file is written from the head, c, b, a, and reading puts each name in front of the one
  // before. One round trip therefore reverses the list.
  ASSERT_EQ(fliplist_read_file(-1, out.c_str(), 0), 0);
  EXPECT_EQ(ring(8), (std::vector<std::string>{"a.d64", "b.d64", "c.d64"}));
  // Removing: a name not there, a name after the head, the head.
  fliplist_drop_entry(8, "zzz.d64");
  EXPECT_NE(okra_test::log_text().find("Cannot remove `zzz.d64'; not found in fliplist[8]"), std::string::npos);
  fliplist_drop_entry(8, "b.d64");
  EXPECT_EQ(ring(8), (std::vector<std::string>{"a.d64", "c.d64"}));
  fliplist_drop_entry(8, nullptr);
  // Without a name the head goes: a.d64 in the first call, c.d64 in the second, which leaves the
  // list empty.
  fliplist_drop_entry(8, nullptr);
  EXPECT_TRUE(ring(8).empty());
}

TEST_F(Fliplist, SteppingAttachesEachImageAndSettingTheNameReadsTheFile) {
  std::vector<std::string> images;
  for (const char *n : {"one.d64", "two.d64"}) {
    images.push_back(okra_test::scratch_path(n));
    // Stepping really attaches the files, so they must be valid images and not just names.
    ASSERT_EQ(vdrive_internal_new_image(images.back().c_str(), "FLIP,FL", 1541), 0);
  }
  const std::string list = file("# Okra fliplist file\nUNIT 8\n" + images[0] + "\n" + images[1] + "\n");
  ASSERT_EQ(resource_assign_string("FliplistName", list.c_str()), 0);
  EXPECT_EQ(ring(8).size(), 2u);
  EXPECT_EQ(attach_image_name_of_unit(8), nullptr);  // reading alone attaches nothing
  // After reading, the head is two.d64, the last name in the file. The first step moves to
  // one.d64, the second wraps round to two.d64, and the step back reaches one.d64 again.
  fliplist_attach_step(8, 1);
  EXPECT_STREQ(attach_image_name_of_unit(8), images[0].c_str());
  fliplist_attach_step(8, 1);
  EXPECT_STREQ(attach_image_name_of_unit(8), images[1].c_str());
  fliplist_attach_step(8, 0);
  EXPECT_STREQ(attach_image_name_of_unit(8), images[0].c_str());
  // The attach layer told the flip list the current image: adding it again.
  fliplist_append_current(8);
  // The current image, one.d64, is already in the list; a duplicate is added as a third entry, not
  // dropped.
  EXPECT_EQ(ring(8).size(), 3u);
}

}  // namespace
