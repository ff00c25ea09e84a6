// The SID glue: maps the computer's SID area ($D400-$D7FF, and a second chip in its own
// 32-byte window) onto one or two chips, keeps a copy of every register written, answers
// reads while sound is off, and hides the two engines behind one sid_engine_t record. It
// owns the SID settings, options and the snapshot modules "SID" and "SIDEXTENDED".
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"
#include "sound/sid_engine.hpp"

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

// Engine numbers of `SidEngine`.
#define SID_ENGINE_FASTSID 0
#define SID_ENGINE_EXACTSID 1

// ---- Settings and options
int sid_resources_register(void);
int sid_options_register(void);

// The second SID: `SidStereo`, and its window [start, start + $20) from
// `SidStereoAddressStart`. Read by the I/O area on every I/O1/I/O2 access.
extern int sid_stereo;
extern int sid_stereo_start;
extern int sid_stereo_end;

// ---- Machine side
// Page handlers of $D400-$D7FF: the chip repeats every 32 bytes; addresses inside the
// second SID's window reach chip 1 while it is on.
uint8_t sid_read(uint16_t addr);
void sid_store(uint16_t addr, uint8_t byte);
// The second SID placed in the I/O expansion area.
uint8_t sid_stereo_read(uint16_t addr);
void sid_stereo_store(uint16_t addr, uint8_t byte);
// Puts the page handlers into the memory map (the SID area, and the I/O1 or I/O2 page
// while the second SID lies there).
void sid_install_io(void);
// Machine reset: the sound core's reset, then both register files cleared.
void sid_reset(void);
// Timing changes reach the engines through the sound core; nothing to do here.
void sid_set_clock_rate(int cycles_per_second);
// The chip's (0 or 1) 32-byte register file.
uint8_t *sid_register_file(int chip);

// Chooses the access pair: through the sound core while sound is on, the silent pair
// otherwise.
void sid_select_access_functions(void);
// The `Sound` setting reaches the glue here.
void sid_set_enabled(int flag);
// Stores the glue's copy of the engine number and reselects the access pair; 0.
int sid_engine_set(int engine);

// ---- Sound-core side: the active engine's operations
sid_sound_t *sid_sound_open(int chip);
int sid_sound_init(sid_sound_t *state, int rate, int cycles_per_second);
void sid_sound_close(sid_sound_t *state);
uint8_t sid_sound_read(sid_sound_t *state, uint16_t addr);
void sid_sound_store(sid_sound_t *state, uint16_t addr, uint8_t byte);
void sid_sound_reset(sid_sound_t *state, cpu_clock_t clock);
int sid_sound_calculate_samples(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *cycles);
void sid_sound_prevent_clock_overflow(sid_sound_t *state, cpu_clock_t amount);
char *sid_sound_dump_state(sid_sound_t *state);
// 1 when the engine chosen at the last open computes per cycle (ExactSID).
int sid_engine_is_cycle_based(void);
// 2 with the second SID on, else 1.
int sid_sound_channels(void);
// The active engine's state of a chip as the sound core holds it; -1 when it has none.
int sid_engine_get_state(int chip, sid_engine_state_t *record);
int sid_engine_set_state(int chip, const sid_engine_state_t *record);

// ---- Snapshots: "SID" then "SIDEXTENDED"; 0 or -1. A failed "SIDEXTENDED" read never
// fails the read.
int sid_snapshot_write(snapshot_file_t *s);
int sid_snapshot_read(snapshot_file_t *s);
