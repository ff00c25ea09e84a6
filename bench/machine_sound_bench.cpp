// What sound costs the whole machine: the C64 at the READY prompt with the real ROMs and
// every frame drawn, the SID playing a sawtooth and a filtered pulse, run in alternating
// slices with sound off and with ExactSID making 44.1 kHz samples (resampling, and fast
// resampling) through a minimal sound core that brings the engine up to the clock at
// every frame end. The two slices of every iteration run back to back, so the share of
// the silent speed the machine keeps with sound on is measured in one run on a shared
// host whose absolute speed varies. Skipped when the ROMs or the ExactSID engine are
// missing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unistd.h>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "video/vicii.hpp"
#include "../tests/support/sid_sound_core.hpp"

#include "bench_machine.hpp"

namespace {

constexpr double pal_cycles_per_second = 985248.0;
constexpr cpu_clock_t cycles_per_frame = 19656;

int frame_silent(canvas_t *, int) {
  c64_frame_hook();
  return 0;
}

int frame_with_sound(canvas_t *, int) {
  c64_frame_hook();
  sid_sound_core::flush();
  return 0;
}

// Boots once, to the READY prompt, with the SID set up to play and the sound core in
// place but not yet asked for samples. 0 ready, else the reason it is not.
const char *machine_ready() {
  static const char *failed = "not tried";
  static bool tried = false;
  if (tried) return failed;
  tried = true;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return failed = "C64 ROM images not found";
  uint8_t regs[32] = {};
  sid_sound_t *probe = exactsid_engine.open(regs);
  if (!probe) return failed = "ExactSID not built";
  exactsid_engine.close(probe);
  if (!bench_machine::start(roms)) return failed = "the machine did not start";
  bench_machine::run_cycles(3 * 985248);  // to the READY prompt
  resource_assign_int("SidEngine", SID_ENGINE_EXACTSID);
  sid_sound_core::install(44100, false);
  vicii_set_frame_hook(frame_silent);
  static const uint8_t setup[][2] = {{0x00, 0x2d}, {0x01, 0x1d}, {0x06, 0xf0}, {0x04, 0x21}, {0x07, 0x84},
                                     {0x08, 0x42}, {0x0a, 0x08}, {0x0d, 0xf0}, {0x0b, 0x41}, {0x16, 0x40},
                                     {0x17, 0x02}, {0x18, 0x1f}};
  for (const auto &r : setup) c64mem_store_byte(static_cast<uint16_t>(0xd400 + r[0]), r[1]);
  return failed = nullptr;
}

// Seconds the machine takes for n cycles, sound on or off. Sound comes on at the clock
// it is turned on: the silent stretch before makes no samples.
double timed_slice(cpu_clock_t n, bool sound) {
  if (sound) sid_sound_core::core.run_clock = maincpu_clock;
  vicii_set_frame_hook(sound ? frame_with_sound : frame_silent);
  const auto t0 = std::chrono::steady_clock::now();
  bench_machine::run_cycles(n);
  if (sound) sid_sound_core::flush();
  const auto t1 = std::chrono::steady_clock::now();
  vicii_set_frame_hook(frame_silent);
  return std::chrono::duration<double>(t1 - t0).count();
}

// Iteration time is the slice with sound on; the counters give both speeds and the share.
// The CPU time is the whole process's over both slices, the engine's worker thread
// included, so that what sound costs the host in all shows beside what it costs in time.
void BM_MachineReadyPromptExactSidShare(benchmark::State &state) {
  if (const char *why = machine_ready()) {
    state.SkipWithError(why);
    return;
  }
  const int sampling = static_cast<int>(state.range(0));
  resource_assign_int("SidExactSampling", sampling);
  sid_sound_core::close_core();  // opened again with the sampling method on the next flush
  state.SetLabel(sampling == 2 ? "resampling 44100 Hz" : "fast resampling 44100 Hz");
  const cpu_clock_t slice = cycles_per_frame * 25;
  timed_slice(slice, true);  // the engine and its FIR table set up outside the timing
  double silent = 0.0, sound = 0.0;
  for (auto _ : state) {
    silent += timed_slice(slice, false);
    const double s = timed_slice(slice, true);
    sound += s;
    state.SetIterationTime(s);
  }
  const double emulated = static_cast<double>(slice) * static_cast<double>(state.iterations()) / pal_cycles_per_second;
  state.counters["x_real_sound_off"] = emulated / silent;
  state.counters["x_real_sound_on"] = emulated / sound;
  state.counters["share_of_sound_off"] = silent / sound;
}
BENCHMARK(BM_MachineReadyPromptExactSidShare)
    ->ArgName("sampling")
    ->Arg(2)
    ->Arg(3)
    ->UseManualTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

}  // namespace
