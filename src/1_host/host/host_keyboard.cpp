// Allegro key codes as set-1 scan codes; see host_keyboard.hpp.
#include "host/host_keyboard.hpp"

#include <allegro.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "host/kbd_port.hpp"

namespace {

// Set-1 make code of every Allegro key code; bit 8 marks the extended keys (E0 prefix).
constexpr unsigned int EXT = 0x100;
// Keys whose bytes are not a single make code.
constexpr unsigned int SPECIAL_PAUSE = 0x200;
constexpr unsigned int SPECIAL_PRTSCR = 0x201;

// Zero marks a key with no set-1 code. The entries are 16 bits wide because the flag and the
// special values lie above the byte: right Ctrl is stored as 0x11d.
struct key_table_t {
  uint16_t code[KEY_MAX];
};

// Runs at compile time, starting from an all-zero table, so a key not named below stays 0 and
// produces no bytes.
constexpr key_table_t make_key_table() {
  key_table_t t{};
  const uint8_t letters[26] = {0x1e, 0x30, 0x2e, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                               0x31, 0x18, 0x19, 0x10, 0x13, 0x1f, 0x14, 0x16, 0x2f, 0x11, 0x2d, 0x15, 0x2c};
  for (int i = 0; i < 26; i++) t.code[KEY_A + i] = letters[i];
  // On a PC keyboard 0 sits after 9, so it can't follow the formula of the next line, which gives
  // 0x02 for 1 and 0x0a for 9.
  t.code[KEY_0] = 0x0b;
  for (int i = 1; i <= 9; i++) t.code[KEY_0 + i] = static_cast<uint16_t>(0x01 + i);
  // Indexed by the keypad digit. The make codes follow the rows of the pad (7, 8, 9 are 0x47 to
  // 0x49), so they need a list and not a formula.
  const uint8_t pad[10] = {0x52, 0x4f, 0x50, 0x51, 0x4b, 0x4c, 0x4d, 0x47, 0x48, 0x49};
  for (int i = 0; i < 10; i++) t.code[KEY_0_PAD + i] = pad[i];
  for (int i = 0; i < 10; i++) t.code[KEY_F1 + i] = static_cast<uint16_t>(0x3b + i);
  t.code[KEY_F11] = 0x57;
  t.code[KEY_F12] = 0x58;
  t.code[KEY_ESC] = 0x01;
  t.code[KEY_TILDE] = 0x29;
  t.code[KEY_MINUS] = 0x0c;
  t.code[KEY_EQUALS] = 0x0d;
  t.code[KEY_BACKSPACE] = 0x0e;
  t.code[KEY_TAB] = 0x0f;
  t.code[KEY_OPENBRACE] = 0x1a;
  t.code[KEY_CLOSEBRACE] = 0x1b;
  t.code[KEY_ENTER] = 0x1c;
  t.code[KEY_COLON] = 0x27;
  t.code[KEY_QUOTE] = 0x28;
  t.code[KEY_BACKSLASH] = 0x2b;
  t.code[KEY_BACKSLASH2] = 0x56;  // the extra key left of Z on 102-key keyboards
  t.code[KEY_COMMA] = 0x33;
  t.code[KEY_STOP] = 0x34;
  t.code[KEY_SLASH] = 0x35;
  t.code[KEY_SPACE] = 0x39;
  t.code[KEY_INSERT] = EXT | 0x52;
  t.code[KEY_DEL] = EXT | 0x53;
  t.code[KEY_HOME] = EXT | 0x47;
  t.code[KEY_END] = EXT | 0x4f;
  t.code[KEY_PGUP] = EXT | 0x49;
  t.code[KEY_PGDN] = EXT | 0x51;
  t.code[KEY_LEFT] = EXT | 0x4b;
  t.code[KEY_RIGHT] = EXT | 0x4d;
  t.code[KEY_UP] = EXT | 0x48;
  t.code[KEY_DOWN] = EXT | 0x50;
  t.code[KEY_SLASH_PAD] = EXT | 0x35;
  t.code[KEY_ASTERISK] = 0x37;
  t.code[KEY_MINUS_PAD] = 0x4a;
  t.code[KEY_PLUS_PAD] = 0x4e;
  t.code[KEY_DEL_PAD] = 0x53;
  t.code[KEY_ENTER_PAD] = EXT | 0x1c;
  t.code[KEY_PRTSCR] = SPECIAL_PRTSCR;
  t.code[KEY_PAUSE] = SPECIAL_PAUSE;
  t.code[KEY_ABNT_C1] = 0x73;
  t.code[KEY_YEN] = 0x7d;
  t.code[KEY_KANA] = 0x70;
  t.code[KEY_CONVERT] = 0x79;
  t.code[KEY_NOCONVERT] = 0x7b;
  t.code[KEY_LSHIFT] = 0x2a;
  t.code[KEY_RSHIFT] = 0x36;
  t.code[KEY_LCONTROL] = 0x1d;
  t.code[KEY_RCONTROL] = EXT | 0x1d;
  t.code[KEY_ALT] = 0x38;
  t.code[KEY_ALTGR] = EXT | 0x38;
  t.code[KEY_LWIN] = EXT | 0x5b;
  t.code[KEY_RWIN] = EXT | 0x5c;
  t.code[KEY_MENU] = EXT | 0x5d;
  t.code[KEY_SCRLOCK] = 0x46;
  t.code[KEY_NUMLOCK] = 0x45;
  t.code[KEY_CAPSLOCK] = 0x3a;
  return t;
}
constexpr key_table_t key_table = make_key_table();

// True only between a successful start and the next stop. It makes a repeated start or stop do
// nothing.
bool keyboard_installed;

}  // namespace

// Looks the key up and handles the two special values first, since they are markers and not make
// codes. The other keys give one byte, or two with the prefix: releasing right Ctrl (0x11d) writes
// E0 9D.
unsigned int host_scancode_to_set1(int allegro_code, bool release, uint8_t *out) {
  // Must come before the lookup, which would otherwise index outside the table.
  if (allegro_code <= 0 || allegro_code >= KEY_MAX) return 0;
  const unsigned int code = key_table.code[allegro_code];
  if (code == 0) return 0;
  if (code == SPECIAL_PAUSE) {
    if (release) return 0;  // a PC keyboard sends the whole sequence on the press
    const uint8_t seq[6] = {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5};
    for (unsigned int i = 0; i < 6; i++) out[i] = seq[i];
    return 6;
  }
  // Print Screen travels with a left Shift code around it: the press sends 2A then 37, the release
  // B7 then AA, in reverse order and each after its own E0.
  if (code == SPECIAL_PRTSCR) {
    const uint8_t press[4] = {0xe0, 0x2a, 0xe0, 0x37};
    const uint8_t up[4] = {0xe0, 0xb7, 0xe0, 0xaa};
    for (unsigned int i = 0; i < 4; i++) out[i] = release ? up[i] : press[i];
    return 4;
  }
  unsigned int n = 0;
  if (code & EXT) out[n++] = 0xe0;
  // The mask drops the extended flag, already sent as E0, and leaves bit 7 free for the release
  // mark: 0x1e goes out as 1E on the press and 9E on the release.
  out[n++] = static_cast<uint8_t>((code & 0x7f) | (release ? 0x80 : 0));
  return n;
}

// Bit 7 tells press from release and the low seven bits are the key, so 0x81 is the release of
// code 1. A key without a code gives n = 0 and pushes nothing.
void host_keyboard_event(int allegro_scancode) {
  uint8_t bytes[6];
  unsigned int n = host_scancode_to_set1(allegro_scancode & 0x7f, (allegro_scancode & 0x80) != 0, bytes);
  for (unsigned int i = 0; i < n; i++) kbd_port_push(bytes[i]);
}

void host_keyboard_start(void) {
  // Allegro's neutral system driver has no keyboard, so console mode leaves here with the flag
  // still false, and a later stop has nothing to undo.
  if (keyboard_installed || system_driver == nullptr || system_driver->id == SYSTEM_NONE) return;
  if (install_keyboard() != 0) return;
  // Ctrl+Alt+End must reach the handler like any other key, not end the program.
  three_finger_flag = FALSE;
  // Keeps Allegro from switching the keyboard's lock lights by itself.
  key_led_flag = FALSE;
  keyboard_lowlevel_callback = host_keyboard_event;
  keyboard_installed = true;
}

void host_keyboard_stop(void) {
  if (!keyboard_installed) return;
  // Cleared before the driver goes, so that no further key event is pushed into the port during
  // the removal.
  keyboard_lowlevel_callback = nullptr;
  remove_keyboard();
  keyboard_installed = false;
}

namespace {
// Room for the longest 64-bit long: 19 digits, a sign and the terminator make 21 bytes.
char keynum_text[24];
}  // namespace

// Reads the leading decimal number and ignores what follows it, so "12abc" gives 12. A null
// pointer, text without digits and values outside int all give 0, which a caller can't tell from a
// stored "0".
long kbd_name_to_keynum(const char *text) {
  if (text == nullptr) return 0;
  // strtol sets errno on overflow but doesn't clear it on success, so an old ERANGE would make a
  // good number look bad.
  errno = 0;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v > INT_MAX || v < INT_MIN) return 0;
  return v;
}

const char *kbd_keynum_to_name(long keynum) {
  std::snprintf(keynum_text, sizeof keynum_text, "%li", keynum);
  return keynum_text;
}

// Writes nine ints, so keys must have room for them. The middle key of the pad, 0x4c, is left out
// because it has no direction.
void kbd_default_joystick_keys(int *keys) {
  static const int keypad[9] = {0x64, 0x4f, 0x50, 0x51, 0x4b, 0x4d, 0x47, 0x48, 0x49};
  for (int i = 0; i < 9; i++) keys[i] = keypad[i];
}
