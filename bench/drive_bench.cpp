// Speed of one true 1541 on its own, in emulated drive cycles per host second: the real
// DOS waiting in its idle loop (with the idle trap and without it), and a busy loop in
// drive RAM that reads VIA registers and counts in zero page while the DOS's interrupts
// keep running. The drive is run as the machine's frame hook runs it, one PAL frame of
// main cycles at a time.
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "c64/maincpu_state.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"

namespace {

constexpr cpu_clock_t frame_cycles = 19656;

// The machine lowers the main clock (and the drives' copies of it) before it overflows;
// a fast bench runs long enough to need the same.
clock_guard_t *main_guard;

void run_frame() {
  maincpu_clock += frame_cycles;
  drive_frame_hook();
  drivecpu_clock_shift_all(clock_guard_check_overflow(main_guard));
}

bool drive_booted() {
  static int state = 0;
  if (state != 0) return state > 0;
  state = -1;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/DRIVES";
  if (access((roms + "/dos1541").c_str(), R_OK) != 0) return false;
  resource_registry_create("C64");
  cmdline_options_create();
  drive_alloc_units();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || drive_resources_register() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  resource_assign_string("Directory", roms.c_str());
  drivecpu_init_units();
  drive_set_host_cycle_rate(985248);
  if (drive_startup() < 0) return false;
  main_guard = clock_guard_new(&maincpu_clock, 0xfff00000);
  for (int i = 0; i < 150; i++) run_frame();
  state = 1;
  return true;
}

void run_drive_second(benchmark::State &state) {
  drive_unit_t *u = drive_units[0];
  uint64_t cycles = 0;
  for (auto _ : state) {
    const cpu_clock_t before = u->cpu->ctx.clk;
    for (int i = 0; i < 50; i++) run_frame();
    cycles += u->cpu->ctx.clk - before;
  }
  state.counters["drive_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}

void BM_Drive1541IdleTrapIdle(benchmark::State &state) {
  if (!drive_booted()) {
    state.SkipWithError("1541 DOS ROM not found");
    return;
  }
  resource_assign_int("Drive8IdleMethod", DRIVE_IDLE_TRAP_IDLE);
  run_drive_second(state);
}
BENCHMARK(BM_Drive1541IdleTrapIdle)->Unit(benchmark::kMillisecond);

void BM_Drive1541IdleNoTrap(benchmark::State &state) {
  if (!drive_booted()) {
    state.SkipWithError("1541 DOS ROM not found");
    return;
  }
  resource_assign_int("Drive8IdleMethod", DRIVE_IDLE_NO_IDLE);
  run_drive_second(state);
}
BENCHMARK(BM_Drive1541IdleNoTrap)->Unit(benchmark::kMillisecond);

void BM_Drive1541BusyLoop(benchmark::State &state) {
  if (!drive_booted()) {
    state.SkipWithError("1541 DOS ROM not found");
    return;
  }
  resource_assign_int("Drive8IdleMethod", DRIVE_IDLE_NO_IDLE);
  drive_unit_t *u = drive_units[0];
  // $0500: inc $40 / lda $1c00 / ldx $1804 / lda $0600,x / sta $0700,y / iny / bne $0500 /
  // jmp $0500
  static const uint8_t code[] = {0xe6, 0x40, 0xad, 0x00, 0x1c, 0xae, 0x04, 0x18, 0xbd, 0x00, 0x06,
                                 0x99, 0x00, 0x07, 0xc8, 0xd0, 0xef, 0x4c, 0x00, 0x05};
  for (unsigned int i = 0; i < sizeof code; i++) u->memory->ram[0x500 + i] = code[i];
  u->cpu->ctx.regs.pc = 0x0500;
  drivecpu_update_fetch_window(u);
  run_drive_second(state);
}
BENCHMARK(BM_Drive1541BusyLoop)->Unit(benchmark::kMillisecond);

}  // namespace
