// The host's PC joysticks and mouse through Allegro's drivers (the keyboard is
// host_keyboard.hpp). The mouse is reached by the machine's 1351 through a record; its
// button changes arrive on Allegro's input thread and wait, in a small lock-free queue,
// for the main loop to take them. Joysticks are polled from the main loop. Without a
// window system no driver can be installed: no joystick is present and the mouse reads
// as absent. Tests put their own devices into the records and the Allegro ones back.
#pragma once

#include <cstdint>

typedef struct host_mouse_s {
  // Installs the mouse driver ("Attempting to initialize the mouse driver... ", then
  // "Mouse is available." or "Mouse initialization failed!", an error the terminal shows
  // only while the 1351's emulation is on): 0, or -1 without a mouse.
  int (*init)(void);
  // The button callback on (the 1351's emulation is on and a mouse is there) or off.
  void (*enable_callback)(int on);
  // The 1351's position registers: (X >> 1) & 0x7e and ((~Y) >> 1) & 0x7e of the 8-bit
  // accumulators the mouse's counts (divided by three) move; 255 without a mouse or
  // while the emulation is off.
  int (*get_x)(void);
  int (*get_y)(void);
  // Mickeys since the last call (the driver's own counters).
  void (*read_mickeys)(int *x, int *y);
} host_mouse_t;

extern host_mouse_t host_mouse;
extern const host_mouse_t host_mouse_allegro;

// Button changes the callback queued: bit 0 left down, bit 1 left up, bit 2 right down,
// bit 3 right up, one entry per callback; false when none waits.
bool host_mouse_take_buttons(unsigned int *changes);
// The callback's work, also for tests: queues the changes of one call of Allegro's
// mouse callback (MOUSE_FLAG_*) and notes movement.
void host_mouse_callback_flags(int flags);

typedef struct host_joystick_s {
  // Installs the driver with that id (0 removes it): 0, or -1 when it cannot be, among
  // them every id this host has no driver for (-1, autodetect, takes what it finds).
  int (*install)(int driver_id);
  void (*remove)(void);
  // Joysticks the driver found.
  int (*count)(void);
  void (*poll)(void);
  // The first stick and first two buttons of joystick n: bit 0 up, 1 down, 2 left,
  // 3 right, 4 fire.
  uint8_t (*read)(int n);
} host_joystick_t;

extern host_joystick_t host_joystick;
extern const host_joystick_t host_joystick_allegro;
