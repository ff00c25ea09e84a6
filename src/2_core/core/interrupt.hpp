// Interrupt status of one emulated CPU: IRQ and NMI lines of named sources, the requests
// served at the next instruction boundary (trap, reset, monitor, DMA) and the cycles the
// VIC-II steals from the main CPU.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// Bits of a source's line word.
constexpr unsigned int INTERRUPT_LINE_NMI = 1;
constexpr unsigned int INTERRUPT_LINE_IRQ = 2;

// Pending requests; the CPU loop tests them all with one look at `pending`. NMI and IRQ
// have the bits of the line word.
constexpr unsigned int INTERRUPT_FLAG_NMI = INTERRUPT_LINE_NMI;
constexpr unsigned int INTERRUPT_FLAG_IRQ = INTERRUPT_LINE_IRQ;
constexpr unsigned int INTERRUPT_FLAG_RESET = 0x04;
constexpr unsigned int INTERRUPT_FLAG_TRAP = 0x08;
constexpr unsigned int INTERRUPT_FLAG_MONITOR = 0x10;
constexpr unsigned int INTERRUPT_FLAG_DMA = 0x20;
// IRQ was let go during the current instruction; the next boundary still looks at it.
constexpr unsigned int INTERRUPT_FLAG_IRQ_LET_GO = 0x40;

// Bits of the CPU's last-opcode information word that decide when an interrupt is taken;
// the 6510 core sets them (MOS6510_OPINFO_* and the main CPU's OPCODE_* are these).
constexpr unsigned int INTERRUPT_OPINFO_DELAYS_INTERRUPT = 0x100;  // same-page taken branch
constexpr unsigned int INTERRUPT_OPINFO_LETS_IRQ_THROUGH = 0x200;  // SEI/PLP setting I
constexpr unsigned int INTERRUPT_OPINFO_HOLDS_IRQ_OFF = 0x400;     // CLI/PLP clearing I
// BRK: an NMI that was due by its vector fetch takes the vector over; no other interrupt
// is taken before the handler's first instruction.
constexpr unsigned int INTERRUPT_OPINFO_BRK = 0x800;

// An interrupt is taken this many cycles after its line became active (one more after an
// opcode that delays interrupts).
constexpr cpu_clock_t INTERRUPT_DELAY = 2;

// Sources whose lines the status's line_bits word also holds.
constexpr unsigned int INTERRUPT_LINE_BITS_SOURCES = 16;

// Cycle-stealing entries kept per instruction.
constexpr unsigned int INTERRUPT_DMA_MAX_ENTRIES = 10007;
// Traps that may wait for the same instruction boundary.
constexpr unsigned int INTERRUPT_TRAP_QUEUE_SIZE = 16;

typedef struct snapshot_module_handle_s snapshot_module_handle_t;

typedef void (*interrupt_trap_func_t)(uint16_t pc, void *data);

// The cycle-stealing entries of one instruction.
struct interrupt_dma_record_t {
  cpu_clock_t cycles_left[INTERRUPT_DMA_MAX_ENTRIES];
  cpu_clock_t start_clk[INTERRUPT_DMA_MAX_ENTRIES];
};

struct interrupt_trap_t {
  interrupt_trap_func_t func;
  void *data;
};

struct interrupt_status_t {
  unsigned int num_sources;
  unsigned int *lines;  // per source: INTERRUPT_LINE_* bits it asserts
  // The same bits of the first INTERRUPT_LINE_BITS_SOURCES sources in one word, source 0
  // lowest, two bits each: all the lines in one look.
  uint32_t line_bits;
  char **source_names;
  int irq_count;
  cpu_clock_t irq_clk;  // when IRQ became active; moved by every newly asserting source
  // When the last source let IRQ go. The CPU samples the line a cycle before it looks at
  // it, so a line let go in an instruction's last cycles may still be taken after it:
  // INTERRUPT_FLAG_IRQ_LET_GO keeps it in view until the next boundary has looked.
  cpu_clock_t irq_release_clk;
  int nmi_count;
  cpu_clock_t nmi_clk;  // when the pending NMI edge became active
  // Cycles stolen during the current instruction: cycles left and start clock per entry,
  // in the record of a CPU whose bus another chip takes (interrupt_status_set_dma; the
  // main CPU's alone), none elsewhere.
  unsigned int dma_count;
  cpu_clock_t *dma_cycles_left;
  cpu_clock_t *dma_start_clk;
  // Functions to call at the next instruction boundary, oldest first.
  interrupt_trap_t traps[INTERRUPT_TRAP_QUEUE_SIZE];
  unsigned int trap_count;
  unsigned int *opcode_info;  // the CPU's last-opcode information word
  const cpu_clock_t *clk;     // the CPU's clock (interrupt_status_set_clock), or null
  cpu_clock_t last_stolen_cycles;   // stolen at the last stealing clock
  cpu_clock_t last_stolen_end_clk;  // clock just after the last stolen cycles
  unsigned int pending;  // INTERRUPT_FLAG_*
  void (*nmi_callback)(void);
  void (*reset_callback)(void);
  int counting_mode;  // 1 between a CPU snapshot module and its line block
};

// Life cycle
interrupt_status_t *interrupt_status_new(void);
void interrupt_status_init(interrupt_status_t *status, unsigned int *opcode_info);
// The clock of the CPU the status belongs to; kept over resets.
void interrupt_status_set_clock(interrupt_status_t *status, const cpu_clock_t *clk);
// Where the cycles stolen from this CPU are kept; kept over resets.
void interrupt_status_set_dma(interrupt_status_t *status, interrupt_dma_record_t *record);
void interrupt_status_reset(interrupt_status_t *status);
void interrupt_status_destroy(interrupt_status_t *status);
unsigned int interrupt_register_source(interrupt_status_t *status, const char *name);

// Lines
void interrupt_set_irq(interrupt_status_t *status, unsigned int source, int value, cpu_clock_t clk);
void interrupt_set_nmi(interrupt_status_t *status, unsigned int source, int value, cpu_clock_t clk);
void interrupt_restore_irq(interrupt_status_t *status, unsigned int source, int value);
void interrupt_restore_nmi(interrupt_status_t *status, unsigned int source, int value);
unsigned int interrupt_get_irq(const interrupt_status_t *status, unsigned int source);
unsigned int interrupt_get_nmi(const interrupt_status_t *status, unsigned int source);
void interrupt_set_nmi_callback(interrupt_status_t *status, void (*callback)(void));
void interrupt_set_reset_callback(interrupt_status_t *status, void (*callback)(void));

// Requests served at the next instruction boundary
void interrupt_request_reset(interrupt_status_t *status);
void interrupt_ack_reset(interrupt_status_t *status);
// Queues a function for the CPU's next instruction boundary (interrupt_request_trap is the
// main CPU's, c64/maincpu_state.hpp).
void interrupt_queue_trap(interrupt_status_t *status, interrupt_trap_func_t func, void *data);
void interrupt_run_trap(interrupt_status_t *status, unsigned int pc);
void interrupt_set_monitor_flag(interrupt_status_t *status);
void interrupt_clear_monitor_flag(interrupt_status_t *status);
void interrupt_set_dma_flag(interrupt_status_t *status);
void interrupt_clear_dma_flag(interrupt_status_t *status);
// Taking an NMI: clears its flag and calls the NMI callback.
void interrupt_ack_nmi(interrupt_status_t *status);

// Clocks
void interrupt_shift_clocks(interrupt_status_t *status, cpu_clock_t amount, int direction);
cpu_clock_t interrupt_adjust_clock_for_dma(const interrupt_status_t *status, cpu_clock_t clk);
// Another chip takes the bus from the CPU whose clock is *clk for cycles cycles from
// start_clk + offset (the VIC-II from the main CPU: dma_steal_cycles, c64/maincpu_state.hpp).
void interrupt_steal_cycles(interrupt_status_t *status, cpu_clock_t *clk, cpu_clock_t start_clk, int cycles,
                            cpu_clock_t offset);

// Snapshots: the end of a CPU's module. The clocks block, then the line block; reading
// the clocks enters counting mode, which a complete line block ends. In counting mode the
// chips' restore calls rebuild the counts and flags of a module without the line block.
struct interrupt_snapshot_t {
  uint32_t clocks[4];  // IRQ clock, NMI clock, last stolen cycles, end of the last stolen ones
  uint32_t lines[3];   // IRQ count, NMI count, pending flags
  bool has_lines;      // older modules end before the line block
};
// The blocks' fields for a snapshot adapter (core/snapshot_io.hpp), one block at a time
// or both.
template <class IO>
void interrupt_snapshot_clock_fields(IO &io, interrupt_snapshot_t &b) {
  io.dwords(b.clocks, 4);
}
template <class IO>
void interrupt_snapshot_line_fields(IO &io, interrupt_snapshot_t &b) {
  b.has_lines = io.trailing_dwords(b.lines, 3);
}
template <class IO>
void interrupt_snapshot_fields(IO &io, interrupt_snapshot_t &b) {
  interrupt_snapshot_clock_fields(io, b);
  interrupt_snapshot_line_fields(io, b);
}
// What the blocks hold of the status.
void interrupt_snapshot_take(const interrupt_status_t *status, interrupt_snapshot_t *b);
// Commits blocks read whole: the clocks (entering counting mode), then the line block
// when there is one and its counts fit the sources (ending counting mode).
void interrupt_snapshot_restore(interrupt_status_t *status, const interrupt_snapshot_t *b);
// Each block on its own through a module handle: 0, or -1 when the block cannot be
// written or (the clocks) read whole. A missing or impossible line block reads as 0.
int interrupt_write_snapshot(const interrupt_status_t *status, snapshot_module_handle_t *m);
int interrupt_write_snapshot_lines(const interrupt_status_t *status, snapshot_module_handle_t *m);
int interrupt_read_snapshot(interrupt_status_t *status, snapshot_module_handle_t *m);
int interrupt_read_snapshot_lines(interrupt_status_t *status, snapshot_module_handle_t *m);

// $DFA0-$DFFF: the emulator identification block; offset is the address minus $DFA0.
uint8_t emulator_id_read(unsigned int offset);

// Per-instruction helpers of a CPU loop; the status must have been initialised with the
// CPU's last-opcode information word.

// The first clock at which an interrupt active since active_clk may be taken.
inline cpu_clock_t interrupt_due_clock(cpu_clock_t active_clk, unsigned int opcode_info) {
  return active_clk + INTERRUPT_DELAY + ((opcode_info & INTERRUPT_OPINFO_DELAYS_INTERRUPT) ? 1 : 0);
}

// True when the pending NMI may be taken at clock clk.
inline bool interrupt_nmi_due(const interrupt_status_t *status, cpu_clock_t clk) {
  return (status->pending & INTERRUPT_FLAG_NMI) &&
         clk >= interrupt_due_clock(status->nmi_clk, *status->opcode_info);
}

// True when the IRQ may be taken at clock clk by a CPU whose I flag is i_flag (0 or not).
// A line already let go counts when it was still low in the cycle the CPU sampled for
// this boundary.
inline bool interrupt_irq_due(const interrupt_status_t *status, cpu_clock_t clk, int i_flag) {
  const unsigned int info = *status->opcode_info;
  const unsigned int pending = status->pending;
  return (pending & (INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_IRQ_LET_GO)) &&
         (!i_flag || (info & INTERRUPT_OPINFO_LETS_IRQ_THROUGH)) &&
         !(info & INTERRUPT_OPINFO_HOLDS_IRQ_OFF) &&
         clk >= interrupt_due_clock(status->irq_clk, info) &&
         ((pending & INTERRUPT_FLAG_IRQ) || clk < interrupt_due_clock(status->irq_release_clk, info));
}

// After the boundary's IRQ check: an IRQ let go is out of view.
inline void interrupt_irq_checked(interrupt_status_t *status) { status->pending &= ~INTERRUPT_FLAG_IRQ_LET_GO; }

// End of an instruction: its cycle-stealing entries are forgotten.
inline void interrupt_end_instruction(interrupt_status_t *status) { status->dma_count = 0; }
