// Alarms: the timed callbacks of one emulated CPU, run when its clock reaches them.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

constexpr int ALARM_CONTEXT_MAX_PENDING_ALARMS = 256;

// offset: how many cycles late the alarm runs (CPU clock minus the alarm's clock).
typedef void (*alarm_callback_t)(cpu_clock_t offset, void *data);

struct alarm_t;

// prev and next chain the entries in clock order: earlier clock first, and among equal
// clocks the higher entry first (-1 ends the chain).
struct alarm_pending_t {
  alarm_t *alarm;
  cpu_clock_t clk;
  int16_t prev;
  int16_t next;
};

// One per CPU. The CPU loop only reads next_clk before each instruction: it stays all
// ones while nothing is pending, so "clk >= next_clk" is the whole test.
//
// Which of several alarms due at one clock runs first follows from next_idx: an alarm set
// for the next one's clock runs after it, and when the next one moves later or is unset,
// the earliest entry takes over, the highest entry among equal clocks. The entries are
// kept in that order (first, then each entry's next), so the new next one is always the
// first, with no search.
struct alarm_context_t {
  char *name;
  alarm_t *alarms;  // every alarm of this context, pending or not, newest first
  alarm_pending_t pending[ALARM_CONTEXT_MAX_PENDING_ALARMS];  // 0..num_pending-1
  int num_pending;
  cpu_clock_t next_clk;  // lowest pending clock, CLOCK_MAX when none
  int next_idx;          // entry holding next_clk, -1 when none
  // The next alarm re-set below this clock stays the next one and the first, with nothing
  // else to do: the lowest clock of the other entries (CLOCK_MAX: none), or 0 while the
  // next entry is not the first (another entry shares its clock and comes first).
  cpu_clock_t rest_clk;
  int first;  // entry first in clock order, -1 when none
  // While the next entry is the first: the entry after it (-1: none) and the clock of the
  // one after that (CLOCK_MAX: none), so that the two front entries trade places without
  // walking the chain.
  int second;
  cpu_clock_t third_clk;
};

struct alarm_t {
  char *name;
  alarm_context_t *context;
  alarm_callback_t callback;
  int pending_idx;  // entry in context->pending, -1 when not pending
  void *data;
  alarm_t *next;
  alarm_t *prev;
};

// Life cycle of contexts
alarm_context_t *alarm_context_new(const char *name);
void alarm_context_init(alarm_context_t *context, const char *name);
void alarm_context_destroy(alarm_context_t *context);
// direction < 0 lowers every pending clock by amount (clock guard), > 0 raises, 0 nothing.
void alarm_context_shift_clocks(alarm_context_t *context, cpu_clock_t amount, int direction);

// Life cycle of alarms
alarm_t *alarm_new(alarm_context_t *context, const char *name, alarm_callback_t callback,
                   void *data);
void alarm_init(alarm_t *alarm, alarm_context_t *context, const char *name,
                alarm_callback_t callback, void *data);
void alarm_destroy(alarm_t *alarm);

// Scheduling
void alarm_set(alarm_t *alarm, cpu_clock_t clk);
int alarm_unset(alarm_t *alarm);
void alarm_report_overflow(void);

// Per-instruction work of a CPU loop
inline cpu_clock_t alarm_context_next_pending_clk(const alarm_context_t *context) {
  return context->next_clk;
}

// Runs the due alarms, earliest first (what alarm_context_dispatch does when one is due).
void alarm_context_run_due(alarm_context_t *context, const cpu_clock_t *clk_ptr);

// The check a CPU's instruction boundary makes: one compare when nothing is due, else the
// due alarms run here, earliest first, as alarm_context_run_due runs them (inline: most
// boundaries serve one alarm). The clock is read through the pointer because callbacks
// may move it (DMA steals cycles).
inline void alarm_context_dispatch(alarm_context_t *context, const cpu_clock_t *clk_ptr) {
  while (__builtin_expect(*clk_ptr >= context->next_clk, 0)) {
    const int idx = context->next_idx;
    // Nothing pending: only a clock of all ones gets here.
    if (idx < 0) break;
    const alarm_pending_t &due = context->pending[idx];
    alarm_t *const alarm = due.alarm;
    alarm->callback(*clk_ptr - due.clk, alarm->data);
  }
}
