// Speed control and frame pacing. The video chip calls speed_end_of_frame once per
// emulated frame; it runs the machine's per-frame work, waits for the frame timer while
// the emulation is ahead, decides whether the next frame is drawn, feeds the sound
// core's timing correction back into the timer, computes the speed and frame-rate figures
// every two emulated seconds and runs the per-frame input work. The frame timer ticks at
// the emulated frame rate scaled by the speed limit, in periods of the PC's 1193181 Hz
// interval timer, through a host clock that tests replace.
#pragma once

#include <cstdint>

#include "host/frame_timer.hpp"

typedef struct canvas_s canvas_t;

// The clock used from now on; none selects the host's (Allegro's timer).
void speed_set_clock(const speed_clock_t *clock);
const speed_clock_t *speed_host_clock(void);

int speed_resources_register(void);
int speed_options_register(void);

// Installs the timer module, keeps the machine's per-frame hook and suspends the
// figures; the timer itself is armed at the first frame end.
void speed_init(void (*frame_hook)(void));
void speed_shutdown(void);
// Frames per second and cycles per second of the video standard; re-arms the timer.
void speed_set_machine_timing(double refresh_rate, long cycles_per_second);

// 1 when the next frame is to be skipped, 0 when it is to be drawn.
int speed_end_of_frame(canvas_t *canvas, int frame_was_skipped);

// The figures cover undisturbed emulation only: called around whatever stalls it.
void speed_suspend_evaluation(void);
// The last figures, or -1 while suspended and for the first period after it (the
// measurement restarts at the first frame end after the stall).
double speed_current_percent(void);
double speed_current_fps(void);

// Net-play helpers.
double speed_refresh_rate(void);
uint32_t speed_time_usec(void);
void speed_reset_sync(void);

void speed_sound_setting_changed(void);
void speed_clock_overflow(uint32_t amount, void *data);
void speed_add_tick_debt(int ticks);

// The frame timer's callback (the timer's thread).
void speed_timer_isr(void);

// State for tests: the active limit (-1 before the first frame end, 0 no timer), the
// tick counter and the tick debt.
int speed_active_limit(void);
int speed_tick_counter(void);
int speed_tick_debt(void);
