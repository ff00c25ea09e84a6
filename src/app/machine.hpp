// The machine layer: the main CPU's timing objects, the machine initialisation and
// shutdown order, resets and the answer to a CPU JAM.
#pragma once

#include "c64/machine_hooks.hpp"

// Common machine initialisation followed by the C64's own: 0 or -1.
int machine_init(void);

// Creates `MainCPU`, the main clock guard and its overflow callback, and hands the main
// CPU its machine hooks (c64/machine_hooks.hpp).
void machine_maincpu_alarm_init(void);
// Initialises the main interrupt status with the CPU's last-opcode information.
void machine_maincpu_init(void);
// Destroys what the two above made; parts never made are skipped.
void machine_maincpu_shutdown(void);

// The shutdown order; called by the platform's exit handler. Components that never
// started are skipped.
void machine_shutdown(void);

// The public reset (0 soft, 1 hard): ignored during event playback, handed to a
// connected net-play peer, otherwise recorded and done at once.
void machine_request_reset(int mode);
// Performs a reset request at once: a hard reset first refills RAM and powers up the
// VIC-II; both raise the main CPU's reset flag. Other modes do nothing.
void machine_do_reset(int mode);
// Handler of the recorded reset event: the 4-byte little-endian mode.
void machine_reset_event_playback(const void *data);
// The reset the main CPU loop runs when it takes the reset flag.
void machine_reset_all(void);

// Asks the user what to do after a CPU JAM: MACHINE_JAM_ACTION_*.
int machine_ask_jam_action(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Registration of the machine's settings and options (the C64 registers all its own
// components).
int machine_resources_register(void);
int machine_options_register(void);

// How far start-up got: the shutdown order skips what never started.
#define MACHINE_STARTED_OBJECTS 0x01     // core objects created
#define MACHINE_STARTED_RESOURCES 0x02   // settings registry created
#define MACHINE_STARTED_OPTIONS 0x04     // option registry created
#define MACHINE_STARTED_COMPONENTS 0x08  // component initialisation begun
void machine_note_started(unsigned int what);
unsigned int machine_started(void);
