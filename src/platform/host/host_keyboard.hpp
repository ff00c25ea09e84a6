// The host keyboard as a PC keyboard: Allegro's key codes become the set-1 scan-code
// bytes a PC keyboard sends (E0 before the extended keys, the six-byte sequence for
// Pause) and go into the keyboard port's ring (kbd_port.hpp). Allegro calls its
// low-level callback on its own thread; nothing else is done there.
#pragma once

#include <cstdint>

// Set-1 bytes of one Allegro key event (code 1-126, bit 7 of the callback's value set
// for a release) into out (room for 6): their number, 0 for keys a PC keyboard lacks.
unsigned int host_scancode_to_set1(int allegro_code, bool release, uint8_t *out);

// The callback itself: translates and pushes into the port.
void host_keyboard_event(int allegro_scancode);

// Installs Allegro's keyboard with the low-level callback when a window system is in
// use; nothing otherwise (console mode, tests). Stop removes it again.
void host_keyboard_start(void);
void host_keyboard_stop(void);
