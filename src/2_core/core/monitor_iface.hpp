// The machine-code monitor as the CPU loops and memory maps see it: the activity mask, the
// checkpoint and watch lists per memory space, the access notes for watchpoints and the
// interface record through which the monitor reaches a CPU, and the record through which
// the CPUs and start-up reach the monitor. The record's variable holds the absent form
// until the machine's monitor set-up copies the monitor's own record into it.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct interrupt_status_t;
struct mos6510_regs_t;

// Memory spaces: the computer is space 1, drives 8-11 are spaces 2-5.
constexpr int MON_SPACE_COMPUTER = 1;
constexpr int MON_NUM_SPACES = 6;

constexpr unsigned int MON_ACTIVE_BREAKPOINTS = 1;
constexpr unsigned int MON_ACTIVE_WATCHPOINTS = 2;
constexpr unsigned int MON_ACTIVE_STEPPING = 4;

struct mon_checkpoint_s;
typedef struct mon_checkpoint_s mon_checkpoint_t;

struct mon_ioregion_t {
  const char *name;
  uint16_t start;
  uint16_t end;
  mon_ioregion_t *next;
};

// What the monitor needs of one CPU and its memory, in slot order.
struct mon_iface_t {
  mos6510_regs_t *registers;
  void *second_registers;  // null for the computer
  interrupt_status_t *int_status;
  cpu_clock_t *clk;
  int current_bank;
  const char **(*get_bank_list)(void);
  int (*get_bank_by_name)(const char *name);
  uint8_t (*mem_bank_read)(int bank, uint16_t addr);
  uint8_t (*mem_bank_peek)(int bank, uint16_t addr);
  void (*mem_bank_store)(int bank, uint16_t addr, uint8_t value);
  void *(*mem_ioregion_list)(void);
  void (*watch_switch)(int flag);
  void (*fetch_window_hook)(void);  // null for the computer
  void (*get_raster_position)(unsigned int *line, unsigned int *cycle, int *third);
  void *context;
};

extern unsigned int mon_activity_mask[MON_NUM_SPACES];
extern mon_checkpoint_t *mon_breakpoint_list[MON_NUM_SPACES];
extern mon_checkpoint_t *mon_watch_read_list[MON_NUM_SPACES];
extern mon_checkpoint_t *mon_watch_store_list[MON_NUM_SPACES];
extern int mon_entry_space;

// The CPU loops, while watchpoints are on: the accesses noted during the instruction just
// executed are tested against the watch lists (through the monitor's record).
void mon_check_watch_accesses(unsigned int pc);
void mon_ioregion_append(void *list_location, const char *name, uint16_t start, uint16_t end);
void mon_ioregion_free(void *list);
void mon_note_load_access(uint16_t addr, int space);
void mon_note_store_access(uint16_t addr, int space);
// The monitor's side of the notes: while it runs itself nothing is noted; taking the
// notes of a space and operation copies them out (at most 9) and empties them.
void mon_set_notes_paused(int paused);
int mon_take_access_notes(int space, int store, uint16_t *out);
// Stores the interfaces (null for a space whose CPU is not there) and sets the monitor up.
void mon_setup(mon_iface_t *computer, mon_iface_t *drive8, mon_iface_t *drive9,
               mon_iface_t *drive10, mon_iface_t *drive11, void *cpu_types);
mon_iface_t *mon_space_interface(int space);
int mon_take_reg_change(int space);
// Marks that the monitor changed a CPU's registers (the monitor's register command).
void mon_note_reg_change(int space);

typedef struct monitor_component_s {
  // The CPU loops, while the activity mask of their space asks for it: 1 when a checkpoint
  // of the list is hit; entry into the monitor; stepping.
  int (*checkpoint_test)(int space, unsigned int addr, mon_checkpoint_t *list);
  void (*enter)(void);
  void (*step_countdown)(unsigned int pc);
  void (*next_count_interrupt)(void);
  void (*check_watch_accesses)(unsigned int pc);
  // Machine initialisation, after the interfaces are stored.
  void (*setup)(void);
  // Ctrl-C while the monitor lists (from the SIGINT handler: sets a flag only); shutdown.
  void (*stop_output)(void);
  void (*shutdown)(void);
} monitor_component_t;
extern monitor_component_t monitor_component;
// No monitor: no checkpoint is hit, an entry says once that there is no monitor, the rest
// does nothing.
extern const monitor_component_t monitor_component_absent;
