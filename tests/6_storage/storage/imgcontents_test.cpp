// Image contents: disk directories (with a looping chain), "$" listings from the bus,
// and the screen and text forms.
#include "storage/imgcontents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lib.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/tape_support.hpp"
#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class ImgContents : public okra_test::VdriveTest {};

TEST_F(ImgContents, DiskDirectoryAndItsTypeTexts) {
  attach_new(DISK_IMAGE_TYPE_D64, "N:LISTME,ID");
  // A block holds 254 data bytes, so 300 bytes take 2 blocks and 10 bytes take 1: together 3 of
  // the 664 on an empty D64.
  save("FIRST", pattern(300));
  save("SECOND,S", pattern(10));
  // The second entry locked, the first left open (not closed).
  bytes_t dir = sector(18, 1);
  // An entry takes 32 bytes with its type byte at offset 2, where bit 7 means closed and bit 6
  // locked. 0x02 is a PRG without bit 7, shown with "*"; 0xc1 is 0x80 + 0x40 + 1, a closed and
  // locked SEQ, shown with "<".
  dir[2] = 0x02;
  dir[32 + 2] = 0xc1;
  put_sector(18, 1, dir);
  const std::string p = path("disk1541");
  detach();
  imgcontents_t *c = imgcontents_read(IMGCONTENTS_DISK, p.c_str(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c->name), 6), "LISTME");
  EXPECT_EQ(c->id[0], 'I');
  EXPECT_EQ(c->blocks_free, 664 - 3);
  ASSERT_NE(c->file_list, nullptr);
  EXPECT_EQ(std::string(c->file_list->type), "*PRG ");
  EXPECT_EQ(c->file_list->size, 2);
  ASSERT_NE(c->file_list->next, nullptr);
  EXPECT_EQ(std::string(c->file_list->next->type), " SEQ<");
  char *text = imgcontents_to_text(c, 0);
  // "LISTME" and ten 0xA0 fill the 16 cells of the name. The "2A" is written as \x32\x41 because a
  // hex escape takes in all hex digits after it: "\xa02A" would be one character.
  EXPECT_EQ(std::string(text),
            "0 \"LISTME\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\xa0\" ID\xa0\x32\x41\n"
            "2     \"FIRST\"            *PRG \n1     \"SECOND\"            SEQ<\n661 BLOCKS FREE.\n");
  mem_free(text);
  imgcontents_screen_line_t *lines = imgcontents_to_screen(c);
  ASSERT_NE(lines, nullptr);
  ASSERT_NE(lines->next, nullptr);
  // The list starts with the header line, so the line of FIRST comes second. The block count fills
  // cells 0 to 5 and the name cells 7 to 11.
  const imgcontents_screen_line_t *l = lines->next;
  ASSERT_EQ(l->length, 30u);
  EXPECT_EQ(l->line[6], 0x22);   // the opening quote
  EXPECT_EQ(l->line[12], 0x22);  // the first 0xA0 became the closing quote
  imgcontents_free_screen(lines);
  // Files count from 1, so 2 is SECOND and 3 is past the end, which gives null. The name comes in
  // a buffer of its own, still padded with 0xA0, which the caller releases with mem_free.
  uint8_t *second = imgcontents_file_name_at(IMGCONTENTS_DISK, p.c_str(), 0, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(second), 7), "SECOND\xa0");
  mem_free(second);
  EXPECT_EQ(imgcontents_file_name_at(IMGCONTENTS_DISK, p.c_str(), 0, 3), nullptr);
  imgcontents_free(c);
}

TEST_F(ImgContents, LoopingDirectoryIsListedOnceAndEmptyDisksSaySo) {
  attach_new(DISK_IMAGE_TYPE_D64, "N:EMPTY,EE");
  const std::string p = path("disk1541");
  detach();
  imgcontents_t *c = imgcontents_read(IMGCONTENTS_ANY, p.c_str(), 0);
  ASSERT_NE(c, nullptr);
  char *text = imgcontents_to_text(c, 0);
  EXPECT_NE(std::string(text).find("\n(EMPTY IMAGE.)"), std::string::npos);
  mem_free(text);
  imgcontents_screen_line_t *lines = imgcontents_to_screen(c);
  ASSERT_NE(lines->next, nullptr);
  EXPECT_EQ(lines->next->length, 14u);
  imgcontents_free_screen(lines);
  imgcontents_free(c);
  // The directory's sector links back to itself.
  attach_file(p);
  save("A", pattern(10));
  bytes_t dir = sector(18, 1);
  // The first two bytes of a directory sector are the track and sector of the next one. With 18/1
  // pointing to 18/1, a reader that only followed the links would never come to an end.
  dir[0] = 18;
  dir[1] = 1;
  put_sector(18, 1, dir);
  detach();
  c = imgcontents_read(IMGCONTENTS_DISK, p.c_str(), 0);
  ASSERT_NE(c, nullptr);
  int entries = 0;
  for (imgcontents_entry_t *e = c->file_list; e; e = e->next) entries++;
  EXPECT_EQ(entries, 1);
  imgcontents_free(c);
  EXPECT_EQ(imgcontents_read(IMGCONTENTS_DISK, path("missing.d64").c_str(), 0), nullptr);
}

TEST_F(ImgContents, ParsedBusListing) {
  attach_new(DISK_IMAGE_TYPE_D64, "N:BUS,BS");
  save("PROG", pattern(600));
  int st = 0;
  bytes_t listing = load("$", &st);
  imgcontents_t *c = imgcontents_parse_listing(listing.data(), listing.size());
  // The drive's header line pads the name with spaces inside the quotes.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c->name)), "BUS             ");
  ASSERT_NE(c->file_list, nullptr);
  // The whole string is compared: a name from a listing ends at its closing quote, without the
  // 0xA0 padding of a name read from a disk.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(c->file_list->name)), "PROG");
  EXPECT_EQ(c->file_list->size, 3);
  EXPECT_EQ(c->blocks_free, 661);
  imgcontents_free(c);
  // A name of 17 characters ends the parse after the entries before it.
  bytes_t bad = {0x01, 0x04, 0x01, 0x01, 0, 0, '"', 'H', '"', 0, 0x01, 0x01, 5, 0, '"'};
  for (int i = 0; i < 17; i++) bad.push_back('N');
  bad.insert(bad.end(), {'"', 0, 0, 0});
  c = imgcontents_parse_listing(bad.data(), bad.size());
  EXPECT_EQ(c->file_list, nullptr);
  // No line with free blocks was read, so the count is -1, which differs from the 0 of a full
  // disk.
  EXPECT_EQ(c->blocks_free, -1);
  imgcontents_free(c);
}

}  // namespace

// A tape's file list: the tape name, no ID and no free blocks, one entry per file in use
// with " PRG " ("TPRG " in turbo encoding, " SEQ " for data files) and (end - start) / 254 + 1
// blocks for programs.
TEST(ImgContentsTape, T64AndTapFileLists) {
  const std::string t64 = okra_test::scratch_path("list.t64");
  // The 0 at the end of GONE marks its entry as not in use, so SMALL has to follow BIG directly in
  // the list.
  okra_test::write_file(t64, okra_test::t64_archive({{"BIG", 0x0801, std::vector<uint8_t>(8192, 1)},
                                                     {"GONE", 0x0801, {1}, 0},
                                                     {"SMALL", 0x0801, {1, 2}}},
                                                    "MY TAPE"));
  imgcontents_t *c = imgcontents_read(IMGCONTENTS_TAPE, t64.c_str(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c->name), 7), "MY TAPE");
  EXPECT_EQ(c->blocks_free, -1);
  ASSERT_NE(c->file_list, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c->file_list->name), 3), "BIG");
  EXPECT_STREQ(c->file_list->type, " PRG ");
  // 8192 / 254 is 32 in whole numbers, plus 1 gives 33; the 2 bytes of SMALL give 0 + 1.
  EXPECT_EQ(c->file_list->size, 33);
  ASSERT_NE(c->file_list->next, nullptr);
  EXPECT_EQ(c->file_list->next->size, 1);
  EXPECT_EQ(c->file_list->next->next, nullptr);
  imgcontents_free(c);

  okra_test::tap_builder_t b;
  b.cbm_program("CBM FILE", 0x0801, std::vector<uint8_t>(600, 7));
  b.turbo_program("FAST", 0x2000, std::vector<uint8_t>(100, 3));
  // The third file is a header alone, of type 4 for data. Its addresses span 192 bytes, which
  // would be 1 block for a program, but a data file is listed with 0.
  b.cbm_block(okra_test::tap_builder_t::cbm_header_bytes(4, 0x033c, 0x03fc, "DATA"), 1500);
  const std::string tap = okra_test::scratch_path("list.tap");
  okra_test::write_file(tap, b.file());
  c = imgcontents_read(IMGCONTENTS_ANY, tap.c_str(), 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(c->name), 12), "C64-TAPE-RAW");
  std::vector<std::string> types;
  std::vector<int> sizes;
  for (const imgcontents_entry_t *e = c->file_list; e; e = e->next) {
    types.push_back(e->type);
    sizes.push_back(e->size);
  }
  EXPECT_EQ(types, (std::vector<std::string>{" PRG ", "TPRG ", " SEQ "}));
  EXPECT_EQ(sizes, (std::vector<int>{3, 1, 0}));
  imgcontents_free(c);
  EXPECT_EQ(imgcontents_read(IMGCONTENTS_TAPE, okra_test::scratch_path("none.tap").c_str(), 0), nullptr);
}
