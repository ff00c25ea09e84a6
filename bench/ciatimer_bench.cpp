// CIA timers: advancing over long distances must cost the same as over short ones, and
// an interrupt-heavy timer (one alarm per period) is priced per emulated cycle.
#include <benchmark/benchmark.h>

#include "chips/cia.hpp"
#include "chips/ciatimer.hpp"
#include "core/alarm.hpp"
#include "base/lib.hpp"

namespace {

// Continuous timer counting phi2, advanced by the given distance each iteration.
void BM_TimerAdvance(benchmark::State &state) {
  const cpu_clock_t distance = static_cast<cpu_clock_t>(state.range(0));
  const uint16_t latch = static_cast<uint16_t>(state.range(1));
  cia_timer_t t{};
  cia_timer_init(&t, nullptr, 0, nullptr);
  t.latch = t.counter = latch;
  t.state = CIA_TIMER_START | CIA_TIMER_PHI2;
  unsigned long underflows = 0;
  for (auto _ : state) {
    if (t.clk > 0xf0000000u) t.clk = 0;
    underflows += cia_timer_advance(&t, t.clk + distance);
    benchmark::DoNotOptimize(t.counter);
  }
  benchmark::DoNotOptimize(underflows);
  state.counters["emulated cycles/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * distance,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TimerAdvance)
    ->Args({10, 1000})
    ->Args({1000, 1000})
    ->Args({1000000, 1000})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Args({1000000, 65535});

cpu_clock_t bench_clk = 0;
int bench_rmw = 0;

// Timer A with latch L raising an IRQ every period, the handler reading the ICR: the
// alarm path of the chip, per emulated cycle (no CPU).
void BM_TimerInterrupts(benchmark::State &state) {
  const uint8_t latch = static_cast<uint8_t>(state.range(0));
  alarm_context_t *alarms = alarm_context_new("MainCPU");
  cia_context_t *cia = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  cia_prepare(cia);
  cia->name = mem_strdup("CIA1");
  cia->irq_kind = CIA_INTERRUPT_IRQ;
  cia->clk_ptr = &bench_clk;
  cia->rmw_flag_ptr = &bench_rmw;
  bench_clk = 100;
  cia_init(cia, alarms, nullptr, nullptr);
  cia_reset(cia);
  cia_store(cia, CIA_TAL, latch);
  cia_store(cia, CIA_TAH, 0);
  cia_store(cia, CIA_ICR, 0x81);
  cia_store(cia, CIA_CRA, 0x11);
  const cpu_clock_t start = bench_clk;
  for (auto _ : state) {
    // Jump to the next alarm as a CPU loop would at its next boundary, then acknowledge.
    bench_clk = alarm_context_next_pending_clk(alarms) + 3;
    alarm_context_dispatch(alarms, &bench_clk);
    bench_clk += 4;
    benchmark::DoNotOptimize(cia_read(cia, CIA_ICR));
  }
  state.counters["emulated cycles/s"] = benchmark::Counter(
      static_cast<double>(bench_clk - start), benchmark::Counter::kIsRate);
  cia_free(cia);
  alarm_context_destroy(alarms);
}
BENCHMARK(BM_TimerInterrupts)->Arg(10)->Arg(100);

}  // namespace
