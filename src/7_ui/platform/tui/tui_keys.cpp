// The keyboard "BIOS" of the dialogs; see tui_keys.hpp.
#include "platform/tui/tui_keys.hpp"

#include <unistd.h>

#include <cstdint>

#include "host/kbd_port.hpp"

// Turns set-1 keyboard bytes into key codes and hands them out one at a time. Bytes arrive from
// the port handler or the feed function, pass through a small state machine that remembers
// prefixes and modifiers, and end as codes in a ring buffer. Callers read through a replaceable
// pair of function pointers. The keyboard's own pair empties the ring first and asks the port for
// more bytes only when the ring is empty and the port's handler is the one defined here.
void (*tui_key_wait_hook)(void) = nullptr;

namespace {

// Characters of the US layout by set-1 make code, plain and shifted.
struct char_table_t {
  char plain[0x59];
  char shifted[0x59];
};

constexpr char_table_t make_char_table() {
  char_table_t t{};
  const char *row1 = "1234567890-=", *row1s = "!@#$%^&*()_+";
  // The position in the string gives the make code: '3' is index 2 and lands at 0x04. The loop
  // stops at the plain row's end, so the shifted row must be as long. Entries left at 0 type
  // nothing.
  for (int i = 0; row1[i]; i++) {
    t.plain[0x02 + i] = row1[i];
    t.shifted[0x02 + i] = row1s[i];
  }
  const char *row2 = "qwertyuiop[]", *row2s = "QWERTYUIOP{}";
  for (int i = 0; row2[i]; i++) {
    t.plain[0x10 + i] = row2[i];
    t.shifted[0x10 + i] = row2s[i];
  }
  const char *row3 = "asdfghjkl;'`", *row3s = "ASDFGHJKL:\"~";
  for (int i = 0; row3[i]; i++) {
    t.plain[0x1e + i] = row3[i];
    t.shifted[0x1e + i] = row3s[i];
  }
  t.plain[0x2b] = '\\';
  t.shifted[0x2b] = '|';
  const char *row4 = "zxcvbnm,./", *row4s = "ZXCVBNM<>?";
  for (int i = 0; row4[i]; i++) {
    t.plain[0x2c + i] = row4[i];
    t.shifted[0x2c + i] = row4s[i];
  }
  t.plain[0x37] = t.shifted[0x37] = '*';
  t.plain[0x39] = t.shifted[0x39] = ' ';
  t.plain[0x4a] = t.shifted[0x4a] = '-';
  t.plain[0x4e] = t.shifted[0x4e] = '+';
  t.plain[0x56] = '\\';
  t.shifted[0x56] = '|';
  return t;
}
constexpr char_table_t chars = make_char_table();

constexpr unsigned int BUFFER_SIZE = 64;
int buffer[BUFFER_SIZE];
// Both only count up between resets, so head - tail is the number of waiting keys. The
// power-of-two buffer size keeps the slot index right when the counters overflow.
unsigned int head = 0, tail = 0;

bool prefix = false;
unsigned int pause_skip = 0;
bool shift_left = false, shift_right = false, ctrl = false, alt = false, caps = false;

void push(int key) {
  if (head - tail >= BUFFER_SIZE) return;  // a full BIOS buffer drops the key
  buffer[head % BUFFER_SIZE] = key;
  head++;
}

void decode(uint8_t byte) {
  if (pause_skip > 0) {
    pause_skip--;
    return;
  }
  if (byte == 0xe0) {
    prefix = true;
    return;
  }
  if (byte == 0xe1) {
    // Pause sends E1 1D 45 E1 9D C5. Skipping the five bytes after E1 keeps the 1D in it from
    // setting ctrl.
    pause_skip = 5;
    return;
  }
  const bool extended = prefix;
  prefix = false;
  const bool release = (byte & 0x80) != 0;
  const unsigned int code = byte & 0x7f;
  switch (code) {
    case 0x2a:
      if (!extended) shift_left = !release;  // E0 2A is the fake shift of the extended keys
      return;
    case 0x36: shift_right = !release; return;
    case 0x1d: ctrl = !release; return;
    case 0x38: alt = !release; return;
    case 0x3a:
      if (!release) caps = !caps;
      return;
    default: break;
  }
  // Must follow the switch, which needs the releases of the modifiers; other keys count on the
  // press only.
  if (release) return;
  if (code == 0x01) {
    push(TUI_KEY_ESC);
    return;
  }
  // Tested before the extended codes, so the keypad's Enter (E0 1C) gives 13 as well.
  if (code == 0x1c) {
    push(TUI_KEY_ENTER);
    return;
  }
  if (code == 0x0e) {
    push(TUI_KEY_BACKSPACE);
    return;
  }
  if (code == 0x0f) {
    push(TUI_KEY_TAB);
    return;
  }
  // The cursor block and the keypad (with Num Lock off, as the keypad is here): the
  // extended codes.
  if (extended || (code >= 0x47 && code <= 0x53 && code != 0x4a && code != 0x4e) || (code >= 0x3b && code <= 0x44) ||
      code == 0x57 || code == 0x58) {
    if (extended && code == 0x35) {
      push('/');
      return;
    }
    push(0x100 + static_cast<int>(code));
    return;
  }
  // Keeps the index inside the tables, which end at 0x58.
  if (code >= 0x59) return;
  if (alt) {
    push(0x100 + static_cast<int>(code));
    return;
  }
  const bool shift = shift_left || shift_right;
  char c = shift ? chars.shifted[code] : chars.plain[code];
  if (c == 0) return;
  // Applied after the table is chosen, so Shift with Caps Lock types a small letter, and digits
  // and signs are unaffected.
  if (caps && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) c = static_cast<char>(c ^ 0x20);
  if (ctrl && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    // Ctrl+C: 0x63 & 0x1f = 3.
    push((c & 0x1f));
    return;
  }
  push(static_cast<unsigned char>(c));
}

void bios_handler(void) {
  decode(kbd_port_read_data());
  kbd_port_write_pic(0x20);
}

bool take(int *key) {
  if (head == tail) {
    // The bytes the host delivered meanwhile reach the decoder only while it owns the
    // keyboard.
    if (kbd_port_get_vector() == bios_handler) kbd_port_dispatch();
    if (head == tail) return false;
  }
  *key = buffer[tail % BUFFER_SIZE];
  tail++;
  return true;
}

int keyboard_read(void) {
  int key = 0;
  while (!take(&key)) {
    if (tui_key_wait_hook) tui_key_wait_hook();
    usleep(1000);
  }
  return key;
}

int keyboard_pending(void) {
  if (head != tail) return 1;
  if (kbd_port_get_vector() == bios_handler) kbd_port_dispatch();
  return head != tail ? 1 : 0;
}

}  // namespace

const tui_key_source_t tui_key_source_keyboard = {
    .read = keyboard_read,
    .pending = keyboard_pending,
};

tui_key_source_t tui_key_source = tui_key_source_keyboard;

int tui_read_key(void) { return tui_key_source.read(); }
int tui_key_pending(void) { return tui_key_source.pending(); }

void tui_keys_install_bios(void) {
  // A handler that is already installed is left in place.
  if (kbd_port_get_vector() == nullptr) kbd_port_set_vector(bios_handler);
}

void tui_keys_feed_byte(unsigned char byte) { decode(byte); }

void tui_keys_reset(void) {
  head = tail = 0;
  prefix = false;
  pause_skip = 0;
  shift_left = shift_right = ctrl = alt = caps = false;
}
