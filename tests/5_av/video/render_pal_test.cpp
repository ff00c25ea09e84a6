// The PAL emulation renderers: every member against a direct per-pixel evaluation of the
// blend and YUV formulas on random frames (odd and even target origins, source line 0,
// scan lines, spans wider than the line buffers), and the television effects with the
// real colour calculation: luma blur, chroma spread over pixels and lines, scan lines.
#include "video/render_pal.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/vga.hpp"
#include "video/canvas.hpp"
#include "video/raster.hpp"
#include "video/video_chip.hpp"
#include "video/palette.hpp"
#include "video/vicii_color.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

constexpr uint8_t sentinel = 0xee;

// A source frame of colour indexes 0-15 with room for the renderers' reads beside the
// rectangle: they only ever address columns from 2 on and the lines from 0 on.
struct Frame {
  Frame(unsigned int pitch, unsigned int lines, unsigned int seed) : pitch(pitch), bytes(pitch * (lines + 1)) {
    std::mt19937 rng(seed);
    for (uint8_t &b : bytes) b = static_cast<uint8_t>(rng() % 16);
  }
  uint8_t at(unsigned int x, unsigned int y) const { return bytes[y * pitch + x]; }
  unsigned int pitch;
  std::vector<uint8_t> bytes;
};

struct Rect {
  unsigned int width, height, xs, ys, xt, yt, doublescan;
};

// Render tables with a distinct value per physical colour, luma weights with blur 32,
// random chroma, and gamma tables whose components sit in separate bit fields.
struct Tables {
  Tables() {
    std::memset(&cfg, 0, sizeof cfg);
    std::mt19937 rng(7);
    for (unsigned int i = 0; i < 256; i++) cfg.color_tables.physical_colors[i] = 0x9e3779b9u * (i + 1);
    for (unsigned int i = 0; i < 256; i++) {
      int32_t y = static_cast<int32_t>((i & 15) * 4096);
      cfg.color_tables.pal_side[i] = y * 32;
      cfg.color_tables.pal_centre[i] = y * 192;
      cfg.color_tables.pal_u[i] = static_cast<int32_t>(rng() % 40001) - 20000;
      cfg.color_tables.pal_v[i] = static_cast<int32_t>(rng() % 40001) - 20000;
    }
    for (uint32_t i = 0; i < 768; i++) {
      video_color_gamma_red[i] = i;
      video_color_gamma_green[i] = i << 10;
      video_color_gamma_blue[i] = i << 20;
      video_color_gamma_red_shade[i] = 767 - i;
      video_color_gamma_green_shade[i] = (767 - i) << 10;
      video_color_gamma_blue_shade[i] = (767 - i) << 20;
    }
  }
  const video_render_color_tables_t *ct() const { return &cfg.color_tables; }
  uint32_t pc(unsigned int i) const { return cfg.color_tables.physical_colors[i]; }
  render_config_t cfg;
};

// The formulas, evaluated pixel by pixel.
unsigned int line_above(unsigned int sy) { return sy == 0 ? 0 : sy - 1; }

unsigned int blend_index(const Frame &f, unsigned int sx, unsigned int sy) {
  return 16u * f.at(sx - 1, line_above(sy)) + f.at(sx, sy);
}

struct Yuv {
  int32_t r, g, b;
};

Yuv yuv_indices(const Tables &t, const Frame &f, unsigned int sx, unsigned int sy) {
  const video_render_color_tables_t &c = t.cfg.color_tables;
  auto usum = [&](const int32_t *tab, unsigned int line) {
    return tab[f.at(sx - 2, line)] + tab[f.at(sx - 1, line)] + tab[f.at(sx, line)] + tab[f.at(sx + 1, line)];
  };
  int32_t y = (c.pal_centre[f.at(sx, sy)] + c.pal_side[f.at(sx - 1, sy)] + c.pal_side[f.at(sx + 1, sy)]) >> 8;
  int32_t u = (usum(c.pal_u, line_above(sy)) + usum(c.pal_u, sy)) >> 3;
  int32_t v = (usum(c.pal_v, line_above(sy)) + usum(c.pal_v, sy)) >> 3;
  return {(y + v) >> 8, (256 * y - 50 * u - 130 * v) >> 16, (y + u) >> 8};
}

uint32_t yuv_pixel(Yuv i, bool shaded) {
  if (shaded)
    return video_color_gamma_red_shade[i.r + 256] | video_color_gamma_green_shade[i.g + 256] |
           video_color_gamma_blue_shade[i.b + 256];
  return video_color_gamma_red[i.r + 256] | video_color_gamma_green[i.g + 256] | video_color_gamma_blue[i.b + 256];
}

enum class Kind { blend_1x1, blend_2x2, yuv_1x1, yuv_2x2 };

// Expected value of target pixel (c, r) of the rectangle.
uint32_t expected(Kind kind, const Tables &t, const Frame &f, const Rect &q, unsigned int c, unsigned int r) {
  if (kind == Kind::blend_1x1) return t.pc(blend_index(f, q.xs + c, q.ys + r));
  if (kind == Kind::yuv_1x1) return yuv_pixel(yuv_indices(t, f, q.xs + c, q.ys + r), false);
  unsigned int line = 2 * q.ys + (q.yt & 1) + r;
  unsigned int sy = line >> 1;
  unsigned int k = c + (q.xt & 1);
  unsigned int sx = q.xs + k / 2;
  if (kind == Kind::blend_2x2) {
    if (!(line & 1) && !q.doublescan) return t.pc(0);
    return t.pc(blend_index(f, sx, sy));
  }
  bool scan = line & 1;  // the second line of a pair
  if (scan && !q.doublescan) return t.pc(0);
  Yuv a = yuv_indices(t, f, sx, sy);
  if (k & 1) {
    Yuv b = yuv_indices(t, f, sx + 1, sy);
    a = {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1};
  }
  return yuv_pixel(a, scan);
}

using render1_t = void (*)(const video_render_color_tables_t *, const uint8_t *, uint8_t *, unsigned int,
                           unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                           unsigned int);
using render2_t = void (*)(const video_render_color_tables_t *, const uint8_t *, uint8_t *, unsigned int,
                           unsigned int, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                           unsigned int, unsigned int);

struct Member {
  const char *name;
  Kind kind;
  unsigned int bpp;
  render1_t single;
  render2_t twice;
};

const Member members[] = {
    {"render_pal_1x1_8", Kind::blend_1x1, 1, render_pal_1x1_8, nullptr},
    {"render_pal_1x1_16", Kind::blend_1x1, 2, render_pal_1x1_16, nullptr},
    {"render_pal_1x1_24", Kind::blend_1x1, 3, render_pal_1x1_24, nullptr},
    {"render_pal_1x1_32", Kind::blend_1x1, 4, render_pal_1x1_32, nullptr},
    {"render_pal_2x2_8", Kind::blend_2x2, 1, nullptr, render_pal_2x2_8},
    {"render_pal_2x2_16", Kind::blend_2x2, 2, nullptr, render_pal_2x2_16},
    {"render_pal_2x2_24", Kind::blend_2x2, 3, nullptr, render_pal_2x2_24},
    {"render_pal_2x2_32", Kind::blend_2x2, 4, nullptr, render_pal_2x2_32},
    {"render_palyuv_1x1_16", Kind::yuv_1x1, 2, render_palyuv_1x1_16, nullptr},
    {"render_palyuv_1x1_32", Kind::yuv_1x1, 4, render_palyuv_1x1_32, nullptr},
    {"render_palyuv_2x2_16", Kind::yuv_2x2, 2, nullptr, render_palyuv_2x2_16},
    {"render_palyuv_2x2_32", Kind::yuv_2x2, 4, nullptr, render_palyuv_2x2_32},
};

// Renders the rectangle into a sentinel-filled target with a margin and checks every
// pixel: the formula inside, untouched outside.
void check_member(const Member &m, const Tables &t, const Frame &f, const Rect &q) {
  unsigned int tw = q.xt + q.width + 3, th = q.yt + q.height + 2;
  unsigned int pitcht = tw * m.bpp + 5;
  std::vector<uint8_t> target(pitcht * th, sentinel);
  if (m.single)
    m.single(t.ct(), f.bytes.data(), target.data(), q.width, q.height, q.xs, q.ys, q.xt, q.yt, f.pitch, pitcht);
  else
    m.twice(t.ct(), f.bytes.data(), target.data(), q.width, q.height, q.xs, q.ys, q.xt, q.yt, f.pitch, pitcht,
            q.doublescan);
  unsigned int bad = 0;
  for (unsigned int y = 0; y < th; y++)
    for (unsigned int x = 0; x < tw; x++) {
      uint8_t want[4];
      bool inside = x >= q.xt && x < q.xt + q.width && y >= q.yt && y < q.yt + q.height;
      if (inside) {
        uint32_t v = expected(m.kind, t, f, q, x - q.xt, y - q.yt);
        std::memcpy(want, &v, 4);
      } else {
        std::memset(want, sentinel, 4);
      }
      if (std::memcmp(&target[y * pitcht + x * m.bpp], want, m.bpp) != 0 && bad++ < 5)
        ADD_FAILURE() << "pixel " << x << ", " << y << (inside ? " (inside)" : " (outside)");
    }
  EXPECT_EQ(bad, 0u);
}

TEST(RenderPal, EveryMemberFollowsTheFormulas) {
  Tables t;
  Frame f(48, 14, 1);
  const Rect rects[] = {
      {13, 5, 3, 2, 0, 0, 0},  // even origin
      {13, 5, 3, 0, 1, 1, 1},  // odd origin on source line 0, scan lines drawn
      {1, 1, 2, 0, 0, 0, 0},   // a single pixel
      {2, 3, 5, 4, 3, 0, 1},
      {24, 7, 2, 1, 1, 0, 0},  // odd x, even width: the span ends on a half pixel
      {25, 6, 9, 3, 2, 1, 0},  // odd width from an even x
  };
  for (const Member &m : members)
    for (const Rect &q : rects) {
      SCOPED_TRACE(testing::Message() << m.name << " " << q.width << "x" << q.height << " from " << q.xs << ","
                                      << q.ys << " to " << q.xt << "," << q.yt << " scan " << q.doublescan);
      check_member(m, t, f, q);
    }
}

TEST(RenderPal, SpansWiderThanTheLineBuffersRenderWhole) {
  Tables t;
  Frame f(2600, 4, 2);
  const Rect rects[] = {
      {1500, 2, 2, 1, 0, 0, 0},
      {2500, 3, 3, 0, 1, 1, 1},
      {2501, 2, 4, 1, 0, 0, 1},
  };
  for (const Member &m : members) {
    if (m.bpp != 4) continue;
    for (const Rect &q : rects) {
      // A 1x1 member renders as many source pixels as target pixels.
      if (m.single && q.xs + q.width + 6 > f.pitch) continue;
      SCOPED_TRACE(testing::Message() << m.name << " width " << q.width << " xt " << q.xt);
      check_member(m, t, f, q);
    }
  }
}

// Frame-buffer bytes beyond the 16 colours stay inside the 256 blend entries.
TEST(RenderPal, BlendIndexStaysInsideTheTable) {
  Tables t;
  std::vector<uint8_t> src(3 * 8, 0xff);
  uint32_t out[4] = {};
  render_pal_1x1_32(t.ct(), src.data(), reinterpret_cast<uint8_t *>(out), 4, 1, 2, 1, 0, 0, 8, 16);
  for (uint32_t v : out) EXPECT_EQ(v, t.pc(255));
}

// The effects with the VIC-II colours through the colour calculation, on the headless
// 32-bit screen (red in bits 16-23), with gamma, contrast and brightness neutral so
// that a table index is the component value.
class PalPicture : public video_test::Env {
 protected:
  static constexpr unsigned int pitch = 40, lines = 12;
  void RegisterMore() override { ASSERT_EQ(video_color_resources_register(), 0); }
  void SetUp() override {
    video_test::Env::SetUp();
    canvas = canvas_create();
    video_color_attach_canvas(canvas);
    video_color_set_chip_colors(canvas, &vicii_color_description_new);
    ASSERT_EQ(resources_set_int("ColorGamma", 1000), 0);
    ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
    cfg = canvas->videoconfig;
    render_install_pal_dispatch();
    src.assign(pitch * (lines + 1), 0);
    target.assign(pitch * 2 * lines * 2, 0xffffffffu);
  }
  void TearDown() override {
    video_color_attach_canvas(nullptr);
    palette_free(canvas->palette);
    canvas->palette = nullptr;
    vga_canvas_destroy(canvas);
  }
  // Physical colours and gamma tables as the headless platform makes them.
  void install() {
    ASSERT_EQ(video_color_update_palette(canvas), 0);
    vga_canvas_set_palette(canvas, canvas->palette);
  }
  // Renders the source from (4, 1) into a target of `tw` pixels per line.
  void render(int mode, unsigned int depth, unsigned int w, unsigned int h, unsigned int tw) {
    cfg->render_mode = mode;
    render_dispatch(cfg, src.data(), reinterpret_cast<uint8_t *>(target.data()), static_cast<int>(w),
                    static_cast<int>(h), 4, 1, 0, 0, pitch, tw * (depth == 24 ? 3 : 4), depth);
  }
  uint32_t px(unsigned int x, unsigned int y, unsigned int tw) const { return target[y * tw + x]; }
  static unsigned int red(uint32_t p) { return (p >> 16) & 0xff; }
  static unsigned int green(uint32_t p) { return (p >> 8) & 0xff; }
  static unsigned int blue(uint32_t p) { return p & 0xff; }
  void put(unsigned int x, unsigned int y, uint8_t c) { src[(y + 1) * pitch + 4 + x] = c; }

  canvas_t *canvas = nullptr;
  render_config_t *cfg = nullptr;
  std::vector<uint8_t> src;
  std::vector<uint32_t> target;
};

TEST_F(PalPicture, BlurSpreadsLumaOverTheNeighbours) {
  ASSERT_EQ(resources_set_int("PALBlur", 500), 0);  // blur 32
  install();
  put(5, 2, 1);  // white, no chroma
  render(RENDER_MODE_PAL_1X1, 32, 12, 5, 12);
  for (unsigned int x = 0; x < 12; x++) {
    SCOPED_TRACE(x);
    unsigned int want = x == 5 ? 192 : (x == 4 || x == 6) ? 32 : 0;
    EXPECT_EQ(red(px(x, 2, 12)), want);
    EXPECT_EQ(green(px(x, 2, 12)), want);
    EXPECT_EQ(blue(px(x, 2, 12)), want);
    EXPECT_EQ(px(x, 1, 12), 0u);
    EXPECT_EQ(px(x, 3, 12), 0u);
  }
}

TEST_F(PalPicture, WithoutBlurChromaSpreadsOverFourPixelsAndTwoLines) {
  ASSERT_EQ(resources_set_int("PALBlur", 0), 0);
  install();
  const uint8_t colour = 5;  // green
  put(5, 2, colour);
  render(RENDER_MODE_PAL_1X1, 32, 12, 6, 12);
  const video_render_color_tables_t &t = cfg->color_tables;
  int32_t y = t.pal_centre[colour] >> 8, u = t.pal_u[colour] >> 3, v = t.pal_v[colour] >> 3;
  auto clamp = [](int32_t i) { return static_cast<unsigned int>(i < 0 ? 0 : i > 255 ? 255 : i); };
  auto rgb = [&](int32_t luma) {
    return clamp((luma + v) >> 8) << 16 | clamp((256 * luma - 50 * u - 130 * v) >> 16) << 8 | clamp((luma + u) >> 8);
  };
  ASSERT_NE(rgb(0), 0u);  // the chroma alone shows
  for (unsigned int line = 0; line < 6; line++)
    for (unsigned int x = 0; x < 12; x++) {
      SCOPED_TRACE(testing::Message() << x << ", " << line);
      bool chroma = (line == 2 || line == 3) && x >= 4 && x <= 7;
      uint32_t want = !chroma ? 0 : (line == 2 && x == 5) ? rgb(y) : rgb(0);
      EXPECT_EQ(px(x, line, 12), want);
    }
}

TEST_F(PalPicture, BlendRenderersAtModeZeroAndAtDepth24) {
  install();
  ASSERT_EQ(canvas->palette->num_entries, 256u);
  put(3, 1, 2);
  put(4, 2, 7);
  auto blend = [&](unsigned int x, unsigned int y) {
    auto at = [&](unsigned int cx, unsigned int cy) { return src[(cy + 1) * pitch + 4 + cx]; };
    return cfg->color_tables.physical_colors[16 * at(x - 1, y - 1) + at(x, y)];
  };
  // PALMode 0 at depth 32: the blend renderer.
  ASSERT_EQ(resources_set_int("PALMode", 0), 0);
  render(RENDER_MODE_PAL_1X1, 32, 8, 4, 8);
  EXPECT_EQ(px(4, 2, 8), blend(4, 2));  // yellow under red
  EXPECT_EQ(px(3, 1, 8), blend(3, 1));
  EXPECT_NE(blend(4, 2), cfg->color_tables.physical_colors[7]);
  // Depth 24 blends whatever PALMode says.
  ASSERT_EQ(resources_set_int("PALMode", 1), 0);
  std::fill(target.begin(), target.end(), 0);
  render(RENDER_MODE_PAL_1X1, 24, 8, 4, 8);
  const uint8_t *bytes = reinterpret_cast<const uint8_t *>(target.data());
  uint32_t got = 0;
  std::memcpy(&got, bytes + 2 * 8 * 3 + 4 * 3, 3);
  EXPECT_EQ(got, blend(4, 2) & 0xffffff);
}

TEST_F(PalPicture, ScanLinesOfTheDoubleSizeRenderers) {
  install();
  for (unsigned int y = 0; y < 4; y++)
    for (unsigned int x = 0; x < 8; x++) put(x, y, 1);  // white area
  struct Case {
    const char *name;
    int pal_mode;
    int doublescan;
    int shade;
    unsigned int scan_row;  // the row of each pair that is the scan line
    bool black;             // the scan line in colour 0, else drawn
  };
  const Case cases[] = {
      {"YUV, no double scan", 1, 0, 667, 1, true},
      {"blend, no double scan", 0, 0, 667, 0, true},
      {"YUV, shade 0 forces the flag off", 1, 1, 0, 1, true},
      {"blend, shade 0 forces the flag off", 0, 1, 0, 0, true},
      {"YUV, shade 1000: as bright as the picture", 1, 1, 1000, 1, false},
      {"YUV, shade 667: darker", 1, 1, 667, 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(resources_set_int("PALMode", c.pal_mode), 0);
    ASSERT_EQ(resources_set_int("PALScanLineShade", c.shade), 0);
    install();
    cfg->doublescan = c.doublescan;
    std::fill(target.begin(), target.end(), 0x12345678u);
    render(RENDER_MODE_PAL_2X2, 32, 10, 6, 16);  // source from (4, 1): lines 1-3 of the area
    uint32_t black = cfg->color_tables.physical_colors[0];
    for (unsigned int row = 0; row < 6; row++) {
      bool scan = (row & 1) == c.scan_row;
      uint32_t p = px(4, row, 16);
      if (scan && c.black) {
        EXPECT_EQ(p, black) << row;
      } else if (scan && c.shade == 667) {
        EXPECT_LT(red(p), red(px(4, row ^ 1, 16))) << row;
        EXPECT_GT(red(p), 0u) << row;
      } else {
        EXPECT_EQ(red(p), 255u) << row;
      }
    }
  }
}

// The refresh area with PAL emulation: a small raster whose text lines draw the same
// picture every frame, so that each frame merges only its graphics window. Screen 48 x 20,
// graphics window 32 x 8 at (8, 6), lines 2-17 displayed, 8 + 4 off-screen pixels.
namespace refresh {

constexpr unsigned int SW = 48, SH = 20, GX = 8, GY = 6, GW = 32, EXTRA_L = 8, EXTRA_R = 4;
constexpr unsigned int FIRST = 2, LAST = 17;

raster_t raster;
video_chip_info_t chip_info;

void back_span(int first, int last) {
  for (int x = first; x <= last; x++) raster.line_draw_ptr[x] = static_cast<uint8_t>(raster.background_color);
}
void front_span(int first_col, int last_col) {
  for (int c = first_col; c <= last_col; c++)
    for (int i = 0; i < 4; i++) raster.line_draw_ptr[static_cast<int>(GX) + 8 * c + i] = 3;
}
void whole_line() {
  std::memset(raster.foreground_mask, 0, sizeof raster.foreground_mask);
  back_span(static_cast<int>(GX), static_cast<int>(GX + GW) - 1);
  front_span(0, 3);
}
void no_sprites(uint8_t *, uint8_t *) {}
void no_sprites_partial(uint8_t *, uint8_t *, int, int) {}

class PalRefresh : public video_test::Env {
 protected:
  void RegisterMore() override { video_test::register_synthetic_chip(&raster, &chip_info); }
  void SetUp() override {
    video_test::Env::SetUp();
    render_install_pal_dispatch();
    raster_sprite_status_create(&raster, 2);
    raster_sprite_status_draw_hook(&raster, no_sprites);
    raster_sprite_status_partial_hook(&raster, no_sprites_partial);
    ASSERT_EQ(raster_init(&raster, 1), 0);
    ASSERT_EQ(raster_modes_choose_idle(raster.modes, 0), 0);
    raster_set_geometry(&raster, SW, LAST - FIRST + 1, SW, SH, GW, 8, 4, 1, GX, GY, 0, FIRST, LAST, EXTRA_L,
                        EXTRA_R);
    palette_t *p = palette_create(16, nullptr);
    canvas_set_palette(raster.canvas, p);
    raster_set_title(&raster, "C64");
    ASSERT_EQ(raster_realize(&raster), 0);
    raster_modes_set(raster.modes, 0, nullptr, nullptr, whole_line, back_span, front_span);
    raster.border_color = 1;
    raster.background_color = 2;
    raster.window_x_start = GX;
    raster.window_x_stop = GX + GW;
    raster.window_y_start = GY;
    raster.window_y_stop = GY + 8;
    raster.display_started = 1;
    raster.blanking_on = 1;
  }
  void TearDown() override { raster_shutdown(&raster); }
  void run_frame() {
    do raster_process_line(&raster);
    while (raster.current_line != 0);
  }
  // The refresh of a frame in which nothing changed.
  vga_headless_refresh_t steady_refresh() {
    run_frame();
    run_frame();
    vga_headless_reset_log();
    run_frame();
    EXPECT_EQ(vga_headless_refresh_count(), 1u);
    return vga_headless_last_refresh();
  }
};

TEST_F(PalRefresh, AreaIsWidenedByFourPixelsEachSideAndOneLineDown) {
  vga_headless_refresh_t plain = steady_refresh();
  EXPECT_EQ(plain.xi, GX);
  EXPECT_EQ(plain.w, GW);
  EXPECT_EQ(plain.h, 8u);
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  vga_headless_refresh_t pal = steady_refresh();
  EXPECT_EQ(pal.xs, plain.xs - 4);
  EXPECT_EQ(pal.xi, plain.xi - 4);
  EXPECT_EQ(pal.w, plain.w + 8);
  EXPECT_EQ(pal.ys, plain.ys);
  EXPECT_EQ(pal.yi, plain.yi);
  EXPECT_EQ(pal.h, plain.h + 1);
}

}  // namespace refresh

}  // namespace
