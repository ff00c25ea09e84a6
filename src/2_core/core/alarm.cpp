#include "core/alarm.hpp"

#include <cassert>

#include "base/lib.hpp"
#include "base/log.hpp"

namespace {

static_assert(ALARM_CONTEXT_MAX_PENDING_ALARMS <= 32767, "entries are chained by 16-bit index");

// The clock order of entries a and b: earlier clock first, the higher entry among equal
// clocks (the one a scan of the table from the bottom, taking each clock not above the
// lowest so far, would end on).
inline bool before(const alarm_context_t *c, int a, int b) {
  const cpu_clock_t ca = c->pending[a].clk, cb = c->pending[b].clk;
  return ca < cb || (ca == cb && a > b);
}

void unlink(alarm_context_t *c, int i) {
  const int p = c->pending[i].prev, n = c->pending[i].next;
  if (p >= 0)
    c->pending[p].next = static_cast<int16_t>(n);
  else
    c->first = n;
  if (n >= 0) c->pending[n].prev = static_cast<int16_t>(p);
}

// Puts entry i into the chain after entry p (-1: at the front).
void link_after(alarm_context_t *c, int i, int p) {
  const int n = p >= 0 ? c->pending[p].next : c->first;
  c->pending[i].prev = static_cast<int16_t>(p);
  c->pending[i].next = static_cast<int16_t>(n);
  if (p >= 0)
    c->pending[p].next = static_cast<int16_t>(i);
  else
    c->first = i;
  if (n >= 0) c->pending[n].prev = static_cast<int16_t>(i);
}

// Entry i, in the chain but with a new key, moves to its place, looking from where it was.
void reposition(alarm_context_t *c, int i) {
  int p = c->pending[i].prev;
  int n = c->pending[i].next;
  if (n >= 0 && before(c, n, i)) {
    unlink(c, i);
    while (c->pending[n].next >= 0 && before(c, c->pending[n].next, i)) n = c->pending[n].next;
    link_after(c, i, n);
  } else if (p >= 0 && before(c, i, p)) {
    unlink(c, i);
    p = c->pending[p].prev;
    while (p >= 0 && before(c, i, p)) p = c->pending[p].prev;
    link_after(c, i, p);
  }
}

// A new entry i, not chained yet, goes to its place, looking from the front.
void insert(alarm_context_t *c, int i) {
  int p = -1;
  int n = c->first;
  while (n >= 0 && before(c, n, i)) {
    p = n;
    n = c->pending[n].next;
  }
  link_after(c, i, p);
}

// The next entry becomes the first in clock order.
void take_first(alarm_context_t *c) {
  c->next_idx = c->first;
  c->next_clk = c->first >= 0 ? c->pending[c->first].clk : CLOCK_MAX;
}

// Lowest clock of the entries other than the next one (CLOCK_MAX: none).
cpu_clock_t others_clk(const alarm_context_t *c) {
  int r = c->first;
  if (r >= 0 && r == c->next_idx) r = c->pending[r].next;
  return r >= 0 ? c->pending[r].clk : CLOCK_MAX;
}

void update_rest(alarm_context_t *c) {
  if (c->next_idx != c->first) {
    c->rest_clk = 0;
    return;
  }
  const int r = c->first >= 0 ? c->pending[c->first].next : -1;
  const int t = r >= 0 ? c->pending[r].next : -1;
  c->rest_clk = r >= 0 ? c->pending[r].clk : CLOCK_MAX;
  c->second = r;
  c->third_clk = t >= 0 ? c->pending[t].clk : CLOCK_MAX;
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
  context->first = -1;
  context->second = -1;
  context->third_clk = CLOCK_MAX;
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
  // Clocks held at 0 may now be equal: the order is built again. The next entry stays
  // the next one, even where the shift made clocks equal.
  context->first = -1;
  for (int i = 0; i < context->num_pending; i++) insert(context, i);
  context->next_clk = context->pending[context->next_idx].clk;
  update_rest(context);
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

namespace {

// Everything but the re-set of the next alarm to a clock below all others.
__attribute__((noinline)) void set_slow(alarm_t *alarm, alarm_context_t *context, int idx, cpu_clock_t clk) {
  if (idx >= 0) {
    context->pending[idx].clk = clk;
    if (idx == context->next_idx) {
      // Below every other entry it stays the next one and becomes the first.
      if (clk < others_clk(context)) {
        context->next_clk = clk;
        reposition(context, idx);
        update_rest(context);
        return;
      }
      // The usual case of a chip's alarm: the next one and the first moves later than
      // the second, which takes over.
      const int second = context->pending[idx].next;
      if (idx == context->first && second >= 0 && before(context, second, idx)) {
        context->first = second;
        context->pending[second].prev = -1;
        int p = second;
        while (context->pending[p].next >= 0 && before(context, context->pending[p].next, idx)) p = context->pending[p].next;
        link_after(context, idx, p);
        context->next_idx = second;
        context->next_clk = context->pending[second].clk;
        update_rest(context);
        return;
      }
      reposition(context, idx);
      take_first(context);
    } else {
      reposition(context, idx);
      if (clk < context->next_clk) take_first(context);
    }
    update_rest(context);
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
  insert(context, n);
  // Strictly lower only: an alarm set for the clock of the next one runs after it.
  if (clk < context->next_clk) {
    context->next_clk = clk;
    context->next_idx = n;
  }
  update_rest(context);
}

}  // namespace

void alarm_set(alarm_t *alarm, cpu_clock_t clk) {
  alarm_context_t *const context = alarm->context;
  const int idx = alarm->pending_idx;
  if (idx >= 0 && idx == context->next_idx) {
    alarm_pending_t *const e = context->pending;
    const cpu_clock_t rest = context->rest_clk;
    // The next alarm, first in clock order, re-set below every other entry stays both.
    if (clk < rest) {
      e[idx].clk = clk;
      context->next_clk = clk;
      return;
    }
    // A chip's alarm moving from the front to just behind the second entry (the VIC-II's
    // two line events pass each other so every line): the two trade places. The next
    // entry being the first, rest is the second's clock; the third stays third.
    const int second = context->second;
    if (idx == context->first && second >= 0 && (rest < clk || second > idx)) {
      const cpu_clock_t third_clk = context->third_clk;
      const int third = e[second].next;
      if (clk < third_clk || (clk == third_clk && (third < 0 || idx > third))) {
        e[idx].clk = clk;
        context->first = second;
        e[second].prev = -1;
        e[second].next = static_cast<int16_t>(idx);
        e[idx].prev = static_cast<int16_t>(second);
        e[idx].next = static_cast<int16_t>(third);
        if (third >= 0) e[third].prev = static_cast<int16_t>(idx);
        context->next_idx = second;
        context->next_clk = rest;
        context->rest_clk = clk;
        context->second = idx;
        return;
      }
    }
  }
  set_slow(alarm, context, idx, clk);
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
    context->first = -1;
    context->second = -1;
    context->third_clk = CLOCK_MAX;
  } else {
    unlink(context, idx);
    const int last = --context->num_pending;
    if (idx != last) {
      // The last entry fills the hole; its lower number puts it behind entries of its clock
      // that it was ahead of.
      alarm_pending_t &moved = context->pending[idx];
      moved = context->pending[last];
      moved.alarm->pending_idx = idx;
      if (moved.prev >= 0)
        context->pending[moved.prev].next = static_cast<int16_t>(idx);
      else
        context->first = idx;
      if (moved.next >= 0) context->pending[moved.next].prev = static_cast<int16_t>(idx);
      reposition(context, idx);
    }
    if (idx == context->next_idx) {
      take_first(context);
    } else if (last == context->next_idx) {
      context->next_idx = idx;
    }
    update_rest(context);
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
