// Stand-ins for the platform's keyboard, PC joystick and mouse services until the host
// input layer exists. Key numbers are PC set-1 scan codes; E0-prefixed keys have their
// own numbers above 88 (96 keypad Enter, 97 right Ctrl, 98 keypad '/', 100 right Alt,
// 102 Home, 103 Up, 104 Page Up, 105 Left, 106 Right, 107 End, 108 Down, 109 Page Down,
// 110 Insert, 111 Delete).
#pragma once

// Keyboard start-up: clears the emulated keyboard. No host interrupt exists here: host
// key events come from the main loop. Result 0.
int kbd_init(void);
// The nine numeric-keypad keys of keyset 0 in direction-index order (fire first).
void kbd_default_joystick_keys(int *keyset);
// Text of a key number for keymap files: the decimal number, in one buffer that the next
// call overwrites.
const char *kbd_keynum_to_name(long keynum);
// Key number of a keymap file's key field: the text read as a decimal integer, 0 when
// it is not a number.
long kbd_name_to_keynum(const char *name);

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
