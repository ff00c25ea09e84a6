// Raster engine throughput: one PAL line (504-byte frame-buffer line, 384 pixels shown)
// through raster_process_line on each path: an unchanged text-like line, a line with
// mid-line changes drawn span by span, a blank line, and a line with sprites. A
// synthetic chip with two modes supplies the draw functions, so the figures are the
// engine's plus a minimal chip. Items are lines, bytes are screen pixels.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cmdline.hpp"
#include "video/raster.hpp"

namespace {

raster_t raster;
const uint8_t glyphs[8] = {0x18, 0x3c, 0x66, 0x7e, 0x66, 0x66, 0x66, 0x00};
uint8_t screen_codes[40];
int fg_colour = 14;

// Mode 0: hires text, 8 pixels per column from a glyph byte; mode 1: multicolour-like
// pairs. Both fill the foreground mask as a chip does.
void back_span(int first, int last) {
  std::memset(raster.line_draw_ptr + first, raster.background_color, static_cast<size_t>(last - first + 1));
}
void front_span(int first_col, int last_col) {
  uint8_t *p = raster.line_draw_ptr + 32 + raster.xscroll;
  const uint8_t bg = static_cast<uint8_t>(raster.background_color), fg = static_cast<uint8_t>(fg_colour);
  for (int c = first_col; c <= last_col; c++) {
    uint8_t bits = glyphs[(screen_codes[c] + raster.row_counter) & 7];
    raster.foreground_mask[24 + c] = bits;
    uint8_t *q = p + 8 * c;
    if (raster.video_mode == 0) {
      for (int i = 0; i < 8; i++) q[i] = (bits & (0x80 >> i)) ? fg : bg;
    } else {
      for (int i = 0; i < 8; i += 2) q[i] = q[i + 1] = static_cast<uint8_t>((bits >> (6 - i)) & 3);
    }
  }
}
void whole_line() {
  back_span(32, 351);
  front_span(0, 39);
}

void sprites_draw(uint8_t *line, uint8_t *mask) {
  raster_sprite_status_t *ss = raster.sprite_status;
  for (unsigned int i = 0; i < 8; i++) {
    if (!(ss->dma_msk & (1u << i))) continue;
    int x0 = ss->sprites[i].x;
    for (int x = 0; x < 24; x++) {
      int px = x0 + x;
      if (px < 0 || px >= 384) continue;
      int m = px - 32;
      if (m >= 0 && m < 320 && (mask[24 + m / 8] & (0x80 >> (m & 7)))) ss->sprite_background_collisions |= 1u << i;
      line[px] = static_cast<uint8_t>(ss->sprites[i].color);
    }
  }
}
void sprites_partial(uint8_t *line, uint8_t *mask, int, int) { sprites_draw(line, mask); }

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  console_mode = 1;  // no display
  for (int i = 0; i < 40; i++) screen_codes[i] = static_cast<uint8_t>(i * 7);
  raster_sprite_status_create(&raster, 8);
  raster_sprite_status_draw_hook(&raster, sprites_draw);
  raster_sprite_status_partial_hook(&raster, sprites_partial);
  raster_init(&raster, 2);
  raster_modes_choose_idle(raster.modes, 1);
  raster_set_geometry(&raster, 384, 272, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 104, 16);
  raster_realize(&raster);
  for (unsigned int m = 0; m < 2; m++) raster_modes_set(raster.modes, m, nullptr, nullptr, whole_line, back_span, front_span);
  raster.window_x_start = 32;
  raster.window_x_stop = 352;
  raster.window_y_start = 51;
  raster.window_y_stop = 251;
  raster.border_color = 14;
  raster.background_color = 6;
  for (unsigned int i = 0; i < 8; i++) {
    raster.sprite_status->sprites[i].x = 40 + 30 * static_cast<int>(i);
    raster.sprite_status->sprites[i].color = static_cast<int>(i + 1);
  }
}

// Processes one line of the display window, line after line over the visible area.
void next_display_line() {
  raster.current_line = 51 + (raster.current_line - 50) % 200;
}

void BM_TextLine(benchmark::State &state, int mode) {
  setup();
  raster.video_mode = mode;
  raster.sprite_status->dma_msk = raster.sprite_status->new_dma_msk = 0;
  for (auto _ : state) {
    next_display_line();
    raster_process_line(&raster);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 384);
}

void BM_ChangedLine(benchmark::State &state) {
  setup();
  raster.video_mode = 0;
  raster.sprite_status->dma_msk = raster.sprite_status->new_dma_msk = 0;
  int colours[4] = {};
  for (auto _ : state) {
    next_display_line();
    // About 20 changes: a colour split every 16 pixels, a mode change, border steps.
    for (int i = 0; i < 16; i++) raster_add_int_change_background(&raster, 24 + 20 * i, &raster.background_color, i & 15);
    raster_add_int_change_background(&raster, 200, &raster.video_mode, 1);
    raster_add_int_change_foreground(&raster, 21, &raster.video_mode, 1);
    raster_add_int_change_foreground(&raster, 30, &raster.video_mode, 0);
    raster_add_int_change_border(&raster, 360, &raster.border_color, 2);
    raster_add_int_change_border(&raster, 370, &colours[0], 14);
    raster_process_line(&raster);
    raster.video_mode = 0;
    raster.border_color = 14;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 384);
}

void BM_BlankLine(benchmark::State &state) {
  setup();
  for (auto _ : state) {
    next_display_line();
    raster.line_blanked = 1;
    raster.border_color ^= 1;  // a changed border colour: the line is drawn
    raster_process_line(&raster);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 384);
}

void BM_SpriteLine(benchmark::State &state) {
  setup();
  raster.video_mode = 0;
  for (auto _ : state) {
    next_display_line();
    raster.sprite_status->dma_msk = raster.sprite_status->new_dma_msk = 0xff;
    raster_process_line(&raster);
  }
  raster.sprite_status->dma_msk = raster.sprite_status->new_dma_msk = 0;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 384);
}

BENCHMARK_CAPTURE(BM_TextLine, hires_mode, 0);
BENCHMARK_CAPTURE(BM_TextLine, pairs_mode, 1);
BENCHMARK(BM_ChangedLine);
BENCHMARK(BM_BlankLine);
BENCHMARK(BM_SpriteLine);

}  // namespace
