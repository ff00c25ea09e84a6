// What the SID glue and the FastSID engine need of the sound core (sample generation up
// to the current clock, the open engine states, the reopen and reinit requests), as one
// record, filled by the sound core (sound/sound.cpp).
#pragma once

#include <cstdint>

#include "sound/sid_engine.hpp"

struct sound_core_t {
  // Opens the devices and the engines: 0 when sound is open, 1 when not.
  int (*open)(void);
  void (*close)(void);
  // Machine reset: the sample clocks to now, every open engine reset.
  void (*reset)(void);
  // Register access through the engine of `chip` after computing the samples up to the
  // current clock; the read gives -1 when no samples could be made.
  int (*read)(uint16_t reg, int chip);
  void (*store)(uint16_t reg, uint8_t byte, int chip);
  // Whole samples between the last generated one and the current clock.
  int (*pending_samples)(void);
  // The open engine state of a channel, or null.
  sid_sound_t *(*engine_state)(int channel);
  // A SID setting changed: initialise the engines again (reinit), or close and open the
  // whole sound again (reopen), at the next flush.
  void (*engines_changed)(void);
  void (*state_changed)(void);
};

// The record in use; never null.
extern const sound_core_t *sound_core;

// Puts another sound core in place (tests); null puts the real one back.
void sound_core_install(const sound_core_t *core);
