// MOS 6526 CIA chip core: registers, timers, TOD, ICR, serial port and snapshot module.
#include "chips/cia.hpp"

#include <cstring>

#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Control register bits.
constexpr uint8_t CR_START = 0x01;
constexpr uint8_t CR_PBON = 0x02;     // timer output on PB6 / PB7
constexpr uint8_t CR_TOGGLE = 0x04;   // toggle instead of pulse
constexpr uint8_t CR_ONESHOT = 0x08;
constexpr uint8_t CR_LOAD = 0x10;
constexpr uint8_t CRA_SPMODE = 0x40;  // serial port output
constexpr uint8_t CRB_TA_INPUT = 0x40;  // timer B counts timer A underflows
constexpr uint8_t CRB_ALARM = 0x80;     // TOD writes go to the alarm
// The state bits a control register store sets: START, ONESHOT, FORCE_LOAD, PHI2.
constexpr uint16_t CR_STATE_BITS = 0x39;

inline cpu_clock_t now(const cia_context_t *cia) { return *cia->clk_ptr; }

inline uint8_t mask_of(const cia_context_t *cia) { return cia->regs[CIA_ICR]; }

inline uint32_t tick_period(const cia_context_t *cia) {
  return cia->tod_tick_period ? cia->tod_tick_period : CIA_TOD_TICK_DEFAULT;
}

// The line: kind when asserting, 0 (and line state 0) for a release or a chip without one.
void drive_line(cia_context_t *cia, bool assert_line, cpu_clock_t clk) {
  const int kind = assert_line ? cia->irq_kind : CIA_INTERRUPT_NONE;
  if (cia->set_int) cia->set_int(cia, kind, clk);
  cia->irq_line = kind != CIA_INTERRUPT_NONE ? 1 : 0;
}

// A source flagged one cycle after an ICR read does not reach an IRQ line (an NMI line
// it does). Flagged in the read's own cycle it is read without bit 7 and the read clears
// it before the line would fall: neither an IRQ nor an NMI follows.
void cia_check_interrupt(cia_context_t *cia, cpu_clock_t t) {
  if (cia->icr_read_clk == t - 1 && cia->irq_kind != CIA_INTERRUPT_NMI) return;
  if (cia->icr_read_clk == t) return;
  if (!(cia->irq_flags & mask_of(cia) & 0x7f)) return;
  drive_line(cia, true, t + 1);
  cia->irq_flags |= CIA_IM_SET;
}

// Flag set by a pin or the TOD: no one-cycle suppression applies.
void flag_now(cia_context_t *cia, uint32_t bit, cpu_clock_t clk) {
  cia->irq_flags |= bit;
  if (mask_of(cia) & bit) {
    cia->irq_flags |= CIA_IM_SET | bit;
    drive_line(cia, true, clk);
  }
}

void cia_timer_a_refresh(cia_context_t *cia, cpu_clock_t t) {
  const unsigned int n = cia_timer_advance(&cia->ta, t);
  if (n) {
    cia->irq_flags |= CIA_IM_TA;
    cia->pb6_toggle = (cia->pb6_toggle + n) & 1;
  }
}

void cia_timer_b_refresh(cia_context_t *cia, cpu_clock_t t) {
  const unsigned int n = cia_timer_advance(&cia->tb, t);
  if (n) {
    cia->irq_flags |= CIA_IM_TB;
    cia->pb7_toggle = (cia->pb7_toggle + n) & 1;
  }
}

void run_due_timer_alarms(cia_context_t *cia, cpu_clock_t t);

// Whether the next underflow of a timer (its flag bit given) can still change the
// interrupt: its own source is enabled, or an enabled flag waits for the next check
// after a suppressed one. Not once bit 7 is up: then only an ICR read, which
// reschedules both timers, changes anything.
bool irq_may_change(const cia_context_t *cia, uint32_t bit) {
  if (cia->irq_flags & CIA_IM_SET) return false;
  return (mask_of(cia) & bit) || (cia->irq_flags & mask_of(cia) & 0x7f);
}

void cia_step_tb(cia_context_t *cia) {
  cia->tb.state |= CIA_TIMER_STEP;
  cia_timer_schedule(&cia->tb);
}

// Timer A underflow at clock a (its alarm's clock).
void ta_alarm_at(cia_context_t *cia, cpu_clock_t a) {
  cia_timer_a_refresh(cia, a);
  alarm_unset(cia->ta_alarm);
  cia->ta.alarm_clk = CLOCK_MAX;

  const uint8_t cra = cia->regs[CIA_CRA];
  const uint8_t crb = cia->regs[CIA_CRB];
  if (cra & CRA_SPMODE) {
    if (cia->shift_count && --cia->shift_count == 0) {
      cia->irq_flags |= CIA_IM_SDR;
      if (cia->store_sdr) cia->store_sdr(cia, cia->shift_byte);
    }
    if (cia->shift_count == 0 && cia->sdr_waiting) {
      cia->sdr_waiting = 0;
      cia->shift_byte = cia->regs[CIA_SDR];
      cia->shift_count = 14;
    }
  }

  if ((crb & (CRB_TA_INPUT | CR_START)) == (CRB_TA_INPUT | CR_START)) {
    run_due_timer_alarms(cia, a);
    cia_timer_b_refresh(cia, a);
    cia_step_tb(cia);
  }

  cia_check_interrupt(cia, a);

  // Keep the alarm armed only while something depends on each underflow; otherwise the
  // next access counts them.
  if ((cra & 0x29) == CR_START &&
      (irq_may_change(cia, CIA_IM_TA) || (cra & (CR_PBON | CRA_SPMODE)) || (crb & CRB_TA_INPUT)))
    cia_timer_schedule(&cia->ta);
}

// Timer B underflow at clock a. One in the cycle right after an ICR read is lost.
void tb_alarm_at(cia_context_t *cia, cpu_clock_t a) {
  const unsigned int n = cia_timer_advance(&cia->tb, a);
  if (n && a != cia->icr_read_clk + 1) {
    cia->irq_flags |= CIA_IM_TB;
    cia->pb7_toggle = (cia->pb7_toggle + n) & 1;
  }
  alarm_unset(cia->tb_alarm);
  cia->tb.alarm_clk = CLOCK_MAX;
  cia_check_interrupt(cia, a);
  if ((cia->regs[CIA_CRB] & 0x69) == CR_START && irq_may_change(cia, CIA_IM_TB))
    cia_timer_schedule(&cia->tb);
}

// Runs this chip's timer alarms that are due by t, earliest first, each at its own
// clock, as the CPU loop would have run them had the access come later.
void run_due_timer_alarms(cia_context_t *cia, cpu_clock_t t) {
  for (;;) {
    const cpu_clock_t a = cia->ta.alarm_clk;
    const cpu_clock_t b = cia->tb.alarm_clk;
    if (a <= t && a <= b) ta_alarm_at(cia, a);
    else if (b <= t) tb_alarm_at(cia, b);
    else break;
  }
}

void cia_catch_up_ta(cia_context_t *cia, cpu_clock_t t) {
  run_due_timer_alarms(cia, t);
  cia_timer_a_refresh(cia, t);
}

void cia_catch_up_tb(cia_context_t *cia, cpu_clock_t t) {
  run_due_timer_alarms(cia, t);
  if ((cia->regs[CIA_CRB] & (CRB_TA_INPUT | CR_START)) == (CRB_TA_INPUT | CR_START))
    cia_timer_a_refresh(cia, t);
  cia_timer_b_refresh(cia, t);
}

// PB6/PB7 replaced by the timer outputs where CRA/CRB bit 1 asks for them.
uint8_t with_timer_outputs(cia_context_t *cia, uint8_t value, cpu_clock_t t) {
  const uint8_t cra = cia->regs[CIA_CRA];
  if (cra & CR_PBON) {
    cia_catch_up_ta(cia, t);
    value &= ~0x40;
    if ((cra & CR_TOGGLE) ? cia->pb6_toggle : (cia->ta.state & CIA_TIMER_UNDERFLOW))
      value |= 0x40;
  }
  const uint8_t crb = cia->regs[CIA_CRB];
  if (crb & CR_PBON) {
    cia_catch_up_tb(cia, t);
    value &= ~0x80;
    if ((crb & CR_TOGGLE) ? cia->pb7_toggle : (cia->tb.state & CIA_TIMER_UNDERFLOW))
      value |= 0x80;
  }
  return value;
}

void tod_compare(cia_context_t *cia, cpu_clock_t clk) {
  if (memcmp(cia->regs + CIA_TOD_TEN, cia->tod_alarm_regs, 4) == 0)
    flag_now(cia, CIA_IM_TOD, clk);
}

unsigned int bcd_value(uint8_t b) { return (b & 0x0fu) + 10u * (b >> 4); }

uint8_t to_bcd(unsigned int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

void tod_tick(cia_context_t *cia) {
  uint8_t *r = cia->regs;
  const unsigned int tenths = bcd_value(r[CIA_TOD_TEN]) + 1;
  r[CIA_TOD_TEN] = static_cast<uint8_t>(tenths % 10);
  if (tenths < 10) return;
  const unsigned int sec = bcd_value(r[CIA_TOD_SEC]) + 1;
  r[CIA_TOD_SEC] = to_bcd(sec % 60);
  if (sec < 60) return;
  const unsigned int min = bcd_value(r[CIA_TOD_MIN]) + 1;
  r[CIA_TOD_MIN] = to_bcd(min % 60);
  if (min < 60) return;
  uint8_t h = r[CIA_TOD_HR] & 0x1f;
  uint8_t pm = r[CIA_TOD_HR] & 0x80;
  if (h == 0x11) {
    pm ^= 0x80;
    h = 0x12;
  } else if (h == 0x12) {
    h = 0x01;
  } else if (h == 0x09) {
    h = 0x10;
  } else {
    h = (h + 1) & 0x1f;
  }
  r[CIA_TOD_HR] = h | pm;
}

// Register value read at clock t (shared by reads and peeks where they agree).
uint8_t read_timer_register(cia_context_t *cia, unsigned int addr, cpu_clock_t t) {
  switch (addr) {
    case CIA_TAL:
      cia_catch_up_ta(cia, t);
      return cia->ta.counter & 0xff;
    case CIA_TAH:
      cia_catch_up_ta(cia, t);
      return cia->ta.counter >> 8;
    case CIA_TBL:
      cia_catch_up_tb(cia, t);
      return cia->tb.counter & 0xff;
    case CIA_TBH:
      cia_catch_up_tb(cia, t);
      return cia->tb.counter >> 8;
    case CIA_CRA:
      cia_catch_up_ta(cia, t);
      return (cia->regs[CIA_CRA] & 0xfe) | (cia->ta.state & CIA_TIMER_START);
    case CIA_CRB:
      cia_catch_up_tb(cia, t);
      return (cia->regs[CIA_CRB] & 0xfe) | (cia->tb.state & CIA_TIMER_START);
    default:
      return 0;
  }
}

uint8_t read_pa(cia_context_t *cia) {
  if (cia->read_pa) return cia->read_pa(cia);
  return cia->regs[CIA_PRA] | static_cast<uint8_t>(~cia->regs[CIA_DDRA]);
}

uint8_t read_pb(cia_context_t *cia) {
  if (cia->read_pb) return cia->read_pb(cia);
  return cia->regs[CIA_PRB] | static_cast<uint8_t>(~cia->regs[CIA_DDRB]);
}

void store_port_a(cia_context_t *cia, cpu_clock_t clk) {
  const uint8_t out = cia->regs[CIA_PRA] | static_cast<uint8_t>(~cia->regs[CIA_DDRA]);
  if (out != cia->last_pa) {
    if (cia->store_pa) cia->store_pa(cia, clk, out);
    cia->last_pa = out;
  }
}

void store_port_b(cia_context_t *cia, cpu_clock_t clk, cpu_clock_t s) {
  const uint8_t out = with_timer_outputs(
      cia, cia->regs[CIA_PRB] | static_cast<uint8_t>(~cia->regs[CIA_DDRB]), s);
  if (out != cia->last_pb) {
    if (cia->store_pb) cia->store_pb(cia, clk, out);
    cia->last_pb = out;
  }
}

// The state a pre-1.1 module implies: the timer running steadily as its control
// register says (the same mapping the register store uses).
uint16_t derived_timer_state(uint8_t cr, bool timer_b) {
  const bool phi2 = timer_b ? !(cr & 0x60) : !(cr & 0x20);
  uint16_t s = cr & (CR_START | CR_ONESHOT);
  if (phi2) s |= CIA_TIMER_PHI2;
  if ((cr & CR_START) && phi2)
    s |= CIA_TIMER_COUNT_DELAYED | CIA_TIMER_COUNT | CIA_TIMER_PHI2_ARMED;
  if (cr & CR_ONESHOT) s |= CIA_TIMER_ONESHOT_DELAYED | CIA_TIMER_ONESHOT_ARMED;
  return s;
}

}  // namespace

// ---- Life cycle

void cia_prepare(cia_context_t *cia) {
  cia->log = LOG_CHANNEL_NONE;
  cia->read_clk = 0;
  cia->read_offset = 0;
  cia->last_read = 0;
}

void cia_init(cia_context_t *cia, alarm_context_t *alarms, interrupt_status_t *status,
              clock_guard_t *guard) {
  cia_timer_build_table();
  cia->log = log_open(cia->name);

  char *ta_name = mem_sprintf("%s_TA", cia->name);
  char *tb_name = mem_sprintf("%s_TB", cia->name);
  char *tod_name = mem_sprintf("%s_TOD", cia->name);
  cia->ta_alarm = alarm_new(alarms, ta_name, cia_ta_alarm, cia);
  cia->tb_alarm = alarm_new(alarms, tb_name, cia_tb_alarm, cia);
  cia->tod_alarm = alarm_new(alarms, tod_name, cia_tod_alarm, cia);
  mem_free(tod_name);

  if (status) cia->irq_source = interrupt_register_source(status, cia->name);
  if (guard) clock_guard_add_callback(guard, cia_clock_overflow, cia);

  // The timers keep their own copies of the names.
  cia_timer_init(&cia->ta, ta_name, now(cia), cia->ta_alarm);
  cia_timer_init(&cia->tb, tb_name, now(cia), cia->tb_alarm);
}

void cia_reset(cia_context_t *cia) {
  const cpu_clock_t clk = now(cia);
  // The owner's tick period (cycles per second / 10 of its video standard) survives the
  // reset; without one the chip uses the default.
  if (!cia->tod_tick_period) cia->tod_tick_period = CIA_TOD_TICK_DEFAULT;

  memset(cia->regs, 0, sizeof cia->regs);
  cia->icr_read_clk = 0;
  cia->shift_count = 0;
  cia->read_clk = 0;
  cia->read_offset = 0;

  cia_timer_reset(&cia->ta, clk);
  cia_timer_reset(&cia->tb, clk);
  cia->pb6_toggle = 0;
  cia->pb7_toggle = 0;

  cia->sdr_waiting = 0;
  memset(cia->tod_alarm_regs, 0, sizeof cia->tod_alarm_regs);
  memset(cia->tod_latch, 0, sizeof cia->tod_latch);
  cia->tod_latched = 0;
  cia->tod_stopped = 1;
  cia->regs[CIA_TOD_HR] = 1;  // 1:00:00.0 AM, stopped

  cia->tod_next_tick = clk + tick_period(cia);
  alarm_set(cia->tod_alarm, cia->tod_next_tick);

  cia->irq_flags = 0;
  drive_line(cia, false, clk);

  // So that the first store of any other output reaches the owner.
  cia->last_pa = 0xff;
  cia->last_pb = 0xff;

  if (cia->reset) cia->reset(cia);
  cia->enabled = 1;
}

void cia_disable(cia_context_t *cia) {
  alarm_unset(cia->ta_alarm);
  alarm_unset(cia->tb_alarm);
  alarm_unset(cia->tod_alarm);
  cia->ta.alarm_clk = CLOCK_MAX;
  cia->tb.alarm_clk = CLOCK_MAX;
  cia->enabled = 0;
}

void cia_free(cia_context_t *cia) {
  if (!cia) return;
  if (cia->log >= 0) log_close(cia->log);
  mem_free(cia->owner_data);
  mem_free(cia->ta.name);
  mem_free(cia->tb.name);
  mem_free(cia->name);
  mem_free(cia);
}

// ---- Register access

void cia_store_access(cia_context_t *cia, uint16_t addr, uint8_t byte) {
  if (cia->pre_store) cia->pre_store();
  if (cia->rmw_flag_ptr && *cia->rmw_flag_ptr) {
    // The read-modify-write instruction writes the old value back one cycle earlier.
    (*cia->clk_ptr)--;
    cia_store(cia, addr, cia->last_read);
    (*cia->clk_ptr)++;
  }
  cia_store(cia, addr, byte);
}

void cia_store(cia_context_t *cia, uint16_t address, uint8_t byte) {
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t clk = now(cia);
  const cpu_clock_t s = clk - 1;  // the store acts in the write cycle

  switch (addr) {
    case CIA_PRA:
    case CIA_DDRA:
      cia->regs[addr] = byte;
      store_port_a(cia, clk);
      break;

    case CIA_PRB:
    case CIA_DDRB:
      cia->regs[addr] = byte;
      store_port_b(cia, clk, s);
      if (addr == CIA_PRB && cia->pulse_pc) cia->pulse_pc(cia, s);
      break;

    case CIA_TAL:
      cia_catch_up_ta(cia, s);
      cia->ta.latch = static_cast<uint16_t>((cia->ta.latch & 0xff00) | byte);
      if (cia->ta.state & CIA_TIMER_LOAD)
        cia->ta.counter = static_cast<uint16_t>((cia->ta.counter & 0xff00) | byte);
      cia_timer_schedule(&cia->ta);
      break;

    case CIA_TAH:
      cia_catch_up_ta(cia, s);
      cia->ta.latch = static_cast<uint16_t>((cia->ta.latch & 0x00ff) | (byte << 8));
      if (!(cia->ta.state & CIA_TIMER_START) || (cia->ta.state & CIA_TIMER_LOAD))
        cia->ta.counter = cia->ta.latch;
      cia_timer_schedule(&cia->ta);
      break;

    case CIA_TBL:
      cia_catch_up_tb(cia, s);
      cia->tb.latch = static_cast<uint16_t>((cia->tb.latch & 0xff00) | byte);
      if (cia->tb.state & CIA_TIMER_LOAD)
        cia->tb.counter = static_cast<uint16_t>((cia->tb.counter & 0xff00) | byte);
      cia_timer_schedule(&cia->tb);
      break;

    case CIA_TBH:
      cia_catch_up_tb(cia, s);
      cia->tb.latch = static_cast<uint16_t>((cia->tb.latch & 0x00ff) | (byte << 8));
      if (!(cia->tb.state & CIA_TIMER_START) || (cia->tb.state & CIA_TIMER_LOAD))
        cia->tb.counter = cia->tb.latch;
      cia_timer_schedule(&cia->tb);
      break;

    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR: {
      const bool to_alarm = cia->regs[CIA_CRB] & CRB_ALARM;
      if (addr == CIA_TOD_HR) {
        byte &= 0x9f;
        // The chip flips AM/PM when 12 is written to the clock.
        if ((byte & 0x1f) == 0x12 && !to_alarm) byte ^= 0x80;
      }
      if (to_alarm) {
        cia->tod_alarm_regs[addr - CIA_TOD_TEN] = byte;
      } else {
        if (addr == CIA_TOD_TEN) cia->tod_stopped = 0;
        if (addr == CIA_TOD_HR) cia->tod_stopped = 1;
        cia->regs[addr] = byte;
      }
      if (!cia->tod_stopped) tod_compare(cia, clk);
      break;
    }

    case CIA_SDR:
      // Underflows due before this write shift with the old register contents.
      if (cia->regs[CIA_CRA] & CRA_SPMODE) cia_catch_up_ta(cia, s);
      cia->regs[CIA_SDR] = byte;
      if (cia->regs[CIA_CRA] & CRA_SPMODE) {
        cia->sdr_waiting = 1;
        cia_timer_schedule(&cia->ta);
      }
      break;

    case CIA_ICR:
      cia_catch_up_ta(cia, s);
      cia_catch_up_tb(cia, s);
      if (byte & 0x80) cia->regs[CIA_ICR] |= byte & 0x7f;
      else cia->regs[CIA_ICR] &= ~(byte & 0x7f);
      if (cia->irq_flags & mask_of(cia) & 0x7f) cia_check_interrupt(cia, clk);
      if ((mask_of(cia) & CIA_IM_TA) || irq_may_change(cia, 0)) cia_timer_schedule(&cia->ta);
      if ((mask_of(cia) & CIA_IM_TB) || irq_may_change(cia, 0)) cia_timer_schedule(&cia->tb);
      break;

    case CIA_CRA:
      // Underflows due before the write toggle PB6 first; the start then sets it.
      cia_catch_up_ta(cia, s);
      if ((byte & CR_START) && !(cia->regs[CIA_CRA] & CR_START)) cia->pb6_toggle = 1;
      cia->ta.state = static_cast<uint16_t>((cia->ta.state & ~CR_STATE_BITS) |
                                            ((byte & CR_STATE_BITS) ^ CIA_TIMER_PHI2));
      cia_timer_schedule(&cia->ta);
      cia->regs[CIA_CRA] = byte & ~CR_LOAD;
      break;

    case CIA_CRB:
      cia_catch_up_ta(cia, s);
      cia_catch_up_tb(cia, s);
      if ((byte & CR_START) && !(cia->regs[CIA_CRB] & CR_START)) cia->pb7_toggle = 1;
      if (byte & CRB_TA_INPUT) {
        // Counting timer A underflows (with or without CNT, which is never driven).
        cia_timer_schedule(&cia->ta);
        cia->tb.state = static_cast<uint16_t>((cia->tb.state & ~CR_STATE_BITS) | (byte & 0x19));
      } else {
        cia->tb.state = static_cast<uint16_t>((cia->tb.state & ~CR_STATE_BITS) |
                                              ((byte & CR_STATE_BITS) ^ CIA_TIMER_PHI2));
      }
      cia_timer_schedule(&cia->tb);
      cia->regs[CIA_CRB] = byte & ~CR_LOAD;
      break;
  }
}

uint8_t cia_read(cia_context_t *cia, uint16_t address) {
  if (cia->pre_read) cia->pre_read();
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t clk = now(cia);
  if (clk > cia->read_clk) {
    cia->read_clk = clk;
    cia->read_offset = 0;
  } else {
    cia->read_offset++;
  }
  const cpu_clock_t r = cia->read_clk + cia->read_offset;

  uint8_t value;
  switch (addr) {
    case CIA_PRA:
      value = read_pa(cia);
      break;
    case CIA_PRB:
      value = read_pb(cia);
      if (cia->pulse_pc) cia->pulse_pc(cia, r);
      value = with_timer_outputs(cia, value, r);
      break;
    case CIA_DDRA:
    case CIA_DDRB:
      value = cia->regs[addr];
      break;
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
      if (!cia->tod_latched) memcpy(cia->tod_latch, cia->regs + CIA_TOD_TEN, 4);
      if (addr == CIA_TOD_TEN) cia->tod_latched = 0;
      if (addr == CIA_TOD_HR) cia->tod_latched = 1;
      value = cia->tod_latch[addr - CIA_TOD_TEN];
      break;
    case CIA_SDR:
      if (cia->read_sdr) cia->read_sdr(cia);
      value = cia->regs[CIA_SDR];
      break;
    case CIA_ICR:
      cia->icr_read_clk = r;
      cia_catch_up_ta(cia, r);
      cia_catch_up_tb(cia, r);
      if (cia->read_icr) cia->read_icr(cia);
      cia_timer_schedule(&cia->ta);
      cia_timer_schedule(&cia->tb);
      value = static_cast<uint8_t>(cia->irq_flags);
      cia->irq_flags = 0;
      drive_line(cia, false, r + 1);
      break;
    default:
      value = read_timer_register(cia, addr, r);
      break;
  }
  cia->last_read = value;
  return value;
}

uint8_t cia_peek(cia_context_t *cia, uint16_t address) {
  if (cia->pre_peek) cia->pre_peek();
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t clk = now(cia);
  switch (addr) {
    case CIA_PRA:
      return read_pa(cia);
    case CIA_PRB:
      return with_timer_outputs(cia, read_pb(cia), clk);
    case CIA_DDRA:
    case CIA_DDRB:
      return cia->regs[addr];
    case CIA_TOD_TEN:
    case CIA_TOD_SEC:
    case CIA_TOD_MIN:
    case CIA_TOD_HR:
      if (!cia->tod_latched) memcpy(cia->tod_latch, cia->regs + CIA_TOD_TEN, 4);
      return cia->regs[addr];
    case CIA_SDR:
      if (cia->read_sdr) cia->read_sdr(cia);
      return cia->regs[CIA_SDR];
    case CIA_ICR:
      cia_catch_up_ta(cia, clk);
      cia_catch_up_tb(cia, clk);
      cia_timer_schedule(&cia->ta);
      cia_timer_schedule(&cia->tb);
      return static_cast<uint8_t>(cia->irq_flags);
    default:
      return read_timer_register(cia, addr, clk);
  }
}

// ---- Pins

void cia_flag_edge(cia_context_t *cia) { flag_now(cia, CIA_IM_FLAG, now(cia)); }

void cia_shift_in(cia_context_t *cia, uint8_t byte) {
  if (cia->regs[CIA_CRA] & CRA_SPMODE) return;
  cia->regs[CIA_SDR] = byte;
  flag_now(cia, CIA_IM_SDR, now(cia));
}

// ---- Alarms and clock guard

void cia_ta_alarm(cpu_clock_t offset, void *data) {
  cia_context_t *cia = static_cast<cia_context_t *>(data);
  ta_alarm_at(cia, now(cia) - offset);
}

void cia_tb_alarm(cpu_clock_t offset, void *data) {
  cia_context_t *cia = static_cast<cia_context_t *>(data);
  tb_alarm_at(cia, now(cia) - offset);
}

void cia_tod_alarm(cpu_clock_t offset, void *data) {
  (void)offset;  // the next tenth counts from when the tick ran
  cia_context_t *cia = static_cast<cia_context_t *>(data);
  const cpu_clock_t clk = now(cia);
  cia->tod_next_tick = clk + tick_period(cia);
  alarm_set(cia->tod_alarm, cia->tod_next_tick);
  if (cia->tod_stopped) return;
  tod_tick(cia);
  tod_compare(cia, clk);
}

void cia_clock_overflow(cpu_clock_t amount, void *data) {
  cia_context_t *cia = static_cast<cia_context_t *>(data);
  if (!cia->enabled) return;
  // The guard has already lowered the CPU clock. The CPU's own callback, registered
  // before any chip, runs after this one, so the alarm context is still in the old time
  // base while the timers catch up (at a frame end nothing is due anyway).
  const cpu_clock_t before = now(cia) + amount;
  cia_catch_up_ta(cia, before);
  cia_catch_up_tb(cia, before);
  cia_timer_rebase_clock(&cia->ta, amount);
  cia_timer_rebase_clock(&cia->tb, amount);
  cia->icr_read_clk = cia->icr_read_clk > amount ? cia->icr_read_clk - amount : 0;
  cia->read_clk = cia->read_clk > amount ? cia->read_clk - amount : 0;
  if (cia->tod_next_tick)
    cia->tod_next_tick = cia->tod_next_tick > amount ? cia->tod_next_tick - amount : 0;
}

// ---- Snapshot

namespace {

// An ICR read more cycles back than this no longer matters and is not recorded.
constexpr cpu_clock_t ICR_READ_HORIZON = 121;

// Everything a module holds, read completely before anything is applied.
struct cia_module_t {
  uint8_t ports[4];  // PRA, PRB, DDRA, DDRB
  uint16_t ta_counter, tb_counter;
  uint8_t regs8[8];  // TOD tenths..hours, SDR, mask, CRA, CRB
  uint16_t ta_latch, tb_latch;
  uint8_t flags;
  uint8_t status;
  uint8_t shift_count;
  uint8_t tod_alarm[4];
  uint8_t icr_distance;
  uint8_t tod_bits;
  uint8_t tod_latch[4];
  uint32_t tod_next;
  uint16_t ta_state, tb_state;
  uint8_t shift_byte, sdr_waiting;
  uint8_t line;
  bool has_line;
};

// The module's fields, for writing and reading alike.
template <class IO>
void module_fields(IO &io, cia_module_t &d) {
  io.bytes(d.ports, 4);
  io.word(d.ta_counter);
  io.word(d.tb_counter);
  io.bytes(d.regs8, 8);
  io.word(d.ta_latch);
  io.word(d.tb_latch);
  io.byte(d.flags);
  io.byte(d.status);
  io.byte(d.shift_count);
  io.bytes(d.tod_alarm, 4);
  io.byte(d.icr_distance);
  io.byte(d.tod_bits);
  io.bytes(d.tod_latch, 4);
  io.dword(d.tod_next);
  // 1.0 has no state words: the reader derives them from the control registers.
  if (io.minor >= 1) {
    io.word(d.ta_state);
    io.word(d.tb_state);
  }
  if (io.minor >= 2) {
    io.byte(d.shift_byte);
    io.byte(d.sdr_waiting);
  }
  // Older modules end before the line state.
  d.has_line = io.trailing_byte(d.line);
}

int read_module(snapshot_module_handle_t *m, uint8_t major, uint8_t minor, cia_module_t *d) {
  snapshot_reader_t io(m, major, minor);
  module_fields(io, *d);
  if (!io.ok()) return -1;
  if (minor < 1) {
    d->ta_state = derived_timer_state(d->regs8[CIA_CRA - CIA_TOD_TEN], false);
    d->tb_state = derived_timer_state(d->regs8[CIA_CRB - CIA_TOD_TEN], true);
  }

  // Values the chip can never hold.
  if ((d->ta_state | d->tb_state) & ~CIA_TIMER_STATE_MASK) return -1;
  if (d->shift_count > 14 || d->sdr_waiting > 1) return -1;
  if (d->icr_distance != 0 && d->icr_distance < 128) return -1;
  if (d->has_line && d->line > 1) return -1;
  return 0;
}

}  // namespace

int cia_snapshot_write(cia_context_t *cia, snapshot_file_t *s) {
  const cpu_clock_t clk = now(cia);
  cia_catch_up_ta(cia, clk);
  cia_catch_up_tb(cia, clk);

  cia_module_t d{};
  d.ports[0] = cia->regs[CIA_PRA];
  d.ports[1] = cia->regs[CIA_PRB];
  d.ports[2] = cia->regs[CIA_DDRA];
  d.ports[3] = cia->regs[CIA_DDRB];
  d.ta_counter = cia->ta.counter;
  d.tb_counter = cia->tb.counter;
  memcpy(d.regs8, cia->regs + CIA_TOD_TEN, 8);
  d.ta_latch = cia->ta.latch;
  d.tb_latch = cia->tb.latch;
  d.flags = static_cast<uint8_t>(cia->irq_flags);
  d.status = static_cast<uint8_t>((cia->pb7_toggle ? 0x80 : 0) | (cia->pb6_toggle ? 0x40 : 0) |
                                  ((cia->tb.state & CIA_TIMER_UNDERFLOW) ? 0x08 : 0) |
                                  ((cia->ta.state & CIA_TIMER_UNDERFLOW) ? 0x04 : 0));
  d.shift_count = static_cast<uint8_t>(cia->shift_count);
  memcpy(d.tod_alarm, cia->tod_alarm_regs, 4);
  if (cia->icr_read_clk != 0 && cia->icr_read_clk <= clk &&
      clk - cia->icr_read_clk < ICR_READ_HORIZON)
    d.icr_distance = static_cast<uint8_t>(128 + (clk - cia->icr_read_clk));
  d.tod_bits = static_cast<uint8_t>((cia->tod_latched ? 1 : 0) | (cia->tod_stopped ? 2 : 0));
  memcpy(d.tod_latch, cia->tod_latch, 4);
  d.tod_next = cia->tod_next_tick > clk ? cia->tod_next_tick - clk : 0;
  d.ta_state = cia->ta.state;
  d.tb_state = cia->tb.state;
  d.shift_byte = cia->shift_byte;
  d.sdr_waiting = static_cast<uint8_t>(cia->sdr_waiting);
  d.line = cia->irq_line;

  return snapshot_write_module(s, cia->name, CIA_SNAPSHOT_MAJOR, CIA_SNAPSHOT_MINOR,
                               [&](snapshot_writer_t &io) { module_fields(io, d); });
}

int cia_snapshot_read(cia_context_t *cia, snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, cia->name, &major, &minor);
  if (!m) return -1;
  if (major != CIA_SNAPSHOT_MAJOR) {
    log_error(cia->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
              CIA_SNAPSHOT_MAJOR, CIA_SNAPSHOT_MINOR);
    snapshot_module_finish(m);
    return -1;
  }

  cia_module_t d{};
  const int result = read_module(m, major, minor, &d);
  if (snapshot_module_finish(m) < 0 || result < 0) {
    log_error(cia->log, "Snapshot module %s is damaged.", cia->name);
    return -1;
  }

  // Everything was read and checked: now the chip takes it.
  const cpu_clock_t c = now(cia);
  cia_reset(cia);

  cia->regs[CIA_PRA] = d.ports[0];
  cia->regs[CIA_PRB] = d.ports[1];
  cia->regs[CIA_DDRA] = d.ports[2];
  cia->regs[CIA_DDRB] = d.ports[3];
  const uint8_t pa = d.ports[0] | static_cast<uint8_t>(~d.ports[2]);
  const uint8_t pb = d.ports[1] | static_cast<uint8_t>(~d.ports[3]);
  cia->last_pa = static_cast<uint8_t>(~pa);
  if (cia->undump_pa) cia->undump_pa(cia, c, pa);
  cia->last_pa = pa;
  cia->last_pb = static_cast<uint8_t>(~pb);
  if (cia->undump_pb) cia->undump_pb(cia, c, pb);
  cia->last_pb = pb;

  memcpy(cia->regs + CIA_TOD_TEN, d.regs8, 8);
  cia->regs[CIA_ICR] &= 0x7f;
  cia->regs[CIA_CRA] &= ~CR_LOAD;
  cia->regs[CIA_CRB] &= ~CR_LOAD;
  cia->irq_flags = d.flags & (0x1f | CIA_IM_SET);
  cia->pb7_toggle = (d.status >> 7) & 1;
  cia->pb6_toggle = (d.status >> 6) & 1;
  cia->shift_count = d.shift_count;
  memcpy(cia->tod_alarm_regs, d.tod_alarm, 4);
  cia->icr_read_clk = d.icr_distance ? c - (d.icr_distance - 128u) : 0;
  cia->tod_latched = d.tod_bits & 1;
  cia->tod_stopped = (d.tod_bits >> 1) & 1;
  memcpy(cia->tod_latch, d.tod_latch, 4);
  // A tick further away than one period cannot be pending.
  const uint32_t tod_next = d.tod_next < tick_period(cia) ? d.tod_next : tick_period(cia);
  cia->tod_next_tick = c + tod_next;
  alarm_set(cia->tod_alarm, cia->tod_next_tick);

  cia_timer_restore(&cia->ta, c, d.ta_counter, d.ta_latch, d.ta_state);
  cia_timer_restore(&cia->tb, c, d.tb_counter, d.tb_latch, d.tb_state);

  cia->shift_byte = d.shift_byte;
  cia->sdr_waiting = d.sdr_waiting;

  // Without the line byte the flagged bit tells whether the line was asserted.
  const uint8_t line = d.has_line ? d.line : ((d.flags & CIA_IM_SET) ? 1 : 0);
  cia->irq_line = line && cia->irq_kind != CIA_INTERRUPT_NONE ? 1 : 0;
  if (cia->restore_int) cia->restore_int(cia, cia->irq_line ? cia->irq_kind : CIA_INTERRUPT_NONE);
  return 0;
}
