// The drive CPUs (their contexts are in drive/drive_unit.hpp): one 6502 per drive unit with its own clock, alarm context, interrupt
// status and clock guard, run lazily in bursts up to the drive-clock equivalent of a main
// CPU clock value. The instructions are the shared 6510 core's (chips/mos6510core.hpp),
// instantiated over the drive's traits: memory through the unit's page tables, the stack
// and the opcode fetch window straight from RAM or ROM, the idle trap on opcode $00, the
// JAM question, and the overflow flag tied to the disk's byte-ready signal.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct drive_unit_t;

// Main cycles that may pass before a drive that was not run skips the missed time, and
// the drive clock below which (just after a reset) it never skips.
constexpr cpu_clock_t DRIVECPU_SKIP_GAP = 0xffffff;
constexpr cpu_clock_t DRIVECPU_SKIP_MIN_CLOCK = 0xe42ef;
constexpr cpu_clock_t DRIVECPU_CLOCK_LIMIT = 0xfff00000;

// Drive cycles per main cycle at 1 MHz, in 1/65536.
extern uint32_t drivecpu_sync_factor;

// Life cycle.
void drivecpu_setup(drive_unit_t *unit);
void drivecpu_init_units(void);
void drivecpu_init_unit(drive_unit_t *unit);
void drivecpu_teardown(drive_unit_t *unit);
void drivecpu_reset(drive_unit_t *unit);
void drivecpu_request_reset(int unit_index);
void drivecpu_resync(drive_unit_t *unit);
void drivecpu_wake_up(drive_unit_t *unit);
void drivecpu_sleep(drive_unit_t *unit);
void drivecpu_set_drive_type(drive_unit_t *unit, int type);

// Running.
void drivecpu_run_until(drive_unit_t *unit, cpu_clock_t main_clock);
void drivecpu_run_all_until(cpu_clock_t main_clock);
void drive_set_host_cycle_rate(uint32_t cycles_per_second);
void drivecpu_set_sync_factor(drive_unit_t *unit);
void drivecpu_build_clock_tables(drive_unit_t *unit, uint32_t factor);
// After the main clock went down by amount (0 when it did not): the drives follow.
void drivecpu_clock_shift_all(cpu_clock_t amount);

// Service of the loop.
void drivecpu_update_fetch_window(drive_unit_t *unit);
void drivecpu_watch_switch(int flag, drive_unit_t *unit);
int drivecpu_idle_trap(drive_unit_t *unit);
void drivecpu_jam(drive_unit_t *unit);
void drivecpu_do_reset(drive_unit_t *unit);

// What the rotation of the disk adds to the CPU and the drive core: bringing the
// rotation up to the drive clock (before the overflow flag is looked at), its reset, a
// new drive clock rate (1 or 2 MHz) and the drive clock going down by an amount. Filled
// by the disk rotation (drive/rotation.cpp); tests may put null entries in, which are
// skipped.
struct drivecpu_rotation_hooks_t {
  void (*rotate)(drive_unit_t *unit);
  void (*reset)(drive_unit_t *unit);
  void (*set_clock)(drive_unit_t *unit, int two_mhz);
  void (*shift_clock)(drive_unit_t *unit, cpu_clock_t amount);
};
extern drivecpu_rotation_hooks_t drivecpu_rotation_hooks;
