// Clock guard: keeps one CPU's cycle counter from overflowing by lowering it in steps
// and telling every owner of stored clocks of that CPU how far it went down.
#pragma once

#include "core/cpu_clock.hpp"

// Must subtract amount from every clock value the owner keeps for this CPU.
typedef void (*clock_guard_callback_t)(cpu_clock_t amount, void *data);

struct clock_guard_callback_node_t {
  clock_guard_callback_t callback;
  void *data;
  clock_guard_callback_node_t *next;
};

struct clock_guard_t {
  cpu_clock_t *clk_ptr;
  cpu_clock_t step;   // 0, or the granularity the amount is rounded down to
  cpu_clock_t limit;
  clock_guard_callback_node_t *callbacks;  // newest first
};

// Limits at or below this leave no room for the amount and are refused.
constexpr cpu_clock_t CLOCK_GUARD_MIN_LIMIT = 0x2ffffc;
// The clock is lowered by the limit minus this, so it lands a little above it.
constexpr cpu_clock_t CLOCK_GUARD_MARGIN = 0xfffff;

clock_guard_t *clock_guard_new(cpu_clock_t *clk_ptr, cpu_clock_t limit);
int clock_guard_init(clock_guard_t *guard, cpu_clock_t *clk_ptr, cpu_clock_t limit);
void clock_guard_destroy(clock_guard_t *guard);

void clock_guard_set_step(clock_guard_t *guard, cpu_clock_t step);
cpu_clock_t clock_guard_get_step(const clock_guard_t *guard);
void clock_guard_add_callback(clock_guard_t *guard, clock_guard_callback_t callback, void *data);

cpu_clock_t clock_guard_get_amount(const clock_guard_t *guard);
// 0 while the clock is below the limit; else lowers it, tells every callback and gives
// the amount.
cpu_clock_t clock_guard_check_overflow(clock_guard_t *guard);
