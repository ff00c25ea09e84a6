// Speed control and frame pacing; see speed.hpp.
#include "platform/speed.hpp"

#include <sys/time.h>

#include <atomic>

#include "c64/maincpu_state.hpp"
#include "core/clkguard.hpp"
#include "c64/kbdbuf.hpp"
#include "core/cmdline.hpp"
#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "host/frame_timer.hpp"
#include "platform/pcjoy.hpp"
#include "platform/entry.hpp"
#include "platform/kbd.hpp"
#include "sound/sound_output.hpp"
#include "platform/ui_component.hpp"

namespace {

// Settings.
int speed_setting = 100;
int refresh_rate_setting = 0;
int warp_mode_setting = 0;

// Machine timing.
double machine_refresh_rate = 0.0;
long machine_cycles_per_second = 0;
void (*machine_frame_hook)(void);
bool speed_initialised;

const speed_clock_t *clock_source = nullptr;

int active_limit = -1;
long timer_period = 0;
// Written by the timer's thread.
std::atomic<int> tick_counter{0};
std::atomic<int> tick_debt{0};
int frames_in_a_row = 0;

// Figures.
int period_frames = 0;
int period_skipped = 0;
double last_time = 0.0;
cpu_clock_t last_clock = 0;
double last_percent = 0.0;
double last_fps = 0.0;
bool evaluation_suspended = true;

constexpr int MAX_SKIPPED_FRAMES = 10;

const speed_clock_t *clk() { return clock_source ? clock_source : speed_host_clock(); }

int set_speed(int value, void *) {
  // A negative limit would make a negative timer period and engine rate.
  if (value < 0) return -1;
  speed_setting = value;
  sound_output.set_relative_speed(value);
  return 0;
}

int set_refresh_rate(int value, void *) {
  if (value < 0) return -1;
  refresh_rate_setting = value;
  return 0;
}

int set_warp_mode(int value, void *) {
  warp_mode_setting = value ? 1 : 0;
  sound_output.set_warp(warp_mode_setting);
  return 0;
}

const resource_int_row_t speed_int_rows[] = {
    {"Speed", 100, RESOURCE_EVENT_NONE, 0, &speed_setting, set_speed, nullptr},
    {"RefreshRate", 0, RESOURCE_EVENT_STRICT, 1, &refresh_rate_setting, set_refresh_rate, nullptr},
    {"WarpMode", 0, RESOURCE_EVENT_STRICT, 0, &warp_mode_setting, set_warp_mode, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t speed_option_rows[] = {
    {.name = "-speed", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "Speed", .resource_value = 0, .param_name = "<percent>",
     .description = "Limit emulation speed to specified value"},
    {.name = "-refresh", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "RefreshRate", .resource_value = 0, .param_name = "<value>",
     .description = "Update every <value> frames (`0' for automatic)"},
    {.name = "-warp", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "WarpMode", .resource_value = 1, .param_name = nullptr,
     .description = "Enable warp mode"},
    {.name = "+warp", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "WarpMode", .resource_value = 0, .param_name = nullptr,
     .description = "Disable warp mode"},
    {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
     .resource_name = nullptr, .resource_value = 0, .param_name = nullptr, .description = nullptr},
};

void speed_install_timer() {
  if (active_limit == 0) {
    clk()->remove();
    timer_period = 0;
    return;
  }
  // Until the machine names its frame rate there is nothing to time.
  if (active_limit < 0 || machine_refresh_rate <= 0.0) return;
  long period = static_cast<long>(SPEED_PIT_HZ / (active_limit / 100.0 * machine_refresh_rate) + 0.5);
  if (period < 1) period = 1;
  if (clk()->install(speed_timer_isr, period) < 0) {
    // Unthrottled from now on; the setter is not run, so nothing else hears of it.
    active_limit = 0;
    speed_setting = 0;
    timer_period = 0;
    return;
  }
  timer_period = period;
}

void speed_update_limit() {
  // Speed 0 is no limit, whatever the refresh mode: with automatic refresh the frames
  // are then skipped as when the timer could not be had.
  const int wanted = warp_mode_setting ? 0 : speed_setting;
  if (wanted != active_limit) {
    active_limit = wanted;
    speed_install_timer();
  }
}

void wait_while_ahead() {
  while (frames_in_a_row >= tick_counter.load()) clk()->wait();
}

void speed_evaluate(int drawn_frames) {
  double now = clk()->now();
  if (evaluation_suspended) {
    // A restart only: the figures of before the stall say nothing about what follows.
    last_percent = -1.0;
    last_fps = -1.0;
  } else {
    double elapsed = now - last_time;
    if (elapsed > 0.0) {
      last_fps = drawn_frames / elapsed;
      cpu_clock_t cycles = maincpu_clock - last_clock;
      if (machine_cycles_per_second > 0)
        last_percent = cycles / elapsed / static_cast<double>(machine_cycles_per_second) * 100.0;
    }
  }
  last_time = now;
  last_clock = maincpu_clock;
  evaluation_suspended = false;
}

// Returns 1 to skip the next frame.
int pace() {
  const int n = refresh_rate_setting;
  if (warp_mode_setting) {
    int skip;
    if (frames_in_a_row >= MAX_SKIPPED_FRAMES) {
      tick_counter.store(0);
      frames_in_a_row = 0;
      skip = 0;
    } else {
      frames_in_a_row++;
      skip = 1;
    }
    sound_output.flush(0);
    return skip;
  }
  int skip;
  if (n > 0) {
    if (active_limit > 0) wait_while_ahead();
    if (frames_in_a_row < n - 1) {
      frames_in_a_row++;
      skip = 1;
    } else {
      tick_counter.store(0);
      frames_in_a_row = 0;
      skip = 0;
    }
  } else if (active_limit > 0) {
    if (frames_in_a_row >= tick_counter.load()) {
      wait_while_ahead();
      tick_counter.store(0);
      frames_in_a_row = 0;
      skip = 0;
    } else if (frames_in_a_row < MAX_SKIPPED_FRAMES) {
      frames_in_a_row++;
      skip = 1;
    } else {
      frames_in_a_row = 0;
      tick_counter.store(0);
      skip = 0;
    }
  } else {
    if (frames_in_a_row < MAX_SKIPPED_FRAMES) {
      frames_in_a_row++;
      skip = 1;
    } else {
      frames_in_a_row = 0;
      tick_counter.store(0);
      skip = 0;
    }
  }
  speed_add_tick_debt(sound_output.flush(speed_setting));
  return skip;
}

}  // namespace

void speed_set_clock(const speed_clock_t *clock) {
  if (clock_source != clock && clk()) clk()->remove();
  clock_source = clock;
}

const speed_clock_t *speed_host_clock(void) { return host_frame_clock(); }

int speed_resources_register(void) { return resource_add_int_table(speed_int_rows); }
int speed_options_register(void) { return cmdline_options_add(speed_option_rows); }

void speed_init(void (*frame_hook)(void)) {
  machine_frame_hook = frame_hook;
  speed_initialised = true;
  speed_suspend_evaluation();
  speed_sound_setting_changed();
  if (maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, speed_clock_overflow, nullptr);
}

void speed_shutdown(void) {
  clk()->remove();
  speed_initialised = false;
  active_limit = -1;
  timer_period = 0;
}

void speed_set_machine_timing(double refresh_rate, long cycles_per_second) {
  machine_refresh_rate = refresh_rate;
  machine_cycles_per_second = cycles_per_second;
  speed_install_timer();
}

int speed_end_of_frame(canvas_t *canvas, int frame_was_skipped) {
  (void)canvas;
  // Nothing is paced before the machine has set the speed control up (chip tests).
  if (!speed_initialised) return 0;
  if (machine_frame_hook) machine_frame_hook();
  speed_update_limit();
  if (frame_was_skipped) period_skipped++;
  if (tick_debt.load() > 0) {
    tick_debt.fetch_sub(1);
    tick_counter.fetch_add(1);
  }
  int skip = pace();

  if (evaluation_suspended) {
    // Whatever stalled the emulation (start-up, a reset, a menu, the sound opening in
    // the flush above) is over by this frame end: the measurement starts here, so the
    // first figures come one period after the stall, not two.
    speed_evaluate(0);
    period_frames = 0;
    period_skipped = 0;
    ui_component.statusbar_show_speed(-1.0, -1.0, warp_mode_setting);
  } else if (period_frames >= 2 * machine_refresh_rate) {
    speed_evaluate(period_frames - period_skipped + 1);
    period_frames = 0;
    period_skipped = 0;
    ui_component.statusbar_show_speed(speed_current_percent(), speed_current_fps(), warp_mode_setting);
  } else {
    period_frames++;
  }

  // A hangup or quit asked for an orderly exit; between frames the machine is in a state
  // that can be written back.
  platform_check_signals();
  kbd_flush_commands();
  keybuf_flush();
  pcjoy_poll();
  ui_component.set_warp_led(warp_mode_setting);
  ui_component.update_keyboard_leds();
  return skip;
}

void speed_suspend_evaluation(void) { evaluation_suspended = true; }

double speed_current_percent(void) { return evaluation_suspended ? -1.0 : last_percent; }
double speed_current_fps(void) { return evaluation_suspended ? -1.0 : last_fps; }

double speed_refresh_rate(void) { return machine_refresh_rate; }

uint32_t speed_time_usec(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint32_t>(tv.tv_sec) * 1000000u + static_cast<uint32_t>(tv.tv_usec);
}

void speed_reset_sync(void) {}
void speed_sound_setting_changed(void) {}

void speed_clock_overflow(uint32_t amount, void *) { last_clock -= amount; }

void speed_add_tick_debt(int ticks) { tick_debt.fetch_add(ticks); }

void speed_timer_isr(void) {
  int debt = tick_debt.load();
  while (debt < 0) {
    if (tick_debt.compare_exchange_weak(debt, debt + 1)) return;  // the tick is swallowed
  }
  tick_counter.fetch_add(1);
}

int speed_active_limit(void) { return active_limit; }
int speed_tick_counter(void) { return tick_counter.load(); }
int speed_tick_debt(void) { return tick_debt.load(); }
