// Event histories: user events stamped with the main CPU clock. Recording collects them
// from a start snapshot (or a reset) and writes them into the end snapshot as the module
// "EVENT"; playback restores the start state and re-applies every event at its clock.
// The same lists carry the per-frame events of net play.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cpu_clock.hpp"
#include "core/event_sink.hpp"

typedef struct snapshot_file_s snapshot_file_t;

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

// Start modes of a recording (EventStartMode).
#define EVENT_START_MODE_FILE_SAVE 0
#define EVENT_START_MODE_FILE_LOAD 1
#define EVENT_START_MODE_RESET 2
#define EVENT_START_MODE_PLAYBACK 3

// List operations.
void event_list_init(event_chain_t *list);
void event_list_append(event_chain_t *list, unsigned int type, const void *data, unsigned int size);
// An image-attach entry; the image file is embedded the first time its name occurs in
// the recording's image map.
void event_list_append_image(event_chain_t *list, unsigned int unit, const char *name, int read_only);
void event_list_clear(event_chain_t *list);
void event_entries_free(event_entry_t *first);
void event_list_advance(event_chain_t *list);
// Makes a loaded history ready to be continued: image names back into the map, the
// closing tail entry becomes the current one.
void event_list_resume(event_chain_t *list);
// Plays a net-play list at once (lateness 0), up to its first tail entry. Entries of the
// wrong size for their type are dropped with a log line.
void event_list_replay(event_chain_t *list);
// 1 when the data of an entry has the size and form its type requires.
int event_data_valid(unsigned int type, const void *data, size_t size);

// Producers of user events.
void event_capture(unsigned int type, const void *data, size_t size);
void event_capture_image(unsigned int unit, const char *name, int read_only);

// Recording and playback control: 0 when queued, -1 when not allowed now.
int event_record_begin(void);
int event_record_end(void);
int event_replay_begin(void);
int event_replay_end(void);
int event_recording_on(void);
int event_replay_on(void);

// The "EVENT" module; with event_flag 0 both do nothing and give 0.
int event_module_write(snapshot_file_t *s, int event_flag);
int event_module_read(snapshot_file_t *s, int event_flag);

// Hooks.
void event_machine_reset_hook(void);
void event_clock_wrap(cpu_clock_t amount, void *data);

// EventSnapshotDir followed by the name; the buffer is replaced by the next call.
const char *event_snapshot_path(const char *name);
int event_option_playback(const char *arg, void *param);

// Life cycle.
void event_setup(void);
int event_resources_register(void);
int event_options_register(void);
void event_release(void);

// State for tests and the UI.
const event_chain_t *event_history(void);
unsigned int event_time_mark_total(void);
const char *event_version_text(void);
