// The whole machine, assembled above the layers that build its parts: the main CPU's
// timing objects, the registration, initialisation, reset, snapshot and shutdown of every
// device (app/machine.cpp is the one place a new device is wired in), resets and the
// answer to a CPU JAM.
#pragma once

#include "base/log.hpp"
#include "c64/machine_hooks.hpp"

typedef struct screenshot_s screenshot_t;
typedef struct canvas_s canvas_t;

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

// ---------------------------------------------------------------------------------------
// The C64's devices. Tests and tools that run the machine without the whole start-up call
// these in this order: c64_chips_setup (c64/c64.hpp), c64_machine_resources_register,
// c64_machine_options_register, c64_machine_init; c64_machine_shutdown at the end.

// The C64's log channel, open from c64_machine_init on.
extern log_channel_t c64_machine_log;

// Every device's settings and options (in SID player mode only the player's options).
int c64_machine_resources_register(void);
int c64_machine_options_register(void);
void c64_machine_resources_release(void);
// ROMs, traps, the memory map's hooks, the VIC-II, the CIAs, the input devices, the
// monitor interface and the keyboard buffer: 0, or -1 when the ROMs or the VIC-II fail.
int c64_machine_init(void);
// True when the last c64_machine_init failed at the ROMs (not, say, at a palette file).
bool c64_machine_roms_failed(void);
void c64_machine_reset(void);
void c64_machine_shutdown(void);
// The VIC-II's part of a hard reset.
void c64_vicii_powerup(void);
// Hands the computer's monitor interface (the drives have none yet) to the monitor.
void c64_monitor_setup(void);
// Installs the machine's render dispatchers: PAL emulation for render modes 1 and 2,
// the plain renderers for mode 5.
void c64_video_render_init(void);

// The per-frame work of the machine: net play, then the main clock guard.
void c64_frame_hook(void);
// Screenshot filler: -1 unless the canvas is the VIC-II's.
int c64_screenshot(screenshot_t *screenshot, canvas_t *canvas);

// Whole-machine snapshots: every device's module, in one order for writing and reading.
// A read that fails halfway puts the running state back (or, failing that, resets).
int c64_machine_snapshot_write(const char *path, int save_roms, int save_disks, int event_mode);
int c64_machine_snapshot_read(const char *path, int event_mode);
