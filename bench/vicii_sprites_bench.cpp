// The VIC-II alone (its alarms run on the main clock, no CPU) drawing whole PAL frames
// with eight Y-expanded sprites over 42 display lines: hires and multicolour, X-expanded
// or not, some behind the characters, overlapping so that both kinds of collision happen.
// Reports frames per host second; the same frames without sprites give the base cost.
#include <benchmark/benchmark.h>

#include <cstring>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/vicii.hpp"
#include "../tests/support/alarm_support.hpp"
#include "../tests/5_av/video/vicii_standalone.hpp"

namespace {

constexpr cpu_clock_t frame_cycles = 19656;
uint8_t ram[65536];
void no_frame_hook() {}

bool chip_ready() {
  static bool ready = false;
  if (ready) return true;
  if (!vicii_standalone::start(ram, no_frame_hook)) return false;
  // A text screen of mixed glyphs from RAM at $3000; sprite data at $2000 + 64 n.
  for (int i = 0; i < 1000; i++) ram[0x400 + i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 2048; i++) ram[0x3000 + i] = static_cast<uint8_t>(i * 13 + (i >> 3));
  for (int n = 0; n < 8; n++) {
    ram[0x7f8 + n] = static_cast<uint8_t>(0x80 + n);
    for (int i = 0; i < 63; i++) ram[0x2000 + 64 * n + i] = static_cast<uint8_t>(n * 37 + i * 11 + (i / 3) * 5);
  }
  const uint8_t setup[][2] = {{0x11, 0x1b}, {0x16, 0x08}, {0x18, 0x1c}, {0x20, 14}, {0x21, 6},
                              {0x25, 2},    {0x26, 7},    {0x17, 0xff}, {0x1b, 0x55}, {0x1c, 0xcc}, {0x1d, 0xaa}};
  for (const auto &s : setup) vicii_store(static_cast<uint16_t>(0xd000 + s[0]), s[1]);
  for (int n = 0; n < 8; n++) {
    vicii_store(static_cast<uint16_t>(0xd000 + 2 * n), static_cast<uint8_t>(40 + 30 * n));
    vicii_store(static_cast<uint16_t>(0xd001 + 2 * n), static_cast<uint8_t>(50 + 2 * n));
    vicii_store(static_cast<uint16_t>(0xd027 + n), static_cast<uint8_t>(8 + n));
  }
  ready = true;
  return true;
}

void run_frame() {
  const cpu_clock_t end = maincpu_clock + frame_cycles;
  okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, end,
                              [](cpu_clock_t) { interrupt_end_instruction(maincpu_interrupts); });
  if (maincpu_clock < end) maincpu_clock = end;
}

void frames(benchmark::State &state, uint8_t enable) {
  if (!chip_ready()) {
    state.SkipWithError("the chip did not start");
    return;
  }
  vicii_store(0xd015, enable);
  run_frame();
  for (auto _ : state) {
    run_frame();
    vicii_read(0xd01e);  // latch the collisions again
    vicii_read(0xd01f);
  }
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ViciiFramesNoSprites(benchmark::State &state) { frames(state, 0x00); }
void BM_ViciiFramesEightSprites(benchmark::State &state) { frames(state, 0xff); }
BENCHMARK(BM_ViciiFramesNoSprites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ViciiFramesEightSprites)->Unit(benchmark::kMicrosecond);

}  // namespace
