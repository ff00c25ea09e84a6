// The UI core: the hooks every other part of the program calls (error and message boxes,
// the JAM question, the question whether a disk image may grow, the refresh of the menus'
// values, the drive, tape and warp indicators), the UI's settings, its start-up and exit
// steps and the main-menu run that the menu key opens between two CPU instructions.
// Every box leaves the emulated screen for the 80x25 text screen and comes back; without
// a window (console mode, tests) a box's text goes to the log instead and nothing waits.
// The rest of the program reaches these through ui_component (ui_component.hpp).
#pragma once

#include "platform/ui_component.hpp"

// The record of these functions (the initial value of ui_component).
extern const ui_component_t ui_component_tui;

int ui_resources_register(void);
int ui_options_register(void);
int ui_init_early(int argc, char **argv);
int ui_init_tui(void);
int ui_init_finish(void);
void ui_print_banner(void);

void ui_main_menu(int first_key);
void ui_report_error_text(const char *text);
int ui_ask_jam_action_text(const char *text);
int ui_ask_extend_image(int unit);
void ui_refresh_menu_values(void);

void ui_set_drive_indicators(int enable_mask, const int *led_colors);
void ui_set_drive_track(int drive, int base, int half_track);
void ui_set_drive_leds(int drive, int pwm1, int pwm2);
void ui_set_tape_present(int present);
void ui_set_tape_motor(int on);
void ui_set_tape_control(int control);
void ui_set_tape_counter(int counter);
// A notification that needs nothing here.
void ui_tape_image_changed(const char *name);
void ui_set_warp_led(int on);
void ui_update_keyboard_leds(void);

// Keyboard LED masks (bit 0 Scroll Lock for warp, bit 2 Caps Lock for drive activity):
// the one wanted and the one last sent (-1 before the first).
int ui_keyboard_leds_wanted(void);
int ui_keyboard_leds_sent(void);

// 1 when boxes are shown in the window (the text UI is up and a window exists).
int ui_boxes_in_window(void);
// The title the main menu showed last (tests).
const char *ui_last_menu_title(void);
