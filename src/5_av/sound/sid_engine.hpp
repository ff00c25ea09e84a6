// The interface between the SID glue and its two synthesis engines (FastSID, ExactSID):
// one static record of operations per engine, the opaque per-chip engine state, and the
// engine-neutral chip state that the "SIDEXTENDED" snapshot module carries.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// One engine state per sound channel, made by the engine's `open` and handed back to
// every other operation. Each engine casts it to its own chip type; the glue never looks
// inside.
struct sid_sound_s;
typedef struct sid_sound_s sid_sound_t;

// Envelope states of sid_engine_state_t::envelope_state.
enum {
  SID_ENVELOPE_ATTACK = 0,
  SID_ENVELOPE_DECAY_SUSTAIN = 1,
  SID_ENVELOPE_RELEASE = 2,
};

// What one SID is, whatever the engine: its registers, the data bus with the time the
// last written value still lingers, and per voice the oscillator, noise and envelope
// generator state. Plain data; engines mask every field to its width when applying it.
struct sid_engine_state_t {
  uint8_t registers[32];
  uint8_t bus_value;
  uint32_t bus_value_ttl;
  uint32_t accumulator[3];
  uint32_t noise_register[3];
  uint16_t rate_counter[3];
  uint16_t rate_period[3];
  uint16_t exp_counter[3];
  uint16_t exp_period[3];
  uint8_t envelope_counter[3];
  uint8_t envelope_state[3];  // SID_ENVELOPE_*
  uint8_t hold_zero[3];       // flags
};

// The operations of one engine, in this order. The glue keeps a copy of the chosen
// engine's record and forwards every call through it.
struct sid_engine_t {
  // A new engine state for a chip whose 32-byte register file is given (the engine
  // replays the saved registers into the new chip), or null.
  sid_sound_t *(*open)(uint8_t *registers);
  // Prepares the state for `rate` samples per second at `cycles_per_second` main-CPU
  // cycles per second and reads the engine's settings; non-zero on success.
  int (*init)(sid_sound_t *state, int rate, int cycles_per_second);
  void (*close)(sid_sound_t *state);
  // Register address 0-$1F; the byte the chip puts on the bus.
  uint8_t (*read)(sid_sound_t *state, uint16_t reg);
  void (*store)(sid_sound_t *state, uint16_t reg, uint8_t byte);
  void (*reset)(sid_sound_t *state, cpu_clock_t clock);
  // Writes at most `count` signed 16-bit samples, one every `interleave` values of
  // `buffer`, and returns how many it wrote. `cycles` holds the main-CPU cycles to run:
  // a cycle-based engine consumes them and leaves what the buffer had no room for, a
  // sample-based one ignores them.
  int (*calculate_samples)(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *cycles);
  // The main-CPU clock was lowered by `amount`.
  void (*prevent_clock_overflow)(sid_sound_t *state, cpu_clock_t amount);
  // A new text describing the engine's state (possibly empty), freed with mem_free.
  char *(*dump_state)(sid_sound_t *state);
  void (*get_state)(sid_sound_t *state, sid_engine_state_t *record);
  void (*set_state)(sid_sound_t *state, const sid_engine_state_t *record);
};

// The engines' records (sound/fastsid.cpp, sound/exactsid/).
extern const sid_engine_t fastsid_engine;
extern const sid_engine_t exactsid_engine;
