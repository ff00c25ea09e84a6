// The sound output (device, buffer, recording) as the frame pacing and shutdown reach
// it: one record of entries. It is not built yet, so the record holds its absent form:
// no buffer to flush (no tick correction, 0), and nothing to close; the first flush says
// once that sound output is not available. Building the sound output means filling this
// record with its functions and deleting sound_output.cpp's absent form.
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

// The record in use, and its absent form (tests put their own entries in and back).
extern sound_output_t sound_output;
extern const sound_output_t sound_output_absent;
