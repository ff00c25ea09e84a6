// The sound output (device, buffer, recording) as the frame pacing and shutdown reach
// it: one record of entries, filled by the sound core (sound/sound.cpp); tests put their
// own entries in.
#pragma once


typedef struct sound_output_s {
  // Frame end: the sound buffer flushed; the answer is the tick correction for the frame timer.
  int (*flush)(int relative_speed);
  // Settings of the frame pacing the sound follows.
  void (*set_relative_speed)(int percent);
  void (*set_warp)(int on);
  // Shutdown: closes the sound output device.
  void (*close)(void);
} sound_output_t;

// The record in use.
extern sound_output_t sound_output;
