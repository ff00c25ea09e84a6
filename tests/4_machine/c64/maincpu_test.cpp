// The main CPU loop through the real memory map: Dormann's functional test and Bruce
// Clark's decimal test run to their success loops; interrupt timing, reset, traps, BRK, JAM
// and the fetch window are checked with small 64tass programs; the "MAINCPU" snapshot module
// round-trips and refuses bad input.
#include "c64/maincpu.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "core/traps.hpp"
#include "core/monitor_iface.hpp"
#include "support/settings_support.hpp"
#include "support/snapshot_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"

namespace {

struct mark_t {
  uint16_t addr;
  uint8_t value;
  cpu_clock_t clk;
};

std::vector<mark_t> marks;
unsigned int irq_source;
unsigned int nmi_source;
int jam_answer;
int jam_calls;
int config_after_reset = -1;  // memory configuration the test's machine reset leaves
std::vector<uint16_t> hooked_reads;

// I/O1: stores are marks; $DE00 also releases the test's IRQ line.
void io1_store(uint16_t addr, uint8_t value) {
  marks.push_back({addr, value, maincpu_clock});
  if (addr == 0xde00) interrupt_set_irq(maincpu_interrupts, irq_source, 0, maincpu_clock);
}
uint8_t io1_read(uint16_t) { return 0; }

void test_request_reset(int) { interrupt_request_reset(maincpu_interrupts); }
void test_reset_all(void) {
  c64mem_build_tables();
  c64mem_set_io_slot(C64MEM_IO_IO1, io1_read, io1_read, io1_store);
  if (config_after_reset >= 0) {
    // Port lines as outputs driving the wanted LORAM/HIRAM/CHAREN bits.
    c64mem_pport.dir = 0x07;
    c64mem_pport.data = static_cast<uint8_t>(config_after_reset & 7);
    c64mem_reconfigure();
  }
}
int test_jam(const char *, unsigned int) {
  jam_calls++;
  const int a = jam_answer;
  if (a == 1) jam_answer = 0;  // a JAM right at the reset vector would reset for ever
  return a;
}

// One-shot alarms: each callback unsets its own alarm (passed as data).
void stop_cb(cpu_clock_t, void *a) {
  alarm_unset(static_cast<alarm_t *>(a));
  maincpu_request_stop();
}
void irq_cb(cpu_clock_t offset, void *a) {
  alarm_unset(static_cast<alarm_t *>(a));
  interrupt_set_irq(maincpu_interrupts, irq_source, 1, maincpu_clock - offset);
}
void nmi_cb(cpu_clock_t offset, void *a) {
  alarm_unset(static_cast<alarm_t *>(a));
  interrupt_set_nmi(maincpu_interrupts, nmi_source, 1, maincpu_clock - offset);
}

class MainCpu : public ::testing::Test {
 protected:
  void SetUp() override {
    maincpu_alarms = alarm_context_new("MainCPU");
    maincpu_int_status_create();
    maincpu_int_status_init();
    irq_source = interrupt_register_source(maincpu_interrupts, "TestIRQ");
    nmi_source = interrupt_register_source(maincpu_interrupts, "TestNMI");
    maincpu_machine_hooks.request_reset = test_request_reset;
    maincpu_machine_hooks.reset_all = test_reset_all;
    maincpu_machine_hooks.ask_jam_action = test_jam;
    stop_alarm = alarm_new(maincpu_alarms, "Stop", stop_cb, nullptr);
    stop_alarm->data = stop_alarm;
    irq_alarm = alarm_new(maincpu_alarms, "Irq", irq_cb, nullptr);
    irq_alarm->data = irq_alarm;
    nmi_alarm = alarm_new(maincpu_alarms, "Nmi", nmi_cb, nullptr);
    nmi_alarm->data = nmi_alarm;
    marks.clear();
    jam_answer = 0;
    jam_calls = 0;
    config_after_reset = -1;
    std::memset(c64mem_ram, 0, sizeof c64mem_ram);
    std::memset(c64mem_kernal_rom, 0, sizeof c64mem_kernal_rom);
    std::memset(c64mem_kernal_trap_rom, 0, sizeof c64mem_kernal_trap_rom);
    maincpu_clock = 0;
  }
  void TearDown() override {
    alarm_context_destroy(maincpu_alarms);
    maincpu_alarms = nullptr;
    maincpu_int_status_destroy();
  }

  void set_kernal_vector(uint16_t vector, uint16_t target) {
    for (uint8_t *rom : {c64mem_kernal_rom, c64mem_kernal_trap_rom}) {
      rom[(vector & 0x1fff)] = target & 0xff;
      rom[(vector & 0x1fff) + 1] = target >> 8;
    }
  }
  // Loads an assembled program; the labels come from its label file.
  void load(const std::string &name) {
    prg = okra_test::asm_path(name + ".prg");
    lbl = okra_test::asm_path(name + ".lbl");
    const std::string data = okra_test::read_file(prg);
    ASSERT_GE(data.size(), 2u);
    const unsigned int at = static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8;
    ASSERT_LE(at + data.size() - 2, 0x10000u);
    std::memcpy(c64mem_ram + at, data.data() + 2, data.size() - 2);
  }
  uint16_t label(const char *name) {
    const long v = okra_test::asm_label(lbl, name);
    EXPECT_GE(v, 0) << name;
    return static_cast<uint16_t>(v);
  }
  // Boots into `entry` through the reset vector and runs until `stop` (absolute clock).
  void boot_and_run(uint16_t entry, cpu_clock_t stop) {
    set_kernal_vector(0xfffc, entry);
    set_kernal_vector(0xfffe, label("irq"));
    set_kernal_vector(0xfffa, label("nmi"));
    alarm_set(stop_alarm, stop);
    maincpu_start();
    maincpu_execute();
  }
  // Runs from $1000 through the reset vector until `stop`, with `at_change` called once at
  // clock `change` while the code runs.
  void run_changed_at(cpu_clock_t change, cpu_clock_t stop, void (*at_change)()) {
    static void (*changed)();
    changed = at_change;
    set_kernal_vector(0xfffc, 0x1000);
    maincpu_machine_hooks.reset_all = test_reset_all;
    alarm_t *a = alarm_new(maincpu_alarms, "Change", [](cpu_clock_t, void *data) {
      alarm_unset(static_cast<alarm_t *>(data));
      changed();
    }, nullptr);
    a->data = a;
    maincpu_clock = 0;
    alarm_set(a, change);
    alarm_set(stop_alarm, stop);
    maincpu_start();
    maincpu_execute();
    alarm_destroy(a);
  }
  const mark_t *find_mark(uint16_t addr, size_t nth = 0) {
    for (const mark_t &m : marks)
      if (m.addr == addr && nth-- == 0) return &m;
    return nullptr;
  }
  // What a handler of maincpu_test_brk found on the stack: its marks of the flags and the
  // return address from `at` on; false when it left none.
  struct stacked_t {
    uint8_t p;
    uint16_t pc;
  };
  bool stacked(uint16_t at, stacked_t *out) {
    const mark_t *p = find_mark(at), *lo = find_mark(at + 1), *hi = find_mark(at + 2);
    if (!p || !lo || !hi) return false;
    *out = {p->value, static_cast<uint16_t>(lo->value | hi->value << 8)};
    return true;
  }
  // The NMI handler ran first at `entry` and found `pc` on the stack; the flags it found
  // go to *p.
  void expect_nmi(cpu_clock_t entry, uint16_t pc, uint8_t *p) {
    const mark_t *n = find_mark(0xde03);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->clk, entry);
    stacked_t nmi;
    ASSERT_TRUE(stacked(0xde08, &nmi));
    EXPECT_EQ(nmi.pc, pc);
    *p = nmi.p;
  }

  alarm_t *stop_alarm = nullptr;
  alarm_t *irq_alarm = nullptr;
  alarm_t *nmi_alarm = nullptr;
  std::string prg, lbl;
};

// The IRQ handler's first instruction (STA abs, 4 cycles) stores 7 + 4 cycles after the
// boundary at which the interrupt was taken.
constexpr cpu_clock_t kEntryToMark = 7 + 4;

// ---------------------------------------------------------------------------------------
// Whole programs through the real loop and memory map.

uint32_t poll_last_pc;
uint32_t poll_target;
alarm_t *poll_alarm;
// Stops at the success address, or in a failure trap: found twice in a row at a branch or
// jump to itself (a branch not taken passes through such a trap once).
void poll_trap(uint16_t pc, void *) {
  const uint8_t *m = c64mem_ram;
  const bool self_branch = (m[pc] & 0x1f) == 0x10 && m[(pc + 1) & 0xffff] == 0xfe;
  const bool self_jump = m[pc] == 0x4c && (m[(pc + 1) & 0xffff] | m[(pc + 2) & 0xffff] << 8) == pc;
  if (pc == poll_target || ((self_branch || self_jump) && pc == poll_last_pc)) maincpu_request_stop();
  poll_last_pc = pc;
}
void poll_cb(cpu_clock_t, void *) {
  alarm_set(poll_alarm, maincpu_clock + 200000);
  interrupt_request_trap(poll_trap, nullptr);
}

TEST_F(MainCpu, DormannFunctionalTestRunsThroughTheMemoryMap) {
  const std::string path = okra_test::shared_path("fixtures/6502/6502_functional_test.bin");
  OKRA_REQUIRE_FILE(path);
  const std::string image = okra_test::read_file(path);
  ASSERT_EQ(image.size(), 0x10000u);
  std::memcpy(c64mem_ram, image.data(), 0x10000);
  // All RAM except the port at $00/$01 (the test's zero page starts at $0A); start at $0400.
  config_after_reset = 0;
  c64mem_ram[0xfffc] = 0x00;
  c64mem_ram[0xfffd] = 0x04;
  poll_target = 0x3469;
  poll_last_pc = 0xffffffff;
  poll_alarm = alarm_new(maincpu_alarms, "Poll", poll_cb, nullptr);
  alarm_set(poll_alarm, 200000);
  alarm_set(stop_alarm, 200000000);
  maincpu_start();
  maincpu_execute();
  EXPECT_EQ(maincpu_regs.pc, 0x3469u);
  EXPECT_EQ(c64mem_config, 0);
  EXPECT_EQ(jam_calls, 0);
}

// ---------------------------------------------------------------------------------------
// The core with a second traits and context, as each drive CPU will have: a flat 64 KB
// memory and a clock, alarm context and interrupt status of its own, served at its
// boundaries by the same code as the main CPU's.

namespace second_cpu {

uint8_t mem[0x10000];
mos6510_context_t cpu;
alarm_t *slice_alarm;
alarm_t *poll_alarm;
bool stop;
bool trapped;  // the program ended in a jump or branch to itself
uint32_t last_pc;
int resets;

void slice_cb(cpu_clock_t, void *) {
  alarm_unset(slice_alarm);
  stop = true;
}
// Dormann's test ends in a jump to itself: at $3469 on success, elsewhere on a failure.
void poll_cb(cpu_clock_t, void *) {
  alarm_set(poll_alarm, cpu.clk + 100000);
  const uint32_t pc = cpu.regs.pc;
  const bool self_jump = mem[pc] == 0x4c && (mem[(pc + 1) & 0xffff] | mem[(pc + 2) & 0xffff] << 8) == pc;
  const bool self_branch = (mem[pc] & 0x1f) == 0x10 && mem[(pc + 1) & 0xffff] == 0xfe;
  if ((self_jump || self_branch) && pc == last_pc) trapped = stop = true;
  last_pc = pc;
}

struct traits {
  static mos6510_context_t &ctx() { return cpu; }
  static cpu_clock_t &clk() { return cpu.clk; }
  static unsigned int &opcode_info() { return cpu.opcode_info; }
  static int &rmw_active() { return cpu.rmw_active; }
  static uint8_t read(uint32_t addr) { return mem[addr & 0xffff]; }
  static void store(uint32_t addr, uint8_t v) { mem[addr & 0xffff] = v; }
  static uint8_t read_zp(uint8_t addr) { return mem[addr]; }
  static void store_zp(uint8_t addr, uint8_t v) { mem[addr] = v; }
  static uint8_t *stack() { return mem + 0x100; }
  static const uint8_t *fetch_base() { return cpu.fetch_base; }
  static int fetch_limit() { return cpu.fetch_limit; }
  static void jump(uint32_t &pc, uint32_t target) { pc = target & 0xffff; }
  static mos6510_regs_t &regs() { return cpu.regs; }
  static bool boundary_pending() { return cpu.clk >= cpu.alarms->next_clk || cpu.interrupts->pending != 0; }
  static bool boundary() {
    mos6510_serve_boundary<traits>();
    const bool s = stop;
    stop = false;
    return s;
  }
  static long opcode_00() { return -1; }
  static bool jam() {
    cpu.clk += 1;
    return true;
  }
  static void end_instruction() { interrupt_end_instruction(cpu.interrupts); }
  static uint8_t read_vector(uint16_t addr) { return mem[addr]; }
  static void interrupt_entered() {}
  static void reset() {
    interrupt_status_reset(cpu.interrupts);
    cpu.clk = 6;
    resets++;
  }
  static void monitor() {}
  static void dma() {}
};

}  // namespace second_cpu

TEST_F(MainCpu, DormannRunsOnTheMainCpuAndOnASecondCoreInTurns) {
  const std::string path = okra_test::shared_path("fixtures/6502/6502_functional_test.bin");
  OKRA_REQUIRE_FILE(path);
  const std::string image = okra_test::read_file(path);
  ASSERT_EQ(image.size(), 0x10000u);
  std::memcpy(c64mem_ram, image.data(), 0x10000);
  config_after_reset = 0;
  c64mem_ram[0xfffc] = 0x00;
  c64mem_ram[0xfffd] = 0x04;
  poll_target = 0x3469;
  poll_last_pc = 0xffffffff;
  poll_alarm = alarm_new(maincpu_alarms, "Poll", poll_cb, nullptr);
  alarm_set(poll_alarm, 200000);

  // The second CPU: its own memory, alarms and interrupt status; it starts through a reset
  // request, served by the core at its first boundary.
  using namespace second_cpu;
  std::memcpy(mem, image.data(), 0x10000);
  mem[0xfffc] = 0x00;
  mem[0xfffd] = 0x04;
  cpu = mos6510_context_t{.fetch_limit = -1};
  cpu.alarms = alarm_context_new("Second");
  cpu.interrupts = interrupt_status_new();
  interrupt_status_init(cpu.interrupts, &cpu.opcode_info);
  interrupt_status_set_clock(cpu.interrupts, &cpu.clk);
  cpu.fetch_base = mem;
  cpu.fetch_limit = 0xfffd;
  slice_alarm = alarm_new(cpu.alarms, "Slice", slice_cb, nullptr);
  second_cpu::poll_alarm = alarm_new(cpu.alarms, "Poll", second_cpu::poll_cb, nullptr);
  alarm_set(second_cpu::poll_alarm, 100000);
  last_pc = 0xffffffff;
  resets = 0;
  stop = trapped = false;
  interrupt_request_reset(cpu.interrupts);

  maincpu_start();
  bool main_done = false, second_done = false;
  for (int turn = 0; turn < 400 && !(main_done && second_done); turn++) {
    if (!main_done) {
      alarm_set(stop_alarm, maincpu_clock + 500000);
      maincpu_execute();
      main_done = stop_alarm->pending_idx >= 0;  // stopped by the poll, not by the slice's end
    }
    if (!second_done) {
      alarm_set(slice_alarm, cpu.clk + 300000);
      mos6510_run<traits>();
      second_done = trapped;
    }
  }
  EXPECT_EQ(maincpu_regs.pc, 0x3469u);
  EXPECT_EQ(cpu.regs.pc, 0x3469u);
  EXPECT_EQ(resets, 1);
  EXPECT_GT(cpu.clk, 50000000u);  // the test's own length, on the second CPU's clock
  EXPECT_EQ(c64mem_config, 0);
  alarm_unset(stop_alarm);
  alarm_context_destroy(cpu.alarms);
  interrupt_status_destroy(cpu.interrupts);
}

TEST_F(MainCpu, DecimalTestChecksEveryOperandPair) {
  load("maincpu_test_decimal");
  poll_target = label("done");
  poll_last_pc = 0xffffffff;
  poll_alarm = alarm_new(maincpu_alarms, "Poll", poll_cb, nullptr);
  alarm_set(poll_alarm, 200000);
  set_kernal_vector(0xfffc, label("test"));
  alarm_set(stop_alarm, 300000000);
  maincpu_start();
  maincpu_execute();
  EXPECT_EQ(maincpu_regs.pc, label("done"));
  EXPECT_EQ(c64mem_ram[0x1b], 0) << "ERROR flag: N1=" << int(c64mem_ram[0x10])
                                 << " N2=" << int(c64mem_ram[0x11]);
}

// ---------------------------------------------------------------------------------------
// Interrupt timing.

TEST_F(MainCpu, IrqIsTakenAtTheFirstBoundaryTwoCyclesAfterItWasRaised) {
  load("maincpu_test_irq");
  // After the reset the first instruction starts at clock 6 and every boundary is even.
  struct row {
    cpu_clock_t raised;
    cpu_clock_t taken;
  };
  for (const row &rw : {row{100, 102}, row{101, 104}}) {
    SCOPED_TRACE(rw.raised);
    marks.clear();
    maincpu_clock = 0;
    alarm_set(irq_alarm, rw.raised);
    boot_and_run(label("t_nops"), 300);
    const mark_t *m = find_mark(0xde00);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->clk, rw.taken + kEntryToMark);
    const mark_t *p = find_mark(0xde02);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->value & 0x30, 0x20);  // B clear, bit 5 set
    EXPECT_EQ(p->value & MOS6510_FLAG_I, 0);
  }
}

TEST_F(MainCpu, SeiStillLetsAPendingIrqThrough) {
  load("maincpu_test_irq");
  const cpu_clock_t sei = 6 + 2 * (label("sei_at") - label("t_sei"));
  alarm_set(irq_alarm, sei - 1);  // due one cycle into the SEI
  boot_and_run(label("t_sei"), 400);
  const mark_t *m = find_mark(0xde00);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clk, sei + 2 + kEntryToMark);
  const mark_t *p = find_mark(0xde02);
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->value & MOS6510_FLAG_I, 0);  // pushed with I set
}

TEST_F(MainCpu, CliRunsOneMoreInstructionBeforeThePendingIrq) {
  load("maincpu_test_irq");
  const cpu_clock_t cli = 6 + 2 * (label("cli_at") - label("t_cli"));
  alarm_set(irq_alarm, 10);
  boot_and_run(label("t_cli"), 400);
  const mark_t *m = find_mark(0xde00);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clk, cli + 2 + 2 + kEntryToMark);
}

TEST_F(MainCpu, SamePageBranchDelaysTheIrqByOneCycle) {
  load("maincpu_test_irq");
  // CLI and LDX #1 take 4 cycles, then NOPs up to the branch.
  const cpu_clock_t br = 6 + 4 + 2 * (label("br_at") - label("t_br") - 3);
  alarm_set(irq_alarm, br + 1);  // due at the branch's end without the delay
  boot_and_run(label("t_br"), 400);
  const mark_t *m = find_mark(0xde00);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clk, br + 3 + 2 + kEntryToMark);
}

TEST_F(MainCpu, PageCrossingBranchDoesNotDelayTheIrq) {
  load("maincpu_test_irq");
  const cpu_clock_t br = 6 + 2 + 2 + 3;  // CLI, LDX #1, JMP
  alarm_set(irq_alarm, br + 2);           // due exactly at the branch's end
  boot_and_run(label("t_brx"), 400);
  const mark_t *m = find_mark(0xde00);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clk, br + 4 + kEntryToMark);
}

TEST_F(MainCpu, NmiWinsOverAnIrqDueAtTheSameBoundary) {
  load("maincpu_test_irq");
  alarm_set(irq_alarm, 100);
  alarm_set(nmi_alarm, 100);
  boot_and_run(label("t_nops"), 400);
  const mark_t *n = find_mark(0xde03);
  const mark_t *i = find_mark(0xde00);
  ASSERT_NE(n, nullptr);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(n->clk, 102 + kEntryToMark);
  // The IRQ waits for the NMI handler's RTI (6 cycles after its STA).
  EXPECT_EQ(i->clk, n->clk + 6 + kEntryToMark);
}

// An NMI meeting an interrupt sequence. One due by the sequence's sixth cycle (its
// vector fetch) takes the vector over: its handler finds the sequence's own return address
// and flags on the stack, B set when the sequence is a BRK. One that comes later waits
// until the first instruction of the sequence's handler has run.
struct sequence_row_t {
  int k;                   // the NMI raised k cycles after the sequence's first cycle
  cpu_clock_t nmi_entry;   // the NMI handler's first store
  uint16_t nmi_pushed_pc;  // offsets from the labels below
  bool from_irq_handler;   // the NMI interrupted the IRQ/BRK handler (else the program)
  bool b_pushed;
};

TEST_F(MainCpu, NmiDuringBrkTakesItsVectorOrWaitsForTheHandler) {
  load("maincpu_test_brk");
  const cpu_clock_t s = 16;  // BRK's first cycle
  const uint16_t brk = label("brk_at"), irq = label("irq");
  const sequence_row_t rows[] = {
      // Due before BRK: taken first; BRK runs after the NMI handler.
      {-3, s + 7 + 4, 0, false, false},
      {-2, s + 7 + 4, 0, false, false},
      // Due by the vector fetch: BRK's pushes, the NMI's handler.
      {-1, s + 7 + 4, 2, false, true},
      {0, s + 7 + 4, 2, false, true},
      {1, s + 7 + 4, 2, false, true},
      {2, s + 7 + 4, 2, false, true},
      {3, s + 7 + 4, 2, false, true},
      // Later: after the BRK handler's STA $DE00 (4 cycles, 3 bytes), then its TSX.
      {4, s + 7 + 4 + 7 + 4, 3, true, false},
      {5, s + 7 + 4 + 7 + 4, 3, true, false},
      {6, s + 7 + 4 + 7 + 4, 3, true, false},
      {7, s + 7 + 4 + 7 + 4, 3, true, false},
      {9, s + 7 + 4 + 7 + 4, 3, true, false},
      {10, s + 7 + 4 + 2 + 7 + 4, 4, true, false},
  };
  for (const sequence_row_t &rw : rows) {
    SCOPED_TRACE(testing::Message() << "NMI at BRK" << std::showpos << rw.k);
    marks.clear();
    maincpu_clock = 0;
    std::memset(c64mem_ram + 0x100, 0, 0x100);
    alarm_set(nmi_alarm, s + rw.k);
    boot_and_run(label("t_brk"), 120);
    uint8_t nmi_p = 0;
    expect_nmi(rw.nmi_entry, (rw.from_irq_handler ? irq : brk) + rw.nmi_pushed_pc, &nmi_p);
    EXPECT_EQ((nmi_p & MOS6510_FLAG_B) != 0, rw.b_pushed);
    stacked_t b;
    // The BRK handler runs unless the NMI took its vector; it always sees BRK's pushes.
    const bool hijacked = rw.b_pushed;
    if (hijacked) {
      EXPECT_FALSE(stacked(0xde05, &b));
    } else {
      ASSERT_TRUE(stacked(0xde05, &b));
      EXPECT_NE(b.p & MOS6510_FLAG_B, 0);
      EXPECT_EQ(b.pc, brk + 2);
    }
  }
}

TEST_F(MainCpu, NmiDuringAnIrqSequenceTakesItsVectorOrWaitsForTheHandler) {
  load("maincpu_test_brk");
  // LDX, TXS and CLI from clock 6, then NOPs: the IRQ raised at 100 is taken at 102 from
  // the NOP there.
  const cpu_clock_t s = 102;
  const uint16_t nop = static_cast<uint16_t>(label("t_nops") + 4 + (s - 12) / 2), irq = label("irq");
  const sequence_row_t rows[] = {
      // Due at 102 itself: the NMI wins the boundary.
      {-2, s + 7 + 4, 0, false, false},
      // Due by the vector fetch: the IRQ's pushes (B clear), the NMI's handler.
      {-1, s + 7 + 4, 0, false, false},
      {0, s + 7 + 4, 0, false, false},
      {3, s + 7 + 4, 0, false, false},
      // Later: after the IRQ handler's first instruction.
      {4, s + 7 + 4 + 7 + 4, 3, true, false},
      {7, s + 7 + 4 + 7 + 4, 3, true, false},
  };
  for (const sequence_row_t &rw : rows) {
    SCOPED_TRACE(testing::Message() << "NMI at IRQ" << std::showpos << rw.k);
    marks.clear();
    maincpu_clock = 0;
    alarm_set(irq_alarm, 100);
    alarm_set(nmi_alarm, s + rw.k);
    boot_and_run(label("t_nops"), 250);
    uint8_t nmi_p = 0;
    expect_nmi(rw.nmi_entry, (rw.from_irq_handler ? irq : nop) + rw.nmi_pushed_pc, &nmi_p);
    EXPECT_EQ(nmi_p & MOS6510_FLAG_B, 0);
    // Interrupted in the program, the NMI saw I clear; in the handler, I set.
    EXPECT_EQ((nmi_p & MOS6510_FLAG_I) != 0, rw.from_irq_handler);
    stacked_t b;
    // The IRQ is still asserted: its handler runs in the end and returns to the NOP.
    ASSERT_TRUE(stacked(0xde05, &b));
    EXPECT_EQ(b.pc, nop);
    EXPECT_EQ(b.p & MOS6510_FLAG_B, 0);
  }
}

// The interrupt rule for every opcode and every cycle of arrival, IRQ and NMI alike: an
// interrupt raised at least two cycles before an instruction ends is taken after it (three
// for a taken branch that stays in its page), a later one after the next instruction. The
// instruction's end is measured in a run without interrupts; the handler's return address
// tells after which instruction it was taken. Left to their own tests: BRK, the jumps and
// returns, JAM, and for the IRQ the instructions that change I.
size_t opcode_length(unsigned int op) {
  const unsigned int col = op & 0x0f;
  const bool odd_row = op & 0x10;
  if (op == 0x20 || col >= 0x0c || (odd_row && (col == 0x09 || col == 0x0b))) return 3;
  if (col == 0x08 || col == 0x0a || op == 0x40 || op == 0x60) return 1;
  return 2;
}

TEST_F(MainCpu, InterruptWithinAnyInstructionIsTakenAfterItOrAfterTheNext) {
  load("maincpu_test_brk");
  constexpr uint16_t at = 0x2000;
  // LDA #$F0, LDX #$F0, TXS, LDY #5, CLI, NOP from clock 6: the opcode starts at 18.
  const std::vector<uint8_t> prologue = {0xa9, 0xf0, 0xa2, 0xf0, 0x9a, 0xa0, 0x05, 0x58, 0xea};
  const cpu_clock_t s = 18;
  int checked = 0;
  for (unsigned int op = 0; op < 256; op++) {
    if (op == 0x00 || op == 0x20 || op == 0x40 || op == 0x4c || op == 0x60 || op == 0x6c || mos6510_is_jam(op))
      continue;
    const size_t len = opcode_length(op);
    const bool branch = (op & 0x1f) == 0x10;
    const bool changes_i = op == 0x58 || op == 0x78 || op == 0x28;
    // The code: prologue, the opcode with operands $40 $30 (a branch: offset 0, the next
    // instruction), STA $DE04, JMP *. Zero page points at $3030 everywhere; the data
    // there is $F0, which LAS leaves in SP.
    auto prepare = [&]() {
      std::memset(c64mem_ram, 0x30, 0x100);
      std::memset(c64mem_ram + 0x3000, 0xf0, 0x300);
      std::vector<uint8_t> code = prologue;
      code.push_back(static_cast<uint8_t>(op));
      if (len > 1) code.push_back(branch ? 0x00 : 0x40);
      if (len > 2) code.push_back(0x30);
      const uint16_t next = static_cast<uint16_t>(at + code.size());
      for (uint8_t b : {0x8d, 0x04, 0xde, 0x4c}) code.push_back(b);
      code.push_back(static_cast<uint8_t>((next + 3) & 0xff));
      code.push_back(static_cast<uint8_t>((next + 3) >> 8));
      std::memcpy(c64mem_ram + at, code.data(), code.size());
      return next;
    };
    marks.clear();
    maincpu_clock = 0;
    const uint16_t next = prepare();
    boot_and_run(at, 200);
    const mark_t *end_mark = find_mark(0xde04);
    ASSERT_NE(end_mark, nullptr) << std::hex << op;
    const cpu_clock_t end = end_mark->clk - 4;
    // A taken branch to its own page samples the interrupt a cycle earlier.
    const bool delays = branch && end - s == 3;
    for (const bool nmi : {false, true}) {
      if (!nmi && changes_i) continue;
      for (cpu_clock_t k = 0; s + k + 2 <= end + 4 + (delays ? 1 : 0) && k < 16; k++) {
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op << std::dec << (nmi ? " NMI" : " IRQ")
                                        << " raised at cycle " << k << " of " << end - s);
        marks.clear();
        maincpu_clock = 0;
        prepare();
        alarm_set(nmi ? nmi_alarm : irq_alarm, s + k);
        boot_and_run(at, 300);
        stacked_t got;
        ASSERT_TRUE(stacked(nmi ? 0xde08 : 0xde05, &got));
        const cpu_clock_t due = s + k + 2 + (delays ? 1 : 0);
        EXPECT_EQ(got.pc, due <= end ? next : next + 3);
        checked++;
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

// ---------------------------------------------------------------------------------------
// Reset, traps, BRK, JAM.

void reset_trap(uint16_t, void *) {
  interrupt_request_reset(maincpu_interrupts);
  maincpu_request_stop();
}
void reset_trap_cb(cpu_clock_t, void *a) {
  alarm_unset(static_cast<alarm_t *>(a));
  interrupt_request_trap(reset_trap, nullptr);
}

TEST_F(MainCpu, ResetFromATrapKeepsRegistersAndRestartsTheClock) {
  load("maincpu_test_irq");
  alarm_t *a = alarm_new(maincpu_alarms, "ResetTrap", reset_trap_cb, nullptr);
  a->data = a;
  alarm_set(a, 50);
  // The first reset enters the NOP loop; the trap's reset re-enters it through the vector.
  set_kernal_vector(0xfffc, label("t_nops"));
  alarm_set(stop_alarm, 1000);
  set_kernal_vector(0xfffe, label("irq"));
  set_kernal_vector(0xfffa, label("nmi"));
  maincpu_start();
  maincpu_execute();
  // Stopped at the boundary that served the trap and its reset in the same pass.
  EXPECT_EQ(maincpu_clock, 6u);
  EXPECT_EQ(maincpu_regs.pc, label("t_nops"));
  // CLI ran before the reset; A, X, Y, SP and P are what the loop held.
  EXPECT_EQ(maincpu_regs.a, 0);
  EXPECT_EQ(maincpu_regs.sp, 0);
  EXPECT_EQ(maincpu_regs.p & MOS6510_FLAG_I, 0);
}

TEST_F(MainCpu, BrkInTheKernalWithoutATrapPushesBAndKeepsIt) {
  load("maincpu_test_irq");
  // $00 at $E000 with the Kernal mapped in: no trap is installed there, so it is a BRK.
  c64mem_kernal_trap_rom[0] = 0x00;
  c64mem_kernal_trap_rom[1] = 0xea;
  for (int i = 2; i < 40; i++) c64mem_kernal_trap_rom[i] = 0xea;
  set_kernal_vector(0xfffe, label("irq"));
  set_kernal_vector(0xfffa, label("nmi"));
  set_kernal_vector(0xfffc, 0xe000);
  alarm_set(stop_alarm, 40);
  maincpu_start();
  maincpu_execute();
  const mark_t *p = find_mark(0xde02);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value & MOS6510_FLAG_B, MOS6510_FLAG_B);
  const mark_t *m = find_mark(0xde00);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->clk, 6 + 7 + 4u);
  // After the RTI, B is as pulled (set); the loop never cleared it.
  EXPECT_NE(maincpu_regs.p & MOS6510_FLAG_B, 0);
}

TEST_F(MainCpu, JamAnsweredContinueCostsOneCyclePerPass) {
  load("maincpu_test_irq");
  jam_answer = 0;
  boot_and_run(label("t_jam"), 56);
  EXPECT_EQ(jam_calls, 50);
  EXPECT_EQ(maincpu_regs.pc, label("t_jam"));
  EXPECT_EQ(maincpu_clock, 56u);
}

TEST_F(MainCpu, JamAnsweredResetRestartsThroughTheVector) {
  load("maincpu_test_irq");
  jam_answer = 1;
  boot_and_run(label("t_jam"), 7);
  EXPECT_EQ(jam_calls, 2);  // reset, then "continue" for the JAM met again at clock 6
  EXPECT_EQ(maincpu_clock, 7u);
  EXPECT_EQ(maincpu_regs.pc, label("t_jam"));
}

int always_reset(const char *, unsigned int) {
  jam_calls++;
  return 2;  // a hard reset, what the machine answers when no UI asks the user
}

TEST_F(MainCpu, KernalThatJamsAfterEveryResetIsLoggedOnceAndGivenUp) {
  // Every byte $02 (JAM) and the reset vector at $E000: each reset meets the JAM again.
  std::memset(c64mem_kernal_rom, 0x02, sizeof c64mem_kernal_rom);
  std::memset(c64mem_kernal_trap_rom, 0x02, sizeof c64mem_kernal_trap_rom);
  set_kernal_vector(0xfffc, 0xe000);
  maincpu_machine_hooks.ask_jam_action = always_reset;
  std::vector<std::string> &lines = okra_test::console_lines();
  lines.clear();
  alarm_set(stop_alarm, 1000000);
  maincpu_start();
  for (int pass = 0; pass < 100 && !maincpu_jam_gave_up(); pass++) maincpu_execute();
  EXPECT_TRUE(maincpu_jam_gave_up());
  EXPECT_EQ(jam_calls, 9);  // eight resets carried out, the ninth refused
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Main CPU: JAM at $E000.",
                       "Main CPU: JAM at $E000 again after 8 resets in a row; the ROMs cannot start the machine.",
                   }));
}

TEST_F(MainCpu, JamMetAgainByContinueIsLoggedOnce) {
  load("maincpu_test_irq");
  jam_answer = 0;
  std::vector<std::string> &lines = okra_test::console_lines();
  lines.clear();
  boot_and_run(label("t_jam"), 56);
  // Fifty passes over one JAM answered "continue": one line.
  char line[64];
  std::snprintf(line, sizeof line, "Main CPU: JAM at $%04X.", label("t_jam"));
  EXPECT_EQ(lines, std::vector<std::string>{line});
  EXPECT_FALSE(maincpu_jam_gave_up());
}

int trap_declines(void) { return 0; }
int trap_does_the_work(void) { return 1; }

TEST_F(MainCpu, RomTrapsRunOrHandBackTheBytesTheyReplaced) {
  load("maincpu_test_irq");
  struct row {
    const char *name;
    int (*func)(void);
    uint16_t mark;
  };
  for (const row &rw : {row{"declined", trap_declines, 0xde04}, row{"done", trap_does_the_work, 0xde05}}) {
    SCOPED_TRACE(rw.name);
    marks.clear();
    maincpu_clock = 0;
    // $E100: LDA #$42, STA $DE04; the trap resumes at $E200: STA $DE05.
    const uint8_t code[] = {0xa9, 0x42, 0x8d, 0x04, 0xde};
    const uint8_t resume[] = {0x8d, 0x05, 0xde};
    for (uint8_t *rom : {c64mem_kernal_rom, c64mem_kernal_trap_rom}) {
      std::memcpy(rom + 0x100, code, sizeof code);
      std::memcpy(rom + 0x200, resume, sizeof resume);
    }
    const trap_record_t trap = {"Test", 0xe100, 0xe200, {0xa9, 0x42, 0x8d}, rw.func,
                                c64mem_trap_rom_read, c64mem_trap_rom_store};
    ASSERT_EQ(trap_register(&trap), 0);  // installs it: VirtualDevices is on
    EXPECT_EQ(c64mem_kernal_trap_rom[0x100], 0x00);
    EXPECT_EQ(c64mem_kernal_rom[0x100], 0xa9);
    boot_and_run(0xe100, 40);
    trap_unregister(&trap);
    const mark_t *m = find_mark(rw.mark);
    ASSERT_NE(m, nullptr);
    // Either way the $00 costs what its own fetch cost: the replaced LDA #$42 its 2 cycles.
    EXPECT_EQ(m->clk, 6 + 2 + 4u);
    EXPECT_EQ(m->value, 0x42 * (rw.func == trap_declines));
  }
}

TEST_F(MainCpu, PortStoreReanchorsTheFetchWindowOnTheLastJump) {
  load("maincpu_test_irq");
  // In BASIC ROM at $A000: switch to configuration 6, which puts RAM at $A000. The next
  // fetch comes from the RAM below, through the window anchored on the jump to $A000.
  const uint8_t rom[] = {0xa9, 0x2f, 0x85, 0x00, 0xa9, 0x36, 0x85, 0x01, 0x8d, 0x05, 0xde};
  const uint8_t ram[] = {0x8d, 0x04, 0xde};
  std::memcpy(c64mem_basic_rom, rom, sizeof rom);
  std::memcpy(c64mem_ram + 0xa008, ram, sizeof ram);
  boot_and_run(0xa000, 6 + 10 + 4 + 1);
  EXPECT_NE(find_mark(0xde04), nullptr);
  EXPECT_EQ(find_mark(0xde05), nullptr);
}

// Random bytes as code, from every page and through every configuration the code happens
// to select with $00/$01: the loop keeps its clock moving and the sanitizers stay quiet. A
// JAM sends the CPU to another random address.
uint32_t rng_state;
uint32_t rng() {
  rng_state = rng_state * 1664525u + 1013904223u;
  return rng_state >> 8;
}
int jam_elsewhere(const char *, unsigned int) {
  jam_calls++;
  maincpu_regs.pc = rng() & 0xffff;
  return 0;
}

TEST_F(MainCpu, RandomCodeNeverStallsTheLoop) {
  maincpu_machine_hooks.ask_jam_action = jam_elsewhere;
  for (uint32_t seed = 1; seed <= 8; seed++) {
    SCOPED_TRACE(seed);
    rng_state = seed;
    maincpu_clock = 0;
    for (uint8_t &b : c64mem_ram) b = static_cast<uint8_t>(rng());
    for (uint8_t *rom : {c64mem_kernal_rom, c64mem_kernal_trap_rom, c64mem_basic_rom})
      for (int i = 0; i < 0x2000; i++) rom[i] = static_cast<uint8_t>(rng());
    alarm_set(stop_alarm, 300000);
    maincpu_start();
    maincpu_execute();
    EXPECT_GE(maincpu_clock, 300000u);
    EXPECT_LT(maincpu_clock, 300000u + 16);
  }
}

// The monitor changes the PC while the emulation halts at a boundary (here from an alarm,
// where the registers are exported): the monitor step imports it and the CPU continues there.
uint16_t monitor_target;
void monitor_cb(cpu_clock_t, void *a) {
  alarm_unset(static_cast<alarm_t *>(a));
  maincpu_regs.pc = monitor_target;
  mon_note_reg_change(MON_SPACE_COMPUTER);
  interrupt_set_monitor_flag(maincpu_interrupts);
}

TEST_F(MainCpu, MonitorRegisterChangesAreImportedAtTheBoundary) {
  load("maincpu_test_irq");
  monitor_target = static_cast<uint16_t>(label("t_nops") + 5);  // inside a NOP run
  alarm_t *a = alarm_new(maincpu_alarms, "Monitor", monitor_cb, nullptr);
  a->data = a;
  alarm_set(a, 20);
  boot_and_run(label("t_cli"), 20 + 40);
  // 40 cycles of NOPs after the jump: 20 bytes on.
  EXPECT_EQ(maincpu_regs.pc, monitor_target + 20u);
  EXPECT_EQ(mon_entry_space, MON_SPACE_COMPUTER);
  const mon_iface_t *m = maincpu_monitor_interface();
  EXPECT_EQ(m->registers, &maincpu_regs);
  EXPECT_EQ(m->clk, &maincpu_clock);
  EXPECT_EQ(m->int_status, maincpu_interrupts);
  EXPECT_EQ(m->second_registers, nullptr);
  EXPECT_EQ(m->fetch_window_hook, nullptr);
  EXPECT_EQ(m->mem_bank_read, c64mem_monitor_bank_read);
  EXPECT_EQ(m->watch_switch, c64mem_watch_switch);
}

// ---------------------------------------------------------------------------------------
// Fetch window.

uint8_t counting_read(uint16_t addr) {
  hooked_reads.push_back(addr);
  return c64mem_ram[addr];
}

TEST_F(MainCpu, SequentialCodeTakesTheSlowPathFromTheLimitOn) {
  // In configuration 7 (as in 3) the window of page $9F ends at $9FFD: the NOPs below run
  // straight from RAM, the last three through the read handler, and BASIC's $A000 as well.
  for (int a = 0x9ff0; a < 0xa000; a++) c64mem_ram[a] = 0xea;
  c64mem_basic_rom[0] = 0x8d;  // STA $DE04
  c64mem_basic_rom[1] = 0x04;
  c64mem_basic_rom[2] = 0xde;
  c64mem_basic_rom[3] = 0x4c;  // JMP $A003
  c64mem_basic_rom[4] = 0x03;
  c64mem_basic_rom[5] = 0xa0;
  set_kernal_vector(0xfffc, 0x9ff0);
  alarm_set(stop_alarm, 6 + 32 + 4 + 3);
  hooked_reads.clear();
  // Rebuilt tables come from the reset; hook page $9F afterwards through a trap-free path:
  // the first reset happens inside maincpu_execute, so hook inside the machine reset.
  maincpu_machine_hooks.reset_all = [] {
    test_reset_all();
    c64mem_set_read_hook(7, 0x9f, counting_read);
  };
  maincpu_start();
  maincpu_execute();
  const std::vector<uint16_t> want = {0x9ffd, 0x9ffe, 0x9ffe, 0x9fff, 0x9fff};
  EXPECT_EQ(hooked_reads, want);
  EXPECT_NE(find_mark(0xde04), nullptr);
}

// Code in page 0 (BASIC's CHRGET) runs from RAM as it changes itself, but an instruction at
// $00 or $01 is fetched from the port's registers, also when a branch in page 0 leads there.
TEST_F(MainCpu, PageZeroCodeSeesItsOwnStoresAndThePortRegisters) {
  struct row {
    const char *what;
    std::vector<uint8_t> page0;  // from $02 on
    uint8_t entry;               // jumped to after the code at $1000 stored dir to $00
    uint8_t dir;
    std::vector<uint8_t> want;   // the first stores to $DE04; none: the port's data as read
  };
  const row rows[] = {
      // $02: INC $05, LDA $3020 (its operand's low byte at $05), STA $DE04, BNE $02.
      {"self-modifying loop", {0xe6, 0x05, 0xad, 0x20, 0x30, 0x8d, 0x04, 0xde, 0xd0, 0xf6}, 0x02, 0x2f,
       {0x21, 0x22, 0x23}},
      // $02: STA $DE04, BNE $00; $00 is LDA #imm ($A9 in the direction register) and takes
      // the data register at $01 as its operand.
      {"port registers as code", {0x8d, 0x04, 0xde, 0xd0, 0xf9}, 0x05, 0xa9, {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    marks.clear();
    // LDA #dir, STA $00, LDA #1 (Z clear), JMP entry
    const uint8_t start[] = {0xa9, r.dir, 0x85, 0x00, 0xa9, 0x01, 0x4c, r.entry, 0x00};
    std::memcpy(c64mem_ram + 0x1000, start, sizeof start);
    c64mem_ram[1] = 0;
    std::memcpy(c64mem_ram + 2, r.page0.data(), r.page0.size());
    for (int i = 0; i < 16; i++) c64mem_ram[0x3020 + i] = static_cast<uint8_t>(0x20 + i);
    set_kernal_vector(0xfffc, 0x1000);
    maincpu_machine_hooks.reset_all = test_reset_all;
    maincpu_clock = 0;
    alarm_set(stop_alarm, 200);
    maincpu_start();
    maincpu_execute();
    ASSERT_GE(marks.size(), 3u);
    const uint8_t port_data = c64mem_pport.data_read;
    EXPECT_NE(port_data, 0);
    const std::vector<uint8_t> want = r.want.empty() ? std::vector<uint8_t>(3, port_data) : r.want;
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(marks[i].value, want[i]) << i;
  }
}

// A loop within one page keeps the window of its first jump, and so does one that jumps
// between two pages of RAM; tables changed under it (as an expansion switched on from the
// settings changes them) take effect at its next jump.
struct table_change_t {
  const char *what;
  void (*change)();
};

TEST_F(MainCpu, TablesChangedUnderALoopTakeEffectAtItsNextJump) {
  static void (*change)();
  const table_change_t cases[] = {
      {"limits cleared", [] { c64mem_limits_clear(); }},
      {"page without a base", [] { c64mem_set_read_base(7, 0x10, nullptr); }},
  };
  struct loop_t {
    const char *what;
    std::vector<uint8_t> at_1000, at_1100;
  };
  const loop_t loops[] = {
      {"one page", {0xe6, 0x02, 0xd0, 0xfc, 0x4c, 0x00, 0x10}, {}},  // INC $02, BNE, JMP $1000
      {"two pages", {0xe6, 0x02, 0x4c, 0x00, 0x11}, {0x4c, 0x00, 0x10}},  // INC $02, JMP $1100; JMP $1000
  };
  for (const loop_t &l : loops)
    for (const table_change_t &c : cases) {
      SCOPED_TRACE(std::string(l.what) + ", " + c.what);
      std::memcpy(c64mem_ram + 0x1000, l.at_1000.data(), l.at_1000.size());
      if (!l.at_1100.empty()) std::memcpy(c64mem_ram + 0x1100, l.at_1100.data(), l.at_1100.size());
      change = c.change;
      hooked_reads.clear();
      run_changed_at(1000, 1100, [] {
        c64mem_set_read_hook(7, 0x10, counting_read);
        change();
      });
      // Until the change the loop runs from the window; after it every byte it fetches in
      // page $10 (and a taken branch's extra read) goes through the handler: some twelve
      // passes of five bytes in one page, some nine of five in the other.
      EXPECT_GE(hooked_reads.size(), 40u);
    }
}

// The store of a read-modify-write of page 0 goes through the store table: a handler put
// there while the code runs takes the next ones.
TEST_F(MainCpu, PageZeroWriteHookTakesTheNextReadModifyWriteStores) {
  const uint8_t loop[] = {0xe6, 0x05, 0xf6, 0x05, 0x4c, 0x00, 0x10};  // INC $05, INC $05,X, JMP $1000
  std::memcpy(c64mem_ram + 0x1000, loop, sizeof loop);
  marks.clear();
  run_changed_at(100, 200, [] {
    c64mem_set_write_hook(7, 0, [](uint16_t addr, uint8_t value) {
      c64mem_ram[addr] = value;
      marks.push_back({addr, value, maincpu_clock});
    });
  });
  // Two stores in every pass of 14 cycles, each one more than the one before.
  ASSERT_GE(marks.size(), 12u);
  for (size_t i = 0; i < marks.size(); i++) {
    EXPECT_EQ(marks[i].addr, 0x05) << i;
    if (i) EXPECT_EQ(marks[i].value, static_cast<uint8_t>(marks[i - 1].value + 1)) << i;
  }
}

// A handler sees the clock of its own cycle, and a handler that moves the clock (the VIC-II
// taking the bus) moves the CPU with it.
uint8_t stealing_read(uint16_t addr) {
  marks.push_back({addr, 0, maincpu_clock});
  maincpu_clock += 3;
  return 0x5a;
}

TEST_F(MainCpu, HandlersSeeTheirCycleAndMayMoveTheClock) {
  struct read_case_t {
    const char *what;
    std::vector<uint8_t> read;  // reads $DE10 through the handler
    cpu_clock_t cycle;          // of the handler's read, from the instruction's start
  };
  const read_case_t cases[] = {
      {"LDA abs", {0xad, 0x10, 0xde}, 3},
      {"LDA abs,X", {0xbd, 0x0f, 0xde}, 3},
      {"LDA (zp),Y", {0xb1, 0xfb}, 4},
      {"INC abs", {0xee, 0x10, 0xde}, 3},
  };
  for (const read_case_t &c : cases) {
    SCOPED_TRACE(c.what);
    marks.clear();
    // LDX #1, LDY #0, STA $DE05 (its mark: the clock where the read's instruction starts),
    // the read, STA $DE04, JMP *.
    std::vector<uint8_t> code = {0xa2, 0x01, 0xa0, 0x00, 0x8d, 0x05, 0xde};
    code.insert(code.end(), c.read.begin(), c.read.end());
    const uint16_t tail = static_cast<uint16_t>(0x1000 + code.size() + 3);
    for (uint8_t b : {0x8d, 0x04, 0xde, 0x4c, tail & 0xff, tail >> 8}) code.push_back(static_cast<uint8_t>(b));
    std::memcpy(c64mem_ram + 0x1000, code.data(), code.size());
    c64mem_ram[0xfb] = 0x10;
    c64mem_ram[0xfc] = 0xde;
    set_kernal_vector(0xfffc, 0x1000);
    maincpu_machine_hooks.reset_all = [] {
      test_reset_all();
      c64mem_set_io_slot(C64MEM_IO_IO1, stealing_read, stealing_read, io1_store);
    };
    maincpu_clock = 0;
    alarm_set(stop_alarm, 100);
    maincpu_start();
    maincpu_execute();
    const mark_t *start = find_mark(0xde05), *read = find_mark(0xde10), *after = find_mark(0xde04);
    ASSERT_NE(start, nullptr);
    ASSERT_NE(read, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(read->clk, start->clk + c.cycle);
    // The read's instruction ends a cycle after the read (three later for INC's
    // modify and write), three cycles later for the stolen ones; STA abs takes four.
    const cpu_clock_t rest = c.read[0] == 0xee ? 3 : 1;
    EXPECT_EQ(after->clk, read->clk + rest + 3 + 4);
  }
}

// ---------------------------------------------------------------------------------------
// Instructions that run on past $FFFF, on the real Kernal.

class MainCpuWrap : public okra_test::StorageMachine {};

// The Kernal's IRQ vector is a PHA at $FFFE and an ISC abs,X at $FFFF whose operand bytes
// are the port registers at $0000/$0001; the PLA and RTS poked at $0002 lead back to BASIC.
TEST_F(MainCpuWrap, SysToTheLastTwoKernalBytesComesBack) {
  OKRA_REQUIRE_C64_ROMS();
  boot();
  ASSERT_TRUE(type("POKE2,104:POKE3,96:SYS65534:PRINT\"BACK\""));
  const std::vector<std::string> out = output();
  ASSERT_EQ(out.size(), 1u) << c64_harness::screen_text();
  EXPECT_EQ(out[0], "BACK");
  // A second round leaves the machine as usable.
  ASSERT_TRUE(type("SYS65534:PRINT\"AGAIN\""));
  EXPECT_EQ(output(), std::vector<std::string>{"AGAIN"});
}

// One instruction straddling $FFFF per row: its bytes beyond $FFFF come from the port's
// direction register ($2F) and data register ($34 read back) through the memory map.
TEST_F(MainCpuWrap, OperandBytesPastFFFFAreThePortRegisters) {
  OKRA_REQUIRE_C64_ROMS();
  boot();
  load_asm("maincpu_test_wrap");
  struct poke_t {
    uint16_t addr;
    std::vector<uint8_t> bytes;
  };
  struct row {
    const char *name;
    uint16_t entry;
    std::vector<uint8_t> code;  // from the entry on
    std::vector<poke_t> memory;
    uint8_t a, x, p;            // in (Y is 2)
    uint8_t a_out, x_out, p_out;  // P as PHP pushes it
    std::vector<poke_t> memory_out;
    std::vector<uint8_t> pushed;  // the return address a JSR pushed, as its target found it
  };
  const uint16_t back = label("back");
  const uint8_t back_lo = back & 0xff, back_hi = back >> 8;
  // A subroutine that keeps the return address it was called with at $C1F0, loads A with
  // the given byte and returns (X kept).
  auto sub = [](uint8_t a) {
    return std::vector<uint8_t>{0x8e, 0xf2, 0xc1, 0xba, 0xbd, 0x01, 0x01, 0x8d, 0xf0, 0xc1, 0xbd,
                                0x02, 0x01, 0x8d, 0xf1, 0xc1, 0xae, 0xf2, 0xc1, 0xa9, a,    0x60};
  };
  const row rows[] = {
      {"LDA $342F at $FFFF", 0xffff, {0xad}, {{0x342f, {0x80}}}, 0x40, 1, 0x20, 0x80, 1, 0xb0, {}, {}},
      {"ISC $342F,X at $FFFF", 0xffff, {0xff}, {{0x3430, {0x0f}}}, 0x40, 1, 0x21, 0x30, 1, 0x31,
       {{0x3430, {0x10}}}, {}},
      {"BIT $342F at $FFFF", 0xffff, {0x2c}, {{0x342f, {0xc0}}}, 0x01, 1, 0x20, 0x01, 1, 0xf2, {}, {}},
      {"JMP $342F at $FFFF", 0xffff, {0x4c}, {{0x342f, {0xa9, 0x77, 0x4c, back_lo, back_hi}}}, 0x40, 1, 0x20,
       0x77, 1, 0x30, {}, {}},
      {"JSR $342F at $FFFF", 0xffff, {0x20}, {{0x342f, sub(0x99)}}, 0x40, 1, 0x20, 0x99, 1, 0xb0, {}, {0x01, 0x00}},
      {"JMP ($342F) at $FFFF", 0xffff, {0x6c}, {{0x342f, {0x00, 0x35}}, {0x3500, {0xa9, 0x66, 0x4c, back_lo, back_hi}}},
       0x40, 1, 0x20, 0x66, 1, 0x30, {}, {}},
      {"INC $342F at $FFFF", 0xffff, {0xee}, {{0x342f, {0xff}}}, 0x40, 1, 0x20, 0x40, 1, 0x32, {{0x342f, {0x00}}}, {}},
      {"STA $342F at $FFFF", 0xffff, {0x8d}, {{0x342f, {0x00}}}, 0x5a, 1, 0x20, 0x5a, 1, 0x30, {{0x342f, {0x5a}}}, {}},
      {"LDA ($2F,X) at $FFFF, pointer at $00/$01", 0xffff, {0xa1}, {{0x342f, {0xc3}}}, 0x40, 0xd1, 0x20, 0xc3, 0xd1,
       0xb0, {}, {}},
      {"ORA ($2F,X) at $FFFF, pointer at $00/$01", 0xffff, {0x01}, {{0x342f, {0x9f}}}, 0x40, 0xd1, 0x20, 0xdf, 0xd1,
       0xb0, {}, {}},
      // Two bytes at $FFFF: the next opcode is the data register, $34 (NOP zp,X over $0002).
      {"LDA #$2F at $FFFF", 0xffff, {0xa9}, {}, 0x40, 1, 0x20, 0x2f, 1, 0x30, {}, {}},
      {"ADC #$2F at $FFFF", 0xffff, {0x69}, {}, 0x40, 1, 0x20, 0x6f, 1, 0x30, {}, {}},
      {"LDA $2F30 at $FFFE", 0xfffe, {0xad, 0x30}, {{0x2f30, {0x01}}}, 0x40, 1, 0x20, 0x01, 1, 0x30, {}, {}},
      {"JSR $2F40 at $FFFE", 0xfffe, {0x20, 0x40}, {{0x2f40, sub(0x55)}}, 0x40, 1, 0x20, 0x55, 1, 0x30, {},
       {0x00, 0x00}},
      {"BNE *+5 taken at $FFFE", 0xfffe, {0xd0, 0x03}, {}, 0x40, 1, 0x20, 0x40, 1, 0x30, {}, {}},
      // Not taken: the next opcode is the direction register, $2F: RLA $EA34 (with $0002).
      {"BEQ not taken at $FFFE", 0xfffe, {0xf0, 0x03}, {{0xea34, {0x81}}}, 0x43, 1, 0x20, 0x02, 1, 0x31,
       {{0xea34, {0x02}}}, {}},
  };
  const uint16_t block = label("entry");
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.name);
    std::memcpy(c64mem_ram + rw.entry, rw.code.data(), rw.code.size());
    for (const poke_t &m : rw.memory) std::memcpy(c64mem_ram + m.addr, m.bytes.data(), m.bytes.size());
    uint8_t *b = c64mem_ram + block;
    b[0] = rw.entry & 0xff;
    b[1] = rw.entry >> 8;
    b[2] = rw.a;
    b[3] = rw.x;
    b[4] = 2;
    b[5] = rw.p;
    ASSERT_TRUE(type("SYS49152"));
    EXPECT_EQ(b[6], rw.a_out);
    EXPECT_EQ(b[7], rw.x_out);
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[9], rw.p_out);
    EXPECT_EQ(b[11], b[10]) << "stack pointer";
    for (const poke_t &m : rw.memory_out)
      for (size_t i = 0; i < m.bytes.size(); i++) EXPECT_EQ(c64mem_ram[m.addr + i], m.bytes[i]) << m.addr + i;
    for (size_t i = 0; i < rw.pushed.size(); i++) EXPECT_EQ(c64mem_ram[0xc1f0 + i], rw.pushed[i]) << i;
  }
}

// ---------------------------------------------------------------------------------------
// Snapshot module "MAINCPU".

class MainCpuSnapshot : public MainCpu {
 protected:
  std::string path() { return okra_test::scratch_dir() + "/cpu.vsf"; }
  void write(const std::string &file) { ASSERT_EQ(okra_test::snapshot_write(file, maincpu_snapshot_write), 0); }
  int read(const std::string &file) { return okra_test::snapshot_read(file, maincpu_snapshot_read); }
  void set_state() {
    maincpu_clock = 123456;
    maincpu_regs = {0xbeef, 1, 2, 3, 0xf0, MOS6510_FLAG_C | MOS6510_FLAG_D | MOS6510_FLAG_B,
                    0x80, 0};
    maincpu_opcode_info = 0x358;
  }
};

TEST_F(MainCpuSnapshot, RoundTripFoldsNAndZIntoP) {
  set_state();
  const std::string file = path();
  write(file);
  const std::string data = okra_test::read_file(file);
  // 37-byte file header, 22-byte module header, 43 bytes of data.
  ASSERT_EQ(data.size(), 37u + 22u + 43u);
  const uint8_t p = static_cast<uint8_t>(data[37 + 22 + 10]);
  EXPECT_EQ(p, 0x80 | 0x20 | 0x10 | 0x08 | 0x02 | 0x01);
  maincpu_clock = 0;
  maincpu_regs = {};
  maincpu_opcode_info = 0;
  ASSERT_EQ(read(file), 0);
  EXPECT_EQ(maincpu_clock, 123456u);
  EXPECT_EQ(maincpu_regs.pc, 0xbeefu);
  EXPECT_EQ(maincpu_regs.a, 1);
  EXPECT_EQ(maincpu_regs.x, 2);
  EXPECT_EQ(maincpu_regs.y, 3);
  EXPECT_EQ(maincpu_regs.sp, 0xf0);
  EXPECT_EQ(maincpu_regs.p, MOS6510_FLAG_C | MOS6510_FLAG_D | MOS6510_FLAG_B | 0x20);
  EXPECT_NE(maincpu_regs.n & 0x80, 0);
  EXPECT_EQ(maincpu_regs.z, 0);
  EXPECT_EQ(maincpu_opcode_info, 0x358u);
}

// Module 1.1 byte for byte: clock, A, X, Y, SP, PC, P, the opcode information, then the
// interrupt status's clocks and lines.
TEST_F(MainCpuSnapshot, ModuleBytesKeepTheirLayout) {
  set_state();
  interrupt_status_t *st = maincpu_interrupts;
  st->irq_clk = 0x11223344;
  st->nmi_clk = 0x55667788;
  st->last_stolen_cycles = 3;
  st->last_stolen_end_clk = 123450;
  st->pending = INTERRUPT_FLAG_IRQ;
  const std::string file = path();
  write(file);
  okra_test::module_bytes_t want;
  want.dword(123456).byte(1).byte(2).byte(3).byte(0xf0).word(0xbeef).byte(0xbb).dword(0x358);
  want.dword(0x11223344).dword(0x55667788).dword(3).dword(123450);
  want.dword(static_cast<uint32_t>(st->irq_count)).dword(static_cast<uint32_t>(st->nmi_count)).dword(INTERRUPT_FLAG_IRQ);
  const std::string f = okra_test::read_file(file);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 16], 1);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 17], 1);
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(f, "MAINCPU")), okra_test::to_hex(want.bytes));
}

TEST_F(MainCpuSnapshot, ShortOrForeignModulesLeaveTheCpuAsItWas) {
  set_state();
  const std::string file = path();
  write(file);
  const std::string good = okra_test::read_file(file);
  struct row {
    const char *name;
    std::string data;
  };
  std::vector<row> rows;
  // Truncated at every length inside the required fields (module size patched to match).
  for (size_t cut = 0; cut < 15 + 16; cut++) {
    std::string d = good.substr(0, 37 + 22 + cut);
    okra_test::snapshot_set_module_size(d, okra_test::snapshot_first_module, cut);
    rows.push_back({"truncated", d});
  }
  std::string major2 = good;
  major2[37 + 16] = 2;
  rows.push_back({"major 2", major2});
  std::string major0 = good;
  major0[37 + 16] = 0;
  rows.push_back({"major 0", major0});
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.name);
    const std::string f = file + ".bad";
    ASSERT_TRUE(okra_test::write_file(f, rw.data));
    maincpu_clock = 777;
    maincpu_regs = {0x1234, 9, 8, 7, 6, MOS6510_FLAG_I, 0, 1};
    maincpu_opcode_info = 0x42;
    maincpu_interrupts->irq_clk = 55;
    EXPECT_EQ(read(f), -1);
    EXPECT_EQ(maincpu_clock, 777u);
    EXPECT_EQ(maincpu_regs.pc, 0x1234u);
    EXPECT_EQ(maincpu_regs.a, 9);
    EXPECT_EQ(maincpu_regs.p, MOS6510_FLAG_I);
    EXPECT_EQ(maincpu_opcode_info, 0x42u);
    EXPECT_EQ(maincpu_interrupts->irq_clk, 55u);
  }
}

TEST_F(MainCpuSnapshot, OtherMinorVersionReadsAsOnePointOne) {
  set_state();
  const std::string file = path();
  write(file);
  std::string d = okra_test::read_file(file);
  d[37 + 17] = 0;  // version 1.0
  ASSERT_TRUE(okra_test::write_file(file, d));
  maincpu_regs = {};
  EXPECT_EQ(read(file), 0);
  EXPECT_EQ(maincpu_regs.pc, 0xbeefu);
}

}  // namespace
