// Allegro key codes to PC set-1 bytes, those bytes through the keyboard handler, and
// every key of the shipped keymaps from the Allegro key to the C64 matrix.
#include "host/host_keyboard.hpp"

#include <allegro.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "c64/input_fixture.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"
#include "host/kbd_port.hpp"
#include "platform/kbd.hpp"

namespace {

std::vector<uint8_t> bytes_of(int code, bool release) {
  uint8_t out[6];
  unsigned int n = host_scancode_to_set1(code, release, out);
  return std::vector<uint8_t>(out, out + n);
}

TEST(HostKeyboard, Set1Bytes) {
  struct Row {
    const char *name;
    int code;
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

std::vector<int> pressed;
void on_press(int k) { pressed.push_back(k); }
void on_release(int k) { pressed.push_back(-k); }

TEST(HostKeyboard, EventsReachTheHandlerAsKeyNumbers) {
  kbd_set_key_sink(on_press, on_release);
  kbd_init();
  // As Allegro's callback gives them: bit 7 marks the release.
  for (int ev : std::vector<int>{KEY_LEFT, KEY_LEFT | 0x80, KEY_PAUSE, KEY_A, KEY_A | 0x80}) host_keyboard_event(ev);
  kbd_port_dispatch();
  EXPECT_EQ(pressed, (std::vector<int>{0x5c, -0x5c, 0x65, 0x1e, -0x1e}));
  kbd_set_key_sink(nullptr, nullptr);
}

// The key number the handler makes of each Allegro key (keys it keeps for itself, such
// as Esc and the Alt keys, are missing).
std::map<int, int> allegro_key_numbers() {
  std::map<int, int> numbers;
  kbd_set_key_sink(on_press, on_release);
  for (int code = 1; code < KEY_MAX; code++) {
    pressed.clear();
    host_keyboard_event(code);
    kbd_port_dispatch();
    if (pressed.size() == 1 && pressed[0] > 0) numbers[code] = pressed[0];
    host_keyboard_event(code | 0x80);
    kbd_port_dispatch();
  }
  kbd_set_key_sink(nullptr, nullptr);
  return numbers;
}

// The keymaps the program ships, as it loads them (from the build's C64 directory).
class ShippedKeymaps : public input_test::InputFixture {
 protected:
  void SetUp() override {
    InputFixture::SetUp();
    resource_assign_string("Directory", OKRA_BINARY_DIR "/C64");
    keyboard_init();
    kbd_init();  // start-up takes the keyboard from the host after the matrix starts
    joystick_init();
    numbers = allegro_key_numbers();
  }
  void TearDown() override {
    keyboard_shutdown();
    InputFixture::TearDown();
  }
  // A press or release of the Allegro key the way the window delivers it.
  void key(int code, bool release) {
    host_keyboard_event(code | (release ? 0x80 : 0));
    kbd_port_dispatch();
    settle();
  }
  static std::vector<std::pair<int, int>> down_keys() {
    std::vector<std::pair<int, int>> keys;
    for (int r = 0; r < 8; r++)
      for (int c = 0; c < 8; c++)
        if (keyboard_rows[r] & (1 << c)) keys.push_back({r, c});
    return keys;
  }
  int code_of(int keynum) const {
    for (const auto &[code, k] : numbers)
      if (k == keynum) return code;
    return 0;
  }
  std::map<int, int> numbers;
};

using Positions = std::vector<std::pair<int, int>>;

// Every line of both keymaps is on a PC key, and that key presses the line's position.
TEST_F(ShippedKeymaps, EveryKeyReachesItsMatrixPosition) {
  for (int index : {0, 1}) {
    SCOPED_TRACE(index == 0 ? "dos_sym.okb" : "dos_pos.okb");
    ASSERT_EQ(resource_assign_int("KeymapIndex", index), 0) << log_text();
    ASSERT_GT(keymap_entry_count(), 60);
    std::vector<int> seen;
    const keymap_entry_t *e = keymap_entries();
    for (int i = 0; i < keymap_entry_count(); i++) {
      const keymap_entry_t &entry = e[i];
      // Only the first definition of a key serves while no shift key is held.
      if (std::find(seen.begin(), seen.end(), entry.keynum) != seen.end()) continue;
      seen.push_back(entry.keynum);
      SCOPED_TRACE("key " + std::to_string(entry.keynum));
      const int code = code_of(entry.keynum);
      ASSERT_NE(code, 0) << "no PC key sends key number " << entry.keynum;
      keyboard_clear_all();
      key(code, false);
      EXPECT_TRUE(keyboard_rows[entry.row] & (1 << entry.column)) << "row " << entry.row << " column " << entry.column;
      key(code, true);
      EXPECT_EQ(down_keys(), Positions{});
    }
    // RESTORE is Page Up in both.
    EXPECT_EQ(keymap_special_key(0), numbers[KEY_PGUP]);
  }
}

// The numbers the keymaps' headers give for the E0 keys are the handler's.
TEST_F(ShippedKeymaps, HeadersNameTheHandlersNumbers) {
  const std::map<std::string, int> named = {
      {"Home", KBD_KEY_HOME},         {"Up", KBD_KEY_UP},
      {"Page Up", KBD_KEY_PAGE_UP},   {"Left", KBD_KEY_LEFT},
      {"Right", KBD_KEY_RIGHT},       {"End", KBD_KEY_END},
      {"Down", KBD_KEY_DOWN},         {"Page Down", KBD_KEY_PAGE_DOWN},
      {"Insert", KBD_KEY_INSERT},     {"Delete", KBD_KEY_DELETE},
      {"keypad Enter", KBD_KEY_KEYPAD_ENTER}, {"right Ctrl", KBD_KEY_RIGHT_CTRL},
      {"keypad /", KBD_KEY_KEYPAD_SLASH},
  };
  for (const char *file : {"dos_pos.okb", "dos_sym.okb"}) {
    SCOPED_TRACE(file);
    const std::string text = okra_test::read_file(std::string(OKRA_BINARY_DIR "/C64/") + file);
    for (const auto &[name, number] : named)
      EXPECT_NE(text.find(std::to_string(number) + " " + name), std::string::npos)
          << name;
  }
}

// The keys around the cursor block, where the numbers of the handler and of the keymap
// files once disagreed, and RUN/STOP, which Esc (the menu) cannot give.
TEST_F(ShippedKeymaps, CursorBlockAndRunStop) {
  const Positions none, shifted_down = {{0, 7}, {6, 4}}, shifted_right = {{0, 2}, {6, 4}};
  struct Row {
    const char *name;
    int code;
    Positions symbolic, positional;
  } rows[] = {
      {"Down", KEY_DOWN, {{0, 7}}, {{0, 7}}},
      {"Up", KEY_UP, shifted_down, shifted_down},
      {"Right", KEY_RIGHT, {{0, 2}}, {{0, 2}}},
      {"Left", KEY_LEFT, shifted_right, shifted_right},
      {"Home is CLR/HOME", KEY_HOME, {{6, 3}}, {{6, 3}}},
      {"End is RUN/STOP", KEY_END, {{7, 7}}, {{7, 7}}},
      {"Insert", KEY_INSERT, {{0, 0}, {6, 4}}, {{6, 0}}},
      {"Delete", KEY_DEL, none, {{6, 6}}},
      {"Page Down is nothing", KEY_PGDN, none, none},
      {"keypad Enter is RETURN", KEY_ENTER_PAD, {{0, 1}}, {{0, 1}}},
      {"right Ctrl is C=", KEY_RCONTROL, {{7, 5}}, {{7, 5}}},
      {"Esc opens the menu instead", KEY_ESC, none, none},
  };
  for (int index : {0, 1}) {
    ASSERT_EQ(resource_assign_int("KeymapIndex", index), 0) << log_text();
    for (const Row &r : rows) {
      SCOPED_TRACE(std::string(r.name) + (index == 0 ? " (symbolic)" : " (positional)"));
      keyboard_clear_all();
      key(r.code, false);
      EXPECT_EQ(down_keys(), index == 0 ? r.symbolic : r.positional);
      key(r.code, true);
      EXPECT_EQ(down_keys(), none);
    }
  }
}

}  // namespace
