// The WD1770 against a D81 image whose every sector is marked with its own track and
// sector: sector reads on both sides, single and multiple, sector and track writes that
// reach the file, the type I commands with the head and the status bits, force
// interrupt, read address, the index and disk-change timing, write protection, and
// commands the image cannot serve.
#include "drive/wd1770.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::bytes_t;

// 80 tracks of 40 image sectors of 256 bytes, 819200 bytes in all. The controller's own sectors
// are 512 bytes, so each of them covers two image sectors.
constexpr int D81_SIZE = 80 * 40 * 256;

// Tracks count from 1 and sectors from 0, as in the image: track 6, sector 24 is (5 * 40 + 24) *
// 256 = 57344.
size_t offset_of(int track, int sector) { return static_cast<size_t>(((track - 1) * 40 + sector) * 256); }

// Byte i of image track t, sector s.
uint8_t mark(int track, int sector, int i) { return static_cast<uint8_t>(track * 7 + sector * 3 + i); }

// Fixture around one drive unit with a marked D81 in the scratch directory. Device 8 in the attach
// and detach calls is index 0 in the register calls, in drive_units and in wd1770. Each test
// attaches the image itself, so it can also look at the controller without a disk.
class Wd1770 : public ::testing::Test {
 protected:
  drive_unit_t *u = nullptr;
  okra_test::image_handle_t image;
  std::string path;

  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    disk_image_init();
    maincpu_clock = 0;
    drive_alloc_units();
    drivecpu_init_units();
    u = drive_units[0];
    // The type must be 1581 before a test starts: read address and the index counter work for that
    // type alone, as two tests show by switching it to 1571.
    u->drive->type = DRIVE_TYPE_1581;
    *u->clock = 1000;
    wd1770_reset(0);
    path = okra_test::scratch_path("marked.d81");
    bytes_t d81(D81_SIZE);
    // Within a track no two sectors match, because 3 * 39 = 117 stays below 256. Across tracks
    // they can: track 1 sector 7 and track 4 sector 0 both begin with 28.
    for (int t = 1; t <= 80; t++)
      for (int s = 0; s < 40; s++)
        for (int i = 0; i < 256; i++) d81[offset_of(t, s) + i] = mark(t, s, i);
    ASSERT_TRUE(okra_test::write_bytes(path, d81));
  }
  void TearDown() override {
    // The controller lets go of the image before the handle closes it. Tests that have already
    // detached leave a null pointer here and skip this step.
    if (wd1770[0].image) wd1770_detach_image(wd1770[0].image, 8);
    image.close();
    drive_teardown();
  }
  // A failed ASSERT here leaves only this helper; the calling test is marked as failed but runs
  // on.
  void attach(bool read_only = false) {
    ASSERT_EQ(image.open(path, read_only), 0);
    ASSERT_EQ(image->type, DISK_IMAGE_TYPE_D81);
    ASSERT_EQ(wd1770_attach_image(image.get(), 8), 0);
  }
  // Register 0 takes commands when written and gives the status when read; 1 is the track, 2 the
  // sector and 3 the data register. The last argument is the unit index.
  void cmd(uint8_t b) { wd1770_store(0, b, 0); }
  uint8_t status() { return wd1770_read(0, 0); }
  // Only the clock moves here. Busy, spin-up and disk change are seen to have run out at the next
  // query.
  void pass(cpu_clock_t cycles) { *u->clock += cycles; }
  // Reads data bytes while DRQ is up.
  bytes_t drain() {
    // The limit stops a DRQ that never falls from hanging the test; the longest read here is three
    // sectors, 1536 bytes.
    bytes_t out;
    while ((status() & WD1770_ST_INDEX_DRQ) && out.size() < 10000) out.push_back(wd1770_read(3, 0));
    return out;
  }
  // Closes the image before reading the file, so a test must detach first and cannot use the
  // handle afterwards without opening it again.
  bytes_t file_sector(int track, int sector) {
    image.close();
    const bytes_t all = okra_test::read_bytes(path);
    return bytes_t(all.begin() + static_cast<long>(offset_of(track, sector)),
                   all.begin() + static_cast<long>(offset_of(track, sector) + 256));
  }
};

TEST_F(Wd1770, ReadSectorServesTheImageSectorsOfItsSide) {
  attach();
  struct row_t {
    int track_reg, sector_reg, side;
    uint8_t command;
    std::vector<int> image_sectors;  // on image track track_reg + 1
  };
  // The first image sector is side * 20 + (sector_reg - 1) * 2. Sector 8 on side 1 gives 20 + 14 =
  // 34, and a multiple read goes on to 39, the end of that side.
  const row_t rows[] = {
      {0, 1, 0, 0x80, {0, 1}},
      {39, 10, 0, 0x88, {18, 19}},
      {39, 1, 1, 0x80, {20, 21}},
      {79, 10, 1, 0x80, {38, 39}},
      // Multiple sectors: from 9 up to the last one, 1024 bytes.
      {12, 9, 0, 0x90, {16, 17, 18, 19}},
      {5, 8, 1, 0x98, {34, 35, 36, 37, 38, 39}},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(::testing::Message() << "track " << r.track_reg << " sector " << r.sector_reg << " side " << r.side);
    // No seek comes first: the track register alone picks the track of the data, wherever the head
    // stands.
    wd1770_store(1, static_cast<uint8_t>(r.track_reg), 0);
    wd1770_store(2, static_cast<uint8_t>(r.sector_reg), 0);
    wd1770_set_side(r.side, 0);
    cmd(r.command);
    const uint8_t st = status();
    EXPECT_EQ(st & (WD1770_ST_BUSY | WD1770_ST_INDEX_DRQ), WD1770_ST_BUSY | WD1770_ST_INDEX_DRQ);
    EXPECT_EQ(st & WD1770_ST_RNF, 0);
    const bytes_t got = drain();
    bytes_t want;
    for (int s : r.image_sectors)
      for (int i = 0; i < 256; i++) want.push_back(mark(r.track_reg + 1, s, i));
    // The drain ran until DRQ fell, so this compares the length of the transfer as well as its
    // bytes.
    EXPECT_EQ(got, want);
    // The transfer is over: no DRQ, and busy ends after its time.
    pass(WD1770_BUSY_CYCLES);
    EXPECT_EQ(status() & (WD1770_ST_BUSY | WD1770_ST_INDEX_DRQ), 0);
  }
}

TEST_F(Wd1770, WriteSectorAndWriteTrackReachTheFile) {
  attach();
  // One sector on side 1 of track 6.
  wd1770_store(1, 5, 0);
  // Sector 3 on side 1 is image sectors 20 + 4 = 24 and 25.
  wd1770_store(2, 3, 0);
  wd1770_set_side(1, 0);
  cmd(0xa0);
  EXPECT_EQ(status() & WD1770_ST_INDEX_DRQ, WD1770_ST_INDEX_DRQ);
  for (int i = 0; i < 512; i++) wd1770_store(3, static_cast<uint8_t>(i ^ 0x5a), 0);
  EXPECT_EQ(status() & (WD1770_ST_INDEX_DRQ | WD1770_ST_RNF), 0);
  // Two sectors at once on side 0 of track 1: 9 and 10.
  wd1770_store(1, 0, 0);
  wd1770_store(2, 9, 0);
  wd1770_set_side(0, 0);
  cmd(0xb0);
  // i >> 8 runs from 0 to 3, so image sectors 16 to 19 are filled with 0x80 to 0x83 in turn.
  for (int i = 0; i < 1024; i++) wd1770_store(3, static_cast<uint8_t>(0x80 + (i >> 8)), 0);
  // A whole track 71 on side 0: gaps, then a data mark before each of ten sectors.
  wd1770_store(1, 70, 0);
  cmd(0xf0);
  // No sector headers are sent, so the order of the data marks decides the sector numbers. The ten
  // sectors with their gaps make 10 * 593 = 5930 bytes; the track write wants more, so filler
  // follows until DRQ falls.
  for (int s = 1; s <= 10; s++) {
    for (int g = 0; g < 40; g++) wd1770_store(3, 0x4e, 0);
    wd1770_store(3, 0xfb, 0);
    for (int i = 0; i < 512; i++) wd1770_store(3, static_cast<uint8_t>(s), 0);
    for (int g = 0; g < 40; g++) wd1770_store(3, 0x4e, 0);
  }
  while (status() & WD1770_ST_INDEX_DRQ) wd1770_store(3, 0x4e, 0);
  wd1770_detach_image(image.get(), 8);
  bytes_t want(256);
  for (int half = 0; half < 2; half++) {
    for (int i = 0; i < 256; i++) want[i] = static_cast<uint8_t>((i + 256 * half) ^ 0x5a);
    EXPECT_EQ(file_sector(6, 24 + half), want) << half;
  }
  for (int s = 16; s <= 19; s++) EXPECT_EQ(file_sector(1, s), bytes_t(256, static_cast<uint8_t>(0x80 + s - 16))) << s;
  // Each 512-byte sector s fills two image sectors with s: image sectors 0 and 1 hold 1, and 18
  // and 19 hold 10.
  for (int s = 0; s < 20; s++) EXPECT_EQ(file_sector(71, s), bytes_t(256, static_cast<uint8_t>(1 + s / 2))) << s;
  // Untouched neighbours keep their marks.
  bytes_t other(256);
  for (int i = 0; i < 256; i++) other[i] = mark(6, 23, i);
  // Sector 23 lies right before the pair written on track 6; sector 20 of track 71, checked next,
  // is the first of the side that the track write left alone.
  EXPECT_EQ(file_sector(6, 23), other);
  for (int i = 0; i < 256; i++) other[i] = mark(71, 20, i);
  EXPECT_EQ(file_sector(71, 20), other);
}

TEST_F(Wd1770, ADataMarkWithoutAWholeSectorBehindItWritesNothing) {
  attach();
  wd1770_store(1, 2, 0);
  cmd(0xf0);
  // The mark at byte 6500 must be sent and have fewer than 512 bytes after it, which holds for a
  // buffer size from 6501 to 7012.
  for (int i = 0; i < WD1770_BUFFER_SIZE; i++) wd1770_store(3, i == 6500 ? 0xfb : 0x4e, 0);
  EXPECT_EQ(status() & WD1770_ST_INDEX_DRQ, 0);
  wd1770_detach_image(image.get(), 8);
  bytes_t want(256);
  for (int i = 0; i < 256; i++) want[i] = mark(3, 0, i);
  EXPECT_EQ(file_sector(3, 0), want);
}

TEST_F(Wd1770, TypeOneCommandsMoveTheHeadAndReportIt) {
  attach();
  struct row_t {
    const char *what;
    uint8_t data;  // register 3 before the command
    uint8_t command;
    // half_track is 2 * (head + 1), held at 140: head 40 gives 82, while head 79 would give 160.
    int head, track_reg, half_track;
  };
  // From reset: head on track 20, track register 0.
  const row_t rows[] = {
      {"restore", 0, 0x00, 0, 0, 2},
      {"seek 40", 40, 0x10, 40, 40, 82},
      {"step in, register kept", 0, 0x40, 41, 40, 84},
      {"step in, register updated", 0, 0x50, 42, 42, 86},
      {"step out, register updated", 0, 0x70, 41, 41, 84},
      {"step repeats nothing", 0, 0x30, 41, 41, 84},
      {"seek to the last track", 79, 0x10, 79, 79, 140},
      {"seek beyond the last track", 200, 0x10, 79, 79, 140},
      {"step in at the last track", 0, 0x58, 79, 79, 140},
      {"restore again", 0, 0x08, 0, 0, 2},
      {"step out at track 0", 0, 0x78, 0, 0, 2},
  };
  // The rows build on each other, each starting where the last one left the head. The update bit
  // copies the head's track into the register instead of counting it up: with head 41 and register
  // 40, 0x50 leaves 42 in both.
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    wd1770_store(3, r.data, 0);
    cmd(r.command);
    EXPECT_EQ(wd1770[0].head_track, r.head);
    EXPECT_EQ(wd1770_read(1, 0), r.track_reg);
    EXPECT_EQ(u->drive->half_track, r.half_track);
    // The bit has the opposite sense to its name: it is set while the head is away from track 0.
    EXPECT_EQ((status() & WD1770_ST_TRACK0) != 0, r.head != 0);
    EXPECT_EQ(status() & WD1770_ST_BUSY, WD1770_ST_BUSY);
    pass(WD1770_BUSY_CYCLES);
    EXPECT_EQ(status() & WD1770_ST_BUSY, 0);
  }
  // Motor bit: on at once, spin-up complete after its time; a command without it stops.
  cmd(0x00);
  // The last row had left the motor running, so the command before this one stops it and the
  // spin-up is timed afresh from here.
  cmd(0x08);
  EXPECT_EQ(status() & (WD1770_ST_MOTOR_ON | WD1770_ST_SPIN_UP), WD1770_ST_MOTOR_ON);
  pass(WD1770_SPIN_UP_CYCLES + 1);
  EXPECT_EQ(status() & (WD1770_ST_MOTOR_ON | WD1770_ST_SPIN_UP), WD1770_ST_MOTOR_ON | WD1770_ST_SPIN_UP);
  cmd(0x00);
  EXPECT_EQ(status() & (WD1770_ST_MOTOR_ON | WD1770_ST_SPIN_UP), 0);
}

TEST_F(Wd1770, ForceInterruptEndsATransfer) {
  attach();
  wd1770_store(2, 1, 0);
  cmd(0x90);
  EXPECT_EQ(wd1770_read(3, 0), mark(1, 0, 0));
  cmd(0xd0);
  // A count of -1 means that no transfer is in progress; data reads then repeat the same byte.
  EXPECT_EQ(wd1770[0].count, -1);
  const uint8_t data = wd1770_read(3, 0);
  EXPECT_EQ(wd1770_read(3, 0), data);
  // A pending write is dropped as well.
  cmd(0xa0);
  cmd(0xd0);
  // With the write dropped, these bytes must not reach sector 1, which is image sectors 0 and 1 of
  // track 1.
  for (int i = 0; i < 512; i++) wd1770_store(3, 0, 0);
  wd1770_detach_image(image.get(), 8);
  bytes_t want(256);
  for (int i = 0; i < 256; i++) want[i] = mark(1, 0, i);
  EXPECT_EQ(file_sector(1, 0), want);
}

TEST_F(Wd1770, ReadAddressGivesTheHeadOnlyOnA1581) {
  attach();
  wd1770_store(3, 33, 0);
  cmd(0x10);
  cmd(0xc0);
  EXPECT_EQ(status() & WD1770_ST_RNF, 0);
  const bytes_t id = drain();
  // Track, side, sector and length code, then two bytes left unchecked. Length code 2 stands for
  // 128 << 2 = 512 bytes.
  ASSERT_EQ(id.size(), 6u);
  EXPECT_EQ(id[0], 33);
  EXPECT_EQ(id[1], 0);
  EXPECT_EQ(id[2], 1);
  EXPECT_EQ(id[3], 2);
  u->drive->type = DRIVE_TYPE_1571;
  cmd(0xc0);
  EXPECT_EQ(status() & (WD1770_ST_RNF | WD1770_ST_INDEX_DRQ), WD1770_ST_RNF);
  EXPECT_TRUE(drain().empty());
}

TEST_F(Wd1770, IndexPulseAndDiskChangeFollowTheirTimes) {
  EXPECT_EQ(wd1770_disk_changed(0), 1);  // no disk
  attach();
  EXPECT_EQ(wd1770_disk_changed(0), 1);
  pass(WD1770_DISK_CHANGE_CYCLES - 1);
  EXPECT_EQ(wd1770_disk_changed(0), 1);
  pass(1);
  EXPECT_EQ(wd1770_disk_changed(0), 0);
  // Zero marks that no disk change is pending any more.
  EXPECT_EQ(wd1770[0].attach_clock, 0u);
  // One frame in eleven shows the index hole (type I status).
  cmd(0xd0);
  // After a force interrupt the status is of type I, where the bit shared with DRQ shows the index
  // hole.
  int seen = 0;
  for (int frame = 0; frame < 110; frame++) {
    wd1770_frame_tick();
    if (status() & WD1770_ST_INDEX_DRQ) seen++;
  }
  // 110 frames are ten whole periods of eleven, so the count is 10 wherever the counter started.
  EXPECT_EQ(seen, 10);
  // Units of other types do not count.
  u->drive->type = DRIVE_TYPE_1571;
  const int before = wd1770[0].index_counter;
  wd1770_frame_tick();
  EXPECT_EQ(wd1770[0].index_counter, before);
}

TEST_F(Wd1770, AReadOnlyImageIsWriteProtectedAndAFailedWriteSaysSo) {
  attach(true);
  cmd(0x00);
  EXPECT_EQ(status() & WD1770_ST_WRITE_PROTECT, WD1770_ST_WRITE_PROTECT);
  wd1770_store(2, 1, 0);
  cmd(0xa0);
  for (int i = 0; i < 512; i++) wd1770_store(3, 0xee, 0);
  EXPECT_EQ(status() & WD1770_ST_RNF, WD1770_ST_RNF);
  // The message uses image numbering: track register 0 and sector 1 become T:1 S:0.
  EXPECT_NE(okra_test::log_text().find("Cannot write T:1 S:0 to disk image."), std::string::npos);
  wd1770_detach_image(image.get(), 8);
  bytes_t want(256);
  for (int i = 0; i < 256; i++) want[i] = mark(1, 0, i);
  EXPECT_EQ(file_sector(1, 0), want);
}

TEST_F(Wd1770, CommandsTheImageCannotServeEndWithoutData) {
  // No image at all.
  wd1770_store(2, 1, 0);
  cmd(0x80);
  EXPECT_EQ(status() & (WD1770_ST_RNF | WD1770_ST_INDEX_DRQ), WD1770_ST_RNF);
  cmd(0xa0);
  for (int i = 0; i < 512; i++) wd1770_store(3, 0, 0);
  EXPECT_EQ(status() & WD1770_ST_RNF, WD1770_ST_RNF);
  attach();
  // Sector numbers outside 1-10, and a multiple read starting past the last sector.
  for (uint8_t command : {0x80, 0x90, 0xa0, 0xb0}) {
    for (int sector : {0, 11, 255}) {
      SCOPED_TRACE(::testing::Message() << "command " << int(command) << " sector " << sector);
      wd1770_store(2, static_cast<uint8_t>(sector), 0);
      cmd(command);
      // Even ten sectors, 5120 bytes, would fit within the limit, so a command wrongly accepted
      // would still finish and fail the check below instead of hanging.
      for (int i = 0; i < 6000 && (status() & WD1770_ST_INDEX_DRQ); i++) {
        if (command & 0x20)
          wd1770_store(3, 0x11, 0);
        else
          wd1770_read(3, 0);
      }
      EXPECT_EQ(status() & (WD1770_ST_RNF | WD1770_ST_INDEX_DRQ), WD1770_ST_RNF);
    }
  }
  // Only a D81 is taken.
  okra_test::image_handle_t d64;
  const std::string d64_path = okra_test::scratch_path("plain.d64");
  ASSERT_TRUE(okra_test::write_bytes(d64_path, bytes_t(174848)));
  ASSERT_EQ(d64.open(d64_path), 0);
  // Device 9 is index 1, which has had no image so far; the refused D64 must leave it that way.
  EXPECT_EQ(wd1770_attach_image(d64.get(), 9), -1);
  EXPECT_EQ(wd1770_detach_image(d64.get(), 9), -1);
  EXPECT_EQ(wd1770_detach_image(nullptr, 9), -1);
  EXPECT_EQ(wd1770[1].image, nullptr);
}

TEST_F(Wd1770, AClockShiftKeepsTheTimers) {
  attach();
  cmd(0x08);
  pass(30);
  const cpu_clock_t busy = wd1770[0].busy_start;
  // The stored times and the unit's clock must go back by the same 500 cycles, or the elapsed
  // times would jump.
  wd1770_clock_overflow(500, &wd1770[0]);
  *u->clock -= 500;
  EXPECT_EQ(wd1770[0].busy_start, busy - 500);
  // 30 + BUSY - 31 is one cycle short of the busy time, so the next single cycle has to end it.
  pass(WD1770_BUSY_CYCLES - 31);
  EXPECT_EQ(status() & WD1770_ST_BUSY, WD1770_ST_BUSY);
  pass(1);
  EXPECT_EQ(status() & (WD1770_ST_BUSY | WD1770_ST_SPIN_UP), WD1770_ST_SPIN_UP);
}

}  // namespace
