// One device of the machine, described once: what it takes part in at each step of the
// machine's life. The machine wiring (app/machine.cpp) keeps the table of every device in
// snapshot order and runs each step as a loop over it; a null entry takes no part.
#pragma once

#include "c64/c64mem.hpp"

typedef struct snapshot_file_s snapshot_file_t;

// What a whole-machine snapshot is asked to hold and how event recording takes part.
struct machine_snapshot_args_t {
  int save_roms;
  int save_disks;
  int event_mode;
};

// The steps, as bits: a device names those it takes in each mode of the machine.
enum : unsigned {
  MACHINE_STEP_SETTINGS = 1u << 0,
  MACHINE_STEP_OPTIONS = 1u << 1,
  MACHINE_STEP_INIT = 1u << 2,
  MACHINE_STEP_START = 1u << 3,
  MACHINE_STEP_RESET = 1u << 4,
  MACHINE_STEP_SHUTDOWN = 1u << 5,
  MACHINE_STEP_RELEASE = 1u << 6,
  MACHINE_STEP_SNAPSHOT = 1u << 7,
  MACHINE_STEPS_ALL = (1u << 8) - 1,
};

// A page of $D000-$DFFF the device answers; read null: none.
struct machine_io_slot_t {
  int slot = 0;  // C64MEM_IO_*
  c64mem_read_func_t read = nullptr;
  c64mem_read_func_t peek = nullptr;
  c64mem_store_func_t store = nullptr;
};

struct machine_device_t {
  const char *name = nullptr;
  int (*settings)(void) = nullptr;  // registers the settings: 0 or -1
  int (*options)(void) = nullptr;   // registers the command-line options: 0 or -1
  int (*init)(void) = nullptr;      // 0, or -1 when the machine cannot run
  void (*start)(void) = nullptr;    // once every device is initialised and every setting read
  void (*reset)(void) = nullptr;
  void (*shutdown)(void) = nullptr;
  void (*settings_release)(void) = nullptr;
  machine_io_slot_t io_slot{};  // placed just before init
  int (*snapshot_write)(snapshot_file_t *s, const machine_snapshot_args_t *args) = nullptr;
  int (*snapshot_read)(snapshot_file_t *s, const machine_snapshot_args_t *args) = nullptr;
  unsigned c64_steps = 0;     // the steps taken by the computer
  unsigned player_steps = 0;  // the steps taken in the SID player mode
};
