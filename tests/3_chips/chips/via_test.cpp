// VIA 6522 core: register behaviour, handshake lines, interrupts, snapshot module, and
// the alarm-driven chip against a cycle-by-cycle model over random register sequences.
#include "chips/via.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "support/chip_owner.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

// Checks a 6522 core by calling its register, signal and snapshot functions directly and watching
// what it reports back. An owner supplies the clock, alarms and interrupt status, and its slots
// record what the chip sends out through one global pointer, so that pointer must name the live
// owner before the chip is reset. Fixture accesses first bring the alarms up to their own clock,
// then call the handler. The last tests step a plain counter model beside the chip and compare
// interrupt line and read values. The context must be trivially copyable because a snapshot test
// copies and compares it as raw bytes.
static_assert(std::is_trivially_copyable_v<via_context_t>);

namespace {

struct owner_t : okra_test::chip_owner_t {
  via_context_t *via = nullptr;
  std::vector<int> ints;      // kinds handed to the set-interrupt slot
  std::vector<int> restores;  // values handed to the restore slot
  std::vector<std::pair<cpu_clock_t, uint8_t>> pa, pb;  // port stores (clock, output)
  std::vector<int> ca2, cb2;  // levels set
  std::vector<uint8_t> undumps;
  // Level of the port B input pins as the chip reads them; all high unless a test changes it.
  uint8_t pins_b = 0xff;
  int resets = 0;
};

owner_t *g_owner = nullptr;

void slot_set_int(via_context_t *, unsigned int, int kind) { g_owner->ints.push_back(kind); }
void slot_restore_int(via_context_t *, unsigned int, int v) { g_owner->restores.push_back(v); }
void slot_store_pra(via_context_t *, uint8_t out, uint8_t, uint16_t) {
  g_owner->pa.push_back({g_owner->clk, out});
}
void slot_store_prb(via_context_t *, uint8_t out, uint8_t, uint16_t) {
  g_owner->pb.push_back({g_owner->clk, out});
}
uint8_t slot_read_prb(via_context_t *) { return g_owner->pins_b; }
void slot_ca2(via_context_t *, int level) { g_owner->ca2.push_back(level); }
void slot_cb2(via_context_t *, int level) { g_owner->cb2.push_back(level); }
void slot_undump(via_context_t *, uint8_t v) { g_owner->undumps.push_back(v); }
void slot_reset(via_context_t *) { g_owner->resets++; }

// The clock pointer and the slots are filled in between via_prepare and via_init, so the chip is
// complete before it is tied to the owner's alarms, interrupt status and clock guard. The caller
// must still reset it, and must free it before closing the owner.
via_context_t *new_via(owner_t &o, const char *name) {
  via_context_t *via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(via);
  via->name = mem_strdup(name);
  via->module_name = mem_sprintf("%s", name);
  via->irq_kind = VIA_INTERRUPT_IRQ;
  via->clk_ptr = &o.clk;
  via->rmw_flag_ptr = &o.rmw;
  via->set_int = slot_set_int;
  via->restore_int = slot_restore_int;
  via->store_pra = slot_store_pra;
  via->store_prb = slot_store_prb;
  via->read_prb = slot_read_prb;
  via->set_ca2 = slot_ca2;
  via->set_cb2 = slot_cb2;
  via->undump_pra = slot_undump;
  via->undump_prb = slot_undump;
  via->reset = slot_reset;
  via_init(via, o.alarms, o.status, o.guard);
  return via;
}

class ViaTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { destroy(); }

  void make(const char *name = "VIA1D0") {
    // Set before the chip is built, because via_reset already calls the reset slot, which writes
    // through this pointer.
    g_owner = &o;
    o.open("Drive0CPU");
    o.via = new_via(o, name);
    via_reset(o.via);
    // Drops what the reset itself reported, so a test sees only the calls it caused. The reset
    // count is kept, since ResetState checks it.
    o.ints.clear();
    o.ca2.clear();
    o.cb2.clear();
  }
  void destroy() {
    // The chip goes first, while the alarms and clock guard it was tied to still exist.
    via_free(o.via);
    o.via = nullptr;
    o.close();
  }
  void run_to(cpu_clock_t c) { o.run_to(c); }
  // A store whose write cycle is w (the handler runs at w + 1).
  void store_at(cpu_clock_t w, unsigned int addr, uint8_t v) {
    run_to(w);
    // The clock is moved by hand, so this step dispatches no alarm due at w + 1; the handler meets
    // the chip as the write cycle left it.
    o.clk = w + 1;
    via_store(o.via, static_cast<uint16_t>(addr), v);
  }
  uint8_t read_at(cpu_clock_t r, unsigned int addr) {
    run_to(r);
    return via_read(o.via, static_cast<uint16_t>(addr));
  }
  // The level is the last kind handed to the slot, and an empty record counts as no interrupt.
  // Clearing ints therefore makes this 0 even while the chip still holds its line.
  int line() const { return o.ints.empty() ? 0 : o.ints.back(); }
  via_context_t *via() { return o.via; }

  owner_t o;
};

TEST_F(ViaTest, ResetState) {
  EXPECT_EQ(o.resets, 1);
  EXPECT_EQ(via_peek(via(), VIA_IER), 0x80);
  EXPECT_EQ(via_peek(via(), VIA_IFR), 0x00);
  EXPECT_EQ(via()->t1_latch, 0xffffu);
  EXPECT_EQ(via()->ca2_state, 1u);
  EXPECT_EQ(via()->cb2_state, 1u);
  // The port store slot hears every store, changed or not.
  store_at(1100, VIA_DDRA, 0x00);
  store_at(1110, VIA_DDRA, 0x00);
  EXPECT_EQ(o.pa.size(), 2u);
}

// The handler runs at 1131 with the counter at 3; it reaches 0 at 1134, $FFFF at 1135 and is 3
// again at 1136. A period is the latch plus 2, here 5 cycles, which puts the interrupts at 1135,
// 1140 and 1145.
TEST_F(ViaTest, Timer1ContinuousReadsAndInterruptsEveryPeriod) {
  store_at(1100, VIA_ACR, 0x40);
  store_at(1110, VIA_IER, 0xc0);
  store_at(1120, VIA_T1CL, 3);
  store_at(1130, VIA_T1CH, 0);
  const uint8_t expect[] = {3, 2, 1, 0, 0xff, 3, 2, 1, 0, 0xff, 3};
  for (unsigned int i = 0; i < sizeof expect; i++) {
    SCOPED_TRACE(i);
    run_to(1131 + i);
    EXPECT_EQ(via_peek(via(), VIA_T1CL), expect[i]);
    // The latch high byte is 0, so the high counter is nonzero only at the $FFFF point, where both
    // bytes read $FF.
    EXPECT_EQ(via_peek(via(), VIA_T1CH), expect[i] == 0xff ? 0xff : 0);
    // Flagged from the $FFFF point on.
    EXPECT_EQ((via_peek(via(), VIA_IFR) & 0x40) != 0, i >= 4);
  }
  EXPECT_EQ(line(), VIA_INTERRUPT_IRQ);
  // Reading the low counter acknowledges; the next one comes 5 cycles after the last.
  EXPECT_EQ(read_at(1142, VIA_T1CL), 2);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
  run_to(1144);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
  run_to(1145);
  EXPECT_EQ(line(), VIA_INTERRUPT_IRQ);
}

// Loaded with 0 at 1131, the counter is $FFFF at 1132 and sets its flag there. It is not reloaded
// but counts on down, so 8 cycles later, at 1140, the low byte is $F7.
TEST_F(ViaTest, Timer2InterruptsOncePerLoad) {
  store_at(1100, VIA_IER, 0xa0);
  store_at(1120, VIA_T2CL, 0);
  store_at(1130, VIA_T2CH, 0);
  run_to(1131);
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x20, 0);
  run_to(1132);
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x20, 0x20);
  EXPECT_EQ(via_peek(via(), VIA_T2CL), 0xff);
  EXPECT_EQ(via_peek(via(), VIA_T2CH), 0xff);
  EXPECT_EQ(read_at(1140, VIA_T2CL), 0xf7);
  // 70000 cycles are more than the 65536 of a full wrap, so the counter passes zero again; without
  // a new high-byte store that must not flag.
  run_to(1140 + 70000);
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x20, 0);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
}

// A latch of 5 gives 5 at 1121, 0 at 1126 and $FFFF at 1127. PB7 goes low with the load and high
// at the $FFFF point.
TEST_F(ViaTest, Timer1OneShotAndPb7) {
  store_at(1100, VIA_ACR, 0x80);  // one-shot, PB7 output
  store_at(1110, VIA_T1CL, 5);
  store_at(1120, VIA_T1CH, 0);
  for (cpu_clock_t c = 1121; c < 1127; c++) {
    run_to(c);
    EXPECT_EQ(via_peek(via(), VIA_PRB) & 0x80, 0) << c;
  }
  run_to(1127);  // the $FFFF point
  EXPECT_EQ(via_peek(via(), VIA_PRB) & 0x80, 0x80);
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x40, 0x40);
  // Acknowledges the first interrupt; otherwise its flag would hide whether a later period had
  // raised another.
  read_at(1128, VIA_T1CL);
  // Stays high and raises no further interrupt through several periods.
  run_to(1200);
  EXPECT_EQ(via_peek(via(), VIA_PRB) & 0x80, 0x80);
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x40, 0);
}

// With a latch of 2 the period is 4 cycles. PB7 starts low at the load and flips at 1124, 1128 and
// 1132, which gives three zeros, four ones, four zeros and two ones over the 13 samples.
TEST_F(ViaTest, Pb7TogglesInFreeRun) {
  store_at(1100, VIA_ACR, 0xc0);
  store_at(1110, VIA_T1CL, 2);
  store_at(1120, VIA_T1CH, 0);  // zero passages at 1124, 1128, ...
  std::string seen;
  for (cpu_clock_t c = 1121; c < 1134; c++) {
    run_to(c);
    seen += (via_peek(via(), VIA_PRB) & 0x80) ? '1' : '0';
  }
  EXPECT_EQ(seen, "0001111000011");
}

TEST_F(ViaTest, PortStoresAndHandshakeOutputs) {
  store_at(1100, VIA_PCR, 0x0a);  // CA2 pulse output
  o.ca2.clear();
  store_at(1110, VIA_PRA, 0x12);
  // In pulse mode both levels are reported within the one store, with no need to run the clock on.
  EXPECT_EQ(o.ca2, (std::vector<int>{0, 1}));
  // Handshake output: low on the port access, high again on the CA1 active edge.
  store_at(1120, VIA_PCR, 0x09);  // CA2 handshake, CA1 rising
  o.ca2.clear();
  store_at(1130, VIA_PRA, 0x34);
  // PCR bit 0 selects the rising edge, so this falling edge must leave CA2 low.
  via_signal(via(), VIA_SIG_CA1, VIA_SIG_FALL);
  EXPECT_EQ(o.ca2, (std::vector<int>{0}));
  via_signal(via(), VIA_SIG_CA1, VIA_SIG_RISE);
  EXPECT_EQ(o.ca2, (std::vector<int>{0, 1}));
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x02, 0x02);
  // Manual levels through PCR.
  o.ca2.clear();
  o.cb2.clear();
  // $CC holds CA2 and CB2 low and $EE holds both high, so each line reports one low and then one
  // high.
  store_at(1140, VIA_PCR, 0xcc);
  store_at(1150, VIA_PCR, 0xee);
  EXPECT_EQ(o.ca2, (std::vector<int>{0, 1}));
  EXPECT_EQ(o.cb2, (std::vector<int>{0, 1}));
  // ORA without handshake leaves CA2 and the flags alone.
  store_at(1160, VIA_PCR, 0x0a);
  // PCR is now $0A with bit 0 clear, which makes the falling edge the active one and sets the CA1
  // flag that the next store has to leave alone.
  via_signal(via(), VIA_SIG_CA1, VIA_SIG_FALL);
  o.ca2.clear();
  store_at(1170, VIA_PRA_NHS, 0x56);
  EXPECT_TRUE(o.ca2.empty());
  EXPECT_EQ(via_peek(via(), VIA_IFR) & 0x02, 0x02);
  EXPECT_EQ(via()->regs[VIA_PRA], 0x56);
}

struct edge_case_t {
  const char *what;
  uint8_t pcr;
  unsigned int line;
  int edge;
  uint8_t flag;  // IFR bits expected
};

// Every case clears the flags, sets PCR and only then enables the four handshake interrupts ($1B),
// so a flag left by the previous case cannot raise the line. Bit 7 of IFR is expected only
// together with an enabled flag.
TEST_F(ViaTest, ControlLineEdgesTable) {
  const edge_case_t cases[] = {
      {"CA1 falling, negative edge", 0x00, VIA_SIG_CA1, VIA_SIG_FALL, 0x02},
      {"CA1 rising, negative edge", 0x00, VIA_SIG_CA1, VIA_SIG_RISE, 0x00},
      {"CA1 rising, positive edge", 0x01, VIA_SIG_CA1, VIA_SIG_RISE, 0x02},
      {"CA2 falling, negative input", 0x00, VIA_SIG_CA2, VIA_SIG_FALL, 0x01},
      {"CA2 rising, positive input", 0x04, VIA_SIG_CA2, VIA_SIG_RISE, 0x01},
      {"CA2 rising, negative input", 0x00, VIA_SIG_CA2, VIA_SIG_RISE, 0x00},
      {"CA2 as output ignores edges", 0x0c, VIA_SIG_CA2, VIA_SIG_FALL, 0x00},
      {"CB1 falling, negative edge", 0x00, VIA_SIG_CB1, VIA_SIG_FALL, 0x10},
      {"CB1 rising, positive edge", 0x10, VIA_SIG_CB1, VIA_SIG_RISE, 0x10},
      {"CB1 falling, positive edge", 0x10, VIA_SIG_CB1, VIA_SIG_FALL, 0x00},
      {"CB2 falling, negative input", 0x00, VIA_SIG_CB2, VIA_SIG_FALL, 0x08},
      {"CB2 rising, positive input", 0x40, VIA_SIG_CB2, VIA_SIG_RISE, 0x08},
      {"CB2 as output ignores edges", 0xc0, VIA_SIG_CB2, VIA_SIG_FALL, 0x00},
  };
  cpu_clock_t t = 1100;
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    store_at(t += 10, VIA_IFR, 0x7f);
    store_at(t += 10, VIA_PCR, tc.pcr);
    store_at(t += 10, VIA_IER, 0x9b);
    via_signal(via(), tc.line, tc.edge);
    EXPECT_EQ(via_peek(via(), VIA_IFR), tc.flag ? (0x80 | tc.flag) : 0);
    EXPECT_EQ(line(), tc.flag ? VIA_INTERRUPT_IRQ : VIA_INTERRUPT_NONE);
    // Bit 7 is clear, so this disables the four sources and lowers the line, ready for a following
    // case that expects no interrupt.
    store_at(t += 10, VIA_IER, 0x1b);
  }
}

struct port_flag_case_t {
  const char *what;
  uint8_t pcr;
  unsigned int addr;
  bool store;
  uint8_t kept;  // of CA1|CA2|CB1|CB2 set before the access
};

// The four flags are CA2 $01, CA1 $02, CB2 $08 and CB1 $10. A port A access leaves $18 and a port
// B access leaves $03; an independent CA2 or CB2 input also keeps its own flag, as in $18 + $01 =
// $19.
TEST_F(ViaTest, PortAccessesClearHandshakeFlagsTable) {
  const port_flag_case_t cases[] = {
      {"IRB read clears CB1 and CB2", 0x00, VIA_PRB, false, 0x03},
      {"IRB read with CB2 independent keeps CB2", 0x20, VIA_PRB, false, 0x0b},
      {"ORB store clears CB1 and CB2", 0x00, VIA_PRB, true, 0x03},
      {"ORB store with CB2 independent keeps CB2", 0x20, VIA_PRB, true, 0x0b},
      {"IRA read clears CA1 and CA2", 0x00, VIA_PRA, false, 0x18},
      {"IRA read with CA2 independent keeps CA2", 0x02, VIA_PRA, false, 0x19},
      {"ORA store clears CA1 and CA2", 0x00, VIA_PRA, true, 0x18},
      {"register 15 clears nothing", 0x00, VIA_PRA_NHS, false, 0x1b},
  };
  cpu_clock_t t = 1100;
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    store_at(t += 10, VIA_PCR, tc.pcr);
    // Written straight into the chip after the PCR store, so no edges are needed to set the flags.
    // The check reads the field too, so the computed bit 7 of IFR plays no part.
    via()->ifr = 0x1b;
    if (tc.store)
      store_at(t += 10, tc.addr, 0);
    else
      read_at(t += 10, tc.addr);
    EXPECT_EQ(via()->ifr, tc.kept);
  }
}

TEST_F(ViaTest, InterruptRegisters) {
  store_at(1100, VIA_IER, 0x82);
  EXPECT_EQ(read_at(1110, VIA_IER), 0x82);
  via_signal(via(), VIA_SIG_CB1, VIA_SIG_FALL);  // flagged, not enabled
  EXPECT_EQ(read_at(1120, VIA_IFR), 0x10);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
  // Enabling a source whose flag is already set raises the line at once, without a new edge.
  store_at(1130, VIA_IER, 0x90);
  EXPECT_EQ(read_at(1140, VIA_IFR), 0x90);
  EXPECT_EQ(line(), VIA_INTERRUPT_IRQ);
  store_at(1150, VIA_IER, 0x10);  // bit 7 clear: disable
  EXPECT_EQ(read_at(1160, VIA_IER), 0x82);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
  store_at(1170, VIA_IER, 0x90);
  store_at(1180, VIA_IFR, 0x10);  // writing a one clears
  EXPECT_EQ(read_at(1190, VIA_IFR), 0x00);
  EXPECT_EQ(line(), VIA_INTERRUPT_NONE);
}

// A read-modify-write instruction writes the unchanged value one cycle before the new one. With
// the flag set, a single store must therefore reach the port twice, at 1115 with the last value
// read and at 1116 with $42, and must clear the flag.
TEST_F(ViaTest, ReadModifyWriteStoresTheOldValueFirst) {
  // All bits are outputs, so the port slot shows the stored value whole.
  store_at(1100, VIA_DDRA, 0xff);
  o.pa.clear();
  read_at(1110, VIA_PRA_NHS);  // last value read: $FF? the output register
  const uint8_t old = via()->last_read;
  o.rmw = 1;
  store_at(1115, VIA_PRA_NHS, 0x42);
  EXPECT_EQ(o.rmw, 0);
  ASSERT_EQ(o.pa.size(), 2u);
  EXPECT_EQ(o.pa[0], (std::pair<cpu_clock_t, uint8_t>{1115, old}));
  EXPECT_EQ(o.pa[1], (std::pair<cpu_clock_t, uint8_t>{1116, 0x42}));
}

// The guard moves the clock back by some amount when it nears its limit, and the chip has to move
// its own clocks along. Counters and PB7 must read the same on both sides of the move, since no
// emulated time has passed.
TEST_F(ViaTest, ClockOverflowKeepsTimerPhases) {
  store_at(1100, VIA_ACR, 0xc0);
  store_at(1110, VIA_IER, 0xe0);
  store_at(1120, VIA_T1CL, 0x10);
  store_at(1130, VIA_T1CH, 0x27);  // free-running, period 10002
  store_at(1140, VIA_T2CL, 0x34);
  store_at(1150, VIA_T2CH, 0x12);
  // Far on: timer 1's zero clock is many periods behind.
  const cpu_clock_t before = 0xfff00000u;
  run_to(before);
  // Acknowledges timer 1, so its next zero passage is a fresh interrupt.
  read_at(before, VIA_T1CL);
  const uint16_t t1 = static_cast<uint16_t>(via_peek(via(), VIA_T1CL) | (via_peek(via(), VIA_T1CH) << 8));
  const uint16_t t2 = static_cast<uint16_t>(via_peek(via(), VIA_T2CL) | (via_peek(via(), VIA_T2CH) << 8));
  const uint8_t pb = via_peek(via(), VIA_PRB);
  const cpu_clock_t amount = clock_guard_check_overflow(o.guard);
  ASSERT_GT(amount, 0u);
  // Pending alarms are moved separately by the same amount; left at their old clocks they would
  // lie far in the future and timer 1 would go silent.
  alarm_context_shift_clocks(o.alarms, amount, -1);
  EXPECT_EQ(via_peek(via(), VIA_T1CL) | (via_peek(via(), VIA_T1CH) << 8), t1);
  EXPECT_EQ(via_peek(via(), VIA_T2CL) | (via_peek(via(), VIA_T2CH) << 8), t2);
  EXPECT_EQ(via_peek(via(), VIA_PRB), pb);
  // The next timer-1 interrupt comes when the counter passes zero.
  o.ints.clear();
  // After t1 cycles the counter stands at 0, which is not yet an interrupt; the flag comes one
  // cycle later at $FFFF.
  run_to(o.clk + t1);
  EXPECT_TRUE(o.ints.empty());
  run_to(o.clk + 1);
  EXPECT_EQ(line(), VIA_INTERRUPT_IRQ);
}

// ---- Snapshot module

class ViaSnapshotTest : public ViaTest {
 protected:
  std::string path(const char *name) { return okra_test::scratch_dir() + "/" + name; }
  int save(const std::string &p) {
    return okra_test::snapshot_write(p, [&](snapshot_file_t *f) { return via_snapshot_write(via(), f); });
  }
  int load(const std::string &p) {
    return okra_test::snapshot_read(p, [&](snapshot_file_t *f) { return via_snapshot_read(via(), f); });
  }
  // Leaves both timers running, the ports, PCR and shift register set, and interrupts pending. The
  // CA1 edge comes after the port A store, which would have cleared its flag. Timer 1 has a period
  // of 35 and last passed zero at 1235, so it stands at 6 when this ends at 1263.
  void make_busy() {
    store_at(1100, VIA_ACR, 0xc0);
    store_at(1110, VIA_IER, 0xe2);
    store_at(1120, VIA_T1CL, 0x21);
    store_at(1130, VIA_T1CH, 0x00);
    store_at(1140, VIA_T2CL, 0x80);
    store_at(1150, VIA_T2CH, 0x01);
    store_at(1160, VIA_DDRA, 0xf0);
    store_at(1170, VIA_PRA, 0x5a);
    store_at(1180, VIA_DDRB, 0x0f);
    store_at(1190, VIA_PRB, 0x33);
    store_at(1200, VIA_PCR, 0xcc);
    store_at(1210, VIA_SR, 0x99);
    via_signal(via(), VIA_SIG_CA1, VIA_SIG_FALL);
    read_at(1250, VIA_PRB);
    run_to(1263);
  }
  // Replaces owner and chip but brings the clock to the given point, so a chip loaded there can be
  // compared cycle by cycle with the one that was saved. The owner is assigned in place, which
  // keeps the global pointer valid.
  void fresh_at(cpu_clock_t at) {
    destroy();
    o = owner_t{};
    make();
    run_to(at);
  }
};

TEST_F(ViaSnapshotTest, ModuleIs44BytesAndRoundTripsByteIdentical) {
  make_busy();
  const std::string a = path("via_a.osn"), b = path("via_b.osn");
  ASSERT_EQ(save(a), 0);
  const std::string file = okra_test::read_file(a);
  // The file is 37 bytes ahead of the module and 44 of module, of which 22 are its data.
  ASSERT_EQ(file.size(), 37u + 44u);
  EXPECT_EQ(file.substr(37, 7), std::string("VIA1D0\0", 7));
  const cpu_clock_t at = o.clk;
  fresh_at(at);
  ASSERT_EQ(load(a), 0);
  // Port A is handed out first, then port B. Bits that are inputs come out as ones: $5A with
  // direction $F0 gives $5F, and $33 with direction $0F gives $F3.
  EXPECT_EQ(o.undumps, (std::vector<uint8_t>{0x5a | 0x0f, 0x33 | 0xf0}));
  // A load hands the interrupt state to the restore slot, here once and active.
  EXPECT_EQ(o.restores, (std::vector<int>{1}));
  ASSERT_EQ(save(b), 0);
  EXPECT_EQ(okra_test::read_file(a), okra_test::read_file(b));
}

TEST_F(ViaSnapshotTest, RestoredChipRunsOnIdentically) {
  // Timer 1 stands at 6, 5, 4, 1 and 7 at these save points; the last lies beyond the zero passage
  // at 1270, in the next period.
  for (cpu_clock_t extra : {0u, 1u, 2u, 5u, 34u}) {
    SCOPED_TRACE(extra);
    fresh_at(1000);
    make_busy();
    run_to(o.clk + extra);
    const std::string a = path("via_run.osn");
    ASSERT_EQ(save(a), 0);
    const cpu_clock_t at = o.clk;
    // Runs the same schedule for both chips. Every third sample also reads the low counter, so
    // acknowledging takes part in the comparison. The span includes timer 2's single interrupt at
    // 1536.
    auto run_on = [&]() {
      std::vector<uint8_t> seen;
      for (cpu_clock_t c = at + 1; c < at + 1500; c += 7) {
        run_to(c);
        seen.push_back(via_peek(via(), VIA_T1CL));
        seen.push_back(via_peek(via(), VIA_T2CL));
        seen.push_back(via_peek(via(), VIA_T2CH));
        seen.push_back(via_peek(via(), VIA_PRB));
        seen.push_back(via_peek(via(), VIA_IFR));
        if (c % 3 == 0) seen.push_back(read_at(c, VIA_T1CL));
      }
      return seen;
    };
    o.ints.clear();
    const auto first = run_on();
    const auto first_ints = o.ints;
    fresh_at(at);
    ASSERT_EQ(load(a), 0);
    // Both runs start with an empty record, so only interrupts raised after the save point are
    // compared.
    o.ints.clear();
    EXPECT_EQ(run_on(), first);
    EXPECT_EQ(o.ints, first_ints);
  }
}

TEST_F(ViaSnapshotTest, DamagedModulesAreRefusedWithTheChipUnchanged) {
  make_busy();
  const std::string good = path("via_good.osn");
  ASSERT_EQ(save(good), 0);
  const std::vector<uint8_t> data =
      okra_test::snapshot_module_data(okra_test::read_file(good), "VIA1D0");
  ASSERT_EQ(data.size(), 22u);
  struct bad_t {
    std::string what;
    const char *name;
    uint8_t major;
    std::vector<uint8_t> data;
  };
  std::vector<bad_t> cases;
  cases.push_back({"major 2", "VIA1D0", 2, data});
  cases.push_back({"major 0", "VIA1D0", 0, data});
  cases.push_back({"another chip's module", "VIA2D0", 1, data});
  // Every length from 0 to 21 is tried, so the data runs out at each possible byte.
  for (size_t n = 0; n < data.size(); n++)
    cases.push_back({"truncated to " + std::to_string(n), "VIA1D0", 1,
                     std::vector<uint8_t>(data.begin(), data.begin() + n)});
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::string p = path("via_bad.osn");
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, tc.name, tc.major, 0, tc.data));
    // A raw copy of the context. The load has to find the fault before it changes a single field
    // or calls a slot, or the comparisons below fail.
    via_context_t before;
    memcpy(&before, via(), sizeof before);
    const size_t ints = o.ints.size(), undumps = o.undumps.size();
    EXPECT_EQ(load(p), -1);
    EXPECT_EQ(memcmp(&before, via(), sizeof before), 0);
    EXPECT_EQ(o.ints.size(), ints);
    EXPECT_EQ(o.undumps.size(), undumps);
  }
}

TEST_F(ViaSnapshotTest, AlternativeModuleNamesAreAccepted) {
  make_busy();
  const std::string a = path("via_alt.osn");
  ASSERT_EQ(save(a), 0);
  destroy();
  o = owner_t{};
  g_owner = &o;
  o.open("Drive0CPU");
  // Built by hand instead of by new_via, because the module names must differ. The file says
  // VIA1D0, which neither the main name nor the first alternative matches, so only the second can
  // let the load succeed.
  o.via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(o.via);
  o.via->name = mem_strdup("VIA1D0");
  o.via->module_name = mem_strdup("VIA1D0NEW");
  o.via->alt_module_name1 = mem_strdup("OTHER");
  o.via->alt_module_name2 = mem_strdup("VIA1D0");
  o.via->irq_kind = VIA_INTERRUPT_IRQ;
  o.via->clk_ptr = &o.clk;
  o.via->rmw_flag_ptr = &o.rmw;
  via_init(o.via, o.alarms, o.status, o.guard);
  via_reset(o.via);
  EXPECT_EQ(load(a), 0);
  EXPECT_EQ(via()->regs[VIA_SR], 0x99);
}

// ---- Against a cycle-by-cycle model

struct model_t {
  uint16_t t1 = 0xffff, t1_latch = 0xffff, t2 = 0xfffe, t2_latch = 0xffff;
  // t1_at_zero marks a $FFFF reached by passing zero, which is followed by a reload. A counter
  // loaded with $FFFF from the latch holds the same value but must count down. The armed fields
  // say whether the next passage may set a flag.
  bool t1_at_zero = true, t1_armed = false, t2_armed = false;
  // A high-byte store only asks for the load; the next step carries it out, so the counter shows
  // the latch one cycle after the write.
  bool t1_load = false, t2_load = false;
  uint8_t ifr = 0, ier = 0, acr = 0;
  bool pb7 = false;
  uint8_t t1ll = 0xff, t1lh = 0xff, t2ll = 0xff;

  // A pending load wins over counting. With a latch of 2, timer 1 then goes 2, 1, 0, $FFFF, 2, a
  // period of 4.
  void step() {
    if (t1_load) {
      t1 = t1_latch;
      t1_at_zero = false;
      t1_load = false;
    } else if (t1_at_zero) {
      t1 = t1_latch;
      t1_at_zero = false;
    } else if (t1 == 0) {
      t1 = 0xffff;
      t1_at_zero = true;
      if (t1_armed) {
        ifr |= 0x40;
        // One-shot mode gives up its right to interrupt after the first passage, while
        // free-running mode keeps it and flags each period.
        if (!(acr & 0x40)) t1_armed = false;
      }
      // Free-running flips PB7 at every passage; one-shot sets it high, where it stays until the
      // next high-byte store.
      if (acr & 0x40)
        pb7 = !pb7;
      else
        pb7 = true;
    } else {
      t1--;
    }
    if (t2_load) {
      t2 = t2_latch;
      t2_load = false;
    } else {
      t2--;
      // $FFFF here can only come from counting down past 0, because a load of $FFFF takes the
      // other branch and so sets no flag.
      if (t2 == 0xffff && t2_armed) {
        ifr |= 0x20;
        t2_armed = false;
      }
    }
  }
  void store(unsigned int addr, uint8_t v) {
    switch (addr) {
      case VIA_T1CL:
      case VIA_T1LL:
        // Low-byte stores change only the latch; the running count goes on until a reload.
        t1ll = v;
        t1_latch = static_cast<uint16_t>(t1ll | (t1lh << 8));
        break;
      case VIA_T1CH:
        t1lh = v;
        t1_latch = static_cast<uint16_t>(t1ll | (t1lh << 8));
        // This store starts the timer: it loads, arms, pulls PB7 low and drops the old flag. A
        // store to VIA_T1LH changes the latch and drops the flag but does not restart the count.
        t1_load = true;
        t1_armed = true;
        pb7 = false;
        ifr &= ~0x40;
        break;
      case VIA_T1LH:
        t1lh = v;
        t1_latch = static_cast<uint16_t>(t1ll | (t1lh << 8));
        ifr &= ~0x40;
        break;
      case VIA_T2CL:
        t2ll = v;
        break;
      case VIA_T2CH:
        // Timer 2 takes its low byte from the earlier store only now, when the high byte arrives.
        t2_latch = static_cast<uint16_t>(t2ll | (v << 8));
        t2_load = true;
        t2_armed = true;
        ifr &= ~0x20;
        break;
      case VIA_IFR:
        ifr &= ~v;
        break;
      case VIA_IER:
        if (v & 0x80)
          ier |= v & 0x7f;
        else
          ier &= ~v;
        break;
    }
  }
  uint8_t read(unsigned int addr) {
    switch (addr) {
      case VIA_PRB:
        // PB7 replaces the pin only when ACR bit 7 is set; the other bits read high, matching the
        // owner's pins.
        return (acr & 0x80) ? (pb7 ? 0xff : 0x7f) : 0xff;
      case VIA_T1CL:
        // Reading the low byte acknowledges the interrupt; reading the high byte does not.
        ifr &= ~0x40;
        return t1 & 0xff;
      case VIA_T1CH:
        return t1 >> 8;
      case VIA_T2CL:
        ifr &= ~0x20;
        return t2 & 0xff;
      case VIA_T2CH:
        return t2 >> 8;
      case VIA_IFR:
        return ifr | ((ifr & ier) ? 0x80 : 0);
      default:
        return 0;
    }
  }
  bool line() const { return ifr & ier & 0x7f; }
};

unsigned int t1_now(via_context_t *via) {
  return via_peek(via, VIA_T1CL) | (via_peek(via, VIA_T1CH) << 8);
}

// Runs one chip and one model side by side for 6000 cycles with accesses drawn from the seed, so a
// failing seed repeats exactly. The start clock decides whether the run crosses the guard's limit.
void run_differential(uint32_t seed, cpu_clock_t start) {
  owner_t o;
  o.clk = start;
  g_owner = &o;
  o.open("Drive0CPU", false);
  o.via = new_via(o, "VIA2D0");
  via_context_t *via = o.via;
  via_reset(via);
  o.pins_b = 0xff;
  std::mt19937 rng(seed);
  model_t m;
  // Only the PB7 output and free-running bits vary. The model has them from the start and ignores
  // the ACR store; the chip gets them from the script's first entry. The early difference does not
  // show, since no timer is armed and no port is read before then.
  m.acr = static_cast<uint8_t>(rng() & 0xc0);

  // Favours small values, so zero passages are frequent and often fall close to an access.
  auto latch_byte = [&]() -> uint8_t {
    switch (rng() % 4) {
      case 0: return 0;
      case 1: return static_cast<uint8_t>(rng() % 3);
      case 2: return static_cast<uint8_t>(rng() % 24);
      default: return static_cast<uint8_t>(rng());
    }
  };
  struct op_t {
    bool store;
    unsigned int addr;
    uint8_t value;
  };
  // These run before any random access, so timer 1 is going in the chosen mode with a short
  // period.
  std::vector<op_t> script = {{true, VIA_ACR, m.acr}, {true, VIA_T1CL, latch_byte()},
                              {true, VIA_T1CH, 0}};
  size_t next = 0;
  int rebased = 0;
  std::string history;  // the recent accesses, for a failure's message
  for (unsigned int i = 0; i < 6000; i++) {
    o.clk++;
    alarm_context_dispatch(o.alarms, &o.clk);
    if (o.clk >= 0xfff00000u) {
      const cpu_clock_t amount = clock_guard_check_overflow(o.guard);
      alarm_context_shift_clocks(o.alarms, amount, -1);
      rebased++;
    }
    // The chip's alarms for this clock have already run, so both sides have finished the same
    // cycle when they are compared.
    m.step();
    // Checked every cycle from the recorded calls, without reading a register, so an alarm that
    // fires a cycle early or late shows at once.
    ASSERT_EQ(o.ints.empty() ? false : o.ints.back() != 0, m.line())
        << "cycle " << i << " seed " << seed << " chip IFR " << via->ifr << " model IFR "
        << int(m.ifr) << " IER " << int(m.ier) << " ACR " << int(m.acr) << " t1 " << m.t1
        << " chip t1 " << t1_now(via) << history;
    // Nothing is accessed in the first 10 cycles; after that about one cycle in three has an
    // access.
    if (i < 10 || rng() % 3) continue;
    op_t op;
    if (next < script.size()) {
      op = script[next++];
    } else {
      static const unsigned int stores[] = {VIA_T1CL, VIA_T1CH, VIA_T1LL, VIA_T1LH, VIA_T2CL,
                                            VIA_T2CH, VIA_IFR, VIA_IER};
      static const unsigned int reads[] = {VIA_PRB, VIA_T1CL, VIA_T1CH, VIA_T2CL, VIA_T2CH, VIA_IFR};
      op.store = rng() % 3 == 0;
      if (op.store) {
        op.addr = stores[rng() % 8];
        // Keeps bit 7 and the two timer bits, the only interrupt sources the model knows.
        op.value = op.addr == VIA_IFR || op.addr == VIA_IER ? static_cast<uint8_t>(rng() & 0xe0)
                                                            : latch_byte();
        // A latch high byte keeps periods short enough to see wrap-arounds.
        if ((op.addr == VIA_T1CH || op.addr == VIA_T1LH || op.addr == VIA_T2CH) && rng() % 8)
          op.value = 0;
      } else {
        op.addr = reads[rng() % 6];
        op.value = 0;
      }
    }
    history += "\n" + std::to_string(i) + (op.store ? " store " : " read ") +
               std::to_string(op.addr) + " " + std::to_string(op.value);
    if (history.size() > 600) history.erase(0, history.size() - 600);
    if (op.store) {
      // The store handler expects the clock one past the write cycle. It is set back afterwards so
      // the loop reaches that clock itself and dispatches its alarms there.
      o.clk++;
      via_store(via, static_cast<uint16_t>(op.addr), op.value);
      o.clk--;
      m.store(op.addr, op.value);
    } else {
      const uint8_t got = via_read(via, static_cast<uint16_t>(op.addr));
      const uint8_t want = m.read(op.addr);
      ASSERT_EQ(got, want) << "read of " << op.addr << " at cycle " << i << " seed " << seed << history;
    }
    // The access itself can move the line, by acknowledging a timer or changing IER, so it is
    // compared again before the next cycle.
    ASSERT_EQ(o.ints.empty() ? false : o.ints.back() != 0, m.line())
        << "cycle " << i << " seed " << seed << history;
  }
  // Such a start reaches the limit within the 6000 cycles. The clock then drops far below it, so
  // exactly one move is expected.
  if (start > 0xfff00000u - 6000) {
    EXPECT_EQ(rebased, 1);
  }
  via_free(via);
  o.close();
}

}  // namespace

TEST(ViaDifferential, RandomRegisterSequences) {
  for (uint32_t seed = 1; seed <= 200; seed++) {
    run_differential(seed, 5000);
    // A failed assertion only leaves run_differential, so the loop has to stop itself at the first
    // bad seed.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(ViaDifferential, RandomRegisterSequencesAcrossAClockRebase) {
  for (uint32_t seed = 1000; seed <= 1100; seed++) {
    // The limit is reached about halfway, so timers are compared both before and after the clock
    // moves back.
    run_differential(seed, 0xfff00000u - 3000);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
