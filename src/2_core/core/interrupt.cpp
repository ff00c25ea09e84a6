/*
 * Keeps the interrupt state of an emulated CPU, and fills and serves a small identification block.
 * Chips report line changes by source number; these become counts, pending flags and the clock
 * from which each interrupt is active, which the CPU loop compares with its own clock at every
 * instruction boundary. Cycles stolen from the CPU move those clocks along, so an interrupt keeps
 * its distance to the end of the stealing. Traps, reset and monitor requests share the same
 * pending word. Sources must be registered before they are used, and a snapshot must restore the
 * clocks before the line block.
 */
#include "core/interrupt.hpp"

#include <cassert>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

namespace {

// The block fills $DFA0-$DFFF, which is 96 bytes; the fixed bytes from 89 on leave room for 89
// characters of text.
constexpr unsigned int EMULATOR_ID_SIZE = 96;
constexpr unsigned int EMULATOR_ID_TEXT_SIZE = 89;

// Bytes 0-88 text (no NUL), 89-91 zero, 92-93 one, 94 'O', 95 toggles between $55 and $AA.
struct emulator_id_block_t {
  uint8_t bytes[EMULATOR_ID_SIZE];
};

// Built at compile time. A text over 89 characters stops the build, a shorter one is padded with
// spaces, and bytes 89-91 keep the zero that id{} gives them.
constexpr emulator_id_block_t make_emulator_id() {
  constexpr char text[] = "OKRA V0.1 - THE FREE PORTABLE C64 EMULATOR - BY THE OKRA DEVELOPERS";
  static_assert(sizeof(text) - 1 <= EMULATOR_ID_TEXT_SIZE);
  emulator_id_block_t id{};
  for (unsigned int i = 0; i < EMULATOR_ID_TEXT_SIZE; i++) {
    id.bytes[i] = i < sizeof(text) - 1 ? static_cast<uint8_t>(text[i]) : ' ';
  }
  id.bytes[92] = 1;
  id.bytes[93] = 1;
  id.bytes[94] = 0x4f;
  id.bytes[95] = 0x55;
  return id;
}

// Not const: emulator_id_read flips the last byte in place.
emulator_id_block_t emulator_id = make_emulator_id();

// The source's line word copied into line_bits.
void copy_line_bits(interrupt_status_t *status, unsigned int source) {
  // Source 15 takes the top two bits of the 32-bit word; from 16 on the shift would leave it, so
  // those sources live in lines alone. IRQ from source 3, for example, shifts 2 left by 6 and sets
  // 0x80. It has to follow every change of a line word, or the two views differ.
  if (source >= INTERRUPT_LINE_BITS_SOURCES) return;
  const unsigned int shift = 2 * source;
  status->line_bits = (status->line_bits & ~(3u << shift)) |
                      ((status->lines[source] & (INTERRUPT_LINE_NMI | INTERRUPT_LINE_IRQ)) << shift);
}

// Calls with a null status or an unregistered source number are dropped without a message.
bool valid_source(const interrupt_status_t *status, unsigned int source) {
  return status && source < status->num_sources;
}

// One less than the delay interrupt_due_clock adds: 1 normally, 2 after a same-page taken branch.
// A null opcode_info counts as no extra delay.
cpu_clock_t opcode_delay(const interrupt_status_t *status) {
  return (status->opcode_info && (*status->opcode_info & INTERRUPT_OPINFO_DELAYS_INTERRUPT)) ? 2 : 1;
}

// The clock at which a line raised at clk becomes active, given the cycles stolen so far.
cpu_clock_t active_clock(const interrupt_status_t *status, cpu_clock_t clk) {
  // A line raised at or after the end of the last stealing needs no correction.
  return status->last_stolen_end_clk > clk ? interrupt_adjust_clock_for_dma(status, clk) : clk;
}

// Stops at 0 instead of passing below it: 500 less 200 gives 300, 150 less 200 gives 0.
cpu_clock_t shift_down(cpu_clock_t clk, cpu_clock_t amount) { return clk > amount ? clk - amount : 0; }

}  // namespace

// Starts all zero: no sources, nothing pending, no clock and no DMA record. The caller owns it and
// gives it back through interrupt_status_destroy.
interrupt_status_t *interrupt_status_new(void) {
  return static_cast<interrupt_status_t *>(mem_calloc(1, sizeof(interrupt_status_t)));
}

// Expects a status still zero from interrupt_status_new: counts, clocks and pending flags are left
// as found, and arrays already held would be forgotten, not freed. The opcode word stays the CPU's
// and must outlive the status.
void interrupt_status_init(interrupt_status_t *status, unsigned int *opcode_info) {
  status->num_sources = 0;
  status->lines = nullptr;
  status->line_bits = 0;
  status->source_names = nullptr;
  status->opcode_info = opcode_info;
}

void interrupt_status_set_clock(interrupt_status_t *status, const cpu_clock_t *clk) { status->clk = clk; }

// Only pointers into the record are kept, so it must outlive the status. With a null record
// stealing still moves the clocks but leaves no entries.
void interrupt_status_set_dma(interrupt_status_t *status, interrupt_dma_record_t *record) {
  status->dma_cycles_left = record ? record->cycles_left : nullptr;
  status->dma_start_clk = record ? record->start_clk : nullptr;
  status->dma_count = 0;
}

// Saves the wiring, wipes the rest and puts the wiring back, so source numbers handed out earlier
// stay valid. Queued traps and both callbacks are not saved; callbacks have to be set again
// afterwards.
void interrupt_status_reset(interrupt_status_t *status) {
  const unsigned int num_sources = status->num_sources;
  unsigned int *lines = status->lines;
  char **names = status->source_names;
  unsigned int *opcode_info = status->opcode_info;
  const cpu_clock_t *clk = status->clk;
  cpu_clock_t *dma_cycles_left = status->dma_cycles_left;
  cpu_clock_t *dma_start_clk = status->dma_start_clk;
  // The line words go to zero together with the counts; a line left set would make the source's
  // next assertion look like a repeat and be ignored.
  if (lines) std::memset(lines, 0, num_sources * sizeof(*lines));
  std::memset(static_cast<void *>(status), 0, sizeof(*status));
  status->num_sources = num_sources;
  status->lines = lines;
  status->source_names = names;
  status->opcode_info = opcode_info;
  status->clk = clk;
  status->dma_cycles_left = dma_cycles_left;
  status->dma_start_clk = dma_start_clk;
}

void interrupt_status_destroy(interrupt_status_t *status) {
  if (!status) return;
  // The names are separate copies and go before the array that points to them. The DMA record,
  // clock and opcode word belong to others.
  for (unsigned int i = 0; i < status->num_sources; i++) mem_free(status->source_names[i]);
  mem_free(status->source_names);
  mem_free(status->lines);
  mem_free(status);
}

// The returned number is the source's index and its key in all later calls. Both arrays may move
// here, so no pointer into them may be kept across a registration.
unsigned int interrupt_register_source(interrupt_status_t *status, const char *name) {
  const unsigned int n = status->num_sources;
  status->lines = static_cast<unsigned int *>(mem_realloc(status->lines, (n + 1) * sizeof(unsigned int)));
  status->source_names = static_cast<char **>(mem_realloc(status->source_names, (n + 1) * sizeof(char *)));
  status->lines[n] = 0;
  status->source_names[n] = mem_strdup(name ? name : "");
  status->num_sources = n + 1;
  return n;
}

// The line is level-triggered and shared: irq_count is the number of sources holding it low, and
// repeats by one source are ignored so that each counts once.
void interrupt_set_irq(interrupt_status_t *status, unsigned int source, int value, cpu_clock_t clk) {
  if (!valid_source(status, source)) return;
  unsigned int &line = status->lines[source];
  if (value) {
    if (line & INTERRUPT_LINE_IRQ) return;
    status->irq_count++;
    status->pending |= INTERRUPT_FLAG_IRQ;
    line |= INTERRUPT_LINE_IRQ;
    copy_line_bits(status, source);
    // Every newly asserting source moves the clock, even when the line is already low.
    status->irq_clk = active_clock(status, clk);
  } else {
    if (!(line & INTERRUPT_LINE_IRQ)) return;
    if (status->irq_count <= 0) {
      log_error(LOG_CHANNEL_DEFAULT, "interrupt_set_irq(): wrong nirq!");
      return;
    }
    line &= ~INTERRUPT_LINE_IRQ;
    copy_line_bits(status, source);
    if (--status->irq_count == 0) {
      // IRQ becomes let go only when the last source releases it. With IRQ active at 100 and
      // released at 104, a boundary at 105 still takes it and one at 106 does not, since both
      // clocks get the same delay of 2.
      status->pending = (status->pending & ~INTERRUPT_FLAG_IRQ) | INTERRUPT_FLAG_IRQ_LET_GO;
      status->irq_release_clk = clk;
    }
  }
}

void interrupt_set_nmi(interrupt_status_t *status, unsigned int source, int value, cpu_clock_t clk) {
  if (!valid_source(status, source)) return;
  unsigned int &line = status->lines[source];
  if (value) {
    if (line & INTERRUPT_LINE_NMI) return;
    // An edge: only the first asserting source starts one.
    if (status->nmi_count == 0 && !(status->pending & INTERRUPT_FLAG_NMI)) {
      // The clock is fixed by the edge that set the flag. Until interrupt_ack_nmi clears it, a
      // release and new assertion adds no second edge and does not move nmi_clk.
      status->pending |= INTERRUPT_FLAG_NMI;
      status->nmi_clk = active_clock(status, clk);
    }
    status->nmi_count++;
    line |= INTERRUPT_LINE_NMI;
    copy_line_bits(status, source);
  } else {
    if (!(line & INTERRUPT_LINE_NMI)) return;
    if (status->nmi_count <= 0) {
      log_error(LOG_CHANNEL_DEFAULT, "interrupt_set_nmi(): wrong nnmi!");
      return;
    }
    // A pending edge stays pending: the CPU takes it anyway.
    status->nmi_count--;
    line &= ~INTERRUPT_LINE_NMI;
    copy_line_bits(status, source);
  }
}

// For chips loading their state: the line changes but irq_clk does not, as the clock came with the
// CPU's snapshot. The count and flag follow only in counting mode; otherwise the line block has
// already supplied them.
void interrupt_restore_irq(interrupt_status_t *status, unsigned int source, int value) {
  if (!valid_source(status, source)) return;
  unsigned int &line = status->lines[source];
  const bool was_set = line & INTERRUPT_LINE_IRQ;
  if (value) {
    line |= INTERRUPT_LINE_IRQ;
    if (status->counting_mode && !was_set) {
      status->irq_count++;
      status->pending |= INTERRUPT_FLAG_IRQ;
    }
  } else {
    line &= ~INTERRUPT_LINE_IRQ;
    // Only a line that was counted is taken off the count.
    if (status->counting_mode && was_set && status->irq_count > 0) {
      if (--status->irq_count == 0) status->pending &= ~INTERRUPT_FLAG_IRQ;
    }
  }
  copy_line_bits(status, source);
}

void interrupt_restore_nmi(interrupt_status_t *status, unsigned int source, int value) {
  if (!valid_source(status, source)) return;
  unsigned int &line = status->lines[source];
  const bool was_set = line & INTERRUPT_LINE_NMI;
  // With a line block loaded, the count and the pending edge are already right, and only the line
  // word is missing.
  if (!status->counting_mode) {
    if (value) {
      line |= INTERRUPT_LINE_NMI;
    } else {
      line &= ~INTERRUPT_LINE_NMI;
    }
    copy_line_bits(status, source);
    return;
  }
  if (value) {
    if (was_set) return;
    if (status->nmi_count == 0 && !(status->pending & INTERRUPT_FLAG_NMI)) {
      status->pending |= INTERRUPT_FLAG_NMI;
    }
    status->nmi_count++;
    line |= INTERRUPT_LINE_NMI;
  } else if (was_set && status->nmi_count > 0) {
    status->nmi_count--;
    line &= ~INTERRUPT_LINE_NMI;
    // A pending edge is withdrawn only if the CPU's clock still stands at the edge's own clock.
    // Any older edge stays pending, as it does when no clock is set.
    if (status->clk && *status->clk == status->nmi_clk) status->pending &= ~INTERRUPT_FLAG_NMI;
  }
  copy_line_bits(status, source);
}

// Returns the line bit itself, so a low IRQ reads as 2, not 1; an unknown source reads as 0.
unsigned int interrupt_get_irq(const interrupt_status_t *status, unsigned int source) {
  return valid_source(status, source) ? (status->lines[source] & INTERRUPT_LINE_IRQ) : 0;
}

unsigned int interrupt_get_nmi(const interrupt_status_t *status, unsigned int source) {
  return valid_source(status, source) ? (status->lines[source] & INTERRUPT_LINE_NMI) : 0;
}

// There is one slot: a new callback replaces the old, and null turns it off.
void interrupt_set_nmi_callback(interrupt_status_t *status, void (*callback)(void)) {
  status->nmi_callback = callback;
}

void interrupt_set_reset_callback(interrupt_status_t *status, void (*callback)(void)) {
  status->reset_callback = callback;
}

void interrupt_request_reset(interrupt_status_t *status) {
  if (status) status->pending |= INTERRUPT_FLAG_RESET;
}

void interrupt_ack_reset(interrupt_status_t *status) {
  // Cleared before the callback runs, so a reset requested from inside it stays pending.
  status->pending &= ~INTERRUPT_FLAG_RESET;
  if (status->reset_callback) status->reset_callback();
}

void interrupt_ack_nmi(interrupt_status_t *status) {
  // Only the edge is used up. nmi_count stays, so a line still held low causes no further NMI
  // until every source has let go and one asserts again.
  status->pending &= ~INTERRUPT_FLAG_NMI;
  if (status->nmi_callback) status->nmi_callback();
}

// Requests from menus, autostart, event recording, net play and the monitor can meet
// before one boundary; they queue so none is lost. Asking again for the same function
// and data while it waits still runs it once.
void interrupt_queue_trap(interrupt_status_t *status, interrupt_trap_func_t func, void *data) {
  if (!status || !func) return;
  for (unsigned int i = 0; i < status->trap_count; i++) {
    // Data is compared by address, and the waiting entry keeps its place in the queue. What data
    // points to must stay valid until the trap runs.
    if (status->traps[i].func == func && status->traps[i].data == data) return;
  }
  // With 16 waiting, the next one is logged and dropped; the caller is not told.
  if (status->trap_count >= INTERRUPT_TRAP_QUEUE_SIZE) {
    log_error(LOG_CHANNEL_DEFAULT, "interrupt_request_trap(): Too many traps pending!");
    return;
  }
  status->traps[status->trap_count++] = {func, data};
  status->pending |= INTERRUPT_FLAG_TRAP;
}

void interrupt_run_trap(interrupt_status_t *status, unsigned int pc) {
  // Flag and count are cleared before any trap runs, so one that queues another, or itself, sets
  // the flag anew. The local copy is needed because such requests fill the queue again from its
  // first slot.
  status->pending &= ~INTERRUPT_FLAG_TRAP;
  // Traps requested while these run wait for the next boundary.
  interrupt_trap_t traps[INTERRUPT_TRAP_QUEUE_SIZE];
  const unsigned int count = status->trap_count;
  std::memcpy(traps, status->traps, count * sizeof(traps[0]));
  status->trap_count = 0;
  for (unsigned int i = 0; i < count; i++) traps[i].func(static_cast<uint16_t>(pc & 0xffff), traps[i].data);
}

// Plain flags without a queue: setting one twice before the boundary equals setting it once.
void interrupt_set_monitor_flag(interrupt_status_t *status) { status->pending |= INTERRUPT_FLAG_MONITOR; }
void interrupt_clear_monitor_flag(interrupt_status_t *status) { status->pending &= ~INTERRUPT_FLAG_MONITOR; }
void interrupt_set_dma_flag(interrupt_status_t *status) { status->pending |= INTERRUPT_FLAG_DMA; }
void interrupt_clear_dma_flag(interrupt_status_t *status) { status->pending &= ~INTERRUPT_FLAG_DMA; }

// Only the sign of direction matters; amount is the distance. Clocks moved down stop at 0.
void interrupt_shift_clocks(interrupt_status_t *status, cpu_clock_t amount, int direction) {
  if (direction == 0) return;
  if (direction > 0) {
    status->irq_clk += amount;
    status->nmi_clk += amount;
    status->last_stolen_end_clk += amount;
  } else {
    status->irq_clk = shift_down(status->irq_clk, amount);
    status->nmi_clk = shift_down(status->nmi_clk, amount);
    status->last_stolen_end_clk = shift_down(status->last_stolen_end_clk, amount);
  }
}

// Works out when a line raised at clk, before the end of the last stealing, becomes active. The
// entries tell how many cycles the CPU still had to run from that point; if they cover the
// interrupt's delay, it can be taken as soon as the stealing ends.
cpu_clock_t interrupt_adjust_clock_for_dma(const interrupt_status_t *status, cpu_clock_t clk) {
  const cpu_clock_t delay = opcode_delay(status);
  cpu_clock_t cycles_left = 0;
  cpu_clock_t later_cycles_left = 0;
  cpu_clock_t later_start = CLOCK_MAX;
  // From the latest stealing backwards to the one that started by clk.
  for (unsigned int i = status->dma_count; i-- > 0;) {
    // If no entry started by clk + 1, the loop runs out and the oldest entry's cycles are used.
    cycles_left = status->dma_cycles_left[i];
    if (status->dma_start_clk[i] - 1 <= clk) break;
    later_cycles_left = cycles_left;
    later_start = status->dma_start_clk[i];
  }
  // An interrupt raised before a DMA does not wait for that DMA.
  if (cycles_left - later_cycles_left > later_start - clk - 1) {
    // Say an entry from 10 has 5 cycles left, a later one from 20 has 1, and clk is 17. The
    // difference 4 exceeds the 2 cycles between 17 and the later start, so cycles_left becomes 1 +
    // 20 - 17 - 1 = 3.
    cycles_left = later_cycles_left + later_start - clk - 1;
  }
  cpu_clock_t active = status->last_stolen_end_clk;
  // Cancels the delay added later by interrupt_due_clock. For an end at 140 and a delay of 1,
  // active is 138 and the interrupt is due at 140; without enough cycles it stays 140 and is due
  // at 142.
  if (cycles_left >= delay) active -= delay + 1;
  return active;
}

// Moves the CPU's clock past the stolen cycles and takes the interrupt clocks along, so the due
// checks still compare like with like. Zero or negative cycles change nothing.
void interrupt_steal_cycles(interrupt_status_t *status, cpu_clock_t *clk, cpu_clock_t start_clk, int cycles,
                            cpu_clock_t offset) {
  if (cycles <= 0 || !status) return;
  cpu_clock_t &cpu_clock = *clk;
  const cpu_clock_t num = static_cast<cpu_clock_t>(cycles);
  const cpu_clock_t dma_start = start_clk + offset;

  // Stealing that starts where the last one ended extends the same run, so its cycles are added
  // up; otherwise the total starts afresh.
  if (start_clk == status->last_stolen_end_clk) {
    status->last_stolen_cycles += num;
  } else {
    status->last_stolen_cycles = num;
  }

  const bool first = status->dma_count == 0;
  // The stealing itself still happens: only the record of it is lost past the limit.
  assert(status->dma_count < INTERRUPT_DMA_MAX_ENTRIES);
  if (status->dma_cycles_left && status->dma_count < INTERRUPT_DMA_MAX_ENTRIES) {
    // Cycles the CPU has run or will run past the start of the stealing: with its clock at 101 and
    // a start at 100, 1.
    status->dma_cycles_left[status->dma_count] = cpu_clock - dma_start;
    status->dma_start_clk[status->dma_count] = dma_start;
    status->dma_count++;
  }

  const cpu_clock_t delay = opcode_delay(status);
  // Marks the instruction's first stealing when it starts exactly the delay before the CPU's
  // clock. An interrupt no older than start_clk then gets its active clock one cycle earlier. With
  // clock 101, start 100 and 40 cycles, an IRQ at 100 moves to 140, less 1 is 139: due at 141,
  // just where the CPU's clock now stands. Without the step it would miss this boundary.
  const bool at_boundary = first && dma_start == cpu_clock - delay;
  const cpu_clock_t irq_sub = (at_boundary && status->irq_clk >= start_clk) ? 1 : 0;
  const cpu_clock_t nmi_sub = (at_boundary && status->nmi_clk >= start_clk) ? 1 : 0;

  cpu_clock += num;
  status->last_stolen_end_clk = dma_start + num;

  // Active after the start means it first counts at the end of the stealing: 40 cycles from 100
  // move 105 to 140. An earlier clock shifts by the full length, 98 to 138, and keeps its
  // distance.
  if (status->irq_clk > dma_start) {
    status->irq_clk = status->last_stolen_end_clk;
  } else {
    status->irq_clk += num;
  }
  if (status->nmi_clk > dma_start) {
    status->nmi_clk = status->last_stolen_end_clk;
  } else {
    status->nmi_clk += num;
  }

  status->irq_clk -= irq_sub;
  status->nmi_clk -= nmi_sub;
}

// Changes nothing in the status. Queued traps, line words and irq_release_clk are not carried; the
// chips bring their lines back through the restore calls.
void interrupt_snapshot_take(const interrupt_status_t *status, interrupt_snapshot_t *b) {
  *b = {{status->irq_clk, status->nmi_clk, status->last_stolen_cycles, status->last_stolen_end_clk},
        {static_cast<uint32_t>(status->irq_count), static_cast<uint32_t>(status->nmi_count), status->pending},
        true};
}

namespace {

void restore_clocks(interrupt_status_t *status, const interrupt_snapshot_t &b) {
  // The chips set their lines again after this, and in counting mode only a line going from clear
  // to set is counted, so all must start clear.
  if (status->lines) std::memset(status->lines, 0, status->num_sources * sizeof(*status->lines));
  status->line_bits = 0;
  status->pending = 0;
  status->irq_count = 0;
  status->nmi_count = 0;
  status->irq_clk = b.clocks[0];
  status->irq_release_clk = 0;
  status->nmi_clk = b.clocks[1];
  status->last_stolen_cycles = b.clocks[2];
  status->last_stolen_end_clk = b.clocks[3];
  status->counting_mode = 1;
}

void restore_lines(interrupt_status_t *status, const interrupt_snapshot_t &b) {
  // Without the block counting mode stays on and the chips' restore calls rebuild the
  // counts. A block with counts no source set could have is ignored the same way.
  if (!b.has_lines) return;
  if (b.lines[0] > status->num_sources || b.lines[1] > status->num_sources) return;
  status->irq_count = static_cast<int>(b.lines[0]);
  status->nmi_count = static_cast<int>(b.lines[1]);
  // The let-go flag is masked out: restore_clocks has zeroed the release clock it would be
  // measured against.
  status->pending = b.lines[2] & (INTERRUPT_FLAG_NMI | INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_RESET |
                                  INTERRUPT_FLAG_TRAP | INTERRUPT_FLAG_MONITOR | INTERRUPT_FLAG_DMA);
  // From here the chips' restore calls set line bits only. With two sources holding IRQ the block
  // already says 2; counting them again would make 4.
  status->counting_mode = 0;
}

}  // namespace

// The order matters: restore_clocks clears the counts and flags that restore_lines fills in.
void interrupt_snapshot_restore(interrupt_status_t *status, const interrupt_snapshot_t *b) {
  restore_clocks(status, *b);
  restore_lines(status, *b);
}

// The blocks carry no version of their own: the module's does not matter to them.
int interrupt_write_snapshot(const interrupt_status_t *status, snapshot_module_handle_t *m) {
  interrupt_snapshot_t b;
  interrupt_snapshot_take(status, &b);
  snapshot_writer_t io(m, 0, 0);
  interrupt_snapshot_clock_fields(io, b);
  return io.ok() ? 0 : -1;
}

// Belongs after the clocks block in the same module, since the reader takes them in that order.
int interrupt_write_snapshot_lines(const interrupt_status_t *status, snapshot_module_handle_t *m) {
  interrupt_snapshot_t b;
  interrupt_snapshot_take(status, &b);
  snapshot_writer_t io(m, 0, 0);
  interrupt_snapshot_line_fields(io, b);
  return io.ok() ? 0 : -1;
}

int interrupt_read_snapshot(interrupt_status_t *status, snapshot_module_handle_t *m) {
  interrupt_snapshot_t b = {};
  snapshot_reader_t io(m, 0, 0);
  interrupt_snapshot_clock_fields(io, b);
  // Nothing changes unless the whole block is there.
  if (!io.ok()) return -1;
  restore_clocks(status, b);
  return 0;
}

int interrupt_read_snapshot_lines(interrupt_status_t *status, snapshot_module_handle_t *m) {
  // Success is not checked through io.ok(): has_lines alone decides, and a module without the
  // block leaves the status in counting mode.
  interrupt_snapshot_t b = {};
  snapshot_reader_t io(m, 0, 0);
  interrupt_snapshot_line_fields(io, b);
  restore_lines(status, b);
  return 0;
}

uint8_t emulator_id_read(unsigned int offset) {
  // Offsets repeat every 96 bytes: 96 reads byte 0 and 191 reads byte 95.
  const unsigned int i = (offset & 0xffff) % EMULATOR_ID_SIZE;
  // Reading has a side effect: the byte flips before it is returned, so the first read gives $AA,
  // the second $55, and so on.
  if (i == EMULATOR_ID_SIZE - 1) emulator_id.bytes[i] = static_cast<uint8_t>(~emulator_id.bytes[i]);
  return emulator_id.bytes[i];
}
