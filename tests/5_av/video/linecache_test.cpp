// The raster engine's line cache, driven by a small synthetic chip with cached draw
// functions: unchanged lines are neither drawn nor refreshed, changed columns and
// sprites are redrawn alone, the key fields invalidate a line, open borders bypass the
// cache, reused lines report their collisions, and a long run of changing frames gives
// the same pixels with the cache on and off.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/vga.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

// Screen 48 x 20 lines, graphics window 32 x 8 at (8, 6): 4 character columns; lines
// 2-17 displayed; 8 + 4 off-screen pixels.
constexpr unsigned int SW = 48, SH = 20, GX = 8, GY = 6, GW = 32, COLS = 4, EXTRA_L = 8, EXTRA_R = 4;
constexpr unsigned int FIRST = 2, LAST = 17;

raster_t raster;
video_chip_info_t chip_info;

// The chip's live data: a foreground colour per column. Mode 0 shows it in the left half
// of the column, mode 1 (also the idle mode) in the right half. The foreground mask holds
// one byte per column.
uint8_t chars[COLS] = {3, 3, 3, 3};
// Draw counts, to see what the engine asked for.
unsigned int whole_lines = 0, cached_columns = 0;
// What the chip latched from sprite collisions of reused lines.
uint8_t latched_ss = 0, latched_sb = 0;

int col_x(int c) { return static_cast<int>(GX) + raster.xscroll + 8 * c; }

void put_column(uint8_t *mask, int c, uint8_t fg, int bg, int mode) {
  const int half = mode == 1 ? 4 : 0;
  uint8_t bits = 0;
  for (int i = 0; i < 8; i++) {
    const int x = col_x(c) + i;
    const bool is_fg = i >= half && i < half + 4;
    if (is_fg) bits |= static_cast<uint8_t>(0x80 >> i);
    if (x < static_cast<int>(SW)) raster.line_draw_ptr[x] = static_cast<uint8_t>(is_fg ? fg : bg);
  }
  mask[c] = bits;
}

int mode_now() { return raster.idle_state ? 1 : raster.video_mode; }

void whole_line() {
  whole_lines++;
  for (unsigned int c = 0; c < COLS; c++)
    put_column(raster.foreground_mask, static_cast<int>(c), chars[c], raster.background_color, mode_now());
}
void back_span(int first, int last) {
  for (int x = first; x <= last; x++) raster.line_draw_ptr[x] = static_cast<uint8_t>(raster.background_color);
}
void front_span(int first, int last) {
  for (int c = first; c <= last; c++) {
    const int half = mode_now() == 1 ? 4 : 0;
    for (int i = half; i < half + 4; i++)
      if (col_x(c) + i < static_cast<int>(SW)) raster.line_draw_ptr[col_x(c) + i] = chars[c];
    raster.foreground_mask[c] = static_cast<uint8_t>(0xf0 >> half);
  }
}

// Chip data area: [0] background colour (a key), [1..4] the columns.
int cache_fill(raster_cache_t *e, unsigned int *first, unsigned int *last, int redraw_all) {
  if (redraw_all || e->chip_data[0] != static_cast<uint8_t>(raster.background_color)) {
    e->chip_data[0] = static_cast<uint8_t>(raster.background_color);
    std::memcpy(e->chip_data + 1, chars, COLS);
    *first = 0;
    *last = COLS - 1;
    return 1;
  }
  int changed = 0;
  for (unsigned int c = 0; c < COLS; c++) {
    if (e->chip_data[1 + c] == chars[c]) continue;
    e->chip_data[1 + c] = chars[c];
    if (c < *first) *first = c;
    if (c > *last) *last = c;
    changed = 1;
  }
  return changed;
}
void draw_cached(raster_cache_t *e, unsigned int first, unsigned int last) {
  for (unsigned int c = first; c <= last && c < COLS; c++) {
    cached_columns++;
    put_column(e->gfx_msk, static_cast<int>(c), e->chip_data[1 + c], e->chip_data[0], mode_now());
  }
}

// Sprites: 3 pixels (6 when X-expanded) in their colour; behind the foreground when
// asked; collisions with each other and with the mask.
void sprite_pixels(uint8_t *line, const uint8_t *mask, int first, int last) {
  raster_sprite_status_t *ss = raster.sprite_status;
  int owner[SW + EXTRA_L + EXTRA_R] = {};
  for (unsigned int i = 0; i < ss->num_sprites; i++) {
    const raster_sprite_t &s = ss->sprites[i];
    if (!(ss->dma_msk & (1u << i))) continue;
    const int w = s.x_expanded ? 6 : 3;
    for (int x = s.x; x < s.x + w; x++) {
      if (x < first || x > last || x < -static_cast<int>(EXTRA_L) || x >= static_cast<int>(SW + EXTRA_R)) continue;
      int &o = owner[x + static_cast<int>(EXTRA_L)];
      if (o) ss->sprite_sprite_collisions |= static_cast<uint8_t>(o | (1 << i));
      const int m = x - static_cast<int>(GX) - raster.xscroll;
      const bool fg = m >= 0 && m < static_cast<int>(8 * COLS) && (mask[m / 8] & (0x80 >> (m & 7)));
      if (fg) ss->sprite_background_collisions |= static_cast<uint8_t>(1u << i);
      if (!o && !(fg && s.in_background)) line[x] = static_cast<uint8_t>(s.color);
      o |= 1 << i;
    }
  }
}
void sprites_draw(uint8_t *line, uint8_t *mask) { sprite_pixels(line, mask, -1000, 1000); }
void sprites_partial(uint8_t *line, uint8_t *mask, int first, int last) { sprite_pixels(line, mask, first, last); }
void sprites_cached(raster_cache_t *e) {
  latched_ss |= e->sprite_sprite_collisions;
  latched_sb |= e->sprite_background_collisions;
}

class LineCache : public video_test::Env {
 protected:
  void RegisterMore() override { video_test::register_synthetic_chip(&raster, &chip_info); }

  void SetUp() override {
    video_test::Env::SetUp();
    for (uint8_t &c : chars) c = 3;
    whole_lines = cached_columns = 0;
    latched_ss = latched_sb = 0;
    render_install_pal_dispatch();
    raster_sprite_status_create(&raster, 2);
    raster_sprite_status_draw_hook(&raster, sprites_draw);
    raster_sprite_status_partial_hook(&raster, sprites_partial);
    raster_sprite_status_cache_hook(&raster, sprites_cached);
    raster_sprite_cache_hooks_install(&raster);
    ASSERT_EQ(raster_init(&raster, 2), 0);
    ASSERT_EQ(raster_modes_choose_idle(raster.modes, 1), 0);
    raster_set_geometry(&raster, SW, LAST - FIRST + 1, SW, SH, GW, 8, COLS, 1, GX, GY, 0, FIRST, LAST, EXTRA_L,
                        EXTRA_R);
    palette_t *p = palette_create(16, nullptr);
    for (unsigned int i = 0; i < 16; i++) palette_set_entry(p, i, static_cast<uint8_t>(i * 16), 0, 0, 0);
    canvas_set_palette(raster.canvas, p);
    ASSERT_EQ(raster_realize(&raster), 0);
    for (unsigned int m = 0; m < 2; m++)
      raster_modes_set(raster.modes, m, cache_fill, draw_cached, whole_line, back_span, front_span);
    raster.border_color = 1;
    raster.background_color = 2;
    raster.window_x_start = GX;
    raster.window_x_stop = GX + GW;
    raster.window_y_start = GY;
    raster.window_y_stop = GY + 8;
    raster.display_started = 1;
    raster.blanking_on = 1;
    for (unsigned int i = 0; i < 2; i++) raster.sprite_status->sprites[i].color = 10 + static_cast<int>(i);
  }
  void TearDown() override { raster_shutdown(&raster); }

  void line() { raster_process_line(&raster); }
  void run_to(unsigned int l) {
    do line();
    while (raster.current_line != l);
  }
  void run_frame() { run_to(0); }
  void cache_on() { ASSERT_EQ(resources_set_int("VICIIVideoCache", 1), 0); }
  // Starts a frame with the cache on and every line drawn once.
  void settle() {
    cache_on();
    run_frame();
    run_frame();
    vga_headless_reset_log();
    whole_lines = cached_columns = 0;
  }

  std::string row(unsigned int fb_row) {
    const canvas_draw_buffer_t *db = raster.canvas->draw_buffer;
    const uint8_t *p = db->draw_buffer + fb_row * db->draw_buffer_pitch + EXTRA_L;
    std::string s;
    for (unsigned int x = 0; x < SW; x++) s += "0123456789abcdef"[p[x] & 15];
    return s;
  }
  std::vector<uint8_t> window() {
    const canvas_draw_buffer_t *db = raster.canvas->draw_buffer;
    std::vector<uint8_t> v;
    for (unsigned int y = FIRST; y <= LAST; y++) {
      const uint8_t *p = db->draw_buffer + y * db->draw_buffer_pitch + EXTRA_L;
      v.insert(v.end(), p, p + SW);
    }
    return v;
  }
};

TEST_F(LineCache, StaticScreenIsNeitherDrawnNorRefreshed) {
  cache_on();
  run_frame();  // force_repaint: every line drawn whole through the cache
  EXPECT_EQ(raster.force_repaint, 0);
  EXPECT_EQ(cached_columns, 8u * COLS);
  EXPECT_EQ(whole_lines, 0u);
  const std::string text = row(GY);
  vga_headless_reset_log();
  cached_columns = 0;
  run_frame();
  run_frame();
  EXPECT_EQ(cached_columns, 0u);
  EXPECT_EQ(whole_lines, 0u);
  EXPECT_EQ(vga_headless_refresh_count(), 0u);
  EXPECT_EQ(row(GY), text);
  // The cache off again: lines are drawn whole every frame.
  ASSERT_EQ(resources_set_int("VICIIVideoCache", 0), 0);
  run_frame();
  EXPECT_EQ(whole_lines, 8u);
}

TEST_F(LineCache, OneChangedColumnIsRedrawnAndRefreshedAlone) {
  settle();
  chars[2] = 7;
  run_frame();
  EXPECT_EQ(cached_columns, 8u);  // column 2 on each of the 8 text lines
  ASSERT_EQ(vga_headless_refresh_count(), 1u);
  const vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.xi, GX + 16);
  EXPECT_EQ(r.w, 8u);
  EXPECT_EQ(r.ys, GY);
  EXPECT_EQ(r.h, 8u);
  EXPECT_EQ(row(GY).substr(GX + 16, 8), "77772222");
}

// Each key field makes the line a new one: drawn whole through the cache.
TEST_F(LineCache, KeyChangesRedrawTheWholeLine) {
  struct row_t {
    const char *name;
    void (*change)();
    void (*undo)();
    unsigned int width;  // refreshed: the whole line, or the graphics window
  };
  static int saved;
  const row_t rows[] = {
      {"row counter", [] { raster.row_counter = 5; }, [] { raster.row_counter = 0; }, SW},
      {"yscroll", [] { raster.yscroll = 1; }, [] { raster.yscroll = 0; }, SW},
      {"border colour", [] { raster.border_color = 9; }, [] { raster.border_color = 1; }, SW},
      {"display window", [] { raster.window_x_start = GX + 2; }, [] { raster.window_x_start = GX; }, SW},
      {"xscroll", [] { raster.xscroll = 3; }, [] { raster.xscroll = 0; }, SW},
      {"video mode", [] { raster.video_mode = 1; }, [] { raster.video_mode = 0; }, SW},
      {"scroll gap colour", [] { saved = raster.scroll_gap_colour, raster.scroll_gap_colour = 4; },
       [] { raster.scroll_gap_colour = saved; }, SW},
      {"background (chip key)", [] { raster.background_color = 5; }, [] { raster.background_color = 2; }, GW},
  };
  settle();
  for (const row_t &t : rows) {
    SCOPED_TRACE(t.name);
    run_to(GY + 3);
    vga_headless_reset_log();
    cached_columns = 0;
    t.change();
    line();
    t.undo();
    run_frame();
    EXPECT_EQ(cached_columns, COLS);
    ASSERT_EQ(vga_headless_refresh_count(), 1u);
    EXPECT_EQ(vga_headless_last_refresh().w, t.width);
    EXPECT_EQ(vga_headless_last_refresh().ys, GY + 3);
    // Back to the old values: the line is new again once, then reused.
    run_frame();
    cached_columns = 0;
    run_frame();
    EXPECT_EQ(cached_columns, 0u);
  }
}

TEST_F(LineCache, OpenBordersBypassTheCache) {
  settle();
  run_to(GY + 1);
  raster.right_border_open = 1;  // opens the right border of this line, the left of the next
  line();
  line();
  EXPECT_EQ(whole_lines, 2u);
  EXPECT_EQ(cached_columns, 0u);
  EXPECT_EQ(raster.cache[GY + 1].open_right_border, 1);
  EXPECT_EQ(raster.cache[GY + 2].open_left_border, 1);
  // Both borders closed again: the two lines are redrawn whole through the cache.
  run_frame();
  run_to(GY + 1);
  cached_columns = whole_lines = 0;
  line();
  line();
  EXPECT_EQ(cached_columns, 2u * COLS);
  EXPECT_EQ(whole_lines, 0u);
  EXPECT_EQ(row(GY + 1), row(GY + 3));
}

TEST_F(LineCache, SpritesChangedSpansAndTheirOldPlace) {
  raster_sprite_status_t *ss = raster.sprite_status;
  struct row_t {
    int expanded;
    unsigned int width;
  };
  for (const row_t t : {row_t{0, 24}, row_t{1, 48}}) {
    SCOPED_TRACE(t.expanded);
    ss->sprites[0].x = 12;
    ss->sprites[0].x_expanded = t.expanded;
    ss->dma_msk = ss->new_dma_msk = 1;
    settle();
    EXPECT_EQ(vga_headless_refresh_count(), 0u);  // sprite and line unchanged
    // The sprite leaves the line: its old span counts as changed.
    raster_cache_t *e = &raster.cache[GY + 2];
    ss->dma_msk = ss->new_dma_msk = 0;
    unsigned int xs = 0, xe = 0;
    EXPECT_EQ(raster_fill_sprite_cache(&raster, e, &xs, &xe), 1);
    EXPECT_EQ(xs, 12u);
    EXPECT_EQ(xe, std::min(12u + t.width, SW - 1));
    EXPECT_EQ(e->visible_sprites, 0u);
    // And back at another place: the span covers old and new.
    ss->dma_msk = 1;
    EXPECT_EQ(raster_fill_sprite_cache(&raster, e, &xs, &xe), 1);
    ss->sprites[0].x = 2;
    EXPECT_EQ(raster_fill_sprite_cache(&raster, e, &xs, &xe), 1);
    EXPECT_EQ(xs, 2u);
    EXPECT_EQ(xe, std::min(12u + t.width, SW - 1));
    EXPECT_EQ(raster_fill_sprite_cache(&raster, e, &xs, &xe), 0);
    ss->sprites[0].color = 12;
    EXPECT_EQ(raster_fill_sprite_cache(&raster, e, &xs, &xe), 1);
    ss->sprites[0].color = 10;
    ss->dma_msk = ss->new_dma_msk = 0;
    run_frame();
  }
}

TEST_F(LineCache, MovedSpriteRedrawsTheLineAndRefreshesInsideTheWindow) {
  raster_sprite_status_t *ss = raster.sprite_status;
  ss->sprites[1].x = GX + 1;
  ss->dma_msk = ss->new_dma_msk = 2;
  settle();
  ss->sprites[1].x = GX + 20;
  run_frame();
  ASSERT_EQ(vga_headless_refresh_count(), 1u);
  const vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.xi, GX);  // redraw-all columns, widened by the sprite, within the window
  EXPECT_EQ(r.w, GW + 1);
  EXPECT_EQ(row(GY).substr(GX + 20, 3), "bbb");
  EXPECT_EQ(row(GY).substr(GX + 1, 3), "333");
}

TEST_F(LineCache, ReusedLineReportsItsCollisions) {
  raster_sprite_status_t *ss = raster.sprite_status;
  ss->sprites[0].x = GX;
  ss->sprites[1].x = GX + 1;  // overlapping, on column 0's foreground
  ss->dma_msk = ss->new_dma_msk = 3;
  settle();
  run_to(GY + 4);
  ss->sprite_sprite_collisions = ss->sprite_background_collisions = 0;
  latched_ss = latched_sb = 0;
  line();
  EXPECT_EQ(cached_columns, 0u);  // reused
  EXPECT_EQ(ss->sprite_sprite_collisions, 3);
  EXPECT_EQ(ss->sprite_background_collisions, 3);
  EXPECT_EQ(latched_ss, 3);
  EXPECT_EQ(latched_sb, 3);
}

// A long run of frames with every kind of change, once with the cache off and once on:
// the displayed pixels are the same after every frame.
TEST_F(LineCache, ChangingFramesAreTheSameWithAndWithoutTheCache) {
  auto run = [&](int cache, std::vector<std::vector<uint8_t>> *frames) {
    ASSERT_EQ(resources_set_int("VICIIVideoCache", cache), 0);
    std::mt19937 rng(1234);
    raster_sprite_status_t *ss = raster.sprite_status;
    for (uint8_t &c : chars) c = 3;
    raster.background_color = 2;
    raster.border_color = 1;
    raster.xscroll = raster.yscroll = 0;
    raster.video_mode = 0;
    raster.idle_state = 0;
    raster.scroll_gap_colour = raster.idle_background = 0;
    raster.window_x_start = GX;
    raster.right_border_open = raster.left_border_open = raster.line_blanked = 0;
    for (unsigned int i = 0; i < 2; i++) {
      raster_sprite_t &s = ss->sprites[i];
      s.x = 5 + 9 * static_cast<int>(i);
      s.x_expanded = s.in_background = 0;
      s.color = 10 + static_cast<int>(i);
      ss->sprite_data[i] = 0;
    }
    ss->dma_msk = ss->new_dma_msk = 0;
    run_frame();
    for (int frame = 0; frame < 300; frame++) {
      for (unsigned int l = 0; l < SH; l++) {
        auto pick = [&](unsigned int n) { return static_cast<int>(rng() % n); };
        raster.row_counter = static_cast<int>(raster.current_line & 7);
        if (pick(6) == 0) chars[pick(COLS)] = static_cast<uint8_t>(pick(16));
        if (pick(40) == 0) raster.background_color = pick(16);
        if (pick(40) == 0) raster.border_color = pick(16);
        if (pick(60) == 0) raster.xscroll = pick(8);
        if (pick(80) == 0) raster.yscroll = pick(8);
        if (pick(50) == 0) raster.video_mode = pick(2);
        if (pick(90) == 0) raster.idle_state = !raster.idle_state;
        if (pick(70) == 0) raster.right_border_open = 1;
        if (pick(30) == 0) raster.scroll_gap_colour = pick(16);
        if (pick(30) == 0) raster.idle_background = pick(16);
        if (pick(50) == 0) raster.window_x_start = static_cast<int>(GX) + pick(3);
        if (pick(8) == 0) ss->new_dma_msk = static_cast<uint8_t>(pick(4));
        if (pick(10) == 0) ss->sprites[pick(2)].x = pick(SW + 8) - 4;
        if (pick(40) == 0) ss->sprites[pick(2)].x_expanded ^= 1;
        if (pick(40) == 0) ss->sprites[pick(2)].in_background ^= 1;
        if (pick(40) == 0) ss->sprites[pick(2)].color = pick(16);
        if (pick(40) == 0) ss->sprite_data[pick(2)] = rng();
        if (pick(25) == 0)
          raster_add_int_change_background(&raster, pick(SW), &raster.background_color, pick(16));
        if (pick(40) == 0) raster_add_int_change_border(&raster, pick(SW), &raster.border_color, pick(16));
        if (pick(60) == 0) raster.line_blanked = 1;
        ss->sprite_sprite_collisions = ss->sprite_background_collisions = 0;
        line();
      }
      frames->push_back(window());
    }
  };
  std::vector<std::vector<uint8_t>> off, on;
  run(0, &off);
  whole_lines = cached_columns = 0;
  run(1, &on);
  EXPECT_GT(cached_columns, 0u);
  ASSERT_EQ(off.size(), on.size());
  for (size_t f = 0; f < off.size(); f++) {
    SCOPED_TRACE(f);
    size_t at = 0;
    while (at < off[f].size() && off[f][at] == on[f][at]) at++;
    ASSERT_EQ(at, off[f].size()) << "line " << FIRST + at / SW << " pixel " << at % SW;
  }
}

}  // namespace
