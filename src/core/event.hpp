// Event lists: user events stamped with the main CPU clock, used by recording and
// playback and by the per-frame lists of net play.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_clock.hpp"

typedef enum event_type_e {
  EVT_LIST_TAIL = 0,
  EVT_KEY_MATRIX = 1,
  EVT_RESTORE_KEY = 2,
  EVT_JOYSTICK = 3,
  EVT_TAPE_CONTROL = 4,
  EVT_START_INFO = 5,
  EVT_DISK_DETACH = 6,
  EVT_TAPE_DETACH = 7,
  EVT_MACHINE_RESET = 8,
  EVT_TIME_MARK = 9,
  EVT_IMAGE_ATTACH = 10,
  EVT_CLOCK_WRAP = 11,
  EVT_KEY_DELAY = 12,
  EVT_JOY_DELAY = 13,
  EVT_NET_SYNC = 14,
  EVT_KEYS_RELEASE = 15,
  EVT_RESOURCE_CHANGE = 16,
} event_type_t;

typedef struct event_entry_s {
  event_type_t type;
  cpu_clock_t clock;
  unsigned int size;
  void *data;  // heap copy owned by the entry, or null
  struct event_entry_s *next;
} event_entry_t;

// A list ends in one zeroed entry, the current one, which the next append fills.
typedef struct event_chain_s {
  event_entry_t *first;
  event_entry_t *current;
} event_chain_t;

void event_list_init(event_chain_t *list);
void event_list_append(event_chain_t *list, unsigned int type, const void *data, unsigned int size);
void event_list_clear(event_chain_t *list);
void event_entries_free(event_entry_t *first);
