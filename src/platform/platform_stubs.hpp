// Stand-ins for the services that the keyboard commands, the frame pacing and the
// display call in components not built yet: the status bar, the UI hooks, the flip list, the
// datasette and the sound core. Every definition is weak, so the real component replaces
// it as soon as it is linked in; each declaration goes away with its component.
#pragma once

// Status bar.
int statusbar_enabled(void);
void statusbar_show_speed(double percent, double fps, int warp);
void statusbar_set_auto(int lines);
void statusbar_forget_targets(void);
void statusbar_add_target(void *bitmap);
void statusbar_set_width(int width);
void statusbar_alloc_colors(int first_index);
void statusbar_show(void);

// UI hooks.
void ui_main_menu(int first_key);
void ui_set_warp_led(int on);
void ui_update_keyboard_leds(void);
void ui_report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Flip list of a unit.
void fliplist_attach_step(unsigned int unit, int forward);
void fliplist_append_current(unsigned int unit);
void fliplist_drop_entry(unsigned int unit, const char *name);

// Datasette keys: 0 stop, 1 play, 2 forward, 3 rewind, 4 record.
void datasette_command(int command);

// Sound core: the frame-end flush gives a tick correction for the frame timer.
int sound_flush(int relative_speed);
void sound_set_relative_speed(int percent);
void sound_set_warp(int on);
