// The PC keyboard: the program's own keyboard interrupt handler turns set-1 scan codes
// into key numbers, keeps the modifier keys, turns hotkeys into commands on a queue and
// passes every other key to the emulated keyboard. The queue is run once per frame from
// the frame end, in the main loop. Key numbers (0-107) are the set-1 make codes, with
// the E0-prefixed keys moved to 0x59-0x6B; keymap files and joystick keysets use them.
#pragma once

#include <cstdint>

#include "host/host_keyboard.hpp"

#define KBD_NUM_KEYS 108
#define KBD_COMMAND_QUEUE_SIZE 256

// Key numbers the handler itself looks at.
#define KBD_KEY_ESC 0x01
#define KBD_KEY_LEFT_CTRL 0x1d
#define KBD_KEY_LEFT_SHIFT 0x2a
#define KBD_KEY_RIGHT_SHIFT 0x36
#define KBD_KEY_LEFT_ALT 0x38
#define KBD_KEY_SCROLL_LOCK 0x46
#define KBD_KEY_PAUSE 0x65

// The keys behind the E0 prefix. Keymap files (C64/dos_pos.okb, C64/dos_sym.okb) name
// them by these numbers, in decimal.
#define KBD_KEY_HOME 0x59          // 89
#define KBD_KEY_UP 0x5a            // 90
#define KBD_KEY_PAGE_UP 0x5b       // 91
#define KBD_KEY_LEFT 0x5c          // 92
#define KBD_KEY_RIGHT 0x5d         // 93
#define KBD_KEY_END 0x5e           // 94
#define KBD_KEY_DOWN 0x5f          // 95
#define KBD_KEY_PAGE_DOWN 0x60     // 96
#define KBD_KEY_INSERT 0x61        // 97
#define KBD_KEY_DELETE 0x62        // 98
#define KBD_KEY_KEYPAD_ENTER 0x63  // 99
#define KBD_KEY_RIGHT_CTRL 0x64    // 100
#define KBD_KEY_KEYPAD_SLASH 0x67  // 103
#define KBD_KEY_RIGHT_ALT 0x68     // 104
#define KBD_KEY_LEFT_WIN 0x6a      // 106
#define KBD_KEY_RIGHT_WIN 0x6b     // 107

// Modifier byte.
#define KBD_MOD_LEFT_CTRL 0x01
#define KBD_MOD_RIGHT_CTRL 0x02
#define KBD_MOD_LEFT_SHIFT 0x04
#define KBD_MOD_RIGHT_SHIFT 0x08
#define KBD_MOD_LEFT_ALT 0x10
#define KBD_MOD_RIGHT_ALT 0x20

// Commands of the queue.
enum {
  KBD_CMD_MENU = 0,  // argument: the first key typed into the menu, or 0
  KBD_CMD_SOFT_RESET = 1,
  KBD_CMD_HARD_RESET = 2,
  KBD_CMD_TOGGLE_WARP = 5,
  KBD_CMD_PAUSE = 6,
  KBD_CMD_FLIP_NEXT = 7,
  KBD_CMD_FLIP_PREVIOUS = 8,
  KBD_CMD_FLIP_ADD = 9,
  KBD_CMD_FLIP_REMOVE = 10,
  KBD_CMD_TOGGLE_STATUSBAR = 11,
  KBD_CMD_DATASETTE_PLAY = 12,
  KBD_CMD_DATASETTE_STOP = 13,
  KBD_CMD_DATASETTE_FORWARD = 14,
  KBD_CMD_DATASETTE_REWIND = 15,
  KBD_CMD_DATASETTE_RECORD = 16,
};

typedef struct kbd_command_s {
  int32_t command;
  int32_t argument;
} kbd_command_t;

// Start-up: kbd_init runs kbd_init_interrupts, which registers kbd_atexit_restore as an
// exit handler, empties the queue and installs the handler. Result 0.
int kbd_init(void);
void kbd_init_interrupts(void);
// Takes the keyboard from the BIOS (vector 9); clears the emulated keyboard matrix and
// the modifier byte. Also after every text-mode dialog.
void kbd_install_handler(void);
// Gives the keyboard back to the BIOS (before every text-mode dialog and at exit).
void kbd_restore_handler(void);
void kbd_atexit_restore(void);

// The handler of one keyboard interrupt: reads port 0x60 and acknowledges.
void kbd_interrupt_handler(void);

// Appends a command; dropped while 256 are queued.
void kbd_queue_command(int command, int argument);
// Once per frame: takes the waiting keyboard bytes, then runs every queued command in
// order (also those queued meanwhile) and empties the queue.
void kbd_flush_commands(void);
// Queue inspection (tests).
unsigned int kbd_command_count(void);
kbd_command_t kbd_command_at(unsigned int index);

// CPU trap of command 0: opens the main menu with the argument as the first key.
void kbd_menu_trap(uint16_t pc, void *data);
void kbd_set_pause_callback(void (*callback)(void));

// Where passed-on keys go: the emulated keyboard (keyboard_press_keysym and
// keyboard_release_keysym) unless tests put their own in place; none restores it.
void kbd_set_key_sink(void (*press)(int keynum), void (*release)(int keynum));

// Modifier byte (see KBD_MOD_*).
uint8_t kbd_modifiers(void);

// The key's name for the user ("Unknown" outside 0-107).
const char *kbd_key_name(int keynum);

// Waits for one key to be pressed and released and returns its number; 0 when the grab
// handler cannot be installed. While it waits nothing else sees the keyboard.
int kbd_grab_key(void);
