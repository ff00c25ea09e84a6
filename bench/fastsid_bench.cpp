// The FastSID engine on its own: three voices playing (sawtooth, pulse, noise), routed
// through the low-pass filter, at 44.1 kHz with each oversampling factor the sound core
// offers (1, 2, 4, 8). Reports emulated SID cycles per host second (each sample stands
// for cycles-per-second / rate cycles) and the multiple of real time.
#include <benchmark/benchmark.h>

#include <cstring>

#include "c64/maincpu_state.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "sound/sid_engine.hpp"

namespace {

constexpr int pal = 985248;

void BM_FastSidSamples(benchmark::State &state) {
  static const bool ready = [] {
    return resource_registry_create("C64") == 0 && sid_resources_register() == 0 && resource_assign_factory_all() == 0;
  }();
  if (!ready) {
    state.SkipWithError("settings not registered");
    return;
  }
  const int rate = 44100 << state.range(0);
  uint8_t regs[32] = {};
  sid_sound_t *s = fastsid_engine.open(regs);
  if (!fastsid_engine.init(s, rate, pal)) {
    state.SkipWithError("init failed");
    return;
  }
  static const uint8_t setup[][2] = {
      {0x00, 0x2d}, {0x01, 0x1d}, {0x05, 0x09}, {0x06, 0xf0}, {0x04, 0x21},               // saw 440 Hz
      {0x07, 0x84}, {0x08, 0x42}, {0x09, 0x00}, {0x0a, 0x08}, {0x0c, 0x09}, {0x0d, 0xf0},  // pulse 1 kHz
      {0x0b, 0x41}, {0x0e, 0x00}, {0x0f, 0x30}, {0x13, 0x09}, {0x14, 0xf0}, {0x12, 0x81},  // noise
      {0x15, 0x07}, {0x16, 0x40}, {0x17, 0x37}, {0x18, 0x1f}};
  for (const auto &r : setup) fastsid_engine.store(s, r[0], r[1]);
  static int16_t buffer[4096];
  for (auto _ : state) {
    int cycles = 0;
    benchmark::DoNotOptimize(fastsid_engine.calculate_samples(s, buffer, 4096, 1, &cycles));
    benchmark::ClobberMemory();
  }
  const double samples = 4096.0 * static_cast<double>(state.iterations());
  const double sid_cycles = samples * pal / rate;
  state.counters["sid_cycles_per_s"] = benchmark::Counter(sid_cycles, benchmark::Counter::kIsRate);
  state.counters["x_real_time"] = benchmark::Counter(sid_cycles / pal, benchmark::Counter::kIsRate);
  fastsid_engine.close(s);
}
BENCHMARK(BM_FastSidSamples)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
