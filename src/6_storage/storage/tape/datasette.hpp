// The datasette: the cassette deck of the machine. It plays a TAP image's pulses as edges on
// CIA1's FLAG input at their recorded distances, winds forward and back at a speed that
// depends on how much tape is on each reel, keeps a three-digit counter, records the
// computer's write line into the image and follows the processor port's motor line.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"
#include "storage/tape/tap.hpp"

typedef struct snapshot_file_s snapshot_file_t;

// Deck commands, as the menus, hotkeys, autostart and recorded events number them.
constexpr int DATASETTE_CONTROL_STOP = 0;
constexpr int DATASETTE_CONTROL_START = 1;
constexpr int DATASETTE_CONTROL_FORWARD = 2;
constexpr int DATASETTE_CONTROL_REWIND = 3;
constexpr int DATASETTE_CONTROL_RECORD = 4;
constexpr int DATASETTE_CONTROL_RESET = 5;
constexpr int DATASETTE_CONTROL_RESET_COUNTER = 6;

// What the deck shows the user; the text UI installs its status display here. Without
// one the deck has no display to update and each entry does nothing.
typedef struct tape_ui_hooks_s {
  void (*set_tape_present)(int present);
  void (*set_tape_motor)(int on);
  void (*set_tape_control)(int mode);
  void (*set_tape_counter)(int counter);
  void (*tape_image_changed)(const char *name);  // "" when the tape was taken out
} tape_ui_hooks_t;
extern tape_ui_hooks_t tape_ui_hooks;
extern const tape_ui_hooks_t tape_ui_hooks_absent;

// Asked by the deck reset: 1 when autostart asked for the machine reset that runs it and
// has placed the tape itself, so the tape is not rewound. Autostart points it at its flag;
// until then no reset is autostart's.
extern int (*datasette_reset_by_autostart)(void);

int datasette_resources_register(void);
int datasette_options_register(void);

// Log channel, the `Datasette` alarm on the main CPU, the clock guard callback and the
// machine's cycles per second.
void datasette_init(void);

// Puts an image into the deck (or empties it with null) and resets the deck. -1, with
// the deck left empty, for a tape longer than TAP_TAPE_LENGTH_MAX.
int datasette_attach_tap(tap_image_t *tap);
// The public deck control: recorded as an event, routed through a network peer.
void datasette_command(int command);
// Performs a command at once.
void datasette_apply_command(int command);
// Event playback of a recorded command (4 bytes, little-endian).
void datasette_replay_command(cpu_clock_t lateness, const void *data);

// Processor port: the motor line (1 on) and the level of the cassette write line.
void datasette_motor_line(int on);
void datasette_write_line(int level);

void datasette_reset(void);
// Machine reset: the deck reset when DatasetteResetWithCPU is set.
void datasette_machine_reset(void);

// Module "DATASETTE". The reader leaves the deck alone and succeeds when the module is
// missing, and refuses (-1, the deck unchanged) a short or damaged one.
int datasette_snapshot_write(snapshot_file_t *s);
int datasette_snapshot_read(snapshot_file_t *s);

// For the tape snapshot's all-or-nothing read: checks the module into a body held here
// (1 read, 0 missing, -1 refused), then commits it.
int datasette_snapshot_check(snapshot_file_t *s);
void datasette_snapshot_commit(void);

// For tests and the monitor: the deck's state.
int datasette_motor_on(void);
int datasette_counter(void);
int datasette_alarm_pending(void);
cpu_clock_t datasette_alarm_clock(void);
