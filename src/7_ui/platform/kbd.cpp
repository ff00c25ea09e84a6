// PC keyboard interrupt handler, hotkeys and command queue; see kbd.hpp.
#include "platform/kbd.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "c64/keyboard.hpp"
#include "base/log.hpp"
#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "host/host_keyboard.hpp"
#include "host/kbd_port.hpp"
#include "platform/ui_component.hpp"
#include "storage/storage_component.hpp"
#include "platform/speed.hpp"
#include "platform/tui/tui_keys.hpp"

namespace {

// Keys behind the 0xE0 prefix, indexed by the code that follows it. The right Alt key
// (E0 38) stays key 0 like every code not listed.
constexpr uint8_t extended_key(unsigned int code) {
  switch (code) {
    case 0x1c: return KBD_KEY_KEYPAD_ENTER;
    case 0x1d: return KBD_KEY_RIGHT_CTRL;
    case 0x35: return KBD_KEY_KEYPAD_SLASH;
    case 0x47: return KBD_KEY_HOME;
    case 0x48: return KBD_KEY_UP;
    case 0x49: return KBD_KEY_PAGE_UP;
    case 0x4b: return KBD_KEY_LEFT;
    case 0x4d: return KBD_KEY_RIGHT;
    case 0x4f: return KBD_KEY_END;
    case 0x50: return KBD_KEY_DOWN;
    case 0x51: return KBD_KEY_PAGE_DOWN;
    case 0x52: return KBD_KEY_INSERT;
    case 0x53: return KBD_KEY_DELETE;
    case 0x5b: return KBD_KEY_LEFT_WIN;
    case 0x5c: return KBD_KEY_RIGHT_WIN;
    default: return 0;
  }
}

struct byte_table_t {
  uint8_t v[256];
};

constexpr byte_table_t make_extended_table() {
  byte_table_t t{};
  for (unsigned int i = 0; i < 256; i++) t.v[i] = extended_key(i);
  return t;
}
constexpr byte_table_t extended_table = make_extended_table();

// The character printed on a US keyboard key, for Alt+key menu shortcuts.
constexpr byte_table_t make_hotkey_chars() {
  byte_table_t t{};
  const char *digits = "1234567890-=";
  for (unsigned int i = 0; digits[i]; i++) t.v[0x02 + i] = static_cast<uint8_t>(digits[i]);
  const char *top = "QWERTYUIOP[]";
  for (unsigned int i = 0; top[i]; i++) t.v[0x10 + i] = static_cast<uint8_t>(top[i]);
  t.v[0x1c] = '\n';
  t.v[0x63] = '\n';
  const char *home = "ASDFGHJKL;'`";
  for (unsigned int i = 0; home[i]; i++) t.v[0x1e + i] = static_cast<uint8_t>(home[i]);
  t.v[0x2b] = '\\';
  const char *bottom = "ZXCVBNM,./";
  for (unsigned int i = 0; bottom[i]; i++) t.v[0x2c + i] = static_cast<uint8_t>(bottom[i]);
  t.v[0x37] = '*';
  t.v[0x39] = ' ';
  t.v[0x4a] = '-';
  t.v[0x4e] = '+';
  return t;
}
constexpr byte_table_t hotkey_chars = make_hotkey_chars();

static_assert(extended_table.v[0x4b] == 0x5c && extended_table.v[0x38] == 0);
static_assert(hotkey_chars.v[0x32] == 'M' && hotkey_chars.v[0x1a] == '[' && hotkey_chars.v[0x35] == '/');

const char *const key_names[KBD_NUM_KEYS] = {
    "None", "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab",
    "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "{", "}", "Enter", "Left Ctrl", "A", "S",
    "D", "F", "G", "H", "J", "K", "L", ";", "'", "`", "Left Shift", "\\", "Z", "X", "C", "V",
    "B", "N", "M", ",", ".", "/", "Right Shift", "Numpad *", "Left Alt", "Space", "Caps Lock", "F1", "F2", "F3",
    "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Num Lock", "Scroll Lock", "Numpad 7", "Numpad 8", "Numpad 9",
    "Numpad -", "Numpad 4", "Numpad 5", "Numpad 6", "Numpad +", "Numpad 1", "Numpad 2", "Numpad 3",
    "Numpad 0", "Numpad .", "SysReq", "85", "86", "F11", "F12", "Home", "Up", "PgUp", "Left", "Right",
    "End", "Down", "PgDown", "Ins", "Del", "Numpad Enter", "Right Ctrl", "Pause", "PrtScr", "Numpad /",
    "Right Alt", "Break", "Left Win95", "Right Win95",
};
static_assert(sizeof key_names / sizeof key_names[0] == KBD_NUM_KEYS);

struct hotkey_t {
  uint8_t key;
  uint8_t command;
};
// Left Ctrl + left Alt.
constexpr hotkey_t ctrl_alt_hotkeys[] = {
    {0x3e, KBD_CMD_DATASETTE_RECORD}, {0x3f, KBD_CMD_DATASETTE_PLAY}, {0x40, KBD_CMD_DATASETTE_REWIND},
    {0x41, KBD_CMD_DATASETTE_FORWARD}, {0x42, KBD_CMD_DATASETTE_STOP}, {0x58, KBD_CMD_HARD_RESET},
};
// Either Alt.
constexpr hotkey_t alt_hotkeys[] = {
    {0x3b, KBD_CMD_FLIP_NEXT},        {0x3c, KBD_CMD_FLIP_PREVIOUS}, {0x3d, KBD_CMD_FLIP_ADD},
    {0x3e, KBD_CMD_FLIP_REMOVE},      {0x3f, KBD_CMD_TOGGLE_STATUSBAR}, {0x58, KBD_CMD_SOFT_RESET},
    {KBD_KEY_PAUSE, KBD_CMD_PAUSE},
};

template <size_t N>
int hotkey_command(const hotkey_t (&table)[N], int key) {
  for (const hotkey_t &h : table)
    if (h.key == key) return h.command;
  return -1;
}

uint8_t modifier_bit(int key) {
  switch (key) {
    case KBD_KEY_LEFT_CTRL: return KBD_MOD_LEFT_CTRL;
    case KBD_KEY_RIGHT_CTRL: return KBD_MOD_RIGHT_CTRL;
    case KBD_KEY_LEFT_SHIFT: return KBD_MOD_LEFT_SHIFT;
    case KBD_KEY_RIGHT_SHIFT: return KBD_MOD_RIGHT_SHIFT;
    case KBD_KEY_LEFT_ALT: return KBD_MOD_LEFT_ALT;
    case KBD_KEY_RIGHT_ALT: return KBD_MOD_RIGHT_ALT;
    default: return 0;
  }
}

// Interrupt-side state.
kbd_command_t queue[KBD_COMMAND_QUEUE_SIZE];
unsigned int queue_count;
uint8_t modifiers;
unsigned int prefix_count;  // pending 0xE0 bytes
unsigned int skip_count;    // bytes of the Pause sequence still to ignore

void (*key_press)(int) = keyboard_press_keysym;
void (*key_release)(int) = keyboard_release_keysym;
void (*pause_callback)(void);
kbd_port_handler_t saved_vector;
bool exit_handler_registered;

// What the emulated machine was last told of each key number, and at which frame end.
// A press and its release that arrive in one frame would otherwise reach the keyboard
// matrix together, and the machine would never see the key: a change of a key waits
// until the frame end after next from the last one, so every key stays down and up for
// at least two frames less the latch delay, longer than the C64's 60 Hz keyboard scan.
// The bytes behind a waiting one wait with it, so the order of keys is kept.
constexpr unsigned int KEY_CHANGE_FRAMES = 2;
struct key_state_t {
  bool down;
  bool changed;  // frame holds the frame end of the last change
  unsigned int frame;
};
key_state_t key_states[128];
unsigned int frame_ends;

void forget_key_states() {
  for (key_state_t &k : key_states) k = {};
}

void note_key_change(int key, bool down) {
  key_states[key & 0x7f] = {down, true, frame_ends};
}

// Grab handler state.
volatile int grab_pressed;
volatile int grab_result;
kbd_port_handler_t grab_previous;
unsigned int grab_prefix_count;
unsigned int grab_skip_count;

// Shared by both handlers: the byte of this interrupt as (key, release), or false when
// the byte only feeds the prefix or the Pause skip. Every byte but 0xE0 ends a pending
// prefix, so the translation only ever applies to the byte right after it.
bool decode_byte(uint8_t byte, unsigned int &prefix, unsigned int &skip, int &key, bool &release) {
  if (skip > 0) {
    skip--;
    prefix = 0;
    return false;
  }
  if (byte == 0xe0) {
    prefix++;
    return false;
  }
  if (byte == 0xe1) {
    // Pause: E1 1D 45 E1 9D C5, and no release ever follows.
    skip = 5;
    key = KBD_KEY_PAUSE;
    release = false;
  } else {
    release = (byte & 0x80) != 0;
    key = byte & 0x7f;
    if (prefix == 1) key = extended_table.v[key];
  }
  prefix = 0;
  return true;
}

void handle_press(int key) {
  modifiers |= modifier_bit(key);
  if (key == KBD_KEY_ESC) {
    kbd_queue_command(KBD_CMD_MENU, 0);
    return;
  }
  if (key == KBD_KEY_SCROLL_LOCK) {
    kbd_queue_command(KBD_CMD_TOGGLE_WARP, 0);
    return;
  }
  if ((modifiers & (KBD_MOD_LEFT_CTRL | KBD_MOD_LEFT_ALT)) == (KBD_MOD_LEFT_CTRL | KBD_MOD_LEFT_ALT)) {
    int command = hotkey_command(ctrl_alt_hotkeys, key);
    if (command >= 0) kbd_queue_command(command, 0);
    return;
  }
  if (modifiers & (KBD_MOD_LEFT_ALT | KBD_MOD_RIGHT_ALT)) {
    int command = hotkey_command(alt_hotkeys, key);
    if (command >= 0) {
      kbd_queue_command(command, 0);
    } else {
      uint8_t c = hotkey_chars.v[key];
      if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) kbd_queue_command(KBD_CMD_MENU, c);
    }
    return;
  }
  note_key_change(key, true);
  key_press(key);
}

void handle_release(int key) {
  modifiers &= static_cast<uint8_t>(~modifier_bit(key));
  if (modifiers & (KBD_MOD_LEFT_ALT | KBD_MOD_RIGHT_ALT)) return;
  note_key_change(key, false);
  key_release(key);
}

void kbd_grab_interrupt_handler(void) {
  uint8_t byte = kbd_port_read_data();
  int key = 0;
  bool release = false;
  if (decode_byte(byte, grab_prefix_count, grab_skip_count, key, release)) {
    if (!release && grab_pressed == 0) {
      grab_pressed = key;
      // Pause sends no release: it is taken at once.
      if (key == KBD_KEY_PAUSE) grab_result = key;
    } else if (release && key == grab_pressed && grab_result == 0) {
      grab_result = key;
    }
  }
  // The next byte already belongs to the handler the grab replaced (after the rest of a
  // Pause sequence).
  if (grab_result != 0 && grab_skip_count == 0) kbd_port_set_vector(grab_previous);
  kbd_port_write_pic(0x20);
}

// Whether the key event the next waiting bytes make must wait for a later frame end: it
// would change a key the machine has had for less than two frames. A repeated press of
// a held key, or a release of one the machine never got, changes nothing and goes on.
bool next_key_change_waits() {
  if (skip_count > 0) return false;  // the rest of a Pause sequence
  unsigned int prefix = prefix_count, at = 0;
  uint8_t byte = 0;
  for (;;) {
    if (!kbd_port_peek(at, &byte)) return false;
    if (byte != 0xe0) break;
    prefix++;
    at++;
  }
  int key;
  bool release = false;
  if (byte == 0xe1) {
    key = KBD_KEY_PAUSE;
  } else {
    release = (byte & 0x80) != 0;
    key = byte & 0x7f;
    if (prefix == 1) key = extended_table.v[key];
  }
  const key_state_t &k = key_states[key];
  if (k.down != release) return false;
  return k.changed && frame_ends - k.frame < KEY_CHANGE_FRAMES;
}

}  // namespace

int kbd_init(void) {
  kbd_init_interrupts();
  return 0;
}

void kbd_init_interrupts(void) {
  if (kbd_port_get_vector() != kbd_interrupt_handler) saved_vector = kbd_port_get_vector();
  if (!exit_handler_registered) {
    std::atexit(kbd_atexit_restore);
    exit_handler_registered = true;
  }
  queue_count = 0;
  prefix_count = 0;
  skip_count = 0;
  kbd_install_handler();
  // The host's key events start flowing into the port once a handler owns it.
  host_keyboard_start();
}

void kbd_install_handler(void) {
  // Bytes that waited for the BIOS belong to the dialog that has just closed.
  kbd_port_discard();
  kbd_port_set_vector(kbd_interrupt_handler);
  keyboard_clear_matrix();
  modifiers = 0;
  forget_key_states();
}

void kbd_restore_handler(void) { kbd_port_set_vector(saved_vector); }

void kbd_atexit_restore(void) {
  kbd_restore_handler();
  host_keyboard_stop();
}

void kbd_interrupt_handler(void) {
  uint8_t byte = kbd_port_read_data();
  int key = 0;
  bool release = false;
  if (decode_byte(byte, prefix_count, skip_count, key, release)) {
    if (release)
      handle_release(key);
    else
      handle_press(key);
  }
  kbd_port_write_pic(0x20);
}

void kbd_queue_command(int command, int argument) {
  if (queue_count >= KBD_COMMAND_QUEUE_SIZE) return;
  queue[queue_count].command = command;
  queue[queue_count].argument = argument;
  queue_count++;
}

unsigned int kbd_command_count(void) { return queue_count; }

kbd_command_t kbd_command_at(unsigned int index) {
  if (index >= queue_count) return {-1, 0};
  return queue[index];
}

void kbd_flush_commands(void) {
  // The keyboard "interrupts" of this frame: the bytes the host delivered meanwhile,
  // up to a key change that has to wait for a later frame.
  frame_ends++;
  if (kbd_port_get_vector() == kbd_interrupt_handler)
    kbd_port_dispatch_until(next_key_change_waits);
  else
    kbd_port_dispatch();
  // The count is read again after every command: a command may queue another.
  for (unsigned int i = 0; i < queue_count; i++) {
    const kbd_command_t c = queue[i];
    switch (c.command) {
      case KBD_CMD_MENU:
        interrupt_request_trap(kbd_menu_trap, reinterpret_cast<void *>(static_cast<intptr_t>(c.argument)));
        break;
      case KBD_CMD_SOFT_RESET:
        speed_suspend_evaluation();
        maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_SOFT);
        break;
      case KBD_CMD_HARD_RESET:
        speed_suspend_evaluation();
        maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
        break;
      case KBD_CMD_TOGGLE_WARP: resource_toggle_bool("WarpMode", nullptr); break;
      case KBD_CMD_PAUSE:
        if (pause_callback) pause_callback();
        break;
      case KBD_CMD_FLIP_NEXT: storage_component.fliplist_attach_step(8, 1); break;
      case KBD_CMD_FLIP_PREVIOUS: storage_component.fliplist_attach_step(8, 0); break;
      case KBD_CMD_FLIP_ADD: storage_component.fliplist_append_current(8); break;
      case KBD_CMD_FLIP_REMOVE: storage_component.fliplist_drop_entry(8, nullptr); break;
      case KBD_CMD_TOGGLE_STATUSBAR: resource_assign_int("ShowStatusbar", ui_component.statusbar_enabled() ? 0 : 1); break;
      case KBD_CMD_DATASETTE_PLAY: storage_component.datasette_command(1); break;
      case KBD_CMD_DATASETTE_STOP: storage_component.datasette_command(0); break;
      case KBD_CMD_DATASETTE_FORWARD: storage_component.datasette_command(2); break;
      case KBD_CMD_DATASETTE_REWIND: storage_component.datasette_command(3); break;
      case KBD_CMD_DATASETTE_RECORD: storage_component.datasette_command(4); break;
      default: log_error(LOG_CHANNEL_DEFAULT, "Unknown keyboard command %d.", static_cast<int>(c.command)); break;
    }
  }
  queue_count = 0;
}

void kbd_menu_trap(uint16_t pc, void *data) {
  (void)pc;
  ui_component.main_menu(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void kbd_set_pause_callback(void (*callback)(void)) { pause_callback = callback; }

void kbd_set_key_sink(void (*press)(int keynum), void (*release)(int keynum)) {
  key_press = press ? press : keyboard_press_keysym;
  key_release = release ? release : keyboard_release_keysym;
}

uint8_t kbd_modifiers(void) { return modifiers; }

const char *kbd_key_name(int keynum) {
  if (keynum < 0 || keynum >= KBD_NUM_KEYS) return "Unknown";
  return key_names[keynum];
}

int kbd_grab_key(void) {
  grab_pressed = 0;
  grab_result = 0;
  grab_prefix_count = 0;
  grab_skip_count = 0;
  grab_previous = kbd_port_get_vector();
  kbd_port_set_vector(kbd_grab_interrupt_handler);
  while (grab_result == 0 || (kbd_port_get_vector() == kbd_grab_interrupt_handler && grab_skip_count > 0)) {
    if (kbd_port_dispatch() != 0) continue;
    // The window that asks for the key stays drawn while it waits.
    if (tui_key_wait_hook) tui_key_wait_hook();
    usleep(1000);
  }
  kbd_port_set_vector(grab_previous);
  return grab_result;
}
