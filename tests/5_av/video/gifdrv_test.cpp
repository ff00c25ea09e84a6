// GIF screenshots: a GIF87a file with the palette as its global colour map, decoded by
// netpbm's giftopnm to the pixels of the PPM of the same frame; palette limits and
// write errors end in -1.
#include "video/gfxoutput/gifdrv.hpp"

#include <gtest/gtest.h>

#include "screenshot_fixture.hpp"

namespace {

using shot_test::ScreenshotFixture;

// Exercises GIF saving at two levels: mostly through screenshot_save with a driver name, and in
// the last test by calling the driver's open, write and close directly. The tests change the
// fixture's shared frame, its pixels or its palette, before saving, then examine the file, the log
// or the return code. Header fields are unpacked by a small parser so that the palette test can
// compare them by name.
class Gif : public ScreenshotFixture {};

TEST_F(Gif, DecodesToThePixelsOfThePpmOfTheSameFrame) {
  SHOT_REQUIRE_TOOL("giftopnm");
  ASSERT_EQ(screenshot_save("GIF", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  // Both saves share a base name and differ only in the added extension, so the PPM serves as the
  // reference for the same frame.
  ASSERT_EQ(screenshot_save("PPM", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  shot_test::image_t ppm = shot_test::parse_pnm(okra_test::read_file(dir + "/shot.ppm"));
  shot_test::image_t gif = shot_test::decode("giftopnm", dir + "/shot.gif");
  ASSERT_EQ(gif.width, 384u);
  ASSERT_EQ(gif.height, 272u);
  // GIF compression is lossless, so the samples must match exactly, with no tolerance.
  EXPECT_TRUE(gif.samples == ppm.samples);
}

// Logical screen descriptor: width, height, flags with the global table size.
struct gif_header_t {
  std::string version;
  unsigned int width, height, table_entries, colour_resolution;
  bool has_table;
};

gif_header_t header_of(const std::string &f) {
  gif_header_t h{};
  // The signature takes 6 bytes and the screen descriptor 7; a shorter file yields an all-zero
  // header, which fails the caller's checks.
  if (f.size() < 13) return h;
  h.version = f.substr(0, 6);
  // GIF stores 16-bit values low byte first: 0x80 0x01 is 384. The casts keep bytes of 0x80 and
  // above from turning negative where char is signed.
  h.width = static_cast<uint8_t>(f[6]) | static_cast<uint8_t>(f[7]) << 8;
  h.height = static_cast<uint8_t>(f[8]) | static_cast<uint8_t>(f[9]) << 8;
  uint8_t flags = static_cast<uint8_t>(f[10]);
  h.has_table = flags & 0x80;
  h.colour_resolution = ((flags >> 4) & 7) + 1;
  // The low three bits hold n for a table of 2^(n+1) entries: 0 means 2, 2 means 8 and 7 means
  // 256.
  h.table_entries = 2u << (flags & 7);
  return h;
}

TEST_F(Gif, VersionAndGlobalColourMapFollowThePalette) {
  struct row_t {
    // The table size is the palette size rounded up to a power of two, with a minimum of 2, so 5
    // entries need 8 and 1 entry needs 2.
    unsigned int palette_entries, table_entries;
  } rows[] = {{16, 16}, {2, 2}, {1, 2}, {5, 8}, {256, 256}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.palette_entries);
    // The old palette is freed before its pointer is overwritten, as nothing else here would
    // release it.
    palette_free(frame.palette);
    frame.palette = shot_test::make_palette(r.palette_entries);
    // Index 0 is the one value valid for every palette in the list, including the one with a
    // single entry.
    std::fill(frame.buffer.begin(), frame.buffer.end(), 0);
    std::string name = dir + "/pal" + std::to_string(r.palette_entries);
    ASSERT_EQ(screenshot_save("GIF screenshot", name.c_str(), shot_test::the_canvas), 0);
    std::string f = okra_test::read_file(name + ".gif");
    gif_header_t h = header_of(f);
    EXPECT_EQ(h.version, "GIF87a");
    EXPECT_EQ(h.width, 384u);
    EXPECT_EQ(h.height, 272u);
    EXPECT_TRUE(h.has_table);
    EXPECT_EQ(h.colour_resolution, 8u);
    EXPECT_EQ(h.table_entries, r.table_entries);
    // Stops the test before the loop could index past the end of a short file.
    ASSERT_GE(f.size(), 13 + 3 * h.table_entries);
    for (unsigned int i = 0; i < h.table_entries; i++) {
      // Table slots beyond the palette have no entry to compare with and must be black; the null
      // pointer marks them.
      const palette_entry_t *e = i < r.palette_entries ? &frame.palette->entries[i] : nullptr;
      EXPECT_EQ(static_cast<uint8_t>(f[13 + 3 * i]), e ? e->red : 0) << i;
      EXPECT_EQ(static_cast<uint8_t>(f[14 + 3 * i]), e ? e->green : 0) << i;
      EXPECT_EQ(static_cast<uint8_t>(f[15 + 3 * i]), e ? e->blue : 0) << i;
    }
    // The image descriptor follows: at 0, 0, the whole picture, no local map.
    size_t at = 13 + 3 * h.table_entries;
    // An image descriptor is 10 bytes: the comma, four 16-bit fields and a flags byte. With a
    // 2-entry table it starts at 13 + 6 = 19.
    ASSERT_GE(f.size(), at + 10);
    EXPECT_EQ(f[at], ',');
    EXPECT_EQ(f.substr(at + 1, 4), std::string(4, '\0'));
    // Zero flags also mean that the lines are not interlaced.
    EXPECT_EQ(static_cast<uint8_t>(f[at + 9]), 0);
  }
}

// 257 is the smallest count that no longer fits 8-bit indices. The refusal must leave a log
// message and no file behind.
TEST_F(Gif, MoreThan256ColoursAreRefused) {
  palette_free(frame.palette);
  frame.palette = shot_test::make_palette(257);
  EXPECT_EQ(screenshot_save("GIF", (dir + "/big").c_str(), shot_test::the_canvas), -1);
  EXPECT_NE(log().find("Max 256 colors supported."), std::string::npos);
  EXPECT_FALSE(okra_test::file_exists(dir + "/big.gif"));
  // PNG and JPEG have no palette limit.
  EXPECT_EQ(screenshot_save("PNG", (dir + "/big").c_str(), shot_test::the_canvas), 0);
  EXPECT_EQ(screenshot_save("JPEG", (dir + "/big").c_str(), shot_test::the_canvas), 0);
}

TEST_F(Gif, ExtensionIsAddedUnlessPresent) {
  struct row_t {
    // The match ignores case, and a name that already has the extension keeps its spelling.
    const char *given, *created;
  } rows[] = {{"plain", "plain.gif"}, {"named.gif", "named.gif"}, {"upper.GIF", "upper.GIF"}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.given);
    ASSERT_EQ(screenshot_save("GIF", (dir + "/" + r.given).c_str(), shot_test::the_canvas), 0);
    EXPECT_TRUE(okra_test::file_exists(dir + "/" + r.created));
  }
}

TEST_F(Gif, FullDiskFailsTheSave) {
  struct row_t {
    const char *name;
    bool noise;  // the error comes during the lines, else when the file is closed
  } rows[] = {{"noise", true}, {"flat", false}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    // Noise compresses badly and produces enough output to hit the error while lines are written;
    // a flat frame stays small enough for it to surface at the close.
    if (r.noise) shot_test::paint_noise(frame, 16);
    else std::fill(frame.buffer.begin(), frame.buffer.end(), 6);
    // The name already ends in .gif, so the driver adds nothing and opens this very path.
    std::string full = full_device(std::string(r.name) + ".gif");
    EXPECT_EQ(screenshot_save("GIF", full.c_str(), shot_test::the_canvas), -1);
    EXPECT_NE(log().find("Screenshot: Error - Saving failed..."), std::string::npos);
    // A normal save right afterwards shows that the failed one left no state that blocks the
    // driver.
    EXPECT_EQ(screenshot_save("GIF", (dir + "/after_" + r.name).c_str(), shot_test::the_canvas), 0);
  }
}

// Calling the driver directly shows which step reports the error, which screenshot_save folds into
// a single result.
TEST_F(Gif, LineWriteErrorAndMissingLinesFailTheClose) {
  shot_test::paint_noise(frame, 16);
  screenshot_t s = record();
  std::string full = full_device("lines.gif");
  ASSERT_EQ(gfxoutput_gif_open(&s, full.c_str()), 0);
  int failed_lines = 0;
  // Each failing write adds one. Not every line has to fail, because output may be buffered before
  // it reaches the device.
  for (unsigned int i = 0; i < s.height; i++) failed_lines += gfxoutput_gif_write(&s) < 0;
  EXPECT_GT(failed_lines, 0);
  EXPECT_EQ(gfxoutput_gif_close(&s), -1);
  // Close clears the driver data even when it fails, so the same record can be opened again below.
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);

  ASSERT_EQ(gfxoutput_gif_open(&s, (dir + "/short").c_str()), 0);
  // Ten lines are fewer than the picture's height: each write succeeds, but the close must fail
  // and remove the incomplete file.
  for (unsigned int i = 0; i < 10; i++) ASSERT_EQ(gfxoutput_gif_write(&s), 0);
  EXPECT_EQ(gfxoutput_gif_close(&s), -1);
  EXPECT_FALSE(okra_test::file_exists(dir + "/short.gif"));
  // A failed open must likewise leave no driver data in the record.
  EXPECT_EQ(gfxoutput_gif_open(&s, (dir + "/no/such/dir/shot").c_str()), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
}

}  // namespace
