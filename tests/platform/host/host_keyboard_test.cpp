// Allegro key codes to PC set-1 bytes, and those bytes through the keyboard handler.
#include "platform/host/host_keyboard.hpp"

#include <allegro.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/host/kbd_port.hpp"
#include "platform/kbd.hpp"

namespace {

// Six bytes are enough for the longest sequence expected below, the one for Pause; the returned
// count sets how much of the buffer is kept, so a code that yields nothing gives an empty vector.
std::vector<uint8_t> bytes_of(int code, bool release) {
  uint8_t out[6];
  unsigned int n = host_scancode_to_set1(code, release, out);
  return std::vector<uint8_t>(out, out + n);
}

// A release repeats the press with bit 7 set in the key's own byte, 0x1e to 0x9e for A, while an
// 0xe0 prefix stays as it is. PrtScr releases its two prefixed codes in reverse order, and Pause
// sends everything on the press.
TEST(HostKeyboard, Set1Bytes) {
  struct Row {
    const char *name;
    int code;
    // An empty list means that no bytes may come out.
    std::vector<uint8_t> press, release;
  } rows[] = {
      {"A", KEY_A, {0x1e}, {0x9e}},
      {"Z", KEY_Z, {0x2c}, {0xac}},
      {"0", KEY_0, {0x0b}, {0x8b}},
      {"1", KEY_1, {0x02}, {0x82}},
      {"Esc", KEY_ESC, {0x01}, {0x81}},
      {"Return", KEY_ENTER, {0x1c}, {0x9c}},
      {"F12", KEY_F12, {0x58}, {0xd8}},
      {"keypad 4", KEY_4_PAD, {0x4b}, {0xcb}},
      {"cursor left", KEY_LEFT, {0xe0, 0x4b}, {0xe0, 0xcb}},
      {"keypad Enter", KEY_ENTER_PAD, {0xe0, 0x1c}, {0xe0, 0x9c}},
      {"right Ctrl", KEY_RCONTROL, {0xe0, 0x1d}, {0xe0, 0x9d}},
      {"AltGr", KEY_ALTGR, {0xe0, 0x38}, {0xe0, 0xb8}},
      {"Scroll Lock", KEY_SCRLOCK, {0x46}, {0xc6}},
      {"Pause", KEY_PAUSE, {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5}, {}},
      {"PrtScr", KEY_PRTSCR, {0xe0, 0x2a, 0xe0, 0x37}, {0xe0, 0xb7, 0xe0, 0xaa}},
      {"no such key", KEY_COMMAND, {}, {}},
      {"out of range", 0, {}, {}},
      {"out of range high", KEY_MAX, {}, {}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(bytes_of(r.code, false), r.press);
    EXPECT_EQ(bytes_of(r.code, true), r.release);
  }
}

// Releases are stored negated, so one list checks both direction and order.
std::vector<int> pressed;
void on_press(int k) { pressed.push_back(k); }
void on_release(int k) { pressed.push_back(-k); }

TEST(HostKeyboard, EventsReachTheHandlerAsKeyNumbers) {
  kbd_set_key_sink(on_press, on_release);
  kbd_init();
  // As Allegro's callback gives them: bit 7 marks the release.
  for (int ev : std::vector<int>{KEY_LEFT, KEY_LEFT | 0x80, KEY_PAUSE, KEY_A, KEY_A | 0x80}) host_keyboard_event(ev);
  kbd_port_dispatch();
  // Cursor left arrives as 0x5c, not as its raw 0x4b, which keypad 4 shares; the six bytes of
  // Pause make one press and no release.
  EXPECT_EQ(pressed, (std::vector<int>{0x5c, -0x5c, 0x65, 0x1e, -0x1e}));
  kbd_set_key_sink(nullptr, nullptr);
}

}  // namespace
