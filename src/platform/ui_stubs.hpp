// Stand-ins for the text UI, text console and PC joystick hooks that start-up
// and shutdown call, until those parts of the platform are built.
#pragma once

int ui_resources_register(void);
int ui_options_register(void);

// Early UI start-up before the configuration file (Ctrl-C raising SIGINT, status bar).
int ui_init_late(int argc, char **argv);
// The text UI proper (not in console mode).
int ui_init(void);
// Text console (outside SID player mode).
int doscon_init(void);
// Last step of the component initialisation.
void ui_init_finish(void);

// Shows the JAM message; the text UI always answers 1.
int ui_ask_jam_action(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Shutdown steps.
void doscon_close_all(void);
void ui_shutdown(void);
void ui_resources_release(void);
