// CIA interval timer: edge timings from the data sheet behaviour, and the shortcut
// machinery (advance, prediction) against a plain cycle-by-cycle model of the same rules.
#include "chips/ciatimer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// ---- Reference model: the bit rules applied one cycle at a time, no table, no shortcut.

struct ref_timer_t {
  uint16_t state;
  uint16_t counter;
  uint16_t latch;
  cpu_clock_t clk;
};

constexpr uint16_t START = 0x0001, PHI2_ARMED = 0x0002, STEP = 0x0004, ONESHOT = 0x0008,
                   FORCE_LOAD = 0x0010, PHI2 = 0x0020, COUNT = 0x0040, LOAD_ARMED = 0x0080,
                   ONESHOT_ARMED = 0x0100, LOAD = 0x0200, UNDERFLOW = 0x0400,
                   COUNT_DELAYED = 0x0800, ONESHOT_DELAYED = 0x1000;

uint16_t ref_next(uint16_t s) {
  bool start = s & START, phi2 = s & PHI2;
  uint16_t n = 0;
  if (start) n |= START;
  if (s & ONESHOT) n |= ONESHOT;
  if (phi2) n |= PHI2;
  if (start && phi2) n |= PHI2_ARMED;
  if ((s & PHI2_ARMED) || (start && (s & STEP))) n |= COUNT;
  if (s & COUNT) n |= COUNT_DELAYED;
  if (s & FORCE_LOAD) n |= LOAD_ARMED;
  if (s & LOAD_ARMED) n |= LOAD;
  if (s & ONESHOT) n |= ONESHOT_ARMED;
  if (s & ONESHOT_ARMED) n |= ONESHOT_DELAYED;
  return n;
}

// One cycle; true on an underflow in it.
bool ref_step(ref_timer_t &t) {
  if ((t.state & COUNT) && t.counter != 0) t.counter--;
  t.state = ref_next(t.state);
  t.clk++;
  bool underflow = false;
  if (t.counter == 0 && (t.state & COUNT)) {
    t.state |= UNDERFLOW | LOAD;
    underflow = true;
  }
  if (t.state & LOAD) {
    t.counter = t.latch;
    t.state &= ~COUNT;
  }
  if ((t.state & UNDERFLOW) && (t.state & (ONESHOT_ARMED | ONESHOT_DELAYED)))
    t.state &= ~(START | PHI2_ARMED);
  return underflow;
}

unsigned int ref_run(ref_timer_t &t, cpu_clock_t target) {
  unsigned int n = 0;
  while (t.clk < target) n += ref_step(t) ? 1 : 0;
  return n;
}

// Next underflow, or CLOCK_MAX when none comes within a full counter period plus the
// few cycles any transient state needs to settle (after that nothing changes by itself).
cpu_clock_t ref_next_underflow(ref_timer_t t) {
  for (int i = 0; i < 65536 + 32; i++) {
    if (ref_step(t)) return t.clk;
  }
  return CLOCK_MAX;
}

cia_timer_t make_timer(uint16_t state, uint16_t counter, uint16_t latch, cpu_clock_t clk) {
  cia_timer_t t{};
  cia_timer_init(&t, nullptr, clk, nullptr);
  t.state = state;
  t.counter = counter;
  t.latch = latch;
  return t;
}

// What a control register store does to the state word (timer counting phi2 when bit 5
// is clear; force load lasts one cycle).
void write_control(cia_timer_t &t, uint8_t value) {
  t.state = static_cast<uint16_t>((t.state & ~0x39) | ((value & 0x39) ^ 0x20));
}

std::string hex(unsigned int v) {
  char buf[16];
  snprintf(buf, sizeof buf, "$%04X", v);
  return buf;
}

TEST(CiaTimerTable, EveryEntryFollowsTheRules) {
  for (unsigned int s = 0; s < CIA_TIMER_TABLE_SIZE; s++) {
    ASSERT_EQ(cia_timer_table[s], ref_next(static_cast<uint16_t>(s))) << hex(s);
  }
}

TEST(CiaTimer, ResetLeavesTimerStoppedAtFFFF) {
  cia_timer_t t = make_timer(0x0863, 12, 34, 100);
  cia_timer_reset(&t, 500);
  EXPECT_EQ(t.counter, 0xffff);
  EXPECT_EQ(t.latch, 0xffff);
  EXPECT_EQ(t.state, 0);
  EXPECT_EQ(t.clk, 500u);
  EXPECT_EQ(t.alarm_clk, CLOCK_MAX);
  EXPECT_EQ(cia_timer_advance(&t, 1000000), 0u);
  EXPECT_EQ(t.counter, 0xffff);
  EXPECT_EQ(cia_timer_next_underflow(&t), CLOCK_MAX);
}

// Control register written at store clock s with latch = counter = L, timer stopped.
struct edge_case_t {
  const char *name;
  uint8_t control;
  uint16_t latch;
  std::vector<cpu_clock_t> underflows;  // relative to s, within the first 30 cycles
  std::vector<uint16_t> reads;          // counter at s+1, s+2, ... (empty: not checked)
  bool started_after;
};

TEST(CiaTimer, ControlRegisterEdgeTimings) {
  const edge_case_t cases[] = {
      {"$01 continuous, L=5", 0x01, 5, {7, 13, 19, 25}, {5, 5, 4, 3, 2, 1, 5, 5, 4}, true},
      {"$11 force load, L=5", 0x11, 5, {8, 14, 20, 26}, {}, true},
      // The counter is already 0 when counting begins, so the first underflow comes with
      // the load at s+2, not at the s+3+L of a non-zero latch; then one every cycle.
      {"$11 force load, L=0",
       0x11,
       0,
       {2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
        17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
       {},
       true},
      {"$19 one-shot force load, L=5", 0x19, 5, {8}, {}, false},
      {"$09 one-shot, L=5", 0x09, 5, {7}, {}, false},
      {"$01 continuous, L=1", 0x01, 1, {3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29},
       {1, 1, 1, 1, 1}, true},
  };
  const cpu_clock_t s = 1000;
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    cia_timer_t t = make_timer(0, tc.latch, tc.latch, s);
    write_control(t, tc.control);
    std::vector<cpu_clock_t> seen;
    std::vector<uint16_t> reads;
    for (cpu_clock_t c = s + 1; c <= s + 30; c++) {
      if (cia_timer_advance(&t, c)) seen.push_back(c - s);
      reads.push_back(t.counter);
    }
    EXPECT_EQ(seen, tc.underflows);
    if (!tc.reads.empty()) {
      reads.resize(tc.reads.size());
      EXPECT_EQ(reads, tc.reads);
    }
    EXPECT_EQ((t.state & CIA_TIMER_START) != 0, tc.started_after);
    if (!tc.started_after) {
      EXPECT_EQ(t.counter, tc.latch);
    }
  }
}

TEST(CiaTimer, PredictionMatchesFirstUnderflow) {
  // The same starts, predicted from the store clock instead of stepped.
  const struct {
    uint8_t control;
    uint16_t latch;
    cpu_clock_t first;
  } cases[] = {{0x01, 5, 7}, {0x11, 5, 8}, {0x11, 0, 2}, {0x19, 5, 8}, {0x09, 5, 7},
               {0x21, 5, 0}, {0x00, 5, 0}};
  for (const auto &tc : cases) {
    SCOPED_TRACE(hex(tc.control));
    cia_timer_t t = make_timer(0, tc.latch, tc.latch, 1000);
    write_control(t, tc.control);
    EXPECT_EQ(cia_timer_next_underflow(&t), tc.first ? 1000 + tc.first : CLOCK_MAX);
  }
}

TEST(CiaTimer, LongAdvanceCostsNoLoop) {
  // Continuous with latch 0 underflows every cycle from s+2; a jump of 2^31 cycles must
  // still be exact (and quick, which only the benchmark measures).
  cia_timer_t t = make_timer(0, 0, 0, 10);
  write_control(t, 0x11);
  EXPECT_EQ(cia_timer_advance(&t, 10 + 0x80000000u), 0x80000000u - 1);
  cia_timer_t u = make_timer(0, 1000, 1000, 10);
  write_control(u, 0x01);
  EXPECT_EQ(cia_timer_advance(&u, 10 + 2 + 1000 + 1001u * 4000000u), 4000001u);
  EXPECT_EQ(u.counter, 1000);
}

// ---- Differential tests: the shortcut timer against the reference, many seeds.

uint16_t random_counter(std::mt19937 &rng, uint16_t latch) {
  switch (rng() % 5) {
    case 0: return static_cast<uint16_t>(rng() % 4);
    case 1: return latch;
    case 2: return static_cast<uint16_t>(rng() % 40);
    default: return static_cast<uint16_t>(rng());
  }
}

uint16_t random_latch(std::mt19937 &rng) {
  switch (rng() % 4) {
    case 0: return static_cast<uint16_t>(rng() % 3);
    case 1: return static_cast<uint16_t>(rng() % 64);
    case 2: return static_cast<uint16_t>(rng() % 2000);
    default: return static_cast<uint16_t>(rng());
  }
}

cpu_clock_t random_distance(std::mt19937 &rng) {
  switch (rng() % 6) {
    case 0: return rng() % 4;
    case 1: return rng() % 40;
    case 2: return rng() % 400;
    case 3: return rng() % 5000;
    default: return rng() % 150000;
  }
}

// Arbitrary states (every reachable and unreachable 13-bit word), counters, latches and
// targets: advance gives the same count, counter, state and clock as stepping, and the
// prediction is the reference's first underflow.
TEST(CiaTimerDifferential, AdvanceAndPredictionFromArbitraryStates) {
  std::mt19937 rng(0x6526);
  for (int i = 0; i < 3000; i++) {
    const uint16_t state = static_cast<uint16_t>(rng() & CIA_TIMER_STATE_MASK);
    const uint16_t latch = random_latch(rng);
    const uint16_t counter = random_counter(rng, latch);
    const cpu_clock_t start = 1000 + rng() % 1000;
    const cpu_clock_t target = start + random_distance(rng);
    SCOPED_TRACE("case " + std::to_string(i) + " state " + hex(state) + " counter " +
                 std::to_string(counter) + " latch " + std::to_string(latch) + " distance " +
                 std::to_string(target - start));

    cia_timer_t t = make_timer(state, counter, latch, start);
    ref_timer_t r{state, counter, latch, start};
    ASSERT_EQ(cia_timer_next_underflow(&t), ref_next_underflow(r));
    ASSERT_EQ(cia_timer_advance(&t, target), ref_run(r, target));
    ASSERT_EQ(t.counter, r.counter);
    ASSERT_EQ(t.state, r.state);
    ASSERT_EQ(t.clk, r.clk);
    ASSERT_EQ(cia_timer_next_underflow(&t), ref_next_underflow(r));
  }
}

// Random register sequences as the chip applies them (control writes, latch and counter
// loads, count pulses) between advances of random length, many seeds: the timer never
// drifts from the reference.
TEST(CiaTimerDifferential, RandomRegisterSequences) {
  for (unsigned int seed = 1; seed <= 40; seed++) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    cia_timer_t t = make_timer(0, 0xffff, 0xffff, 100);
    ref_timer_t r{0, 0xffff, 0xffff, 100};
    cpu_clock_t clk = 100;
    for (int op = 0; op < 400; op++) {
      clk += random_distance(rng) / ((rng() % 8) + 1);
      const unsigned int got = cia_timer_advance(&t, clk);
      ASSERT_EQ(got, ref_run(r, clk)) << "op " << op;
      ASSERT_EQ(t.counter, r.counter) << "op " << op;
      ASSERT_EQ(t.state, r.state) << "op " << op;
      if (op % 4 == 0) {
        ASSERT_EQ(cia_timer_next_underflow(&t), ref_next_underflow(r)) << "op " << op;
      }
      switch (rng() % 6) {
        case 0:
        case 1: {
          // Control register: start/stop, one-shot, force load, count input.
          static const uint8_t controls[] = {0x01, 0x11, 0x09, 0x19, 0x00, 0x10,
                                             0x21, 0x08, 0x01, 0x11};
          const uint8_t v = controls[rng() % sizeof controls];
          write_control(t, v);
          r.state = t.state;
          break;
        }
        case 2: {
          // Latch high byte: loads the counter unless running and not loading.
          const uint16_t l = random_latch(rng);
          t.latch = r.latch = l;
          if (!(t.state & CIA_TIMER_START) || (t.state & CIA_TIMER_LOAD)) t.counter = r.counter = l;
          break;
        }
        case 3: {
          // Latch low byte: the counter follows only in a load cycle.
          const uint8_t lo = static_cast<uint8_t>(rng());
          t.latch = r.latch = static_cast<uint16_t>((t.latch & 0xff00) | lo);
          if (t.state & CIA_TIMER_LOAD)
            t.counter = r.counter = static_cast<uint16_t>((t.counter & 0xff00) | lo);
          break;
        }
        case 4:
          // A count pulse (cascaded timer B, which counts with phi2 off).
          t.state = static_cast<uint16_t>((t.state & ~CIA_TIMER_PHI2) | CIA_TIMER_STEP);
          r.state = t.state;
          break;
        default:
          break;
      }
    }
  }
}

// Every state word with small counters and latches: the prediction settles (its loop
// is bounded) and agrees with stepping, and a short advance agrees too.
TEST(CiaTimerDifferential, EveryStateWithSmallCounters) {
  const uint16_t counters[] = {0, 1, 2, 7};
  const uint16_t latches[] = {0, 1, 6};
  for (unsigned int state = 0; state <= CIA_TIMER_STATE_MASK; state++) {
    for (uint16_t counter : counters) {
      for (uint16_t latch : latches) {
        cia_timer_t t = make_timer(static_cast<uint16_t>(state), counter, latch, 100);
        ref_timer_t r{static_cast<uint16_t>(state), counter, latch, 100};
        // With these counters a counting timer underflows within 20 cycles.
        cpu_clock_t want = CLOCK_MAX;
        ref_timer_t probe = r;
        for (int i = 0; i < 64; i++) {
          if (ref_step(probe)) {
            want = probe.clk;
            break;
          }
        }
        ASSERT_EQ(cia_timer_next_underflow(&t), want) << hex(state) << " " << counter << " " << latch;
        ASSERT_EQ(cia_timer_advance(&t, 140), ref_run(r, 140)) << hex(state);
        ASSERT_EQ(t.state, r.state) << hex(state);
        ASSERT_EQ(t.counter, r.counter) << hex(state);
      }
    }
  }
}

// Advancing in many small hops gives the same as one long advance.
TEST(CiaTimerDifferential, SplitAdvanceEqualsWhole) {
  std::mt19937 rng(77);
  for (int i = 0; i < 300; i++) {
    const uint16_t state = static_cast<uint16_t>(rng() & CIA_TIMER_STATE_MASK);
    const uint16_t latch = random_latch(rng);
    const uint16_t counter = random_counter(rng, latch);
    cia_timer_t whole = make_timer(state, counter, latch, 50);
    cia_timer_t parts = whole;
    const cpu_clock_t target = 50 + random_distance(rng) * 4;
    unsigned int n_parts = 0;
    for (cpu_clock_t c = 50; c < target;) {
      c += 1 + rng() % 300;
      if (c > target) c = target;
      n_parts += cia_timer_advance(&parts, c);
    }
    ASSERT_EQ(cia_timer_advance(&whole, target), n_parts) << i;
    ASSERT_EQ(whole.counter, parts.counter) << i;
    ASSERT_EQ(whole.state, parts.state) << i;
  }
}

TEST(CiaTimer, RebaseLowersClocksButNotNone) {
  cia_timer_t t = make_timer(0, 10, 10, 5000);
  write_control(t, 0x01);
  cia_timer_schedule(&t);
  EXPECT_EQ(t.alarm_clk, 5000u + 12);
  cia_timer_rebase_clock(&t, 4000);
  EXPECT_EQ(t.clk, 1000u);
  EXPECT_EQ(t.alarm_clk, 1012u);
  write_control(t, 0x00);
  cia_timer_advance(&t, 1005);
  cia_timer_schedule(&t);
  EXPECT_EQ(t.alarm_clk, CLOCK_MAX);
  cia_timer_rebase_clock(&t, 500);
  EXPECT_EQ(t.alarm_clk, CLOCK_MAX);
  EXPECT_EQ(t.clk, 505u);
}

}  // namespace
