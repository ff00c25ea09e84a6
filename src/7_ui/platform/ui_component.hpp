// The text UI (menus, dialogs, status bar, indicators) as the rest of the program
// reaches it: one record of entries, filled by the UI core (platform/ui.cpp). Tests put
// their own entries in and ui_component_tui back.
#pragma once


// Formatted forms of report_error and ask_jam_action.
void ui_report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ui_ask_jam_action(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

typedef struct ui_component_s {
  // Start-up and shutdown, in the order they run.
  int (*resources_register)(void);
  int (*options_register)(void);
  // Early start-up before the configuration file (Ctrl-C raising SIGINT, status bar).
  int (*init_late)(int argc, char **argv);
  // The text UI proper (not in console mode).
  int (*init)(void);
  // Text console (outside SID player mode).
  int (*console_init)(void);
  void (*init_finish)(void);
  // The JAM question: 0 reset, 1 hard reset, 2 monitor, other continue.
  int (*ask_jam_action)(const char *text);
  void (*console_close_all)(void);
  void (*shutdown)(void);
  void (*resources_release)(void);
  // Status bar.
  int (*statusbar_enabled)(void);
  void (*statusbar_show_speed)(double percent, double fps, int warp);
  // Hooks of the keyboard commands, the frame pacing and the display.
  void (*main_menu)(int first_key);
  void (*set_warp_led)(int on);
  void (*update_keyboard_leds)(void);
  // An error for the user; without a window it goes to the log.
  void (*report_error)(const char *text);
  // Whether the disk image of the unit may be extended to 40 tracks: 1 yes, 0 no.
  int (*ask_extend_image)(int unit);
  // After a change that a menu shows (attach, detach, a setting).
  void (*refresh_menu_values)(void);
  // Indicators of the drive core, the datasette and the tape front end: the drives shown
  // (bit 0 unit 8, bit 1 unit 9) with their LED colours (0 red, otherwise green), the
  // head's half track, the LEDs' PWM values; the tape's presence, motor, control (0 stop,
  // 1 play, 2 forward, 3 rewind, 4 record) and counter.
  void (*set_drive_indicators)(int enable_mask, const int *led_colors);
  void (*set_drive_track)(int drive, int base, int half_track);
  void (*set_drive_leds)(int drive, int pwm1, int pwm2);
  void (*set_tape_present)(int present);
  void (*set_tape_motor)(int on);
  void (*set_tape_control)(int control);
  void (*set_tape_counter)(int counter);
  // Hooks of event recording and playback.
  void (*show_status_text)(const char *text, int flag);
  void (*event_recording_changed)(int on);
  void (*event_playback_changed)(int on, const char *version);
  void (*event_time_mark)(unsigned int current, unsigned int total);
} ui_component_t;

// The record in use.
extern ui_component_t ui_component;
