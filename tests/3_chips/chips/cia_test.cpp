// CIA 6526 core: register behaviour, TOD, ICR timing, serial port, snapshot module, and
// the alarm-driven chip against a cycle-by-cycle model over random register sequences.
#include "chips/cia.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "c64/c64_machine_harness.hpp"
#include "support/chip_owner.hpp"
#include "support/snapshot_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

static_assert(std::is_trivially_copyable_v<cia_context_t>);

namespace {

// ---- A small owner: clock, alarm context, recording slots.

struct line_event_t {
  cpu_clock_t clk;
  int kind;
  bool operator==(const line_event_t &o) const { return clk == o.clk && kind == o.kind; }
};

struct port_event_t {
  cpu_clock_t clk;
  uint8_t value;
  bool operator==(const port_event_t &o) const { return clk == o.clk && value == o.value; }
};

std::ostream &operator<<(std::ostream &os, const line_event_t &e) {
  return os << "{" << e.clk << "," << e.kind << "}";
}
std::ostream &operator<<(std::ostream &os, const port_event_t &e) {
  return os << "{" << e.clk << ",$" << std::hex << int(e.value) << std::dec << "}";
}

struct owner_t : okra_test::chip_owner_t {
  cia_context_t *cia = nullptr;
  std::vector<line_event_t> lines;    // every set-interrupt call
  std::vector<line_event_t> restores;
  std::vector<port_event_t> pa, pb;   // port store slots
  std::vector<cpu_clock_t> pc;        // PC pulses
  std::vector<uint8_t> sdr_out;       // bytes shifted out
  std::vector<port_event_t> undump_a, undump_b;
  uint8_t pins_a = 0xff, pins_b = 0xff;  // external pin levels
  int resets = 0;
  int icr_reads = 0;
};

owner_t *g_owner = nullptr;

void slot_set_int(cia_context_t *, int kind, cpu_clock_t clk) {
  g_owner->lines.push_back({clk, kind});
  if (g_owner->status)
    interrupt_set_irq(g_owner->status, g_owner->cia->irq_source, kind, clk);
}
void slot_restore_int(cia_context_t *, int kind) { g_owner->restores.push_back({0, kind}); }
void slot_store_pa(cia_context_t *, cpu_clock_t clk, uint8_t v) { g_owner->pa.push_back({clk, v}); }
void slot_store_pb(cia_context_t *, cpu_clock_t clk, uint8_t v) { g_owner->pb.push_back({clk, v}); }
void slot_undump_pa(cia_context_t *, cpu_clock_t clk, uint8_t v) {
  g_owner->undump_a.push_back({clk, v});
}
void slot_undump_pb(cia_context_t *, cpu_clock_t clk, uint8_t v) {
  g_owner->undump_b.push_back({clk, v});
}
void slot_store_sdr(cia_context_t *, uint8_t b) { g_owner->sdr_out.push_back(b); }
uint8_t slot_read_pa(cia_context_t *c) {
  return (c->regs[CIA_PRA] | static_cast<uint8_t>(~c->regs[CIA_DDRA])) & g_owner->pins_a;
}
uint8_t slot_read_pb(cia_context_t *c) {
  return (c->regs[CIA_PRB] | static_cast<uint8_t>(~c->regs[CIA_DDRB])) & g_owner->pins_b;
}
void slot_read_icr(cia_context_t *) { g_owner->icr_reads++; }
void slot_reset(cia_context_t *) { g_owner->resets++; }
void slot_pulse_pc(cia_context_t *, cpu_clock_t clk) { g_owner->pc.push_back(clk); }

cia_context_t *new_cia(owner_t &o, const char *name, int kind) {
  cia_context_t *cia = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  cia_prepare(cia);
  cia->name = mem_strdup(name);
  cia->irq_kind = kind;
  cia->clk_ptr = &o.clk;
  cia->rmw_flag_ptr = &o.rmw;
  cia->undump_pa = slot_undump_pa;
  cia->undump_pb = slot_undump_pb;
  cia->store_pa = slot_store_pa;
  cia->store_pb = slot_store_pb;
  cia->store_sdr = slot_store_sdr;
  cia->read_pa = slot_read_pa;
  cia->read_pb = slot_read_pb;
  cia->read_icr = slot_read_icr;
  cia->set_int = slot_set_int;
  cia->restore_int = slot_restore_int;
  cia->reset = slot_reset;
  cia->pulse_pc = slot_pulse_pc;
  cia_init(cia, o.alarms, o.status, o.guard);
  return cia;
}

class CiaTest : public ::testing::Test {
 protected:
  void SetUp() override { make(CIA_INTERRUPT_IRQ); }
  void TearDown() override { destroy(); }

  void make(int kind) {
    g_owner = &o;
    o.open("MainCPU");
    o.cia = new_cia(o, "CIA1", kind);
    cia_reset(o.cia);
    o.lines.clear();
  }
  void destroy() {
    cia_free(o.cia);
    o.cia = nullptr;
    o.close();
  }

  // The CPU loop: time passes, due alarms run at the boundary.
  void run_to(cpu_clock_t c) { o.run_to(c); }
  // A store instruction whose write cycle is w (the handler runs at w + 1).
  void store_at(cpu_clock_t w, unsigned int addr, uint8_t v) {
    run_to(w - 3);
    o.clk = w + 1;
    cia_store_access(o.cia, static_cast<uint16_t>(addr), v);
  }
  uint8_t read_at(cpu_clock_t r, unsigned int addr) {
    run_to(r - 3);
    o.clk = r;
    return cia_read(o.cia, static_cast<uint16_t>(addr));
  }
  cia_context_t *cia() { return o.cia; }

  owner_t o;
};

// ---- Reset and ports

TEST_F(CiaTest, ResetState) {
  EXPECT_EQ(o.resets, 1);
  EXPECT_EQ(cia()->regs[CIA_TOD_HR], 1);
  EXPECT_EQ(cia()->tod_stopped, 1);
  EXPECT_EQ(cia()->last_pa, 0xff);
  EXPECT_EQ(cia()->last_pb, 0xff);
  EXPECT_EQ(cia()->enabled, 1);
  EXPECT_EQ(cia()->tod_tick_period, CIA_TOD_TICK_DEFAULT);
  EXPECT_EQ(cia_peek(cia(), CIA_TAL), 0xff);
  EXPECT_EQ(cia_peek(cia(), CIA_TBH), 0xff);
  EXPECT_EQ(cia_peek(cia(), CIA_TOD_HR), 0x01);
  EXPECT_EQ(cia_peek(cia(), CIA_TOD_TEN), 0x00);
  // Registers repeat every 16 bytes.
  EXPECT_EQ(cia_peek(cia(), 0xdc1b), 0x01);
}

TEST_F(CiaTest, OwnerTickPeriodSurvivesReset) {
  cia()->tod_tick_period = 98525;
  cia_reset(cia());
  EXPECT_EQ(cia()->tod_tick_period, 98525u);
  EXPECT_EQ(cia()->tod_next_tick, o.clk + 98525);
}

TEST_F(CiaTest, PortStoresReachOwnerOnlyOnChange) {
  store_at(2000, CIA_DDRA, 0xff);  // output PRA = 0 -> $00
  store_at(2010, CIA_PRA, 0x00);   // unchanged
  store_at(2020, CIA_PRA, 0x12);
  store_at(2030, CIA_DDRB, 0x0f);  // $F0 | 0 ... PRB 0 -> $F0
  const std::vector<port_event_t> pa = {{2001, 0x00}, {2021, 0x12}};
  EXPECT_EQ(o.pa, pa);
  const std::vector<port_event_t> pb = {{2031, 0xf0}};
  EXPECT_EQ(o.pb, pb);
  o.pins_a = 0xf7;
  EXPECT_EQ(read_at(2040, CIA_PRA), 0x12 & 0xf7);
  EXPECT_TRUE(o.pc.empty());  // DDRB store does not pulse PC
}

TEST_F(CiaTest, ReadModifyWriteOnPrbStoresTwiceAndPulsesTwice) {
  store_at(2000, CIA_DDRB, 0xff);
  store_at(2010, CIA_PRB, 0x40);
  o.pb.clear();
  o.pc.clear();
  // INC $DC01: read at c+3, old value written at c+4, new at c+5, handler at c+6.
  const cpu_clock_t c = 3000;
  run_to(c);
  o.clk = c + 3;
  const uint8_t v = cia_read(cia(), CIA_PRB);
  EXPECT_EQ(v, 0x40);
  o.clk = c + 6;
  o.rmw = 1;
  cia_store_access(cia(), CIA_PRB, static_cast<uint8_t>(v + 1));
  o.rmw = 0;
  const std::vector<cpu_clock_t> pc = {c + 3, c + 4, c + 5};
  EXPECT_EQ(o.pc, pc);
  const std::vector<port_event_t> pb = {{c + 6, 0x41}};
  EXPECT_EQ(o.pb, pb);  // the old value written back changes nothing
}

int g_hooks[3];
void hook_store() { g_hooks[0]++; }
void hook_read() { g_hooks[1]++; }
void hook_peek() { g_hooks[2]++; }

TEST_F(CiaTest, OwnerHooksRunBeforeEachAccess) {
  memset(g_hooks, 0, sizeof g_hooks);
  cia()->pre_store = hook_store;
  cia()->pre_read = hook_read;
  cia()->pre_peek = hook_peek;
  store_at(2000, CIA_PRA, 1);
  o.rmw = 1;
  store_at(2010, CIA_PRA, 2);  // one hook call for the instruction's double store
  o.rmw = 0;
  read_at(2020, CIA_TAL);
  read_at(2030, CIA_ICR);
  cia_peek(cia(), CIA_ICR);
  EXPECT_EQ(g_hooks[0], 2);
  EXPECT_EQ(g_hooks[1], 2);
  EXPECT_EQ(g_hooks[2], 1);
  EXPECT_EQ(o.icr_reads, 1);  // the peek does not count as a read of the ICR
}

TEST_F(CiaTest, DisableStopsAlarmsAndResetEnablesAgain) {
  store_at(1100, CIA_TAL, 10);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_ICR, 0x81);
  store_at(1200, CIA_CRA, 0x01);
  cia_disable(cia());
  EXPECT_EQ(cia()->enabled, 0);
  EXPECT_EQ(o.alarms->num_pending, 0);
  o.lines.clear();
  run_to(1500);
  EXPECT_TRUE(o.lines.empty());
  cia_reset(cia());
  EXPECT_EQ(cia()->enabled, 1);
  EXPECT_EQ(o.alarms->num_pending, 1);  // the TOD tick
  EXPECT_EQ(read_at(1510, CIA_CRA), 0x00);
}

// ---- Timers through the chip

TEST_F(CiaTest, TimerAInterruptTiming) {
  // Latch L, CRA=$01 written in cycle s: underflow at s+2+L, line raised one cycle later,
  // then every L+1 cycles once the ICR is read.
  const unsigned int L = 20;
  store_at(1100, CIA_TAL, L);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_ICR, 0x81);
  o.lines.clear();
  const cpu_clock_t s = 1200;
  store_at(s, CIA_CRA, 0x01);
  run_to(s + 2 + L);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], (line_event_t{s + 3 + L, CIA_INTERRUPT_IRQ}));
  EXPECT_EQ(interrupt_get_irq(o.status, cia()->irq_source), INTERRUPT_LINE_IRQ);
  EXPECT_EQ(read_at(s + 30, CIA_ICR), 0x81);
  EXPECT_EQ(o.lines.back(), (line_event_t{s + 31, 0}));
  EXPECT_EQ(read_at(s + 35, CIA_ICR), 0x00);
  run_to(s + 2 + L + (L + 1));
  EXPECT_EQ(o.lines.back(), (line_event_t{s + 3 + L + (L + 1), CIA_INTERRUPT_IRQ}));
}

TEST_F(CiaTest, TwoIcrReadsInOneCycleActAtConsecutiveCycles) {
  // Timer A underflows at u; ICR read twice with the clock at u - 1: the first read acts
  // at u - 1 (nothing yet), the second at u (the flag, but not bit 7: same cycle).
  store_at(1100, CIA_TAL, 10);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_ICR, 0x81);
  store_at(1200, CIA_CRA, 0x01);
  const cpu_clock_t u = 1200 + 2 + 10;
  run_to(u - 4);
  o.clk = u - 1;
  EXPECT_EQ(cia_read(cia(), CIA_ICR), 0x00);
  EXPECT_EQ(cia_read(cia(), CIA_ICR), 0x01);
  EXPECT_EQ(cia()->icr_read_clk, u);
}

TEST_F(CiaTest, SourceFlaggedOneCycleAfterIcrReadRaisesNoIrq) {
  store_at(1100, CIA_TAL, 10);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_ICR, 0x81);
  store_at(1200, CIA_CRA, 0x01);
  const cpu_clock_t u = 1200 + 2 + 10;
  EXPECT_EQ(read_at(u - 1, CIA_ICR), 0x00);
  o.lines.clear();
  run_to(u + 5);
  for (const auto &e : o.lines) EXPECT_EQ(e.kind, 0) << e;
  EXPECT_EQ(interrupt_get_irq(o.status, cia()->irq_source), 0u);
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x01);  // flagged, not signalled
}

TEST(CiaNmi, SourceFlaggedOneCycleAfterIcrReadRaisesNmi) {
  owner_t o;
  g_owner = &o;
  o.open("MainCPU", false, false);
  o.cia = new_cia(o, "CIA2", CIA_INTERRUPT_NMI);
  cia_reset(o.cia);
  auto store = [&](cpu_clock_t w, unsigned int a, uint8_t v) {
    o.clk = w + 1;
    cia_store(o.cia, static_cast<uint16_t>(a), v);
  };
  store(1100, CIA_TAL, 10);
  store(1110, CIA_TAH, 0);
  store(1120, CIA_ICR, 0x81);
  store(1200, CIA_CRA, 0x01);
  const cpu_clock_t u = 1212;
  o.clk = u - 1;
  EXPECT_EQ(cia_read(o.cia, CIA_ICR), 0x00);
  o.lines.clear();
  o.clk = u + 5;
  alarm_context_dispatch(o.alarms, &o.clk);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], (line_event_t{u + 1, CIA_INTERRUPT_NMI}));
  EXPECT_EQ(cia_peek(o.cia, CIA_ICR), 0x81);
  cia_free(o.cia);
  o.close();
}

std::vector<line_event_t> transitions(const std::vector<line_event_t> &calls);

// The ICR read around a timer-A underflow at u, for both kinds of line: what the read
// shows and whether the line falls afterwards. Read in the underflow's own cycle the flag
// is shown without bit 7 and no interrupt follows, NMI or IRQ.
TEST(CiaIcrRace, ReadAroundAnUnderflowDecidesValueAndLine) {
  struct row {
    int kind;
    int read_offset;
    uint8_t read;
    bool line;  // the line falls at u + 1
  };
  const row rows[] = {
      {CIA_INTERRUPT_NMI, -2, 0x00, true}, {CIA_INTERRUPT_NMI, -1, 0x00, true},
      {CIA_INTERRUPT_NMI, 0, 0x01, false}, {CIA_INTERRUPT_NMI, 1, 0x81, true},
      {CIA_INTERRUPT_NMI, 2, 0x81, true},  {CIA_INTERRUPT_IRQ, -2, 0x00, true},
      {CIA_INTERRUPT_IRQ, -1, 0x00, false}, {CIA_INTERRUPT_IRQ, 0, 0x01, false},
      {CIA_INTERRUPT_IRQ, 1, 0x81, true},  {CIA_INTERRUPT_IRQ, 2, 0x81, true},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(testing::Message() << "kind " << rw.kind << " read at u" << std::showpos << rw.read_offset);
    owner_t o;
    g_owner = &o;
    o.open("MainCPU", false, false);
    o.cia = new_cia(o, rw.kind == CIA_INTERRUPT_NMI ? "CIA2" : "CIA1", rw.kind);
    cia_reset(o.cia);
    auto store = [&](cpu_clock_t w, unsigned int a, uint8_t v) {
      o.clk = w + 1;
      alarm_context_dispatch(o.alarms, &o.clk);
      cia_store(o.cia, static_cast<uint16_t>(a), v);
    };
    store(1100, CIA_TAL, 10);
    store(1110, CIA_TAH, 0);
    store(1120, CIA_ICR, 0x81);
    store(1200, CIA_CRA, 0x09);  // one-shot: a single underflow
    const cpu_clock_t u = 1212;
    o.clk = u + rw.read_offset;
    o.lines.clear();
    EXPECT_EQ(cia_read(o.cia, CIA_ICR), rw.read);
    o.clk = u + 20;
    alarm_context_dispatch(o.alarms, &o.clk);
    const auto edges = transitions(o.lines);
    const bool fell = std::find(edges.begin(), edges.end(), line_event_t{u + 1, rw.kind}) != edges.end();
    EXPECT_EQ(fell, rw.line);
    // An NMI is an edge: the CPU takes it even when a later read releases the line.
    if (rw.kind == CIA_INTERRUPT_NMI && !rw.line) {
      for (const auto &e : o.lines) EXPECT_EQ(e.kind, 0) << e;
    }
    cia_free(o.cia);
    o.close();
  }
}

TEST_F(CiaTest, TimerBUnderflowOneCycleAfterIcrReadIsNotFlagged) {
  store_at(1100, CIA_TBL, 10);
  store_at(1110, CIA_TBH, 0);
  store_at(1120, CIA_ICR, 0x82);
  store_at(1200, CIA_CRB, 0x01);
  const cpu_clock_t u = 1212;
  EXPECT_EQ(read_at(u - 1, CIA_ICR), 0x00);
  run_to(u + 3);
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x00);
  // The next underflow is flagged and raises the line.
  run_to(u + 11);
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x82);
  EXPECT_EQ(o.lines.back(), (line_event_t{u + 11 + 1, CIA_INTERRUPT_IRQ}));
}

TEST_F(CiaTest, OneShotUnderflowClearsStartInCraRead) {
  store_at(1100, CIA_TAL, 5);
  store_at(1110, CIA_TAH, 0);
  store_at(1200, CIA_CRA, 0x09);
  EXPECT_EQ(read_at(1203, CIA_CRA), 0x09);
  EXPECT_EQ(read_at(1220, CIA_CRA), 0x08);
  EXPECT_EQ(cia()->regs[CIA_CRA], 0x09);
  EXPECT_EQ(read_at(1230, CIA_TAL), 5);
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x01);
}

TEST_F(CiaTest, ForceLoadIsNotKeptInControlRegister) {
  store_at(1100, CIA_TAL, 0x34);
  store_at(1110, CIA_TAH, 0x12);
  store_at(1200, CIA_CRA, 0x11);
  EXPECT_EQ(read_at(1210, CIA_CRA), 0x01);
  store_at(1300, CIA_CRB, 0x10);
  EXPECT_EQ(read_at(1310, CIA_CRB), 0x00);
  EXPECT_EQ(read_at(1311, CIA_TBL), 0xff);  // timer B latch still $FFFF: loaded $FFFF
}

TEST_F(CiaTest, CountInputTimersNeverCountAndCascadeCountsUnderflows) {
  const struct {
    const char *name;
    uint8_t crb;
    bool counts;
  } cases[] = {{"CNT", 0x21, false}, {"TA", 0x41, true}, {"TA and CNT", 0x61, true}};
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    destroy();
    o = owner_t{};
    make(CIA_INTERRUPT_IRQ);
    store_at(1100, CIA_TAL, 9);  // timer A: period 10
    store_at(1110, CIA_TAH, 0);
    store_at(1120, CIA_TBL, 3);
    store_at(1130, CIA_TBH, 0);
    store_at(1200, CIA_CRA, 0x01);  // underflows at 1211, 1221, ...
    store_at(1205, CIA_CRB, tc.crb);
    // Timer A underflows at 1211, 1221, 1231, 1241: with them timer B goes 3 -> 2 -> 1
    // -> 0, and the fourth pulse underflows it, which reloads 3.
    EXPECT_EQ(read_at(1245, CIA_TBL), 3);
    EXPECT_EQ(cia_peek(cia(), CIA_ICR) & CIA_IM_TB, tc.counts ? CIA_IM_TB : 0u);
    EXPECT_EQ(read_at(1256, CIA_TBL), tc.counts ? 2 : 3);
  }
}

TEST_F(CiaTest, TimerOutputsOnPortB) {
  store_at(1100, CIA_TAL, 4);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_DDRB, 0x00);
  // Toggle mode: starts high, flips at every underflow (1200+2+4 = 1206, then every 5).
  store_at(1200, CIA_CRA, 0x07);
  EXPECT_EQ(read_at(1203, CIA_PRB) & 0x40, 0x40);
  EXPECT_EQ(read_at(1207, CIA_PRB) & 0x40, 0x00);
  EXPECT_EQ(read_at(1212, CIA_PRB) & 0x40, 0x40);
  // Pulse mode: high only in the underflow cycle.
  store_at(1300, CIA_CRA, 0x03);
  const cpu_clock_t u = 1211 + 5 * ((1300 - 1211) / 5 + 1);  // next underflow after 1300
  EXPECT_EQ(read_at(u - 1, CIA_PRB) & 0x40, 0x00);
  EXPECT_EQ(read_at(u, CIA_PRB) & 0x40, 0x40);
  EXPECT_EQ(read_at(u + 1, CIA_PRB) & 0x40, 0x00);
  // Peek shows the output without a PC pulse.
  o.pc.clear();
  o.clk = u + 5;
  EXPECT_EQ(cia_peek(cia(), CIA_PRB) & 0x40, 0x40);
  EXPECT_TRUE(o.pc.empty());
}

// ---- Time of day

class CiaTodTest : public CiaTest {
 protected:
  void tick() {
    run_to(cia()->tod_next_tick);
  }
  void set_time(uint8_t h, uint8_t m, uint8_t s, uint8_t t) {
    cia_store(cia(), CIA_TOD_HR, h);
    cia_store(cia(), CIA_TOD_MIN, m);
    cia_store(cia(), CIA_TOD_SEC, s);
    cia_store(cia(), CIA_TOD_TEN, t);
  }
  std::vector<uint8_t> time() {
    return {cia_peek(cia(), CIA_TOD_HR), cia_peek(cia(), CIA_TOD_MIN),
            cia_peek(cia(), CIA_TOD_SEC), cia_peek(cia(), CIA_TOD_TEN)};
  }
};

TEST_F(CiaTodTest, HoursWriteFlipsAmPmAtTwelveButAlarmDoesNot) {
  cia_store(cia(), CIA_TOD_HR, 0x92);
  EXPECT_EQ(cia()->regs[CIA_TOD_HR], 0x12);
  cia_store(cia(), CIA_TOD_HR, 0x12);
  EXPECT_EQ(cia()->regs[CIA_TOD_HR], 0x92);
  cia_store(cia(), CIA_CRB, 0x80);
  cia_store(cia(), CIA_TOD_HR, 0x92);
  EXPECT_EQ(cia()->tod_alarm_regs[3], 0x92);
  cia_store(cia(), CIA_TOD_HR, 0xff);
  EXPECT_EQ(cia()->tod_alarm_regs[3], 0x9f);
}

TEST_F(CiaTodTest, TickOverTable) {
  const struct {
    std::vector<uint8_t> from, to;
  } cases[] = {
      {{0x01, 0x00, 0x00, 0x00}, {0x01, 0x00, 0x00, 0x01}},
      {{0x01, 0x00, 0x00, 0x09}, {0x01, 0x00, 0x01, 0x00}},
      {{0x01, 0x00, 0x59, 0x09}, {0x01, 0x01, 0x00, 0x00}},
      {{0x91, 0x59, 0x59, 0x09}, {0x12, 0x00, 0x00, 0x00}},  // 11 PM -> 12 AM
      {{0x11, 0x59, 0x59, 0x09}, {0x92, 0x00, 0x00, 0x00}},  // 11 AM -> 12 PM
      {{0x92, 0x59, 0x59, 0x09}, {0x81, 0x00, 0x00, 0x00}},  // 12 PM -> 1 PM (written $12)
      {{0x09, 0x59, 0x59, 0x09}, {0x10, 0x00, 0x00, 0x00}},
  };
  for (const auto &tc : cases) {
    SCOPED_TRACE(testing::PrintToString(tc.from));
    set_time(tc.from[0], tc.from[1], tc.from[2], tc.from[3]);
    // Writing 12 flips AM/PM: write the other half to get the wanted one.
    if ((tc.from[0] & 0x1f) == 0x12) {
      cia_store(cia(), CIA_TOD_HR, tc.from[0] ^ 0x80);
      cia_store(cia(), CIA_TOD_TEN, tc.from[3]);
    }
    ASSERT_EQ(time(), tc.from);
    tick();
    EXPECT_EQ(time(), tc.to);
  }
}

TEST_F(CiaTodTest, HoursWriteStopsClockUntilTenths) {
  set_time(0x01, 0x02, 0x03, 0x04);
  cia_store(cia(), CIA_TOD_HR, 0x05);
  tick();
  tick();
  EXPECT_EQ(time(), (std::vector<uint8_t>{0x05, 0x02, 0x03, 0x04}));
  cia_store(cia(), CIA_TOD_TEN, 0x04);
  tick();
  EXPECT_EQ(time(), (std::vector<uint8_t>{0x05, 0x02, 0x03, 0x05}));
}

TEST_F(CiaTodTest, HoursReadLatchesUntilTenthsRead) {
  set_time(0x01, 0x00, 0x00, 0x08);
  EXPECT_EQ(cia_read(cia(), CIA_TOD_HR), 0x01);
  tick();
  tick();
  EXPECT_EQ(cia_read(cia(), CIA_TOD_SEC), 0x00);
  EXPECT_EQ(cia_read(cia(), CIA_TOD_TEN), 0x08);  // frozen, and the latch opens
  EXPECT_EQ(cia_read(cia(), CIA_TOD_SEC), 0x01);
  EXPECT_EQ(cia_read(cia(), CIA_TOD_TEN), 0x00);
}

TEST_F(CiaTodTest, AlarmFlagsAndInterrupts) {
  cia_store(cia(), CIA_ICR, 0x84);
  cia_store(cia(), CIA_CRB, 0x80);
  cia_store(cia(), CIA_TOD_HR, 0x01);
  cia_store(cia(), CIA_TOD_MIN, 0x00);
  cia_store(cia(), CIA_TOD_SEC, 0x00);
  cia_store(cia(), CIA_TOD_TEN, 0x02);
  cia_store(cia(), CIA_CRB, 0x00);
  // Stopped since reset: the alarm never fires, however long we wait.
  for (int i = 0; i < 5; i++) tick();
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x00);
  set_time(0x01, 0x00, 0x00, 0x00);
  o.lines.clear();
  tick();
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x00);
  tick();
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x84);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], (line_event_t{o.clk, CIA_INTERRUPT_IRQ}));
}

// ---- Serial port and pins

TEST_F(CiaTest, SerialShiftOut) {
  store_at(1100, CIA_TAL, 3);
  store_at(1110, CIA_TAH, 0);
  store_at(1120, CIA_ICR, 0x88);
  store_at(1200, CIA_CRA, 0x41);  // serial out, timer A period 4 from 1205
  store_at(1300, CIA_SDR, 0xa5);
  // The next underflow takes the byte, fourteen more shift it out.
  const cpu_clock_t first = 1205 + 4 * ((1300 - 1205) / 4 + 1);
  o.lines.clear();
  run_to(first + 13 * 4);
  EXPECT_TRUE(o.sdr_out.empty());
  run_to(first + 14 * 4);
  EXPECT_EQ(o.sdr_out, std::vector<uint8_t>{0xa5});
  EXPECT_EQ(cia_peek(cia(), CIA_ICR) & 0x88, 0x88);
  ASSERT_FALSE(o.lines.empty());
  EXPECT_EQ(o.lines[0], (line_event_t{first + 14 * 4 + 1, CIA_INTERRUPT_IRQ}));
}

TEST_F(CiaTest, ShiftInAndFlagEdge) {
  cia_store(cia(), CIA_ICR, 0x90);
  cia_shift_in(cia(), 0x3c);  // not enabled: flag only
  EXPECT_EQ(cia_peek(cia(), CIA_SDR), 0x3c);
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x08);
  EXPECT_TRUE(o.lines.empty());
  cia_flag_edge(cia());
  EXPECT_EQ(cia_peek(cia(), CIA_ICR), 0x98);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], (line_event_t{o.clk, CIA_INTERRUPT_IRQ}));
  cia_store(cia(), CIA_CRA, 0x40);  // serial output: input ignored
  cia_shift_in(cia(), 0x11);
  EXPECT_EQ(cia_peek(cia(), CIA_SDR), 0x3c);
}

// ---- Clock guard

TEST_F(CiaTest, ClockOverflowKeepsTimersAndTod) {
  store_at(1100, CIA_TAL, 0x10);
  store_at(1110, CIA_TAH, 0x27);  // latch 10000
  store_at(1120, CIA_ICR, 0x81);
  store_at(1200, CIA_CRA, 0x01);
  clock_guard_set_step(o.guard, 0);
  const cpu_clock_t before = 0xfff00000u;
  run_to(before - 7);
  cia_peek(cia(), CIA_ICR);  // arms timer A's alarm again
  cia_timer_t twin = cia()->ta;
  cia_timer_advance(&twin, before);
  const cpu_clock_t tick_at = cia()->tod_next_tick;
  const cpu_clock_t alarm_at = cia()->ta.alarm_clk;
  ASSERT_GT(alarm_at, before);
  o.clk = before;
  const cpu_clock_t amount = clock_guard_check_overflow(o.guard);
  ASSERT_EQ(amount, 0xfff00000u - 0xfffffu);
  EXPECT_EQ(o.clk, before - amount);
  EXPECT_EQ(cia()->ta.clk, o.clk);
  EXPECT_EQ(cia()->ta.counter, twin.counter);
  EXPECT_EQ(cia()->tod_next_tick, tick_at - amount);
  EXPECT_EQ(cia()->ta.alarm_clk, alarm_at - amount);
  // The CPU's own callback shifts the alarm context; then the underflow still comes on time.
  alarm_context_shift_clocks(o.alarms, amount, -1);
  o.lines.clear();
  run_to(alarm_at - amount);
  ASSERT_EQ(o.lines.size(), 1u);
  EXPECT_EQ(o.lines[0], (line_event_t{alarm_at - amount + 1, CIA_INTERRUPT_IRQ}));
  EXPECT_EQ(cia_peek(cia(), CIA_TAL), 0x10);
}

// ---- Snapshot module

class CiaSnapshotTest : public CiaTest {
 protected:
  std::string path(const char *name) { return okra_test::scratch_dir() + "/" + name; }

  // Writes one module with the given header and raw data.
  void write_raw(const std::string &p, const char *name, uint8_t major, uint8_t minor,
                 const std::vector<uint8_t> &data) {
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, name, major, minor, data));
  }

  int save(const std::string &p) {
    return okra_test::snapshot_write(p, [&](snapshot_file_t *f) { return cia_snapshot_write(cia(), f); });
  }

  int load(const std::string &p) {
    return okra_test::snapshot_read(p, [&](snapshot_file_t *f) { return cia_snapshot_read(cia(), f); });
  }

  // The module's data bytes from a saved file.
  std::vector<uint8_t> module_data(const std::string &p) {
    const std::string all = okra_test::read_file(p);
    EXPECT_GE(all.size(), okra_test::snapshot_first_module + okra_test::snapshot_module_header);
    return okra_test::snapshot_module_data(all, cia()->name);
  }

  // A busy chip: both timers running, cascade, serial, TOD running, flags pending.
  void make_busy() {
    store_at(1100, CIA_TAL, 7);
    store_at(1110, CIA_TAH, 0);
    store_at(1120, CIA_TBL, 2);
    store_at(1130, CIA_TBH, 0);
    store_at(1140, CIA_ICR, 0x83);
    store_at(1150, CIA_DDRA, 0xf0);
    store_at(1160, CIA_PRA, 0x5a);
    store_at(1170, CIA_DDRB, 0x0f);
    store_at(1180, CIA_PRB, 0x33);
    o.clk = 1190;
    set_tod();
    store_at(1200, CIA_CRA, 0x47);
    store_at(1210, CIA_CRB, 0x47);
    store_at(1220, CIA_SDR, 0x99);
    run_to(1303);
    read_at(1305, CIA_ICR);
    run_to(1306);
  }
  void set_tod() {
    cia_store(cia(), CIA_TOD_HR, 0x03);
    cia_store(cia(), CIA_TOD_MIN, 0x04);
    cia_store(cia(), CIA_TOD_SEC, 0x05);
    cia_store(cia(), CIA_TOD_TEN, 0x06);
  }
};

TEST_F(CiaSnapshotTest, ModuleIs66BytesAndRoundTrips) {
  make_busy();
  const std::string a = path("a.osn"), b = path("b.osn");
  ASSERT_EQ(save(a), 0);
  const std::string file = okra_test::read_file(a);
  ASSERT_EQ(file.size(), 37u + 66u);
  EXPECT_EQ(file.substr(37, 5), std::string("CIA1\0", 5));
  EXPECT_EQ(static_cast<uint8_t>(file[37 + 16]), 1);
  EXPECT_EQ(static_cast<uint8_t>(file[37 + 17]), 2);

  // Into a fresh chip at the same clock: writing it again gives the same bytes.
  const cpu_clock_t at = o.clk;
  destroy();
  o = owner_t{};
  make(CIA_INTERRUPT_IRQ);
  run_to(at);
  o.undump_a.clear();
  ASSERT_EQ(load(a), 0);
  EXPECT_EQ(o.undump_a, (std::vector<port_event_t>{{at, 0x5a | 0x0f}}));
  EXPECT_EQ(o.undump_b, (std::vector<port_event_t>{{at, 0x33 | 0xf0}}));
  ASSERT_EQ(save(b), 0);
  EXPECT_EQ(okra_test::read_file(a), okra_test::read_file(b));
}

// The module of the busy chip, byte for byte as modules 1.2 have always been stored: a
// change to the field list that moves or drops a byte breaks every saved snapshot.
TEST_F(CiaSnapshotTest, ModuleBytesKeepTheirLayout) {
  make_busy();
  const std::string a = path("a.osn");
  ASSERT_EQ(save(a), 0);
  EXPECT_EQ(okra_test::to_hex(module_data(a)), okra_test::to_hex(okra_test::from_hex(R"(
5a 33 f0 0f 07 00 02 00 06 05 04 03 99 03 47 47
07 00 02 00 00 08 04 00 00 00 00 81 00 00 00 00
00 6e 85 01 00 63 00 01 06 99 00 00
)")));
}

TEST_F(CiaSnapshotTest, ModuleIsNamedAfterTheChip) {
  destroy();
  o = owner_t{};
  g_owner = &o;
  o.open("MainCPU", false, false);
  o.cia = new_cia(o, "CIA2", CIA_INTERRUPT_NMI);
  cia_reset(o.cia);
  const std::string p = path("cia2.osn");
  ASSERT_EQ(save(p), 0);
  EXPECT_EQ(okra_test::read_file(p).substr(37, 5), std::string("CIA2\0", 5));
  EXPECT_EQ(load(p), 0);
  // A CIA1 module is not this chip's.
  write_raw(p, "CIA1", 1, 2, std::vector<uint8_t>(44, 0));
  EXPECT_EQ(load(p), -1);
  cia_free(o.cia);
  o.cia = nullptr;
  o.close();
  // TearDown destroys a fresh set.
  make(CIA_INTERRUPT_IRQ);
}

TEST_F(CiaSnapshotTest, RestoredChipRunsOnIdentically) {
  make_busy();
  const std::string a = path("a.osn");
  ASSERT_EQ(save(a), 0);
  const cpu_clock_t at = o.clk;

  // Run the original on, recording everything it does.
  auto run_on = [&]() {
    std::vector<uint8_t> seen;
    for (cpu_clock_t c = at + 7; c < at + 2000; c += 13) {
      seen.push_back(read_at(c, (c / 13) % 16 == 13 ? CIA_ICR : CIA_TAL));
      seen.push_back(cia_peek(cia(), CIA_TBL));
      seen.push_back(cia_peek(cia(), CIA_PRB));
    }
    run_to(at + 1000000);
    seen.push_back(cia_peek(cia(), CIA_TOD_TEN));
    seen.push_back(cia_peek(cia(), CIA_TOD_SEC));
    return seen;
  };
  o.lines.clear();
  o.sdr_out.clear();
  const std::vector<uint8_t> first = run_on();
  const auto first_lines = o.lines;
  const auto first_sdr = o.sdr_out;

  destroy();
  o = owner_t{};
  make(CIA_INTERRUPT_IRQ);
  run_to(at);
  ASSERT_EQ(load(a), 0);
  o.lines.clear();
  EXPECT_EQ(run_on(), first);
  EXPECT_EQ(o.lines, first_lines);
  EXPECT_EQ(o.sdr_out, first_sdr);
}

TEST_F(CiaSnapshotTest, BadModulesAreRefusedAndLeaveTheChipRunning) {
  make_busy();
  const std::string good = path("good.osn");
  ASSERT_EQ(save(good), 0);
  const std::vector<uint8_t> data = module_data(good);
  ASSERT_EQ(data.size(), 44u);

  struct bad_t {
    std::string name;
    uint8_t major, minor;
    std::vector<uint8_t> data;
  };
  std::vector<bad_t> cases;
  cases.push_back({"major 2", 2, 0, data});
  cases.push_back({"major 0", 0, 2, data});
  for (size_t n = 0; n < 43; n++)
    cases.push_back({"truncated to " + std::to_string(n), 1, 2,
                     std::vector<uint8_t>(data.begin(), data.begin() + n)});
  auto patched = [&](const char *what, size_t at, uint8_t v) {
    std::vector<uint8_t> d = data;
    d[at] = v;
    cases.push_back({what, 1, 2, d});
  };
  patched("timer A state $4000 (beyond the table)", 38, 0x40);
  patched("timer B state $FFxx", 40, 0xff);
  patched("timer A state bit 13", 38, 0x20);
  patched("shift count 15", 22, 15);
  patched("SDR waiting 2", 42, 2);
  patched("line state 7", 43, 7);
  patched("ICR distance 5", 27, 5);

  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.name);
    const std::string p = path("bad.osn");
    write_raw(p, "CIA1", tc.major, tc.minor, tc.data);
    cia_context_t before;
    memcpy(&before, cia(), sizeof before);
    const size_t lines = o.lines.size(), resets = o.resets;
    EXPECT_EQ(load(p), -1);
    EXPECT_EQ(memcmp(&before, cia(), sizeof before), 0);
    EXPECT_EQ(o.lines.size(), lines);
    EXPECT_EQ(o.resets, static_cast<int>(resets));
  }

  // Missing module.
  const std::string other = path("other.osn");
  write_raw(other, "CIA2", 1, 2, data);
  EXPECT_EQ(load(other), -1);

  // Still ticking as before.
  const uint8_t lo = cia_peek(cia(), CIA_TAL);
  run_to(o.clk + 3);
  EXPECT_NE(cia_peek(cia(), CIA_TAL), lo);
}

TEST_F(CiaSnapshotTest, OlderModulesAreAccepted) {
  make_busy();
  const std::string good = path("good.osn");
  ASSERT_EQ(save(good), 0);
  std::vector<uint8_t> data = module_data(good);

  // 1.2 without the trailing line byte: the line follows the flagged bit.
  {
    std::vector<uint8_t> d(data.begin(), data.begin() + 43);
    d[20] = 0x81;  // interrupt flags: flagged
    write_raw(path("v12.osn"), "CIA1", 1, 2, d);
    o.restores.clear();
    EXPECT_EQ(load(path("v12.osn")), 0);
    EXPECT_EQ(o.restores, (std::vector<line_event_t>{{0, CIA_INTERRUPT_IRQ}}));
  }
  // 1.0: no state words, no serial fields; the timers run as their control registers say.
  {
    std::vector<uint8_t> d(data.begin(), data.begin() + 37);
    d[14] = 0x01;  // CRA: started, continuous
    d[15] = 0x00;  // CRB: stopped
    d[4] = 9;      // timer A counter 9, latch 9
    d[5] = 0;
    d[16] = 9;
    d[17] = 0;
    write_raw(path("v10.osn"), "CIA1", 1, 0, d);
    EXPECT_EQ(load(path("v10.osn")), 0);
    const cpu_clock_t c = o.clk;
    EXPECT_EQ(cia()->ta.state & 0x0863, 0x0863);
    EXPECT_EQ(cia()->ta.alarm_clk == CLOCK_MAX ? 0 : cia()->ta.alarm_clk - c, 9u);
  }
}

// ---- Differential: the alarm-driven chip against a cycle-by-cycle model.

struct ref_timer_t {
  uint16_t state, counter, latch;
};

uint16_t ref_next(uint16_t s) {
  const bool start = s & 0x01, phi2 = s & 0x20;
  uint16_t n = s & (0x01 | 0x08 | 0x20);
  if (start && phi2) n |= 0x02;
  if ((s & 0x02) || (start && (s & 0x04))) n |= 0x40;
  if (s & 0x40) n |= 0x800;
  if (s & 0x10) n |= 0x80;
  if (s & 0x80) n |= 0x200;
  if (s & 0x08) n |= 0x100;
  if (s & 0x100) n |= 0x1000;
  return n;
}

bool ref_step(ref_timer_t &t) {
  if ((t.state & 0x40) && t.counter) t.counter--;
  t.state = ref_next(t.state);
  bool u = false;
  if (t.counter == 0 && (t.state & 0x40)) {
    t.state |= 0x400 | 0x200;
    u = true;
  }
  if (t.state & 0x200) {
    t.counter = t.latch;
    t.state &= ~0x40;
  }
  if ((t.state & 0x400) && (t.state & 0x1100)) t.state &= ~0x03;
  return u;
}

// Every rule of the chip evaluated once per cycle, from the same register semantics.
struct ref_cia_t {
  ref_timer_t ta{0, 0xffff, 0xffff}, tb{0, 0xffff, 0xffff};
  uint8_t mask = 0, cra = 0, crb = 0, prb = 0, ddrb = 0, sdr = 0, last_pb = 0xff;
  uint32_t flags = 0;
  cpu_clock_t icr_read = 0;
  unsigned int pb6 = 0, pb7 = 0, shift_count = 0, sdr_waiting = 0;
  uint8_t shift_byte = 0;
  int kind = CIA_INTERRUPT_IRQ;
  cpu_clock_t clk = 0;  // evaluated up to and including this cycle
  std::vector<line_event_t> lines;
  std::vector<uint8_t> sdr_out;
  std::vector<port_event_t> pb_out;

  void check(cpu_clock_t t) {
    if (icr_read == t - 1 && kind != CIA_INTERRUPT_NMI) return;
    if (icr_read == t) return;
    if (!(flags & mask & 0x7f)) return;
    lines.push_back({t + 1, kind});
    flags |= 0x80;
  }

  void cycle() {
    const cpu_clock_t t = ++clk;
    const bool ua = ref_step(ta);
    const bool ub = ref_step(tb);
    if (ua) {
      flags |= 1;
      pb6 ^= 1;
      if (cra & 0x40) {
        if (shift_count && --shift_count == 0) {
          flags |= 8;
          sdr_out.push_back(shift_byte);
        }
        if (shift_count == 0 && sdr_waiting) {
          sdr_waiting = 0;
          shift_byte = sdr;
          shift_count = 14;
        }
      }
      if ((crb & 0x41) == 0x41) tb.state |= 0x04;
    }
    if (ub && t != icr_read + 1) {
      flags |= 2;
      pb7 ^= 1;
    }
    if (ua || ub) check(t);
  }

  void run_to(cpu_clock_t t) {
    while (clk < t) cycle();
  }

  uint8_t pb_outputs(uint8_t v, cpu_clock_t t) {
    if (cra & 0x02) {
      run_to(t);
      v &= ~0x40;
      if ((cra & 0x04) ? pb6 : (ta.state & 0x400)) v |= 0x40;
    }
    if (crb & 0x02) {
      run_to(t);
      v &= ~0x80;
      if ((crb & 0x04) ? pb7 : (tb.state & 0x400)) v |= 0x80;
    }
    return v;
  }

  // Store handled with the CPU clock at c (acting in cycle c - 1).
  void store(unsigned int addr, uint8_t v, cpu_clock_t c) {
    const cpu_clock_t s = c - 1;
    switch (addr) {
      case CIA_PRB:
      case CIA_DDRB: {
        (addr == CIA_PRB ? prb : ddrb) = v;
        const uint8_t out = pb_outputs(prb | static_cast<uint8_t>(~ddrb), s);
        if (out != last_pb) {
          pb_out.push_back({c, out});
          last_pb = out;
        }
        break;
      }
      case CIA_TAL:
      case CIA_TBL: {
        run_to(s);
        ref_timer_t &t = addr == CIA_TAL ? ta : tb;
        t.latch = static_cast<uint16_t>((t.latch & 0xff00) | v);
        if (t.state & 0x200) t.counter = static_cast<uint16_t>((t.counter & 0xff00) | v);
        break;
      }
      case CIA_TAH:
      case CIA_TBH: {
        run_to(s);
        ref_timer_t &t = addr == CIA_TAH ? ta : tb;
        t.latch = static_cast<uint16_t>((t.latch & 0xff) | (v << 8));
        if (!(t.state & 0x01) || (t.state & 0x200)) t.counter = t.latch;
        break;
      }
      case CIA_SDR:
        if (cra & 0x40) run_to(s);
        sdr = v;
        if (cra & 0x40) sdr_waiting = 1;
        break;
      case CIA_ICR:
        run_to(s);
        if (v & 0x80) mask |= v & 0x7f;
        else mask &= ~(v & 0x7f);
        if (flags & mask & 0x7f) check(c);
        break;
      case CIA_CRA:
        run_to(s);
        if ((v & 1) && !(cra & 1)) pb6 = 1;
        ta.state = static_cast<uint16_t>((ta.state & ~0x39) | ((v & 0x39) ^ 0x20));
        cra = v & 0xef;
        break;
      case CIA_CRB:
        run_to(s);
        if ((v & 1) && !(crb & 1)) pb7 = 1;
        if (v & 0x40) tb.state = static_cast<uint16_t>((tb.state & ~0x39) | (v & 0x19));
        else tb.state = static_cast<uint16_t>((tb.state & ~0x39) | ((v & 0x39) ^ 0x20));
        crb = v & 0xef;
        break;
    }
  }

  uint8_t read(unsigned int addr, cpu_clock_t r) {
    switch (addr) {
      case CIA_PRB:
        return pb_outputs(prb | static_cast<uint8_t>(~ddrb), r);
      case CIA_TAL:
        run_to(r);
        return ta.counter & 0xff;
      case CIA_TAH:
        run_to(r);
        return ta.counter >> 8;
      case CIA_TBL:
        run_to(r);
        return tb.counter & 0xff;
      case CIA_TBH:
        run_to(r);
        return tb.counter >> 8;
      case CIA_ICR: {
        icr_read = r;
        run_to(r);
        const uint8_t v = static_cast<uint8_t>(flags);
        flags = 0;
        lines.push_back({r + 1, 0});
        return v;
      }
      case CIA_CRA:
        run_to(r);
        return (cra & 0xfe) | (ta.state & 1);
      case CIA_CRB:
        run_to(r);
        return (crb & 0xfe) | (tb.state & 1);
      default:
        return 0;
    }
  }
};

// Level changes only: repeated raises of a raised line are no-ops for the CPU.
std::vector<line_event_t> transitions(const std::vector<line_event_t> &calls) {
  std::vector<line_event_t> out;
  bool up = false;
  for (const auto &e : calls) {
    const bool now = e.kind != 0;
    if (now != up) out.push_back(e);
    up = now;
  }
  return out;
}

void differential_run(unsigned int seed, int kind) {
  SCOPED_TRACE("seed " + std::to_string(seed) + (kind == CIA_INTERRUPT_NMI ? " NMI" : " IRQ"));
  owner_t o;
  g_owner = &o;
  o.open("MainCPU", false, false);
  cia_context_t *cia = new_cia(o, "CIA1", kind);
  o.cia = cia;
  o.clk = 1000;
  cia_reset(cia);
  o.lines.clear();
  o.pb.clear();
  // Port B reads give the output latch; the pins are not under test here.
  cia->read_pb = nullptr;

  ref_cia_t ref;
  ref.kind = kind;
  ref.clk = 1000;

  std::mt19937 rng(seed);
  auto dispatch = [&](cpu_clock_t d) {
    o.clk = d;
    alarm_context_dispatch(o.alarms, &o.clk);
    ref.run_to(d);
  };
  auto pick = [&](std::initializer_list<uint8_t> l) { return *(l.begin() + rng() % l.size()); };
  auto small_latch = [&]() -> uint8_t {
    switch (rng() % 4) {
      case 0: return static_cast<uint8_t>(rng() % 3);
      case 1: return static_cast<uint8_t>(rng() % 16);
      default: return static_cast<uint8_t>(rng() % 80);
    }
  };

  cpu_clock_t c = 1010;
  for (int op = 0; op < 1500; op++) {
    SCOPED_TRACE("op " + std::to_string(op) + " at " + std::to_string(c));
    // The CPU ran the alarms due at its last instruction boundary, up to 3 cycles ago.
    const cpu_clock_t boundary = c - (rng() % 4) - 3;
    if (boundary > ref.clk) dispatch(boundary);

    unsigned int addr = 0;
    uint8_t v = 0;
    const unsigned int kind_of_op = rng() % 20;
    if (kind_of_op < 9) {
      // Store.
      switch (rng() % 10) {
        case 0: addr = CIA_TAL; v = small_latch(); break;
        case 1: addr = CIA_TAH; v = rng() % 8 ? 0 : static_cast<uint8_t>(rng() % 3); break;
        case 2: addr = CIA_TBL; v = small_latch(); break;
        case 3: addr = CIA_TBH; v = rng() % 8 ? 0 : static_cast<uint8_t>(rng() % 3); break;
        case 4:
          addr = CIA_CRA;
          v = pick({0x01, 0x11, 0x09, 0x19, 0x00, 0x41, 0x51, 0x03, 0x07, 0x21, 0x47, 0x45, 0x11});
          break;
        case 5:
          addr = CIA_CRB;
          v = pick({0x01, 0x11, 0x09, 0x19, 0x00, 0x41, 0x51, 0x49, 0x61, 0x21, 0x03, 0x07, 0x43});
          break;
        case 6:
          addr = CIA_ICR;
          v = static_cast<uint8_t>((rng() % 2 ? 0x80 : 0) | (rng() & 0x0b));
          break;
        case 7: addr = CIA_SDR; v = static_cast<uint8_t>(rng()); break;
        case 8: addr = CIA_PRB; v = static_cast<uint8_t>(rng()); break;
        default: addr = CIA_DDRB; v = static_cast<uint8_t>(rng()); break;
      }
      o.clk = c;
      cia_store_access(cia, static_cast<uint16_t>(addr), v);
      ref.store(addr, v, c);
    } else if (kind_of_op < 18) {
      // Read.
      static const unsigned int regs[] = {CIA_TAL, CIA_TAH, CIA_TBL, CIA_TBH, CIA_ICR,
                                          CIA_ICR, CIA_CRA, CIA_CRB, CIA_PRB};
      addr = regs[rng() % (sizeof regs / sizeof regs[0])];
      o.clk = c;
      const uint8_t got = cia_read(cia, static_cast<uint16_t>(addr));
      const uint8_t want = ref.read(addr, c);
      ASSERT_EQ(got, want) << "read of register " << addr;
    } else {
      // Read-modify-write: read at c, old value written at c+1, new at c+2.
      static const unsigned int regs[] = {CIA_ICR, CIA_CRA, CIA_CRB, CIA_TAL, CIA_PRB};
      addr = regs[rng() % (sizeof regs / sizeof regs[0])];
      o.clk = c;
      const uint8_t got = cia_read(cia, static_cast<uint16_t>(addr));
      ASSERT_EQ(got, ref.read(addr, c)) << "rmw read of register " << addr;
      const uint8_t nv = static_cast<uint8_t>(got + 1);
      o.clk = c + 3;
      o.rmw = 1;
      cia_store_access(cia, static_cast<uint16_t>(addr), nv);
      o.rmw = 0;
      ref.store(addr, got, c + 2);
      ref.store(addr, nv, c + 3);
      c += 3;
    }

    switch (rng() % 8) {
      case 0: c += 1 + rng() % 3; break;
      case 1: c += 4 + rng() % 300; break;
      case 2: c += 1000 + rng() % 30000; break;
      default: c += 4 + rng() % 40; break;
    }
  }
  dispatch(c + 100000);

  EXPECT_EQ(transitions(o.lines), transitions(ref.lines));
  EXPECT_EQ(o.sdr_out, ref.sdr_out);
  EXPECT_EQ(o.pb, ref.pb_out);
  // The peek brings both timers up to the clock.
  EXPECT_EQ(cia_peek(cia, CIA_ICR), static_cast<uint8_t>(ref.flags));
  EXPECT_EQ(cia->ta.counter, ref.ta.counter);
  EXPECT_EQ(cia->ta.state, ref.ta.state);
  EXPECT_EQ(cia->tb.counter, ref.tb.counter);
  EXPECT_EQ(cia->tb.state, ref.tb.state);

  cia_free(cia);
  o.close();
}

TEST(CiaDifferential, RandomRegisterSequencesIrq) {
  for (unsigned int seed = 1; seed <= 40; seed++) differential_run(seed, CIA_INTERRUPT_IRQ);
}

TEST(CiaDifferential, RandomRegisterSequencesNmi) {
  for (unsigned int seed = 101; seed <= 130; seed++) differential_run(seed, CIA_INTERRUPT_NMI);
}

// ---- End to end: 6502 code on the machine drives both CIAs.

// The program is a replacement Kernal (tests/chips/asm/cia_test_rom.asm) that runs its
// checks from reset and leaves the results in RAM; no display, so no stolen cycles.
TEST(CiaMachine, RegisterTimingsSeenByRealCode) {
  const std::string prg = okra_test::read_file(okra_test::asm_path("cia_test_rom.prg"));
  ASSERT_EQ(prg.size(), 8194u);
  const std::string dir = okra_test::scratch_dir() + "/roms";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_TRUE(okra_test::write_file(dir + "/kernal", prg.substr(2)));
  ASSERT_TRUE(okra_test::write_file(dir + "/basic", std::string(8192, '\0')));
  ASSERT_TRUE(okra_test::write_file(dir + "/chargen", std::string(4096, '\0')));
  ASSERT_EQ(c64_harness::start(dir), 0);

  const uint8_t *ram = c64mem_ram;
  for (int i = 0; i < 30 && ram[0x02ff] != 0xaa; i++) c64_harness::run_seconds(0.1);
  ASSERT_EQ(ram[0x02ff], 0xaa) << "the program did not finish";
  const uint8_t *r = ram + 0x0200;

  // Timer A with latch 5 started by the store in cycle s: read at s+4 and s+12.
  EXPECT_EQ(r[0], 3);
  EXPECT_EQ(r[1], 1);
  // One-shot with force load: CRA shows START, then not; the counter holds the latch.
  EXPECT_EQ(r[2], 0x09);
  EXPECT_EQ(r[3], 0x08);
  EXPECT_EQ(r[4], 5);
  EXPECT_EQ(r[5], 0x01);
  EXPECT_EQ(r[6], 0x00);  // the read cleared it
  // TOD: $92 written to the hours reads back $12.
  EXPECT_EQ(r[7], 0x12);
  // Stopped by the hours write until the tenths were written; then about three tenths.
  EXPECT_EQ(r[8], 0);
  EXPECT_TRUE(r[9] == 3 || r[9] == 4) << int(r[9]);
  // The hours read froze seconds and tenths until the tenths were read.
  EXPECT_EQ(r[10], 0x01);
  EXPECT_EQ(r[11], 0x00);
  EXPECT_EQ(r[12], r[9]);
  EXPECT_GE(r[13], r[12] + 3);
  // About 330000 cycles of timer A interrupts with a period of $2001 cycles.
  EXPECT_GE(ram[0x02f0], 38);
  EXPECT_LE(ram[0x02f0], 42);
  // CIA2 timer B one-shot: one NMI, its handler saw the flag and bit 7.
  EXPECT_EQ(ram[0x02f1], 1);
  EXPECT_EQ(ram[0x02f2], 0x82);
}

// The ICR read racing a timer-A underflow, in real code on the real Kernal: read in the
// underflow's cycle it shows the flag alone and no interrupt follows; a cycle earlier it
// shows nothing (the NMI follows, the IRQ does not); a cycle later it shows the flag with
// bit 7 (the NMI has fallen; the IRQ line is let go again before the CPU looks at it).
class CiaIcrRaceProgram : public okra_test::StorageMachine {};

TEST_F(CiaIcrRaceProgram, ReadCycleAroundTheUnderflowDecidesValueAndInterrupt) {
  OKRA_REQUIRE_C64_ROMS();
  boot();
  load_asm("cia_test_icr_race");
  ASSERT_TRUE(type("SYS49152"));
  const uint8_t *r = c64mem_ram + label("results");
  ASSERT_EQ(c64mem_ram[label("done")], 0xaa);
  struct row {
    int k;  // read cycle minus underflow cycle
    uint8_t cia2_read;
    int nmis;
    uint8_t cia1_read;
    int irqs;
  };
  const row rows[] = {
      {-3, 0x00, 1, 0x00, 1}, {-2, 0x00, 1, 0x00, 1}, {-1, 0x00, 1, 0x00, 0}, {0, 0x01, 0, 0x01, 0},
      {1, 0x81, 1, 0x81, 0},  {2, 0x81, 1, 0x81, 1},  {3, 0x81, 1, 0x81, 1},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(testing::Message() << "read at underflow" << std::showpos << rw.k);
    const int i = rw.k + 3;
    EXPECT_EQ(r[i], rw.cia2_read);
    EXPECT_EQ(r[7 + i], rw.nmis);
    EXPECT_EQ(r[14 + i], rw.cia1_read);
    EXPECT_EQ(r[21 + i], rw.irqs);
  }
  // The Kernal's jiffy clock runs again afterwards.
  const unsigned int ti = c64_harness::jiffies();
  c64_harness::run_seconds(0.2);
  EXPECT_GE(c64_harness::jiffies(), ti + 9);
}

}  // namespace
