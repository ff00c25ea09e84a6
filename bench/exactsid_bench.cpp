// The ExactSID chip alone: emulated SID cycles per host second for each sampling method
// at 44.1 kHz, with three voices playing (sawtooth, pulse with sync, noise), the filter
// routed and a cutoff change every frame, the way a tune keeps the chip busy; then the
// same without the sync, which lets the chip run its voices many cycles at a time.
// Reports the speed as a multiple of a real PAL SID (985248 cycles a second).
#include <benchmark/benchmark.h>

#include <memory>

#include "sound/exactsid/exactsid_chip.hpp"

namespace {

constexpr double pal_cycles_per_second = 985248.0;
constexpr int cycles_per_frame = 19656;

void BM_ExactsidSampling(benchmark::State &state) {
  const int method = static_cast<int>(state.range(0));
  const bool sync = state.range(1) != 0;
  auto chip = std::make_unique<exactsid_chip_t>();
  exactsid_chip_construct(*chip);
  if (!exactsid_chip_set_sampling(*chip, pal_cycles_per_second, method, 44100, 19845, 0.97)) {
    state.SkipWithError("sampling set-up refused");
    return;
  }
  const uint8_t regs[][2] = {{0x00, 0x44}, {0x01, 0x1d}, {0x05, 0x09}, {0x06, 0xf4}, {0x04, 0x21},
                             {0x07, 0x28}, {0x08, 0x43}, {0x0a, 0x08}, {0x0c, 0x00}, {0x0d, 0xf0},
                             {0x0b, 0x43}, {0x0e, 0x00}, {0x0f, 0x90}, {0x13, 0x00}, {0x14, 0xa0},
                             {0x12, 0x81}, {0x17, 0xf3}, {0x18, 0x1f}};
  for (const auto &r : regs) exactsid_chip_write(*chip, r[0], r[1]);
  if (!sync) exactsid_chip_write(*chip, 0x0b, 0x41);
  int16_t buf[2048];
  uint32_t cutoff = 0;
  int64_t cycles = 0;
  for (auto _ : state) {
    cutoff = (cutoff + 37) & 0x7ff;
    exactsid_chip_write(*chip, 0x15, cutoff & 7);
    exactsid_chip_write(*chip, 0x16, cutoff >> 3);
    int delta = cycles_per_frame;
    while (delta > 0) exactsid_chip_generate(*chip, delta, buf, 2048, 1);
    benchmark::DoNotOptimize(buf[0]);
    cycles += cycles_per_frame;
  }
  exactsid_chip_destruct(*chip);
  state.counters["sid_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["x_real_time"] =
      benchmark::Counter(static_cast<double>(cycles) / pal_cycles_per_second, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ExactsidSampling)
    ->ArgNames({"method", "sync"})
    ->ArgsProduct({{EXACTSID_SAMPLE_FAST, EXACTSID_SAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE,
                    EXACTSID_SAMPLE_RESAMPLE_FAST},
                   {1, 0}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
