// The text UI (menus, dialogs, status bar, text console) as the rest of the program
// reaches it: one record of entries. The text UI is not built yet, so the record holds
// its absent form: each entry says once that the text UI is not available and does what
// a program without it does (errors go to the log, the status bar is off, start-up steps
// succeed). Building the text UI means filling this record with its functions and
// deleting ui_component.cpp's absent form.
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
  // The JAM question: MACHINE_JAM_ACTION_*; without the text UI the answer is a reset.
  int (*ask_jam_action)(const char *text);
  void (*console_close_all)(void);
  void (*shutdown)(void);
  void (*resources_release)(void);
  // Status bar.
  int (*statusbar_enabled)(void);
  void (*statusbar_show_speed)(double percent, double fps, int warp);
  void (*statusbar_set_auto)(int lines);
  void (*statusbar_forget_targets)(void);
  void (*statusbar_add_target)(void *bitmap);
  void (*statusbar_set_width)(int width);
  void (*statusbar_alloc_colors)(int first_index);
  void (*statusbar_show)(void);
  // Hooks of the keyboard commands, the frame pacing and the display.
  void (*main_menu)(int first_key);
  void (*set_warp_led)(int on);
  void (*update_keyboard_leds)(void);
  // An error for the user; without a dialog it goes to the log.
  void (*report_error)(const char *text);
  // Hooks of event recording and playback.
  void (*show_status_text)(const char *text, int flag);
  void (*event_recording_changed)(int on);
  void (*event_playback_changed)(int on, const char *version);
  void (*event_time_mark)(unsigned int current, unsigned int total);
} ui_component_t;

// The record in use, and its absent form (tests put their own entries in and back).
extern ui_component_t ui_component;
extern const ui_component_t ui_component_absent;
