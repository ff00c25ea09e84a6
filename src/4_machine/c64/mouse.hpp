// The Commodore 1351 proportional mouse: its buttons act on a joystick port (left as
// fire, right as up) and its position is read through the SID's potentiometer inputs.
#pragma once

#include <cstdint>

int mouse_resources_register(void);
int mouse_options_register(void);
void mouse_init(void);

// From the host mouse driver; do nothing during event playback.
void mouse_set_left_button(int pressed);
void mouse_set_right_button(int pressed);

// Potentiometer values for the SID's POTX and POTY.
uint8_t mouse_pot_x(void);
uint8_t mouse_pot_y(void);

// Settings Mouse (emulation on when not 0) and Mouseport (1 or 2).
extern int mouse_enabled;
extern int mouse_port;
