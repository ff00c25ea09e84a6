/*
 * Lowers a running cycle counter once it reaches its limit, and passes the same amount to each
 * registered callback so that stored clocks keep their distance from it. The guard works through a
 * pointer to the counter, and clock_guard_check_overflow has to be called for anything to happen.
 */
#include "core/clkguard.hpp"

#include "base/lib.hpp"

clock_guard_t *clock_guard_new(cpu_clock_t *clk_ptr, cpu_clock_t limit) {
  auto *guard = static_cast<clock_guard_t *>(mem_alloc(sizeof(clock_guard_t)));
  if (clock_guard_init(guard, clk_ptr, limit) < 0) {
    mem_free(guard);
    return nullptr;
  }
  return guard;
}

int clock_guard_init(clock_guard_t *guard, cpu_clock_t *clk_ptr, cpu_clock_t limit) {
  if (limit <= CLOCK_GUARD_MIN_LIMIT) return -1;
  guard->clk_ptr = clk_ptr;
  guard->step = 0;
  guard->limit = limit;
  guard->callbacks = nullptr;
  return 0;
}

// Frees the guard itself as well as its nodes, so it suits guards from clock_guard_new, not one
// initialised in place. The callbacks' data stays with its owners.
void clock_guard_destroy(clock_guard_t *guard) {
  if (!guard) return;
  clock_guard_callback_node_t *node = guard->callbacks;
  while (node) {
    clock_guard_callback_node_t *next = node->next;
    mem_free(node);
    node = next;
  }
  mem_free(guard);
}

void clock_guard_set_step(clock_guard_t *guard, cpu_clock_t step) { guard->step = step; }

cpu_clock_t clock_guard_get_step(const clock_guard_t *guard) { return guard->step; }

void clock_guard_add_callback(clock_guard_t *guard, clock_guard_callback_t callback, void *data) {
  auto *node = static_cast<clock_guard_callback_node_t *>(mem_alloc(sizeof(clock_guard_callback_node_t)));
  node->callback = callback;
  node->data = data;
  node->next = guard->callbacks;
  guard->callbacks = node;
}

cpu_clock_t clock_guard_get_amount(const clock_guard_t *guard) {
  // With limit 0x300000 this is 2097153; a step of 1000 rounds it down to 2097000, and step 0
  // skips the division.
  const cpu_clock_t amount = guard->limit - CLOCK_GUARD_MARGIN;
  // Whole steps only (whole frames on the main CPU), so the raster position is unchanged.
  return guard->step ? amount / guard->step * guard->step : amount;
}

cpu_clock_t clock_guard_check_overflow(clock_guard_t *guard) {
  if (*guard->clk_ptr < guard->limit) return 0;
  const cpu_clock_t amount = clock_guard_get_amount(guard);
  *guard->clk_ptr -= amount;
  // The counter is already lowered when the callbacks run, newest first.
  for (clock_guard_callback_node_t *node = guard->callbacks; node; node = node->next) {
    node->callback(amount, node->data);
  }
  return amount;
}
