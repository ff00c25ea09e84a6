// MOS 6532 RIOT chip core: ports, PA7 edge detector, interval timer, snapshot module.
#include "chips/riot.hpp"

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Works out the timer on demand from a start clock, a start count and a divider, instead of
// stepping it. timer_update moves those three forward to a given clock and timer_count turns them
// into a count, so the first has to run before the second, with the same clock. Flag changes from
// stores, reads, PA7 edges and the alarm go through update_irq, which calls the owner when the
// interrupt line changes level; reset and snapshot loading set flags and line directly. riot_init
// creates the alarm that riot_reset uses, so it has to come first.
inline cpu_clock_t now(const riot_context_t *riot) { return *riot->clk_ptr; }

// Indexed by address bits 0 and 1 of a timer store; valid_divider has to accept the same four
// values.
constexpr uint32_t dividers[4] = {1, 8, 64, 1024};

// Takes the complete new flag byte, not a change to it. The timer flag asserts the line by itself,
// the PA7 flag only while RIOT_EDGE_IRQ is set. The slot runs before flags and irq_line are
// updated, so an owner looking at the context there still sees the old state.
void update_irq(riot_context_t *riot, uint8_t flags) {
  const bool wanted = (flags & RIOT_IF_TIMER) || ((flags & RIOT_IF_PA7) && (riot->edge_ctrl & RIOT_EDGE_IRQ));
  if (wanted && !riot->irq_line) {
    if (riot->set_irq) riot->set_irq(riot, 1, now(riot));
  } else if (!wanted && riot->irq_line) {
    if (riot->set_irq) riot->set_irq(riot, 0, now(riot));
  }
  riot->flags = flags;
  riot->irq_line = wanted ? 1 : 0;
}

// Brings the timer to clock c. Once the count has passed 0 the timer runs on from $FF one
// count per cycle; then the start is kept within one 256-cycle turn of the clock.
void timer_update(riot_context_t *riot, cpu_clock_t c) {
  // Count 0 lasts a single cycle whatever the divider. With start 100, divider 8 and value 4 the
  // count is 0 at clock 132; at 133 the start becomes 133 and the count 255.
  if (c - riot->timer_start > riot->divider * riot->timer_value) {
    riot->timer_start += riot->divider * riot->timer_value + 1;
    riot->timer_value = 255;
    riot->divider = 1;
  }
  // Whole turns of 256 leave an 8-bit count unchanged. 290 cycles after the start, the start moves
  // on by 256 and the count is 255 - 34 = 221.
  if (riot->divider == 1 && c - riot->timer_start >= 256)
    riot->timer_start += (c - riot->timer_start) & ~0xffu;
}

// Correct only after timer_update for the same clock, which keeps the elapsed counts from
// exceeding timer_value. The divider must not be 0.
uint8_t timer_count(const riot_context_t *riot, cpu_clock_t c) {
  return static_cast<uint8_t>(riot->timer_value - (c - riot->timer_start) / riot->divider);
}

// Sets the alarm for the clock at which the count reaches 0. It uses the start, value and divider
// as they stand, so callers bring the timer up to date first.
void arm_timer_alarm(riot_context_t *riot) {
  if (riot->timer_irq_enabled)
    alarm_set(riot->timer_alarm, riot->timer_start + riot->divider * riot->timer_value);
  else
    alarm_unset(riot->timer_alarm);
}

void store_register(riot_context_t *riot, uint16_t address, uint8_t byte) {
  const unsigned int addr = address & 0x1f;
  if (!(addr & 0x04)) {
    riot->regs[addr & 3] = byte;
    if (addr & 2) {
      // Bits set as inputs appear as 1: PB $05 with DDRB $0F gives $F5. A store to the direction
      // register changes the pins too, so both registers lead here. last_pb is replaced after the
      // slot returns, which lets the owner compare the old output with the new.
      const uint8_t out = riot->regs[2] | static_cast<uint8_t>(~riot->regs[3]);
      if (riot->store_pb) riot->store_pb(riot, out);
      riot->last_pb = out;
    } else {
      const uint8_t out = riot->regs[0] | static_cast<uint8_t>(~riot->regs[1]);
      if (riot->store_pa) riot->store_pa(riot, out);
      riot->last_pa = out;
    }
    return;
  }
  // In a timer store the address carries the settings: bits 0 and 1 pick the divider, bit 3
  // enables the interrupt. Only the start count comes from the data byte.
  if (addr & 0x10) {
    const cpu_clock_t clk = now(riot);
    riot->timer_start = clk;
    riot->divider = dividers[addr & 3];
    riot->timer_irq_enabled = addr & 0x08;
    uint8_t flags = riot->flags & ~RIOT_IF_TIMER;
    // The first decrement happens at the store itself. Storing 5 with divider 8 gives value 4 and
    // an alarm 32 cycles later. Storing 0 has already passed the end, so the timer runs on from
    // $FF at one count per cycle and an enabled interrupt is flagged at once.
    if (byte) {
      riot->timer_value = byte - 1u;
      if (riot->timer_irq_enabled)
        alarm_set(riot->timer_alarm, riot->timer_start + riot->divider * riot->timer_value);
    } else {
      riot->timer_value = 255;
      riot->divider = 1;
      if (riot->timer_irq_enabled) flags |= RIOT_IF_TIMER;
    }
    update_irq(riot, flags);
    if (!riot->timer_irq_enabled || !byte) alarm_unset(riot->timer_alarm);
    return;
  }
  // The edge setting is taken from the address and the data byte is ignored. The flags are passed
  // on unchanged because RIOT_EDGE_IRQ may have changed: a PA7 flag that is already set can now
  // raise the line or release it.
  riot->edge_ctrl = addr & 3;
  update_irq(riot, riot->flags);
}

}  // namespace

// ---- Life cycle

void riot_prepare(riot_context_t *riot) {
  riot->log = LOG_CHANNEL_NONE;
  riot->read_clk = 0;
  riot->read_offset = 0;
  riot->last_read = 0;
  riot->edge_ctrl = 0;
  riot->flags = 0;
  riot->irq_line = 0;
}

// The name has to be filled in before this call, as the log and the alarm are named after it. A
// null guard skips the overflow callback.
void riot_init(riot_context_t *riot, alarm_context_t *alarms, clock_guard_t *guard) {
  riot->log = log_open(riot->name);
  char *alarm_name = mem_sprintf("%sT1", riot->name);
  riot->timer_alarm = alarm_new(alarms, alarm_name, riot_timer_alarm, riot);
  mem_free(alarm_name);
  if (guard) clock_guard_add_callback(guard, riot_clock_overflow, riot);
  // timer_count divides by this, and the zero-filled context would otherwise hold 0.
  riot->divider = 1;
}

void riot_reset(riot_context_t *riot) {
  const cpu_clock_t clk = now(riot);
  for (auto &r : riot->regs) r = 0;
  riot->read_clk = 0;
  riot->read_offset = 0;
  alarm_unset(riot->timer_alarm);
  riot->last_pa = 0xff;
  riot->last_pb = 0xff;
  riot->edge_ctrl = 0;
  riot->flags = 0;
  riot->irq_line = 0;
  // Called directly and not through update_irq, so the owner is told the line is low even if it
  // was low already.
  if (riot->set_irq) riot->set_irq(riot, 0, clk);
  riot->timer_irq_enabled = 0;
  riot->timer_start = clk;
  riot->timer_value = 255;
  riot->divider = 1;
  if (riot->reset) riot->reset(riot);
  riot->enabled = 1;
}

// Clearing enabled also stops riot_clock_overflow from adjusting the timer. riot_reset gives the
// timer a fresh start clock when the chip comes back.
void riot_disable(riot_context_t *riot) {
  alarm_unset(riot->timer_alarm);
  riot->enabled = 0;
}

// Accepts null. owner_data goes with the context; owner_context is not freed here.
void riot_free(riot_context_t *riot) {
  if (!riot) return;
  if (riot->log >= 0) log_close(riot->log);
  mem_free(riot->owner_data);
  mem_free(riot->name);
  mem_free(riot);
}

// ---- Register access

void riot_store(riot_context_t *riot, uint16_t addr, uint8_t byte) {
  if (riot->rmw_flag_ptr && *riot->rmw_flag_ptr) {
    // The read-modify-write instruction writes the old value back one cycle earlier.
    *riot->rmw_flag_ptr = 0;
    (*riot->clk_ptr)--;
    // last_read is whatever riot_read returned last, from any register. On a timer register both
    // stores take effect, so the count finally runs from the second one, at the unshifted clock.
    store_register(riot, addr, riot->last_read);
    (*riot->clk_ptr)++;
  }
  store_register(riot, addr, byte);
}

uint8_t riot_read(riot_context_t *riot, uint16_t address) {
  const unsigned int addr = address & 0x1f;
  const cpu_clock_t clk = now(riot);
  // Three reads at clock 1000 act at 1000, 1001 and 1002, so repeated timer reads within one
  // instruction see the count move.
  if (clk > riot->read_clk) {
    riot->read_clk = clk;
    riot->read_offset = 0;
  } else {
    riot->read_offset++;
  }
  const cpu_clock_t c = riot->read_clk + riot->read_offset;

  uint8_t value;
  if (!(addr & 0x04)) {
    switch (addr & 3) {
      case 0:
        value = riot->read_pa ? riot->read_pa(riot)
                              : riot->regs[0] | static_cast<uint8_t>(~riot->regs[1]);
        break;
      case 2:
        value = riot->read_pb ? riot->read_pb(riot)
                              : riot->regs[2] | static_cast<uint8_t>(~riot->regs[3]);
        break;
      default:
        value = riot->regs[addr & 3];
        break;
    }
  } else if (!(addr & 0x01)) {
    // Reading the timer acknowledges its interrupt. Address bit 3 then sets the interrupt enable
    // anew, and the alarm is armed last because it depends on both that bit and the updated start.
    update_irq(riot, riot->flags & ~RIOT_IF_TIMER);
    timer_update(riot, c);
    riot->timer_irq_enabled = addr & 0x08;
    arm_timer_alarm(riot);
    value = timer_count(riot, c);
  } else {
    // The value is taken before the PA7 flag is cleared, so the reader still sees it. The timer
    // flag survives this read.
    value = riot->flags;
    if (riot->timer_irq_enabled) {
      timer_update(riot, c);
      arm_timer_alarm(riot);
    }
    update_irq(riot, riot->flags & ~RIOT_IF_PA7);
  }
  riot->last_read = value;
  return value;
}

void riot_signal(riot_context_t *riot, int edge) {
  // Folded to 0 or 1 so that it can be compared directly with RIOT_EDGE_RISING, which is bit 0.
  const unsigned int e = edge ? 1 : 0;
  uint8_t flags = riot->flags;
  if (e == (riot->edge_ctrl & RIOT_EDGE_RISING))
    flags |= RIOT_IF_PA7;
  else
    flags &= ~RIOT_IF_PA7;
  update_irq(riot, flags);
}

// ---- Alarm and clock guard

void riot_timer_alarm(cpu_clock_t offset, void *data) {
  (void)offset;
  riot_context_t *riot = static_cast<riot_context_t *>(data);
  // The alarm fires once per arming; a timer read or store with the interrupt enabled arms it
  // again. The flag stays up until such an access clears it.
  alarm_unset(riot->timer_alarm);
  update_irq(riot, riot->flags | RIOT_IF_TIMER);
}

void riot_clock_overflow(cpu_clock_t amount, void *data) {
  riot_context_t *riot = static_cast<riot_context_t *>(data);
  if (!riot->enabled) return;
  // The guard has already lowered the CPU clock; the timer catches up in the old time base.
  timer_update(riot, now(riot) + amount);
  // Start and clock drop by the same amount, so the elapsed time and with it the count stay the
  // same.
  riot->timer_start -= amount;
  riot->read_clk = riot->read_clk > amount ? riot->read_clk - amount : 0;
}

// ---- Snapshot

namespace {

struct riot_module_t {
  uint8_t pa, ddra, pb, ddrb;
  uint8_t edge_ctrl;
  uint8_t flags;
  uint8_t count;
  uint16_t divider;
  uint16_t phase;
  uint8_t irq_enabled;
};

// The order of these calls is the layout of the module. Writer and reader share it, so they cannot
// drift apart, but reordering changes the format.
template <class IO>
void module_fields(IO &io, riot_module_t &d) {
  io.byte(d.pa);
  io.byte(d.ddra);
  io.byte(d.pb);
  io.byte(d.ddrb);
  io.byte(d.edge_ctrl);
  io.byte(d.flags);
  io.byte(d.count);
  io.word(d.divider);
  io.word(d.phase);
  io.byte(d.irq_enabled);
}

bool valid_divider(uint32_t d) { return d == 1 || d == 8 || d == 64 || d == 1024; }

}  // namespace

int riot_snapshot_write(riot_context_t *riot, snapshot_file_t *s) {
  const cpu_clock_t c = now(riot);
  // Count and phase below are both measured from the start this call leaves behind.
  timer_update(riot, c);
  riot_module_t d{};
  d.pa = riot->regs[0];
  d.ddra = riot->regs[1];
  d.pb = riot->regs[2];
  d.ddrb = riot->regs[3];
  d.edge_ctrl = riot->edge_ctrl;
  // The line level travels in bit 0, which the flags leave free: a pending timer interrupt is
  // written as $81.
  d.flags = static_cast<uint8_t>(riot->flags | (riot->irq_line ? 1 : 0));
  d.count = timer_count(riot, c);
  d.divider = static_cast<uint16_t>(riot->divider);
  // The whole phase within the count: with divider 1024 it needs more than 8 bits.
  d.phase = static_cast<uint16_t>((c - riot->timer_start) % riot->divider);
  d.irq_enabled = riot->timer_irq_enabled ? 1 : 0;
  return snapshot_write_module(s, riot->name, RIOT_SNAPSHOT_MAJOR, RIOT_SNAPSHOT_MINOR,
                               [&](snapshot_writer_t &io) { module_fields(io, d); });
}

int riot_snapshot_read(riot_context_t *riot, snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, riot->name, &major, &minor);
  if (!m) {
    log_message(riot->log, "Could not find snapshot module %s", riot->name);
    return -1;
  }
  if (major != RIOT_SNAPSHOT_MAJOR) {
    log_error(riot->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
              RIOT_SNAPSHOT_MAJOR, RIOT_SNAPSHOT_MINOR);
    snapshot_module_finish(m);
    return -1;
  }
  riot_module_t d{};
  snapshot_reader_t io(m, major, minor);
  module_fields(io, d);
  const bool fields_ok = io.ok();
  // A divider the chip cannot have would divide by zero or count wrongly; a phase must lie
  // within one count.
  if (snapshot_module_finish(m) < 0 || !fields_ok || !valid_divider(d.divider) ||
      d.phase >= d.divider || d.irq_enabled > 1) {
    log_error(riot->log, "Snapshot module %s is damaged.", riot->name);
    return -1;
  }

  // Nothing in the context has been changed up to here, so each failure above leaves the chip as
  // it was.
  const cpu_clock_t c = now(riot);
  alarm_unset(riot->timer_alarm);
  riot->regs[0] = d.pa;
  riot->regs[1] = d.ddra;
  riot->last_pa = d.pa | static_cast<uint8_t>(~d.ddra);
  if (riot->undump_pa) riot->undump_pa(riot, riot->last_pa);
  riot->regs[2] = d.pb;
  riot->regs[3] = d.ddrb;
  riot->last_pb = d.pb | static_cast<uint8_t>(~d.ddrb);
  if (riot->undump_pb) riot->undump_pb(riot, riot->last_pb);
  riot->edge_ctrl = d.edge_ctrl & 3;

  // The line follows the stored state either way, so the next change is signalled.
  riot->irq_line = d.flags & 1;
  if (riot->restore_irq) riot->restore_irq(riot, riot->irq_line);
  riot->flags = d.flags & (RIOT_IF_TIMER | RIOT_IF_PA7);

  riot->timer_value = d.count;
  riot->divider = d.divider;
  riot->timer_start = c - d.phase;
  riot->timer_irq_enabled = d.irq_enabled ? 8 : 0;
  if (riot->timer_irq_enabled)
    alarm_set(riot->timer_alarm, riot->timer_start + riot->divider * riot->timer_value);
  // Otherwise a loaded clock below the old read_clk would make reads keep counting on from the old
  // one.
  riot->read_clk = 0;
  return 0;
}
