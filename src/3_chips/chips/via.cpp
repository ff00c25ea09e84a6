// MOS 6522 VIA chip core: registers, timers, handshake lines, interrupts, snapshot module.
#include "chips/via.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Answers register accesses, control-line edges, alarms and clock shifts for one context, working
// out timer values on demand from stored clocks. Stores act one clock before the CPU's current one
// and reads at the current one, and registers 4 to 14 first let timer interrupts due by then fire.
// Timer 1's zero clock and PB7 state lag until t1_update catches them up, which has to happen
// under the old latch and ACR before either changes. Flag changes reach the CPU through
// update_irq. via_prepare, via_init and via_reset run in that order before anything else is used.
constexpr uint8_t ACR_T1_FREE_RUN = 0x40;
constexpr uint8_t ACR_T1_PB7 = 0x80;

inline cpu_clock_t now(const via_context_t *via) { return *via->clk_ptr; }

// Bits set as inputs come out as 1. With PRA $05 and DDRA $0F the result is $05 | $F0 = $F5.
inline uint8_t pra_out(const via_context_t *via) {
  return via->regs[VIA_PRA] | static_cast<uint8_t>(~via->regs[VIA_DDRA]);
}
inline uint8_t prb_out(const via_context_t *via) {
  return via->regs[VIA_PRB] | static_cast<uint8_t>(~via->regs[VIA_DDRB]);
}

// PCR: CA2 / CB2 as an independent-interrupt input, handshake or pulse output, pulse output.
inline bool ca2_independent(uint8_t pcr) { return (pcr & 0x0a) == 0x02; }
// Bit 7 clear makes CB2 an input and bit 5 makes it independent; bit 6, the edge choice, is left
// out of the mask so both edges match. The CA2 tests use the same layout four bits lower.
inline bool cb2_independent(uint8_t pcr) { return (pcr & 0xa0) == 0x20; }
inline bool ca2_handshake_or_pulse(uint8_t pcr) { return (pcr & 0x0c) == 0x08; }
inline bool cb2_handshake_or_pulse(uint8_t pcr) { return (pcr & 0xc0) == 0x80; }
inline bool ca2_pulse(uint8_t pcr) { return (pcr & 0x0e) == 0x0a; }
inline bool cb2_pulse(uint8_t pcr) { return (pcr & 0xe0) == 0xa0; }
inline bool ca2_handshake(uint8_t pcr) { return (pcr & 0x0e) == 0x08; }
inline bool cb2_handshake(uint8_t pcr) { return (pcr & 0xe0) == 0x80; }

// The slot is called on every run, even when the level has not changed, and gets either irq_kind
// or VIA_INTERRUPT_NONE. Call it after a change to ifr or ier that can affect the line.
void update_irq(via_context_t *via) {
  const int kind = (via->ifr & via->ier & 0x7f) ? via->irq_kind : VIA_INTERRUPT_NONE;
  if (via->set_int) via->set_int(via, via->irq_source, kind);
}

// The state is stored before the slot runs, so an owner that looks at ca2_state from its slot sees
// the new level.
void set_ca2(via_context_t *via, uint32_t level) {
  via->ca2_state = level;
  if (via->set_ca2) via->set_ca2(via, static_cast<int>(level));
}
void set_cb2(via_context_t *via, uint32_t level) {
  via->cb2_state = level;
  if (via->set_cb2) via->set_cb2(via, static_cast<int>(level));
}

// A latch of N gives N + 2 clocks: the counter shows N down to 0 and then $FFFF for one clock
// before it reloads.
inline uint32_t t1_period(const via_context_t *via) { return via->t1_latch + 2; }

// Brings timer 1's zero clock and PB7 state up to t.
void t1_update(via_context_t *via, cpu_clock_t t) {
  // A zero passage exactly at t is not consumed here. It stays in t1_zero_clk, and t1_zero_now
  // accounts for it in the PB7 output.
  const cpu_clock_t z = via->t1_zero_clk;
  if (z >= t) return;
  const uint32_t period = t1_period(via);
  // Counts passages from z up to but not including t. With latch 3 (period 5), z = 100 and t =
  // 106, this is (6 + 4) / 5 = 2, for clocks 100 and 105.
  const uint32_t n = (t - z + via->t1_latch + 1) / period;  // zero passages since z
  if (!(via->regs[VIA_ACR] & ACR_T1_FREE_RUN)) {
    // A passage that fell on the clock of the last ACR store is discounted through t1_zero_at_acr.
    // A low PB7 state means the one-shot was still running, so a single passage ends it.
    if (n - via->t1_zero_at_acr >= 2 || via->pb7 == 0) {
      via->t1_oneshot_done = 1;
      via->t1_zero_at_acr = 0;
    }
  }
  // PB7 toggles once per passage, so only the parity of the count matters.
  via->pb7 ^= n & 1;
  // r is the distance from the clock after the latest passage, and the new zero clock is the first
  // passage at or after t. In the example above r = 5 % 5 = 0, giving 106 + 3 + 1 = 110. An r of 0
  // means the clock just before t was a passage.
  const uint32_t r = (t - z - 1) % period;
  via->t1_zero_clk = t + via->t1_latch + 1 - r;
  if (r == 0) via->t1_zero_at_update = 1;
}

cpu_clock_t t1_next_zero_after(const via_context_t *via, cpu_clock_t a);

// The update an access at t runs before it looks at PB7 or changes the latch.
void t1_update_for_access(via_context_t *via, cpu_clock_t t) {
  // Both flags describe this access alone, so they are cleared before t1_update, which returns
  // early when no passage lies behind t.
  via->t1_zero_now = 0;
  via->t1_zero_at_update = 0;
  t1_update(via, t);
  via->t1_zero_now = via->t1_zero_clk == t ? 1 : 0;
  // The latch registers are compared only after the update, because passages before t must be
  // counted with the old period. Callers therefore write the register first and then call this.
  const uint32_t latch = via->regs[VIA_T1LL] | (via->regs[VIA_T1LH] << 8);
  if (latch == via->t1_latch) return;
  via->t1_latch = latch;
  // A pending free-running interrupt beyond the coming zero passage follows the new period.
  if (via->t1_int_clk) {
    via->t1_int_clk = t1_next_zero_after(via, t);
    alarm_set(via->t1_alarm, via->t1_int_clk);
  }
}

uint16_t t1_counter(const via_context_t *via, cpu_clock_t c) {
  const cpu_clock_t z = via->t1_zero_clk;
  // At the zero clock itself this wraps to $FFFF, and one clock earlier it gives 0.
  if (c <= z) return static_cast<uint16_t>(z - c - 1);
  // Works even when t1_zero_clk is stale: the clock after a passage shows the latch, and the count
  // falls from there, wrapping to $FFFF at the next passage.
  return static_cast<uint16_t>(via->t1_latch - (c - z - 1) % t1_period(via));
}

uint16_t t2_counter(const via_context_t *via, cpu_clock_t c) {
  // The cast keeps the low 16 bits, so timer 2 goes on counting down through $FFFF after its
  // interrupt without any reload.
  return static_cast<uint16_t>(via->t2_zero_clk - c - 2);
}

// The first zero passage of timer 1 after clock a.
cpu_clock_t t1_next_zero_after(const via_context_t *via, cpu_clock_t a) {
  const cpu_clock_t z = via->t1_zero_clk;
  if (z > a) return z;
  const uint32_t period = t1_period(via);
  // Steps whole periods from z and lands strictly after a. With z = 100, period 5 and a = 105 the
  // result is 100 + (1 + 1) * 5 = 110.
  return z + ((a - z) / period + 1) * period;
}

void t1_fire(via_context_t *via) {
  if (via->regs[VIA_ACR] & ACR_T1_FREE_RUN) {
    // The next interrupt is measured from the one that was due, not from the current clock, so a
    // late alarm causes no drift. PB7 is not touched here; t1_update counts the same passage
    // later.
    via->t1_int_clk = t1_next_zero_after(via, via->t1_int_clk);
    alarm_set(via->t1_alarm, via->t1_int_clk);
  } else {
    alarm_unset(via->t1_alarm);
    via->t1_int_clk = 0;
  }
  via->ifr |= VIA_IM_T1;
  update_irq(via);
}

void t2_fire(via_context_t *via) {
  // Timer 2 has no free-running case: it interrupts once and needs another T2CH store to be armed
  // again.
  alarm_unset(via->t2_alarm);
  via->t2_int_clk = 0;
  via->ifr |= VIA_IM_T2;
  update_irq(via);
}

// Runs this chip's timer alarms due by t, earliest first, as the CPU loop would have had
// the access come later.
[[gnu::noinline]] void fire_due_alarms(via_context_t *via, cpu_clock_t t) {
  // Loops because a free-running timer 1 may be due several times by t. Each t1_fire moves its
  // clock on by at least 2 or clears it, so the loop ends. On a tie timer 1 goes first.
  for (;;) {
    const cpu_clock_t a = via->t1_int_clk ? via->t1_int_clk : CLOCK_MAX;
    const cpu_clock_t b = via->t2_int_clk ? via->t2_int_clk : CLOCK_MAX;
    if (a <= t && a <= b) t1_fire(via);
    else if (b <= t) t2_fire(via);
    else break;
  }
}

// Mostly neither is due: a clock of 0 (none pending) wraps to the largest.
inline void run_due_alarms(via_context_t *via, cpu_clock_t t) {
  if (via->t1_int_clk - 1 < t || via->t2_int_clk - 1 < t) fire_due_alarms(via, t);
}

void store_port_a(via_context_t *via, uint16_t addr) {
  // The output is recomputed from both registers, so a DDRA store reports changed pins just as an
  // ORA store does. last_pa is updated after the slot, which still receives the previous output.
  const uint8_t out = pra_out(via);
  if (via->store_pra) via->store_pra(via, out, via->last_pa, addr);
  via->last_pa = out;
}

void store_port_b(via_context_t *via, uint16_t addr) {
  const uint8_t out = prb_out(via);
  if (via->store_prb) via->store_prb(via, out, via->last_pb, addr);
  via->last_pb = out;
}

// Port A access side effects shared by ORA stores and IRA reads.
void port_a_handshake(via_context_t *via) {
  const uint8_t pcr = via->regs[VIA_PCR];
  via->ifr &= ~VIA_IM_CA1;
  // In independent mode a port access leaves the CA2 flag set, and it has to be cleared by a store
  // to IFR.
  if (!ca2_independent(pcr)) via->ifr &= ~VIA_IM_CA2;
  if (ca2_handshake_or_pulse(pcr)) {
    set_ca2(via, 0);
    // In pulse mode the line goes low and high within the same access, so the owner sees two slot
    // calls and no clock passes between them. In handshake mode it stays low until the active CA1
    // edge arrives in via_signal.
    if (ca2_pulse(pcr)) set_ca2(via, 1);
  }
  // With both sources disabled the cleared flags cannot affect the line, so the slot call is
  // saved.
  if (via->ier & (VIA_IM_CA1 | VIA_IM_CA2)) update_irq(via);
}

// Inline: a drive's idle loop reads and writes port B on every pass.
[[gnu::always_inline]] inline void port_b_handshake(via_context_t *via, bool drive_cb2) {
  const uint8_t pcr = via->regs[VIA_PCR];
  via->ifr &= ~VIA_IM_CB1;
  if (!cb2_independent(pcr)) via->ifr &= ~VIA_IM_CB2;
  // Only stores pass drive_cb2 as true; a port B read clears the flags but leaves CB2 alone.
  if (drive_cb2 && cb2_handshake_or_pulse(pcr)) {
    set_cb2(via, 0);
    if (cb2_pulse(pcr)) set_cb2(via, 1);
  }
  if (via->ier & (VIA_IM_CB1 | VIA_IM_CB2)) update_irq(via);
}

uint8_t read_port_a(via_context_t *via, uint16_t addr) {
  // Unlike port B, the value is returned as the slot gives it, without mixing in the output
  // register by DDRA.
  const uint8_t v = via->read_pra ? via->read_pra(via, addr) : pra_out(via);
  via->last_in_a = v;
  return v;
}

// IRB at t: input pins where DDRB says input, the output register elsewhere, PB7 from
// timer 1 when ACR asks for it.
uint8_t read_port_b(via_context_t *via, cpu_clock_t t) {
  const uint8_t pins = via->read_prb ? via->read_prb(via) : prb_out(via);
  via->last_in_b = pins;
  const uint8_t ddrb = via->regs[VIA_DDRB];
  uint8_t v = static_cast<uint8_t>((pins & ~ddrb) | (via->regs[VIA_PRB] & ddrb));
  if (via->regs[VIA_ACR] & ACR_T1_PB7) {
    t1_update_for_access(via, t);
    // pb7 does not yet include a passage at this very clock, so t1_zero_now flips it for the read.
    // A finished one-shot forces the level high. The result replaces bit 7 whatever DDRB says.
    const uint32_t pb7 = (via->pb7 ^ via->t1_zero_now) | via->t1_oneshot_done;
    v = static_cast<uint8_t>((v & 0x7f) | (pb7 ? 0x80 : 0));
  }
  return v;
}

void store_acr(via_context_t *via, uint8_t v, cpu_clock_t s, uint16_t addr) {
  const uint8_t a = via->regs[VIA_ACR];
  // Must run while regs still holds the old ACR, since t1_update picks the one-shot or
  // free-running rules from it.
  t1_update_for_access(via, s);
  // Turning the PB7 output on starts it high: the output XORs t1_zero_now back in, so the result
  // is 1 unless the free-run change below flips it.
  if (((a ^ v) & ACR_T1_PB7) && (v & ACR_T1_PB7)) via->pb7 = via->t1_zero_now ^ 1;
  if ((a ^ v) & ACR_T1_FREE_RUN) {
    via->pb7 ^= via->t1_zero_at_acr;
    if ((v & ACR_T1_FREE_RUN) && (via->t1_zero_now || via->t1_zero_at_update)) {
      if (via->t1_latch != 0) {
        via->t1_oneshot_done = 1;
      } else {
        via->t1_oneshot_done = 0;
        if ((a & ACR_T1_PB7) && via->t1_zero_now && !via->t1_zero_at_update) via->pb7 ^= 1;
      }
    }
  }
  // t1_zero_clk still equals s in this case, so the next update will count this passage. This
  // remembers it so that the one-shot test can discount it.
  via->t1_zero_at_acr = via->t1_zero_now;
  via->regs[VIA_ACR] = v;
  if (via->store_acr) via->store_acr(via, v, addr);
}

void store_register(via_context_t *via, uint16_t address, uint8_t byte) {
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t s = now(via) - 1;  // the store acts in the write cycle
  // Timer events due by the write cycle happen before it.
  if (addr >= VIA_T1CL && addr <= VIA_IER) run_due_alarms(via, s);

  switch (addr) {
    case VIA_PRB:
      port_b_handshake(via, true);
      via->regs[VIA_PRB] = byte;
      store_port_b(via, address);
      break;
    case VIA_DDRB:
      via->regs[VIA_DDRB] = byte;
      store_port_b(via, address);
      break;
    case VIA_PRA:
      // The handshake runs before the new byte is stored, so the CA2 slot still sees the old port
      // A registers.
      port_a_handshake(via);
      [[fallthrough]];
    case VIA_PRA_NHS:
      via->regs[VIA_PRA] = byte;
      via->regs[VIA_PRA_NHS] = byte;
      store_port_a(via, VIA_PRA);
      break;
    case VIA_DDRA:
      via->regs[VIA_DDRA] = byte;
      store_port_a(via, address);
      break;
    case VIA_T1CL:
    // Both addresses write only the low latch. The running count goes on, and the new value takes
    // effect at the next reload.
    case VIA_T1LL:
      via->regs[VIA_T1LL] = byte;
      t1_update_for_access(via, s);
      break;
    case VIA_T1CH:
      via->regs[VIA_T1LH] = byte;
      t1_update_for_access(via, s);
      // This store loads the counter. With latch $0010 and s = 1000 the zero clock is 1018: the
      // counter reads $0010 at 1001, 0 at 1017 and $FFFF at 1018, when the interrupt is due.
      via->t1_zero_clk = s + via->t1_latch + 2;
      via->t1_int_clk = via->t1_zero_clk;
      alarm_set(via->t1_alarm, via->t1_int_clk);
      // PB7 goes low for the length of the period; the passage at the end raises it.
      via->pb7 = 0;
      via->t1_oneshot_done = 0;
      via->ifr &= ~VIA_IM_T1;
      update_irq(via);
      break;
    // Changes the high latch and clears the timer 1 flag, but unlike T1CH it does not restart the
    // count.
    case VIA_T1LH:
      via->regs[VIA_T1LH] = byte;
      t1_update_for_access(via, s);
      via->ifr &= ~VIA_IM_T1;
      update_irq(via);
      break;
    case VIA_T2CL:
      via->regs[VIA_T2CL] = byte;
      via->t2_latch = static_cast<uint32_t>(via->regs[VIA_T2CH] << 8) | byte;
      if (via->store_t2l) via->store_t2l(via, byte);
      break;
    case VIA_T2CH:
      via->regs[VIA_T2CH] = byte;
      via->t2_latch = via->regs[VIA_T2CL] | static_cast<uint32_t>(byte << 8);
      // The interrupt comes one clock before t2_zero_clk, when the counter reads $FFFF. With latch
      // 5 and s = 1000 the counter reads 5 at 1001, and the interrupt is due at 1007 with
      // t2_zero_clk at 1008.
      via->t2_zero_clk = s + via->t2_latch + 3;
      via->t2_int_clk = s + via->t2_latch + 2;
      alarm_set(via->t2_alarm, via->t2_int_clk);
      via->ifr &= ~VIA_IM_T2;
      update_irq(via);
      break;
    case VIA_SR:
      via->regs[VIA_SR] = byte;
      if (via->store_sr) via->store_sr(via, byte, address);
      break;
    case VIA_ACR:
      store_acr(via, byte, s, address);
      break;
    case VIA_PCR:
      // Only the fixed-low output mode (binary 110) pulls the line low; every other mode sets it
      // high.
      set_ca2(via, (byte & 0x0e) == 0x0c ? 0 : 1);
      set_cb2(via, (byte & 0xe0) == 0xc0 ? 0 : 1);
      // The slot runs before the register changes, so it can still find the old PCR in regs. The
      // ACR slot is called after its register has changed.
      if (via->store_pcr) via->store_pcr(via, byte, address);
      via->regs[VIA_PCR] = byte;
      break;
    case VIA_IFR:
      // Writing a 1 clears that flag and a 0 leaves it, so storing $40 clears only timer 1.
      via->ifr &= ~static_cast<uint32_t>(byte);
      update_irq(via);
      break;
    case VIA_IER:
      // Bit 7 chooses the direction: $C0 enables timer 1, $40 disables it, and the other enables
      // keep their state.
      if (byte & 0x80)
        via->ier |= byte & 0x7f;
      else
        via->ier &= ~static_cast<uint32_t>(byte);
      via->ier &= 0x7f;
      update_irq(via);
      break;
  }
}

}  // namespace

// ---- Life cycle

void via_prepare(via_context_t *via) {
  // Resetting the log channel makes via_init open one, and null alternative names keep
  // via_snapshot_read from trying them.
  via->read_clk = 0;
  via->read_offset = 0;
  via->last_read = 0;
  via->log = LOG_CHANNEL_NONE;
  via->alt_module_name1 = nullptr;
  via->alt_module_name2 = nullptr;
}

// Needs name filled in, because the alarms and the interrupt source are named after it. A null
// status or guard skips that registration. Timer and register state is set up by via_reset, not
// here.
void via_init(via_context_t *via, alarm_context_t *alarms, interrupt_status_t *status,
              clock_guard_t *guard) {
  if (via->log == LOG_CHANNEL_NONE) via->log = log_open(via->module_name ? via->module_name : via->name);
  char *t1_name = mem_sprintf("%sT1", via->name);
  char *t2_name = mem_sprintf("%sT2", via->name);
  via->t1_alarm = alarm_new(alarms, t1_name, via_t1_alarm, via);
  via->t2_alarm = alarm_new(alarms, t2_name, via_t2_alarm, via);
  mem_free(t1_name);
  mem_free(t2_name);
  if (status) via->irq_source = interrupt_register_source(status, via->name);
  if (guard) clock_guard_add_callback(guard, via_clock_overflow, via);
}

void via_reset(via_context_t *via) {
  const cpu_clock_t clk = now(via);
  for (unsigned int i = 0; i < 4; i++) via->regs[i] = 0;
  for (unsigned int i = 4; i < 10; i++) via->regs[i] = 0xff;
  for (unsigned int i = 11; i < 16; i++) via->regs[i] = 0;  // SR kept
  via->t1_latch = 0xffff;
  via->t2_latch = 0xffff;
  // With the zero clocks at the current clock, timer 1 reads $FFFF now and timer 2 reads $FFFE.
  // Both count from here, but no interrupt is pending until a high counter byte is stored.
  via->t1_zero_clk = clk;
  via->t2_zero_clk = clk;
  via->t1_int_clk = 0;
  via->t2_int_clk = 0;
  via->read_clk = 0;
  via->read_offset = 0;
  via->ifr = 0;
  via->ier = 0;
  via->pb7 = 0;
  via->t1_zero_now = 0;
  via->t1_oneshot_done = 0;
  via->t1_zero_at_update = 0;
  via->t1_zero_at_acr = 0;
  alarm_unset(via->t1_alarm);
  alarm_unset(via->t2_alarm);
  update_irq(via);
  // Matches what pra_out and prb_out give with both direction registers at 0, so the next port
  // store passes a correct previous value.
  via->last_pa = 0xff;
  via->last_pb = 0xff;
  set_ca2(via, 1);
  set_cb2(via, 1);
  if (via->reset) via->reset(via);
  via->enabled = 1;
}

void via_disable(via_context_t *via) {
  alarm_unset(via->t1_alarm);
  alarm_unset(via->t2_alarm);
  // Clearing these as well as the alarms keeps run_due_alarms from firing the timers on a later
  // register access.
  via->t1_int_clk = 0;
  via->t2_int_clk = 0;
  via->enabled = 0;
}

// Takes the names, owner_data and the context itself, so all of them must come from the mem_
// allocator and must not be used afterwards. Null is accepted.
void via_free(via_context_t *via) {
  if (!via) return;
  if (via->log >= 0) log_close(via->log);
  mem_free(via->owner_data);
  mem_free(via->name);
  mem_free(via->module_name);
  mem_free(via->alt_module_name1);
  mem_free(via->alt_module_name2);
  mem_free(via);
}

// ---- Register access

void via_store(via_context_t *via, uint16_t addr, uint8_t byte) {
  // The flag is cleared first so the double store happens once. With the clock at 501 the old
  // value is stored at 499 and the new byte at 500. The first store has real effects: on IFR it
  // clears the flags that were just read.
  if (via->rmw_flag_ptr && *via->rmw_flag_ptr) {
    // The read-modify-write instruction writes the old value back one cycle earlier.
    *via->rmw_flag_ptr = 0;
    (*via->clk_ptr)--;
    store_register(via, addr, via->last_read);
    (*via->clk_ptr)++;
  }
  store_register(via, addr, byte);
}

uint8_t via_read(via_context_t *via, uint16_t address) {
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t clk = now(via);
  // Repeated reads at one clock value are spread over successive cycles: two reads at clock 500
  // act at 500 and 501, so the second sees the timers one count lower.
  if (clk > via->read_clk) {
    via->read_clk = clk;
    via->read_offset = 0;
  } else {
    via->read_offset++;
  }
  const cpu_clock_t r = via->read_clk + via->read_offset;
  if (addr >= VIA_T1CL && addr <= VIA_IER) run_due_alarms(via, r);

  uint8_t value;
  switch (addr) {
    case VIA_PRB:
      port_b_handshake(via, false);
      value = read_port_b(via, r);
      break;
    case VIA_PRA:
      port_a_handshake(via);
      value = read_port_a(via, address);
      break;
    case VIA_PRA_NHS:
      value = read_port_a(via, address);
      break;
    case VIA_T1CL:
      // Due alarms have already run, so a timer 1 interrupt falling on this cycle is raised and
      // then cleared by the read.
      via->ifr &= ~VIA_IM_T1;
      update_irq(via);
      value = t1_counter(via, r) & 0xff;
      break;
    case VIA_T1CH:
      value = t1_counter(via, r) >> 8;
      break;
    case VIA_T2CL:
      via->ifr &= ~VIA_IM_T2;
      update_irq(via);
      value = t2_counter(via, r) & 0xff;
      break;
    case VIA_T2CH:
      value = t2_counter(via, r) >> 8;
      break;
    case VIA_IFR:
      // Bit 7 is never stored in ifr; it is worked out here and reads 1 while an enabled flag is
      // set.
      value = static_cast<uint8_t>(via->ifr | ((via->ifr & via->ier) ? 0x80 : 0));
      break;
    case VIA_IER:
      value = static_cast<uint8_t>(via->ier | 0x80);
      break;
    default:
      value = via->regs[addr];
      break;
  }
  via->last_read = value;
  return value;
}

uint8_t via_peek(via_context_t *via, uint16_t address) {
  const unsigned int addr = address & 0x0f;
  const cpu_clock_t clk = now(via);
  // Due timer events are still fired so that the flags shown are current. last_read and the read
  // clock are left alone.
  run_due_alarms(via, clk);
  switch (addr) {
    case VIA_PRB:
      return read_port_b(via, clk);
    case VIA_PRA:
    case VIA_PRA_NHS:
      return read_port_a(via, address);
    case VIA_T1CL:
      return t1_counter(via, clk) & 0xff;
    case VIA_T1CH:
      return t1_counter(via, clk) >> 8;
    case VIA_T2CL:
      return t2_counter(via, clk) & 0xff;
    case VIA_T2CH:
      return t2_counter(via, clk) >> 8;
    case VIA_IFR:
      return static_cast<uint8_t>(via->ifr | ((via->ifr & via->ier) ? 0x80 : 0));
    case VIA_IER:
      return static_cast<uint8_t>(via->ier | 0x80);
    default:
      return via->regs[addr];
  }
}

// ---- Control lines

void via_signal(via_context_t *via, unsigned int line, int edge) {
  const uint8_t pcr = via->regs[VIA_PCR];
  const unsigned int e = edge ? 1 : 0;
  switch (line) {
    case VIA_SIG_CA1:
      // PCR bit 0 selects the active edge, 1 for rising. Any other edge leaves the flag and the
      // handshake line unchanged.
      if (e != (pcr & 0x01u)) return;
      // The active CA1 edge ends a handshake by returning CA2 high after a port A access pulled it
      // low.
      if (ca2_handshake(pcr) && !via->ca2_state) set_ca2(via, 1);
      via->ifr |= VIA_IM_CA1;
      break;
    case VIA_SIG_CA2:
      // Bit 3 set makes CA2 an output, so outside edges on it are ignored.
      if (pcr & 0x08) return;
      if (e == ((pcr >> 2) & 1u)) via->ifr |= VIA_IM_CA2;
      break;
    case VIA_SIG_CB1:
      if (e != ((pcr >> 4) & 1u)) return;
      if (cb2_handshake(pcr) && !via->cb2_state) set_cb2(via, 1);
      via->ifr |= VIA_IM_CB1;
      break;
    case VIA_SIG_CB2:
      if (pcr & 0x80) return;
      if (e == ((pcr >> 6) & 1u)) via->ifr |= VIA_IM_CB2;
      break;
    default:
      return;
  }
  update_irq(via);
}

// ---- Alarms and clock guard

void via_t1_alarm(cpu_clock_t offset, void *data) {
  (void)offset;  // the interrupt clock says when it was due
  t1_fire(static_cast<via_context_t *>(data));
}

void via_t2_alarm(cpu_clock_t offset, void *data) {
  (void)offset;
  t2_fire(static_cast<via_context_t *>(data));
}

void via_clock_overflow(cpu_clock_t amount, void *data) {
  via_context_t *via = static_cast<via_context_t *>(data);
  if (!via->enabled) return;
  // The guard has already lowered the CPU clock. Timer 1's zero clock moves only on an
  // update, so a free-running timer is brought up to the old clock first; after that it
  // lies at most one period ahead and simply shifts.
  const cpu_clock_t clk = now(via);
  const cpu_clock_t before = clk + amount;
  // Without this, a zero clock left far behind could be smaller than amount and wrap when lowered.
  t1_update(via, before);
  via->t1_zero_clk -= amount;
  // Timer 2 keeps counting modulo 16 bits: only its phase matters.
  via->t2_zero_clk = clk + ((via->t2_zero_clk - before) & 0xffff);
  // 0 stands for no pending interrupt and must not be shifted.
  if (via->t1_int_clk) via->t1_int_clk -= amount;
  if (via->t2_int_clk) via->t2_int_clk -= amount;
  // Stops at 0 instead of wrapping to a huge clock, which would make every later read look like a
  // repeat at the same clock.
  via->read_clk = via->read_clk > amount ? via->read_clk - amount : 0;
}

// ---- Snapshot

namespace {

// One timer module in memory. pending holds timer 1 in bit 7 and timer 2 in bit 6; lines holds CA2
// and CB2 in the same two bits.
struct via_module_t {
  uint8_t ora, ddra, orb, ddrb;
  uint16_t t1_latch, t1_counter;
  uint8_t t2_latch_low;
  uint16_t t2_counter;
  uint8_t pending;
  uint8_t sr, acr, pcr, ifr, ier;
  uint8_t pb7;
  uint8_t unused;
  uint8_t lines;
  uint8_t last_in_a, last_in_b;
};

template <class IO>
void module_fields(IO &io, via_module_t &d) {
  io.byte(d.ora);
  io.byte(d.ddra);
  io.byte(d.orb);
  io.byte(d.ddrb);
  io.word(d.t1_latch);
  io.word(d.t1_counter);
  io.byte(d.t2_latch_low);
  io.word(d.t2_counter);
  io.byte(d.pending);
  io.byte(d.sr);
  io.byte(d.acr);
  io.byte(d.pcr);
  io.byte(d.ifr);
  io.byte(d.ier);
  io.byte(d.pb7);
  io.byte(d.unused);
  io.byte(d.lines);
  io.byte(d.last_in_a);
  io.byte(d.last_in_b);
}

}  // namespace

int via_snapshot_write(via_context_t *via, snapshot_file_t *s) {
  const cpu_clock_t c = now(via);
  // Interrupts due by now go into ifr first, so a timer marked as pending has its interrupt still
  // ahead.
  run_due_alarms(via, c);
  // PB7 as it is now: the module holds the output level, not the lazy state behind it.
  t1_update_for_access(via, c);

  via_module_t d{};
  d.ora = via->regs[VIA_PRA];
  d.ddra = via->regs[VIA_DDRA];
  d.orb = via->regs[VIA_PRB];
  d.ddrb = via->regs[VIA_DDRB];
  d.t1_latch = static_cast<uint16_t>(via->t1_latch);
  d.t1_counter = t1_counter(via, c);
  d.t2_latch_low = via->regs[VIA_T2CL];
  d.t2_counter = t2_counter(via, c);
  d.pending = static_cast<uint8_t>((via->t1_int_clk ? 0x80 : 0) | (via->t2_int_clk ? 0x40 : 0));
  d.sr = via->regs[VIA_SR];
  d.acr = via->regs[VIA_ACR];
  d.pcr = via->regs[VIA_PCR];
  d.ifr = static_cast<uint8_t>(via->ifr);
  d.ier = static_cast<uint8_t>(via->ier);
  d.pb7 = ((via->pb7 ^ via->t1_zero_now) | via->t1_oneshot_done) ? 0x80 : 0;
  d.lines = static_cast<uint8_t>((via->ca2_state ? 0x80 : 0) | (via->cb2_state ? 0x40 : 0));
  d.last_in_a = via->last_in_a;
  d.last_in_b = via->last_in_b;
  return snapshot_write_module(s, via->module_name, VIA_SNAPSHOT_MAJOR, VIA_SNAPSHOT_MINOR,
                               [&](snapshot_writer_t &io) { module_fields(io, d); });
}

int via_snapshot_read(via_context_t *via, snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, via->module_name, &major, &minor);
  if (!m && via->alt_module_name1)
    m = snapshot_module_find(s, via->alt_module_name1, &major, &minor);
  if (!m && via->alt_module_name2)
    m = snapshot_module_find(s, via->alt_module_name2, &major, &minor);
  if (!m) return -1;
  // Only the major version decides; the minor is passed on to the reader.
  if (major != VIA_SNAPSHOT_MAJOR) {
    log_error(via->log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor,
              VIA_SNAPSHOT_MAJOR, VIA_SNAPSHOT_MINOR);
    snapshot_module_finish(m);
    return -1;
  }
  via_module_t d{};
  snapshot_reader_t io(m, major, minor);
  module_fields(io, d);
  const bool fields_ok = io.ok();
  // The module is finished first, so it is closed even when a field failed to read. Nothing in the
  // chip has changed up to this point.
  if (snapshot_module_finish(m) < 0 || !fields_ok) {
    log_error(via->log, "Snapshot module %s is damaged.", via->module_name);
    return -1;
  }

  // Everything was read: now the chip takes it.
  const cpu_clock_t c = now(via);
  // The old pending clocks belong to the state being replaced. Alarms are set again below only for
  // timers the module marks as pending.
  alarm_unset(via->t1_alarm);
  alarm_unset(via->t2_alarm);
  via->t1_int_clk = 0;
  via->t2_int_clk = 0;

  via->regs[VIA_PRA] = d.ora;
  via->regs[VIA_PRA_NHS] = d.ora;
  via->regs[VIA_DDRA] = d.ddra;
  via->regs[VIA_PRB] = d.orb;
  via->regs[VIA_DDRB] = d.ddrb;
  // Needs both port registers restored first. The undump slots get the output without a previous
  // value or address.
  via->last_pa = pra_out(via);
  if (via->undump_pra) via->undump_pra(via, via->last_pa);
  via->last_pb = prb_out(via);
  if (via->undump_prb) via->undump_prb(via, via->last_pb);

  via->t1_latch = d.t1_latch;
  via->regs[VIA_T1LL] = d.t1_latch & 0xff;
  via->regs[VIA_T1LH] = d.t1_latch >> 8;
  // $FFFF is the zero passage itself (its interrupt, if any, has been taken); any other
  // count has its zero passage ahead.
  const bool at_zero = d.t1_counter == 0xffff;
  // The inverse of t1_counter: a count of $0010 at clock 5000 puts the zero clock at 5017.
  via->t1_zero_clk = at_zero ? c : c + d.t1_counter + 1;
  const cpu_clock_t t1_int = at_zero ? c + d.t1_latch + 2 : via->t1_zero_clk;
  via->regs[VIA_T2CL] = d.t2_latch_low;
  // The module holds only the low latch byte, so the high byte is the one already in the chip.
  via->t2_latch = static_cast<uint32_t>(via->regs[VIA_T2CH] << 8) | d.t2_latch_low;
  via->t2_zero_clk = c + d.t2_counter + 2;
  if (d.pending & 0x80) {
    via->t1_int_clk = t1_int;
    alarm_set(via->t1_alarm, t1_int);
  }
  if (d.pending & 0x40) {
    // One clock before t2_zero_clk, the same spacing a T2CH store uses.
    via->t2_int_clk = c + d.t2_counter + 1;
    alarm_set(via->t2_alarm, via->t2_int_clk);
  }

  via->regs[VIA_SR] = d.sr;
  via->regs[VIA_ACR] = d.acr;
  via->regs[VIA_PCR] = d.pcr;
  via->ifr = d.ifr & 0x7f;
  via->ier = d.ier & 0x7f;
  // This slot gets 1 or 0 for the line state, not irq_kind as set_int does.
  if (via->restore_int) via->restore_int(via, via->irq_source, (via->ifr & via->ier) ? 1 : 0);

  // The stored level is the output now; at a zero passage the state before it is the
  // opposite, as the next update counts the passage again. A one-shot period that has
  // ended keeps PB7 high.
  const uint32_t level = d.pb7 ? 1 : 0;
  via->t1_zero_now = at_zero ? 1 : 0;
  via->t1_zero_at_update = 0;
  via->t1_zero_at_acr = 0;
  if (!(d.acr & ACR_T1_FREE_RUN) && level) {
    via->t1_oneshot_done = 1;
    via->pb7 = 0;
  } else {
    via->t1_oneshot_done = 0;
    // Chosen so that pb7 XOR t1_zero_now gives the stored level. At a zero passage with level 1,
    // pb7 becomes 0; the next update counts the passage and flips it to 1, and the output stays
    // high.
    via->pb7 = level ^ via->t1_zero_now;
  }
  // The levels are restored without calling the set_ca2 and set_cb2 slots.
  via->ca2_state = (d.lines >> 7) & 1;
  via->cb2_state = (d.lines >> 6) & 1;

  // These slots run once registers, timers and lines are all restored, so an owner that reads the
  // context from them finds the new state.
  if (via->undump_pcr) via->undump_pcr(via, d.pcr);
  if (via->store_sr) via->store_sr(via, d.sr, VIA_SR);
  if (via->undump_acr) via->undump_acr(via, d.acr);
  via->last_in_a = d.last_in_a;
  via->last_in_b = d.last_in_b;
  return 0;
}
