/*
 * Checks the sector interface of disk images, from the geometry lookups to reads and writes that
 * reach the host file. The geometry tests need no file at all; the others mostly create or write
 * an image, open it through image_handle_t and compare with the raw bytes on disk. numbered_d64
 * supplies contents that tell which block was read. Refusals show in the return value and often in
 * a log line too: on a file image a bad read gives a DOS error number such as 66 or 74, a bad
 * write gives -1.
 */
#include "storage/diskimage/diskimage.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <zlib.h>

#include "storage/diskimage/fsimage_create.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::image_handle_t;

class DiskImage : public okra_test::DiskImageTest {};

// The rows sit on both sides of the zone edges, where a map that is off by one would show: a 1541
// drops from 21 to 19 sectors between tracks 17 and 18. Track 36 of a 1571 starts the second side
// with 21 again.
TEST_F(DiskImage, SectorsPerTrackByMap) {
  struct row_t {
    disk_image_type type;
    unsigned int track, sectors;
  } rows[] = {
      {0, 1, 21},      {1541, 17, 21}, {1541, 18, 19}, {1541, 24, 19}, {1541, 25, 18}, {1541, 30, 18},
      {1541, 31, 17},  {1541, 42, 17}, {1571, 35, 17}, {1571, 36, 21}, {1571, 53, 19}, {1571, 70, 17},
      {2040, 17, 21},  {2040, 18, 20}, {2040, 24, 20}, {2040, 25, 18}, {2040, 35, 17}, {8050, 39, 29},
      {8050, 40, 27},  {8050, 53, 27}, {8050, 54, 25}, {8050, 64, 25}, {8050, 65, 23}, {8250, 77, 23},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " track " << r.track);
    EXPECT_EQ(disk_image_track_sectors(r.type, r.track), r.sectors);
  }
  // Valid lookups must not log anything.
  EXPECT_TRUE(okra_test::console_lines().empty());
}

TEST_F(DiskImage, SectorsPerTrackRefusesOtherTypesAndTracksBeyondTheMap) {
  EXPECT_EQ(disk_image_track_sectors(100, 1), 0u);
  EXPECT_TRUE(logged("Disk Access: Unknown disk type 100.  Cannot calculate sectors per track"));
  // Type 1581 is a supported image, yet it has no sector map here and gets 0 like an unknown type.
  EXPECT_EQ(disk_image_track_sectors(1581, 1), 0u);
  EXPECT_EQ(disk_image_track_sectors(8250, 78), 0u);
  EXPECT_TRUE(logged("Disk Access: Track 78 exceeds sector map."));
  // The 1541 map goes on to track 42, beyond the usual 35, so 43 is the first track refused.
  EXPECT_EQ(disk_image_track_sectors(1541, 43), 0u);
  EXPECT_EQ(disk_image_track_sectors(1571, 71), 0u);
  EXPECT_EQ(disk_image_track_sectors(2040, 36), 0u);
  EXPECT_EQ(disk_image_track_sectors(1541, 0), 0u);
}

// These functions take a track index counted from 0: index 17 is track 18, the first of zone 2.
// For the 1571 the pattern starts over at index 35.
TEST_F(DiskImage, SpeedZones) {
  unsigned int expect_1541[42];
  for (unsigned int i = 0; i < 42; i++) expect_1541[i] = i < 17 ? 3 : i < 24 ? 2 : i < 30 ? 1 : 0;
  for (unsigned int i = 0; i < 42; i++) EXPECT_EQ(disk_image_zone_of_track_1541(i), expect_1541[i]) << i;
  for (unsigned int i = 0; i < 70; i++)
    EXPECT_EQ(disk_image_zone_of_track_1571(i), expect_1541[i % 35]) << i;
}

// A block number counts the sectors before the wanted one: 18/0 is 17 * 21 = 357, and 80/39 of a
// D81 is 79 * 40 + 39 = 3199. The upper limit is the track count of the image, not just the map:
// track 36 is refused with 35 tracks, while track 40 is accepted with 40.
TEST_F(DiskImage, BlockNumbers) {
  struct row_t {
    disk_image_type type;
    unsigned int tracks, track, sector;
    int block;
  } rows[] = {
      {1541, 35, 1, 0, 0},     {1541, 35, 18, 0, 357},   {1541, 35, 35, 16, 682}, {1541, 40, 40, 16, 767},
      {1541, 35, 36, 0, -1},   {1541, 35, 0, 0, -1},     {1541, 35, 1, 21, -1},   {1541, 35, 18, 19, -1},
      {0, 35, 18, 0, 357},     {100, 35, 18, 0, 357},    {100, 35, 36, 0, -1},    {100, 42, 42, 16, 801},
      {1571, 70, 36, 0, 683},  {1571, 70, 70, 16, 1365}, {1571, 70, 71, 0, -1},   {1571, 70, 53, 19, -1},
      {1581, 80, 80, 39, 3199}, {1581, 80, 1, 40, -1},   {1581, 80, 81, 0, -1},   {2040, 35, 18, 0, 357},
      {2040, 35, 35, 16, 689}, {2040, 35, 18, 20, -1},   {8050, 77, 77, 22, 2082}, {8050, 77, 78, 0, -1},
      {8250, 154, 78, 0, 2083}, {8250, 154, 154, 22, 4165}, {8250, 154, 155, 0, -1}, {8250, 154, 65, 23, -1},
      {1234, 35, 1, 0, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " " << r.track << "/" << r.sector);
    // A cleared handle without media is enough, since the lookup works from the type and track
    // count set here.
    disk_image_handle_t image = {};
    image.type = r.type;
    image.tracks = r.tracks;
    EXPECT_EQ(disk_image_block_number(&image, r.track, r.sector), r.block);
  }
}

TEST_F(DiskImage, NewHandleIsClearedAndCarriesItsName) {
  disk_image_handle_t *image = disk_image_alloc();
  EXPECT_EQ(image->media, nullptr);
  EXPECT_EQ(image->gcr, nullptr);
  EXPECT_EQ(image->device, 0);
  disk_image_media_new(image);
  ASSERT_NE(image->media, nullptr);
  EXPECT_EQ(disk_image_media_get_file(image), nullptr);
  disk_image_set_name(image, mem_strdup("a.d64"));
  EXPECT_STREQ(disk_image_get_name(image), "a.d64");
  disk_image_media_set_name(image, mem_strdup("b.d64"));
  EXPECT_STREQ(disk_image_media_get_name(image), "b.d64");
  disk_image_log_attached(image, LOG_CHANNEL_DEFAULT, 8, "VDrive");
  disk_image_log_detached(image, LOG_CHANNEL_DEFAULT, 9, "Drive");
  // The log shows the name that was set last.
  EXPECT_TRUE(logged("Unit 8: VDrive disk image attached: b.d64."));
  EXPECT_TRUE(logged("Unit 9: Drive disk image detached: b.d64."));
  // Closing a null handle counts as success, unlike closing a handle of another device kind, which
  // gives -1 in the next test.
  EXPECT_EQ(disk_image_close_media(nullptr), 0);
  // The media goes before the handle that points to it; the pointer is cleared, and both calls
  // also accept null.
  disk_image_media_delete(image);
  EXPECT_EQ(image->media, nullptr);
  disk_image_free(image);
  disk_image_free(nullptr);
  disk_image_media_delete(nullptr);
}

TEST_F(DiskImage, OtherDeviceKindsAreRefused) {
  disk_image_handle_t *image = disk_image_alloc();
  // The kind must be set before disk_image_media_new, which decides by it whether to make any
  // media.
  image->device = DISK_IMAGE_DEVICE_RAW;
  disk_image_media_new(image);
  EXPECT_EQ(image->media, nullptr);
  EXPECT_TRUE(logged("Disk Access: Error - Unknow image device 2."));
  // Without media there is no place for a name, so it reads back as null.
  disk_image_set_name(image, mem_strdup("x"));
  EXPECT_EQ(disk_image_get_name(image), nullptr);
  uint8_t buf[256];
  // Even in-range sectors give -1 here, not a DOS error number.
  EXPECT_EQ(disk_image_get_sector(image, buf, 1, 0), -1);
  EXPECT_EQ(disk_image_put_sector(image, buf, 1, 0), -1);
  EXPECT_EQ(disk_image_open_media(image), -1);
  EXPECT_EQ(disk_image_close_media(image), -1);
  disk_image_free(image);
}

// A 35-track D64 whose every sector holds its own block number, and error bytes 0 to 255.
bytes_t numbered_d64(bool error_info) {
  // 683 is 17 * 21 + 7 * 19 + 6 * 18 + 5 * 17, the sectors of 35 tracks.
  bytes_t d(683 * 256);
  // Only the low eight bits of the number fit: block 357 starts with 101. The XOR with the
  // position makes the bytes within a sector differ, so a shifted read shows as well.
  for (unsigned int b = 0; b < 683; b++)
    for (unsigned int i = 0; i < 256; i++) d[b * 256 + i] = static_cast<uint8_t>(b ^ i);
  // The error bytes follow the data, one for each block, and make the file 683 bytes longer.
  if (error_info)
    for (unsigned int b = 0; b < 683; b++) d.push_back(static_cast<uint8_t>(b));
  return d;
}

TEST_F(DiskImage, ErrorBytesBecomeDosErrorsAndTheDataIsReadAllTheSame) {
  ASSERT_TRUE(okra_test::write_bytes(path("e.d64"), numbered_d64(true)));
  image_handle_t image;
  ASSERT_EQ(image.open(path("e.d64")), 0);
  ASSERT_NE(image->media->error_info, nullptr);
  // Error byte of block b is b: track 1 holds blocks 0-20.
  const int expect[21] = {0, 0, 20, 21, 22, 23, 0, 25, 26, 27, 28, 29, 0, 0, 0, 74, 24, 0, 0, 0, 0};
  // Codes without a DOS error come back as 0: byte 2 becomes 20 and byte 15 becomes 74, but byte 6
  // gives 0. The buffer is filled with 0xEE first, so the checks prove that data arrives even when
  // an error is returned.
  for (unsigned int s = 0; s < 21; s++) {
    uint8_t buf[256];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, s), expect[s]) << s;
    EXPECT_EQ(buf[0], s);
    EXPECT_EQ(buf[255], s ^ 255);
  }
}

TEST_F(DiskImage, SectorsReadAndWrittenAtTheirBlocks) {
  struct row_t {
    disk_image_type type;
    const char *name;
    unsigned int track, sector;
    long offset;
  } rows[] = {
      {1541, "a.d64", 18, 0, 357 * 256},    {0, "a.krd", 18, 0, 357 * 256 + 64},  {1571, "a.d71", 36, 0, 683 * 256},
      {1581, "a.d81", 80, 39, 3199 * 256},  {2040, "a.d67", 35, 16, 689 * 256},   {8050, "a.d80", 77, 22, 2082 * 256},
      {8250, "a.d82", 78, 0, 2083 * 256},
  };
  // Each sector is written through the layer and then looked up in the file at block * 256, plus
  // 64 for the header of type 0. Several rows use the very last sector of the image.
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(disk_image_create(path(r.name).c_str(), r.type), 0);
    image_handle_t image;
    ASSERT_EQ(image.open(path(r.name)), 0);
    EXPECT_EQ(image->type, r.type);
    uint8_t data[256];
    // 7 is odd, so all 256 values differ and misplaced bytes can't match by chance.
    for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(disk_image_put_sector(image.get(), data, r.track, r.sector), 0);
    // The stream is flushed: the file holds the data while the image stays open.
    bytes_t file = okra_test::read_bytes(path(r.name));
    // Must hold before the comparison below, which would otherwise read past the buffer.
    ASSERT_GE(file.size(), static_cast<size_t>(r.offset + 256));
    EXPECT_EQ(std::memcmp(file.data() + r.offset, data, 256), 0);
    uint8_t back[256] = {};
    EXPECT_EQ(disk_image_get_sector(image.get(), back, r.track, r.sector), 0);
    EXPECT_EQ(std::memcmp(back, data, 256), 0);
  }
}

TEST_F(DiskImage, OutsideTheGeometryReadsAs66AndWritesAsMinusOne) {
  ASSERT_TRUE(okra_test::write_bytes(path("e.d64"), numbered_d64(true)));
  bytes_t before = okra_test::read_bytes(path("e.d64"));
  image_handle_t image;
  ASSERT_EQ(image.open(path("e.d64")), 0);
  uint8_t buf[256] = {};
  // Track 36 of a 35-track image would be the error information: outside, too.
  const unsigned int cases[][2] = {{0, 0}, {1, 21}, {36, 0}, {43, 0}, {18, 19}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << "/" << c[1]);
    EXPECT_EQ(disk_image_get_sector(image.get(), buf, c[0], c[1]), 66);
    EXPECT_EQ(disk_image_put_sector(image.get(), buf, c[0], c[1]), -1);
  }
  EXPECT_TRUE(logged("Filesystem Image: Error - Track 0, Sector 0 out of bounds."));
  EXPECT_TRUE(logged("Filesystem Image: Error - Track: 1, Sector: 21 out of bounds."));
  // None of the refused writes may have touched the file.
  EXPECT_EQ(okra_test::read_bytes(path("e.d64")), before);
}

TEST_F(DiskImage, ReadOnlyImageRefusesEveryWrite) {
  ASSERT_TRUE(okra_test::write_bytes(path("r.d64"), numbered_d64(false)));
  bytes_t before = okra_test::read_bytes(path("r.d64"));
  image_handle_t image;
  ASSERT_EQ(image.open(path("r.d64"), true), 0);
  EXPECT_EQ(image->read_only, 1);
  EXPECT_TRUE(logged("Filesystem Image Probe: D64 disk image recognised: " + path("r.d64") + ", 35 tracks (read only)."));
  uint8_t buf[256] = {};
  // Tries tracks 1, 18 and 35.
  for (unsigned int t = 1; t <= 35; t += 17) EXPECT_EQ(disk_image_put_sector(image.get(), buf, t, 0), -1);
  EXPECT_TRUE(logged("Filesystem Image: Error - Attempt to write to read-only disk image."));
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, 0), 0);
  // Closed first, so that the comparison also covers anything written on closing.
  image.close();
  EXPECT_EQ(okra_test::read_bytes(path("r.d64")), before);
}

TEST_F(DiskImage, ClosedImageReadsAs74) {
  ASSERT_TRUE(okra_test::write_bytes(path("c.d64"), numbered_d64(false)));
  image_handle_t image;
  ASSERT_EQ(image.open(path("c.d64")), 0);
  // Only the media is closed; the handle keeps its type and name, so the calls below still reach
  // the image code and name the file in the log.
  ASSERT_EQ(disk_image_close_media(image.get()), 0);
  uint8_t buf[256] = {};
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, 0), 74);
  EXPECT_TRUE(logged("Filesystem Image: Error - Attempt to read without disk image."));
  EXPECT_EQ(disk_image_put_sector(image.get(), buf, 1, 0), -1);
  EXPECT_TRUE(logged("Filesystem Image: Error - Attempt to write without disk image."));
  EXPECT_EQ(disk_image_close_media(image.get()), -1);
  EXPECT_TRUE(logged("Filesystem Image: Error - Cannot close file `" + path("c.d64") + "'."));
}

// Compressed images are unpacked for reading and packed again when a changed image closes.
TEST_F(DiskImage, GzipImageWrittenBackWhenClosed) {
  bytes_t plain = numbered_d64(false);
  std::string name = path("z.d64.gz");
  gzFile gz = gzopen(name.c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  ASSERT_EQ(gzwrite(gz, plain.data(), static_cast<unsigned int>(plain.size())), static_cast<int>(plain.size()));
  ASSERT_EQ(gzclose(gz), Z_OK);
  uint8_t data[256];
  std::memset(data, 0x5A, sizeof data);
  {
    // The file is packed again when the handle goes out of scope, so the check has to follow this
    // block.
    image_handle_t image;
    ASSERT_EQ(image.open(name), 0);
    EXPECT_EQ(image->type, 1541u);
    uint8_t buf[256];
    ASSERT_EQ(disk_image_get_sector(image.get(), buf, 18, 0), 0);
    // Block 357 starts with its low byte, 101, which shows that the data was unpacked.
    EXPECT_EQ(buf[0], 357 & 0xFF);
    ASSERT_EQ(disk_image_put_sector(image.get(), data, 18, 0), 0);
  }
  gz = gzopen(name.c_str(), "rb");
  ASSERT_NE(gz, nullptr);
  // One byte of extra room lets gzread reveal an image that has grown.
  bytes_t back(plain.size() + 1);
  int n = gzread(gz, back.data(), static_cast<unsigned int>(back.size()));
  gzclose(gz);
  ASSERT_EQ(n, static_cast<int>(plain.size()));
  // The expected result is the old contents with only block 357 replaced.
  std::memcpy(plain.data() + 357 * 256, data, 256);
  back.resize(plain.size());
  EXPECT_TRUE(back == plain);
}

}  // namespace
