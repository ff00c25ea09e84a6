// The drive CPUs; see drivecpu.hpp.
#include "drive/drivecpu.hpp"

#include <cstdint>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/bus/ieee488.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "core/monitor_iface.hpp"
#include "drive/c64drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveidle.hpp"
#include "drive/drivemem.hpp"

uint32_t drivecpu_sync_factor;

namespace {

// The unit whose CPU runs now: the traits reach it through this.
drive_unit_t *cur;

interrupt_status_t *unit_int_status[DRIVE_NUM];

OKRA_MOS6510_INLINE inline mos6510_context_t &cur_ctx() { return cur->cpu->ctx; }

// The fetch window for a PC: RAM at the bottom, the ROM image from rom_start up.
OKRA_MOS6510_INLINE inline void fetch_window_for(drive_unit_t *unit, uint32_t pc) {
  mos6510_context_t &c = unit->cpu->ctx;
  drive_state_t *d = unit->drive;
  if (d->type == DRIVE_TYPE_1001) {
    c.fetch_base = nullptr;
    c.fetch_limit = -1;
  } else if (pc <= 0x1fff) {
    c.fetch_base = unit->memory->ram;
    c.fetch_limit = unit->memory->ram_fetch_limit;
  } else if (pc >= d->rom_start && pc >= 0x8000) {
    // The image holds $8000-$FFFF: base + PC addresses it for every PC in the window (an
    // address computed apart, as the window's base lies outside the image).
    c.fetch_base = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(d->rom) - 0x8000);
    c.fetch_limit = 0xfffd;
  } else {
    c.fetch_base = nullptr;
    c.fetch_limit = -1;
  }
}

void serve_monitor(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  const int space = cpu->mon_space;
  mon_entry_space = space;
  mon_take_reg_change(space);
  mos6510_regs_t &r = cpu->ctx.regs;
  if (mon_activity_mask[space] & MON_ACTIVE_BREAKPOINTS) {
    if (monitor_component.checkpoint_test(space, r.pc, mon_breakpoint_list[space])) monitor_component.enter();
  }
  if (mon_activity_mask[space] & MON_ACTIVE_STEPPING) monitor_component.step_countdown(r.pc);
  if (mon_activity_mask[space] & MON_ACTIVE_WATCHPOINTS) mon_check_watch_accesses(r.pc);
  fetch_window_for(unit, r.pc);
}

struct drive_traits {
  static constexpr bool caller_serves_first_boundary = true;
  OKRA_MOS6510_INLINE static mos6510_context_t &ctx() { return cur_ctx(); }
  OKRA_MOS6510_INLINE static cpu_clock_t &clk() { return cur_ctx().clk; }
  OKRA_MOS6510_INLINE static unsigned int &opcode_info() { return cur_ctx().opcode_info; }
  OKRA_MOS6510_INLINE static int &rmw_active() { return cur_ctx().rmw_active; }
  OKRA_MOS6510_INLINE static uint8_t read(uint32_t addr) {
    return cur->memory->read_table[addr >> 8](cur, static_cast<uint16_t>(addr));
  }
  OKRA_MOS6510_INLINE static void store(uint32_t addr, uint8_t v) {
    cur->memory->store_table[addr >> 8](cur, static_cast<uint16_t>(addr), v);
  }
  OKRA_MOS6510_INLINE static uint8_t read_zp(uint8_t addr) { return cur->memory->read_table[0](cur, addr); }
  OKRA_MOS6510_INLINE static void store_zp(uint8_t addr, uint8_t v) { cur->memory->store_table[0](cur, addr, v); }
  OKRA_MOS6510_INLINE static uint8_t *stack() { return cur->cpu->stack_page; }
  OKRA_MOS6510_INLINE static const uint8_t *fetch_base() { return cur_ctx().fetch_base; }
  OKRA_MOS6510_INLINE static int fetch_limit() { return cur_ctx().fetch_limit; }
  OKRA_MOS6510_INLINE static void jump(uint32_t &pc, uint32_t target) {
    pc = target & 0xffff;
    fetch_window_for(cur, pc);
  }
  OKRA_MOS6510_INLINE static mos6510_regs_t &regs() { return cur_ctx().regs; }
  OKRA_MOS6510_INLINE static bool boundary_pending() {
    const mos6510_context_t &c = cur_ctx();
    return c.clk >= cur->cpu->stop_clock || c.clk >= c.alarms->next_clk || c.interrupts->pending != 0 ||
           cur->cpu->stop_requested;
  }
  // Out of line: inlined into the loop it costs the loop a register on every instruction.
  // Two boundaries are told before anything is saved for the rest: the one that ends a run,
  // which short runs (a drive caught up at every read of the serial bus) meet at nearly
  // every call, and one with nothing to serve, an IRQ held off by I while no alarm is due
  // (most of the others a LOAD meets), outside the idle loop's head.
  __attribute__((noinline)) static bool boundary() {
    const drivecpu_state_t *cpu = cur->cpu;
    const mos6510_context_t &c = cpu->ctx;
    if (!cpu->idle_recording) {
      if (cpu->stop_requested || c.clk >= cpu->stop_clock) return true;
      if (c.interrupts->pending == INTERRUPT_FLAG_IRQ && (c.regs.p & MOS6510_FLAG_I) &&
          !(c.opcode_info & (MOS6510_OPINFO_LETS_IRQ_THROUGH | MOS6510_OPINFO_BRK)) && c.clk < c.alarms->next_clk &&
          (c.regs.pc & 0xffff) != DRIVE_IDLE_PASS_START)
        return false;
    }
    return serve_boundary();
  }
  __attribute__((noinline)) static bool serve_boundary() {
    drivecpu_state_t *cpu = cur->cpu;
    // A replay leaves the CPU at a boundary of its own to serve: where it stopped short, or
    // after the trapped jump that ends the stretch.
    for (;;) {
      if (cpu->idle_recording) drive_idle_boundary(cur);
      if (cpu->stop_requested) return true;
      if (cpu->ctx.clk >= cpu->stop_clock) return true;
      const uint8_t sp = cpu->ctx.regs.sp;
      mos6510_serve_boundary<drive_traits>();
      // Idle stretches start at the loop's head and where an interrupt was taken.
      const bool entered = cpu->ctx.regs.sp != sp;
      if (!cpu->idle_recording && !entered && (cpu->ctx.regs.pc & 0xffff) != DRIVE_IDLE_PASS_START) return false;
      if (!drive_idle_boundary_served(cur, entered)) return false;
    }
  }
  static long opcode_00() { return drivecpu_idle_trap(cur) == 0 ? 0 : -1; }
  static bool jam() {
    if (cur->cpu->idle_recording) drive_idle_interrupted(cur);
    drivecpu_jam(cur);
    return cur->cpu->stop_requested;
  }
  OKRA_MOS6510_INLINE static void end_instruction() {}
  // Boundary services.
  static uint8_t read_vector(uint16_t addr) { return cur->memory->read_table[0xff](cur, addr); }
  static void interrupt_entered() {
    if (mon_activity_mask[cur->cpu->mon_space] & MON_ACTIVE_STEPPING) monitor_component.next_count_interrupt();
  }
  static void reset() { drivecpu_do_reset(cur); }
  static void monitor() { serve_monitor(cur); }
  static void dma() {}
  // The SO input is the disk's byte-ready signal.
  OKRA_MOS6510_INLINE static bool so_pending() {
    drive_state_t *d = cur->drive;
    if (cur->cpu->idle_recording) drive_idle_interrupted(cur);
    if (d->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate) drivecpu_rotation_hooks.rotate(cur);
    return d->byte_ready_pulse != 0;
  }
  OKRA_MOS6510_INLINE static void so_clear() {
    drive_state_t *d = cur->drive;
    if (cur->cpu->idle_recording) drive_idle_interrupted(cur);
    if (d->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate) drivecpu_rotation_hooks.rotate(cur);
    d->byte_ready_pulse = 0;
  }
};

// ---- The monitor's view: one set of slot functions per unit (the slots carry no context).

template <int U>
uint8_t mon_read(int, uint16_t addr) {
  drive_unit_t *u = drive_units[U];
  return u->memory->read_table[addr >> 8](u, addr);
}
template <int U>
void mon_store(int, uint16_t addr, uint8_t v) {
  drive_unit_t *u = drive_units[U];
  u->memory->store_table[addr >> 8](u, addr, v);
}
template <int U>
void *mon_io_regions() {
  return drive_mon_io_regions(drive_units[U]);
}
template <int U>
void mon_watch(int flag) {
  drivecpu_watch_switch(flag, drive_units[U]);
}
template <int U>
void mon_fetch_window() {
  drivecpu_update_fetch_window(drive_units[U]);
}

struct mon_slots_t {
  uint8_t (*read)(int, uint16_t);
  void (*store)(int, uint16_t, uint8_t);
  void *(*io)(void);
  void (*watch)(int);
  void (*fetch)(void);
};
template <int U>
constexpr mon_slots_t mon_slots_of = {mon_read<U>, mon_store<U>, mon_io_regions<U>, mon_watch<U>, mon_fetch_window<U>};
constexpr mon_slots_t mon_slots[DRIVE_NUM] = {mon_slots_of<0>, mon_slots_of<1>, mon_slots_of<2>, mon_slots_of<3>};

}  // namespace

// ---- Life cycle

void drivecpu_setup(drive_unit_t *unit) {
  const int i = unit->unit_index;
  unit->cpu = static_cast<drivecpu_state_t *>(mem_calloc(1, sizeof(drivecpu_state_t)));
  unit->memory = static_cast<drivecpu_memory_t *>(mem_calloc(1, sizeof(drivecpu_memory_t)));
  unit->ieee488_lines = static_cast<ieee488_drive_lines_t *>(mem_calloc(1, sizeof(ieee488_drive_lines_t)));
  drivecpu_state_t *cpu = unit->cpu;
  cpu->ctx.interrupts = interrupt_status_new();
  interrupt_status_init(cpu->ctx.interrupts, &cpu->ctx.opcode_info);
  interrupt_status_set_clock(cpu->ctx.interrupts, &cpu->ctx.clk);
  unit_int_status[i] = cpu->ctx.interrupts;
  cpu->ctx.fetch_limit = -1;
  drive_idle_setup(unit);
  cpu->ctx.regs.sp = 0xff;
  cpu->ctx.regs.z = 1;
  unit->memory->ram_fetch_limit = -1;
  cpu->snapshot_name = mem_sprintf("DRIVECPU%d", i);
  cpu->name = mem_sprintf("DRIVE#%d", i + 8);
  cpu->jam_format = mem_sprintf("%s CPU: JAM at $%%04X  ", drive_type_cpu_name(0));
  cpu->mon_space = MON_SPACE_COMPUTER + 1 + i;
  cpu->stack_page = unit->memory->ram + 0x100;
  cpu->mon_iface = static_cast<mon_iface_t *>(mem_calloc(1, sizeof(mon_iface_t)));
  mon_iface_t *m = cpu->mon_iface;
  m->registers = &cpu->ctx.regs;
  m->second_registers = nullptr;
  m->int_status = cpu->ctx.interrupts;
  m->clk = &cpu->ctx.clk;
  m->current_bank = 0;
  m->get_bank_list = nullptr;
  m->get_bank_by_name = nullptr;
  m->mem_bank_read = mon_slots[i].read;
  // A peek reads exactly as the CPU does.
  m->mem_bank_peek = mon_slots[i].read;
  m->mem_bank_store = mon_slots[i].store;
  m->mem_ioregion_list = mon_slots[i].io;
  m->watch_switch = mon_slots[i].watch;
  m->fetch_window_hook = mon_slots[i].fetch;
  m->get_raster_position = nullptr;
  m->context = unit;
  // Until a type's map is built, every page is open bus.
  drive_memory_map_default(unit, DRIVE_TYPE_NONE);
}

void drivecpu_init_unit(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  if (cpu->clock_guard == nullptr) {
    cpu->clock_guard = clock_guard_new(&cpu->ctx.clk, DRIVECPU_CLOCK_LIMIT);
    clock_guard_set_step(cpu->clock_guard, 0);
  }
  if (cpu->ctx.alarms == nullptr) cpu->ctx.alarms = alarm_context_new(cpu->name);
  c64_drive_unit_init(unit);
}

void drivecpu_init_units(void) {
  for (drive_unit_t *unit : drive_units)
    if (unit) drivecpu_init_unit(unit);
}

void drivecpu_teardown(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  if (cpu == nullptr) return;
  c64_drive_unit_free(unit);
  if (cpu->ctx.alarms) alarm_context_destroy(cpu->ctx.alarms);
  if (cpu->clock_guard) clock_guard_destroy(cpu->clock_guard);
  mem_free(cpu->mon_iface);
  unit_int_status[unit->unit_index] = nullptr;
  interrupt_status_destroy(cpu->ctx.interrupts);
  mem_free(cpu->snapshot_name);
  mem_free(cpu->name);
  mem_free(cpu->jam_format);
  drive_idle_teardown(unit);
  mem_free(unit->ieee488_lines);
  mem_free(unit->memory);
  mem_free(cpu);
  unit->cpu = nullptr;
  unit->memory = nullptr;
  unit->ieee488_lines = nullptr;
}

namespace {
// The interrupt status reset, a pending monitor request surviving it.
void reset_int_status(interrupt_status_t *st) {
  const bool monitor_pending = st->pending & INTERRUPT_FLAG_MONITOR;
  interrupt_status_reset(st);
  if (monitor_pending) interrupt_set_monitor_flag(st);
}
}  // namespace

void drivecpu_reset(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  drive_idle_drop(unit);
  cpu->ctx.clk = 0;
  drivecpu_resync(unit);
  cpu->stop_clock = 0;
  cpu->cycle_fraction = 0;
  reset_int_status(cpu->ctx.interrupts);
  interrupt_request_reset(cpu->ctx.interrupts);
}

void drivecpu_request_reset(int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM || unit_int_status[unit_index] == nullptr) return;
  interrupt_request_reset(unit_int_status[unit_index]);
}

void drivecpu_resync(drive_unit_t *unit) {
  unit->cpu->last_main_clock = maincpu_clock;
  unit->cpu->excess_cycles = 0;
}

void drivecpu_wake_up(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  if (maincpu_clock > cpu->last_main_clock && maincpu_clock - cpu->last_main_clock > DRIVECPU_SKIP_GAP &&
      cpu->ctx.clk > DRIVECPU_SKIP_MIN_CLOCK) {
    log_message(unit->drive->log, "Skipping cycles.");
    cpu->last_main_clock = maincpu_clock;
  }
}

void drivecpu_sleep(drive_unit_t *) {}

void drivecpu_set_drive_type(drive_unit_t *unit, int type) {
  drive_memory_map_default(unit, type);
  mem_free(unit->cpu->jam_format);
  unit->cpu->jam_format = mem_sprintf("%s CPU: JAM at $%%04X  ", drive_type_cpu_name(type));
  drivecpu_reset(unit);
}

// ---- Running

void drivecpu_build_clock_tables(drive_unit_t *unit, uint32_t factor) {
  drivecpu_memory_t *m = unit->memory;
  for (uint32_t i = 0; i <= DRIVECPU_CLOCK_CHUNK; i++) {
    const uint32_t v = i * factor;
    m->clock_conv[i] = v >> 16;
    m->clock_rem[i] = v & 0xffff;
  }
}

void drivecpu_set_sync_factor(drive_unit_t *unit) {
  drivecpu_build_clock_tables(unit, drivecpu_sync_factor * static_cast<uint32_t>(unit->drive->clock_mhz));
}

void drive_set_host_cycle_rate(uint32_t cycles_per_second) {
  if (cycles_per_second == 0) return;
  drivecpu_sync_factor = static_cast<uint32_t>(1000000.0 / static_cast<double>(cycles_per_second) * 65536.0);
  for (drive_unit_t *unit : drive_units)
    if (unit) drivecpu_set_sync_factor(unit);
}

void drivecpu_run_until(drive_unit_t *unit, cpu_clock_t main_clock) {
  drivecpu_state_t *cpu = unit->cpu;
  drivecpu_memory_t *m = unit->memory;
  // A drive left alone for a long stretch does not run the missed time. The gap is
  // measured to the clock the drive is run to: during a clock shift the main clock has
  // already gone down while the target has not.
  if (main_clock > cpu->last_main_clock && main_clock - cpu->last_main_clock > DRIVECPU_SKIP_GAP &&
      cpu->ctx.clk > DRIVECPU_SKIP_MIN_CLOCK) {
    log_message(unit->drive->log, "Skipping cycles.");
    cpu->last_main_clock = main_clock;
  }
  cpu_clock_t n = main_clock > cpu->last_main_clock ? main_clock - cpu->last_main_clock : 0;
  drive_unit_t *const outer = cur;
  cur = unit;
  bool follows = false;
  while (n > 0) {
    const cpu_clock_t k = n > DRIVECPU_CLOCK_CHUNK ? DRIVECPU_CLOCK_CHUNK : n;
    n -= k;
    // The overshoot of the previous chunk comes off this one; a chunk shorter than the
    // overshoot runs nothing and carries the rest.
    int64_t stop = static_cast<int64_t>(cpu->ctx.clk) + m->clock_conv[k] - cpu->excess_cycles;
    cpu->cycle_fraction += m->clock_rem[k];
    if (cpu->cycle_fraction > 0xffff) {
      cpu->cycle_fraction -= 0x10000;
      stop += 1;
    }
    if (stop <= static_cast<int64_t>(cpu->ctx.clk)) {
      cpu->excess_cycles = static_cast<cpu_clock_t>(static_cast<int64_t>(cpu->ctx.clk) - stop);
      continue;
    }
    cpu->stop_clock = static_cast<cpu_clock_t>(stop);
    drive_idle_burst_start(unit, follows);
    follows = true;
    // The boundary the burst starts at, mostly after an idle pass's trap, often ends it.
    while (cpu->ctx.clk < cpu->stop_clock && !cpu->stop_requested) {
      if (drive_traits::boundary_pending() && drive_traits::boundary()) continue;
      mos6510_run<drive_traits>();
    }
    cpu->excess_cycles = cpu->ctx.clk > cpu->stop_clock ? cpu->ctx.clk - cpu->stop_clock : 0;
    // A JAM answered with a machine reset ends the burst: the reset comes next.
    if (cpu->stop_requested) {
      cpu->stop_requested = false;
      cpu->excess_cycles = 0;
      break;
    }
  }
  cur = outer;
  cpu->last_main_clock = main_clock;
}

void drivecpu_run_all_until(cpu_clock_t main_clock) {
  for (drive_unit_t *const *u = drive_units_enabled; *u; u++) drivecpu_run_until(*u, main_clock);
}

void drivecpu_clock_shift_all(cpu_clock_t amount) {
  if (amount != 0) {
    for (drive_unit_t *unit : drive_units)
      if (unit && unit->drive->enabled) drivecpu_run_until(unit, maincpu_clock + amount);
    for (drive_unit_t *unit : drive_units) {
      if (!unit) continue;
      if (unit->drive->enabled)
        unit->cpu->last_main_clock -= amount;
      else
        unit->cpu->last_main_clock = maincpu_clock;
    }
  }
  // Each guard's limit is DRIVECPU_CLOCK_LIMIT: one below it has nothing to do (the clock
  // first, on the line the CPU record starts with).
  for (drive_unit_t *unit : drive_units)
    if (unit && unit->cpu->ctx.clk >= DRIVECPU_CLOCK_LIMIT && unit->cpu->clock_guard)
      clock_guard_check_overflow(unit->cpu->clock_guard);
}

// ---- Service of the loop

void drivecpu_update_fetch_window(drive_unit_t *unit) { fetch_window_for(unit, unit->cpu->ctx.regs.pc & 0xffff); }

void drivecpu_watch_switch(int flag, drive_unit_t *unit) {
  drivecpu_memory_t *m = unit->memory;
  drive_idle_drop(unit);
  unit->cpu->watching = flag != 0;
  if (flag) {
    std::memcpy(m->read_table, m->read_watch_table, sizeof m->read_table);
    std::memcpy(m->store_table, m->store_watch_table, sizeof m->store_table);
  } else {
    std::memcpy(m->read_table, m->read_normal_table, sizeof m->read_table);
    std::memcpy(m->store_table, m->store_normal_table, sizeof m->store_table);
  }
}

namespace {

// A trapped jump to `to`; one of the idle loop's (jump_clock) lets the clock go on to the
// next thing due when the drive idles by its traps.
void take_trapped_jump(drive_unit_t *unit, uint32_t to, bool jump_clock) {
  mos6510_context_t &c = unit->cpu->ctx;
  c.regs.pc = to;
  if (jump_clock && unit->drive->idle_method == DRIVE_IDLE_TRAP_IDLE) {
    const cpu_clock_t next = c.alarms->next_clk < unit->cpu->stop_clock ? c.alarms->next_clk : unit->cpu->stop_clock;
    if (next > c.clk) c.clk = next;
  }
  fetch_window_for(unit, c.regs.pc);
}

}  // namespace

int drivecpu_idle_trap(drive_unit_t *unit) {
  const uint32_t pc = unit->cpu->ctx.regs.pc & 0xffff;
  if (unit->cpu->idle_recording) {
    // Only the trap that ends an idle stretch belongs to it.
    if (pc == 0xec9b)
      drive_idle_pass_end(unit);
    else if (pc == 0xead9 || pc == 0xdaee)
      drive_idle_interrupted(unit);
  }
  switch (pc) {
    case 0xec9b: take_trapped_jump(unit, DRIVE_IDLE_PASS_START, true); return 0;
    case 0xead9: take_trapped_jump(unit, 0xeabd, true); return 0;
    case 0xdaee: take_trapped_jump(unit, 0xdaf6, false); return 0;
    default: return -1;
  }
}

void drivecpu_jam(drive_unit_t *unit) {
  mos6510_context_t &c = unit->cpu->ctx;
  const unsigned int pc = c.regs.pc & 0xffff;
  const int answer = maincpu_machine_hooks.ask_jam_action(unit->cpu->jam_format, pc);
  switch (answer) {
    case MACHINE_JAM_ACTION_RESET:
    case MACHINE_JAM_ACTION_HARD_RESET:
      c.regs.pc = 0xeaa0;
      fetch_window_for(unit, c.regs.pc);
      maincpu_machine_hooks.request_reset(answer == MACHINE_JAM_ACTION_HARD_RESET ? 1 : 0);
      // The machine's reset is served by the main CPU: let it get there.
      unit->cpu->stop_requested = true;
      break;
    case MACHINE_JAM_ACTION_MONITOR:
      mon_entry_space = unit->cpu->mon_space;
      monitor_component.enter();
      fetch_window_for(unit, c.regs.pc);
      break;
    default:
      c.clk += 1;
      break;
  }
}

void drivecpu_do_reset(drive_unit_t *unit) {
  drivecpu_state_t *cpu = unit->cpu;
  log_message(unit->drive->log, "RESET.");
  drive_idle_drop(unit);
  reset_int_status(cpu->ctx.interrupts);
  // The clock restarts at 6; the chunk being run keeps its length, so a reset asked for
  // while the clock is high does not turn into one endless burst.
  const cpu_clock_t old = cpu->ctx.clk;
  cpu->ctx.clk = 6;
  if (cpu->stop_clock > old)
    cpu->stop_clock = 6 + (cpu->stop_clock - old);
  else
    cpu->stop_clock = 6;
  drive_state_t *d = unit->drive;
  d->led_change_clock = d->led_update_clock = 6;
  d->led_on_cycles = 0;
  d->attach_clock = d->detach_clock = d->reattach_clock = 0;
  if (drivecpu_rotation_hooks.reset) drivecpu_rotation_hooks.reset(unit);
  c64_drive_unit_reset(unit);
}
