// The virtual drive through its serial-bus entry points: listings, SAVE and LOAD, append,
// replace, the "#" buffer and the command channel.
#include "storage/vdrive/vdrive.hpp"

#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

// The fixture supplies the drive record vd and the helpers; set-up attaches no disk, so a test
// that needs one calls attach_new itself. Tests that skip this call check how the drive behaves
// when empty.
class VdriveIec : public okra_test::VdriveTest {};

// Builds two BASIC lines of 32 bytes each after the PRG conventions: load address $0401, a dummy
// link of $0101, a line number, text and a zero byte. The first line is 8 + 16 + 2 + 5 + 1 bytes,
// the second 4 + 25 + 3, which gives the 64 bytes the test expects. id_and_type must have at least
// five characters, because exactly five are copied.
bytes_t listing_of_blank_disk(const char *name, const char *id_and_type, unsigned int free_blocks) {
  bytes_t b = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, 0x22};
  std::string n = name;
  n.resize(16, ' ');
  b.insert(b.end(), n.begin(), n.end());
  b.push_back(0x22);
  b.push_back(0x20);
  for (int i = 0; i < 5; i++) b.push_back(static_cast<uint8_t>(id_and_type[i]));
  b.push_back(0);
  // The line number of the last line is the free block count, low byte first: 664 is $0298, so $98
  // and $02 are stored.
  b.insert(b.end(), {0x01, 0x01, static_cast<uint8_t>(free_blocks), static_cast<uint8_t>(free_blocks >> 8)});
  std::string f = "BLOCKS FREE.             ";
  b.insert(b.end(), f.begin(), f.end());
  b.insert(b.end(), {0, 0, 0});
  return b;
}

// Reading the message to its end resets the channel, so the second read gives 00 although no
// command ran in between.
TEST_F(VdriveIec, BannerAfterSetUpThenOkAfterReadingPastIt) {
  EXPECT_EQ(error_channel(), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
  EXPECT_EQ(error_channel(), "00, OK,00,00\r");
  // Set-up again on the same record reuses the buffer and shows the banner again.
  vdrive_setup_unit(vd, 8);
  EXPECT_EQ(error_channel(), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
}

TEST_F(VdriveIec, BlankDiskListsAsBasicProgramWith664BlocksFree) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(0, "$"), 0);
  int st;
  bytes_t got = read_all(0, &st);
  // Status 0x40 is the serial bus's end-of-data flag; it must come with the last byte, not after
  // it.
  EXPECT_EQ(st, 0x40);
  EXPECT_EQ(got.size(), 64u);
  EXPECT_EQ(got, listing_of_blank_disk("TEST", "AB 2A", 664));
  close(0);
}

TEST_F(VdriveIec, SaveAndLoadRoundTripAndListing) {
  attach_new(DISK_IMAGE_TYPE_D64);
  bytes_t prg = pattern(300);
  save("PROGRAM", prg);
  // A block carries 254 data bytes after its two link bytes, so 300 bytes need two blocks and 664
  // drops to 662.
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 662);
  int st;
  EXPECT_EQ(load("PROGRAM", &st), prg);
  EXPECT_EQ(st, 0x40);
  // The first block at 17/0, the second at 17/1 (no interleave), the last block's byte 1 is
  // the index of its last byte.
  bytes_t b0 = sector(17, 0);
  EXPECT_EQ(b0[0], 17);
  EXPECT_EQ(b0[1], 1);
  bytes_t b1 = sector(17, 1);
  EXPECT_EQ(b1[0], 0);
  // The second block holds the remaining 46 bytes at offsets 2 to 47, and 300 - 254 + 1 is that
  // last offset, 47.
  EXPECT_EQ(b1[1], 300 - 254 + 1);

  ASSERT_EQ(open(0, "$"), 0);
  bytes_t list = read_all(0);
  close(0);
  // The file adds one 32-byte line between the title and the BLOCKS FREE line: 3 * 32 = 96. Its
  // text therefore starts at offset 32.
  ASSERT_EQ(list.size(), 96u);
  const char line[] = "\x01\x01\x02\x00   \"PROGRAM\"          PRG  ";
  // The length 31 is given explicitly because the block count's high byte is zero and would end a
  // plain C string after three characters.
  EXPECT_EQ(std::string(list.begin() + 32, list.begin() + 63), std::string(line, 31));
  EXPECT_EQ(list[63], 0);
}

TEST_F(VdriveIec, SaveOverExistingNeedsTheAtSign) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("FILE", pattern(600));
  // 600 bytes take three blocks (254 + 254 + 92), leaving 661; the 100-byte replacement takes one,
  // which leaves 663 once the old chain is released.
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 661);
  EXPECT_EQ(open(1, "FILE"), 2);
  EXPECT_EQ(error_channel(), "63,FILE EXISTS,00,00\r");
  save("@0:FILE", pattern(100, 2));
  EXPECT_EQ(load("FILE"), pattern(100, 2));
  // The old three blocks were freed at close.
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 663);
}

// Four bytes are still unused in the first block after 250. The free count alone can't prove that
// they get filled, since 250 + 10 bytes take two blocks either way. The content comparison does: a
// block with a successor counts as full, so a gap would show up as extra bytes.
TEST_F(VdriveIec, AppendContinuesTheLastBlock) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, "LOG,S,W"), 0);
  write_all(2, pattern(250));
  close(2);
  ASSERT_EQ(open(2, "LOG,S,A"), 0);
  write_all(2, pattern(10, 3));
  close(2);
  bytes_t want = pattern(250);
  bytes_t more = pattern(10, 3);
  want.insert(want.end(), more.begin(), more.end());
  EXPECT_EQ(load("LOG,S"), want);
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 662);
}

TEST_F(VdriveIec, EmptyFileHasOneBlockWithByteOneSetToOne) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("EMPTY", {});
  bytes_t b = sector(17, 0);
  EXPECT_EQ(b[0], 0);
  // Byte 1 is the index of the last used byte and data starts at index 2, so 1 means that no data
  // follows.
  EXPECT_EQ(b[1], 1);
}

TEST_F(VdriveIec, OpenWriteFileListsWithStar) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, "OPEN,S,W"), 0);
  // The listing is read on channel 0 while channel 2 is still writing; the star marks an entry
  // that has not been closed yet. Closing channel 2 before the listing would remove what the test
  // looks for.
  ASSERT_EQ(open(0, "$"), 0);
  bytes_t list = read_all(0);
  close(0);
  std::string s(list.begin(), list.end());
  EXPECT_NE(s.find("\"OPEN\"            *SEQ "), std::string::npos);
  close(2);
}

TEST_F(VdriveIec, HashBufferWithoutDiskWrapsAfter255Reads) {
  ASSERT_EQ(open(2, "#"), 0);
  for (int i = 0; i < 256; i++) vdrive_iec_write_byte(vd, static_cast<uint8_t>(i), 2);
  // The write position ran to 255 and wrapped to 0; reading starts at 1.
  vdrive_iec_close_channel(vd, 2);
  ASSERT_EQ(open(2, "#"), 0);
  int statuses_40 = 0;
  // 255 reads cover positions 1 to 255, and only the one that reaches the end of the buffer may
  // report end of data.
  for (int i = 1; i <= 255; i++) {
    uint8_t b;
    int st = vdrive_iec_read_byte(vd, &b, 2);
    if (st == 0x40) {
      statuses_40++;
      EXPECT_EQ(i, 255);
    }
  }
  EXPECT_EQ(statuses_40, 1);
  close(2);
}

TEST_F(VdriveIec, RefusalsTable) {
  // Without a disk only channel 15 and "#" are served; the unread banner hides errors.
  EXPECT_EQ(open(2, "FILE"), 2);
  EXPECT_EQ(error_channel(), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
  // The same open is repeated on purpose: reading the banner above has cleared the channel, so
  // this time the error of the refused open gets through.
  EXPECT_EQ(open(2, "FILE"), 2);
  EXPECT_EQ(error_channel(), "74,DRIVE NOT READY,18,00\r");
  attach_new(DISK_IMAGE_TYPE_D64);
  struct row_t {
    const char *label;
    unsigned int sa;
    std::string name;
    int status;
    const char *error;
  } rows[] = {
      {"empty name", 2, "", 0x80, nullptr},
      {"not found", 0, "NOSUCH", 2, "62,FILE NOT FOUND,00,00\r"},
      {"pattern never matching", 0, "Z*", 2, "62,FILE NOT FOUND,00,00\r"},
      {"channel above 15", 20, "FILE", 2, "70,NO CHANNEL,00,00\r"},
      {"bad option", 2, "X,S,Q,", 2, "31,SYNTAX ERROR,00,00\r"},
      {"REL without length", 2, "R,L", 2, "51,OVERFLOW IN RECORD,00,00\r"},
  };
  // Each row reads its error before the next one runs, so a message can't be mistaken for that of
  // another row. A null error means that only the status is checked.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(open(r.sa, r.name), r.status);
    if (r.error) {
      EXPECT_EQ(error_channel(), r.error);
    }
    close(r.sa);
  }
  uint8_t b;
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 3), 2);
  EXPECT_EQ(error_channel(), "61,FILE NOT OPEN,00,00\r");
  // Channel numbers past 15 must be refused before they select a buffer; here only the status is
  // compared.
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 16), 2);
  EXPECT_EQ(vdrive_iec_write_byte(vd, 0, 99), 2);
  ASSERT_EQ(open(0, "$"), 0);
  EXPECT_EQ(vdrive_iec_write_byte(vd, 0, 0), 2);
  EXPECT_EQ(error_channel(), "60,WRITE FILE OPEN,00,00\r");
  // This depends on channel 0 still being open from the listing above: a second open on a channel
  // in use is refused, not treated as a restart.
  EXPECT_EQ(open(0, "$"), 2);
  EXPECT_EQ(error_channel(), "70,NO CHANNEL,00,00\r");
}

TEST_F(VdriveIec, CommandAsOpenNameRunsAtUnlisten) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(15, "I"), 0);
  // The open only hands over the command text; the flush stands for the unlisten that ends the
  // transfer and starts the command.
  vdrive_iec_flush_channel(vd, 15);
  EXPECT_EQ(error_channel(), "00, OK,00,00\r");
  EXPECT_EQ(error_channel(), "00, OK,00,00\r");
}

TEST_F(VdriveIec, ReadOnlyImageRefusesWrites) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("KEEP", pattern(10));
  // The name is copied into a string before detach, so that it does not depend on the image once
  // that is gone.
  std::string p = disk_image_get_name(vd->image);
  detach();
  attach_file(p, true);
  EXPECT_EQ(open(1, "NEW"), 2);
  EXPECT_EQ(error_channel(), "26,WRITE PROTECT ON,00,00\r");
  EXPECT_EQ(load("KEEP"), pattern(10));
}

TEST_F(VdriveIec, LoopingChainsEnd) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("LOOP", pattern(600));
  // The third block links back to the first; the directory sector links to itself.
  bytes_t b = sector(17, 2);
  b[0] = 17, b[1] = 0;
  put_sector(17, 2, b);
  bytes_t d = sector(18, 1);
  d[0] = 18, d[1] = 1;
  put_sector(18, 1, d);
  int st;
  bytes_t got = load("LOOP", &st);
  EXPECT_EQ(st, 0x40);
  // A 35-track disk has 683 sectors, so a reader that stops after as many blocks as the disk can
  // hold returns at most 683 * 254 bytes, with one byte of slack.
  EXPECT_LE(got.size(), 683u * 254 + 1);
  // Searching for an absent name walks the whole directory, so it returns only if the self-linked
  // sector is noticed.
  EXPECT_EQ(load("NOSUCH", &st), bytes_t{});
  EXPECT_EQ(open(0, "$"), 0);
  got = read_all(0, &st);
  EXPECT_EQ(st, 0x40);
  close(0);
  std::string list(got.begin(), got.end());
  // First and last occurrence at the same place means that the entry is not listed a second time
  // through the loop.
  EXPECT_EQ(list.find("LOOP"), list.rfind("LOOP"));
  EXPECT_EQ(open(2, "LOOP,P,A"), 2);
  EXPECT_EQ(error_channel().substr(0, 3), "66,");
  EXPECT_EQ(command("V").substr(0, 3), "65,");
}

}  // namespace
