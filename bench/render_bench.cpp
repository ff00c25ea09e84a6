// Renderer throughput: each plain renderer at each depth on a 384 x 272 PAL picture,
// in target pixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "video/render.hpp"
#include "video/renderers.hpp"

namespace {

constexpr unsigned int W = 384, H = 272, PITCH = 504, EXTRA = 104;

struct Frame {
  Frame() : src(PITCH * (H + 2), 0) {
    std::memset(&cfg, 0, sizeof cfg);
    for (unsigned int i = 0; i < 256; i++) cfg.color_tables.physical_colors[i] = 0x01010101u * (i & 15);
    for (unsigned int y = 0; y < H + 2; y++)
      for (unsigned int x = 0; x < PITCH; x++) src[y * PITCH + x] = static_cast<uint8_t>((x / 8 + y / 8) & 15);
  }
  render_config_t cfg;
  std::vector<uint8_t> src;
};

Frame &frame() {
  static Frame f;
  return f;
}

void bm_1x1(benchmark::State &state, render_func_t f, unsigned int BPP) {
  std::vector<uint8_t> target(W * H * BPP);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), W, H, EXTRA, 1, 0, 0, PITCH, W * BPP);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * W * H);
}

void bm_2x2(benchmark::State &state, render_scan_func_t f, unsigned int BPP, unsigned int doublescan) {
  std::vector<uint8_t> target(4 * W * H * BPP);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), 2 * W, 2 * H, EXTRA, 1, 0, 0, PITCH, 2 * W * BPP,
      doublescan);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4 * W * H);
}

void bm_scale2x(benchmark::State &state, render_func_t f, unsigned int BPP) {
  std::vector<uint8_t> target(4 * W * H * BPP);
  for (auto _ : state) {
    f(&frame().cfg.color_tables, frame().src.data(), target.data(), 2 * W, 2 * H, EXTRA, 1, 0, 0, PITCH, 2 * W * BPP);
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

}  // namespace
