// The main CPU loop; see maincpu.hpp.
#include "c64/maincpu.hpp"

#include <cstdint>

#include "c64/c64mem.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "base/log.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "core/traps.hpp"
#include "core/monitor_iface.hpp"

maincpu_window_t maincpu_window;

namespace {

constexpr mos6510_context_t &cpu = maincpu_context;
bool stop_requested;

// A jump keeps the window while its target lies where the window's pages share it: within
// a run of RAM or of one ROM (most taken branches, and the calls and returns between the
// pages of one ROM), or within page 0's code.
OKRA_MOS6510_INLINE inline void jump_rule(uint32_t &pc, uint32_t target) {
  target &= 0xffff;
  pc = target;
  maincpu_window_t &w = maincpu_window;
  w.last_jump_pc = target;
  if (target - w.first < w.span) return;
  if (target < 0x100) {
    c64mem_page0_fetch_window(target, &cpu.fetch_base, &cpu.fetch_limit);
    w.first = 2;
    w.span = cpu.fetch_base ? 0xfe : 0;
    return;
  }
  const uint32_t *runs = c64mem_window_runs_cur;
  if (!runs) runs = c64mem_window_runs_build();
  const uint32_t run = runs[target >> 8];
  w.first = run & 0xffff;
  w.span = run >> 16;
  uint8_t *b = c64mem_base_tab_cur[target >> 8];
  if (b) {
    cpu.fetch_base = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(b) - (target & 0xff00));
    cpu.fetch_limit = c64mem_limit_tab_cur[target >> 8];
  } else {
    // A page without a base is never fetched from directly, whatever its limit says.
    cpu.fetch_base = nullptr;
    cpu.fetch_limit = -1;
  }
}

void serve_monitor() {
  mon_entry_space = MON_SPACE_COMPUTER;
  if (mon_take_reg_change(MON_SPACE_COMPUTER)) maincpu_import_registers();
  if (mon_activity_mask[MON_SPACE_COMPUTER] & MON_ACTIVE_BREAKPOINTS) {
    if (monitor_component.checkpoint_test(MON_SPACE_COMPUTER, maincpu_regs.pc,
                            mon_breakpoint_list[MON_SPACE_COMPUTER])) {
      monitor_component.enter();
      maincpu_import_registers();
    }
  }
  if (mon_activity_mask[MON_SPACE_COMPUTER] & MON_ACTIVE_STEPPING) {
    monitor_component.step_countdown(maincpu_regs.pc);
    maincpu_import_registers();
  }
  if (mon_activity_mask[MON_SPACE_COMPUTER] & MON_ACTIVE_WATCHPOINTS) {
    mon_check_watch_accesses(maincpu_regs.pc);
    maincpu_import_registers();
  }
}

// A Kernal that jams right after every reset (a damaged image, or one a snapshot
// brought) would be reset for ever when nobody is there to answer otherwise. A JAM at
// the address of the previous one, within about a second of the CPU carrying on from it,
// is the same JAM again: it is logged once, and after this many resets in a row the loop
// gives up.
constexpr int JAM_RESET_LIMIT = 8;
constexpr cpu_clock_t JAM_REPEAT_CYCLES = 1000000;
struct jam_watch_t {
  bool seen;
  unsigned int pc;
  cpu_clock_t resumed;  // the clock when the CPU carried on after the last answer
  int resets;           // resets in a row that met the same JAM again
};
jam_watch_t jam_watch;
bool jam_gave_up;

bool jam_is_repeat(unsigned int pc) {
  return jam_watch.seen && jam_watch.pc == pc && maincpu_clock >= jam_watch.resumed &&
         maincpu_clock - jam_watch.resumed < JAM_REPEAT_CYCLES;
}

// Logs a JAM that is not the previous one met again; true when it is a repeat.
bool jam_met(unsigned int pc) {
  if (jam_is_repeat(pc)) return true;
  log_message(LOG_CHANNEL_DEFAULT, "Main CPU: JAM at $%04X.", pc);
  jam_watch = {.seen = true, .pc = pc, .resumed = maincpu_clock, .resets = 0};
  return false;
}

// Before a reset answer is carried out: false (and the loop asked to stop) once the
// same JAM has followed too many resets in a row.
bool jam_reset_allowed(unsigned int pc, bool repeat) {
  jam_watch.resets = repeat ? jam_watch.resets + 1 : 1;
  if (jam_watch.resets <= JAM_RESET_LIMIT) return true;
  // The program stops here: the reason goes to the terminal as well.
  log_error_terminal(LOG_CHANNEL_DEFAULT, "Main CPU: JAM at $%04X again after %d resets in a row; the ROMs cannot start the machine.",
            pc, JAM_RESET_LIMIT);
  jam_gave_up = true;
  stop_requested = true;
  return false;
}

bool take_stop() {
  const bool s = stop_requested;
  stop_requested = false;
  return s;
}

// The per-access hooks are forced inline like the core's own helpers. Most accesses reach
// plain memory without a call, so the loop keeps the clock and the clock of the next
// boundary's work in registers (maincpu_loop_t) and the memory map hands them over only
// around the handlers it calls. The record of stolen cycles is cleared at the end of an
// instruction only when there is one: the boundary test sees it.
struct main_traits {
  using loop_state = maincpu_loop_t;
  OKRA_MOS6510_INLINE static void loop_load(cpu_clock_t &clock, maincpu_loop_t &loop) { maincpu_loop_load(clock, loop); }
  OKRA_MOS6510_INLINE static mos6510_context_t &ctx() { return maincpu_context; }
  OKRA_MOS6510_INLINE static cpu_clock_t &clk() { return maincpu_context.clk; }
  OKRA_MOS6510_INLINE static unsigned int &opcode_info() { return maincpu_context.opcode_info; }
  OKRA_MOS6510_INLINE static int &rmw_active() { return maincpu_context.rmw_active; }
  OKRA_MOS6510_INLINE static uint8_t read(uint32_t addr, cpu_clock_t &clock, maincpu_loop_t &loop) { return c64mem_cpu_read(addr, clock, loop); }
  OKRA_MOS6510_INLINE static void store(uint32_t addr, uint8_t v, cpu_clock_t &clock, maincpu_loop_t &loop) {
    c64mem_cpu_store(addr, v, clock, loop);
  }
  OKRA_MOS6510_INLINE static uint8_t read_zp(uint8_t addr, cpu_clock_t &clock, maincpu_loop_t &loop) {
    return c64mem_cpu_read_zp(addr, clock, loop);
  }
  OKRA_MOS6510_INLINE static void store_zp(uint8_t addr, uint8_t v, cpu_clock_t &clock, maincpu_loop_t &loop) {
    c64mem_cpu_store_zp(addr, v, clock, loop);
  }
  OKRA_MOS6510_INLINE static void store_rmw_zp(uint8_t addr, uint8_t v, cpu_clock_t &clock, maincpu_loop_t &loop) {
    c64mem_cpu_store_rmw_zp(addr, v, clock, loop);
  }
  OKRA_MOS6510_INLINE static uint8_t *stack() { return c64mem_stack_page; }
  OKRA_MOS6510_INLINE static const uint8_t *fetch_base() { return maincpu_context.fetch_base; }
  OKRA_MOS6510_INLINE static int fetch_limit() { return maincpu_context.fetch_limit; }
  OKRA_MOS6510_INLINE static void jump(uint32_t &pc, uint32_t target) { jump_rule(pc, target); }
  OKRA_MOS6510_INLINE static mos6510_regs_t &regs() { return maincpu_context.regs; }
  OKRA_MOS6510_INLINE static bool boundary_pending(cpu_clock_t clock, const maincpu_loop_t &loop) {
    return clock >= loop.boundary_clk;
  }
  static bool boundary();
  // While the I flag holds off a pending IRQ and nothing else is pending, the boundaries have
  // only the alarms to serve until an instruction clears I (or a call the loop makes raises
  // something, and the loop loads its state again).
  OKRA_MOS6510_INLINE static void boundary_idle(uint8_t p, maincpu_loop_t &loop) {
    const interrupt_status_t *st = maincpu_interrupts;
    if (loop.boundary_clk == 0 && (p & MOS6510_FLAG_I) && st->pending == INTERRUPT_FLAG_IRQ && !st->dma_count)
      loop.boundary_clk = maincpu_alarms->next_clk;
  }
  OKRA_MOS6510_INLINE static void irq_unmasked(maincpu_loop_t &loop) { loop.boundary_clk = 0; }
  static long opcode_00();
  static bool jam();
  OKRA_MOS6510_INLINE static void end_instruction() {}
  static void end_instruction_late() { interrupt_end_instruction(maincpu_interrupts); }
  // Boundary services (mos6510_serve_boundary)
  static uint8_t read_vector(uint16_t addr) { return c64mem_read_tab_cur[0xff](addr); }
  static void interrupt_entered() {
    if (mon_activity_mask[MON_SPACE_COMPUTER] & MON_ACTIVE_STEPPING) monitor_component.next_count_interrupt();
  }
  static void reset() { maincpu_reset_state(); }
  static void monitor() { serve_monitor(); }
  static void dma() { maincpu_dma_hook(); }
};

bool main_traits::boundary() {
  // The loop also stops here after an instruction that had cycles stolen; nothing else may
  // be due then.
  if (maincpu_clock < maincpu_alarms->next_clk && !maincpu_interrupts->pending) return false;
  mos6510_serve_boundary<main_traits>();
  return take_stop();
}

long main_traits::opcode_00() {
  if (!c64mem_kernal_visible(maincpu_regs.pc)) return -1;
  // A trap may write RAM behind the video chip's back (a tape load): the lines it has yet
  // to draw are drawn first, from memory as it was at their ends.
  c64mem_hooks.vicii_catch_up_for_read();
  const int r = trap_dispatch(&maincpu_regs.pc);
  if (r == -1) return -1;
  maincpu_import_registers();
  return r;
}

bool main_traits::jam() {
  const unsigned int pc = maincpu_regs.pc & 0xffff;
  const bool repeat = jam_met(pc);
  const int answer = maincpu_machine_hooks.ask_jam_action("   Main CPU: JAM at $%04X   ", pc);
  if ((answer == MACHINE_JAM_ACTION_RESET || answer == MACHINE_JAM_ACTION_HARD_RESET) &&
      !jam_reset_allowed(pc, repeat))
    return take_stop();
  switch (answer) {
    case MACHINE_JAM_ACTION_HARD_RESET:
      c64mem_power_on_fill();
      [[fallthrough]];
    case MACHINE_JAM_ACTION_RESET:
      mos6510_reset_entry<main_traits>();
      break;
    case MACHINE_JAM_ACTION_MONITOR:
      mon_entry_space = MON_SPACE_COMPUTER;
      monitor_component.enter();
      maincpu_import_registers();
      break;
    default:
      // Continue: the JAM costs one cycle and is met again on the next pass (unless the
      // answer moved the PC).
      maincpu_clock += 1;
      maincpu_import_registers();
      break;
  }
  jam_watch.resumed = maincpu_clock;
  return take_stop();
}

// ---- The hooks before the application assembles the machine

bool absent_said = false;

void say_absent() {
  if (!absent_said) log_error(LOG_CHANNEL_DEFAULT, "Main CPU: no machine is assembled around it.");
  absent_said = true;
}

void absent_request_reset(int) { say_absent(); }
void absent_reset_all(void) { say_absent(); }
int absent_jam_action(const char *, unsigned int) {
  say_absent();
  return -1;
}

mon_iface_t monitor_iface;

}  // namespace

constexpr maincpu_machine_hooks_t maincpu_machine_hooks_absent = {
    .request_reset = absent_request_reset,
    .reset_all = absent_reset_all,
    .ask_jam_action = absent_jam_action,
    .raster_position = nullptr,
};

maincpu_machine_hooks_t maincpu_machine_hooks = maincpu_machine_hooks_absent;

clock_guard_t *maincpu_clock_guard = nullptr;

void maincpu_import_registers(void) {
  maincpu_window_unsure();
  jump_rule(maincpu_regs.pc, maincpu_regs.pc);
}

void maincpu_start(void) {
  maincpu_regs = maincpu_registers_t{};
  // A CPU started afresh has met no JAM yet and has not given up.
  jam_watch = {};
  jam_gave_up = false;
  c64mem_set_fetch_window(&cpu.fetch_base, &cpu.fetch_limit);
  cpu.fetch_base = nullptr;
  cpu.fetch_limit = -1;
  maincpu_window_unsure();
  maincpu_machine_hooks.request_reset(0);
}

void maincpu_execute(void) { mos6510_run<main_traits>(); }

void maincpu_request_stop(void) { stop_requested = true; }

int maincpu_run(void) {
  bool kernal_loaded = false;
  for (uint8_t b : c64mem_kernal_rom) kernal_loaded |= b != 0;
  if (!kernal_loaded) {
    log_error_terminal(LOG_CHANNEL_DEFAULT, "Main CPU: no Kernal image loaded, not starting.");
    return -1;
  }
  maincpu_start();
  while (!maincpu_jam_gave_up()) maincpu_execute();
  return -1;
}

bool maincpu_jam_gave_up(void) { return jam_gave_up; }

void maincpu_int_status_create(void) { maincpu_interrupts = interrupt_status_new(); }

void maincpu_int_status_init(void) {
  interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info);
  interrupt_status_set_clock(maincpu_interrupts, &maincpu_clock);
}

void maincpu_int_status_destroy(void) {
  interrupt_status_destroy(maincpu_interrupts);
  maincpu_interrupts = nullptr;
}

void maincpu_reset_state(void) {
  const bool monitor_pending = maincpu_interrupts->pending & INTERRUPT_FLAG_MONITOR;
  interrupt_status_reset(maincpu_interrupts);
  if (monitor_pending) interrupt_set_monitor_flag(maincpu_interrupts);
  maincpu_clock = 6;
  maincpu_machine_hooks.reset_all();
}

void maincpu_dma_hook(void) {}

mon_iface_t *maincpu_monitor_interface(void) {
  mon_iface_t &m = monitor_iface;
  m.registers = &maincpu_regs;
  m.second_registers = nullptr;
  m.int_status = maincpu_interrupts;
  m.clk = &maincpu_clock;
  m.current_bank = 0;
  m.get_bank_list = c64mem_monitor_banks;
  m.get_bank_by_name = c64mem_monitor_bank_by_name;
  m.mem_bank_read = c64mem_monitor_bank_read;
  m.mem_bank_peek = c64mem_monitor_bank_peek;
  m.mem_bank_store = c64mem_monitor_bank_store;
  m.mem_ioregion_list = c64mem_monitor_io_regions;
  m.watch_switch = c64mem_watch_switch;
  m.fetch_window_hook = nullptr;
  m.get_raster_position = maincpu_machine_hooks.raster_position;
  return &m;
}

namespace {
constexpr const char *kSnapName = "MAINCPU";
constexpr uint8_t kSnapMajor = 1;
constexpr uint8_t kSnapMinor = 1;

// The module as stored: the clock, the registers with N and Z folded into P, the opcode
// information, then the interrupt status's blocks.
struct cpu_body_t {
  uint32_t clk;
  uint8_t a, x, y, sp;
  uint16_t pc;
  uint8_t p;
  uint32_t info;
  interrupt_snapshot_t interrupts;
};

template <class IO>
void cpu_fields(IO &io, cpu_body_t &b) {
  io.dword(b.clk);
  io.byte(b.a);
  io.byte(b.x);
  io.byte(b.y);
  io.byte(b.sp);
  io.word(b.pc);
  io.byte(b.p);
  io.dword(b.info);
  interrupt_snapshot_fields(io, b.interrupts);
}
}  // namespace

int maincpu_snapshot_write(snapshot_file_t *s) {
  const maincpu_registers_t &r = maincpu_regs;
  cpu_body_t b = {};
  b.clk = maincpu_clock;
  b.a = r.a;
  b.x = r.x;
  b.y = r.y;
  b.sp = r.sp;
  b.pc = static_cast<uint16_t>(r.pc);
  b.p = static_cast<uint8_t>(r.p | (r.n & 0x80) | MOS6510_FLAG_5 | (r.z ? 0 : MOS6510_FLAG_Z));
  b.info = maincpu_opcode_info;
  interrupt_snapshot_take(maincpu_interrupts, &b.interrupts);
  return snapshot_write_module(s, kSnapName, kSnapMajor, kSnapMinor,
                               [&](snapshot_writer_t &io) { cpu_fields(io, b); });
}

int maincpu_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, kSnapName, &major, &minor);
  if (!m) return -1;
  // Minor versions only append fields; another major version is another layout.
  if (major != kSnapMajor) {
    log_error(LOG_CHANNEL_DEFAULT, "MAINCPU: snapshot module version %d.%d not supported.",
              major, minor);
    snapshot_module_finish(m);
    return -1;
  }
  // Everything is read before anything changes, so a short module leaves the CPU as it was.
  cpu_body_t b = {};
  snapshot_reader_t io(m, major, minor);
  cpu_fields(io, b);
  if (!io.ok()) {
    snapshot_module_finish(m);
    return -1;
  }
  interrupt_snapshot_restore(maincpu_interrupts, &b.interrupts);
  maincpu_rmw_active = 0;
  maincpu_clock = b.clk;
  maincpu_opcode_info = b.info;
  maincpu_registers_t &r = maincpu_regs;
  r.a = b.a;
  r.x = b.x;
  r.y = b.y;
  r.sp = b.sp;
  r.pc = b.pc;
  r.p = b.p & 0x7d;
  r.n = b.p;
  r.z = (b.p & MOS6510_FLAG_Z) ? 0 : 1;
  maincpu_window_unsure();
  return snapshot_module_finish(m);
}
