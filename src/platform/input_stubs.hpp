// Stand-ins for the platform's PC joystick and mouse services until the host input
// layer drives them (the keyboard is platform/kbd.hpp).
#pragma once

// PC joysticks: settings JoyDevice1, JoyDevice2 (0 none, 1-3 keysets 0-2, 4-5 PC
// joysticks 1-2) and HwJoyType. No PC joystick is read on this host.
int pcjoy_resources_register(void);
int pcjoy_init(void);
void pcjoy_poll(void);

// The host mouse: none is present until the host layer drives one, so the position reads
// 255 and no button callback is installed.
void pcmouse_init(void);
void pcmouse_enable_callback(void);
int pcmouse_get_x(void);
int pcmouse_get_y(void);

// Test control: a mouse position as the host layer will report it.
void pcmouse_stub_set_position(int x, int y);
