// The host clock of the frame pacing: Allegro's timer module calls the frame timer back
// on its own thread with periods in 1193181 Hz units. Where Allegro has no timer (no
// system driver, as in console mode), a thread of our own sleeps to absolute deadlines
// instead. The wait sleeps a fraction of a millisecond per pass.
#pragma once

#define SPEED_PIT_HZ 1193181

// The host's time and periodic timer.
typedef struct speed_clock_s {
  // Calls tick every `period` PIT ticks from now on (re-timing a running timer): 0, or
  // -1 when the host refuses.
  int (*install)(void (*tick)(void), long period);
  void (*remove)(void);
  // Seconds of a monotonic clock.
  double (*now)(void);
  // Called on every pass of the wait for the next tick (the real clock sleeps briefly).
  void (*wait)(void);
} speed_clock_t;

const speed_clock_t *host_frame_clock(void);
