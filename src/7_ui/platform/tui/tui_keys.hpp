// Keys of the menus and dialogs, as a PC's keyboard BIOS delivers them: a character code
// for the keys that type one (Enter 13, Esc 27, Backspace 8, Tab 9), 0x100 plus the
// scan code for the others and for Alt with a key (Home 0x147, Up 0x148, Left 0x14B,
// Right 0x14D, End 0x14F, Down 0x150, Del 0x153). While a dialog runs the keyboard
// belongs to the "BIOS": the handler below, installed as the keyboard port's handler
// whenever the emulation's own handler is not, turns the host's set-1 bytes into such
// codes (US layout). Tests put a script of their own in the key source.
#pragma once

#define TUI_KEY_BACKSPACE 8
#define TUI_KEY_TAB 9
#define TUI_KEY_ENTER 13
#define TUI_KEY_ESC 27
#define TUI_KEY_SPACE 32
#define TUI_KEY_F1 0x13b
#define TUI_KEY_HOME 0x147
#define TUI_KEY_UP 0x148
#define TUI_KEY_PAGE_UP 0x149
#define TUI_KEY_LEFT 0x14b
#define TUI_KEY_RIGHT 0x14d
#define TUI_KEY_END 0x14f
#define TUI_KEY_DOWN 0x150
#define TUI_KEY_PAGE_DOWN 0x151
#define TUI_KEY_INSERT 0x152
#define TUI_KEY_DELETE 0x153

typedef struct tui_key_source_s {
  // The next key, waiting for one (the window is kept drawn meanwhile).
  int (*read)(void);
  // 1 when a key is waiting.
  int (*pending)(void);
} tui_key_source_t;

// The source in use, and the keyboard's (tests put their own in and back).
extern tui_key_source_t tui_key_source;
extern const tui_key_source_t tui_key_source_keyboard;

int tui_read_key(void);
int tui_key_pending(void);

// The keyboard "BIOS": made the keyboard port's handler before the emulation's handler
// is first installed, so that giving the keyboard back hands it to this decoder.
void tui_keys_install_bios(void);
// One set-1 byte through the decoder (tests); keys go to the buffer read above.
void tui_keys_feed_byte(unsigned char byte);
// Drops the decoder's buffered keys and modifier state.
void tui_keys_reset(void);

// Called while a key is waited for, about every millisecond (the UI keeps the window
// drawn and carries out a quit the window asked for); none: nothing.
extern void (*tui_key_wait_hook)(void);
