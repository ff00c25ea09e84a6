// What owns a chip (CIA, VIA, RIOT, TPI) tested without a CPU: the clock and the RMW flag
// the chip points at, its alarm context, the interrupt status it signals and the clock
// guard it registers with. A test's owner derives from it and adds its recording slots.
// Header only, so fuzz targets use it too.
#pragma once

#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cpu_clock.hpp"
#include "core/interrupt.hpp"

namespace okra_test {

struct chip_owner_t {
  cpu_clock_t clk = 1000;
  int rmw = 0;
  unsigned int opcode_info = 0;
  alarm_context_t *alarms = nullptr;
  interrupt_status_t *status = nullptr;
  clock_guard_t *guard = nullptr;

  // The alarm context named as the CPU that would run it, and the interrupt status and
  // the clock guard when asked for (a chip whose interrupts only the slots record needs
  // no status).
  void open(const char *cpu_name, bool with_status = true, bool with_guard = true) {
    alarms = alarm_context_new(cpu_name);
    if (with_status) {
      status = interrupt_status_new();
      interrupt_status_init(status, &opcode_info);
    }
    if (with_guard) guard = clock_guard_new(&clk, 0xfff00000u);
  }
  // Frees what open made (the chip goes first: it holds alarms of the context).
  void close() {
    if (guard) clock_guard_destroy(guard);
    if (alarms) alarm_context_destroy(alarms);
    if (status) interrupt_status_destroy(status);
    guard = nullptr;
    alarms = nullptr;
    status = nullptr;
  }
  // The CPU loop between instructions: time passes to c, due alarms run.
  void run_to(cpu_clock_t c) {
    clk = c;
    alarm_context_dispatch(alarms, &clk);
  }
};

}  // namespace okra_test
