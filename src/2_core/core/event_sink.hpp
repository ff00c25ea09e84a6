// Where the input devices and the settings registry hand their user events: the event
// recording and net play of the application layer. Those fill the record when they
// start their first history or connection; before that nothing is recorded or replayed
// and no peer is connected, which is what the empty record answers.
#pragma once

#include <cstddef>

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

#define EVENT_TYPE_LAST EVT_RESOURCE_CHANGE

typedef struct event_sink_s {
  // Event recording: 1 while a history is played back (live input is ignored then);
  // capture stamps an event into the history being recorded, if any.
  int (*replay_on)(void);
  void (*capture)(unsigned int type, const void *data, size_t size);
  // An image attached to a unit (1 the tape, 8 to 11 the disks), with the image itself.
  void (*capture_image)(unsigned int unit, const char *name, int read_only);
  // Net play: 1 while a session exists (waiting or connected), 1 while a peer is
  // connected; queue sends an event to the peer with the next frame.
  int (*netplay_active)(void);
  int (*netplay_connected)(void);
  void (*netplay_queue)(unsigned int type, const void *data, size_t size);
  // An attach asked for while a peer is connected, sent to the peer with the image.
  void (*netplay_queue_image)(unsigned int unit, const char *name);
} event_sink_t;

// The record in use and its absent form (no recording, no net play: every question
// answers no); event_sink_install fills the recording half (replay_on, capture) or the
// net-play half (the other three) from the non-null entries it is given.
extern event_sink_t event_sink;
extern const event_sink_t event_sink_absent;
void event_sink_install(const event_sink_t *entries);
