// Relative files: the layout a new file gets, positioning, growth, record overflow and
// side sectors that come from a crafted disk.
#include "storage/vdrive/vdrive.hpp"

#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class VdriveRel : public okra_test::VdriveTest {
 protected:
  // "P" with channel, record and position as a program sends it.
  std::string position(unsigned int channel, unsigned int record, unsigned int pos) {
    // Channel 2, record 740, position 1 becomes "P", $62, $E4, $02, $01. The string object keeps
    // zero bytes, such as the high byte of records below 256, which a C string would cut off.
    std::string c = "P";
    c += static_cast<char>(0x60 + channel);
    c += static_cast<char>(record & 0xff);
    c += static_cast<char>(record >> 8);
    c += static_cast<char>(pos);
    return command(c);
  }
  // Writes one record. No terminator is sent: a further call without a new position goes to the
  // following record, as the ELEVEN case below shows.
  void print(unsigned int channel, const std::string &text) {
    vdrive_iec_listen(vd, channel);
    for (char ch : text) vdrive_iec_write_byte(vd, static_cast<uint8_t>(ch), channel);
  }
};

TEST_F(VdriveRel, NewFileLayout) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, std::string("DATA,L,") + static_cast<char>(100)), 0);
  // One block of 254 data bytes holds two whole records of 100; the third would not fit, so it
  // does not count.
  EXPECT_EQ(vd->buffers[2].record_max, 2u);
  close(2);
  bytes_t b = sector(17, 0);
  EXPECT_EQ(b[0], 0);
  // Two records occupy offsets 2 to 201. Each starts with $FF, the mark of an empty record, at 2
  // and 102; offset 202 already carries the mark of the third record, although it lies past the
  // last used byte.
  EXPECT_EQ(b[1], 201);
  EXPECT_EQ(b[2], 0xff);
  EXPECT_EQ(b[3], 0);
  EXPECT_EQ(b[102], 0xff);
  EXPECT_EQ(b[202], 0xff);
  bytes_t ss = sector(17, 1);
  EXPECT_EQ(ss[0], 0);
  // The side sector has a 16-byte header followed by track and sector pairs. With one data block
  // the last used index is 17, and the pair at 16 and 17 leads to 17/0. Bytes 4 and 5 are the side
  // sector's own address, the first in its group.
  EXPECT_EQ(ss[1], 17);
  EXPECT_EQ(ss[2], 0);
  EXPECT_EQ(ss[3], 100);
  EXPECT_EQ(ss[4], 17);
  EXPECT_EQ(ss[5], 1);
  EXPECT_EQ(ss[16], 17);
  EXPECT_EQ(ss[17], 0);
  bytes_t d = sector(18, 1);
  // In the directory entry $84 is a closed relative file. Bytes 21 to 23 repeat the side sector's
  // address and the record length, and the block count of 2 includes the side sector.
  EXPECT_EQ(d[2], 0x84);
  EXPECT_EQ(d[3], 17);
  EXPECT_EQ(d[21], 17);
  EXPECT_EQ(d[22], 1);
  EXPECT_EQ(d[23], 100);
  EXPECT_EQ(d[30], 2);
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 662);
}

TEST_F(VdriveRel, PositionGrowWriteAndReadBack) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, std::string("DATA,L,") + static_cast<char>(100)), 0);
  // Error 50 is expected when positioning past the end; the position is kept, and the write that
  // follows makes the file grow to it.
  EXPECT_EQ(position(2, 10, 1), "50,RECORD NOT RESENT,00,00\r");
  print(2, "RECORD TEN");
  // Growth fills whole blocks with empty records, so the file may end beyond the record asked for;
  // hence the lower bound.
  EXPECT_GE(vd->buffers[2].record_max, 10u);
  print(2, "ELEVEN");
  EXPECT_EQ(position(2, 3, 1), "00, OK,00,00\r");
  bytes_t big(101, 'X');
  // The 101st byte is dropped with error 51, and the first 100 stay: the read of record 3 below
  // returns 100 bytes.
  print(2, std::string(big.begin(), big.end()));
  EXPECT_EQ(error_channel(), "51,OVERFLOW IN RECORD,00,00\r");
  EXPECT_EQ(position(2, 1, 101), "51,OVERFLOW IN RECORD,00,00\r");
  close(2);

  ASSERT_EQ(open(3, "DATA"), 0);
  EXPECT_EQ(position(3, 10, 1), "00, OK,00,00\r");
  int st;
  bytes_t got = read_all(3, &st);
  EXPECT_EQ(std::string(got.begin(), got.end()), "RECORD TEN");
  EXPECT_EQ(st, 0x40);
  // No new position is needed, because reading a record to its end moves on to the next one.
  got = read_all(3, &st);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ELEVEN");
  EXPECT_EQ(position(3, 3, 1), "00, OK,00,00\r");
  EXPECT_EQ(read_all(3).size(), 100u);
  // An empty record reads as 0xFF with end of data.
  EXPECT_EQ(position(3, 5, 1), "00, OK,00,00\r");
  EXPECT_EQ(read_all(3), bytes_t{0xff});
  // Beyond the last record: a carriage return and error 50.
  unsigned int max = vd->buffers[3].record_max;
  EXPECT_EQ(position(3, max + 1, 1), "50,RECORD NOT RESENT,00,00\r");
  uint8_t b;
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 3), 0x40);
  EXPECT_EQ(b, 13);
  close(3);
  // A length that differs from the file's.
  EXPECT_EQ(open(3, std::string("DATA,L,") + static_cast<char>(50)), 2);
  EXPECT_EQ(error_channel(), "50,RECORD NOT RESENT,00,00\r");
}

TEST_F(VdriveRel, LargeFileOn1581GetsASecondGroup) {
  attach_new(DISK_IMAGE_TYPE_D81);
  ASSERT_EQ(open(2, std::string("BIG,L,") + static_cast<char>(254)), 0);
  // Records of 254 bytes fill one block each, so record 740 needs 740 data blocks. A side sector
  // lists 120 of them and a group has six, which covers 720; the last 20 need a seventh side
  // sector in a second group.
  EXPECT_EQ(position(2, 740, 1), "50,RECORD NOT RESENT,00,00\r");
  print(2, "LAST");
  vdrive_iec_listen(vd, 2);
  EXPECT_EQ(vd->buffers[2].data_blocks, 740u);
  EXPECT_EQ(vd->buffers[2].side_sector_count, 7u);
  // The address is taken from the open channel's buffer before close gives the channel up.
  uint8_t t = vd->buffers[2].super_side_sector_track, s = vd->buffers[2].super_side_sector_sector;
  close(2);
  bytes_t super = sector(t, s);
  // $FE identifies the super side sector. Group addresses follow as pairs from byte 3, so tracks
  // at 3 and 5 are set and the one at 7 is zero: exactly two groups.
  EXPECT_EQ(super[2], 0xfe);
  EXPECT_NE(super[3], 0);
  EXPECT_NE(super[5], 0);
  EXPECT_EQ(super[7], 0);
  ASSERT_EQ(open(2, "BIG"), 0);
  EXPECT_EQ(vd->buffers[2].record_max, 740u);
  EXPECT_EQ(position(2, 740, 1), "00, OK,00,00\r");
  bytes_t got = read_all(2);
  EXPECT_EQ(std::string(got.begin(), got.end()), "LAST");
  close(2);
}

TEST_F(VdriveRel, CraftedEntriesAreRefused) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, std::string("DATA,L,") + static_cast<char>(100)), 0);
  close(2);
  // Each row damages one byte. Pointers in a side sector are pairs from offset 16, so its last
  // used index must be odd and at least 17; track 40 does not exist on this 35-track image.
  struct row_t {
    const char *label;
    unsigned int at;  // offset in 18/1 (entry) or 256 + offset in 17/1 (side sector)
    uint8_t value;
    const char *error;
  } rows[] = {
      {"record length 0", 23, 0, "51,"},
      {"record length 255", 23, 255, "51,"},
      {"side sector off the disk", 21, 40, "66,"},
      {"side sector byte 1 below 17", 256 + 1, 3, "66,"},
      {"side sector byte 1 even", 256 + 1, 18, "66,"},
      {"side sector number", 256 + 2, 4, "66,"},
  };
  bytes_t dir = sector(18, 1), ss = sector(17, 1);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    // Fresh copies of both sectors are written back for each row, so the damage of one row does
    // not carry over to the next.
    bytes_t d = dir, s = ss;
    (r.at < 256 ? d[r.at] : s[r.at - 256]) = r.value;
    put_sector(18, 1, d);
    put_sector(17, 1, s);
    EXPECT_EQ(open(2, "DATA"), 2);
    EXPECT_EQ(error_channel().substr(0, 3), r.error);
    close(2);
  }
  // A data block entry that points off the disk reads as a clean error.
  put_sector(18, 1, dir);
  bytes_t s = ss;
  s[16] = 99;
  put_sector(17, 1, s);
  // The bad track may be noticed at open or only when the block is needed, so both outcomes are
  // accepted; the point is that the calls return.
  if (open(2, "DATA") == 0) {
    position(2, 1, 1);
    uint8_t b;
    vdrive_iec_read_byte(vd, &b, 2);
    close(2);
  }
}

}  // namespace
