// The VIC-II's interrupts and light pen on the running machine. A test Kernal places
// each access at a cycle of its choosing (tests/video/asm/vicii_irq_test_kernal.asm);
// spies on the chip's and CIA1's I/O slots log every access with its clock, which
// proves the placement and gives the clocks the expected values are computed from.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/c64cia1.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "app/machine.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"

namespace {

namespace h = c64_harness;

constexpr cpu_clock_t frame_cycles = 19656;  // PAL: 312 lines of 63 cycles

long label(const std::string &program, const char *name) {
  return okra_test::asm_label(okra_test::asm_path(program + ".lbl"), name);
}

// The light pen latch of a trigger at clock t, from the pixel of its cycle.
int pen_x(cpu_clock_t t) {
  int x = 32 + 8 * static_cast<int>(t % 63) - 136;
  if (x < 0) x += 504;
  return (x / 2 + 2) & 0xff;
}
int pen_y(cpu_clock_t t) { return static_cast<int>((t / 63) % 312) & 0xff; }

unsigned int line_of(cpu_clock_t t) { return vicii_raster_line(t); }
unsigned int cycle_of(cpu_clock_t t) { return vicii_raster_cycle(t); }

// One access on its way to a chip: reads at the clock of the read, stores one past the
// write cycle (the handler convention).
struct access_t {
  cpu_clock_t clock;
  int reg;
  uint8_t value;
  bool store;
};
std::vector<access_t> vic_log, cia_log;

void spy_vic_store(uint16_t addr, uint8_t value) {
  vic_log.push_back({maincpu_clock, addr & 0x3f, value, true});
  vicii_store(addr, value);
}

uint8_t spy_vic_read(uint16_t addr) {
  const uint8_t v = vicii_read(addr);
  vic_log.push_back({maincpu_clock, addr & 0x3f, v, false});
  return v;
}

void spy_cia_store(uint16_t addr, uint8_t value) {
  cia_log.push_back({maincpu_clock, addr & 0x0f, value, true});
  c64cia1_store(addr, value);
}

// The accesses of one kind to one register, in order.
std::vector<access_t> accesses(const std::vector<access_t> &log, int reg, bool store) {
  std::vector<access_t> out;
  for (const access_t &a : log)
    if (a.reg == reg && a.store == store) out.push_back(a);
  return out;
}

// The last read of a register before a clock, and the first one after it (null if none).
const access_t *read_before(const std::vector<access_t> &log, int reg, cpu_clock_t clock) {
  const access_t *found = nullptr;
  for (const access_t &a : log)
    if (a.reg == reg && !a.store && a.clock < clock) found = &a;
  return found;
}

const access_t *read_after(const std::vector<access_t> &log, int reg, cpu_clock_t clock) {
  for (const access_t &a : log)
    if (a.reg == reg && !a.store && a.clock > clock) return &a;
  return nullptr;
}

const std::string kernal = "vicii_irq_test_kernal";

class ViciiIrqMachine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), (kernal + ".prg").c_str()), 0);
    c64mem_set_io_slot(C64MEM_IO_VICII, spy_vic_read, vicii_peek, spy_vic_store);
    c64mem_set_io_slot(C64MEM_IO_CIA1, c64cia1_read, c64cia1_peek, spy_cia_store);
    for (const char *name : {"cmd", "done", "ready", "res", "irq_count", "boot_d019"})
      ASSERT_GE(label(kernal, name), 0) << name;
    h::run_cycles(frame_cycles);
    ASSERT_EQ(zp("ready"), 0xa5);
  }

  uint8_t &zp(const char *name, int offset = 0) { return c64mem_ram[label(kernal, name) + offset]; }
  uint8_t res(int i) { return zp("res", i); }

  // Runs a case of the Kernal to its end; its accesses are in the logs.
  void run_case(const char *name) {
    const long n = label(kernal, name);
    ASSERT_GT(n, 0) << name;
    vic_log.clear();
    cia_log.clear();
    zp("done") = 0;
    zp("cmd") = static_cast<uint8_t>(n);
    for (int i = 0; i < 200 && zp("done") != n; i++) h::run_cycles(1000);
    ASSERT_EQ(zp("done"), n) << name << " did not finish";
  }

  // Runs until the handler has taken one more interrupt (at most `frames` frames).
  bool wait_irq(uint8_t before, int frames = 2) {
    for (int i = 0; i < frames * 20 && zp("irq_count") == before; i++) h::run_cycles(1000);
    return zp("irq_count") != before;
  }
};

}  // namespace

// PB4 driven low as an output latches the beam's position at the write cycle c:
// 32 + 8c - 136 (plus the 504-pixel wrap when negative), halved, plus 2. A second trigger
// in the same frame changes nothing; line 0 of the next frame arms the pen again.
TEST_F(ViciiIrqMachine, LightPenFromPortBBit4) {
  struct row_t {
    const char *name;
    unsigned int cycle, line;
    int x;
  };
  const row_t rows[] = {{"sc_lp20", 20, 100, 30}, {"sc_lp5", 5, 101, 222}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const uint8_t irqs = zp("irq_count");
    ASSERT_NO_FATAL_FAILURE(run_case(r.name));
    std::vector<access_t> falls;
    for (const access_t &a : accesses(cia_log, 1, true))
      if (!(a.value & 0x10)) falls.push_back(a);
    ASSERT_EQ(falls.size(), 3u);
    const cpu_clock_t t1 = falls[0].clock - 1, t2 = falls[1].clock - 1, t3 = falls[2].clock - 1;
    // Where the program put its writes.
    ASSERT_EQ(cycle_of(t1), r.cycle);
    ASSERT_EQ(line_of(t1), r.line);
    ASSERT_EQ(t2 / frame_cycles, t1 / frame_cycles);
    ASSERT_EQ(t3 / frame_cycles, t1 / frame_cycles + 1);
    ASSERT_EQ(line_of(t3), 50u);

    EXPECT_EQ(res(0), r.x);
    EXPECT_EQ(res(0), pen_x(t1));
    EXPECT_EQ(res(1), r.line);
    EXPECT_EQ(res(2), 0xf8);  // the light-pen flag, and the line active with mask bit 3
    // The second trigger of the frame: nothing moves, no flag.
    EXPECT_EQ(res(3), res(0));
    EXPECT_EQ(res(4), res(1));
    EXPECT_EQ(res(5), 0x70);
    // The next frame's trigger.
    EXPECT_EQ(res(6), pen_x(t3));
    EXPECT_EQ(res(7), 50);
    // Both interrupts were taken; the second handler saw the new latch.
    EXPECT_EQ(static_cast<uint8_t>(zp("irq_count") - irqs), 2);
    EXPECT_EQ(zp("irq_d019"), 0xf8);
    EXPECT_EQ(zp("irq_d013"), pen_x(t3));
    EXPECT_EQ(zp("irq_d014"), 50);
  }
}

// Fire on joystick port 1 pulls the light-pen line low like PB4: it latches the beam's
// position once per frame and raises the light-pen interrupt. Port 2's fire does not.
TEST_F(ViciiIrqMachine, LightPenFromJoystickPort1Fire) {
  ASSERT_NO_FATAL_FAILURE(run_case("sc_pen_irq"));
  h::run_cycles(frame_cycles - maincpu_clock % frame_cycles + 120 * 63 + 17);
  const cpu_clock_t t = maincpu_clock;  // an instruction boundary
  const uint8_t press1[3] = {1, JOYSTICK_FIRE, 0}, release[3] = {0, 0, 0}, press2[3] = {2, 0, JOYSTICK_FIRE};
  uint8_t irqs = zp("irq_count");
  ASSERT_EQ(joystick_state_replay(press1, 3), 0);
  ASSERT_TRUE(wait_irq(irqs));
  EXPECT_EQ(zp("irq_d019"), 0xf8);  // compare line 400: bit 0 never shows
  EXPECT_EQ(zp("irq_d013"), pen_x(t));
  EXPECT_EQ(zp("irq_d014"), pen_y(t));
  EXPECT_EQ(zp("irq_d014"), 120);

  // Released and pressed again in the same frame: nothing.
  irqs = zp("irq_count");
  h::run_cycles(40 * 63);
  ASSERT_EQ(joystick_state_replay(release, 3), 0);
  h::run_cycles(10 * 63);
  ASSERT_EQ(joystick_state_replay(press1, 3), 0);
  h::run_cycles(10 * 63);
  ASSERT_LT(line_of(maincpu_clock), 300u);
  EXPECT_EQ(zp("irq_count"), irqs);
  EXPECT_EQ(vicii_peek(0xd013), pen_x(t));
  EXPECT_EQ(vicii_peek(0xd014), pen_y(t));

  // Port 2's fire in the next frame: nothing.
  ASSERT_EQ(joystick_state_replay(release, 3), 0);
  h::run_cycles(frame_cycles - maincpu_clock % frame_cycles + 60 * 63);
  ASSERT_EQ(joystick_state_replay(press2, 3), 0);
  h::run_cycles(63 * 63);
  EXPECT_EQ(zp("irq_count"), irqs);
  EXPECT_EQ(vicii_peek(0xd014), pen_y(t));

  // From the host: the button reaches the machine after the latch delay, and the pen
  // latches where the beam was then.
  ASSERT_EQ(joystick_state_replay(release, 3), 0);
  joystick_init();
  joystick_port_set(1, JOYSTICK_FIRE);
  ASSERT_TRUE(wait_irq(irqs));
  const cpu_clock_t t_host = maincpu_interrupts->irq_clk;  // the trigger raised the line
  EXPECT_GT(t_host, t + frame_cycles);
  EXPECT_EQ(zp("irq_d019"), 0xf8);
  EXPECT_EQ(zp("irq_d013"), pen_x(t_host));
  EXPECT_EQ(zp("irq_d014"), pen_y(t_host));
  joystick_port_set(1, 0);
}

// A reset arms the pen again and leaves the IRQ line released (the mask is cleared),
// though the flags stay.
TEST_F(ViciiIrqMachine, ResetArmsThePenAgainAndReleasesTheLine) {
  ASSERT_NO_FATAL_FAILURE(run_case("sc_pen_irq"));
  h::run_cycles(frame_cycles - maincpu_clock % frame_cycles + 200 * 63);
  const uint8_t press1[3] = {1, JOYSTICK_FIRE, 0}, release[3] = {0, 0, 0};
  const cpu_clock_t t_old = maincpu_clock;
  ASSERT_EQ(joystick_state_replay(press1, 3), 0);
  ASSERT_EQ(joystick_state_replay(release, 3), 0);
  ASSERT_EQ(vicii_peek(0xd019), 0xf8);  // the handler has not run yet
  machine_do_reset(MACHINE_RESET_MODE_SOFT);
  h::run_cycles(0);  // the reset taken at the next boundary: the clock starts again
  ASSERT_LT(maincpu_clock, 100u);
  h::run_cycles(2000);
  ASSERT_EQ(zp("ready"), 0xa5);
  EXPECT_EQ(zp("boot_d019") & 0x88, 0x08);

  // Still the first frame since the reset clock: the pen latches anew.
  ASSERT_NO_FATAL_FAILURE(run_case("sc_lp_now"));
  std::vector<access_t> stores = accesses(cia_log, 1, true);
  ASSERT_EQ(stores.size(), 2u);
  const cpu_clock_t t = stores[1].clock - 1;
  ASSERT_LT(t, frame_cycles);
  ASSERT_NE(pen_y(t), pen_y(t_old));
  EXPECT_EQ(res(0), pen_x(t));
  EXPECT_EQ(res(1), pen_y(t));
  EXPECT_EQ(res(2) & 0x08, 0x08);
}

// $D012 written with the current line raises the interrupt at once; written with the
// line just passed it waits for that line in the next frame.
TEST_F(ViciiIrqMachine, D012StoreOnTheCurrentOrThePassedLine) {
  struct row_t {
    const char *name;
    uint8_t value, d019;
    bool next_frame;
  };
  const row_t rows[] = {{"sc_d012_now", 100, 0xf1, false}, {"sc_d012_past", 99, 0x70, true}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const uint8_t irqs = zp("irq_count");
    ASSERT_NO_FATAL_FAILURE(run_case(r.name));
    const std::vector<access_t> st = accesses(vic_log, 0x12, true);
    ASSERT_FALSE(st.empty());
    const access_t store = st.back();
    ASSERT_EQ(store.value, r.value);
    ASSERT_EQ(line_of(store.clock), 100u);
    EXPECT_EQ(res(0), r.d019);
    ASSERT_TRUE(wait_irq(irqs));
    EXPECT_EQ(static_cast<uint8_t>(zp("irq_count") - irqs), 1);
    // The handler's read of $D012.
    const access_t *read = read_after(vic_log, 0x12, store.clock);
    ASSERT_NE(read, nullptr);
    if (r.next_frame) {
      EXPECT_EQ(read->value, 99);
      EXPECT_GT(read->clock - store.clock, frame_cycles - 2 * 63);
      EXPECT_LT(read->clock - store.clock, frame_cycles);
    } else {
      EXPECT_LT(read->clock - store.clock, 300u);
    }
  }
}

// A read of $D019 in the instruction during which the compare line begins (its event is
// due but has not run, as alarms run between instructions) already shows the flag.
TEST_F(ViciiIrqMachine, D019ReadAsTheCompareLineBegins) {
  struct row_t {
    const char *name;
    uint8_t d019;
    unsigned int line, cycle;
  };
  const row_t rows[] = {
      {"sc_d019_due_masked", 0xf1, 101, 2},
      {"sc_d019_due", 0x71, 101, 2},
      {"sc_d019_early", 0x70, 100, 62},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(run_case(r.name));
    const std::vector<access_t> reads = accesses(vic_log, 0x19, false);
    ASSERT_FALSE(reads.empty());
    ASSERT_EQ(line_of(reads[0].clock), r.line);
    ASSERT_EQ(cycle_of(reads[0].clock), r.cycle);
    EXPECT_EQ(res(0), r.d019);
  }
}

// INC $D019 acknowledges the flags its read saw (raster), plus the bits of the value
// it writes; the sprite-sprite flag raised at the end of the line, between its read
// and its writes, stays and keeps the line active.
TEST_F(ViciiIrqMachine, IncD019AcknowledgesWhatItRead) {
  const uint8_t irqs = zp("irq_count");
  ASSERT_NO_FATAL_FAILURE(run_case("sc_inc_d019"));
  const std::vector<access_t> reads = accesses(vic_log, 0x19, false);
  const std::vector<access_t> stores = accesses(vic_log, 0x19, true);
  ASSERT_FALSE(reads.empty());
  ASSERT_GE(stores.size(), 2u);
  const access_t inc_read = reads[0], inc_store = stores[1];  // stores[0]: the set-up
  ASSERT_EQ(line_of(inc_read.clock), 121u);
  ASSERT_EQ(line_of(inc_store.clock), 122u);
  ASSERT_EQ(inc_store.clock - inc_read.clock, 3u);
  EXPECT_EQ(inc_read.value, 0xf1);
  EXPECT_EQ(inc_store.value, 0xf2);
  EXPECT_EQ(res(0), 0xf4);
  ASSERT_TRUE(wait_irq(irqs));
  EXPECT_EQ(zp("irq_d019"), 0xf4);
}

// Read-modify-write stores into $D012 and $D011: the instruction writes the old value
// back first, so the comparison also sees the line against the old value.
TEST_F(ViciiIrqMachine, ReadModifyWriteOfTheCompareRegisters) {
  struct row_t {
    const char *name;
    int reg;
    uint8_t read, d019;
    unsigned int line, cycle;
  };
  const row_t rows[] = {
      // Old line 50, new 101, in line 100: raised though 101 is not the line.
      {"sc_inc_d012", 0x12, 100, 0xf1, 100, 24},
      {"sc_sta_d012", 0x12, 0, 0x70, 100, 24},
      // Old line 300: the other half of the frame, nothing.
      {"sc_inc_d012_hi", 0x12, 100, 0x70, 100, 24},
      // At cycle 0 the line before counts: 255 against old 50 (new 0).
      {"sc_inc_d012_c0", 0x12, 255, 0xf1, 256, 0},
      {"sc_inc_d012_c1", 0x12, 255, 0x70, 256, 1},
      // $D011 at cycle 0 of line 0: 311 against old 55 (new 311).
      {"sc_dec_d011_c0", 0x11, 0x8b, 0xf1, 0, 0},
      {"sc_dec_d011_c1", 0x11, 0x8b, 0x70, 0, 1},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NO_FATAL_FAILURE(run_case(r.name));
    const std::vector<access_t> stores = accesses(vic_log, r.reg, true);
    ASSERT_FALSE(stores.empty());
    const access_t store = stores.back();
    ASSERT_EQ(line_of(store.clock), r.line);
    ASSERT_EQ(cycle_of(store.clock), r.cycle);
    if (r.read) {
      const access_t *read = read_before(vic_log, r.reg, store.clock);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->value, r.read);
      EXPECT_EQ(store.clock - read->clock, 3u);
    }
    EXPECT_EQ(res(0), r.d019);
  }
}

// With a collision setting off its interrupt never comes and its register reads 0; the
// other kind goes on. The moving-sprites program takes both kinds from frame 16 on.
class ViciiCollisionSettings : public testing::TestWithParam<std::pair<int, int>> {};

TEST_P(ViciiCollisionSettings, NoInterruptFromAKindSwitchedOff) {
  const auto [ss_on, sb_on] = GetParam();
  const std::string prog = "vicii_sprite_e2e_test_moving";
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), (prog + ".prg").c_str()), 0);
  ASSERT_EQ(resources_set_int("VICIICheckSsColl", ss_on), 0);
  ASSERT_EQ(resources_set_int("VICIICheckSbColl", sb_on), 0);
  auto at = [&](const char *name) -> uint8_t & {
    const long a = label(prog, name);
    EXPECT_GE(a, 0) << name;
    return c64mem_ram[a < 0 ? 0 : a];
  };
  h::run_cycles(3 * frame_cycles);
  ASSERT_EQ(at("ready"), 0xa5);
  for (int i = 0; i < 40 && at("frame") < 17; i++) h::run_cycles(frame_cycles);
  ASSERT_GE(at("frame"), 17);
  uint8_t ss = 0, sb = 0;
  int ss_irqs = 0, sb_irqs = 0;
  for (int i = 0; i < 14; i++) {
    h::run_cycles(frame_cycles);
    ss |= at("ss_frame") | at("ss_irq");
    sb |= at("sb_frame") | at("sb_irq");
    ss_irqs += at("ss_count");
    sb_irqs += at("sb_count");
  }
  EXPECT_EQ(ss != 0, ss_on != 0);
  EXPECT_EQ(sb != 0, sb_on != 0);
  EXPECT_EQ(ss_irqs != 0, ss_on != 0);
  EXPECT_EQ(sb_irqs != 0, sb_on != 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, ViciiCollisionSettings,
                         testing::Values(std::pair{0, 1}, std::pair{1, 0}, std::pair{0, 0}));
