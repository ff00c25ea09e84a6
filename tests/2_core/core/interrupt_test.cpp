#include "core/interrupt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

// The log written into a scratch file, as start-up sets it up; gives the file's path.
std::string start_log() {
  EXPECT_EQ(okra_test::settings_begin(), 0);
  EXPECT_EQ(okra_test::settings_finish_with_log(), 0);
  return okra_test::log_file();
}

// The main CPU's status with two chips registered.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    status = interrupt_status_new();
    interrupt_status_init(status, &opcode_info);
    interrupt_status_set_clock(status, &maincpu_clock);
    cia1 = interrupt_register_source(status, "CIA1");
    vic = interrupt_register_source(status, "VIC-II");
    maincpu_interrupts = status;
    maincpu_clock = 0;
  }
  void TearDown() override {
    maincpu_interrupts = nullptr;
    interrupt_status_destroy(status);
  }
  interrupt_status_t *status = nullptr;
  unsigned int opcode_info = 0;
  unsigned int cia1 = 0, vic = 0;
};

TEST_F(InterruptTest, SourcesAreNumberedInRegistrationOrder) {
  EXPECT_EQ(cia1, 0u);
  EXPECT_EQ(vic, 1u);
  EXPECT_EQ(status->num_sources, 2u);
  EXPECT_STREQ(status->source_names[1], "VIC-II");
  EXPECT_EQ(status->lines[0], 0u);
  EXPECT_EQ(status->pending, 0u);
  EXPECT_EQ(status->opcode_info, &opcode_info);
}

TEST_F(InterruptTest, IrqFromTwoSources) {
  interrupt_set_irq(status, cia1, 1, 100);
  interrupt_set_irq(status, vic, 1, 120);
  EXPECT_EQ(status->irq_count, 2);
  EXPECT_EQ(status->irq_clk, 120u);  // every new source moves the clock
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_IRQ);
  EXPECT_EQ(interrupt_get_irq(status, cia1), INTERRUPT_LINE_IRQ);
  EXPECT_EQ(interrupt_get_nmi(status, cia1), 0u);

  interrupt_set_irq(status, cia1, 1, 150);  // already asserting: nothing
  EXPECT_EQ(status->irq_count, 2);
  EXPECT_EQ(status->irq_clk, 120u);

  interrupt_set_irq(status, cia1, 0, 160);
  EXPECT_EQ(status->irq_count, 1);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_IRQ);
  interrupt_set_irq(status, cia1, 0, 170);  // not asserting: nothing
  EXPECT_EQ(status->irq_count, 1);
  interrupt_set_irq(status, vic, 0, 180);
  EXPECT_EQ(status->irq_count, 0);
  EXPECT_EQ(interrupt_get_irq(status, vic), 0u);
  // The CPU may have sampled the line before it was let go: the next boundary's check
  // still looks at it.
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_IRQ_LET_GO);
  EXPECT_EQ(status->irq_release_clk, 180u);
  interrupt_irq_checked(status);
  EXPECT_EQ(status->pending, 0u);
}

// An IRQ active from 100 and let go at 110: the CPU samples the line in the cycle before
// the last one of an instruction (two before, after a same-page branch), so a boundary
// whose sample still saw it low takes it.
TEST_F(InterruptTest, IrqLetGoIsTakenWhereTheCpuSampledItLow) {
  struct Row {
    unsigned int info;
    cpu_clock_t boundary;
    bool taken;
  } rows[] = {
      {0, 110, true}, {0, 111, true}, {0, 112, false}, {0, 120, false},
      {INTERRUPT_OPINFO_DELAYS_INTERRUPT, 112, true}, {INTERRUPT_OPINFO_DELAYS_INTERRUPT, 113, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(testing::Message() << "boundary " << row.boundary << " info " << row.info);
    interrupt_set_irq(status, cia1, 1, 100);
    interrupt_set_irq(status, cia1, 0, 110);
    opcode_info = row.info;
    EXPECT_EQ(interrupt_irq_due(status, row.boundary, 0), row.taken);
    interrupt_irq_checked(status);
    EXPECT_FALSE(interrupt_irq_due(status, row.boundary, 0));
  }
  // Let go before it was ever due: never taken.
  interrupt_set_irq(status, cia1, 1, 100);
  interrupt_set_irq(status, cia1, 0, 100);
  opcode_info = 0;
  EXPECT_FALSE(interrupt_irq_due(status, 101, 0));
  EXPECT_FALSE(interrupt_irq_due(status, 102, 0));
}

TEST_F(InterruptTest, NmiIsAnEdgeStartedByTheFirstSource) {
  interrupt_set_nmi(status, cia1, 1, 100);
  interrupt_set_nmi(status, vic, 1, 150);
  EXPECT_EQ(status->nmi_clk, 100u);
  EXPECT_EQ(status->nmi_count, 2);
  EXPECT_EQ(interrupt_get_nmi(status, vic), INTERRUPT_LINE_NMI);
  // Releasing while the edge is pending keeps it pending.
  interrupt_set_nmi(status, cia1, 0, 160);
  interrupt_set_nmi(status, vic, 0, 170);
  EXPECT_EQ(status->nmi_count, 0);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_NMI);
  // Taken: a new edge needs a new first source.
  int calls = 0;
  static int *calls_ptr;
  calls_ptr = &calls;
  interrupt_set_nmi_callback(status, [] { ++*calls_ptr; });
  interrupt_ack_nmi(status);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status->pending, 0u);
  interrupt_set_nmi(status, vic, 1, 200);
  EXPECT_EQ(status->nmi_clk, 200u);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_NMI);
}

TEST_F(InterruptTest, NmiAssertedWhileAnEdgeIsPendingStartsNothing) {
  interrupt_set_nmi(status, cia1, 1, 100);
  interrupt_set_nmi(status, cia1, 0, 110);
  interrupt_set_nmi(status, vic, 1, 150);  // count was 0 but the edge still waits
  EXPECT_EQ(status->nmi_clk, 100u);
  EXPECT_EQ(status->nmi_count, 1);
}

TEST_F(InterruptTest, ReleasingAnUncountedLineLogsAndChangesNothing) {
  const std::string log = start_log();
  // A restored line outside counting mode sets the bit without counting it.
  interrupt_restore_irq(status, cia1, 1);
  interrupt_restore_nmi(status, vic, 1);
  interrupt_set_irq(status, cia1, 0, 10);
  interrupt_set_nmi(status, vic, 0, 10);
  EXPECT_EQ(okra_test::read_file(log),
            "interrupt_set_irq(): wrong nirq!\ninterrupt_set_nmi(): wrong nnmi!\n");
  EXPECT_EQ(interrupt_get_irq(status, cia1), INTERRUPT_LINE_IRQ);
  EXPECT_EQ(interrupt_get_nmi(status, vic), INTERRUPT_LINE_NMI);
  EXPECT_EQ(status->irq_count, 0);
  EXPECT_EQ(status->nmi_count, 0);
  EXPECT_EQ(status->pending, 0u);
}

TEST_F(InterruptTest, NoStatusOrUnknownSourceIsIgnored) {
  interrupt_set_irq(nullptr, 0, 1, 10);
  interrupt_set_nmi(nullptr, 0, 1, 10);
  interrupt_set_irq(status, 2, 1, 10);
  interrupt_set_nmi(status, 99, 1, 10);
  interrupt_restore_irq(status, 2, 1);
  interrupt_restore_nmi(nullptr, 0, 1);
  interrupt_request_reset(nullptr);
  EXPECT_EQ(interrupt_get_irq(status, 5), 0u);
  EXPECT_EQ(interrupt_get_nmi(nullptr, 0), 0u);
  EXPECT_EQ(status->pending, 0u);
  EXPECT_EQ(status->irq_count, 0);
}

TEST_F(InterruptTest, InterruptsAreDueTwoCyclesAfterTheyBecameActive) {
  struct Row {
    const char *name;
    unsigned int info;
    int i_flag;
    cpu_clock_t clk;
    bool nmi, irq;
  } rows[] = {
      {"one cycle later", 0, 0, 101, false, false},
      {"two cycles later", 0, 0, 102, true, true},
      {"same-page branch, two cycles", INTERRUPT_OPINFO_DELAYS_INTERRUPT, 0, 102, false, false},
      {"same-page branch, three cycles", INTERRUPT_OPINFO_DELAYS_INTERRUPT, 0, 103, true, true},
      {"I set", 0, 1, 110, true, false},
      {"I set by SEI just now", INTERRUPT_OPINFO_LETS_IRQ_THROUGH, 1, 110, true, true},
      {"I cleared by CLI just now", INTERRUPT_OPINFO_HOLDS_IRQ_OFF, 0, 110, true, false},
  };
  interrupt_set_nmi(status, cia1, 1, 100);
  interrupt_set_irq(status, vic, 1, 100);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    opcode_info = row.info | 0xea;  // the opcode byte itself does not matter
    EXPECT_EQ(interrupt_nmi_due(status, row.clk), row.nmi);
    EXPECT_EQ(interrupt_irq_due(status, row.clk, row.i_flag), row.irq);
  }
  EXPECT_EQ(interrupt_due_clock(100, 0), 102u);
  EXPECT_EQ(interrupt_due_clock(100, INTERRUPT_OPINFO_DELAYS_INTERRUPT), 103u);
  // Nothing pending: never due.
  interrupt_status_reset(status);
  opcode_info = 0;
  EXPECT_FALSE(interrupt_nmi_due(status, 1000));
  EXPECT_FALSE(interrupt_irq_due(status, 1000, 0));
}

// A fake CPU loop with instructions of a fixed length: an alarm raises the IRQ and the
// loop takes it at the first boundary at least two cycles later.
TEST_F(InterruptTest, FakeCpuLoopTakesTheIrqAtTheFirstBoundaryTwoCyclesOn) {
  struct Row {
    cpu_clock_t raise;
    cpu_clock_t instruction_cycles;
    unsigned int info;
    cpu_clock_t taken;
  } rows[] = {
      {103, 4, 0, 108},  // due at 105
      {102, 4, 0, 104},  // due at 104 exactly
      {102, 4, INTERRUPT_OPINFO_DELAYS_INTERRUPT, 108},  // due at 105 after a branch
      {101, 3, 0, 103},
  };
  alarm_context_t *alarms = alarm_context_new("MainCPU");
  struct Chip {
    interrupt_status_t *status;
    unsigned int source;
    alarm_t *alarm;
  } chip{status, cia1, nullptr};
  chip.alarm = alarm_new(alarms, "CIA1_TA", [](cpu_clock_t offset, void *data) {
    auto *c = static_cast<Chip *>(data);
    interrupt_set_irq(c->status, c->source, 1, maincpu_clock - offset);
    alarm_unset(c->alarm);
  }, &chip);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.raise);
    interrupt_status_reset(status);
    maincpu_clock = 100;
    alarm_set(chip.alarm, row.raise);
    cpu_clock_t taken = 0;
    for (int n = 0; n < 10 && !taken; n++) {
      alarm_context_dispatch(alarms, &maincpu_clock);
      if (status->pending && interrupt_irq_due(status, maincpu_clock, 0)) {
        taken = maincpu_clock;
        break;
      }
      maincpu_clock += row.instruction_cycles;
      opcode_info = row.info;
      interrupt_end_instruction(status);
    }
    EXPECT_EQ(taken, row.taken);
  }
  alarm_context_destroy(alarms);
}

TEST_F(InterruptTest, ResetMonitorAndDmaRequests) {
  static int resets;
  resets = 0;
  interrupt_request_reset(status);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_RESET);
  interrupt_ack_reset(status);  // no callback yet
  EXPECT_EQ(status->pending, 0u);
  interrupt_set_reset_callback(status, [] { resets++; });
  interrupt_request_reset(status);
  interrupt_ack_reset(status);
  EXPECT_EQ(resets, 1);

  interrupt_set_monitor_flag(status);
  interrupt_set_dma_flag(status);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_MONITOR | INTERRUPT_FLAG_DMA);
  interrupt_clear_monitor_flag(status);
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_DMA);
  interrupt_clear_dma_flag(status);
  EXPECT_EQ(status->pending, 0u);
}

struct TrapLog {
  std::vector<std::string> calls;
};
TrapLog trap_log;

void trap_a(uint16_t pc, void *data) {
  trap_log.calls.push_back("A" + std::to_string(pc) + (data ? "+" : ""));
}
void trap_b(uint16_t pc, void *) { trap_log.calls.push_back("B" + std::to_string(pc)); }
void trap_requeue(uint16_t pc, void *) {
  trap_log.calls.push_back("R" + std::to_string(pc));
  interrupt_request_trap(trap_b, nullptr);
}

TEST_F(InterruptTest, TrapsQueueForTheNextBoundary) {
  trap_log.calls.clear();
  int tag = 0;
  interrupt_request_trap(trap_a, nullptr);
  interrupt_request_trap(trap_b, nullptr);
  interrupt_request_trap(trap_a, nullptr);  // already waiting: runs once
  interrupt_request_trap(trap_a, &tag);     // other data: its own entry
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_TRAP);
  EXPECT_EQ(status->trap_count, 3u);
  interrupt_run_trap(status, 0x1e000);  // the program counter is taken as 16 bits
  EXPECT_EQ(trap_log.calls, (std::vector<std::string>{"A57344", "B57344", "A57344+"}));
  EXPECT_EQ(status->pending, 0u);
  EXPECT_EQ(status->trap_count, 0u);
}

TEST_F(InterruptTest, ATrapRequestedByATrapWaitsForTheNextBoundary) {
  trap_log.calls.clear();
  interrupt_request_trap(trap_requeue, nullptr);
  interrupt_run_trap(status, 0x100);
  EXPECT_EQ(trap_log.calls, (std::vector<std::string>{"R256"}));
  EXPECT_EQ(status->pending, INTERRUPT_FLAG_TRAP);
  interrupt_run_trap(status, 0x102);
  EXPECT_EQ(trap_log.calls, (std::vector<std::string>{"R256", "B258"}));
  EXPECT_EQ(status->pending, 0u);
}

TEST_F(InterruptTest, AFullTrapQueueRefusesWithALogLine) {
  const std::string log = start_log();
  static int slots[INTERRUPT_TRAP_QUEUE_SIZE + 1];
  for (unsigned int i = 0; i <= INTERRUPT_TRAP_QUEUE_SIZE; i++) interrupt_request_trap(trap_b, &slots[i]);
  EXPECT_EQ(status->trap_count, INTERRUPT_TRAP_QUEUE_SIZE);
  EXPECT_EQ(okra_test::read_file(log), "interrupt_request_trap(): Too many traps pending!\n");
  trap_log.calls.clear();
  interrupt_run_trap(status, 0);
  EXPECT_EQ(trap_log.calls.size(), INTERRUPT_TRAP_QUEUE_SIZE);
}

TEST_F(InterruptTest, ShiftingClocks) {
  status->irq_clk = 5000;
  status->nmi_clk = 600;
  status->last_stolen_end_clk = 1000;
  interrupt_shift_clocks(status, 1000, 0);
  EXPECT_EQ(status->irq_clk, 5000u);
  interrupt_shift_clocks(status, 1000, -1);
  EXPECT_EQ(status->irq_clk, 4000u);
  EXPECT_EQ(status->nmi_clk, 0u);  // not above the amount: 0
  EXPECT_EQ(status->last_stolen_end_clk, 0u);
  interrupt_shift_clocks(status, 1000, 1);
  EXPECT_EQ(status->irq_clk, 5000u);
  EXPECT_EQ(status->nmi_clk, 1000u);
  EXPECT_EQ(status->last_stolen_end_clk, 1000u);
}

TEST_F(InterruptTest, ResetKeepsSourcesAndClearsTheRest) {
  interrupt_set_irq(status, cia1, 1, 100);
  interrupt_set_nmi(status, vic, 1, 100);
  interrupt_request_trap(trap_b, nullptr);
  interrupt_set_monitor_flag(status);
  status->counting_mode = 1;
  interrupt_set_nmi_callback(status, [] {});
  interrupt_status_reset(status);
  EXPECT_EQ(status->num_sources, 2u);
  EXPECT_STREQ(status->source_names[0], "CIA1");
  EXPECT_EQ(status->opcode_info, &opcode_info);
  EXPECT_EQ(status->lines[0], 0u);
  EXPECT_EQ(status->lines[1], 0u);
  EXPECT_EQ(status->irq_count, 0);
  EXPECT_EQ(status->nmi_count, 0);
  EXPECT_EQ(status->irq_clk, 0u);
  EXPECT_EQ(status->pending, 0u);
  EXPECT_EQ(status->trap_count, 0u);
  EXPECT_EQ(status->counting_mode, 0);
  EXPECT_EQ(status->nmi_callback, nullptr);
  // The sources still work.
  interrupt_set_irq(status, cia1, 1, 200);
  EXPECT_EQ(status->irq_count, 1);
}

// The word of line bits follows every change of a source's lines, in and out of counting
// mode and over a reset; sources past the ones it holds leave it alone.
TEST_F(InterruptTest, LineBitsWordFollowsEverySourcesLines) {
  for (unsigned int i = 2; i < INTERRUPT_LINE_BITS_SOURCES + 2; i++) interrupt_register_source(status, "more");
  const unsigned int last = INTERRUPT_LINE_BITS_SOURCES - 1, past = INTERRUPT_LINE_BITS_SOURCES;
  auto packed = [&] {
    uint32_t w = 0;
    for (unsigned int i = 0; i < INTERRUPT_LINE_BITS_SOURCES; i++) w |= status->lines[i] << (2 * i);
    return w;
  };
  struct step_t {
    void (*op)(interrupt_status_t *, unsigned int, int);
    unsigned int source;
    int value;
  };
  auto set_irq = [](interrupt_status_t *s, unsigned int n, int v) { interrupt_set_irq(s, n, v, 10); };
  auto set_nmi = [](interrupt_status_t *s, unsigned int n, int v) { interrupt_set_nmi(s, n, v, 10); };
  auto counting = [](interrupt_status_t *s, unsigned int, int v) { s->counting_mode = v; };
  auto reset = [](interrupt_status_t *s, unsigned int, int) { interrupt_status_reset(s); };
  // A snapshot taken with no line active, restored over active lines: the chips' restore
  // calls rebuild what is active, so every line starts released.
  static interrupt_snapshot_t quiet;
  interrupt_snapshot_take(status, &quiet);
  auto restore = [](interrupt_status_t *s, unsigned int, int) { interrupt_snapshot_restore(s, &quiet); };
  const step_t steps[] = {
      {set_irq, cia1, 1},          {set_nmi, vic, 1},          {set_irq, last, 1},
      {set_irq, past, 1},          {set_nmi, past, 1},         {set_irq, cia1, 0},
      {set_nmi, vic, 0},           {interrupt_restore_irq, vic, 1}, {interrupt_restore_nmi, cia1, 1},
      {interrupt_restore_irq, last, 0}, {counting, 0, 1},      {interrupt_restore_irq, cia1, 1},
      {interrupt_restore_nmi, last, 1}, {interrupt_restore_nmi, cia1, 0}, {counting, 0, 0},
      {reset, 0, 0},               {set_irq, vic, 1},          {set_nmi, last, 1},
      {restore, 0, 0},             {interrupt_restore_irq, vic, 1},
  };
  for (size_t i = 0; i < std::size(steps); i++) {
    steps[i].op(status, steps[i].source, steps[i].value);
    EXPECT_EQ(status->line_bits, packed()) << "after step " << i;
  }
  EXPECT_EQ(status->line_bits, INTERRUPT_LINE_IRQ << (2 * vic));
}

TEST_F(InterruptTest, StolenCyclesMoveTheClockAndTheInterruptClocks) {
  maincpu_clock = 1000;
  interrupt_set_irq(status, cia1, 1, 990);
  interrupt_set_nmi(status, vic, 1, 1003);
  dma_steal_cycles(997, 0, 1);  // nothing
  EXPECT_EQ(maincpu_clock, 1000u);
  EXPECT_EQ(status->dma_count, 0u);

  dma_steal_cycles(997, 3, 1);
  EXPECT_EQ(maincpu_clock, 1003u);
  EXPECT_EQ(status->dma_count, 1u);
  EXPECT_EQ(status->dma_cycles_left[0], 2u);
  EXPECT_EQ(status->dma_start_clk[0], 998u);
  EXPECT_EQ(status->last_stolen_cycles, 3u);
  EXPECT_EQ(status->last_stolen_end_clk, 1001u);
  EXPECT_EQ(status->irq_clk, 993u);   // earlier than the DMA: moved by the cycles
  EXPECT_EQ(status->nmi_clk, 1001u);  // later: just after the stolen cycles

  // Stealing again from where the last stealing ended adds to it.
  dma_steal_cycles(1001, 2, 0);
  EXPECT_EQ(maincpu_clock, 1005u);
  EXPECT_EQ(status->last_stolen_cycles, 5u);
  EXPECT_EQ(status->last_stolen_end_clk, 1003u);
  EXPECT_EQ(status->dma_count, 2u);
  EXPECT_EQ(status->dma_cycles_left[1], 2u);
  EXPECT_EQ(status->irq_clk, 995u);
  EXPECT_EQ(status->nmi_clk, 1003u);

  interrupt_end_instruction(status);
  EXPECT_EQ(status->dma_count, 0u);
  dma_steal_cycles(1100, 1, 0);
  EXPECT_EQ(status->last_stolen_cycles, 1u);
}

TEST_F(InterruptTest, StealingRightAtTheBoundaryLowersAPendingInterruptByOne) {
  struct Row {
    const char *name;
    unsigned int info;
    cpu_clock_t start, offset;
    cpu_clock_t irq_clk;
  } rows[] = {
      {"at the boundary", 0, 998, 1, 1001},
      {"after a same-page branch", INTERRUPT_OPINFO_DELAYS_INTERRUPT, 997, 1, 1001},
      {"a cycle earlier", 0, 997, 1, 1002},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    interrupt_status_reset(status);
    opcode_info = row.info;
    maincpu_clock = 1000;
    interrupt_set_irq(status, cia1, 1, 998);
    dma_steal_cycles(row.start, 4, row.offset);
    EXPECT_EQ(maincpu_clock, 1004u);
    EXPECT_EQ(status->irq_clk, row.irq_clk);
    EXPECT_EQ(status->nmi_clk, 4u);  // no NMI: 0 moved by the cycles
  }
}

TEST_F(InterruptTest, InterruptsRaisedDuringStolenCycles) {
  maincpu_clock = 1000;
  dma_steal_cycles(990, 2, 0);  // {10 left, 990}; clock 1002, stolen up to 992
  dma_steal_cycles(995, 3, 0);  // {7 left, 995}; clock 1005, stolen up to 998
  ASSERT_EQ(status->last_stolen_end_clk, 998u);
  struct Row {
    cpu_clock_t raised;
    cpu_clock_t active;
  } rows[] = {
      {993, 996},   // before the second DMA: does not wait for all of it
      {996, 996},   // inside the second DMA
      {998, 998},   // at the end of the stolen cycles: as given
      {1001, 1001},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.raised);
    interrupt_set_irq(status, cia1, 0, row.raised);
    interrupt_set_irq(status, cia1, 1, row.raised);
    EXPECT_EQ(status->irq_clk, row.active);
  }
  EXPECT_EQ(interrupt_adjust_clock_for_dma(status, 993), 996u);
  // After the instruction the entries are gone: an interrupt raised before the end of
  // the last stolen cycles becomes active when they end.
  interrupt_end_instruction(status);
  EXPECT_EQ(interrupt_adjust_clock_for_dma(status, 993), 998u);
  interrupt_set_nmi(status, vic, 1, 993);
  EXPECT_EQ(status->nmi_clk, 998u);
}

// Writes a "MAINCPU"-like module holding the given dwords; gives the file's path.
std::string write_module(const std::vector<uint32_t> &dwords) {
  const std::string path = okra_test::scratch_dir() + "/cpu" + std::to_string(dwords.size()) + ".osn";
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  EXPECT_NE(f, nullptr);
  snapshot_module_handle_t *m = snapshot_module_new(f, "MAINCPU", 1, 1);
  for (uint32_t d : dwords) EXPECT_EQ(snapshot_module_put_dword(m, d), 0);
  EXPECT_EQ(snapshot_module_finish(m), 0);
  EXPECT_EQ(snapshot_file_close(f), 0);
  return path;
}

// Reads the module back into the status through both readers.
struct ReadResult {
  int clocks;
  int lines;
};
ReadResult read_module(const std::string &path, interrupt_status_t *status) {
  uint8_t major = 0, minor = 0;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  EXPECT_NE(f, nullptr);
  snapshot_module_handle_t *m = snapshot_module_find(f, "MAINCPU", &major, &minor);
  EXPECT_NE(m, nullptr);
  ReadResult r{interrupt_read_snapshot(status, m), -2};
  if (r.clocks == 0) r.lines = interrupt_read_snapshot_lines(status, m);
  snapshot_module_finish(m);
  snapshot_file_close(f);
  return r;
}

// Both blocks as the writers put them into a module, as dwords.
std::vector<uint32_t> written(const interrupt_status_t *status) {
  const std::string path = okra_test::scratch_dir() + "/w.osn";
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  snapshot_module_handle_t *m = snapshot_module_new(f, "MAINCPU", 1, 1);
  EXPECT_EQ(interrupt_write_snapshot(status, m), 0);
  EXPECT_EQ(interrupt_write_snapshot_lines(status, m), 0);
  EXPECT_EQ(snapshot_module_finish(m), 0);
  EXPECT_EQ(snapshot_file_close(f), 0);
  const std::string bytes = okra_test::read_file(path);
  std::vector<uint32_t> out;
  for (size_t i = SNAPSHOT_HEADER_SIZE + SNAPSHOT_MODULE_HEADER_SIZE; i + 4 <= bytes.size(); i += 4) {
    uint32_t v = 0;
    for (int b = 3; b >= 0; b--) v = v << 8 | static_cast<uint8_t>(bytes[i + b]);
    out.push_back(v);
  }
  return out;
}

class InterruptSnapshotTest : public InterruptTest {
 protected:
  void SetUp() override {
    InterruptTest::SetUp();
    fresh = interrupt_status_new();
    interrupt_status_init(fresh, &opcode_info);
    interrupt_status_set_clock(fresh, &maincpu_clock);
    interrupt_register_source(fresh, "CIA1");
    interrupt_register_source(fresh, "VIC-II");
  }
  void TearDown() override {
    interrupt_status_destroy(fresh);
    InterruptTest::TearDown();
  }
  // What the chips' snapshot readers do after the CPU module.
  void restore_chips() {
    interrupt_restore_irq(fresh, cia1, 1);
    interrupt_restore_irq(fresh, vic, 1);
    interrupt_restore_nmi(fresh, vic, 1);
  }
  interrupt_status_t *fresh = nullptr;
};

TEST_F(InterruptSnapshotTest, RoundTripGivesTheSameBlocks) {
  maincpu_clock = 1000;
  interrupt_set_irq(status, cia1, 1, 700);
  interrupt_set_irq(status, vic, 1, 800);
  interrupt_set_nmi(status, vic, 1, 900);
  dma_steal_cycles(990, 3, 1);
  interrupt_set_monitor_flag(status);
  const std::vector<uint32_t> blocks = written(status);
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks, (std::vector<uint32_t>{803, 903, 3, 994, 2, 1,
                                           INTERRUPT_FLAG_NMI | INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_MONITOR}));

  interrupt_set_irq(fresh, cia1, 1, 5);  // stale state the read replaces
  const ReadResult r = read_module(write_module(blocks), fresh);
  EXPECT_EQ(r.clocks, 0);
  EXPECT_EQ(r.lines, 0);
  EXPECT_EQ(fresh->counting_mode, 0);
  EXPECT_EQ(fresh->lines[0], 0u);
  restore_chips();  // outside counting mode: only the bits
  EXPECT_EQ(fresh->irq_count, 2);
  EXPECT_EQ(fresh->nmi_count, 1);
  EXPECT_EQ(written(fresh), blocks);
  EXPECT_EQ(fresh->lines[1], INTERRUPT_LINE_IRQ | INTERRUPT_LINE_NMI);
}

TEST_F(InterruptSnapshotTest, WithoutTheLineBlockTheChipsRebuildCountsAndFlags) {
  const ReadResult r = read_module(write_module({803, 903, 0, 0}), fresh);
  EXPECT_EQ(r.clocks, 0);
  EXPECT_EQ(r.lines, 0);  // a missing block is not an error
  EXPECT_EQ(fresh->counting_mode, 1);
  EXPECT_EQ(fresh->irq_clk, 803u);
  EXPECT_EQ(fresh->nmi_clk, 903u);
  restore_chips();
  interrupt_restore_irq(fresh, cia1, 1);  // a second raise counts once
  EXPECT_EQ(fresh->irq_count, 2);
  EXPECT_EQ(fresh->nmi_count, 1);
  EXPECT_EQ(fresh->pending, INTERRUPT_FLAG_IRQ | INTERRUPT_FLAG_NMI);
  // Releases: the IRQ flag goes with the last source; the NMI flag only when the clock
  // stands at the NMI clock.
  interrupt_restore_irq(fresh, cia1, 0);
  interrupt_restore_irq(fresh, cia1, 0);  // not set: the count is left alone
  EXPECT_EQ(fresh->irq_count, 1);
  interrupt_restore_irq(fresh, vic, 0);
  EXPECT_EQ(fresh->irq_count, 0);
  EXPECT_EQ(fresh->pending, INTERRUPT_FLAG_NMI);
  maincpu_clock = 903;
  interrupt_restore_nmi(fresh, vic, 0);
  EXPECT_EQ(fresh->nmi_count, 0);
  EXPECT_EQ(fresh->pending, 0u);
}

TEST_F(InterruptSnapshotTest, ShortOrImpossibleBlocks) {
  struct Row {
    const char *name;
    std::vector<uint32_t> dwords;
    int clocks;
    int counting_mode;
    int irq_count;
  } rows[] = {
      {"short clocks block", {1, 2, 3}, -1, 0, 1},
      {"short line block", {1, 2, 3, 4, 1, 0}, 0, 1, 0},
      {"more IRQ sources than registered", {1, 2, 3, 4, 3, 0, 2}, 0, 1, 0},
      {"negative NMI count", {1, 2, 3, 4, 0, 0xffffffffu, 1}, 0, 1, 0},
      {"complete", {1, 2, 3, 4, 1, 0, 0xff}, 0, 0, 1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    interrupt_status_reset(fresh);
    interrupt_set_irq(fresh, cia1, 1, 77);
    const ReadResult r = read_module(write_module(row.dwords), fresh);
    EXPECT_EQ(r.clocks, row.clocks);
    EXPECT_EQ(fresh->counting_mode, row.counting_mode);
    EXPECT_EQ(fresh->irq_count, row.irq_count);
    if (row.clocks < 0) {
      EXPECT_EQ(fresh->irq_clk, 77u);  // nothing taken from a short block
      EXPECT_EQ(fresh->lines[cia1], INTERRUPT_LINE_IRQ);
    }
  }
  EXPECT_EQ(fresh->pending, 0x3fu);  // unknown flag bits are dropped
}

TEST(EmulatorId, BlockLayoutAndToggle) {
  EXPECT_EQ(emulator_id_read(95), 0xaa);
  EXPECT_EQ(emulator_id_read(95), 0x55);
  EXPECT_EQ(emulator_id_read(95 + 96), 0xaa);  // $DFFF seen through the modulo
  EXPECT_EQ(emulator_id_read(92), 1);
  EXPECT_EQ(emulator_id_read(93), 1);
  EXPECT_EQ(emulator_id_read(94), 0x4f);
  for (unsigned int i = 89; i <= 91; i++) EXPECT_EQ(emulator_id_read(i), 0) << i;
  std::string text;
  for (unsigned int i = 0; i <= 88; i++) {
    const uint8_t b = emulator_id_read(i);
    EXPECT_NE(b, 0) << i;
    text += static_cast<char>(b);
  }
  EXPECT_EQ(text.rfind("OKRA", 0), 0u);
  EXPECT_EQ(emulator_id_read(0x10000 + 5), emulator_id_read(5));  // 16-bit offset
  EXPECT_EQ(emulator_id_read(96), emulator_id_read(0));
}

}  // namespace
