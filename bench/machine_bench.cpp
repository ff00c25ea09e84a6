// The whole machine with the real ROMs and every frame drawn: first while BASIC waits at
// its prompt (Kernal IRQ 60 times a second, cursor blink, keyboard scan), then running
// busy BASIC loops: one that pokes the border and the screen as fast as it can, one that
// changes the border colour. Reports emulated cycles per host second and the speed as a
// multiple of a real PAL C64 (985248 cycles a second); the prompt and the first loop also
// as a share of the main CPU's own speed through the memory map: after every slice of the
// machine the same CPU runs a sieve for a while with the machine set aside
// (bench_sieve.hpp). The host is shared and its speed varies from run to run; the ratio of
// two figures measured in turns varies much less. Then the border loop
// again with the SID playing a note through a minimal sound core that brings the engine up
// to the clock at every frame end (ExactSID resampling at 44.1 kHz when that engine is
// built, FastSID otherwise).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "app/machine.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "sound/sid.hpp"
#include "video/vicii.hpp"
#include "../tests/support/sid_sound_core.hpp"

#include "bench_machine.hpp"
#include "bench_sieve.hpp"

namespace {

constexpr double pal_cycles_per_second = 985248.0;

using bench_machine::run_cycles;

// BASIC lines as BASIC keeps them tokenised, without the line number.
// 10 POKE53280,I AND 15:I=I+1:GOTO 10
const std::vector<uint8_t> border_loop = {0x97, '5', '3', '2', '8', '0', ',', 'I', 0xaf, '1', '5', ':', 'I', 0xb2,
                                          'I',  0xaa, '1', ':', 0x89, '1', '0', 0x00};
// 10 POKE53280,I:POKE1024+I,I:I=I+1AND255:GOTO10
const std::vector<uint8_t> poke_loop = {0x97, '5', '3', '2', '8', '0', ',', 'I', ':', 0x97, '1', '0', '2', '4', 0xaa,
                                        'I',  ',', 'I', ':', 'I', 0xb2, 'I', 0xaa, '1', 0xaf, '2', '5', '5',
                                        ':',  0x89, '1', '0', 0x00};

// Line 10 at $0801, then "RUN" and RETURN through the Kernal's keyboard buffer.
void put_basic_line(const std::vector<uint8_t> &line) {
  const uint16_t start = 0x0801, text = start + 4;
  const uint16_t next = static_cast<uint16_t>(text + line.size());
  c64mem_ram[start] = next & 0xff;
  c64mem_ram[start + 1] = next >> 8;
  c64mem_ram[start + 2] = 10;
  c64mem_ram[start + 3] = 0;
  std::memcpy(c64mem_ram + text, line.data(), line.size());
  c64mem_ram[next] = c64mem_ram[next + 1] = 0;
  const uint16_t end = static_cast<uint16_t>(next + 2);
  for (uint16_t ptr : {0x2d, 0x2f, 0x31}) {  // end of program, of variables, of arrays
    c64mem_ram[ptr] = end & 0xff;
    c64mem_ram[ptr + 1] = end >> 8;
  }
  const char keys[] = "RUN\r";
  std::memcpy(c64mem_ram + 631, keys, 4);
  c64mem_ram[198] = 4;
}

// Boots once, to the READY prompt.
bool machine_booted() {
  static int state = 0;  // 0 not tried, 1 running, -1 failed
  if (state != 0) return state > 0;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  state = -1;
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return false;
  if (!bench_machine::start(roms)) return false;
  run_cycles(3 * 985248);  // to the READY prompt
  state = 1;
  return true;
}

// The program BASIC runs on the booted machine: null at the prompt.
const std::vector<uint8_t> *running = nullptr;

// Runs `line` as the program from the READY prompt (a reset ends the one before).
bool basic_loop_running(const std::vector<uint8_t> &line) {
  if (!machine_booted()) return false;
  if (running == &line) return true;
  if (running) {
    running = nullptr;
    machine_request_reset(0);
    run_cycles(3 * 985248);
  }
  put_basic_line(line);
  run_cycles(985248 / 5);
  // The loop runs when the border keeps changing.
  const uint8_t border = vicii_peek(0xd020);
  run_cycles(20000);
  if (vicii_peek(0xd020) == border) return false;
  running = &line;
  return true;
}

// Runs the machine for `slice` cycles per iteration, and after each the sieve for as many
// cycles, untimed; reports the machine's rate and its share of the sieve's.
// Both timed by hand, the same way (benchmarks using it are registered with UseManualTime).
void run_with_sieve(benchmark::State &state, cpu_clock_t slice) {
  double sieve_cycles = 0, sieve_seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run_cycles(slice);
    const auto t1 = std::chrono::steady_clock::now();
    sieve_cycles += static_cast<double>(bench_sieve::run_inside_machine(slice));
    const auto t2 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    sieve_seconds += std::chrono::duration<double>(t2 - t1).count();
  }
  const double cycles = static_cast<double>(slice) * static_cast<double>(state.iterations());
  state.counters["emulated_cycles_per_s"] = benchmark::Counter(cycles, benchmark::Counter::kIsRate);
  state.counters["x_real_pal_c64"] = benchmark::Counter(cycles / pal_cycles_per_second, benchmark::Counter::kIsRate);
  if (bench_sieve::inside_machine_result() != bench_sieve::primes_below_8192 || sieve_seconds <= 0) return;
  const double sieve_rate = sieve_cycles / sieve_seconds;
  state.counters["sieve_map_cycles_per_s"] = sieve_rate;
  state.counters["share_of_sieve_through_map"] = benchmark::Counter(cycles / sieve_rate, benchmark::Counter::kIsRate);
}

void BM_C64AtReadyPrompt(benchmark::State &state) {
  if (!machine_booted()) {
    state.SkipWithError("C64 ROM images not found");
    return;
  }
  if (running) {
    state.SkipWithError("BASIC runs a program: the prompt comes first");
    return;
  }
  run_with_sieve(state, 985248 / 10);
}
BENCHMARK(BM_C64AtReadyPrompt)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_MachineBasicPokeLoop(benchmark::State &state) {
  if (!basic_loop_running(poke_loop)) {
    state.SkipWithError("C64 ROM images not found, or the BASIC loop did not run");
    return;
  }
  run_with_sieve(state, 19656 * 50);
}
BENCHMARK(BM_MachineBasicPokeLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_MachineBasicBorderLoop(benchmark::State &state) {
  if (!basic_loop_running(border_loop)) {
    state.SkipWithError("C64 ROM images not found, or the BASIC loop did not run");
    return;
  }
  const cpu_clock_t slice = 19656 * 50;  // one emulated second of PAL frames
  for (auto _ : state) run_cycles(slice);
  state.counters["x_real_pal_c64"] = benchmark::Counter(
      static_cast<double>(slice) / pal_cycles_per_second * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MachineBasicBorderLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

namespace {

int frame_with_sound(canvas_t *, int) {
  c64_frame_hook();
  sid_sound_core::flush();
  return 0;
}

void BM_MachineBasicBorderLoopWithSid(benchmark::State &state) {
  if (!basic_loop_running(border_loop)) {
    state.SkipWithError("C64 ROM images not found, or the BASIC loop did not run");
    return;
  }
  static bool sound_on = false;
  if (!sound_on) {
    uint8_t regs[32] = {};
    sid_sound_t *probe = exactsid_engine.open(regs);
    const bool exact = probe != nullptr;
    if (probe) exactsid_engine.close(probe);
    resource_assign_int("SidEngine", exact ? SID_ENGINE_EXACTSID : SID_ENGINE_FASTSID);
    resource_assign_int("SidExactSampling", 2);
    sid_sound_core::install(44100, false);
    vicii_set_frame_hook(frame_with_sound);
    // A sawtooth and a filtered pulse.
    static const uint8_t setup[][2] = {{0x00, 0x2d}, {0x01, 0x1d}, {0x06, 0xf0}, {0x04, 0x21}, {0x07, 0x84},
                                       {0x08, 0x42}, {0x0a, 0x08}, {0x0d, 0xf0}, {0x0b, 0x41}, {0x16, 0x40},
                                       {0x17, 0x02}, {0x18, 0x1f}};
    for (const auto &r : setup) c64mem_store_byte(static_cast<uint16_t>(0xd400 + r[0]), r[1]);
    sound_on = true;
  }
  state.SetLabel(sid_engine_is_cycle_based() ? "ExactSID resampling 44100 Hz" : "FastSID 44100 Hz");
  const long before = sid_sound_core::core.generated;
  const cpu_clock_t slice = 19656 * 50;
  for (auto _ : state) run_cycles(slice);
  state.counters["x_real_pal_c64"] = benchmark::Counter(
      static_cast<double>(slice) / pal_cycles_per_second * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["samples_per_emulated_s"] =
      static_cast<double>(sid_sound_core::core.generated - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MachineBasicBorderLoopWithSid)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
