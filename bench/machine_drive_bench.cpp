// The whole machine with the real ROMs and every frame drawn while BASIC waits at its
// prompt, with one and then two true 1541 drives running their DOS idle loops alongside:
// the machine's speed as a multiple of a real PAL C64 and the drive cycles per host
// second of all drives together; and the share of the machine's time one idle drive costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/machine.hpp"
#include "c64/c64.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive_unit.hpp"

#include "bench_machine.hpp"

namespace {

constexpr double pal_cycles_per_second = 985248.0;
using bench_machine::run_cycles;

bool machine_booted() {
  static int state = 0;
  if (state != 0) return state > 0;
  state = -1;
  const std::string shared = std::string(OKRA_SHARED_DIR) + "/roms";
  if (access((shared + "/C64/kernal").c_str(), R_OK) != 0 || access((shared + "/DRIVES/dos1541").c_str(), R_OK) != 0)
    return false;
  if (!bench_machine::start(shared + "/C64;" + shared + "/DRIVES", {.drives = true})) return false;
  if (!drive_units[0]->drive->enabled) return false;
  run_cycles(3 * 985248);
  state = 1;
  return true;
}

void run_machine(benchmark::State &state) {
  const cpu_clock_t slice = 19656 * 50;
  uint64_t drive_cycles = 0;
  for (auto _ : state) {
    cpu_clock_t before[DRIVE_NUM];
    for (int i = 0; i < DRIVE_NUM; i++) before[i] = drive_units[i]->cpu->ctx.clk;
    run_cycles(slice);
    for (int i = 0; i < DRIVE_NUM; i++)
      if (drive_units[i]->drive->enabled) drive_cycles += drive_units[i]->cpu->ctx.clk - before[i];
  }
  state.counters["x_real_pal_c64"] = benchmark::Counter(
      static_cast<double>(slice) / pal_cycles_per_second * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["drive_cycles_per_s"] =
      benchmark::Counter(static_cast<double>(drive_cycles), benchmark::Counter::kIsRate);
}

void BM_MachineWithOne1541Idle(benchmark::State &state) {
  if (!machine_booted()) {
    state.SkipWithError("C64 or 1541 ROM images not found");
    return;
  }
  resource_assign_int("Drive9Type", 0);
  run_machine(state);
}
BENCHMARK(BM_MachineWithOne1541Idle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MachineWithTwo1541Idle(benchmark::State &state) {
  if (!machine_booted()) {
    state.SkipWithError("C64 or 1541 ROM images not found");
    return;
  }
  resource_assign_int("Drive9Type", 1541);
  run_machine(state);
}
BENCHMARK(BM_MachineWithTwo1541Idle)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The share of the machine's time that the idle drive costs: slices with true drive
// emulation on and off alternate in one run, and the medians are compared.
void BM_IdleDriveCost(benchmark::State &state) {
  if (!machine_booted()) {
    state.SkipWithError("C64 or 1541 ROM images not found");
    return;
  }
  resource_assign_int("Drive9Type", 0);
  const cpu_clock_t slice = 19656 * 50;
  std::vector<double> on, off;
  auto timed = [&](std::vector<double> &into) {
    const auto t0 = std::chrono::steady_clock::now();
    run_cycles(slice);
    into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  for (auto _ : state) {
    resource_assign_int("DriveTrueEmulation", 1);
    timed(on);
    resource_assign_int("DriveTrueEmulation", 0);
    timed(off);
  }
  resource_assign_int("DriveTrueEmulation", 1);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double with_drive = median(on), without = median(off);
  state.counters["drive_cost_percent"] = (with_drive - without) / with_drive * 100.0;
  state.counters["x_real_with_drive"] = static_cast<double>(slice) / pal_cycles_per_second / with_drive;
  state.counters["x_real_without"] = static_cast<double>(slice) / pal_cycles_per_second / without;
}
BENCHMARK(BM_IdleDriveCost)->Unit(benchmark::kMillisecond)->MinTime(4.0);

}  // namespace
