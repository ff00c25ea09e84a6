// The directory: name patterns, the listing of names of every length, and the directory
// growing onto track 53 of a full 1571 track 18.
#include "storage/vdrive/vdrive.hpp"

#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class VdriveDir : public okra_test::VdriveTest {
 protected:
  std::string listing(const std::string &name = "$") {
    EXPECT_EQ(open(0, name), 0);
    bytes_t b = read_all(0);
    close(0);
    return std::string(b.begin(), b.end());
  }
};

TEST_F(VdriveDir, PatternsAndFullLengthNames) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("AB", {1});
  save("ABC", {2});
  save("SIXTEEN CHARS 16", {3});
  EXPECT_EQ(load("AB"), bytes_t{1});
  EXPECT_EQ(load("AB*"), bytes_t{1});
  // "?" also matches the padding, so AB comes first.
  EXPECT_EQ(load("AB?"), bytes_t{1});
  EXPECT_EQ(load("S*"), bytes_t{3});
  std::string all = listing();
  EXPECT_NE(all.find("\"SIXTEEN CHARS 16\" PRG"), std::string::npos);
  std::string only = listing("$:A*");
  EXPECT_NE(only.find("\"AB\""), std::string::npos);
  EXPECT_NE(only.find("\"ABC\""), std::string::npos);
  EXPECT_EQ(only.find("SIXTEEN"), std::string::npos);
  EXPECT_EQ(listing("$0:S*").find("\"AB\""), std::string::npos);
}

TEST_F(VdriveDir, DirectoryGrowsOnTrack18AndStopsWhenItIsFull) {
  attach_new(DISK_IMAGE_TYPE_D71);
  for (int i = 0; i < 9; i++) save("F" + std::to_string(i), {static_cast<uint8_t>(i)});
  bytes_t d = sector(18, 1);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(load("F8"), bytes_t{8});
  // With track 18 full the second side's directory track would be next, but formatting
  // reserves the whole of track 53 for the second BAM: the directory is full.
  for (unsigned int s = 3; s < 19; s++) vdrive_bam_allocate_sector(1, vd->bam, 18, s);
  for (int i = 9; i < 16; i++) save("F" + std::to_string(i), {static_cast<uint8_t>(i)});
  EXPECT_EQ(open(1, "ONE MORE"), 2);
  EXPECT_EQ(error_channel(), "72,DISK FULL,00,00\r");
}

TEST_F(VdriveDir, ScratchAndListingOf1581) {
  attach_new(DISK_IMAGE_TYPE_D81);
  save("KEEP", pattern(5000));
  save("DROP", pattern(100));
  EXPECT_EQ(command("S:DROP"), "01,FILES SCRATCHED,01,00\r");
  std::string l = listing();
  EXPECT_EQ(l.find("DROP"), std::string::npos);
  EXPECT_NE(l.find("KEEP"), std::string::npos);
  EXPECT_EQ(load("KEEP"), pattern(5000));
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 3160 - 20);
}

}  // namespace
