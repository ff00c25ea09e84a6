// Interval timer of the 6526 CIA: per-cycle state machine with exact shortcuts.
#include "chips/ciatimer.hpp"

#include <array>
#include <cassert>

#include "core/alarm.hpp"

namespace {

constexpr uint16_t next_state(unsigned int s) {
  unsigned int n = s & (CIA_TIMER_START | CIA_TIMER_ONESHOT | CIA_TIMER_PHI2);
  if ((s & CIA_TIMER_START) && (s & CIA_TIMER_PHI2)) n |= CIA_TIMER_PHI2_ARMED;
  if ((s & CIA_TIMER_PHI2_ARMED) || ((s & CIA_TIMER_START) && (s & CIA_TIMER_STEP)))
    n |= CIA_TIMER_COUNT;
  if (s & CIA_TIMER_COUNT) n |= CIA_TIMER_COUNT_DELAYED;
  if (s & CIA_TIMER_FORCE_LOAD) n |= CIA_TIMER_LOAD_ARMED;
  if (s & CIA_TIMER_LOAD_ARMED) n |= CIA_TIMER_LOAD;
  if (s & CIA_TIMER_ONESHOT) n |= CIA_TIMER_ONESHOT_ARMED;
  if (s & CIA_TIMER_ONESHOT_ARMED) n |= CIA_TIMER_ONESHOT_DELAYED;
  return static_cast<uint16_t>(n);
}

constexpr std::array<uint16_t, CIA_TIMER_TABLE_SIZE> build_table() {
  std::array<uint16_t, CIA_TIMER_TABLE_SIZE> t{};
  for (unsigned int s = 0; s < CIA_TIMER_TABLE_SIZE; s++) t[s] = next_state(s);
  return t;
}

}  // namespace

// Declared extern in the header, so this constant has external linkage.
constexpr std::array<uint16_t, CIA_TIMER_TABLE_SIZE> cia_timer_table = build_table();

namespace {

constexpr const std::array<uint16_t, CIA_TIMER_TABLE_SIZE> &table = cia_timer_table;

// The two states a continuous phi2 timer is in right after an underflow: reached from
// steady counting, and (latch 0) from the previous underflow.
constexpr uint16_t AFTER_UNDERFLOW = CIA_TIMER_COUNT_DELAYED | CIA_TIMER_UNDERFLOW |
                                     CIA_TIMER_LOAD | CIA_TIMER_PHI2 | CIA_TIMER_PHI2_ARMED |
                                     CIA_TIMER_START;  // $0E23
constexpr uint16_t AFTER_UNDERFLOW_LATCH0 = AFTER_UNDERFLOW & ~CIA_TIMER_COUNT_DELAYED;  // $0623
constexpr uint16_t STEADY_COUNTING = CIA_TIMER_COUNT_DELAYED | CIA_TIMER_COUNT | CIA_TIMER_PHI2 |
                                     CIA_TIMER_PHI2_ARMED | CIA_TIMER_START;  // $0863
constexpr uint16_t STEADY_COUNTING_MASK = 0x0af3;
constexpr uint16_t ONESHOT_BITS =
    CIA_TIMER_ONESHOT | CIA_TIMER_ONESHOT_ARMED | CIA_TIMER_ONESHOT_DELAYED;

static_assert(table[0] == 0);
static_assert(table[STEADY_COUNTING] == STEADY_COUNTING);
static_assert(table[STEADY_COUNTING | ONESHOT_BITS] == (STEADY_COUNTING | ONESHOT_BITS));
static_assert(table[AFTER_UNDERFLOW] == (CIA_TIMER_START | CIA_TIMER_PHI2 |
                                         CIA_TIMER_PHI2_ARMED | CIA_TIMER_COUNT));
static_assert(table[CIA_TIMER_FORCE_LOAD] == CIA_TIMER_LOAD_ARMED);

constexpr bool oneshot_consistent(uint16_t s) {
  return (s & ONESHOT_BITS) == 0 || (s & ONESHOT_BITS) == ONESHOT_BITS;
}

// Counts phi2 undisturbed: the counter falls by one every cycle. A counter of 0 is left
// to the single step: it underflows one cycle later, not at once.
constexpr bool steady_counting(uint16_t s) {
  return (s & STEADY_COUNTING_MASK) == STEADY_COUNTING && oneshot_consistent(s);
}

// Will never count again by itself (pending loads may still change the counter).
constexpr bool idle_ignoring_loads(uint16_t s) {
  if (s & (CIA_TIMER_COUNT_DELAYED | CIA_TIMER_COUNT | CIA_TIMER_PHI2_ARMED)) return false;
  if ((s & CIA_TIMER_START) && (s & (CIA_TIMER_STEP | CIA_TIMER_PHI2))) return false;
  return oneshot_consistent(s);
}

constexpr bool steady_idle(uint16_t s) {
  return idle_ignoring_loads(s) &&
         !(s & (CIA_TIMER_FORCE_LOAD | CIA_TIMER_LOAD_ARMED | CIA_TIMER_LOAD));
}

// One cycle; true when the counter underflowed in it.
inline bool step(uint16_t &s, uint16_t &c, uint16_t latch) {
  if ((s & CIA_TIMER_COUNT) && c != 0) c--;
  s = table[s];
  bool underflow = false;
  if (c == 0 && (s & CIA_TIMER_COUNT)) {
    s |= CIA_TIMER_UNDERFLOW | CIA_TIMER_LOAD;
    underflow = true;
  }
  if (s & CIA_TIMER_LOAD) {
    c = latch;
    s &= ~CIA_TIMER_COUNT;
  }
  if ((s & CIA_TIMER_UNDERFLOW) && (s & (CIA_TIMER_ONESHOT_ARMED | CIA_TIMER_ONESHOT_DELAYED)))
    s &= ~(CIA_TIMER_START | CIA_TIMER_PHI2_ARMED);
  return underflow;
}

}  // namespace


void cia_timer_build_table(void) {}

void cia_timer_init(cia_timer_t *timer, char *name, cpu_clock_t clk, alarm_t *alarm) {
  timer->name = name;
  timer->alarm = alarm;
  timer->state = 0;
  timer->counter = 0xffff;
  timer->latch = 0xffff;
  timer->clk = clk;
  timer->alarm_clk = CLOCK_MAX;
}

void cia_timer_reset(cia_timer_t *timer, cpu_clock_t clk) {
  timer->clk = clk;
  timer->counter = 0xffff;
  timer->latch = 0xffff;
  timer->alarm_clk = CLOCK_MAX;
  timer->state = 0;
  if (timer->alarm) alarm_unset(timer->alarm);
}

unsigned int cia_timer_advance(cia_timer_t *timer, cpu_clock_t target) {
  uint16_t s = timer->state;
  uint16_t c = timer->counter;
  const uint16_t latch = timer->latch;
  cpu_clock_t clk = timer->clk;
  unsigned int underflows = 0;

  while (clk < target) {
    if (steady_counting(s) && c != 0) {
      const cpu_clock_t left = target - clk;
      if (c > left) {
        c = static_cast<uint16_t>(c - left);
        s = table[s];
        clk = target;
        break;
      }
      // Up to the cycle before the underflow; the step below takes it.
      if (c > 1) {
        clk += c - 1u;
        c = 1;
        s = table[s];
      }
    } else if ((s == AFTER_UNDERFLOW || s == AFTER_UNDERFLOW_LATCH0) && c == latch) {
      // A continuous timer just reloaded: whole periods of latch + 1 cycles repeat exactly.
      const cpu_clock_t period = latch + 1u;
      const cpu_clock_t left = target - clk;
      if (left >= period) {
        const cpu_clock_t periods = left / period;
        clk += periods * period;
        underflows += periods;
        if (latch == 0) s = AFTER_UNDERFLOW_LATCH0;
        else s = AFTER_UNDERFLOW;
        continue;
      }
    } else if (steady_idle(s)) {
      s = table[s];
      clk = target;
      break;
    }
    if (step(s, c, latch)) underflows++;
    clk++;
  }

  timer->state = s;
  timer->counter = c;
  timer->clk = clk;
  return underflows;
}

cpu_clock_t cia_timer_next_underflow(const cia_timer_t *timer) {
  uint16_t s = timer->state;
  uint16_t c = timer->counter;
  cpu_clock_t clk = timer->clk;
  // Every transient bit has run out after five steps: the timer then either counts
  // steadily (or underflows at once from 0) or is idle. The bound only guards that.
  for (int i = 0; i < 16; i++) {
    if (steady_counting(s) && c != 0) return clk + c;
    if (idle_ignoring_loads(s)) return CLOCK_MAX;
    clk++;
    if (step(s, c, timer->latch)) return clk;
  }
  assert(!"cia timer prediction did not settle");
  return CLOCK_MAX;
}

void cia_timer_schedule(cia_timer_t *timer) {
  const cpu_clock_t when = cia_timer_next_underflow(timer);
  timer->alarm_clk = when;
  if (!timer->alarm) return;
  if (when == CLOCK_MAX) alarm_unset(timer->alarm);
  else alarm_set(timer->alarm, when);
}

void cia_timer_rebase_clock(cia_timer_t *timer, cpu_clock_t amount) {
  timer->clk -= amount;
  if (timer->alarm_clk != CLOCK_MAX) timer->alarm_clk -= amount;
}

void cia_timer_restore(cia_timer_t *timer, cpu_clock_t clk, uint16_t counter, uint16_t latch,
                       uint16_t state) {
  timer->clk = clk;
  timer->counter = counter;
  timer->latch = latch;
  timer->state = state & CIA_TIMER_STATE_MASK;
  cia_timer_schedule(timer);
}
