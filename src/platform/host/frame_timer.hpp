// The host clock of the frame pacing: Allegro's timer module calls the frame timer back
// on its own thread with periods in 1193181 Hz units. Where Allegro has no timer (no
// system driver, as in console mode), a thread of our own sleeps to absolute deadlines
// instead. The wait sleeps a fraction of a millisecond per pass.
#pragma once

struct speed_clock_s;

const struct speed_clock_s *host_frame_clock(void);
