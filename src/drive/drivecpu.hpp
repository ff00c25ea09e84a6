// The drive CPUs: one 6502 per drive unit with its own clock, alarm context, interrupt
// status and clock guard, run lazily in bursts up to the drive-clock equivalent of a main
// CPU clock value. The instructions are the shared 6510 core's (chips/mos6510core.hpp),
// instantiated over the drive's traits: memory through the unit's page tables, the stack
// and the opcode fetch window straight from RAM or ROM, the idle trap on opcode $00, the
// JAM question, and the overflow flag tied to the disk's byte-ready signal.
#pragma once

#include <cstdint>

#include "chips/mos6510core.hpp"
#include "core/cpu_clock.hpp"

struct drive_unit_t;
struct clock_guard_t;
struct mon_iface_t;

typedef uint8_t (*drive_read_func_t)(drive_unit_t *unit, uint16_t addr);
typedef void (*drive_store_func_t)(drive_unit_t *unit, uint16_t addr, uint8_t value);

constexpr unsigned int DRIVECPU_PAGES = 0x101;  // entry 256 serves a PC past $FFFF
constexpr unsigned int DRIVECPU_RAM_SIZE = 0x2000;
constexpr unsigned int DRIVECPU_CLOCK_CHUNK = 4096;  // main cycles per conversion step

// Main cycles that may pass before a drive that was not run skips the missed time, and
// the drive clock below which (just after a reset) it never skips.
constexpr cpu_clock_t DRIVECPU_SKIP_GAP = 0xffffff;
constexpr cpu_clock_t DRIVECPU_SKIP_MIN_CLOCK = 0xe42ef;
constexpr cpu_clock_t DRIVECPU_CLOCK_LIMIT = 0xfff00000;

// The drive's own 6502: the shared core's context first (clock, alarms, interrupt status,
// registers, fetch window, last-opcode word, read-modify-write flag).
struct drivecpu_state_t {
  mos6510_context_t ctx;
  clock_guard_t *clock_guard;
  mon_iface_t *mon_iface;
  cpu_clock_t last_main_clock;  // main clock up to which the drive has been run
  cpu_clock_t excess_cycles;    // drive cycles run past the previous chunk's stop clock
  cpu_clock_t stop_clock;       // drive clock at which the current chunk ends
  uint32_t cycle_fraction;      // 1/65536 of a drive cycle, carried over chunks
  uint8_t *stack_page;          // the RAM that page $01 maps to
  int mon_space;                // 2-5 for units 8-11
  char *snapshot_name;          // "DRIVECPU%d", unit index
  char *name;                   // "DRIVE#%d", unit number
  char *jam_format;             // the JAM question with the drive's name in it
  bool stop_requested;          // a JAM answer or a test asked the run to end early
  bool watching;                // the monitor's watch tables are in use
  bool idle_recording;          // an idle pass is being recorded (drive/driveidle.hpp)
  struct drive_idle_t *idle;
};

// The memory side of one drive CPU.
struct drivecpu_memory_t {
  uint8_t ram[DRIVECPU_RAM_SIZE];
  drive_read_func_t read_table[DRIVECPU_PAGES];
  drive_store_func_t store_table[DRIVECPU_PAGES];
  drive_read_func_t read_watch_table[DRIVECPU_PAGES];
  drive_store_func_t store_watch_table[DRIVECPU_PAGES];
  drive_read_func_t read_normal_table[DRIVECPU_PAGES];
  drive_store_func_t store_normal_table[DRIVECPU_PAGES];
  // Direct opcode fetches from RAM need PC below this (-1: never); set by the family
  // that maps plain RAM at $0000.
  int ram_fetch_limit;
  cpu_clock_t clock_conv[DRIVECPU_CLOCK_CHUNK + 1];
  uint32_t clock_rem[DRIVECPU_CLOCK_CHUNK + 1];
};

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
