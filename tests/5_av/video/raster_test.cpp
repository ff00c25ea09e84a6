// The raster line engine driven by a small synthetic chip: two video modes, two sprites,
// change lists applied span by span, blank and invisible lines, and the refresh
// rectangle of each frame as the headless platform receives it.
#include "video/raster.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/vga.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

// The test chip. Screen 48 x 20 lines, graphics window 32 x 8 at (8, 6) = 4 character
// columns of 8 pixels, lines 2-17 displayed, 8 + 4 off-screen pixels.
constexpr unsigned int SW = 48, SH = 20, GX = 8, GY = 6, GW = 32, COLS = 4, EXTRA_L = 8, EXTRA_R = 4;
constexpr unsigned int FIRST = 2, LAST = 17;

raster_t raster;
video_chip_info_t chip_info;

// Foreground colour, read through a pointer so that pointer changes are exercised.
uint8_t fg_a = 3, fg_b = 6;
uint8_t *fg_source = &fg_a;

// Mode 0 puts the foreground in the left half of each character column, mode 1 in the
// right half; both mark the foreground mask.
void back_span(int first, int last) {
  for (int x = first; x <= last; x++) raster.line_draw_ptr[x] = static_cast<uint8_t>(raster.background_color);
}
void front_span(int first_col, int last_col) {
  int half = raster.video_mode == 1 ? 4 : 0;
  for (int c = first_col; c <= last_col; c++)
    for (int i = 0; i < 4; i++) {
      int x = static_cast<int>(GX) + raster.xscroll + 8 * c + half + i;
      if (x >= static_cast<int>(SW)) continue;
      raster.line_draw_ptr[x] = *fg_source;
      int m = x - static_cast<int>(GX);
      if (m >= 0) raster.foreground_mask[m / 8] |= static_cast<uint8_t>(0x80 >> (m & 7));
    }
}
void whole_line() {
  std::memset(raster.foreground_mask, 0, sizeof raster.foreground_mask);
  back_span(static_cast<int>(GX) + raster.xscroll, static_cast<int>(GX + GW) - 1);
  front_span(0, COLS - 1);
}

// Two 3-pixel sprites; sprite i draws in colour 10 + i where its DMA bit is set.
void sprite_pixels(uint8_t *line, const uint8_t *mask, int first, int last) {
  raster_sprite_status_t *ss = raster.sprite_status;
  int owner[SW + EXTRA_L + EXTRA_R] = {};
  for (unsigned int i = 0; i < 2; i++) {
    if (!(ss->dma_msk & (1u << i))) continue;
    for (int x = ss->sprites[i].x; x < ss->sprites[i].x + 3; x++) {
      if (x < first || x > last || x < -static_cast<int>(EXTRA_L) || x >= static_cast<int>(SW + EXTRA_R)) continue;
      int &o = owner[x + static_cast<int>(EXTRA_L)];
      if (o) ss->sprite_sprite_collisions |= static_cast<uint8_t>(o | (1u << i));
      o |= 1 << i;
      int m = x - static_cast<int>(GX);
      if (m >= 0 && (mask[m / 8] & (0x80 >> (m & 7)))) ss->sprite_background_collisions |= static_cast<uint8_t>(1u << i);
      line[x] = static_cast<uint8_t>(10 + i);
    }
  }
}
void sprites_draw(uint8_t *line, uint8_t *mask) { sprite_pixels(line, mask, -1000, 1000); }
void sprites_partial(uint8_t *line, uint8_t *mask, int first, int last) { sprite_pixels(line, mask, first, last); }

class Raster : public video_test::Env {
 protected:
  void RegisterMore() override { video_test::register_synthetic_chip(&raster, &chip_info); }

  void SetUp() override {
    video_test::Env::SetUp();
    fg_source = &fg_a;
    render_install_pal_dispatch();
    raster_sprite_status_create(&raster, 2);
    raster_sprite_status_draw_hook(&raster, sprites_draw);
    raster_sprite_status_partial_hook(&raster, sprites_partial);
    ASSERT_EQ(raster_init(&raster, 2), 0);
    ASSERT_EQ(raster_modes_choose_idle(raster.modes, 1), 0);
    raster_set_geometry(&raster, SW, LAST - FIRST + 1, SW, SH, GW, 8, COLS, 1, GX, GY, 0, FIRST, LAST, EXTRA_L,
                        EXTRA_R);
    palette_t *p = palette_create(16, nullptr);
    for (unsigned int i = 0; i < 16; i++) palette_set_entry(p, i, static_cast<uint8_t>(i * 16), 0, 0, 0);
    canvas_set_palette(raster.canvas, p);
    raster_set_title(&raster, "C64");
    ASSERT_EQ(raster_realize(&raster), 0);
    for (unsigned int m = 0; m < 2; m++) raster_modes_set(raster.modes, m, nullptr, nullptr, whole_line, back_span, front_span);
    raster.border_color = 1;
    raster.background_color = 2;
    raster.window_x_start = GX;
    raster.window_x_stop = GX + GW;
    raster.window_y_start = GY;
    raster.window_y_stop = GY + 8;
    raster.display_started = 1;
    raster.blanking_on = 1;  // as a chip starts: blank until the display window opens
  }
  void TearDown() override { raster_shutdown(&raster); }

  // Runs lines until the current line is `line` (wrapping over the frame end).
  void run_to(unsigned int line) {
    do raster_process_line(&raster);
    while (raster.current_line != line);
  }
  void run_frame() { run_to(0); }

  // The frame-buffer row of a screen line as text of palette indices in hex.
  std::string row(unsigned int fb_row) {
    const canvas_draw_buffer_t *db = raster.canvas->draw_buffer;
    const uint8_t *p = db->draw_buffer + fb_row * db->draw_buffer_pitch + EXTRA_L;
    std::string s;
    for (unsigned int x = 0; x < SW; x++) s += "0123456789abcdef"[p[x] & 15];
    return s;
  }
  static std::string border_line(char b) { return std::string(SW, b); }
  // Border, then per character column four foreground and four background pixels
  // (mode 0) or the other way round (mode 1).
  static std::string text_line(char b, char bg, char fg0, char fg1, char fg2, char fg3, int mode = 0) {
    std::string s(GX, b);
    for (char fg : {fg0, fg1, fg2, fg3}) s += mode ? std::string(4, bg) + std::string(4, fg) : std::string(4, fg) + std::string(4, bg);
    s += std::string(SW - GX - GW, b);
    return s;
  }
};

TEST_F(Raster, TitleModesAndFrameBuffer) {
  EXPECT_STREQ(raster.viewport->title, "Tarnwell: C64 emulator");
  EXPECT_EQ(raster_modes_choose_idle(raster.modes, 2), -1);
  const canvas_draw_buffer_t *db = raster.canvas->draw_buffer;
  EXPECT_EQ(db->draw_buffer_width, SW + EXTRA_L + EXTRA_R);
  EXPECT_EQ(db->draw_buffer_height, SH);
  EXPECT_EQ(raster.canvas->viewport->first_line, FIRST);
  EXPECT_EQ(raster.canvas->viewport->last_line, LAST);
}

TEST_F(Raster, DisplayedLinesAndBlankLines) {
  run_frame();
  EXPECT_EQ(row(GY), text_line('1', '2', '3', '3', '3', '3'));
  EXPECT_EQ(row(GY + 7), text_line('1', '2', '3', '3', '3', '3'));
  EXPECT_EQ(row(GY - 1), border_line('1'));  // outside the display window: blank
  EXPECT_EQ(row(GY + 8), border_line('1'));
  EXPECT_EQ(row(0), border_line('0'));  // never displayed: untouched
  EXPECT_EQ(row(19), border_line('0'));
}

TEST_F(Raster, ChangesApplySpanBySpan) {
  run_to(GY);
  int new_bg = 5, new_border_l = 7, new_border_r = 8;
  // Background from pixel 20, the foreground source pointer from column 2, a mode change
  // in both lists (pixel 24, column 3), border steps in the left and right borders.
  raster_add_int_change_background(&raster, 20, &raster.background_color, new_bg);
  raster_add_ptr_change_foreground(&raster, 2, &fg_source, &fg_b);
  raster_add_int_change_background(&raster, 24, &raster.video_mode, 1);
  raster_add_int_change_foreground(&raster, 3, &raster.video_mode, 1);
  raster_add_int_change_border(&raster, 4, &raster.border_color, new_border_l);
  raster_add_int_change_border(&raster, 44, &raster.border_color, new_border_r);
  EXPECT_EQ(raster.changes->have_on_this_line, 1);
  raster_process_line(&raster);
  // Background pixels before 20 are 2, from 20 on 5; columns 0-1 in colour 3, 2-3 in 6;
  // column 3 in mode 1 (foreground right half).
  std::string expect = std::string(4, '1') + std::string(4, '7');  // left border, step at 4
  expect += "3333" "2222" "3333" "5555";                           // columns 0, 1 (pixels 8-23)
  expect += "6666" "5555";                                         // column 2 (24-31)
  expect += "5555" "6666";                                         // column 3, mode 1
  expect += std::string(4, '7') + std::string(4, '8');             // right border, step at 44
  EXPECT_EQ(row(GY), expect);
  // Every change took effect and stays for the next line.
  EXPECT_EQ(raster.background_color, 5);
  EXPECT_EQ(fg_source, &fg_b);  // the whole pointer, never narrowed
  EXPECT_EQ(raster.video_mode, 1);
  EXPECT_EQ(raster.border_color, 8);
  EXPECT_EQ(raster.changes->have_on_this_line, 0);
  raster_process_line(&raster);
  EXPECT_EQ(row(GY + 1), text_line('8', '5', '6', '6', '6', '6', 1));
}

TEST_F(Raster, PlacementOfChanges) {
  run_to(GY);
  int a = 0, b = 0, c = 0;
  raster_add_int_change_background(&raster, -3, &a, 1);  // before the line: at once
  EXPECT_EQ(a, 1);
  raster_add_int_change_background(&raster, SW, &b, 2);  // beyond the end: next line
  raster_add_int_change_sprites(&raster, -static_cast<int>(EXTRA_L) - 1, &c, 3);
  EXPECT_EQ(c, 3);
  EXPECT_EQ(raster.changes->next_line.count, 1u);
  EXPECT_EQ(raster.changes->have_on_this_line, 0);
  EXPECT_EQ(b, 0);
  raster_process_line(&raster);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(raster.changes->next_line.count, 0u);
}

TEST_F(Raster, FullListsActAtOnceInsteadOfOverrunning) {
  run_to(GY);
  int v = 0;
  for (int i = 0; i < 600; i++) raster_add_int_change_background(&raster, 1 + i % 40, &v, i);
  EXPECT_EQ(raster.changes->background.count, static_cast<unsigned int>(RASTER_CHANGES_MAX));
  raster_process_line(&raster);
  EXPECT_EQ(raster.changes->background.count, 0u);
  EXPECT_EQ(v, RASTER_CHANGES_MAX - 1);  // the last queued one is applied last
}

TEST_F(Raster, RefreshRectangleOfEachFrame) {
  run_frame();  // frame 1: drawn whole (force_repaint), then the first refresh
  vga_headless_reset_log();
  run_frame();  // frame 2: nothing changed; the blank lines are not drawn again and the
                // text lines merge only the graphics window
  ASSERT_EQ(vga_headless_refresh_count(), 1u);
  vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.xs, GX + EXTRA_L);
  EXPECT_EQ(r.ys, GY);
  EXPECT_EQ(r.xi, GX);
  EXPECT_EQ(r.yi, GY - FIRST);
  EXPECT_EQ(r.w, GW);
  EXPECT_EQ(r.h, 8u);

  // A border colour change on one line merges that whole line: the union is full width.
  run_to(10);
  raster.border_color = 4;
  raster_process_line(&raster);
  raster.border_color = 1;
  run_frame();
  ASSERT_EQ(vga_headless_refresh_count(), 2u);
  r = vga_headless_last_refresh();
  EXPECT_EQ(r.xs, EXTRA_L);
  EXPECT_EQ(r.xi, 0u);
  EXPECT_EQ(r.w, SW);
  EXPECT_EQ(r.h, 8u);

  // A sprite on a line merges the whole line too.
  run_frame();  // settle: the border line is redrawn once more with its old colour
  run_to(GY + 2);
  raster.sprite_status->dma_msk = 1;
  raster.sprite_status->sprites[0].x = 20;
  raster_process_line(&raster);
  raster.sprite_status->dma_msk = 0;
  raster.sprite_status->new_dma_msk = 0;
  run_frame();
  r = vga_headless_last_refresh();
  EXPECT_EQ(r.w, SW);
  EXPECT_EQ(row(GY + 2).substr(20, 3), "aaa");

  // A skipped frame is drawn but not refreshed; its area goes out with the next one.
  unsigned int before = vga_headless_refresh_count();
  raster_set_skip_frame(&raster, 1);
  run_frame();
  EXPECT_EQ(vga_headless_refresh_count(), before);
  raster_set_skip_frame(&raster, 0);
  raster_canvas_refresh_enable(&raster, 0);
  run_frame();
  EXPECT_EQ(vga_headless_refresh_count(), before);
}

TEST_F(Raster, HeadlessScreenShowsThePalette) {
  run_frame();
  run_frame();
  const video_canvas_platform_s *p = raster.canvas->platform;
  ASSERT_EQ(p->width, SW);
  // Screen line GY is window row GY - FIRST; pixel GX is foreground colour 3.
  EXPECT_EQ(p->frame[(GY - FIRST) * SW + GX], 3u * 16u << 16);
  EXPECT_EQ(p->frame[(GY - FIRST) * SW + 0], 1u * 16u << 16);
}

TEST_F(Raster, InvisibleLinesStillCollideAndApplyTheirChanges) {
  // Line 0 is not displayed: two overlapping sprites still collide on the scratch line.
  raster.sprite_status->dma_msk = 3;
  raster.sprite_status->sprites[0].x = 10;
  raster.sprite_status->sprites[1].x = 11;
  raster_add_int_change_background(&raster, 20, &raster.background_color, 9);
  raster_process_line(&raster);
  EXPECT_EQ(raster.sprite_status->sprite_sprite_collisions, 3);
  EXPECT_EQ(raster.background_color, 9);
  EXPECT_EQ(raster.changes->have_on_this_line, 0);
  EXPECT_EQ(row(0), border_line('0'));
  // The DMA mask of the next line replaces the current one.
  EXPECT_EQ(raster.sprite_status->dma_msk, 0);
}

TEST_F(Raster, SpriteBehindTheForegroundCollidesWithIt) {
  run_to(GY);
  raster.sprite_status->dma_msk = 1;
  raster.sprite_status->sprites[0].x = GX;  // on column 0's foreground
  raster_process_line(&raster);
  EXPECT_EQ(raster.sprite_status->sprite_background_collisions, 1);
}

TEST_F(Raster, BlankLineWithBorderStepsForcesTheNextRedraw) {
  run_frame();
  run_to(GY + 2);
  raster.line_blanked = 1;
  raster_add_int_change_border(&raster, 20, &raster.border_color, 4);
  raster_process_line(&raster);
  EXPECT_EQ(row(GY + 2), std::string(20, '1') + std::string(SW - 20, '4'));
  EXPECT_EQ(raster.cache[GY + 2].border_color, 255u);
  raster.border_color = 1;
  // Next frame, the same line blank again without changes: drawn again, whole.
  run_frame();
  vga_headless_reset_log();
  run_to(GY + 2);
  raster.line_blanked = 1;
  raster_process_line(&raster);
  run_frame();
  EXPECT_EQ(row(GY + 2), border_line('1'));
  EXPECT_EQ(vga_headless_last_refresh().w, SW);
}

TEST_F(Raster, ScrollGapAndOpenBorders) {
  run_to(GY);
  raster.xscroll = 2;
  raster.scroll_gap_colour = 0xc;
  raster_process_line(&raster);
  EXPECT_EQ(row(GY).substr(GX, 4), "cc33");
  // An open left border (it takes effect from the line after the one that opened it).
  raster.right_border_open = 1;
  raster_process_line(&raster);
  raster.idle_state = 1;
  raster.idle_background = 0xd;
  raster_process_line(&raster);
  // Line GY + 1: the right border is open and shows the scroll-gap colour; line GY + 2:
  // the left border is open and idle, so the idle background fills it.
  EXPECT_EQ(row(GY + 1).substr(GX + GW + 2), std::string(SW - GX - GW - 2, 'c'));
  EXPECT_EQ(row(GY + 2).substr(0, GX + 2), std::string(GX + 2, 'd'));
  // After a line drawn in idle state the scroll-gap colour is the idle background.
  EXPECT_EQ(raster.scroll_gap_colour, 0xd);
}

TEST_F(Raster, VideoCacheSettingAndOptions) {
  int v = -1;
  ASSERT_EQ(resources_get_int("VICIIVideoCache", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(resources_set_int("VICIIVideoCache", 1), 0);
  EXPECT_EQ(raster.cache_enabled, 1);
  EXPECT_EQ(raster.force_repaint, 1);
  EXPECT_EQ(resources_set_int("VICIIVideoCache", -5), 0);  // kept and accepted
  ASSERT_EQ(resources_get_int("VICIIVideoCache", &v), 0);
  EXPECT_EQ(v, 1);
  int ambiguous = 0;
  const cmdline_option_row_t *o = cmdline_option_lookup("+VICIIvcache", &ambiguous);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->description, "Disable the video cache");
  // The configuration order: the cache, then the palette file and the choice.
  int cache = -1, file = -1, ext = -1;
  for (int i = 0; i < resource_count(); i++) {
    std::string n = resource_record_at(i)->name;
    if (n == "VICIIVideoCache") cache = i;
    if (n == "VICIIPaletteFile") file = i;
    if (n == "VICIIExternalPalette") ext = i;
  }
  EXPECT_LT(cache, file);
  EXPECT_LT(file, ext);
  EXPECT_EQ(resource_lookup("VICIIDoubleSize"), nullptr);
  EXPECT_EQ(cmdline_option_lookup("-VICIIdsize", &ambiguous), nullptr);
}

TEST_F(Raster, ScreenshotAndRefreshInfo) {
  screenshot_t s;
  std::memset(&s, 0, sizeof s);
  raster_fill_screenshot(&raster, &s);
  EXPECT_EQ(s.palette, raster.canvas->palette);
  EXPECT_EQ(s.draw_buffer, raster.canvas->draw_buffer->draw_buffer);
  EXPECT_EQ(s.draw_buffer_line_size, SW + EXTRA_L + EXTRA_R);
  EXPECT_EQ(s.max_width, SW);
  EXPECT_EQ(s.max_height, SH);
  EXPECT_EQ(s.first_displayed_line, FIRST);
  EXPECT_EQ(s.last_displayed_line, LAST);
  EXPECT_EQ(s.x_offset, EXTRA_L);
  EXPECT_EQ(s.size_width, 1u);
  EXPECT_EQ(s.dpi_y, 100u);
  raster_refresh_info_t info;
  raster_fill_refresh_info(&raster, &info);
  EXPECT_EQ(info.x, EXTRA_L);
  EXPECT_EQ(info.y, FIRST);
}

// A displayed range that runs past the frame end: lines 0 and 1 of the next frame are
// stored after the last row and refreshed with the rest of the frame.
TEST_F(Raster, LinesPastTheFrameEndFollowTheLastRow) {
  raster_set_geometry(&raster, SW, 18, SW, SH, GW, 8, COLS, 1, GX, GY, 0, 4, SH + 1, EXTRA_L, EXTRA_R);
  raster_realize(&raster);
  EXPECT_EQ(raster.canvas->draw_buffer->draw_buffer_height, SH + 2);
  run_frame();
  run_frame();
  vga_headless_reset_log();
  raster.border_color = 0xe;  // lines 0 and 1 of the next frame
  raster_process_line(&raster);
  EXPECT_EQ(vga_headless_refresh_count(), 0u);
  raster_process_line(&raster);  // line 1 is the last displayed: refreshed at line 2
  EXPECT_EQ(vga_headless_refresh_count(), 1u);
  EXPECT_EQ(row(SH), border_line('e'));
  EXPECT_EQ(row(SH + 1), border_line('e'));
  EXPECT_EQ(row(0), border_line('0'));
  vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.ys + r.h - 1, SH + 1);
}

}  // namespace

namespace {

// With PAL emulation the filters reach neighbours: every refresh is widened by 4 pixels
// left and right and one line down, and clipped to the window.
TEST_F(Raster, PalEmulationWidensTheRefresh) {
  run_frame();
  run_frame();
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  vga_headless_reset_log();
  run_frame();
  vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.xs, GX + EXTRA_L - 4);
  EXPECT_EQ(r.xi, GX - 4);
  EXPECT_EQ(r.w, GW + 8);
  EXPECT_EQ(r.ys, GY);
  EXPECT_EQ(r.h, 9u);
  // A full-width area: the left widening is clipped at the window edge.
  run_to(10);
  raster.border_color = 4;
  raster_process_line(&raster);
  raster.border_color = 1;
  run_frame();
  r = vga_headless_last_refresh();
  EXPECT_EQ(r.xi, 0u);
  EXPECT_EQ(r.xs, EXTRA_L);
  EXPECT_EQ(r.w, SW);  // 4 + 48 + 4 less the 4 clipped, limited to the visible width
}

TEST_F(Raster, CanvasChangeRepaintsEveryCanvas) {
  run_frame();
  run_frame();
  EXPECT_EQ(raster.force_repaint, 0);
  vga_headless_reset_log();
  raster_refresh_all_canvases();
  EXPECT_EQ(raster.force_repaint, 1);
  EXPECT_GE(vga_headless_refresh_count(), 1u);  // the viewport update refreshes
  vga_headless_refresh_t r = vga_headless_last_refresh();
  EXPECT_EQ(r.w, SW);
  EXPECT_EQ(r.h, LAST - FIRST + 1);
  // While force_repaint is set the frame end refreshes the whole window.
  vga_headless_reset_log();
  run_to(FIRST + 3);
  raster_refresh_changed_area(&raster);
  EXPECT_EQ(vga_headless_last_refresh().h, LAST - FIRST + 1);
}

}  // namespace
