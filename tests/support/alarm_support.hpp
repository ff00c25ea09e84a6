// Time for chips tested without a CPU: the clock jumps from alarm to alarm, and every
// alarm runs at its own clock, as the CPU loop would run it at the instruction boundary
// that reaches it. Header only, so benchmarks and fuzz targets use it too.
#pragma once

#include "core/alarm.hpp"
#include "core/cpu_clock.hpp"

namespace okra_test {

// Runs every alarm of `alarms` due at or before `end`, earliest first: *clk moves up to
// each (never back) before it runs; a callback that moves *clk on (DMA taking cycles)
// is seen by the next. `after_each(before)` runs after each dispatch with the clock it
// started at (where cycles were taken, where an instruction would end). *clk is left
// where the last alarm put it: the caller decides where the clock ends up.
template <class AfterEach>
void run_alarms_until(alarm_context_t *alarms, cpu_clock_t *clk, cpu_clock_t end, AfterEach &&after_each) {
  while (alarm_context_next_pending_clk(alarms) <= end) {
    if (*clk < alarm_context_next_pending_clk(alarms)) *clk = alarm_context_next_pending_clk(alarms);
    const cpu_clock_t before = *clk;
    alarm_context_run_due(alarms, clk);
    after_each(before);
  }
}

inline void run_alarms_until(alarm_context_t *alarms, cpu_clock_t *clk, cpu_clock_t end) {
  run_alarms_until(alarms, clk, end, [](cpu_clock_t) {});
}

}  // namespace okra_test
