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

// Key numbers (0-107) are the set-1 make codes with the E0-prefixed keys moved to
// 0x59-0x6B (platform/kbd.hpp); keymap files and joystick keysets use them.
// Keymap files store key numbers as decimal numbers: 0 when the text is no number.
long kbd_name_to_keynum(const char *text);
// The number in decimal, in one buffer that the next call overwrites.
const char *kbd_keynum_to_name(long keynum);
// The 9 keys of a keyset (fire, SW, S, SE, W, E, NW, N, NE): right Ctrl and the keypad.
void kbd_default_joystick_keys(int *keys);
