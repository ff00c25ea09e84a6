// Viewport centring, the canvas refresh rectangle, canvas rendering and the renderer
// choice by render mode, depth and PAL settings.
#include "video/canvas.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/vga.hpp"
#include "video/palette.hpp"
#include "video/render.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

// Holds the one canvas of a test. make_pal_canvas fills it and TearDown destroys it, so a test
// that destroys it earlier must reset the pointer.
class CanvasTest : public video_test::Env {
 protected:
  // Adds the colour resources to those of the base environment; the renderer tests set
  // PALEmulation, PALMode and PALScanLineShade by name.
  void RegisterMore() override { ASSERT_EQ(video_color_resources_register(), 0); }

  void TearDown() override { vga_canvas_destroy(canvas); }

  // The VIC-II's PAL geometry with normal borders: a 384 x 312 screen, the graphics
  // window at 32/51, lines 16-287 displayed, 104 + 16 off-screen pixels.
  void make_pal_canvas(unsigned int visible_w, unsigned int visible_h, bool moves = false) {
    // An earlier canvas is not released here, so a test that calls this repeatedly must destroy
    // the old one first.
    canvas = canvas_create();
    // The values are positional and must follow the field order of the structure.
    raster_geometry_t *g = canvas->geometry;
    *g = {384, 312, 320, 200, 40, 25, 32, 51, moves ? 1u : 0u, 16, 287, 104, 16};
    canvas->draw_buffer->visible_width = visible_w;
    canvas->draw_buffer->visible_height = visible_h;
    // Without this flag canvas_update_viewport leaves the viewport alone.
    canvas->initialized = 1;
  }

  canvas_t *canvas = nullptr;
};

TEST_F(CanvasTest, ViewportCentresTheGraphicsWindowOrTheScreen) {
  // The visible size and the kind of geometry go in; the other fields are the expected viewport.
  struct Case {
    unsigned int w, h;
    bool moves;
    unsigned int x_offset, y_offset, first_x, first_line, last_line;
  };
  // In the second case the spare 360 - 320 columns and 240 - 200 lines are halved to 20 each: 32 -
  // 20 = 12, 51 - 20 = 31, and the last line is 31 + 240 - 1 = 270. In the 320-line case (400 -
  // 384) / 2 = 8 and (320 - 312) / 2 = 4 become offsets. In the moving case (312 - 200) / 2 = 56
  // is the first line.
  const Case cases[] = {
      {320, 200, false, 0, 0, 32, 51, 250},
      {360, 240, false, 0, 0, 12, 31, 270},
      {400, 300, false, 8, 0, 0, 0, 299},
      // Larger than the whole screen: centred with offsets, every line from 0.
      {400, 320, false, 8, 4, 0, 0, 311},
      // Would start above the first displayed line and end above the last: moved down.
      {384, 272, false, 0, 0, 0, 16, 287},
      // The graphics area moves: the screen is centred.
      {320, 200, true, 0, 0, 32, 56, 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.moves ? " moving" : ""));
    make_pal_canvas(c.w, c.h, c.moves);
    canvas_update_viewport(canvas);
    const raster_viewport_t *vp = canvas->viewport;
    EXPECT_EQ(vp->x_offset, c.x_offset);
    EXPECT_EQ(vp->y_offset, c.y_offset);
    EXPECT_EQ(vp->first_x, c.first_x);
    EXPECT_EQ(vp->first_line, c.first_line);
    EXPECT_EQ(vp->last_line, c.last_line);
    // Destroyed within the loop because the next pass overwrites the pointer; the reset keeps
    // TearDown from destroying it a second time.
    vga_canvas_destroy(canvas);
    canvas = nullptr;
  }
}

TEST_F(CanvasTest, ViewportWaitsForInitialisation) {
  make_pal_canvas(320, 200);
  canvas->initialized = 0;
  // Seven is a marker: an update would have set the first line to 51 for this size.
  canvas->viewport->first_line = 7;
  canvas_update_viewport(canvas);
  EXPECT_EQ(canvas->viewport->first_line, 7u);
}

TEST_F(CanvasTest, RefreshAsksThePlatformForTheVisibleWindow) {
  make_pal_canvas(320, 200);
  unsigned int w = 320, h = 200;
  ASSERT_NE(vga_canvas_create(canvas, &w, &h), nullptr);
  // Clears what creation may have logged, so the count below covers the viewport update alone.
  vga_headless_reset_log();
  canvas_update_viewport(canvas);
  ASSERT_EQ(vga_headless_refresh_count(), 1u);
  vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.xs, 136u);  // first column 32 + the 104 off-screen pixels
  EXPECT_EQ(r.ys, 51u);
  EXPECT_EQ(r.xi, 0u);
  EXPECT_EQ(r.yi, 0u);
  EXPECT_EQ(r.w, 320u);
  EXPECT_EQ(r.h, 200u);
}

TEST_F(CanvasTest, NothingIsRefreshedInConsoleMode) {
  make_pal_canvas(320, 200);
  unsigned int w = 320, h = 200;
  ASSERT_NE(vga_canvas_create(canvas, &w, &h), nullptr);
  vga_headless_reset_log();
  // console_mode is global, so it is put back right after the call and before the check, or later
  // tests would run in console mode too.
  console_mode = 1;
  canvas_update_viewport(canvas);
  console_mode = 0;
  EXPECT_EQ(vga_headless_refresh_count(), 0u);
}

// At 8 bits the low byte 78 is stored twice, at 16 bits the low half 5678 twice; 24 bits drop the
// top byte and 32 bits keep the value whole.
TEST_F(CanvasTest, PhysicalColoursRepeatSmallPixels) {
  render_config_t cfg;
  std::memset(&cfg, 0, sizeof cfg);
  render_set_physical_color(&cfg, 1, 0x12345678, 8);
  render_set_physical_color(&cfg, 2, 0x12345678, 16);
  render_set_physical_color(&cfg, 3, 0x12345678, 24);
  render_set_physical_color(&cfg, 4, 0x12345678, 32);
  EXPECT_EQ(cfg.color_tables.physical_colors[1], 0x7878u);
  EXPECT_EQ(cfg.color_tables.physical_colors[2], 0x56785678u);
  EXPECT_EQ(cfg.color_tables.physical_colors[3], 0x345678u);
  EXPECT_EQ(cfg.color_tables.physical_colors[4], 0x12345678u);
}

// Markers for the renderer choice: each records that it ran and with which scan flag.
int called = 0;
// 99 is neither flag value, so a marker that never ran can be told from one that received 0 or 1.
unsigned int scan_flag = 99;
// The single-size renderers take no scan flag, so these markers record their number alone.
#define MARK1(n)                                                                                             \
  void mark1_##n(const video_render_color_tables_t *, const uint8_t *, uint8_t *, unsigned int, unsigned int, \
                 unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int) {     \
    called = n;                                                                                              \
  }
// The double-size renderers get the scan flag as an extra last argument. Adding 100 keeps their
// results apart: marker 7 reports 107.
#define MARK2(n)                                                                                             \
  void mark2_##n(const video_render_color_tables_t *, const uint8_t *, uint8_t *, unsigned int, unsigned int, \
                 unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,         \
                 unsigned int ds) {                                                                          \
    called = 100 + n;                                                                                        \
    scan_flag = ds;                                                                                          \
  }
// The numbers are positions in the family table below; 9, 11, 13 and 15 have no marker because
// those slots are null.
MARK1(1)
MARK1(2)
MARK1(3)
MARK1(4)
MARK2(5)
MARK2(6)
MARK2(7)
MARK2(8)
MARK1(10)
MARK1(12)
MARK2(14)
MARK2(16)

class RenderChoice : public CanvasTest {
 protected:
  // Installs the marker family and both dispatchers, so PAL modes report a marker number while
  // plain renderers write real pixels into trg.
  void SetUp() override {
    CanvasTest::SetUp();
    // blend 1x1: 1-4, blend 2x2: 5-8, yuv 1x1: 9-12, yuv 2x2: 13-16 (depth 8, 16, 24, 32).
    const render_pal_family_t family = {
        {mark1_1, mark1_2, mark1_3, mark1_4},
        {mark2_5, mark2_6, mark2_7, mark2_8},
        {nullptr, mark1_10, nullptr, mark1_12},
        {nullptr, mark2_14, nullptr, mark2_16},
    };
    render_set_pal_family(&family);
    render_install_pal_dispatch();
    render_install_plain_dispatch();
    std::memset(&cfg, 0, sizeof cfg);
    src.assign(64 * 8, 0);
    // Sixteen rows of 64 pixels at four bytes each.
    trg.assign(64 * 8 * 4 * 2, 0);
  }
  // Takes the place of the canvas teardown: the tests of this class create no canvas, but the
  // family must not stay installed after them.
  void TearDown() override { render_set_pal_family(nullptr); }

  // Returns the marker that ran, or 0 if none did, which covers both a plain renderer and no
  // rendering. Two rows are drawn from source position (1, 1) to target (0, 0), with rows 64 bytes
  // apart in the source and 256 in the target.
  int render(int mode, unsigned int depth, int width = 2) {
    called = 0;
    cfg.render_mode = mode;
    render_dispatch(&cfg, src.data(), trg.data(), width, 2, 1, 1, 0, 0, 64, 64 * 4, depth);
    return called;
  }

  render_config_t cfg;
  std::vector<uint8_t> src, trg;
};

// With PALMode 1 the yuv renderer is taken where the family has one: depth 16 gives 10, while
// depth 24 has a null slot and falls to blend marker 3. With PALMode 0 blend is used throughout,
// so depth 32 gives 4.
TEST_F(RenderChoice, PalEmulationPicksBlendOrYuvByModeAndDepth) {
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  ASSERT_EQ(resources_set_int("PALMode", 1), 0);
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 8), 1);
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 16), 10);
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 24), 3);  // 24 bits always blend
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 32), 12);
  EXPECT_EQ(render(RENDER_MODE_PAL_2X2, 24), 107);
  EXPECT_EQ(render(RENDER_MODE_PAL_2X2, 32), 116);
  ASSERT_EQ(resources_set_int("PALMode", 0), 0);
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 32), 4);
  EXPECT_EQ(render(RENDER_MODE_PAL_2X2, 16), 106);
  // Other depths render nothing.
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 15), 0);
}

TEST_F(RenderChoice, ScanLineShadeZeroForcesTheScanFlagOff) {
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  ASSERT_EQ(resources_set_int("PALMode", 0), 0);
  // The first check needs PALScanLineShade to start out non-zero, as the test does not set it
  // before. Later cfg.doublescan stays 1, so the 0 that arrives comes from the shade alone.
  cfg.doublescan = 1;
  render(RENDER_MODE_PAL_2X2, 32);
  EXPECT_EQ(scan_flag, 1u);
  ASSERT_EQ(resources_set_int("PALScanLineShade", 0), 0);
  render(RENDER_MODE_PAL_2X2, 32);
  EXPECT_EQ(scan_flag, 0u);
}

// Without PAL emulation the plain renderers run; their output tells which one.
TEST_F(RenderChoice, PlainRenderersByModeAndSettings) {
  // Colour i becomes 0x100 + i, so a target pixel shows which source index it came from.
  for (unsigned int i = 0; i < 256; i++) render_set_physical_color(&cfg, i, 0x100 + i, 32);
  // Render starts at source (1, 1), so these two pixels are the first of the copied area.
  src[64 * 1 + 1] = 5;
  src[64 * 1 + 2] = 6;
  auto px = [&](unsigned int x, unsigned int y) {
    uint32_t v;
    std::memcpy(&v, &trg[y * 64 * 4 + x * 4], 4);
    return v;
  };
  // Single size: a plain copy.
  EXPECT_EQ(render(RENDER_MODE_PAL_1X1, 32), 0);
  EXPECT_EQ(px(0, 0), 0x105u);
  EXPECT_EQ(px(1, 0), 0x106u);
  // Double size, no double scan: the first line is the scan line (colour 0).
  std::fill(trg.begin(), trg.end(), 0);
  // The scan flag is requested here, but the zero shade on the next line turns it off for the PAL
  // mode.
  cfg.doublescan = 1;
  ASSERT_EQ(resources_set_int("PALScanLineShade", 0), 0);
  // Four target columns cover two source pixels, and the two target rows cover one source line.
  render(RENDER_MODE_PAL_2X2, 32, 4);
  EXPECT_EQ(px(0, 0), 0x100u);
  EXPECT_EQ(px(1, 1), 0x105u);
  EXPECT_EQ(px(2, 1), 0x106u);
  // Render mode 5 hands the DoubleScan setting on without the shade condition.
  std::fill(trg.begin(), trg.end(), 0);
  render(RENDER_MODE_PLAIN_2X2, 32, 4);
  EXPECT_EQ(px(0, 0), 0x105u);
  // Render mode 3: the inline copy, also at 24 bits.
  std::fill(trg.begin(), trg.end(), 0);
  // Pixels are packed in three bytes, low byte first: colour 5 is 0xabcd05, stored as 05 cd ab,
  // and the next pixel begins at trg[3].
  for (unsigned int i = 0; i < 256; i++) render_set_physical_color(&cfg, i, 0xabcd00 + i, 24);
  render(RENDER_MODE_PLAIN_1X1, 24);
  EXPECT_EQ(trg[0], 0x05);
  EXPECT_EQ(trg[1], 0xcd);
  EXPECT_EQ(trg[2], 0xab);
  EXPECT_EQ(trg[3], 0x06);
}

TEST_F(RenderChoice, ZeroWidthOrUnknownModeWritesNothing) {
  // No colour is zero, so any pixel written would show in the cleared target.
  for (unsigned int i = 0; i < 256; i++) render_set_physical_color(&cfg, i, 0xffffffff, 32);
  for (int mode : {RENDER_MODE_PAL_1X1, RENDER_MODE_PLAIN_1X1, RENDER_MODE_PLAIN_2X2}) {
    render(mode, 32, 0);
    render(mode, 32, -3);
  }
  render(RENDER_MODE_DOUBLE_SCAN, 32);  // no mode-4 function is installed
  render(9, 32);
  for (uint8_t b : trg) ASSERT_EQ(b, 0);
}

TEST_F(CanvasTest, RenderHalvesSourceCoordinatesInDoubleSize) {
  make_pal_canvas(4, 4);
  canvas->draw_buffer->draw_buffer = static_cast<uint8_t *>(std::calloc(16 * 4, 1));
  canvas->draw_buffer->draw_buffer_width = 16;
  // Index 9 lies at column 3 of row 1, the only non-zero pixel in the buffer.
  canvas->draw_buffer->draw_buffer[16 * 1 + 3] = 9;
  canvas->videoconfig->render_mode = RENDER_MODE_PLAIN_1X1;
  render_set_physical_color(canvas->videoconfig, 9, 0x99, 8);
  uint8_t target[4] = {};
  canvas->videoconfig->double_size_enabled = 1;
  canvas->videoconfig->double_scan_enabled = 1;
  canvas_render(canvas, target, 1, 1, 7, 3, 0, 0, 4, 8);  // (7, 3) halves to (3, 1)
  EXPECT_EQ(target[0], 0x99);
  // The test allocated this buffer, so it frees it and clears the pointer before TearDown destroys
  // the canvas.
  std::free(canvas->draw_buffer->draw_buffer);
  canvas->draw_buffer->draw_buffer = nullptr;
}

// canvas_set_palette hands the palette over to the canvas. Before creation it is only stored;
// canvas_mark_created then fills the colour table, and after that a new palette takes effect at
// once.
TEST_F(CanvasTest, PaletteIsStoredBeforeCreationAndInstalledAfter) {
  make_pal_canvas(8, 8);
  palette_t *p = palette_create(2, nullptr);
  palette_set_entry(p, 1, 0x11, 0x22, 0x33, 0);
  EXPECT_EQ(canvas_set_palette(canvas, p), 0);
  EXPECT_EQ(canvas->palette, p);
  EXPECT_EQ(canvas->videoconfig->color_tables.physical_colors[1], 0u);  // not installed yet
  // A null palette is accepted and leaves the stored one in place.
  EXPECT_EQ(canvas_set_palette(canvas, nullptr), 0);
  EXPECT_EQ(canvas->palette, p);
  unsigned int w = 8, h = 8;
  ASSERT_NE(vga_canvas_create(canvas, &w, &h), nullptr);
  canvas_mark_created(canvas);
  EXPECT_EQ(canvas->videoconfig->color_tables.physical_colors[1], 0x112233u);
  palette_t *q = palette_create(2, nullptr);
  palette_set_entry(q, 1, 0x44, 0x55, 0x66, 0);
  EXPECT_EQ(canvas_set_palette(canvas, q), 0);  // the old one is freed (ASan checks)
  EXPECT_EQ(canvas->videoconfig->color_tables.physical_colors[1], 0x445566u);
  // By now this is q. The test frees it and clears the pointer, so the canvas is destroyed without
  // a palette.
  palette_free(canvas->palette);
  canvas->palette = nullptr;
}

}  // namespace
