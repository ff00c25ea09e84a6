// RIOT 6532 core: ports, timer and dividers, PA7 edge detector, interrupt line, snapshot
// module, and the alarm-driven timer against a cycle-by-cycle model.
#include "chips/riot.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "base/lib.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/snapshot.hpp"
#include "support/chip_owner.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

// The tests drive a RIOT core through register stores and reads at chosen clock values and compare
// what it returns and reports with expected numbers. The chip reports through callbacks that
// append to an owner record reached by a global pointer, so that pointer has to be set before the
// chip is reset or used. The fixture runs the clock up to the moment of an access first, which
// lets due alarms fire before the register is touched. Snapshot tests save, reload and damage the
// chip's module, and the last part steps a simple model beside the core and compares them after
// each cycle.
static_assert(std::is_trivially_copyable_v<riot_context_t>);

namespace {

struct owner_t : okra_test::chip_owner_t {
  riot_context_t *riot = nullptr;
  std::vector<std::pair<cpu_clock_t, int>> irqs;  // set-IRQ calls
  std::vector<int> restores;
  std::vector<uint8_t> pa, pb, undumps;
  uint8_t pins_a = 0xff;
  int resets = 0;
};

// The callbacks receive only the chip, so they find their records here. One chip at a time can be
// under test.
owner_t *g_owner = nullptr;

void slot_set_irq(riot_context_t *, int level, cpu_clock_t clk) { g_owner->irqs.push_back({clk, level}); }
void slot_restore_irq(riot_context_t *, int level) { g_owner->restores.push_back(level); }
void slot_store_pa(riot_context_t *, uint8_t v) { g_owner->pa.push_back(v); }
void slot_store_pb(riot_context_t *, uint8_t v) { g_owner->pb.push_back(v); }
void slot_undump(riot_context_t *, uint8_t v) { g_owner->undumps.push_back(v); }
// Input bits count as high and output bits show the register, then the outside pins can pull
// either low. With PA $5A, DDRA $F0 and pins $0F: ($5A | $0F) & $0F = $0F.
uint8_t slot_read_pa(riot_context_t *r) {
  return (r->regs[0] | static_cast<uint8_t>(~r->regs[1])) & g_owner->pins_a;
}
void slot_reset(riot_context_t *) { g_owner->resets++; }

// The chip keeps pointers to the owner's clock and read-modify-write flag, so the owner must
// outlive it and stay at the same address. Both callers open the owner first, because riot_init
// takes its alarm context and clock guard.
riot_context_t *new_riot(owner_t &o, const char *name) {
  riot_context_t *riot = static_cast<riot_context_t *>(mem_calloc(1, sizeof(riot_context_t)));
  riot_prepare(riot);
  riot->name = mem_strdup(name);
  riot->clk_ptr = &o.clk;
  riot->rmw_flag_ptr = &o.rmw;
  riot->set_irq = slot_set_irq;
  riot->restore_irq = slot_restore_irq;
  riot->store_pa = slot_store_pa;
  riot->store_pb = slot_store_pb;
  riot->undump_pa = slot_undump;
  riot->undump_pb = slot_undump;
  riot->read_pa = slot_read_pa;
  riot->reset = slot_reset;
  riot_init(riot, o.alarms, o.guard);
  return riot;
}

class RiotTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { destroy(); }
  // The interrupt calls made during reset are dropped so that tests can expect an empty list. The
  // reset count is kept, and the first test relies on it being 1.
  void make() {
    g_owner = &o;
    o.open("Drive0CPU", false);
    o.riot = new_riot(o, "RIOT1D0");
    riot_reset(o.riot);
    o.irqs.clear();
  }
  void destroy() {
    riot_free(o.riot);
    o.riot = nullptr;
    o.close();
  }
  void run_to(cpu_clock_t c) { o.run_to(c); }
  // Alarms due at or before c fire before the store takes effect, so a store never hides an
  // interrupt that was due in the same cycle.
  void store_at(cpu_clock_t c, unsigned int addr, uint8_t v) {
    run_to(c);
    riot_store(o.riot, static_cast<uint16_t>(addr), v);
  }
  uint8_t read_at(cpu_clock_t c, unsigned int addr) {
    run_to(c);
    return riot_read(o.riot, static_cast<uint16_t>(addr));
  }
  riot_context_t *riot() { return o.riot; }
  owner_t o;
};

TEST_F(RiotTest, PortsAndDirections) {
  EXPECT_EQ(o.resets, 1);
  store_at(1100, 0x01, 0xf0);  // DDRA
  store_at(1110, 0x00, 0x5a);  // PA
  store_at(1120, 0x00, 0x5a);  // every store reaches the owner
  // The owner gets PA | ~DDRA, not the bare register: the DDRA store gives $00 | $0F = $0F, and
  // each PA store gives $5A | $0F = $5F.
  EXPECT_EQ(o.pa, (std::vector<uint8_t>{0x0f, 0x5f, 0x5f}));
  o.pins_a = 0x0f;
  EXPECT_EQ(read_at(1130, 0x00), 0x0f);
  EXPECT_EQ(read_at(1140, 0x01), 0xf0);
  store_at(1150, 0x03, 0xff);
  store_at(1160, 0x02, 0x42);
  EXPECT_EQ(o.pb.back(), 0x42);
  EXPECT_EQ(read_at(1170, 0x02), 0x42);
  EXPECT_EQ(read_at(1180, 0x03), 0xff);
  // Addresses are taken modulo 32 and the I/O decode ignores bits 3 and 4 for the ports.
  EXPECT_EQ(read_at(1190, 0x3b), 0xff);
}

TEST_F(RiotTest, TimerWithDivider8) {
  // The counter shows one less than the value stored, and zero comes (10 - 1) * 8 = 72 cycles
  // after the store, at 2072. The reads use $0C, whose bit 3 keeps the interrupt enabled.
  store_at(2000, 0x1d, 10);  // divider 8, interrupt enabled
  EXPECT_EQ(read_at(2000, 0x0c), 9);
  EXPECT_EQ(read_at(2008, 0x0c), 8);
  EXPECT_EQ(read_at(2071, 0x0c), 1);
  EXPECT_TRUE(o.irqs.empty());
  run_to(2072);
  ASSERT_EQ(o.irqs.size(), 1u);
  EXPECT_EQ(o.irqs[0], (std::pair<cpu_clock_t, int>{2072, 1}));
  // After zero it runs on from $FF one count per cycle.
  EXPECT_EQ(read_at(2073, 0x0c), 0xff);
  EXPECT_EQ(read_at(2080, 0x0c), 0xf8);
  EXPECT_EQ(o.irqs.back().second, 0);  // the timer read acknowledged
}

// One row: store the value, wait the given number of cycles, and expect this count from a timer
// read.
struct timer_case_t {
  unsigned int addr;  // store address: bits 1-0 the divider
  uint8_t value;
  cpu_clock_t after;
  uint8_t count;
};

TEST_F(RiotTest, DividersTable) {
  // A value v with divider d reaches zero after (v - 1) * d cycles, stays there for one cycle
  // whatever the divider, then counts down from $FF each cycle. For v = 2, d = 1024, zero is at
  // 1024 and $FF at 1025; 300 cycles later the count has wrapped once and stands 44 lower. Storing
  // 0 starts at $FF with divider 1.
  const timer_case_t cases[] = {
      {0x14, 5, 0, 4},      {0x14, 5, 4, 0},      {0x14, 5, 5, 0xff}, {0x15, 3, 15, 1},
      {0x15, 3, 16, 0},     {0x15, 3, 17, 0xff},  {0x16, 2, 63, 1},   {0x16, 2, 64, 0},
      {0x17, 2, 1023, 1},   {0x17, 2, 1024, 0},   {0x17, 2, 1025, 0xff}, {0x17, 2, 1025 + 300, 0xff - 44},
      {0x14, 0, 0, 0xff},   {0x14, 0, 256, 0xff}, {0x17, 1, 0, 0},    {0x17, 1, 1, 0xff},
  };
  cpu_clock_t t = 3000;
  for (const auto &tc : cases) {
    SCOPED_TRACE(std::to_string(tc.addr) + "/" + std::to_string(tc.value) + "+" + std::to_string(tc.after));
    // The longest row runs 1325 cycles, so a step of 5000 keeps each store later than the previous
    // read.
    t += 5000;
    store_at(t, tc.addr, tc.value);
    EXPECT_EQ(read_at(t + tc.after, 0x04), tc.count);
  }
}

TEST_F(RiotTest, TimerInterruptControl) {
  // Writing 0 with the interrupt enabled flags at once.
  store_at(1100, 0x1c, 0);
  ASSERT_FALSE(o.irqs.empty());
  EXPECT_EQ(o.irqs.back().second, 1);
  EXPECT_EQ(read_at(1101, 0x05) & 0x80, 0x80);
  // A timer read at an address with bit 3 clear disables the interrupt and its alarm.
  store_at(1200, 0x1c, 20);
  // A new timer write clears the flag left by the write of 0, which lowers the line.
  EXPECT_EQ(o.irqs.back().second, 0);
  read_at(1201, 0x04);
  o.irqs.clear();
  // Zero would come at 1200 + 19 = 1219, well inside this run, so silence shows that the read at
  // $04 cancelled the interrupt.
  run_to(1300);
  EXPECT_TRUE(o.irqs.empty());
  EXPECT_EQ(read_at(1301, 0x05) & 0x80, 0);
  // A write at an address with bit 3 clear counts without interrupting.
  store_at(1400, 0x14, 3);
  run_to(1500);
  EXPECT_TRUE(o.irqs.empty());
}

TEST_F(RiotTest, Pa7EdgeDetector) {
  // With address bit 4 clear the store sets up the edge detector: bit 0 picks the rising edge and
  // bit 1 enables the interrupt. The data byte plays no part.
  store_at(1100, 0x07, 0);  // rising edge, PA7 interrupt enabled
  riot_signal(riot(), 1);
  ASSERT_FALSE(o.irqs.empty());
  EXPECT_EQ(o.irqs.back().second, 1);
  // Reading the flags returns the PA7 flag and then clears it, which drops the line and makes the
  // second read return 0.
  EXPECT_EQ(read_at(1110, 0x05), 0x40);
  EXPECT_EQ(o.irqs.back().second, 0);
  EXPECT_EQ(read_at(1111, 0x05), 0x00);
  // An edge of the other polarity clears a pending flag.
  riot_signal(riot(), 1);
  riot_signal(riot(), 0);
  EXPECT_EQ(read_at(1120, 0x05), 0x00);
  // With the PA7 interrupt disabled the flag is kept but the line stays low.
  store_at(1130, 0x04, 0);  // falling edge, no interrupt
  o.irqs.clear();
  riot_signal(riot(), 0);
  EXPECT_TRUE(o.irqs.empty());
  EXPECT_EQ(read_at(1140, 0x05), 0x40);
}

TEST_F(RiotTest, ReadModifyWriteStoresTheOldValueFirst) {
  store_at(1100, 0x01, 0xff);
  read_at(1105, 0x01);  // last value read $FF
  o.pa.clear();
  // The flag makes the core store the last value read, $FF, and then $0F. The owner therefore sees
  // two port A calls for one store, and the core clears the flag.
  o.rmw = 1;
  store_at(1110, 0x01, 0x0f);
  EXPECT_EQ(o.rmw, 0);
  EXPECT_EQ(riot()->regs[1], 0x0f);
  EXPECT_EQ(o.pa.size(), 2u);
}

TEST_F(RiotTest, ClockOverflowKeepsTheTimerPhase) {
  store_at(0xfff00000u - 5000, 0x1f, 100);  // divider 1024
  run_to(0xfff00000u);
  const uint8_t count = riot_read(riot(), 0x0c);
  // Cycles left until zero, here 99 * 1024 - 5000 = 96376. It is taken before the rebase because
  // the clock it is measured against moves afterwards.
  const cpu_clock_t to_zero = riot()->timer_start + 1024 * riot()->timer_value - o.clk;
  const cpu_clock_t amount = clock_guard_check_overflow(o.guard);
  ASSERT_GT(amount, 0u);
  // Alarms hold absolute clocks, so they must move back by the same amount as the clock, or the
  // interrupt would come far too late.
  alarm_context_shift_clocks(o.alarms, amount, -1);
  o.clk++;  // a later read
  EXPECT_EQ(riot_read(riot(), 0x0c), count);
  o.irqs.clear();
  // The first - 1 undoes the increment above and the second stops one cycle short of zero.
  run_to(o.clk - 1 + to_zero - 1);
  EXPECT_TRUE(o.irqs.empty());
  run_to(o.clk + 1);
  ASSERT_EQ(o.irqs.size(), 1u);
  EXPECT_EQ(o.irqs[0].second, 1);
}

// ---- Snapshot module

class RiotSnapshotTest : public RiotTest {
 protected:
  std::string path(const char *name) { return okra_test::scratch_dir() + "/" + name; }
  int save(const std::string &p) {
    return okra_test::snapshot_write(p, [&](snapshot_file_t *f) { return riot_snapshot_write(riot(), f); });
  }
  int load(const std::string &p) {
    return okra_test::snapshot_read(p, [&](snapshot_file_t *f) { return riot_snapshot_read(riot(), f); });
  }
  // The owner is closed before it is overwritten, and the new chip runs to the saved clock so that
  // absolute times from before the save still hold.
  void fresh_at(cpu_clock_t at) {
    destroy();
    o = owner_t{};
    make();
    run_to(at);
  }
  void make_busy() {
    store_at(1100, 0x01, 0xf0);
    store_at(1110, 0x00, 0x5a);
    store_at(1120, 0x03, 0x0f);
    store_at(1130, 0x02, 0x33);
    store_at(1140, 0x06, 0);  // falling edge, PA7 interrupt enabled
    // The level matches the chosen edge, so the saved state includes a pending PA7 flag and a
    // raised line.
    riot_signal(riot(), 0);
    store_at(1150, 0x1f, 3);  // divider 1024, interrupt enabled
    run_to(1150 + 700);       // phase 700 within the first count
  }
};

TEST_F(RiotSnapshotTest, ModuleIs34BytesAndRoundTripsByteIdentical) {
  make_busy();
  const std::string a = path("riot_a.osn"), b = path("riot_b.osn");
  ASSERT_EQ(save(a), 0);
  const std::string file = okra_test::read_file(a);
  ASSERT_EQ(file.size(), 37u + 34u);
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "RIOT1D0")),
            okra_test::to_hex(okra_test::module_bytes_t{}
                                  .byte(0x5a).byte(0xf0).byte(0x33).byte(0x0f).byte(0x02)
                                  .byte(0x41).byte(0x02).word(1024).word(700).byte(1)
                                  .bytes));
  const cpu_clock_t at = o.clk;
  fresh_at(at);
  ASSERT_EQ(load(a), 0);
  // The owner gets pin levels, A before B: $5A | $0F = $5F and $33 | $F0 = $F3. The line goes back
  // through the restore callback on the next line.
  EXPECT_EQ(o.undumps, (std::vector<uint8_t>{0x5f, 0xf3}));
  EXPECT_EQ(o.restores, (std::vector<int>{1}));
  ASSERT_EQ(save(b), 0);
  EXPECT_EQ(okra_test::read_file(a), okra_test::read_file(b));
  // The whole phase survives: the interrupt comes when it would have.
  o.irqs.clear();
  run_to(1150 + 2 * 1024 - 1);
  EXPECT_TRUE(o.irqs.empty());
  run_to(1150 + 2 * 1024);
  // The pending PA7 flag already holds the line up, so bit 7 of the flags is what shows that the
  // timer reached zero, at 1150 + 2 * 1024 = 3198.
  EXPECT_EQ(read_at(1150 + 2 * 1024, 0x05) & 0x80, 0x80);
}

TEST_F(RiotSnapshotTest, RestoredLineFollowsTheModule) {
  // A chip whose line is up takes a module whose line is down: the next interrupt must
  // reach the owner.
  const std::string a = path("riot_quiet.osn");
  store_at(1100, 0x1c, 40);
  ASSERT_EQ(save(a), 0);
  store_at(1110, 0x1c, 0);  // line up
  ASSERT_EQ(riot()->irq_line, 1);
  ASSERT_EQ(load(a), 0);
  EXPECT_EQ(riot()->irq_line, 0);
  EXPECT_EQ(o.restores.back(), 0);
  o.irqs.clear();
  // The saved timer resumes from the clock of the load, not of the save: zero falls at 1110 + 39 =
  // 1149.
  run_to(1110 + 40);
  ASSERT_FALSE(o.irqs.empty());
  EXPECT_EQ(o.irqs.back().second, 1);
}

TEST_F(RiotSnapshotTest, DamagedModulesAreRefusedWithTheChipUnchanged) {
  make_busy();
  const std::string good = path("riot_good.osn");
  ASSERT_EQ(save(good), 0);
  const std::vector<uint8_t> data =
      okra_test::snapshot_module_data(okra_test::read_file(good), "RIOT1D0");
  ASSERT_EQ(data.size(), 12u);
  struct bad_t {
    std::string what;
    const char *name;
    uint8_t major;
    std::vector<uint8_t> data;
  };
  std::vector<bad_t> cases;
  cases.push_back({"major 1", "RIOT1D0", 1, data});
  cases.push_back({"another chip's module", "RIOT2D0", 0, data});
  // Each length from 0 to 11 is tried; the full 12 bytes would be a valid module.
  for (size_t n = 0; n < data.size(); n++)
    cases.push_back({"truncated to " + std::to_string(n), "RIOT1D0", 0,
                     std::vector<uint8_t>(data.begin(), data.begin() + n)});
  // Overwrites a 16-bit field, low byte first. The divider is at offset 7 and the phase at offset
  // 9.
  auto patched = [&](const char *what, size_t at, uint8_t lo, uint8_t hi) {
    std::vector<uint8_t> d = data;
    d[at] = lo;
    d[at + 1] = hi;
    cases.push_back({what, "RIOT1D0", 0, d});
  };
  patched("divider 0", 7, 0, 0);
  patched("divider 3", 7, 3, 0);
  patched("divider 65535", 7, 0xff, 0xff);
  // $0400 is 1024, equal to the saved divider. A phase has to stay below its divider, so this is
  // the smallest value to be refused.
  patched("phase beyond the divider", 9, 0x00, 0x04);
  std::vector<uint8_t> irq = data;
  irq[11] = 8;
  cases.push_back({"interrupt-enabled byte 8", "RIOT1D0", 0, irq});
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::string p = path("riot_bad.osn");
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, tc.name, tc.major, 0, tc.data));
    riot_context_t before;
    // A bytewise copy and compare covers the whole context, so a field changed before the refusal
    // would show up. The record sizes do the same for callbacks.
    memcpy(&before, riot(), sizeof before);
    const size_t irqs = o.irqs.size(), undumps = o.undumps.size(), restores = o.restores.size();
    EXPECT_EQ(load(p), -1);
    EXPECT_EQ(memcmp(&before, riot(), sizeof before), 0);
    EXPECT_EQ(o.irqs.size(), irqs);
    EXPECT_EQ(o.undumps.size(), undumps);
    EXPECT_EQ(o.restores.size(), restores);
  }
}

// ---- Against a cycle-by-cycle model

struct model_t {
  uint8_t count = 255;
  uint32_t div = 1, sub = 0;
  bool enabled = false, armed = false, fire_next = false;
  uint8_t flags = 0, edge = 0;

  // Zero lasts one step, then the count wraps to 255 and the divider falls back to 1. Storing 3
  // with divider 8 gives count 2, zero on step 16 and 255 on step 17.
  void step() {
    if (count == 0) {
      count = 255;
      div = 1;
      sub = 0;
    } else if (++sub == div) {
      sub = 0;
      count--;
    }
    if ((armed && count == 0) || fire_next) {
      flags |= 0x80;
      armed = false;
      fire_next = false;
    }
  }
  // The next step moves a zero count to 255, so an armed timer would miss this zero; fire_next
  // takes its place.
  void rearm() {
    armed = enabled;
    if (armed && count == 0) {
      armed = false;
      fire_next = true;
    }
  }
  void store(unsigned int addr, uint8_t v) {
    if (addr & 0x10) {
      div = dividers(addr & 3);
      sub = 0;
      enabled = addr & 8;
      flags &= ~0x80;
      fire_next = false;
      if (v) {
        count = static_cast<uint8_t>(v - 1);
        armed = enabled;
        if (armed && count == 0) {
          armed = false;
          fire_next = true;
        }
      } else {
        // Storing 0 acts as if zero had just passed: the flag rises at once if enabled, and the
        // timer is left unarmed until a read arms it again.
        count = 255;
        div = 1;
        armed = false;
        if (enabled) flags |= 0x80;
      }
    } else {
      edge = addr & 3;
    }
  }
  // Even addresses read the timer: they acknowledge its flag, take the interrupt enable from bit 3
  // and arm it for the next zero. Odd addresses return the flags, then clear only the PA7 one, and
  // rearm an enabled timer without acknowledging it.
  uint8_t read(unsigned int addr) {
    if (!(addr & 1)) {
      flags &= ~0x80;
      enabled = addr & 8;
      fire_next = false;
      rearm();
      return count;
    }
    const uint8_t v = flags;
    if (enabled) {
      fire_next = false;
      rearm();
    }
    flags &= ~0x40;
    return v;
  }
  void signal(int e) {
    if (static_cast<unsigned int>(e) == (edge & 1u))
      flags |= 0x40;
    else
      flags &= ~0x40;
  }
  // The timer flag needs no mask because it is set only while enabled; the PA7 flag is gated by
  // bit 1 of the edge control.
  bool line() const { return (flags & 0x80) || ((flags & 0x40) && (edge & 2)); }
  static uint32_t dividers(unsigned int i) {
    static const uint32_t d[4] = {1, 8, 64, 1024};
    return d[i];
  }
};

// Each cycle advances the clock, fires due alarms, rebases if needed and steps the model before
// the lines are compared. Any access comes last, so its delayed effects are checked on the next
// cycle.
void run_differential(uint32_t seed, cpu_clock_t start) {
  owner_t o;
  o.clk = start;
  g_owner = &o;
  o.open("Drive0CPU", false);
  o.riot = new_riot(o, "RIOT1D0");
  riot_context_t *riot = o.riot;
  riot_reset(riot);
  std::mt19937 rng(seed);
  model_t m;
  std::string history;
  for (unsigned int i = 0; i < 20000; i++) {
    o.clk++;
    alarm_context_dispatch(o.alarms, &o.clk);
    if (o.clk >= 0xfff00000u) {
      const cpu_clock_t amount = clock_guard_check_overflow(o.guard);
      alarm_context_shift_clocks(o.alarms, amount, -1);
    }
    m.step();
    ASSERT_EQ(riot->irq_line != 0, m.line()) << "cycle " << i << " seed " << seed << history;
    // Three cycles in four pass without an access, which gives the counter time to reach zero
    // between them.
    if (rng() % 4) continue;
    const unsigned int kind = rng() % 10;
    std::string what;
    if (kind == 0) {
      // Timer writes with dividers 1, 8 and (rarely) 64 and 1024, short counts.
      unsigned int div = rng() % 16 == 0 ? 2 + rng() % 2 : rng() % 2;
      const unsigned int addr = 0x14 | div | (rng() % 2 ? 8 : 0);
      // Mostly values 0 to 5, so that zero, the immediate flag and the one-cycle delay come up
      // often; a quarter use the full byte range.
      const uint8_t v = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 6);
      riot_store(riot, static_cast<uint16_t>(addr), v);
      m.store(addr, v);
      what = "store " + std::to_string(addr) + " " + std::to_string(v);
    } else if (kind == 1) {
      const unsigned int addr = 0x04 | (rng() % 4);
      riot_store(riot, static_cast<uint16_t>(addr), 0);
      m.store(addr, 0);
      what = "edge " + std::to_string(addr);
    } else if (kind == 2) {
      const int e = static_cast<int>(rng() % 2);
      riot_signal(riot, e);
      m.signal(e);
      what = "signal " + std::to_string(e);
    } else {
      // Bit 4 is varied although the model ignores it on reads, which checks that the core ignores
      // it too.
      const unsigned int addr = 0x04 | (rng() % 2 ? 1 : 0) | (rng() % 4 ? 8 : 0) | (rng() % 2 ? 0x10 : 0);
      const uint8_t got = riot_read(riot, static_cast<uint16_t>(addr));
      const uint8_t want = m.read(addr);
      what = "read " + std::to_string(addr);
      ASSERT_EQ(got, want) << what << " at cycle " << i << " seed " << seed << history;
    }
    history += "\n" + std::to_string(i) + " " + what;
    // Only the last 600 characters are kept, enough to show the accesses leading up to a mismatch.
    if (history.size() > 600) history.erase(0, history.size() - 600);
  }
  riot_free(riot);
  o.close();
}

}  // namespace

TEST(RiotDifferential, RandomRegisterSequences) {
  for (uint32_t seed = 1; seed <= 100; seed++) {
    run_differential(seed, 5000);
    // A failed ASSERT returns only from the helper, so the loop has to stop itself at the first
    // failing seed.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(RiotDifferential, RandomRegisterSequencesAcrossAClockRebase) {
  for (uint32_t seed = 500; seed <= 550; seed++) {
    // Starting 10000 cycles below the limit puts the rebase about halfway through the 20000
    // cycles, with timers running on both sides of it.
    run_differential(seed, 0xfff00000u - 10000);
    if (::testing::Test::HasFatalFailure()) return;
  }
}
