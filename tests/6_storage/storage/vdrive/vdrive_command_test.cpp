// DOS commands on channel 15 and the error channel, including the commands an emulated
// program can get wrong on purpose: out-of-range tracks, channels and positions.
#include "storage/vdrive/vdrive.hpp"

#include "support/vdrive_fixture.hpp"

namespace {

using okra_test::bytes_t;

class VdriveCommand : public okra_test::VdriveTest {};

int rom_byte(unsigned int type, uint16_t address, uint8_t *value) {
  *value = static_cast<uint8_t>(type == 1541 ? (address ^ 0x5a) & 0xff : 0);
  return 0;
}

const vdrive_drive_services_t fake_roms = {.rom_byte = rom_byte, .write_back = [] {}};

TEST_F(VdriveCommand, FormatGivesEmptyDiskWithIdAndDosType) {
  attach_new(DISK_IMAGE_TYPE_D64, "N:MY DISK,XY");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 664);
  bytes_t b = sector(18, 0);
  EXPECT_EQ(b[0], 18);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(b[2], 0x41);
  EXPECT_EQ(std::string(b.begin() + 144, b.begin() + 151), "MY DISK");
  EXPECT_EQ(b[151], 0xa0);
  EXPECT_EQ(b[162], 'X');
  EXPECT_EQ(b[163], 'Y');
  EXPECT_EQ(b[165], '2');
  EXPECT_EQ(b[166], 'A');
  bytes_t d = sector(18, 1);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0xff);
  // 18/0 and 18/1 are used; the other 17 sectors of track 18 are free.
  EXPECT_EQ(b[72], 17);
}

TEST_F(VdriveCommand, CommandTable) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("A1", pattern(10));
  save("A2", pattern(20));
  save("A3", pattern(30));
  save("B1", pattern(40));
  struct row_t {
    std::string command;
    const char *answer;
  } rows[] = {
      {std::string(129, 'I'), "32,SYNTAX ERROR,00,00\r"},
      {"X", "31,SYNTAX ERROR,00,00\r"},
      {"D", "31,SYNTAX ERROR,00,00\r"},
      {"B", "31,SYNTAX ERROR,00,00\r"},
      {"BE", "31,SYNTAX ERROR,00,00\r"},
      {"B-E", "31,SYNTAX ERROR,00,00\r"},
      {"S:A*", "03,FILES SCRATCHED,01,00\r"},
      {"S:NOSUCH", "62,FILE NOT FOUND,01,00\r"},
      {"S", "34,SYNTAX ERROR,00,00\r"},
      {"R:C1=B1", "00, OK,00,00\r"},
      {"R:C1=B1", "63,FILE EXISTS,00,00\r"},
      {"R:D1=NOSUCH", "62,FILE NOT FOUND,00,00\r"},
      {"R:D1", "30,SYNTAX ERROR,00,00\r"},
      {"C:COPY=C1", "00, OK,00,00\r"},
      {"C:COPY=C1", "63,FILE EXISTS,00,00\r"},
      {"C:X=NOSUCH", "62,FILE NOT FOUND,00,00\r"},
      {"C", "30,SYNTAX ERROR,00,00\r"},
      {"N", "30,SYNTAX ERROR,00,00\r"},
      {"I", "00, OK,00,00\r"},
      {"U0", "00, OK,00,00\r"},
      {"U9+", "00, OK,00,00\r"},
      {"UJ", "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r"},
      {"U:", "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r"},
      {"U3", "74,DRIVE NOT READY,00,00\r"},
      {"M-W", "30,SYNTAX ERROR,00,00\r"},
      {"M-E", "30,SYNTAX ERROR,00,00\r"},
      {"M-", "30,SYNTAX ERROR,00,00\r"},
      {"M-R", "30,SYNTAX ERROR,00,00\r"},
      {"M-R\x01", "30,SYNTAX ERROR,00,00\r"},
      {"P", "70,NO CHANNEL,00,00\r"},
      {"P\x02", "70,NO CHANNEL,00,00\r"},
      {"B-A 0 18 0", "65,NO BLOCK,00,00\r"},
      {"B-A 0 400 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
      {"B-A 0 1 21", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
      {"B-A 0 0 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
      {"B-F 0 36 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
      {"B-F 0 99999999999999999999 0", "66,ILLEGAL TRACK OR SECTOR,00,00\r"},
      {"B-R 20 0 18 0", "70,NO CHANNEL,00,00\r"},
      {"B-W 99 0 18 0", "70,NO CHANNEL,00,00\r"},
      {"B-P 16 0", "70,NO CHANNEL,00,00\r"},
      {"U1 300 0 18 0", "70,NO CHANNEL,00,00\r"},
      {"U2 3 0 18 0", "70,NO CHANNEL,00,00\r"},
      {"B-R 1 2 3 4X", "00, OK,00,00\r"},
      {"B-A 0 1 2X", "00, OK,00,00\r"},
      {"V", "00, OK,00,00\r"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.command);
    EXPECT_EQ(command(r.command), r.answer);
  }
  // Scratched A1-A3 and the copy of C1 is byte-exact.
  EXPECT_EQ(load("COPY"), pattern(40));
  EXPECT_EQ(load("A1").size(), 0u);
  EXPECT_EQ(load("C1"), pattern(40));
}

TEST_F(VdriveCommand, BannerHidesTheFirstCommandsMessage) {
  attach_new(DISK_IMAGE_TYPE_D64, nullptr);
  vdrive_setup_unit(vd, 8);
  send_command("S:NOSUCH");
  EXPECT_EQ(error_channel(), "73,VIRTUAL DRIVE EMULATION V2.2,00,00\r");
}

TEST_F(VdriveCommand, BlockAllocateGivesTheNextFreeSectorAndLeavesItFree) {
  attach_new(DISK_IMAGE_TYPE_D64);
  EXPECT_EQ(command("B-A 0 17 0"), "00, OK,00,00\r");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 663);
  EXPECT_EQ(command("B-A 0 17 0"), "65,NO BLOCK,17,01\r");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 663);
  EXPECT_EQ(command("B-F 0 17 0"), "00, OK,00,00\r");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 664);
}

TEST_F(VdriveCommand, BufferReadWriteAndPointer) {
  attach_new(DISK_IMAGE_TYPE_D64);
  ASSERT_EQ(open(2, "#"), 0);
  // U1 reads the whole header sector; the bytes come from position 0.
  EXPECT_EQ(command("U1 2 0 18 0"), "00, OK,00,00\r");
  uint8_t b;
  vdrive_iec_read_byte(vd, &b, 2);
  EXPECT_EQ(b, 18);
  // B-P beyond the buffer stays inside it: position 300 is 300 mod 256.
  EXPECT_EQ(command("B-P 2 300"), "00, OK,00,00\r");
  EXPECT_EQ(vd->buffers[2].bufptr, 44u);
  EXPECT_EQ(command("B-P 2 255"), "00, OK,00,00\r");
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 2), 0x40);
  EXPECT_EQ(vdrive_iec_write_byte(vd, 1, 2), 0);
  // A block written with U2 and read back with B-R.
  EXPECT_EQ(command("B-P 2 0"), "00, OK,00,00\r");
  for (int i = 0; i < 256; i++) vdrive_iec_write_byte(vd, static_cast<uint8_t>(i == 0 ? 5 : i), 2);
  EXPECT_EQ(command("U2 2 0 1 0"), "00, OK,00,00\r");
  EXPECT_EQ(sector(1, 0)[200], 200);
  EXPECT_EQ(command("B-R 2 0 1 0"), "00, OK,00,00\r");
  bytes_t got;
  int st = 0;
  while (st == 0 && got.size() < 300) {
    st = vdrive_iec_read_byte(vd, &b, 2);
    got.push_back(b);
  }
  EXPECT_EQ(got, (bytes_t{1, 2, 3, 4, 5}));
  EXPECT_EQ(command("U1 2 0 40 0"), "66,ILLEGAL TRACK OR SECTOR,00,00\r");
  close(2);
}

TEST_F(VdriveCommand, MemoryReadFromTheDriveRom) {
  vdrive_set_drive_services(&fake_roms);
  attach_new(DISK_IMAGE_TYPE_D64);
  send_command(std::string("M-R\x00\xc0\x02", 6));
  uint8_t b;
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 15), 0);
  EXPECT_EQ(b, 0x5a);
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 15), 0x40);
  EXPECT_EQ(b, 0x5b);
  send_command(std::string("M-R\x10\x00\x01", 6));
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 15), 0x40);
  EXPECT_EQ(b, 0);
  // The next command after a one-byte read still runs.
  EXPECT_EQ(command("U9-"), "00, OK,00,00\r");
  // An address byte that is a colon is data, and extra bytes are ignored.
  send_command(std::string("M-R:\xc0\x01zzzz", 10));
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 15), 0x40);
  EXPECT_EQ(b, (0xc03a ^ 0x5a) & 0xff);
  vdrive_set_drive_services(nullptr);
  send_command(std::string("M-R\x00\xc0\x01", 6));
  EXPECT_EQ(vdrive_iec_read_byte(vd, &b, 15), 0x40);
  EXPECT_EQ(b, 0x55);
}

TEST_F(VdriveCommand, ValidateRepairsADamagedBam) {
  attach_new(DISK_IMAGE_TYPE_D64);
  save("ONE", pattern(1000));
  save("TWO", pattern(3000));
  ASSERT_EQ(open(2, "OPEN,S,W"), 0);
  write_all(2, pattern(600));
  // Left open: the file is not closed, so validate drops it.
  vd->buffers[2].mode = VDRIVE_MODE_FREE;
  bytes_t before = sector(18, 0);
  // Damage: the file blocks marked free, a free block marked used.
  bytes_t bam = before;
  bam[4 * 17] = 21, bam[4 * 17 + 1] = bam[4 * 17 + 2] = 0xff, bam[4 * 17 + 3] = 0x1f;
  bam[4 * 30] = 18, bam[4 * 30 + 1] = 0xf8;
  put_sector(18, 0, bam);
  EXPECT_EQ(command("V"), "00, OK,00,00\r");
  bytes_t after = sector(18, 0);
  // ONE has 4 blocks, TWO 12; the open file's blocks are free again.
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 664 - 16);
  EXPECT_EQ(after[4 * 30], 18);
  EXPECT_EQ(after[4 * 30 + 1], 0xff);
  EXPECT_EQ(after, before);
  EXPECT_EQ(load("TWO"), pattern(3000));
  ASSERT_EQ(open(0, "$"), 0);
  bytes_t list = read_all(0);
  close(0);
  std::string s(list.begin(), list.end());
  EXPECT_EQ(s.find("OPEN"), std::string::npos);
  // A block used by two files: validate gives 65 and keeps the BAM it had.
  bytes_t e = sector(18, 1);
  e[32 + 3] = 17, e[32 + 4] = 0;
  put_sector(18, 1, e);
  EXPECT_EQ(command("V"), "65,NO BLOCK,17,00\r");
  EXPECT_EQ(vdrive_bam_free_blocks(vd), 664 - 16);
}

}  // namespace
