// TPI 6525 core: ports and pins, the read-modify-write double store, the interrupt
// controller with and without priority, the I3/I4 edges and the CA/CB handshake, and the
// snapshot module.
#include "chips/tpi.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

namespace {

constexpr int kSource = 7;

struct owner_t {
  cpu_clock_t clk = 1000;
  int rmw = 0;
  tpi_context_t *tpi = nullptr;
  std::vector<std::pair<cpu_clock_t, uint8_t>> pa;  // store-PA calls with their clock
  std::vector<uint8_t> pb, pc, undumps;
  std::vector<int> ints, restores, ca, cb;
  uint8_t pins_a = 0xff;
  int resets = 0;
};

owner_t *g_owner = nullptr;

void slot_store_pa(tpi_context_t *, uint8_t v) { g_owner->pa.push_back({g_owner->clk, v}); }
void slot_store_pb(tpi_context_t *, uint8_t v) { g_owner->pb.push_back(v); }
void slot_store_pc(tpi_context_t *, uint8_t v) { g_owner->pc.push_back(v); }
uint8_t slot_read_pa(tpi_context_t *t) {
  return static_cast<uint8_t>((g_owner->pins_a & ~t->regs[TPI_DDRA]) | (t->regs[TPI_PA] & t->regs[TPI_DDRA]));
}
void slot_undump(tpi_context_t *, uint8_t v) { g_owner->undumps.push_back(v); }
void slot_reset(tpi_context_t *) { g_owner->resets++; }
void slot_ca(tpi_context_t *, int level) { g_owner->ca.push_back(level); }
void slot_cb(tpi_context_t *, int level) { g_owner->cb.push_back(level); }
void slot_int(tpi_context_t *, int source) { g_owner->ints.push_back(source); }
void slot_restore(tpi_context_t *, int source) { g_owner->restores.push_back(source); }

class TpiTest : public ::testing::Test {
 protected:
  void SetUp() override { make(); }
  void TearDown() override { tpi_free(o.tpi); }
  void make() {
    g_owner = &o;
    tpi_context_t *t = static_cast<tpi_context_t *>(mem_calloc(1, sizeof(tpi_context_t)));
    t->name = mem_strdup("TPI");
    t->clk_ptr = &o.clk;
    t->rmw_flag_ptr = &o.rmw;
    t->irq_source = kSource;
    t->store_pa = slot_store_pa;
    t->store_pb = slot_store_pb;
    t->store_pc = slot_store_pc;
    t->read_pa = slot_read_pa;
    t->undump_pa = slot_undump;
    t->undump_pb = slot_undump;
    t->undump_pc = slot_undump;
    t->reset = slot_reset;
    t->set_ca = slot_ca;
    t->set_cb = slot_cb;
    t->set_int = slot_int;
    t->restore_int = slot_restore;
    tpi_prepare(t);
    o.tpi = t;
    tpi_reset(t);
    clear_records();
  }
  void clear_records() {
    o.pa.clear();
    o.pb.clear();
    o.pc.clear();
    o.ints.clear();
    o.ca.clear();
    o.cb.clear();
    o.undumps.clear();
    o.restores.clear();
  }
  void store(unsigned int reg, uint8_t v) { tpi_store(o.tpi, static_cast<uint16_t>(0xdf00 + reg), v); }
  uint8_t read(unsigned int reg) { return tpi_read(o.tpi, static_cast<uint16_t>(0xdf00 + reg)); }
  owner_t o;
};

TEST_F(TpiTest, ResetClearsRegistersAndReleasesEverything) {
  store(TPI_DDRA, 0xff);
  store(TPI_CR, 0x33);
  clear_records();
  const int resets = o.resets;
  tpi_reset(o.tpi);
  for (int i = 0; i < 8; i++) EXPECT_EQ(o.tpi->regs[i], 0) << i;
  EXPECT_EQ(o.tpi->irq_levels, 0xff);
  EXPECT_EQ(o.tpi->oldpa, 0xff);
  EXPECT_EQ(o.ints, std::vector<int>{0});
  EXPECT_EQ(o.ca, std::vector<int>{0});
  EXPECT_EQ(o.cb, std::vector<int>{0});
  EXPECT_EQ(o.resets, resets + 1);
}

// The pins show the register where the direction is output and a high input elsewhere;
// the TPI answers its whole page through address & 7.
TEST_F(TpiTest, StoresHandThePinsToTheOwner) {
  store(TPI_PA, 0x12);
  store(TPI_DDRA + 8, 0x0f);
  store(TPI_PB, 0x00);
  store(TPI_DDRB, 0xf0);
  store(TPI_DDRC, 0x08);
  store(TPI_PC + 0xf8, 0x00);
  ASSERT_EQ(o.pa.size(), 2u);
  EXPECT_EQ(o.pa[0].second, 0xff);
  EXPECT_EQ(o.pa[1].second, 0xf2);
  EXPECT_EQ(o.pb, (std::vector<uint8_t>{0xff, 0x0f}));
  EXPECT_EQ(o.pc, (std::vector<uint8_t>{0xf7, 0xf7}));
  EXPECT_EQ(o.tpi->oldpa, 0xf2);
  EXPECT_EQ(o.tpi->oldpc, 0xf7);
  o.pins_a = 0x5a;
  EXPECT_EQ(read(TPI_PA), 0x52);
  EXPECT_EQ(read(TPI_DDRA), 0x0f);
  EXPECT_EQ(read(TPI_PC), 0xf7);  // no read slot: the pins
}

// INC on a register: the old value goes out one cycle before the new one.
TEST_F(TpiTest, ReadModifyWriteStoresTheReadValueOneCycleEarlier) {
  store(TPI_DDRA, 0xff);
  store(TPI_PA, 0x41);
  o.pa.clear();
  const uint8_t v = read(TPI_PA);
  o.rmw = 1;
  store(TPI_PA, static_cast<uint8_t>(v + 1));
  ASSERT_EQ(o.pa.size(), 2u);
  EXPECT_EQ(o.pa[0], (std::pair<cpu_clock_t, uint8_t>{999, 0x41}));
  EXPECT_EQ(o.pa[1], (std::pair<cpu_clock_t, uint8_t>{1000, 0x42}));
  EXPECT_EQ(o.rmw, 0);
  EXPECT_EQ(o.clk, 1000u);
}

// ---- Interrupt controller, by table

// One step: latch an input (falling edge), read or store AIR, read PC, or store PC/DDRC.
enum op_t { LATCH, READ_AIR, STORE_AIR, READ_PC, STORE_PC, STORE_MASK };
struct step_t {
  op_t op;
  int arg;       // input number, or the byte stored
  int expected;  // the byte read (READ_*), or -1
};
struct irq_case_t {
  const char *what;
  uint8_t cr;
  uint8_t mask;
  std::vector<step_t> steps;
  std::vector<int> ints;  // set-interrupt calls, in order
  uint8_t latches, stack, active;
};

const irq_case_t kIrqCases[] = {
    {"priority: the higher input wins, the lower waits on the stack",
     0x03, 0x1f,
     {{LATCH, 1, -1}, {LATCH, 4, -1}, {READ_PC, 0, 0xc0 | 0x20 | 0x12}, {READ_AIR, 0, 0x10},
      {READ_PC, 0, 0xc0 | 0x02}, {STORE_AIR, 0, -1}, {READ_PC, 0, 0xc0 | 0x20 | 0x02}, {READ_AIR, 0, 0x02},
      {STORE_AIR, 0, -1}},
     {kSource, kSource, 0, kSource, 0, 0},
     0x00, 0x00, 0x00},
    {"priority: a lower input does not take over the active one",
     0x03, 0x1f,
     {{LATCH, 3, -1}, {LATCH, 0, -1}, {READ_AIR, 0, 0x08}, {READ_AIR, 0, 0x00}, {STORE_AIR, 0, -1},
      {READ_AIR, 0, 0x01}},
     {kSource, 0, 0, kSource, 0},
     0x00, 0x00, 0x00},
    {"no priority: the first is active, the rest become active together on AIR read",
     0x01, 0x1f,
     {{LATCH, 1, -1}, {LATCH, 4, -1}, {READ_AIR, 0, 0x02}, {READ_AIR, 0, 0x10}, {READ_AIR, 0, 0x00}},
     {kSource, kSource, 0, 0},
     0x00, 0x00, 0x00},
    {"masked inputs latch but raise nothing",
     0x03, 0x04,
     {{LATCH, 0, -1}, {LATCH, 4, -1}, {READ_PC, 0, 0xc0 | 0x11}, {READ_AIR, 0, 0x00}},
     {0},
     0x11, 0x00, 0x00},
    {"unmasking latched inputs raises them from the highest down",
     0x03, 0x00,
     {{LATCH, 0, -1}, {LATCH, 2, -1}, {STORE_MASK, 0x05, -1}, {READ_AIR, 0, 0x04}, {STORE_AIR, 0, -1},
      {READ_AIR, 0, 0x01}},
     {kSource, 0, kSource, 0},
     0x00, 0x00, 0x00},
    {"PC store of $FF keeps every latch, of 0 clears them all",
     0x03, 0x00,
     {{LATCH, 0, -1}, {LATCH, 1, -1}, {LATCH, 3, -1}, {STORE_PC, 0xff, -1}, {READ_PC, 0, 0xc0 | 0x0b},
      {STORE_PC, 0xfd, -1}, {READ_PC, 0, 0xc0 | 0x09}, {STORE_PC, 0x00, -1}, {READ_PC, 0, 0xc0}},
     {},
     0x00, 0x00, 0x00},
};

TEST_F(TpiTest, InterruptControllerFollowsItsTable) {
  for (const irq_case_t &tc : kIrqCases) {
    SCOPED_TRACE(tc.what);
    tpi_reset(o.tpi);
    store(TPI_CR, tc.cr);
    store(TPI_DDRC, tc.mask);
    clear_records();
    int n = 0;
    for (const step_t &s : tc.steps) {
      SCOPED_TRACE(n++);
      switch (s.op) {
        case LATCH:
          tpi_interrupt_input(o.tpi, s.arg, 1);
          tpi_interrupt_input(o.tpi, s.arg, 0);
          break;
        case READ_AIR:
          EXPECT_EQ(read(TPI_AIR), s.expected);
          break;
        case READ_PC:
          EXPECT_EQ(read(TPI_PC), s.expected);
          break;
        case STORE_AIR:
          store(TPI_AIR, 0);
          break;
        case STORE_PC:
          store(TPI_PC, static_cast<uint8_t>(s.arg));
          break;
        case STORE_MASK:
          store(TPI_DDRC, static_cast<uint8_t>(s.arg));
          break;
      }
    }
    EXPECT_EQ(o.ints, tc.ints);
    EXPECT_EQ(o.tpi->regs[TPI_PC], tc.latches);
    EXPECT_EQ(o.tpi->irq_stack, tc.stack);
    EXPECT_EQ(o.tpi->irq_active, tc.active);
    // Interrupt mode hands nothing to the port C pins.
    EXPECT_TRUE(o.pc.empty());
  }
}

// Which edge latches each input: I0-I2 always the falling one, I3 and I4 the one their
// control bit names.
TEST_F(TpiTest, EdgesLatchAsTheControlRegisterSays) {
  struct edge_case_t {
    int input;
    uint8_t cr;
    bool latches_on_fall, latches_on_rise;
  };
  const edge_case_t cases[] = {
      {0, 0x01, true, false}, {2, 0x0d, true, false}, {3, 0x01, true, false},
      {3, 0x05, false, true}, {4, 0x01, true, false}, {4, 0x09, false, true},
  };
  for (const edge_case_t &c : cases) {
    SCOPED_TRACE(testing::Message() << "I" << c.input << " CR " << int(c.cr));
    const uint8_t bit = static_cast<uint8_t>(1u << c.input);
    tpi_reset(o.tpi);
    store(TPI_CR, c.cr);
    tpi_interrupt_input(o.tpi, c.input, 1);  // falling
    EXPECT_EQ((o.tpi->regs[TPI_PC] & bit) != 0, c.latches_on_fall);
    store(TPI_PC, 0);
    tpi_interrupt_input(o.tpi, c.input, 1);  // no change, no edge
    EXPECT_EQ(o.tpi->regs[TPI_PC] & bit, 0);
    tpi_interrupt_input(o.tpi, c.input, 0);  // rising
    EXPECT_EQ((o.tpi->regs[TPI_PC] & bit) != 0, c.latches_on_rise);
  }
  // Only the stored level moves.
  tpi_reset(o.tpi);
  store(TPI_CR, 0x01);
  tpi_latch_input(o.tpi, 0, 0);
  EXPECT_EQ(o.tpi->irq_levels, 0xfe);
  tpi_interrupt_input(o.tpi, 0, 1);  // already low: no edge
  EXPECT_EQ(o.tpi->regs[TPI_PC], 0);
}

// CA: handshake mode drops it on a PA read and raises it when I3 latches; pulse mode
// drops and raises it at once; manual mode follows CR bit 4. CB the same with PB stores,
// I4 and CR bit 6.
TEST_F(TpiTest, CaAndCbHandshakePulseAndManualModes) {
  store(TPI_CR, 0x01);  // handshake for both
  clear_records();
  read(TPI_PA);
  EXPECT_EQ(o.ca, std::vector<int>{0});
  tpi_interrupt_input(o.tpi, 3, 1);
  EXPECT_EQ(o.ca, (std::vector<int>{0, 1}));
  store(TPI_PB, 0x00);
  EXPECT_EQ(o.cb, std::vector<int>{0});
  tpi_interrupt_input(o.tpi, 4, 1);
  EXPECT_EQ(o.cb, (std::vector<int>{0, 1}));

  store(TPI_CR, 0x51);  // pulse for both; storing raises them
  clear_records();
  read(TPI_PA);
  store(TPI_PB, 0x00);
  EXPECT_EQ(o.ca, (std::vector<int>{0, 1}));
  EXPECT_EQ(o.cb, (std::vector<int>{0, 1}));
  tpi_interrupt_input(o.tpi, 3, 0);
  tpi_interrupt_input(o.tpi, 3, 1);  // I3 latches, but CA is not in handshake mode
  EXPECT_EQ(o.tpi->regs[TPI_PC] & 0x08, 0x08);
  EXPECT_EQ(o.ca.size(), 2u);

  store(TPI_CR, 0xa1);  // manual: CA = 0, CB = 0
  store(TPI_CR, 0xf1);  // manual: CA = 1, CB = 1
  EXPECT_EQ(o.tpi->ca_state, 1);
  EXPECT_EQ(o.tpi->cb_state, 1);
  clear_records();
  read(TPI_PA);
  store(TPI_PB, 0);
  EXPECT_TRUE(o.ca.empty());
  EXPECT_TRUE(o.cb.empty());
}

// ---- Snapshot module

class TpiSnapshotTest : public TpiTest {
 protected:
  std::string path(const char *name) { return okra_test::scratch_dir() + "/" + name; }
  int save(const std::string &p) {
    return okra_test::snapshot_write(p, [&](snapshot_file_t *f) { return tpi_snapshot_write(o.tpi, f); });
  }
  int load(const std::string &p) {
    return okra_test::snapshot_read(p, [&](snapshot_file_t *f) { return tpi_snapshot_read(o.tpi, f); });
  }
  void make_busy() {
    store(TPI_DDRA, 0x3f);
    store(TPI_PA, 0x15);
    store(TPI_DDRB, 0xff);
    store(TPI_PB, 0xa5);
    store(TPI_CR, 0xe3);  // interrupts with priority, CA = 0, CB = 1
    store(TPI_DDRC, 0x1f);
    tpi_interrupt_input(o.tpi, 1, 1);
    tpi_interrupt_input(o.tpi, 2, 1);
  }
};

TEST_F(TpiSnapshotTest, ModuleBytesAndByteIdenticalRoundTrip) {
  make_busy();
  const std::string a = path("tpi_a.osn"), b = path("tpi_b.osn");
  ASSERT_EQ(save(a), 0);
  const std::string file = okra_test::read_file(a);
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "TPI")),
            okra_test::to_hex(okra_test::module_bytes_t{}
                                  .byte(0x15).byte(0xa5).byte(0x06).byte(0x3f).byte(0xff).byte(0x1f)
                                  .byte(0xe3).byte(0x00)
                                  .byte(0x06).byte(0x40)
                                  .bytes));
  tpi_free(o.tpi);
  o = owner_t{};
  make();
  ASSERT_EQ(load(a), 0);
  // The pins of A and B go back to the owner; port C is the latches in interrupt mode.
  EXPECT_EQ(o.undumps, (std::vector<uint8_t>{0xd5, 0xa5}));
  EXPECT_EQ(o.restores, std::vector<int>{kSource});
  EXPECT_EQ(o.tpi->irq_active, 0x04);
  EXPECT_EQ(o.tpi->cb_state, 1);
  ASSERT_EQ(save(b), 0);
  EXPECT_EQ(okra_test::read_file(a), okra_test::read_file(b));
  // The stacked interrupts run on as before.
  EXPECT_EQ(read(TPI_AIR), 0x04);
  store(TPI_AIR, 0);
  EXPECT_EQ(read(TPI_AIR), 0x02);
}

TEST_F(TpiSnapshotTest, DamagedModulesAreRefusedWithTheChipUnchanged) {
  make_busy();
  const std::string good = path("tpi_good.osn");
  ASSERT_EQ(save(good), 0);
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(okra_test::read_file(good), "TPI");
  ASSERT_EQ(data.size(), 10u);
  struct bad_t {
    std::string what;
    const char *name;
    uint8_t major;
    std::vector<uint8_t> data;
  };
  std::vector<bad_t> cases;
  cases.push_back({"major 2", "TPI", 2, data});
  cases.push_back({"major 0", "TPI", 0, data});
  cases.push_back({"another module", "TPI2", 1, data});
  for (size_t n = 0; n < data.size(); n++)
    cases.push_back({"truncated to " + std::to_string(n), "TPI", 1,
                     std::vector<uint8_t>(data.begin(), data.begin() + n)});
  std::vector<uint8_t> d = data;
  d[8] = 0x20;
  cases.push_back({"stack bit beyond I4", "TPI", 1, d});
  d = data;
  d[9] = 0x41;
  cases.push_back({"line byte with a low bit", "TPI", 1, d});
  for (const auto &tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::string p = path("tpi_bad.osn");
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, tc.name, tc.major, 0, tc.data));
    tpi_context_t before;
    std::memcpy(&before, o.tpi, sizeof before);
    clear_records();
    EXPECT_EQ(load(p), -1);
    EXPECT_EQ(std::memcmp(&before, o.tpi, sizeof before), 0);
    EXPECT_TRUE(o.undumps.empty());
    EXPECT_TRUE(o.restores.empty());
    EXPECT_TRUE(o.ca.empty() && o.cb.empty());
  }
}

}  // namespace
