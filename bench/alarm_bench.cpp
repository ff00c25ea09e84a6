// Costs of the timing core on the CPU loop's hot path: the per-instruction test of the
// next alarm and of the pending interrupt flags, and alarm set/unset/dispatch.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/alarm.hpp"
#include "core/interrupt.hpp"

namespace {

constexpr cpu_clock_t CYCLES_PER_LINE = 63;

struct Machine {
  cpu_clock_t clk = 0;
  unsigned int opcode_info = 0;
  alarm_context_t *alarms = alarm_context_new("MainCPU");
  interrupt_status_t *ints = interrupt_status_new();
  std::vector<alarm_t *> idle;  // pending far ahead, like CIA timers and TOD
  alarm_t *raster = nullptr;
  unsigned long taken = 0;

  Machine() {
    interrupt_status_init(ints, &opcode_info);
    for (int i = 0; i < 10; i++) {
      idle.push_back(alarm_new(alarms, "idle", [](cpu_clock_t, void *) {}, nullptr));
      alarm_set(idle.back(), 0xf0000000u + static_cast<cpu_clock_t>(i));
    }
    raster = alarm_new(alarms, "VicIIRasterDraw", [](cpu_clock_t offset, void *data) {
      auto *m = static_cast<Machine *>(data);
      alarm_set(m->raster, m->clk - offset + CYCLES_PER_LINE);
    }, this);
    alarm_set(raster, CYCLES_PER_LINE);
  }
  ~Machine() {
    alarm_context_destroy(alarms);
    interrupt_status_destroy(ints);
  }

  // One instruction boundary as the CPU loop makes it, then a 3-cycle instruction.
  inline void boundary() {
    alarm_context_dispatch(alarms, &clk);
    if (__builtin_expect(ints->pending != 0, 0)) {
      if (interrupt_irq_due(ints, clk, 0)) taken++;
    }
    clk += 3;
    opcode_info = 0xea;
  }
};

// The common case: nothing due, nothing pending.
void BM_PerInstructionCheckIdle(benchmark::State &state) {
  Machine m;
  alarm_unset(m.raster);
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) m.boundary();
    benchmark::DoNotOptimize(m.clk);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PerInstructionCheckIdle);

// Ten alarms pending and a raster alarm re-armed every line.
void BM_PerInstructionCheckRaster(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) m.boundary();
    benchmark::DoNotOptimize(m.clk);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PerInstructionCheckRaster);

// An IRQ line held but masked: the flags test is taken every time.
void BM_PerInstructionCheckIrqPending(benchmark::State &state) {
  Machine m;
  const unsigned int src = interrupt_register_source(m.ints, "CIA1");
  interrupt_set_irq(m.ints, src, 1, 0);
  m.opcode_info = INTERRUPT_OPINFO_HOLDS_IRQ_OFF;
  for (auto _ : state) {
    for (int i = 0; i < 1000; i++) {
      alarm_context_dispatch(m.alarms, &m.clk);
      if (m.ints->pending && interrupt_irq_due(m.ints, m.clk, 1)) m.taken++;
      m.clk += 3;
    }
    benchmark::DoNotOptimize(m.taken);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_PerInstructionCheckIrqPending);

// A timer start and stop with ten other alarms pending (append, then unset of the next).
void BM_AlarmSetUnset(benchmark::State &state) {
  Machine m;
  alarm_t *timer = alarm_new(m.alarms, "CIA1_TA", [](cpu_clock_t, void *) {}, nullptr);
  cpu_clock_t clk = 1000;
  for (auto _ : state) {
    alarm_set(timer, clk);
    alarm_unset(timer);
    clk++;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlarmSetUnset);

// Moving a pending alarm that is not the next one: constant time.
void BM_AlarmMove(benchmark::State &state) {
  Machine m;
  alarm_t *timer = alarm_new(m.alarms, "CIA1_TB", [](cpu_clock_t, void *) {}, nullptr);
  alarm_set(timer, 0xf1000000u);
  cpu_clock_t clk = 0xf1000000u;
  for (auto _ : state) {
    alarm_set(timer, clk++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlarmMove);

// Worst case: n pending and the next alarm moved later each time (a full rescan).
void BM_AlarmMoveNextRescan(benchmark::State &state) {
  alarm_context_t *ctx = alarm_context_new("MainCPU");
  const int n = static_cast<int>(state.range(0));
  std::vector<alarm_t *> alarms;
  for (int i = 0; i < n; i++) {
    alarms.push_back(alarm_new(ctx, "x", [](cpu_clock_t, void *) {}, nullptr));
    alarm_set(alarms.back(), 1000000u + static_cast<cpu_clock_t>(i) * 16);
  }
  cpu_clock_t later = 2000000u;
  for (auto _ : state) {
    alarm_set(ctx->pending[ctx->next_idx].alarm, later++);
  }
  state.SetItemsProcessed(state.iterations());
  alarm_context_destroy(ctx);
}
BENCHMARK(BM_AlarmMoveNextRescan)->Arg(10)->Arg(256);

// One alarm run and re-armed per dispatch with ten others pending.
void BM_AlarmDispatch(benchmark::State &state) {
  Machine m;
  for (auto _ : state) {
    m.clk += CYCLES_PER_LINE;
    alarm_context_dispatch(m.alarms, &m.clk);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AlarmDispatch);

}  // namespace
