// JPEG screenshots: decoded by netpbm's jpegtopnm to the frame's size and close to the
// PPM of the same frame, and library errors (a full disk) end in -1 instead of ending
// the program.
#include "video/gfxoutput/jpegdrv.hpp"

#include <gtest/gtest.h>

#include "screenshot_fixture.hpp"

namespace {

using shot_test::ScreenshotFixture;

class Jpeg : public ScreenshotFixture {};

// Quality 75 with the library's default chroma subsampling on a text screen of sharp
// two-pixel strokes and saturated bars loses detail: the stated floor is 22 dB, and the
// file must be as good as netpbm's own encoder at the same quality (within 1 dB).
constexpr double min_psnr = 22.0;

TEST_F(Jpeg, DecodesCloseToThePpmOfTheSameFrame) {
  SHOT_REQUIRE_TOOL("jpegtopnm");
  ASSERT_EQ(screenshot_save("JPEG", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  ASSERT_EQ(screenshot_save("PPM", (dir + "/shot").c_str(), shot_test::the_canvas), 0);
  shot_test::image_t ppm = shot_test::parse_pnm(okra_test::read_file(dir + "/shot.ppm"));
  shot_test::image_t jpg = shot_test::decode("jpegtopnm", dir + "/shot.jpg");
  ASSERT_EQ(jpg.width, 384u);
  ASSERT_EQ(jpg.height, 272u);
  ASSERT_EQ(jpg.channels, 3u);
  ASSERT_EQ(jpg.samples.size(), ppm.samples.size());
  double p = shot_test::psnr(jpg, ppm);
  RecordProperty("psnr_db", std::to_string(p));
  EXPECT_GT(p, min_psnr);
  if (shot_test::have_tool("pnmtojpeg")) {
    std::string ref = dir + "/reference.jpg";
    std::string cmd = "pnmtojpeg --quality=75 '" + dir + "/shot.ppm' > '" + ref + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    double ref_p = shot_test::psnr(shot_test::decode("jpegtopnm", ref), ppm);
    RecordProperty("reference_psnr_db", std::to_string(ref_p));
    EXPECT_GT(p, ref_p - 1.0);
  }
  // A flat picture comes back (nearly) exactly.
  std::fill(frame.buffer.begin(), frame.buffer.end(), 7);
  ASSERT_EQ(screenshot_save("JPEG", (dir + "/flat").c_str(), shot_test::the_canvas), 0);
  ASSERT_EQ(screenshot_save("PPM", (dir + "/flat").c_str(), shot_test::the_canvas), 0);
  EXPECT_GT(shot_test::psnr(shot_test::decode("jpegtopnm", dir + "/flat.jpg"),
                            shot_test::parse_pnm(okra_test::read_file(dir + "/flat.ppm"))),
            40.0);
}

TEST_F(Jpeg, ExtensionIsAddedUnlessPresent) {
  struct row_t {
    const char *given, *created;
  } rows[] = {{"plain", "plain.jpg"}, {"named.jpg", "named.jpg"}, {"upper.JPG", "upper.JPG"},
              {"other.jpeg", "other.jpeg.jpg"}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.given);
    ASSERT_EQ(screenshot_save("JPEG screenshot", (dir + "/" + r.given).c_str(), shot_test::the_canvas), 0);
    EXPECT_TRUE(okra_test::file_exists(dir + "/" + r.created));
  }
}

TEST_F(Jpeg, FullDiskFailsTheSaveAndTheProgramGoesOn) {
  struct row_t {
    const char *name;
    bool noise;  // the error comes during the lines, else when the file is finished
  } rows[] = {{"noise", true}, {"flat", false}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    if (r.noise) shot_test::paint_noise(frame, 16);
    else std::fill(frame.buffer.begin(), frame.buffer.end(), 6);
    std::string full = full_device(std::string(r.name) + ".jpg");
    EXPECT_EQ(screenshot_save("JPEG", full.c_str(), shot_test::the_canvas), -1);
    EXPECT_NE(log().find("Screenshot: Error - Saving failed..."), std::string::npos);
    // The one compressor is free again.
    EXPECT_EQ(screenshot_save("JPEG", (dir + "/after_" + r.name).c_str(), shot_test::the_canvas), 0);
  }
}

TEST_F(Jpeg, LineWriteErrorIsReportedByWriteAndClose) {
  shot_test::paint_noise(frame, 16);
  screenshot_t s = record();
  std::string full = full_device("lines.jpg");
  ASSERT_EQ(gfxoutput_jpeg_open(&s, full.c_str()), 0);
  int failed_lines = 0;
  for (unsigned int i = 0; i < s.height; i++) failed_lines += gfxoutput_jpeg_write(&s) < 0;
  EXPECT_GT(failed_lines, 0);
  EXPECT_EQ(gfxoutput_jpeg_close(&s), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
}

TEST_F(Jpeg, OneFileAtATime) {
  screenshot_t a = record(), b = record();
  ASSERT_EQ(gfxoutput_jpeg_open(&a, (dir + "/first").c_str()), 0);
  EXPECT_EQ(gfxoutput_jpeg_open(&b, (dir + "/second").c_str()), -1);
  for (unsigned int i = 0; i < a.height; i++) ASSERT_EQ(gfxoutput_jpeg_write(&a), 0);
  EXPECT_EQ(gfxoutput_jpeg_close(&a), 0);
  EXPECT_EQ(gfxoutput_jpeg_save(&b, (dir + "/second").c_str()), 0);
}

TEST_F(Jpeg, LibraryErrorsInOpenAndCloseFreeEverything) {
  screenshot_t s = record();
  EXPECT_EQ(gfxoutput_jpeg_open(&s, (dir + "/no/such/dir/shot").c_str()), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
  // An empty picture is refused by the library when compression starts.
  s.height = 0;
  EXPECT_EQ(gfxoutput_jpeg_open(&s, (dir + "/empty").c_str()), -1);
  EXPECT_EQ(s.gfxoutputdrv_data, nullptr);
  EXPECT_FALSE(okra_test::file_exists(dir + "/empty.jpg"));
  // Too few lines: the library refuses to finish.
  s = record();
  ASSERT_EQ(gfxoutput_jpeg_open(&s, (dir + "/short").c_str()), 0);
  for (unsigned int i = 0; i < 10; i++) ASSERT_EQ(gfxoutput_jpeg_write(&s), 0);
  EXPECT_EQ(gfxoutput_jpeg_close(&s), -1);
  EXPECT_FALSE(okra_test::file_exists(dir + "/short.jpg"));
  EXPECT_EQ(gfxoutput_jpeg_save(&s, (dir + "/whole").c_str()), 0);
}

}  // namespace
