/*
 * Checks what disk_image_create writes for each type: exact size, blank contents and the headers
 * of the KRD and G64 formats. Files are examined as raw bytes and then mostly opened again through
 * the image layer, so creation and probing have to agree. The last tests cover refused types, bad
 * paths and a device that is full.
 */
#include "storage/diskimage/fsimage_create.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "storage/gcr.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::image_handle_t;

class Create : public okra_test::DiskImageTest {};

// The top byte is widened to unsigned first, because a value of 128 or more shifted by 24 would
// not fit a signed int.
uint32_t le32(const bytes_t &d, size_t at) {
  return d[at] | (d[at + 1] << 8) | (d[at + 2] << 16) | (uint32_t{d[at + 3]} << 24);
}

// The G64 size is 684 bytes of header and tables, 12 + 2 * 84 * 4, plus 42 records of 2 length
// bytes and 7928 track bytes.
TEST_F(Create, BlankBlockImagesHaveTheirExactSizeAndOpenAgain) {
  struct row_t {
    disk_image_type type;
    size_t size;
    unsigned int tracks;
  } rows[] = {
      {0, 64 + 683 * 256, 35}, {1541, 174848, 35}, {1571, 349696, 70},  {1581, 819200, 80},
      {2040, 176640, 35},      {8050, 533248, 77}, {8250, 1066496, 154}, {100, 684 + 42 * 7930, 42},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.type);
    std::string name = path("blank" + std::to_string(r.type));
    ASSERT_EQ(disk_image_create(name.c_str(), r.type), 0);
    bytes_t data = okra_test::read_bytes(name);
    ASSERT_EQ(data.size(), r.size);
    // A blank G64 is not zeros: its tracks hold encoded empty sectors.
    if (r.type != 100) {
      size_t start = r.type == 0 ? 64 : 0;
      EXPECT_TRUE(std::all_of(data.begin() + static_cast<long>(start), data.end(), [](uint8_t b) { return b == 0; }));
    }
    image_handle_t image;
    ASSERT_EQ(image.open(name), 0);
    EXPECT_EQ(image->type, r.type);
    EXPECT_EQ(image->tracks, r.tracks);
  }
}

TEST_F(Create, KrdHeader) {
  ASSERT_EQ(disk_image_create(path("a.krd").c_str(), 0), 0);
  bytes_t d = okra_test::read_bytes(path("a.krd"));
  const uint8_t header[9] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, 35, 1};
  EXPECT_EQ(std::memcmp(d.data(), header, 9), 0);
  EXPECT_TRUE(std::all_of(d.begin() + 9, d.begin() + 64, [](uint8_t b) { return b == 0; }));
}

TEST_F(Create, BlankG64Layout) {
  ASSERT_EQ(disk_image_create(path("a.g64").c_str(), 100), 0);
  bytes_t d = okra_test::read_bytes(path("a.g64"));
  ASSERT_EQ(d.size(), 333744u);
  // Comparing 12 bytes goes past the zero after the signature: 0x54 is 84 half-tracks, and 0xF8
  // 0x1E is 7928, low byte first.
  EXPECT_EQ(std::memcmp(d.data(), "GCR-1541\0\x54\xf8\x1e", 12), 0);
  const unsigned int sizes[4] = {6250, 6666, 7142, 7692};
  for (unsigned int i = 0; i < 84; i++) {
    SCOPED_TRACE(i);
    unsigned int track = i / 2 + 1;
    unsigned int zone = track <= 17 ? 3 : track <= 24 ? 2 : track <= 30 ? 1 : 0;
    // Odd entries are the half-tracks in between and stay 0. Entry 34 is track 18, at 684 + 17 *
    // 7930 = 135494.
    EXPECT_EQ(le32(d, 12 + 4 * i), i % 2 ? 0u : 684 + (i / 2) * 7930);
    EXPECT_EQ(le32(d, 12 + 4 * 84 + 4 * i), i % 2 ? 0u : zone);
    if (i % 2) continue;
    size_t rec = 684 + (i / 2) * 7930;
    EXPECT_EQ(d[rec] | (d[rec + 1] << 8), sizes[zone]);
  }
  // Track 18: 19 sectors in 6840 of its 7142 bytes, the rest of the record 0xFF.
  size_t rec = 684 + 17 * 7930 + 2;
  EXPECT_TRUE(std::all_of(d.begin() + static_cast<long>(rec + 6840), d.begin() + static_cast<long>(rec + 7928),
                          [](uint8_t b) { return b == 0xFF; }));
  for (unsigned int s = 0; s < 19; s++) {
    uint8_t header[8];
    // Each sector takes 360 bytes and starts with five sync bytes; the next ten decode to the
    // eight header bytes.
    gcr_decode_5to4(&d[rec + s * 360 + 5], header);
    gcr_decode_5to4(&d[rec + s * 360 + 10], header + 4);
    // The second byte is the XOR of sector, track and both ID bytes; equal IDs cancel out, which
    // leaves 18 ^ s.
    const uint8_t expect[8] = {0x08, static_cast<uint8_t>(18 ^ s), static_cast<uint8_t>(s), 18, 0xA0, 0xA0, 0x0F, 0x0F};
    EXPECT_EQ(std::memcmp(header, expect, 8), 0) << s;
  }
  // The last sector must reach right up to the filler.
  EXPECT_NE(d[rec + 6839], 0xFF);
  // Every sector of the disk reads back as 256 zeros.
  image_handle_t image;
  ASSERT_EQ(image.open(path("a.g64")), 0);
  unsigned int sectors = 0;
  for (unsigned int t = 1; t <= 42; t++)
    for (unsigned int s = 0; s < disk_image_track_sectors(1541, t); s++) {
      uint8_t buf[256];
      std::memset(buf, 0x77, sizeof buf);
      ASSERT_EQ(disk_image_get_sector(image.get(), buf, t, s), 0) << t << "/" << s;
      ASSERT_TRUE(std::all_of(buf, buf + 256, [](uint8_t b) { return b == 0; }));
      sectors++;
    }
  // 683 sectors on tracks 1 to 35 and 7 * 17 on tracks 36 to 42.
  EXPECT_EQ(sectors, 802u);
}

TEST_F(Create, RefusedTypesAndPaths) {
  EXPECT_EQ(disk_image_create(path("x").c_str(), 1531), -1);
  EXPECT_TRUE(logged("Disk Create: Error - Wrong image type.  Cannot create disk image."));
  // The type is refused before a file is made.
  EXPECT_FALSE(okra_test::file_exists(path("x")));
  std::string bad = path("no/such/dir.d64");
  EXPECT_EQ(disk_image_create(bad.c_str(), 1541), -1);
  EXPECT_TRUE(logged("Disk Create: Error - Cannot create disk image `" + bad + "'."));
  EXPECT_EQ(disk_image_create(nullptr, 1541), -1);
}

TEST_F(Create, FullDiskFailsTheCreation) {
  // On Linux this device opens normally but fails writes for lack of space, so the error must be
  // noticed while writing. The three types cover a plain image, one with a header, and a GCR
  // image.
  if (!okra_test::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(disk_image_create("/dev/full", 1541), -1);
  EXPECT_EQ(disk_image_create("/dev/full", 0), -1);
  EXPECT_EQ(disk_image_create("/dev/full", 100), -1);
}

}  // namespace
