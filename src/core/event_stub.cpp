// Stand-in for the event list operations until recording and playback exist. Entries
// carry clock 0: no CPU clock is available yet.
#include "core/event.hpp"

#include <cstring>

#include "core/lib.hpp"

// After this call, first and current both point at one zeroed spare entry. Appending fills that
// spare and links a new one behind it, so current stays on the unfilled tail.
void event_list_init(event_chain_t *list) {
  list->first = static_cast<event_entry_t *>(mem_calloc(1, sizeof(event_entry_t)));
  list->current = list->first;
}

void event_list_append(event_chain_t *list, unsigned int type, const void *data, unsigned int size) {
  // Types past EVT_RESOURCE_CHANGE, time marks and joystick delays are dropped silently: no entry
  // is used and current does not move.
  if (type > EVT_RESOURCE_CHANGE || type == EVT_TIME_MARK || type == EVT_JOY_DELAY) return;
  event_entry_t *e = list->current;
  e->type = static_cast<event_type_t>(type);
  e->clock = 0;
  e->size = size;
  e->data = nullptr;
  // Tail, clock-wrap and key-release entries get no payload but keep the caller's size, so readers
  // must test data, not size.
  if (type != EVT_LIST_TAIL && type != EVT_CLOCK_WRAP && type != EVT_KEYS_RELEASE && size > 0) {
    e->data = mem_alloc(size);
    std::memcpy(e->data, data, size);
  }
  e->next = static_cast<event_entry_t *>(mem_calloc(1, sizeof(event_entry_t)));
  list->current = e->next;
}

void event_entries_free(event_entry_t *first) {
  while (first) {
    // The link is read before its entry is freed.
    event_entry_t *next = first->next;
    mem_free(first->data);
    mem_free(first);
    first = next;
  }
}

void event_list_clear(event_chain_t *list) {
  event_entries_free(list->first);
  list->first = nullptr;
  list->current = nullptr;
}
