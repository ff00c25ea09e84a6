#include "core/alarm.hpp"

#include <cassert>

#include "base/lib.hpp"
#include "base/log.hpp"

namespace {

// Next clock = the lowest pending clock; among equal clocks the highest entry wins. The
// lowest clock of the other entries comes along.
void rescan(alarm_context_t *context) {
  cpu_clock_t min_clk = CLOCK_MAX, rest_clk = CLOCK_MAX;
  int min_idx = -1;
  for (int i = 0; i < context->num_pending; i++) {
    const cpu_clock_t clk = context->pending[i].clk;
    if (clk <= min_clk) {
      if (min_idx >= 0) rest_clk = min_clk;
      min_clk = clk;
      min_idx = i;
    } else if (clk < rest_clk) {
      rest_clk = clk;
    }
  }
  context->next_clk = min_clk;
  context->next_idx = min_idx;
  context->rest_clk = rest_clk;
}

}  // namespace

alarm_context_t *alarm_context_new(const char *name) {
  auto *context = static_cast<alarm_context_t *>(mem_alloc(sizeof(alarm_context_t)));
  alarm_context_init(context, name);
  return context;
}

void alarm_context_init(alarm_context_t *context, const char *name) {
  context->name = mem_strdup(name ? name : "");
  context->alarms = nullptr;
  context->num_pending = 0;
  context->next_clk = CLOCK_MAX;
  context->next_idx = -1;
  context->rest_clk = CLOCK_MAX;
}

void alarm_context_destroy(alarm_context_t *context) {
  if (!context) return;
  while (context->alarms) alarm_destroy(context->alarms);
  mem_free(context->name);
  mem_free(context);
}

void alarm_context_shift_clocks(alarm_context_t *context, cpu_clock_t amount, int direction) {
  if (direction == 0 || context->num_pending == 0) return;
  for (int i = 0; i < context->num_pending; i++) {
    cpu_clock_t &clk = context->pending[i].clk;
    if (direction < 0) {
      // An alarm already due stays due instead of wrapping into the far future.
      clk = clk > amount ? clk - amount : 0;
    } else {
      clk += amount;
    }
  }
  // The next entry stays the next one, even where the shift made clocks equal.
  context->next_clk = context->pending[context->next_idx].clk;
  context->rest_clk = CLOCK_MAX;
  for (int i = 0; i < context->num_pending; i++)
    if (i != context->next_idx && context->pending[i].clk < context->rest_clk) context->rest_clk = context->pending[i].clk;
}

alarm_t *alarm_new(alarm_context_t *context, const char *name, alarm_callback_t callback,
                   void *data) {
  auto *alarm = static_cast<alarm_t *>(mem_alloc(sizeof(alarm_t)));
  alarm_init(alarm, context, name, callback, data);
  return alarm;
}

void alarm_init(alarm_t *alarm, alarm_context_t *context, const char *name,
                alarm_callback_t callback, void *data) {
  alarm->name = mem_strdup(name ? name : "");
  alarm->context = context;
  alarm->callback = callback;
  alarm->pending_idx = -1;
  alarm->data = data;
  alarm->prev = nullptr;
  alarm->next = context->alarms;
  if (context->alarms) context->alarms->prev = alarm;
  context->alarms = alarm;
}

void alarm_destroy(alarm_t *alarm) {
  if (!alarm) return;
  alarm_unset(alarm);
  alarm_context_t *context = alarm->context;
  if (alarm->prev) {
    alarm->prev->next = alarm->next;
  } else {
    context->alarms = alarm->next;
  }
  if (alarm->next) alarm->next->prev = alarm->prev;
  mem_free(alarm->name);
  mem_free(alarm);
}

void alarm_report_overflow(void) {
  log_error(LOG_CHANNEL_DEFAULT, "alarm_set(): Too many alarms set!");
}

void alarm_set(alarm_t *alarm, cpu_clock_t clk) {
  alarm_context_t *context = alarm->context;
  const int idx = alarm->pending_idx;

  if (idx >= 0) {
    context->pending[idx].clk = clk;
    if (idx == context->next_idx) {
      // Below every other entry it stays the next one: what a rescan would find.
      if (clk < context->rest_clk)
        context->next_clk = clk;
      else
        rescan(context);
    } else if (clk < context->next_clk) {
      rescan(context);
    } else if (clk < context->rest_clk) {
      context->rest_clk = clk;
    }
    return;
  }

  const int n = context->num_pending;
  if (n >= ALARM_CONTEXT_MAX_PENDING_ALARMS) {
    alarm_report_overflow();
    return;
  }
  context->pending[n].alarm = alarm;
  context->pending[n].clk = clk;
  context->num_pending = n + 1;
  alarm->pending_idx = n;
  // Strictly lower only: an alarm set for the clock of the next one runs after it.
  if (clk < context->next_clk) {
    if (context->next_idx >= 0 && context->next_clk < context->rest_clk) context->rest_clk = context->next_clk;
    context->next_clk = clk;
    context->next_idx = n;
  } else if (clk < context->rest_clk) {
    context->rest_clk = clk;
  }
}

int alarm_unset(alarm_t *alarm) {
  const int idx = alarm->pending_idx;
  if (idx < 0) return 0;
  alarm_context_t *context = alarm->context;

  if (context->num_pending <= 1) {
    context->num_pending = 0;
    context->next_clk = CLOCK_MAX;
    context->next_idx = -1;
    context->rest_clk = CLOCK_MAX;
  } else {
    const int last = --context->num_pending;
    if (idx != last) {
      context->pending[idx] = context->pending[last];
      context->pending[idx].alarm->pending_idx = idx;
    }
    if (idx == context->next_idx) {
      rescan(context);
    } else if (last == context->next_idx) {
      context->next_idx = idx;
    }
  }
  alarm->pending_idx = -1;
  return 0;
}

void alarm_context_run_due(alarm_context_t *context, const cpu_clock_t *clk_ptr) {
  while (*clk_ptr >= context->next_clk) {
    const int idx = context->next_idx;
    // Nothing pending: only a clock of all ones gets here.
    if (idx < 0) break;
    const alarm_pending_t due = context->pending[idx];
    due.alarm->callback(*clk_ptr - due.clk, due.alarm->data);
    // A callback must unset its alarm or move it later, or this loop never ends.
    assert(context->next_idx < 0 || context->pending[context->next_idx].alarm != due.alarm ||
           context->pending[context->next_idx].clk != due.clk);
  }
}
