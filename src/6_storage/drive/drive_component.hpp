// True drive emulation (drives 8 to 11 with their own 6502) as start-up, the machine's
// frame work and shutdown reach it: one record of entries, filled by the drive core.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct mon_iface_t;
typedef struct snapshot_file_s snapshot_file_t;

typedef struct drive_component_s {
  // Start-up: the four drive-unit contexts (before any settings exist), then the clock
  // guard and alarm context of every drive CPU, then the drives' own start-up (ROMs,
  // unit defaults; 0, or -1 when no DOS ROM at all was found).
  void (*alloc_units)(void);
  void (*cpu_init_units)(void);
  int (*startup)(void);
  // The drive core's settings and options (the machine's drive settings inside them).
  int (*resources_register)(void);
  void (*resources_release)(void);
  int (*options_register)(void);
  // The machine reset resets every drive CPU.
  void (*reset_all)(void);
  // Once per frame: LEDs and the catch-up of running drives; then, after the main clock
  // guard check, the amount by which the main clock went down (0 when it did not).
  void (*frame_hook)(void);
  void (*clock_shift_all)(cpu_clock_t amount);
  // Every enabled drive up to the main clock (before snapshots, bus accesses).
  void (*run_all_until)(cpu_clock_t main_clock);
  // The machine's clock rate changed.
  void (*set_host_cycle_rate)(uint32_t cycles_per_second);
  mon_iface_t *(*get_mon_iface)(int unit_index);
  // The drives' snapshot modules (and the virtual drives' image modules): 0 or -1.
  int (*snapshot_write)(snapshot_file_t *s, int save_disks, int save_roms);
  int (*snapshot_read)(snapshot_file_t *s);
  // Shutdown of the true drives.
  void (*shutdown)(void);
} drive_component_t;

extern drive_component_t drive_component;
