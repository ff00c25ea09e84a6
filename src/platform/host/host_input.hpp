// The host's PC joysticks and mouse (the keyboard is host_keyboard.hpp), reached through
// one record each. Neither is driven on this host yet: the records hold their absent
// forms, which say once that the device is not available. Driving one means filling
// its record with the real functions and deleting the absent form in host_input.cpp.
#pragma once

typedef struct host_joystick_s {
  // Options of the PC joysticks: 0, or -1 when they cannot be registered.
  int (*options_register)(void);
  // 0, or -1 when no PC joystick can be read.
  int (*init)(void);
  // Reads the PC joysticks into the joystick latches; once per frame.
  void (*poll)(void);
  void (*close)(void);
} host_joystick_t;

typedef struct host_mouse_s {
  // 0, or -1 when there is no mouse.
  int (*init)(void);
  // Hands the mouse buttons to the joystick fire line from now on.
  void (*enable_callback)(void);
  // The position in mouse counts; without a mouse both read 255, as the pot lines of a
  // port without a mouse do.
  int (*get_x)(void);
  int (*get_y)(void);
} host_mouse_t;

extern host_joystick_t host_joystick;
extern host_mouse_t host_mouse;

// The absent forms, for tests that put their own device in place and back.
extern const host_joystick_t host_joystick_absent;
extern const host_mouse_t host_mouse_absent;
