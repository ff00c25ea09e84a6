// The main CPU loop: runs the computer's 6510 for as long as the program lives. Before each
// instruction it runs the due alarms of `MainCPU` and serves the interrupt status's requests
// (NMI, IRQ, trap, reset, monitor, DMA); then it fetches through the memory map's fetch
// window and executes one instruction of the shared 6510 core.
#pragma once

#include <cstdint>

#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/mos6510core.hpp"

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;
struct mon_iface_t;

// Bits of maincpu_opcode_info above the opcode byte, read at the next instruction boundary.
constexpr unsigned int OPCODE_DELAYS_INTERRUPT = MOS6510_OPINFO_DELAYS_INTERRUPT;
constexpr unsigned int OPCODE_LETS_IRQ_THROUGH = MOS6510_OPINFO_LETS_IRQ_THROUGH;
constexpr unsigned int OPCODE_HOLDS_IRQ_OFF = MOS6510_OPINFO_HOLDS_IRQ_OFF;

// The exported registers: current only at the service points (traps, monitor, ROM trap
// dispatcher, JAM question) and in snapshots written from inside a trap.
typedef mos6510_regs_t maincpu_registers_t;
inline constexpr maincpu_registers_t &maincpu_regs = maincpu_context.regs;

// The fetch window's anchor: the target of the last jump, on which the memory map
// re-anchors the window, and the targets [first, first + span) whose window is the one in
// use, so that a jump there keeps it (the run of pages around the jump's page that share its
// window, or page 0's code above the port's registers). A span of 0 (the CPU was started,
// its state was put in from outside, the map's tables changed) makes the next jump work
// the window out again.
struct maincpu_window_t {
  uint32_t last_jump_pc;
  uint32_t first;
  uint32_t span;
};
extern maincpu_window_t maincpu_window;
inline void maincpu_window_unsure(void) { maincpu_window.span = 0; }

// Per opcode: 1 when the fetch reads a third byte; bus write cycles (read by the VIC-II).
inline constexpr const uint8_t (&maincpu_fetch_third_byte)[256] = mos6510_tables.third_byte;
inline constexpr const uint8_t (&maincpu_write_cycle_counts)[256] = mos6510_tables.write_cycles;

// The loop; runs for ever once started. Without a Kernal image (the ROMs not loaded, which
// start-up normally refuses earlier) it logs an error and returns -1 instead of running
// whatever the empty ROM holds; it also returns -1 when a JAM came back after every one
// of several resets in a row (the ROMs cannot start the machine).
int maincpu_run(void);
// True once the loop gave up on a JAM that each reset met again.
bool maincpu_jam_gave_up(void);
// The loop in two halves, for embedding and measurement: maincpu_start does what the loop
// does before its first pass (registers cleared, fetch window registered, soft reset
// requested); maincpu_execute runs passes until maincpu_request_stop was called from an
// alarm, a trap or a hook, then returns at that instruction boundary.
void maincpu_start(void);
void maincpu_execute(void);
void maincpu_request_stop(void);

void maincpu_int_status_create(void);
void maincpu_int_status_init(void);
void maincpu_int_status_destroy(void);
void maincpu_reset_state(void);
void maincpu_dma_hook(void);

// Applies the jump rule to the record's PC (the core reloads the other registers itself).
void maincpu_import_registers(void);

int maincpu_snapshot_write(snapshot_file_t *s);
int maincpu_snapshot_read(snapshot_file_t *s);

mon_iface_t *maincpu_monitor_interface(void);
