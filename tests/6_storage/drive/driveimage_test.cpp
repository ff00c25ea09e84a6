// A disk image in a true 1541: converted into GCR tracks and written back byte for byte,
// the error codes of a D64's error information on the tracks, the 40-track extension by
// policy, and detaching.
#include "drive/driveimage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "storage/gcr.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

// A D64 is one 256-byte block per sector. The 35 tracks hold 683 blocks, so 683 * 256 = 174848
// bytes. Five more tracks of 17 sectors make 768 blocks, or 196608 bytes.
constexpr size_t D64_SIZE = 174848;
constexpr size_t D64_40_SIZE = 196608;

// The byte offset of a sector in a D64.
size_t d64_offset(unsigned int track, unsigned int sector) {
  // Tracks count from 1 and sectors from 0, so the sectors of all earlier tracks are summed first.
  // Track 18, sector 0 lies behind 17 * 21 = 357 blocks, at byte 91392.
  size_t blocks = 0;
  for (unsigned int t = 1; t < track; t++) blocks += disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
  return (blocks + sector) * 256;
}

// These live outside the fixture so that the question hook can reach them without a capture; SetUp
// zeroes both before each test.
int questions;
int answer;

// Sets up unit 8 by hand and starts no drive CPU: the tests call the attach, write-back and detach
// functions directly and play the DOS's part themselves.
class DriveImage : public okra_test::DiskImageTest {
 protected:
  drive_state_t *d = nullptr;
  okra_test::image_handle_t image;

  void SetUp() override {
    DiskImageTest::SetUp();
    drive_alloc_units();
    d = drive_units[0]->drive;
    d->type = DRIVE_TYPE_1541;
    d->gcr = gcr_alloc_image();
    d->log = LOG_CHANNEL_DEFAULT;
    // Half tracks count double, so 36 puts the head on track 18.
    d->half_track = 36;
    questions = 0;
    answer = 0;
    drive_extend_question = [](int) {
      questions++;
      return answer;
    };
  }
  void TearDown() override {
    drive_extend_question = nullptr;
    image.close();
    drive_teardown();
  }
  // The fixed seed gives the same bytes on each run. The extra bytes stay zero, for the caller to
  // fill with error information.
  okra_test::bytes_t random_d64(size_t extra = 0) {
    okra_test::bytes_t b(D64_SIZE + extra);
    std::mt19937 rng(64);
    for (size_t i = 0; i < D64_SIZE; i++) b[i] = static_cast<uint8_t>(rng());
    return b;
  }
  void attach(const okra_test::bytes_t &bytes) {
    ASSERT_TRUE(okra_test::write_bytes(path("a.d64"), bytes));
    ASSERT_EQ(image.open(path("a.d64")), 0);
    ASSERT_EQ(driveimage_attach_to_unit(image.get(), 8), 0);
    ASSERT_EQ(d->gcr_loaded, 1);
  }
  // The write-back takes the track under the head, so the head moves there first. The dirty flag
  // is set by hand because no drive code wrote anything.
  void write_back_track(unsigned int track) {
    drive_set_half_track(static_cast<int>(track * 2), d);
    d->track_dirty = 1;
    drive_gcr_track_write_back(d);
  }
};

TEST_F(DriveImage, EveryTrackWrittenBackGivesTheSameImage) {
  const okra_test::bytes_t original = random_d64();
  attach(original);
  EXPECT_EQ(d->disk_id[0], original[d64_offset(18, 0) + 0xa2]);
  EXPECT_EQ(d->disk_id[1], original[d64_offset(18, 0) + 0xa3]);
  // The tracks hold the sectors: read back through the GCR codec.
  uint8_t sector[256];
  // The GCR tracks are indexed from 0, so index 16 is track 17; sector 20 is the last of its 21.
  ASSERT_EQ(gcr_fetch_sector(d->gcr->data[16], d->gcr->track_size[16], sector, 17, 20), 0);
  EXPECT_EQ(std::memcmp(sector, &original[d64_offset(17, 20)], 256), 0);
  // At 300 rpm a turn takes 0.2 s. Bit cells of 3.25 microseconds on the outer tracks give 7692
  // whole bytes, and cells of 4 microseconds on the inner ones give 6250.
  EXPECT_EQ(d->gcr->track_size[0], 7692u);
  EXPECT_EQ(d->gcr->track_size[34], 6250u);
  for (unsigned int t = 1; t <= 35; t++) write_back_track(t);
  EXPECT_EQ(d->track_dirty, 0);
  image.close();
  EXPECT_EQ(okra_test::read_bytes(path("a.d64")), original);
}

TEST_F(DriveImage, ErrorCodesShapeTheTracks) {
  okra_test::bytes_t bytes = random_d64(683);
  const size_t info = D64_SIZE;
  // The error information has one byte per block, in the order of the sectors: track 5, sector 0
  // is entry 4 * 21 = 84.
  auto block = [](unsigned int t, unsigned int s) { return d64_offset(t, s) / 256; };
  // Error bytes as D64 files keep them: 1 no error, 3 no sync (DOS error 21), 4 no data
  // block (22), 5 checksum error (23).
  for (size_t i = 0; i < 683; i++) bytes[info + i] = 1;
  bytes[info + block(5, 0)] = 3;
  bytes[info + block(6, 3)] = 4;
  bytes[info + block(7, 4)] = 5;
  attach(bytes);
  const uint8_t *t5 = d->gcr->data[4];
  // One sector with code 3 blanks its whole track, since a track of zeros has no run of ones to
  // make a sync.
  EXPECT_TRUE(std::all_of(t5, t5 + GCR_MAX_TRACK_SIZE, [](uint8_t b) { return b == 0; }));
  uint8_t data[GCR_DATA_BLOCK_SIZE];
  // Finds the sector's header, then the next sync after it, which starts the data block. Decoded,
  // byte 0 is the block mark, 1 to 256 are the data and 257 is their XOR.
  auto data_block = [&](unsigned int t, unsigned int s) {
    uint8_t *track = d->gcr->data[t - 1];
    const unsigned int len = d->gcr->track_size[t - 1];
    uint8_t *h = gcr_find_header(t, s, track, len);
    ASSERT_NE(h, nullptr);
    uint8_t *sync = gcr_find_sync(h, track, len);
    ASSERT_NE(sync, nullptr);
    gcr_decode_block(data, sync, track, len);
  };
  data_block(6, 3);
  // A data block normally starts with 7; with another mark the DOS finds no data block behind the
  // header.
  EXPECT_EQ(data[0], 0xff);
  data_block(7, 4);
  EXPECT_EQ(data[0], 0x07);
  uint8_t sum = 0;
  for (int i = 1; i <= 256; i++) sum ^= data[i];
  // The inverted checksum differs from the right one in every bit, while the mark and the data
  // stay readable.
  EXPECT_EQ(data[257], static_cast<uint8_t>(~sum));
  // The neighbour on the same track must keep a good checksum: code 5 touches its own sector
  // alone.
  data_block(7, 5);
  sum = 0;
  for (int i = 1; i <= 256; i++) sum ^= data[i];
  EXPECT_EQ(data[257], sum);
}

// Writes a track 36 of our own into the GCR image, as a DOS that formats it would.
void put_track_36(drive_state_t *d, uint8_t fill) {
  uint8_t *track = d->gcr->data[35];
  // 0x55 alternates ones and zeros, so the gaps between sectors cannot be taken for a sync.
  std::memset(track, 0x55, GCR_MAX_TRACK_SIZE);
  const unsigned int len = d->gcr->track_size[35];
  // The 17 sectors start at even distances around the track, and each is filled with its own
  // value, fill + s, so a misplaced sector would show.
  for (unsigned int s = 0; s < 17; s++) {
    uint8_t block[GCR_DATA_BLOCK_SIZE] = {};
    block[0] = 7;
    std::memset(block + 1, fill + s, 256);
    uint8_t sum = 0;
    for (int i = 1; i <= 256; i++) sum ^= block[i];
    block[257] = sum;
    gcr_encode_sector(block, track + len * s / 17, 36, s, d->disk_id[0], d->disk_id[1], 1);
  }
}

TEST_F(DriveImage, Track36GrowsTheImageOnlyAsThePolicySays) {
  attach(random_d64());
  // Policy 0: never, and nothing written.
  d->extend_policy = 0;
  put_track_36(d, 0x40);
  write_back_track(36);
  // The flag stays set because the track was not written.
  EXPECT_EQ(d->track_dirty, 1);
  EXPECT_EQ(okra_test::read_bytes(path("a.d64")).size(), D64_SIZE);
  // Policy 1: asked once; after a no, neither asked nor written again.
  d->extend_policy = 1;
  // Two write-backs must raise one question: the refusal is remembered.
  answer = 0;
  write_back_track(36);
  write_back_track(36);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(okra_test::read_bytes(path("a.d64")).size(), D64_SIZE);
  // Policy 2: grows to 40 tracks without asking; tracks 37-40 are zeros.
  d->extend_policy = 2;
  // Policy 2 goes ahead in spite of the earlier no, and the count of questions stays at 1.
  write_back_track(36);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(d->track_dirty, 0);
  image.close();
  const okra_test::bytes_t grown = okra_test::read_bytes(path("a.d64"));
  ASSERT_EQ(grown.size(), D64_40_SIZE);
  EXPECT_EQ(grown[d64_offset(36, 0)], 0x40);
  // Sector 16 was filled with 0x40 + 16 = 0x50, and this is its last byte.
  EXPECT_EQ(grown[d64_offset(36, 16) + 255], 0x50);
  EXPECT_TRUE(std::all_of(grown.begin() + static_cast<long>(d64_offset(37, 0)), grown.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(DriveImage, DetachWritesBackAndClearsTheTracks) {
  okra_test::bytes_t original = random_d64();
  attach(original);
  // A changed sector on track 18, as the DOS would leave it.
  uint8_t changed[256];
  std::memset(changed, 0xa5, sizeof changed);
  drive_set_half_track(36, d);
  // This changes only the GCR track in memory. The dirty flag below is what makes the detach carry
  // it into the file.
  ASSERT_EQ(gcr_store_sector(d->gcr->data[17], d->gcr->track_size[17], changed, 18, 1), 0);
  d->track_dirty = 1;
  ASSERT_EQ(driveimage_detach_from_unit(image.get(), 8), 0);
  EXPECT_EQ(d->image, nullptr);
  EXPECT_EQ(d->gcr_loaded, 0);
  EXPECT_TRUE(std::all_of(&d->gcr->data[0][0], &d->gcr->data[0][0] + sizeof d->gcr->data,
                          [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(d->gcr->track_size[17], 7142u);  // the lengths stay
  image.close();
  const okra_test::bytes_t after = okra_test::read_bytes(path("a.d64"));
  EXPECT_EQ(std::memcmp(&after[d64_offset(18, 1)], changed, 256), 0);
  // With the same sector patched into the original, the full comparison shows that no other byte
  // of the file changed.
  std::memcpy(&original[d64_offset(18, 1)], changed, 256);
  EXPECT_EQ(after, original);
}

TEST_F(DriveImage, ImageTypesTheDriveDoesNotTakeAreRefused) {
  struct row_t {
    int drive;
    unsigned int image;
    int result;
  };
  const row_t rows[] = {
      {DRIVE_TYPE_1541, DISK_IMAGE_TYPE_D64, 0},  {DRIVE_TYPE_1541, DISK_IMAGE_TYPE_D71, -1},
      {DRIVE_TYPE_1571, DISK_IMAGE_TYPE_D71, 0},  {DRIVE_TYPE_1571, DISK_IMAGE_TYPE_D81, -1},
      {DRIVE_TYPE_1581, DISK_IMAGE_TYPE_D81, 0},  {DRIVE_TYPE_1581, DISK_IMAGE_TYPE_D64, -1},
      {DRIVE_TYPE_8050, DISK_IMAGE_TYPE_D80, 0},  {DRIVE_TYPE_4040, DISK_IMAGE_TYPE_D67, 0},
      {DRIVE_TYPE_NONE, DISK_IMAGE_TYPE_D64, -1}, {DRIVE_TYPE_1541, DISK_IMAGE_TYPE_G64, 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.drive << " " << r.image);
    d->type = r.drive;
    EXPECT_EQ(driveimage_check_type(r.image, 0), r.result);
  }
  EXPECT_EQ(driveimage_attach_to_unit(image.get(), 12), -1);
}

}  // namespace
