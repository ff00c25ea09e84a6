// The shared 6510 core over a flat 64 KB test bus: Klaus Dormann's functional test, cycle
// counts of every opcode, bus traces of the addressing modes and edge values of the
// undocumented opcodes.
#include "chips/mos6510core.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/flat_bus.hpp"
#include "support/test_support.hpp"

namespace {

struct bus_event_t {
  char kind;  // 'r' read, 'w' store, 'z' page-0 read, 'Z' page-0 store
  cpu_clock_t clk;
  uint32_t addr;  // as handed to the bus (unmasked for the tables)
  uint8_t value;
  int rmw;
  bool operator==(const bus_event_t &o) const {
    return kind == o.kind && clk == o.clk && addr == o.addr && value == o.value && rmw == o.rmw;
  }
};

std::ostream &operator<<(std::ostream &os, const bus_event_t &e) {
  return os << e.kind << "@" << e.clk << " $" << std::hex << e.addr << "=" << int(e.value)
            << std::dec << (e.rmw ? " rmw" : "");
}

// The flat 64 KB bus, traced. With `direct_fetch` the whole memory is one fetch window;
// without it every fetch goes through read() and shows up in the trace.
struct trace_probe {
  static inline bool direct_fetch = true;
  static inline bool tracing;
  static inline std::vector<bus_event_t> trace;
  static inline int jams;

  static void note(char kind, cpu_clock_t clk, uint32_t addr, uint8_t v, int rmw) {
    if (tracing) trace.push_back({kind, clk, addr, v, rmw});
  }
  static int fetch_limit() { return direct_fetch ? 0xfffd : -1; }
  static bool jam(cpu_clock_t &clk) {
    jams++;
    clk += 1;
    return true;
  }
  static void reset_probe() {
    direct_fetch = true;
    tracing = false;
    trace.clear();
    jams = 0;
  }
};
using flat = okra_test::flat_bus<trace_probe>;

class Core : public ::testing::Test {
 protected:
  void SetUp() override { flat::reset(); }
  // Places code at `at` and runs one instruction from there.
  cpu_clock_t run(uint16_t at, std::initializer_list<uint8_t> code) {
    uint16_t a = at;
    for (uint8_t b : code) flat::mem[a++] = b;
    flat::r.pc = at;
    return flat::step();
  }
};

// ---------------------------------------------------------------------------------------
// Klaus Dormann's functional test: every documented opcode and addressing mode, decimal mode
// included; it loops at $3469 on success and in a `jmp *` or `bne *` trap on failure.

TEST_F(Core, DormannFunctionalTestReachesSuccess) {
  const std::string path = okra_test::shared_path("fixtures/6502/6502_functional_test.bin");
  OKRA_REQUIRE_FILE(path);
  const std::string image = okra_test::read_file(path);
  ASSERT_EQ(image.size(), 0x10000u);
  std::memcpy(flat::mem, image.data(), 0x10000);
  flat::r.pc = 0x0400;
  uint32_t last_pc = 0xffffffff;
  for (int slice = 0; slice < 400; slice++) {
    flat::stop_clk = flat::clock + 1000000;
    mos6510_run<flat>();
    if (flat::r.pc == 0x3469) break;
    ASSERT_NE(flat::r.pc, last_pc) << "stuck in a failure trap at $" << std::hex << flat::r.pc;
    last_pc = flat::r.pc;
  }
  EXPECT_EQ(flat::r.pc, 0x3469u);
  EXPECT_EQ(flat::jams, 0);
}

// ---------------------------------------------------------------------------------------
// Cycle counts: the NMOS matrix, without page crossings (operands chosen so that nothing
// crosses), and the +1 of read instructions that cross.

// 0 = JAM; branches are listed as not taken (2).
constexpr uint8_t kCycles[256] = {
    7, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6,  // 0
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 1
    6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6,  // 2
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 3
    6, 6, 0, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6,  // 4
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 5
    6, 6, 0, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6,  // 6
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // 7
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // 8
    2, 6, 0, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5,  // 9
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4,  // A
    2, 5, 0, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4,  // B
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // C
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // D
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6,  // E
    2, 5, 0, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7,  // F
};

bool is_branch(int op) { return (op & 0x1f) == 0x10; }

// Read instructions in abs,X / abs,Y / (zp),Y that pay for a page crossing.
bool pays_page_cross(int op) {
  const int lo = op & 0x1f;
  if (op == 0x91 || op == 0x99 || op == 0x9d || op == 0x9c) return false;  // STA, SHY
  if (lo == 0x11 || lo == 0x19 || lo == 0x1d || lo == 0x1c) return true;
  return op == 0xbe || op == 0xbf || op == 0xbc || op == 0xbb || op == 0xb3;
}

TEST_F(Core, EveryOpcodeTakesItsMatrixCycles) {
  for (int op = 0; op < 256; op++) {
    if (kCycles[op] == 0) continue;
    SCOPED_TRACE(::testing::Message() << "opcode $" << std::hex << op);
    flat::reset();
    // Operands $10 $20: zero page $10, absolute $2010; X = Y = 1, pointer at $10/$11 and
    // $11/$12 = $2010 - no crossing anywhere. Flags clear so branches are not taken
    // except BPL/BVC/BCC/BNE, which are set up not to branch below.
    flat::mem[0x10] = 0x10;
    flat::mem[0x11] = 0x20;
    flat::mem[0x12] = 0x20;
    flat::r.x = 1;
    flat::r.y = 1;
    flat::r.sp = 0xf0;
    // Stack contents for RTS/RTI/PLA/PLP: return to $3000.
    flat::mem[0x1f1] = 0x00;
    flat::mem[0x1f2] = 0x00;
    flat::mem[0x1f3] = 0x30;
    // Branches: N set, V set, C set, Z set makes BPL/BVC/BCC/BNE fall through; BMI/BVS/
    // BCS/BEQ are tested with the flags clear.
    if (is_branch(op)) {
      const bool on_set = (op & 0x20) != 0;
      flat::r.p = on_set ? 0 : (MOS6510_FLAG_V | MOS6510_FLAG_C);
      flat::r.n = on_set ? 0 : 0x80;
      flat::r.z = on_set ? 1 : 0;
    }
    const cpu_clock_t c = run(0x0200, {static_cast<uint8_t>(op), 0x10, 0x20});
    EXPECT_EQ(c, kCycles[op]);
  }
}

TEST_F(Core, ReadsPayOneCycleOnPageCrossing) {
  for (int op = 0; op < 256; op++) {
    if (kCycles[op] == 0 || !pays_page_cross(op)) continue;
    SCOPED_TRACE(::testing::Message() << "opcode $" << std::hex << op);
    flat::reset();
    flat::r.x = 1;
    flat::r.y = 1;
    const bool izy = (op & 0x1f) == 0x11 || op == 0xb3;
    if (izy) {
      flat::mem[0x10] = 0xff;
      flat::mem[0x11] = 0x20;
      EXPECT_EQ(run(0x0200, {static_cast<uint8_t>(op), 0x10}), kCycles[op] + 1u);
    } else {
      EXPECT_EQ(run(0x0200, {static_cast<uint8_t>(op), 0xff, 0x20}), kCycles[op] + 1u);
    }
  }
}

TEST_F(Core, StoresAndReadModifyWriteNeverPayForCrossing) {
  for (int op : {0x9d, 0x99, 0x91, 0x1e, 0xfe, 0x1f, 0x1b, 0x13, 0xdb, 0x9c, 0x9e, 0x9f, 0x93,
                 0x9b}) {
    SCOPED_TRACE(::testing::Message() << "opcode $" << std::hex << op);
    flat::reset();
    flat::mem[0x10] = 0xff;
    flat::mem[0x11] = 0x20;
    flat::r.x = 1;
    flat::r.y = 1;
    const bool izy = (op & 0x1f) == 0x11 || (op & 0x1f) == 0x13;
    const cpu_clock_t c = izy ? run(0x0200, {static_cast<uint8_t>(op), 0x10})
                              : run(0x0200, {static_cast<uint8_t>(op), 0xff, 0x20});
    EXPECT_EQ(c, kCycles[op]);
  }
}

TEST_F(Core, BranchCyclesAndDelayFlag) {
  struct row {
    uint16_t at;
    uint8_t offset;
    cpu_clock_t cycles;
    bool delays;
    uint16_t target;
  };
  const row rows[] = {
      {0x0200, 0x10, 3, true, 0x0212},   // taken, same page
      {0x02f0, 0x20, 4, false, 0x0312},  // taken, next page
      {0x0210, 0xe0, 4, false, 0x01f2},  // taken backwards into the previous page
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(::testing::Message() << "branch at $" << std::hex << rw.at);
    flat::reset();
    flat::r.z = 1;  // BNE taken
    EXPECT_EQ(run(rw.at, {0xd0, rw.offset}), rw.cycles);
    EXPECT_EQ(flat::r.pc, rw.target);
    EXPECT_EQ((flat::info & MOS6510_OPINFO_DELAYS_INTERRUPT) != 0, rw.delays);
  }
}

// ---------------------------------------------------------------------------------------
// Bus traces: every access with its clock (fetches through the handlers, so the trace shows
// them too).

class Trace : public Core {
 protected:
  std::vector<bus_event_t> trace_of(uint16_t at, std::initializer_list<uint8_t> code) {
    flat::direct_fetch = false;
    flat::tracing = true;
    flat::trace.clear();
    run(at, code);
    flat::tracing = false;
    return flat::trace;
  }
};

TEST_F(Trace, AbsoluteIndexedReadCrossingMakesDummyRead) {
  flat::r.x = 1;
  flat::mem[0x1300] = 0x42;
  const auto t = trace_of(0x0200, {0xbd, 0xff, 0x12});  // LDA $12FF,X
  const std::vector<bus_event_t> want = {
      {'r', 0, 0x200, 0xbd, 0}, {'r', 1, 0x201, 0xff, 0}, {'r', 2, 0x202, 0x12, 0},
      {'r', 3, 0x1200, 0, 0},   {'r', 4, 0x1300, 0x42, 0},
  };
  EXPECT_EQ(t, want);
  EXPECT_EQ(flat::clock, 5u);
  EXPECT_EQ(flat::r.a, 0x42);
}

TEST_F(Trace, AbsoluteIndexedStoreAlwaysMakesDummyRead) {
  for (uint8_t x : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(x));
    flat::reset();
    flat::r.x = x;
    flat::r.a = 0x99;
    const auto t = trace_of(0x0200, {0x9d, 0xff, 0x12});  // STA $12FF,X
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[3], (bus_event_t{'r', 3, x ? 0x1200u : 0x12ffu, 0, 0}));
    EXPECT_EQ(t[4], (bus_event_t{'w', 5, 0x12ffu + x, 0x99, 0}));
    EXPECT_EQ(flat::clock, 5u);
  }
}

TEST_F(Trace, IndexedStoreWrapsThroughPage256) {
  flat::r.y = 0x20;
  flat::r.a = 0x5a;
  const auto t = trace_of(0x0200, {0x99, 0xf0, 0xff});  // STA $FFF0,Y
  ASSERT_EQ(t.size(), 5u);
  EXPECT_EQ(t[4].kind, 'w');
  EXPECT_EQ(t[4].addr, 0x10010u);  // page index 256: the tables' copy of page 0
  EXPECT_EQ(flat::mem[0x0010], 0x5a);
}

TEST_F(Trace, ReadModifyWriteStoresOnceAtTheEnd) {
  flat::mem[0x1234] = 0x41;
  const auto t = trace_of(0x0200, {0xee, 0x34, 0x12});  // INC $1234
  const std::vector<bus_event_t> want = {
      {'r', 0, 0x200, 0xee, 0}, {'r', 1, 0x201, 0x34, 0}, {'r', 2, 0x202, 0x12, 0},
      {'r', 3, 0x1234, 0x41, 0}, {'w', 6, 0x1234, 0x42, 1},
  };
  EXPECT_EQ(t, want);
  EXPECT_EQ(flat::rmw, 0);
}

TEST_F(Trace, ZeroPageIndexingAndPointersWrapInPageZero) {
  flat::r.x = 1;
  flat::mem[0x0000] = 0x77;
  auto t = trace_of(0x0200, {0xb5, 0xff});  // LDA $FF,X reads $0000
  EXPECT_EQ(t.back(), (bus_event_t{'z', 2, 0x00, 0x77, 0}));
  EXPECT_EQ(flat::r.a, 0x77);

  flat::reset();
  flat::mem[0x00ff] = 0x34;
  flat::mem[0x0000] = 0x12;
  flat::mem[0x1234] = 0x66;
  t = trace_of(0x0200, {0xa1, 0xff});  // LDA ($FF,X), X = 0
  EXPECT_EQ(flat::r.a, 0x66);
  EXPECT_EQ(t.back(), (bus_event_t{'r', 5, 0x1234, 0x66, 0}));

  flat::reset();
  flat::mem[0x00ff] = 0x00;
  flat::mem[0x0000] = 0x30;
  flat::mem[0x3005] = 0x55;
  flat::r.y = 5;
  t = trace_of(0x0200, {0xb1, 0xff});  // LDA ($FF),Y
  EXPECT_EQ(flat::r.a, 0x55);
  EXPECT_EQ(t.back(), (bus_event_t{'r', 4, 0x3005, 0x55, 0}));
}

TEST_F(Trace, ZeroPageExceptionsGoThroughTheTables) {
  flat::r.x = 2;
  flat::mem[0x12] = 5;
  auto t = trace_of(0x0200, {0xd6, 0x10});  // DEC $10,X reads through the read table
  EXPECT_EQ(t[2], (bus_event_t{'r', 2, 0x12, 5, 0}));
  EXPECT_EQ(t[3], (bus_event_t{'w', 6, 0x12, 4, 1}));
  flat::reset();
  flat::r.y = 2;
  flat::r.a = 0xff;
  flat::r.x = 0x0f;
  t = trace_of(0x0200, {0x97, 0x10});  // SAX $10,Y stores through the store table
  EXPECT_EQ(t.back(), (bus_event_t{'w', 4, 0x12, 0x0f, 0}));
  flat::reset();
  flat::r.a = 1;
  t = trace_of(0x0200, {0x85, 0x10});  // STA $10 calls the page-0 store directly
  EXPECT_EQ(t.back(), (bus_event_t{'Z', 3, 0x10, 1, 0}));
}

TEST_F(Trace, JmpIndirectWrapsInsideThePointersPage) {
  flat::mem[0x10ff] = 0x34;
  flat::mem[0x1000] = 0x12;
  flat::mem[0x1100] = 0x99;
  const auto t = trace_of(0x0200, {0x6c, 0xff, 0x10});
  EXPECT_EQ(flat::r.pc, 0x1234u);
  EXPECT_EQ(t[3], (bus_event_t{'r', 3, 0x10ff, 0x34, 0}));
  EXPECT_EQ(t[4], (bus_event_t{'r', 4, 0x1000, 0x12, 0}));
}

TEST_F(Trace, TakenBranchDummyReads) {
  flat::r.z = 1;
  auto t = trace_of(0x02f0, {0xd0, 0x20});  // BNE to $0312
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[2], (bus_event_t{'r', 2, 0x02f2, 0, 0}));
  EXPECT_EQ(t[3], (bus_event_t{'r', 3, 0x0212, 0, 0}));
}

TEST_F(Trace, JsrReadsItsHighByteAfterThePushes) {
  // JSR at $01FD with SP = $FF: the push of the high byte ($01) lands on the operand's high
  // byte at $01FF, which is read afterwards.
  flat::r.sp = 0xff;
  const auto t = trace_of(0x01fd, {0x20, 0x40, 0x99});
  EXPECT_EQ(flat::r.pc, 0x0140u);
  EXPECT_EQ(flat::clock, 6u);
  EXPECT_EQ(t.back(), (bus_event_t{'r', 5, 0x01ff, 0x01, 0}));
}

TEST_F(Trace, RtsDummyReadsTheReturnAddress) {
  flat::r.sp = 0xfd;
  flat::mem[0x1fe] = 0x33;
  flat::mem[0x1ff] = 0x12;
  const auto t = trace_of(0x0200, {0x60});
  EXPECT_EQ(t.back(), (bus_event_t{'r', 5, 0x1233, 0, 0}));
  EXPECT_EQ(flat::r.pc, 0x1234u);
}

TEST_F(Trace, StoreHighGroup) {
  struct row {
    const char *name;
    std::initializer_list<uint8_t> code;
    uint8_t a, x, y;
    uint32_t addr;
    uint8_t value;
  };
  const row rows[] = {
      {"SHX crossing", {0x9e, 0xf0, 0x12}, 0, 0xff, 0x20, 0x1410, 0x14},
      {"SHX no crossing", {0x9e, 0x00, 0x12}, 0, 0xff, 0x20, 0x1220, 0x13},
      {"SHY crossing", {0x9c, 0xf0, 0x12}, 0, 0x20, 0xff, 0x1410, 0x14},
      {"SHA abs,Y", {0x9f, 0x00, 0x12}, 0xf3, 0x3f, 0x20, 0x1220, 0x13},
      {"TAS", {0x9b, 0x00, 0x12}, 0xff, 0xf7, 0x01, 0x1201, 0x13},
  };
  for (const row &rw : rows) {
    SCOPED_TRACE(rw.name);
    flat::reset();
    flat::r.a = rw.a;
    flat::r.x = rw.x;
    flat::r.y = rw.y;
    const auto t = trace_of(0x0200, rw.code);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t[4], (bus_event_t{'w', 5, rw.addr, rw.value, 0}));
  }
  // TAS leaves A AND X in SP.
  EXPECT_EQ(flat::r.sp, 0xf7);
  // SHA (zp),Y masks with the pointer's own high byte plus one.
  flat::reset();
  flat::mem[0x10] = 0xf0;
  flat::mem[0x11] = 0x12;
  flat::r.a = 0xff;
  flat::r.x = 0xff;
  flat::r.y = 0x20;
  const auto t = trace_of(0x0200, {0x93, 0x10});
  EXPECT_EQ(t.back(), (bus_event_t{'w', 6, 0x1310, 0x13, 0}));
}

// ---------------------------------------------------------------------------------------
// Values: decimal mode and the undocumented immediates.

struct value_row {
  const char *name;
  uint8_t op, imm, a, x, p_in;
  uint8_t want_a, want_x;
  int want_c, want_z, want_n, want_v;  // -1: not checked
};

TEST_F(Core, ArithmeticAndUndocumentedImmediates) {
  const uint8_t D = MOS6510_FLAG_D, C = MOS6510_FLAG_C;
  const value_row rows[] = {
      {"ADC dec 99+01", 0x69, 0x01, 0x99, 0, D, 0x00, 0, 1, 0, 1, -1},
      {"SBC dec 00-01", 0xe9, 0x01, 0x00, 0, D | C, 0x99, 0, 0, -1, -1, -1},
      {"ADC bin 7F+01", 0x69, 0x01, 0x7f, 0, 0, 0x80, 0, 0, 0, 1, 1},
      {"SBC bin 80-01", 0xe9, 0x01, 0x80, 0, C, 0x7f, 0, 1, 0, 0, 1},
      {"SBC $EB", 0xeb, 0x01, 0x05, 0, C, 0x04, 0, 1, 0, 0, 0},
      {"ANE", 0x8b, 0xff, 0x00, 0xff, 0, 0xee, 0xff, -1, 0, 1, -1},
      {"LXA", 0xab, 0xff, 0x11, 0x00, 0, 0xff, 0xff, -1, 0, 1, -1},
      {"SBX", 0xcb, 0x01, 0xff, 0x0f, 0, 0xff, 0x0e, 1, 0, 0, -1},
      {"SBX borrow", 0xcb, 0x10, 0xff, 0x0f, 0, 0xff, 0xff, 0, 0, 1, -1},
      {"ANC", 0x0b, 0x80, 0xff, 0, 0, 0x80, 0, 1, 0, 1, -1},
      {"ASR", 0x4b, 0x03, 0xff, 0, 0, 0x01, 0, 1, 0, 0, -1},
      {"ARR bin", 0x6b, 0xff, 0xc0, 0, C, 0xe0, 0, 1, 0, 1, 0},
      {"ARR bin V", 0x6b, 0xff, 0x80, 0, 0, 0x40, 0, 1, 0, 0, 1},
      {"ARR dec", 0x6b, 0xff, 0x55, 0, D, 0x80, 0, 1, 0, 0, 1},
  };
  for (const value_row &rw : rows) {
    SCOPED_TRACE(rw.name);
    flat::reset();
    flat::r.a = rw.a;
    flat::r.x = rw.x;
    flat::r.p = rw.p_in;
    run(0x0200, {rw.op, rw.imm});
    const mos6510_regs_t &r = flat::r;
    EXPECT_EQ(r.a, rw.want_a);
    if (rw.op == 0x8b || rw.op == 0xab || rw.op == 0xcb) { EXPECT_EQ(r.x, rw.want_x); }
    if (rw.want_c >= 0) { EXPECT_EQ(r.p & C, rw.want_c); }
    if (rw.want_z >= 0) { EXPECT_EQ(r.z == 0, rw.want_z == 1); }
    if (rw.want_n >= 0) { EXPECT_EQ((r.n & 0x80) != 0, rw.want_n == 1); }
    if (rw.want_v >= 0) { EXPECT_EQ((r.p & MOS6510_FLAG_V) != 0, rw.want_v == 1); }
  }
}

TEST_F(Core, PhpPushesBAndBit5PlpLoadsB) {
  flat::r.sp = 0xff;
  flat::r.p = 0;
  run(0x0200, {0x08});
  EXPECT_EQ(flat::mem[0x1ff] & 0x30, 0x30);
  flat::mem[0x1ff] = 0x00;  // B clear
  flat::r.p = MOS6510_FLAG_B;
  run(0x0201, {0x28});
  EXPECT_EQ(flat::r.p & MOS6510_FLAG_B, 0);
}

TEST_F(Core, JamOpcodesCallTheJamHook) {
  for (int op : {0x02, 0x12, 0x22, 0x32, 0x42, 0x52, 0x62, 0x72, 0x92, 0xb2, 0xd2, 0xf2}) {
    SCOPED_TRACE(op);
    flat::reset();
    run(0x0200, {static_cast<uint8_t>(op)});
    EXPECT_EQ(flat::jams, 1);
    EXPECT_EQ(flat::r.pc, 0x0200u);  // stays on the JAM
    EXPECT_EQ(flat::clock, 1u);      // the fetch is taken back; the hook spent one cycle
  }
}

}  // namespace
