// Without a display installed the canvas cannot be created: the raster engine's realize
// fails, calls with a result fail, and the log says once that no display is installed.
#include "video/video_display.hpp"

#include <gtest/gtest.h>

#include "platform/vga.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video_test_env.hpp"

namespace {

// Runs the same raster set-up with and without a display and compares what raster_realize reports.
// The display is the global video_display, so a test that swaps it must do so before the raster is
// initialised, and the tear-down puts vga_display back for later tests. The raster is shut down
// before that, still under the display it was used with.
class VideoDisplay : public video_test::Env {
 protected:
  void RegisterMore() override { video_test::register_synthetic_chip(&raster, &chip_info); }
  void TearDown() override {
    raster_shutdown(&raster);
    video_display = vga_display;
  }

  raster_t raster;
  video_chip_info_t chip_info;
};

// The search resumes one character after each match, so overlapping matches count too.
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

TEST_F(VideoDisplay, AbsentDisplayRefusesTheCanvasAndSaysSoOnce) {
  video_display = video_display_absent;
  ASSERT_EQ(raster_init(&raster, 2), 0);
  raster_set_geometry(&raster, 384, 272, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 104, 16);
  // Only realizing fails: raster_init has already succeeded and the canvas object exists, but it
  // stays marked as not created.
  EXPECT_EQ(raster_realize(&raster), -1);
  EXPECT_FALSE(raster.canvas->created);
  palette_t *p = palette_create(16, nullptr);
  EXPECT_LT(video_display.canvas_set_palette(raster.canvas, p), 0);
  EXPECT_LT(video_display.canvas_refresh(raster.canvas, 0, 0, 0, 0, 8, 8), 0);
  EXPECT_LT(video_display.set_border_color(raster.canvas, 1), 0);
  EXPECT_LT(video_display.resize_active_canvas(), 0);
  palette_free(p);
  // Realizing and the four direct calls were all refused, yet the message may appear only once.
  EXPECT_EQ(count(log(), "no display installed"), 1u) << log();
}

TEST_F(VideoDisplay, InstalledDisplayCreatesTheCanvas) {
  ASSERT_EQ(raster_init(&raster, 2), 0);
  raster_set_geometry(&raster, 384, 272, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 104, 16);
  EXPECT_EQ(raster_realize(&raster), 0);
  EXPECT_TRUE(raster.canvas->created);
  EXPECT_EQ(count(log(), "no display installed"), 0u);
}

}  // namespace
