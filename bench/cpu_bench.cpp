// Speed of the main CPU loop through the real memory map, in emulated cycles per host
// second: Klaus Dormann's functional test in the all-RAM configuration, and a loop of typical
// code (copies, indexed and indirect accesses, a subroutine, zero-page counters) in the
// normal BASIC/Kernal/I/O configuration with one raster-line alarm every 63 cycles; then a
// sieve run by the core over a flat 64 KB bus and by the main CPU through the memory map,
// the same program for the same cycles, alternating in one benchmark so that the share of
// the flat bus's speed the map keeps is a ratio of two figures measured side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <string>

#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"

#include "bench_sieve.hpp"

namespace {

alarm_t *stop_alarm;
alarm_t *line_alarm;
int config_after_reset = -1;

void stop_cb(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}
void line_cb(cpu_clock_t offset, void *) { alarm_set(line_alarm, maincpu_clock - offset + 63); }
void request_reset(int) { interrupt_request_reset(maincpu_interrupts); }
void reset_all(void) {
  c64mem_build_tables();
  if (config_after_reset >= 0) {
    c64mem_pport.dir = 0x07;
    c64mem_pport.data = static_cast<uint8_t>(config_after_reset);
    c64mem_reconfigure();
  }
}

// The sieve benchmark installs its own reset hooks: each benchmark puts back its own.
void machine_once() {
  maincpu_machine_hooks.request_reset = request_reset;
  maincpu_machine_hooks.reset_all = reset_all;
  static bool done;
  if (done) return;
  done = true;
  maincpu_alarms = alarm_context_new("MainCPU");
  maincpu_int_status_create();
  maincpu_int_status_init();
  stop_alarm = alarm_new(maincpu_alarms, "Stop", stop_cb, nullptr);
  line_alarm = alarm_new(maincpu_alarms, "Line", line_cb, nullptr);
}

// Runs from the reset vector for `cycles` cycles per iteration.
void run(benchmark::State &state, cpu_clock_t cycles) {
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    maincpu_clock = 0;
    maincpu_start();
    alarm_set(stop_alarm, 1);
    maincpu_execute();  // serves the reset
    const cpu_clock_t start = maincpu_clock;
    alarm_set(stop_alarm, start + cycles);
    state.ResumeTiming();
    maincpu_execute();
    total += maincpu_clock - start;
  }
  state.counters["emulated_cycles_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}

void BM_Dormann(benchmark::State &state) {
  machine_once();
  std::ifstream f(OKRA_SHARED_DIR "/fixtures/6502/6502_functional_test.bin", std::ios::binary);
  static uint8_t image[0x10000];
  if (!f.read(reinterpret_cast<char *>(image), sizeof image)) {
    state.SkipWithError("fixture 6502_functional_test.bin missing");
    return;
  }
  image[0xfffc] = 0x00;
  image[0xfffd] = 0x04;
  config_after_reset = 0;
  alarm_unset(line_alarm);
  uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(c64mem_ram, image, sizeof image);
    maincpu_clock = 0;
    maincpu_start();
    alarm_set(stop_alarm, 1);
    maincpu_execute();
    const cpu_clock_t start = maincpu_clock;
    alarm_set(stop_alarm, start + 20000000);  // the test needs about 96 million in all
    state.ResumeTiming();
    maincpu_execute();
    total += maincpu_clock - start;
  }
  state.counters["emulated_cycles_per_s"] =
      benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Dormann)->Unit(benchmark::kMillisecond);

void BM_TypicalCode(benchmark::State &state) {
  machine_once();
  config_after_reset = -1;
  // $1000: copy a page, sum it through a pointer, count in zero page, call a subroutine.
  const uint8_t code[] = {
      0xa2, 0x00,        // loop: ldx #0
      0xbd, 0x00, 0x20,  // copy: lda $2000,x
      0x9d, 0x00, 0x30,  //       sta $3000,x
      0xe8,              //       inx
      0xd0, 0xf7,        //       bne copy
      0xa0, 0x00,        //       ldy #0
      0x18,              //       clc
      0xa9, 0x00,        //       lda #0
      0x71, 0xfb,        // sum:  adc ($fb),y
      0xc8,              //       iny
      0xd0, 0xfb,        //       bne sum
      0x85, 0xfd,        //       sta $fd
      0xe6, 0xfe,        //       inc $fe
      0x20, 0x00, 0x11,  //       jsr sub
      0x4c, 0x00, 0x10,  //       jmp loop
  };
  const uint8_t sub[] = {0xa5, 0xfd, 0x49, 0xff, 0x85, 0xfd, 0x60};  // lda/eor/sta/rts
  std::memset(c64mem_ram, 0, sizeof c64mem_ram);
  std::memcpy(c64mem_ram + 0x1000, code, sizeof code);
  std::memcpy(c64mem_ram + 0x1100, sub, sizeof sub);
  c64mem_ram[0xfb] = 0x00;
  c64mem_ram[0xfc] = 0x30;
  for (uint8_t *rom : {c64mem_kernal_rom, c64mem_kernal_trap_rom}) {
    rom[0x1ffc] = 0x00;
    rom[0x1ffd] = 0x10;
  }
  alarm_set(line_alarm, 63);
  run(state, 20000000);
  alarm_unset(line_alarm);
}
BENCHMARK(BM_TypicalCode)->Unit(benchmark::kMillisecond);

// Each iteration runs the sieve for the same cycles on the flat bus and through the map.
void BM_SieveFlatAndThroughMap(benchmark::State &state) {
  if (!bench_sieve::load_flat() || !bench_sieve::load_map()) {
    state.SkipWithError("sieve program not built (64tass missing)");
    return;
  }
  constexpr cpu_clock_t cycles = 20000000;
  double flat_s = 0, map_s = 0;
  uint64_t flat_cycles = 0, map_cycles = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    flat_cycles += bench_sieve::run_flat(cycles);
    auto t1 = std::chrono::steady_clock::now();
    map_cycles += bench_sieve::run_map(cycles);
    auto t2 = std::chrono::steady_clock::now();
    flat_s += std::chrono::duration<double>(t1 - t0).count();
    map_s += std::chrono::duration<double>(t2 - t1).count();
  }
  if (bench_sieve::result_of(bench_sieve::flat::mem) != bench_sieve::primes_below_8192 ||
      bench_sieve::result_of(c64mem_ram) != bench_sieve::primes_below_8192) {
    state.SkipWithError("the sieve did not count 1028 primes");
    return;
  }
  const double flat_rate = static_cast<double>(flat_cycles) / flat_s;
  const double map_rate = static_cast<double>(map_cycles) / map_s;
  state.counters["flat_cycles_per_s"] = flat_rate;
  state.counters["map_cycles_per_s"] = map_rate;
  state.counters["map_of_flat"] = map_rate / flat_rate;
}
BENCHMARK(BM_SieveFlatAndThroughMap)->Unit(benchmark::kMillisecond);

}  // namespace
