// PNG screenshots: decoded by netpbm's pngtopnm to the pixels of the PPM of the same
// frame, fully opaque, and library errors (a full disk) end in -1, never in a jump into
// a returned function.
#include "video/gfxoutput/pngdrv.hpp"

#include <gtest/gtest.h>

#include "screenshot_fixture.hpp"

namespace {

using shot_test::ScreenshotFixture;

class Png : public ScreenshotFixture {};

TEST_F(Png, DecodesToThePixelsOfThePpmOfTheSameFrame) {
  SHOT_REQUIRE_TOOL("pngtopnm");
  ASSERT_EQ(screenshot_save("PNG", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  // Both saves get the same base name; each driver adds its own extension, so the PPM does not
  // overwrite the PNG and can serve as the reference.
  ASSERT_EQ(screenshot_save("PPM", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  shot_test::image_t ppm = shot_test::parse_pnm(okra_test::read_file(dir + "/shot.ppm"));
  shot_test::image_t png = shot_test::decode("pngtopnm", dir + "/shot.png");
  ASSERT_EQ(ppm.width, 384u);
  ASSERT_EQ(ppm.height, 272u);
  EXPECT_EQ(png.width, ppm.width);
  EXPECT_EQ(png.height, ppm.height);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print the samples on a mismatch,
  // and there are 384 * 272 * 3 = 313344 of them.
  EXPECT_TRUE(png.samples == ppm.samples);

  // With -alpha the tool writes the transparency channel alone as a grey picture, hence one sample
  // for each pixel and not three.
  shot_test::image_t alpha = shot_test::decode("pngtopnm", dir + "/shot.png", "-alpha");
  ASSERT_EQ(alpha.samples.size(), 384u * 272u);
  for (uint8_t a : alpha.samples) ASSERT_EQ(a, 255);
}

TEST_F(Png, HeaderIsEightBitRgbaOfThePictureSize) {
  ASSERT_EQ(screenshot_save("PNG screenshot", (dir + "/hdr").c_str(), shot_test::the_canvas), 0);
  std::string f = okra_test::read_file(dir + "/hdr.png");
  // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4. The
  // check also keeps the fixed offsets below inside the string.
  ASSERT_GE(f.size(), 33u);
  EXPECT_EQ(f.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(f.substr(12, 4), "IHDR");
  // Each char goes through uint8_t first, since a signed char would spread its sign over the upper
  // bits. The width 384 is stored as 00 00 01 80, and its last byte has the top bit set.
  auto be32 = [&f](size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(f[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(f[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(f[at + 2])) << 8) | static_cast<uint8_t>(f[at + 3]);
  };
  EXPECT_EQ(be32(16), 384u);
  EXPECT_EQ(be32(20), 272u);
  EXPECT_EQ(static_cast<uint8_t>(f[24]), 8);  // bit depth
  EXPECT_EQ(static_cast<uint8_t>(f[25]), 6);  // RGB with alpha
}

TEST_F(Png, ExtensionIsAddedUnlessPresent) {
  // The extension is matched without regard to case, and a foreign one is kept with .png added
  // after it.
  struct row_t {
    const char *given, *created;
  } rows[] = {{"plain", "plain.png"}, {"named.png", "named.png"}, {"upper.PNG", "upper.PNG"},
              {"other.jpg", "other.jpg.png"}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.given);
    ASSERT_EQ(screenshot_save("PNG", (dir + "/" + r.given).c_str(), shot_test::the_canvas), 0);
    EXPECT_TRUE(okra_test::file_exists(dir + "/" + r.created));
  }
}

TEST_F(Png, FullDiskFailsTheSaveAndTheProgramGoesOn) {
  struct row_t {
    const char *name;
    bool noise;  // hardly compressible: the error comes during the rows, else at the end
  } rows[] = {{"noise", true}, {"flat", false}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.noise) shot_test::paint_noise(frame, 16);
    else std::fill(frame.buffer.begin(), frame.buffer.end(), 6);
    // The name already ends in .png, so the driver leaves the path as it is and opens exactly this
    // one.
    std::string full = full_device(std::string(r.name) + ".png");
    EXPECT_EQ(screenshot_save("PNG", full.c_str(), shot_test::the_canvas), -1);
    EXPECT_NE(log().find("Screenshot: Error - Saving failed..."), std::string::npos);
    // The library is left in order: the next file is written.
    EXPECT_EQ(screenshot_save("PNG", (dir + "/after_" + r.name).c_str(), shot_test::the_canvas), 0);
  }
}

TEST_F(Png, LineWriteErrorIsReportedByWriteAndClose) {
  shot_test::paint_noise(frame, 16);
  screenshot_t s = record();
  std::string full = full_device("rows.png");
  ASSERT_EQ(gfxoutput_png_open(&s, full.c_str()), 0);
  // Which row fails first depends on how much the compressor and the file buffer hold back, so the
  // test asks only for some failure. The loop runs on past it, as later writes must also return
  // normally.
  int failed_lines = 0;
  for (unsigned int i = 0; i < s.height; i++) failed_lines += gfxoutput_png_write(&s) < 0;
  EXPECT_GT(failed_lines, 0);
  // Closing after an error still reports -1 and has to release the driver data, which the null
  // pointer shows.
  EXPECT_EQ(gfxoutput_png_close(&s), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
}

TEST_F(Png, OpenFailuresFreeEverything) {
  screenshot_t s = record();
  EXPECT_EQ(gfxoutput_png_open(&s, (dir + "/no/such/dir/shot").c_str()), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
  // A picture without pixels is refused by the library itself, inside open.
  s.width = 0;
  EXPECT_EQ(gfxoutput_png_open(&s, (dir + "/empty").c_str()), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
  // By then the file may already have been created, so a failed open must leave none behind.
  EXPECT_FALSE(okra_test::file_exists(dir + "/empty.png"));
}

TEST_F(Png, MissingRowsFailTheClose) {
  screenshot_t s = record();
  ASSERT_EQ(gfxoutput_png_open(&s, (dir + "/short").c_str()), 0);
  // Ten rows are fewer than the header promised. Each write succeeds, so only the close can
  // notice, and it must remove the partial file as well.
  for (unsigned int i = 0; i < 10; i++) ASSERT_EQ(gfxoutput_png_write(&s), 0);
  EXPECT_EQ(gfxoutput_png_close(&s), -1);
  EXPECT_FALSE(okra_test::file_exists(dir + "/short.png"));
}

}  // namespace
