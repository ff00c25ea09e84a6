// Renderer throughput on a 384 x 272 PAL picture, in target pixels per second (items per
// second in the report): each plain renderer at each depth, Scale2x, and each PAL
// emulation member (blend and YUV).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "video/render.hpp"
#include "video/render_pal.hpp"
#include "video/renderers.hpp"
#include "video/video_color.hpp"

namespace {

// Calls renderers through function pointers on one shared source picture, so that their rates can
// be compared. frame() builds the picture, its colour tables and the global gamma tables once; the
// three bm_ functions then only read them, and each writes to a target buffer of its own.
// BENCHMARK_CAPTURE pairs a renderer with the bm_ function that fits its signature and scale. A
// source row is 504 bytes and the picture starts at column 104, so its 384 pixels end at 488,
// inside the row.
constexpr unsigned int W = 384, H = 272, PITCH = 504, EXTRA = 104;

// A text-screen-like frame and render tables of plausible magnitudes (luma of colour i
// as i x 16 steps, blur 32, chroma within the range of the VIC-II colours).
struct Frame {
  // The calls start at source row 1, so the two extra rows leave one spare row above the picture
  // and one below.
  Frame() : src(PITCH * (H + 2), 0) {
    std::memset(&cfg, 0, sizeof cfg);
    video_render_color_tables_t &t = cfg.color_tables;
    for (unsigned int i = 0; i < 256; i++) {
      // Repeats the index in all four bytes: colour 14 becomes 0x0e0e0e0e, so a narrower pixel
      // still carries the index.
      t.physical_colors[i] = 0x01010101u * (i & 255);
      int32_t y = static_cast<int32_t>((i & 15) * 16 * 256);
      // Counting the side entry for both neighbours, the weights add up to 256 (32 + 192 + 32).
      // Colour 15 has y = 61440, and even its full sum of 15728640 fits int32_t.
      t.pal_side[i] = y * 32;
      t.pal_centre[i] = y * 192;
      // Unsigned wrap-around and the remainder give scattered but repeatable values from -10000 to
      // 9999; index 1 gets 15761 - 10000 = 5761.
      t.pal_u[i] = static_cast<int32_t>((i * 2654435761u) % 20000) - 10000;
      t.pal_v[i] = static_cast<int32_t>((i * 40503u) % 20000) - 10000;
    }
    for (uint32_t i = 0; i < 768; i++) {
      // Clamps a value stored at an offset of 256: index 200 gives 0, 300 gives 44 and 600 gives
      // 255.
      uint32_t c = i < 256 ? 0 : i > 511 ? 255 : i - 256;
      video_color_gamma_red[i] = c << 16;
      video_color_gamma_green[i] = c << 8;
      video_color_gamma_blue[i] = c;
      // The shade tables hold two thirds of the level, 170 at most, in the same byte position as
      // the full tables.
      video_color_gamma_red_shade[i] = (c * 2 / 3) << 16;
      video_color_gamma_green_shade[i] = (c * 2 / 3) << 8;
      video_color_gamma_blue_shade[i] = c * 2 / 3;
    }
    for (unsigned int y = 0; y < H + 2; y++)
      for (unsigned int x = 0; x < PITCH; x++) {
        // At y = 0, x = 1 gives 7 >> 2 = 1, a dot; x = 8 gives 14, which is even, so the cell
        // colour 1 shows.
        bool dot = ((x * 7 + y * 3) >> 2) & 1;
        src[y * PITCH + x] = static_cast<uint8_t>(dot ? 14 : (x / 8 + y / 8) & 15);
      }
  }
  render_config_t cfg;
  std::vector<uint8_t> src;
};

// Evaluated as a call argument, so the gamma tables are filled before the first renderer's body
// runs.
Frame &frame() {
  static Frame f;
  return f;
}

void bm_1x1(benchmark::State &state, render_func_t f, unsigned int bpp) {
  // bpp is in bytes and sets both the buffer size and the row pitch; it must match the renderer's
  // depth, or the writes run past the end.
  std::vector<uint8_t> target(W * H * bpp);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), W, H, EXTRA, 1, 0, 0, PITCH, W * bpp);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}

void bm_2x2(benchmark::State &state, render_scan_func_t f, unsigned int bpp, unsigned int doublescan) {
  std::vector<uint8_t> target(4 * W * H * bpp);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), 2 * W, 2 * H, EXTRA, 1, 0, 0, PITCH,
      2 * W * bpp, doublescan);
    benchmark::DoNotOptimize(target.data());
  }
  // Counts target pixels, 417792 a call, so one doubled picture weighs as much as four plain ones.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * W * H);
}

// Separate from bm_2x2 because render_func_t takes no doublescan argument.
void bm_scale2x(benchmark::State &state, render_func_t f, unsigned int bpp) {
  std::vector<uint8_t> target(4 * W * H * bpp);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), 2 * W, 2 * H, EXTRA, 1, 0, 0, PITCH, 2 * W * bpp);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * W * H);
}

BENCHMARK_CAPTURE(bm_1x1, render_1x1_8, render_1x1_8, 1u);
BENCHMARK_CAPTURE(bm_1x1, render_1x1_16, render_1x1_16, 2u);
BENCHMARK_CAPTURE(bm_1x1, render_1x1_24, render_1x1_24, 3u);
BENCHMARK_CAPTURE(bm_1x1, render_1x1_32, render_1x1_32, 4u);
BENCHMARK_CAPTURE(bm_2x2, render_2x2_8_scan, render_2x2_8, 1u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_2x2_16_scan, render_2x2_16, 2u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_2x2_24_scan, render_2x2_24, 3u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_2x2_32_scan, render_2x2_32, 4u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_2x2_32_doublescan, render_2x2_32, 4u, 1u);
BENCHMARK_CAPTURE(bm_scale2x, render_scale2x_8, render_scale2x_8, 1u);
BENCHMARK_CAPTURE(bm_scale2x, render_scale2x_16, render_scale2x_16, 2u);
BENCHMARK_CAPTURE(bm_scale2x, render_scale2x_24, render_scale2x_24, 3u);
BENCHMARK_CAPTURE(bm_scale2x, render_scale2x_32, render_scale2x_32, 4u);

BENCHMARK_CAPTURE(bm_1x1, render_pal_1x1_8, render_pal_1x1_8, 1u);
BENCHMARK_CAPTURE(bm_1x1, render_pal_1x1_16, render_pal_1x1_16, 2u);
BENCHMARK_CAPTURE(bm_1x1, render_pal_1x1_24, render_pal_1x1_24, 3u);
BENCHMARK_CAPTURE(bm_1x1, render_pal_1x1_32, render_pal_1x1_32, 4u);
BENCHMARK_CAPTURE(bm_2x2, render_pal_2x2_8_scan, render_pal_2x2_8, 1u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_pal_2x2_16_scan, render_pal_2x2_16, 2u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_pal_2x2_24_scan, render_pal_2x2_24, 3u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_pal_2x2_32_scan, render_pal_2x2_32, 4u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_pal_2x2_32_doublescan, render_pal_2x2_32, 4u, 1u);
BENCHMARK_CAPTURE(bm_1x1, render_palyuv_1x1_16, render_palyuv_1x1_16, 2u);
BENCHMARK_CAPTURE(bm_1x1, render_palyuv_1x1_32, render_palyuv_1x1_32, 4u);
BENCHMARK_CAPTURE(bm_2x2, render_palyuv_2x2_16_scan, render_palyuv_2x2_16, 2u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_palyuv_2x2_16_doublescan, render_palyuv_2x2_16, 2u, 1u);
BENCHMARK_CAPTURE(bm_2x2, render_palyuv_2x2_32_scan, render_palyuv_2x2_32, 4u, 0u);
BENCHMARK_CAPTURE(bm_2x2, render_palyuv_2x2_32_doublescan, render_palyuv_2x2_32, 4u, 1u);

}  // namespace
