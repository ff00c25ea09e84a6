// Alarms: the timed callbacks of one emulated CPU, run when its clock reaches them.
#pragma once

#include "core/cpu_clock.hpp"

constexpr int ALARM_CONTEXT_MAX_PENDING_ALARMS = 256;

// offset: how many cycles late the alarm runs (CPU clock minus the alarm's clock).
typedef void (*alarm_callback_t)(cpu_clock_t offset, void *data);

struct alarm_t;

struct alarm_pending_t {
  alarm_t *alarm;
  cpu_clock_t clk;
};

// One per CPU. The CPU loop only reads next_clk before each instruction: it stays all
// ones while nothing is pending, so "clk >= next_clk" is the whole test.
struct alarm_context_t {
  char *name;
  alarm_t *alarms;  // every alarm of this context, pending or not, newest first
  alarm_pending_t pending[ALARM_CONTEXT_MAX_PENDING_ALARMS];  // 0..num_pending-1, unordered
  int num_pending;
  cpu_clock_t next_clk;  // lowest pending clock, CLOCK_MAX when none
  int next_idx;          // entry holding next_clk, -1 when none
  // No entry other than next_idx's lies below this clock (CLOCK_MAX: none pending). An
  // alarm that re-sets itself while it is the next one stays the next one, with no
  // rescan, as long as its new clock lies below.
  cpu_clock_t rest_clk;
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

// Runs the due alarms, earliest first; the slow path of alarm_context_dispatch.
void alarm_context_run_due(alarm_context_t *context, const cpu_clock_t *clk_ptr);

// The check a CPU loop makes before every instruction: one compare when nothing is due.
// The clock is read through the pointer because callbacks may move it (DMA steals cycles).
inline void alarm_context_dispatch(alarm_context_t *context, const cpu_clock_t *clk_ptr) {
  if (__builtin_expect(*clk_ptr >= context->next_clk, 0)) alarm_context_run_due(context, clk_ptr);
}
