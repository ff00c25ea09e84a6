/*
 * Checks how a disk image is recognised, by its exact size or by its header, and when it is
 * refused. Files of chosen size and content are written to the fixture's directory and opened
 * through image_handle_t, then the type, the track count and the log are compared. The last test
 * instead hands the single probes a stream that runs dry partway. Log lines gather in one shared
 * list, so a loop that checks a message clears the list in each pass; otherwise a line from an
 * earlier row could satisfy the check.
 */
#include "storage/diskimage/fsimage_probe.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "storage/diskimage/fsimage.hpp"
#include "support/disk_image_fixture.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::image_handle_t;

class Probe : public okra_test::DiskImageTest {};

TEST_F(Probe, RecognisedBySize) {
  struct row_t {
    const char *label;
    size_t size;
    disk_image_type type;
    // The D71 and D82 rows count both sides in one number: 2 x 35 = 70 and 2 x 77 = 154.
    unsigned int tracks;
    bool error_info;
    const char *log_name;
  } rows[] = {
      {"d64 35", 174848, 1541, 35, false, "D64"},   {"d64 35 errors", 175531, 1541, 35, true, "D64"},
      {"d64 36", 179200, 1541, 36, false, "D64"},   {"d64 40", 196608, 1541, 40, false, "D64"},
      {"d64 40 errors", 197376, 1541, 40, true, "D64"}, {"d64 42", 205312, 1541, 42, false, "D64"},
      {"d64 42 errors", 206114, 1541, 42, true, "D64"}, {"d67", 176640, 2040, 35, false, "D67"},
      {"d71", 349696, 1571, 70, false, "D71"},      {"d71 errors", 351062, 1571, 70, true, "D71"},
      {"d81", 819200, 1581, 80, false, "D81"},      {"d80", 533248, 8050, 77, false, "D80"},
      {"d82", 1066496, 8250, 154, false, "D82"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    okra_test::console_lines().clear();
    bytes_t data(r.size, 0);
    // Images with error info carry one byte per block after all the sector data: 683 x 256 + 683 =
    // 175531 for 35 tracks. The last byte therefore belongs to the last block, sector 16 of the
    // last track, and its value 5 must come back from the read as DOS error 23.
    if (r.error_info) data[r.size - 1] = 5;  // the last block's error byte
    std::string name = path(std::string(r.label) + ".img");
    ASSERT_TRUE(okra_test::write_bytes(name, data));
    image_handle_t image;
    ASSERT_EQ(image.open(name), 0);
    EXPECT_EQ(image->type, r.type);
    EXPECT_EQ(image->tracks, r.tracks);
    EXPECT_EQ(image->read_only, 0);
    EXPECT_EQ(image->media->error_info != nullptr, r.error_info);
    if (r.error_info) {
      uint8_t buf[256];
      EXPECT_EQ(disk_image_get_sector(image.get(), buf, r.tracks, r.type == 1571 ? 16 : 16), 23);
    }
    EXPECT_TRUE(logged("Filesystem Image Probe: " + std::string(r.log_name) + " disk image recognised: " + name +
                       ", " + std::to_string(r.tracks) + " tracks."))
        << all_lines();
  }
}

TEST_F(Probe, SizesOfNoTypeAreRefused) {
  // Apart from 0 and 100, each size is one byte away from a valid one, such as 174847 and 174849
  // around 174848, so a probe that rounded to whole blocks or accepted a range would fail here.
  for (size_t size : {size_t{0}, size_t{100}, size_t{174847}, size_t{174849}, size_t{175530}, size_t{349697},
                      size_t{819199}, size_t{1066497}}) {
    SCOPED_TRACE(size);
    std::string name = path("odd.img");
    // The fill byte equals the first byte of the KRD header but not its second, 0x15, so a match
    // on the first byte alone must not be enough.
    ASSERT_TRUE(okra_test::write_bytes(name, bytes_t(size, 0x43)));
    okra_test::console_lines().clear();
    image_handle_t image;
    EXPECT_EQ(image.open(name), -1);
    // A handle whose open failed must still be usable for this query and report no file.
    EXPECT_EQ(disk_image_media_get_file(image.get()), nullptr);
    EXPECT_TRUE(logged("Filesystem Image: Unknown disk image `" + name + "'.")) << all_lines();
  }
}

TEST_F(Probe, MissingFileCannotBeOpened) {
  image_handle_t image;
  EXPECT_EQ(image.open(path("none.d64")), -1);
  EXPECT_TRUE(logged("Filesystem Image: Error - Cannot open file `" + path("none.d64") + "'."));
}

TEST_F(Probe, SizeComesBeforeHeader) {
  // A D64-sized file that starts like a G64 is a D64: the probes run in a fixed order.
  bytes_t data(174848, 0);
  // The length is given as 12 because the text holds a zero byte at index 8, where a string copy
  // would stop. The bytes form the same header as row "84" of the G64Header test: version 0, 84
  // half tracks, track size 0x1ef8 = 7928.
  std::memcpy(data.data(), "GCR-1541\0\x54\xf8\x1e", 12);
  ASSERT_TRUE(okra_test::write_bytes(path("g.d64"), data));
  image_handle_t image;
  ASSERT_EQ(image.open(path("g.d64")), 0);
  EXPECT_EQ(image->type, 1541u);
}

TEST_F(Probe, KrdByItsHeaderOnly) {
  struct row_t {
    uint8_t tracks;
    size_t size;
    // The track count in the header decides, not the file size: 42 tracks pass with the 64-byte
    // header alone, while 43 are refused even with 683 blocks behind it.
    int result;
  } rows[] = {{35, 64 + 683 * 256, 0}, {40, 64 + 100, 0}, {42, 64, 0}, {43, 64 + 683 * 256, -1}, {255, 64, -1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.tracks);
    bytes_t data(r.size, 0);
    const uint8_t header[9] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, r.tracks, 1};
    std::memcpy(data.data(), header, sizeof header);
    ASSERT_TRUE(okra_test::write_bytes(path("a.krd"), data));
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.krd")), r.result);
    if (r.result == 0) {
      EXPECT_EQ(image->type, 0u);
      EXPECT_EQ(image->tracks, r.tracks);
    }
  }
  // Shorter than its header says: sectors beyond the end fail at the read.
  bytes_t data(64 + 256, 0x11);
  const uint8_t header[9] = {0x43, 0x15, 0x41, 0x64, 1, 2, 1, 35, 1};
  std::memcpy(data.data(), header, sizeof header);
  ASSERT_TRUE(okra_test::write_bytes(path("s.krd"), data));
  image_handle_t image;
  ASSERT_EQ(image.open(path("s.krd")), 0);
  uint8_t buf[256];
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, 0), 0);
  EXPECT_EQ(buf[0], 0x11);
  EXPECT_EQ(disk_image_get_sector(image.get(), buf, 1, 1), -1);
  EXPECT_TRUE(logged("Filesystem Image: Error - Error reading T:1 S:1 from disk image."));
}

// Builds a G64 header followed by zeros. The track size is stored low byte first: 7928 = 0x1ef8
// gives 0xf8, then 0x1e. The total must be at least 12, since the fields are written without a
// check.
bytes_t g64_header(uint8_t version, uint8_t half_tracks, unsigned int track_size, size_t total) {
  bytes_t d(total, 0);
  std::memcpy(d.data(), "GCR-1541", 8);
  d[8] = version;
  d[9] = half_tracks;
  d[10] = static_cast<uint8_t>(track_size);
  d[11] = static_cast<uint8_t>(track_size >> 8);
  return d;
}

// Half tracks from 70 to 84 pass and are halved rounding down, so 71 gives 35 tracks. The "short
// header" row has the 12 bytes that are filled in, yet 20 bytes are still too few for a header. In
// refused rows the track count is not compared.
TEST_F(Probe, G64Header) {
  struct row_t {
    const char *label;
    uint8_t version, half_tracks;
    unsigned int track_size;
    size_t size;
    int result;
    unsigned int tracks;
    const char *message;
  } rows[] = {
      {"84", 0, 84, 7928, 2000, 0, 42, "GCR disk image recognised"},
      {"71", 0, 71, 7928, 2000, 0, 35, "GCR disk image recognised"},
      {"70", 0, 70, 7928, 2000, 0, 35, "GCR disk image recognised"},
      {"version", 1, 84, 7928, 2000, -1, 0, "Error - Import GCR: Unknown GCR image version 1."},
      {"69", 0, 69, 7928, 2000, -1, 0, "Error - Import GCR: Invalid number of tracks (69)."},
      {"85", 0, 85, 7928, 2000, -1, 0, "Error - Import GCR: Invalid number of tracks (85)."},
      {"size", 0, 84, 7927, 2000, -1, 0, "Error - Import GCR: Invalid track field number 7927."},
      {"short header", 0, 84, 7928, 20, -1, 0, "Error - Cannot read image header."},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    okra_test::console_lines().clear();
    ASSERT_TRUE(okra_test::write_bytes(path("a.g64"), g64_header(r.version, r.half_tracks, r.track_size, r.size)));
    image_handle_t image;
    ASSERT_EQ(image.open(path("a.g64")), r.result);
    if (r.result == 0) {
      EXPECT_EQ(image->type, 100u);
      EXPECT_EQ(image->tracks, r.tracks);
    }
    EXPECT_TRUE(logged(std::string("Filesystem Image Probe: ") + r.message)) << all_lines();
  }
}

// A stream that claims a size but stops delivering after `readable` bytes, as a file on a
// failing disk does.
struct short_stream_t {
  // The size answers seeks from the end, readable limits what reads deliver, and pos is the
  // position both callbacks share.
  long size, readable, pos;
};

// The stream keeps the pointer, so the struct must outlive it. No close callback is set: fclose
// leaves the struct alone, and the caller closes the stream.
FILE *short_stream(short_stream_t *s) {
  cookie_io_functions_t io = {};
  io.read = [](void *c, char *buf, size_t n) -> ssize_t {
    auto *s = static_cast<short_stream_t *>(c);
    long left = s->readable - s->pos;
    // Returning 0 means end of file, so fread comes back with a short count. This also covers a
    // seek to a position past the readable part.
    if (left <= 0) return 0;
    size_t k = n < static_cast<size_t>(left) ? n : static_cast<size_t>(left);
    std::memset(buf, 0, k);
    s->pos += static_cast<long>(k);
    return static_cast<ssize_t>(k);
  };
  io.seek = [](void *c, off64_t *off, int whence) -> int {
    auto *s = static_cast<short_stream_t *>(c);
    // SEEK_END counts from the claimed size, so measuring the stream by seeking gives the full
    // image size although the data ends earlier. The new position must also go back through the
    // offset pointer, as fopencookie requires.
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->pos : s->size;
    s->pos = base + static_cast<long>(*off);
    *off = s->pos;
    return 0;
  };
  return fopencookie(s, "rb", io);
}

// Each probe is called directly and returns 0 for a refusal, 1 for a match. Blocks count from 0,
// so 500 x 256 readable bytes make block 500 the first to fail. In the D71 row 17 bytes of block
// 1000 still arrive, and a partial block counts as unreadable.
TEST_F(Probe, UnreadableBlocksRefuseTheFormat) {
  struct row_t {
    const char *label;
    long size, readable;
    int (*probe)(disk_image_handle_t *);
    const char *message;
  } rows[] = {
      {"d67", 176640, 500 * 256, fsimage_probe_d67, "Cannot read block 500."},
      {"d71", 349696, 1000 * 256 + 17, fsimage_probe_d71, "Cannot read block 1000."},
      {"d81", 819200, 0, fsimage_probe_d81, "Cannot read block 0."},
      {"d80", 533248, 2082 * 256, fsimage_probe_d80, "Cannot read block 2082."},
      {"d82", 1066496, 4000 * 256, fsimage_probe_d82, "Cannot read block 4000."},
      {"d64", 174848, 174847, fsimage_probe_d64, "Cannot read D64 image."},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    okra_test::console_lines().clear();
    short_stream_t s = {r.size, r.readable, 0};
    filesystem_image_t media = {short_stream(&s), const_cast<char *>("short"), nullptr};
    disk_image_handle_t image = {};
    image.media = &media;
    EXPECT_EQ(r.probe(&image), 0);
    EXPECT_TRUE(logged(std::string("Filesystem Image Probe: Error - ") + r.message)) << all_lines();
    std::fclose(media.stream);
  }
  // The error bytes of a D64 must all be there.
  short_stream_t s = {175531, 175531, 0};
  filesystem_image_t media = {short_stream(&s), const_cast<char *>("short"), nullptr};
  disk_image_handle_t image = {};
  image.media = &media;
  EXPECT_EQ(fsimage_probe_d64(&image), 1);
  EXPECT_NE(media.error_info, nullptr);
  // The media struct lives on the stack and no image handle owns it, so the error bytes the probe
  // attached are released here by hand.
  fsimage_error_info_destroy(&media);
  std::fclose(media.stream);
}

}  // namespace
