// The keyboard "BIOS" of the dialogs: set-1 bytes from the host's keyboard become the
// character codes and extended codes the dialogs compare with.
#include "platform/tui/tui_keys.hpp"

#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "host/kbd_port.hpp"

namespace {

std::vector<int> keys_of(std::initializer_list<int> bytes) {
  tui_keys_reset();
  for (int b : bytes) tui_keys_feed_byte(static_cast<unsigned char>(b));
  std::vector<int> keys;
  while (tui_key_source_keyboard.pending()) keys.push_back(tui_key_source_keyboard.read());
  return keys;
}

TEST(TuiKeys, BytesBecomeKeyCodes) {
  struct Row {
    const char *name;
    std::initializer_list<int> bytes;
    std::vector<int> keys;
  } rows[] = {
      {"letter, released", {0x1e, 0x9e}, {'a'}},
      {"shifted", {0x2a, 0x1e, 0x9e, 0xaa, 0x1e}, {'A', 'a'}},
      {"digit and Esc", {0x02, 0x01, 0x81}, {'1', TUI_KEY_ESC}},
      {"Enter, keypad Enter, Backspace, Tab", {0x1c, 0xe0, 0x1c, 0x0e, 0x0f}, {13, 13, 8, 9}},
      {"cursor keys", {0xe0, 0x48, 0xe0, 0xc8, 0xe0, 0x50, 0xe0, 0x4b, 0xe0, 0x4d},
       {TUI_KEY_UP, TUI_KEY_DOWN, TUI_KEY_LEFT, TUI_KEY_RIGHT}},
      {"Home, End, Page keys, Del", {0xe0, 0x47, 0xe0, 0x4f, 0xe0, 0x49, 0xe0, 0x51, 0xe0, 0x53},
       {TUI_KEY_HOME, TUI_KEY_END, TUI_KEY_PAGE_UP, TUI_KEY_PAGE_DOWN, TUI_KEY_DELETE}},
      {"keypad arrows", {0x48, 0x50}, {TUI_KEY_UP, TUI_KEY_DOWN}},
      {"Alt with a letter", {0x38, 0x20, 0xb8, 0x20}, {0x120, 'd'}},
      {"Ctrl with a letter", {0x1d, 0x2e, 0x9d}, {3}},
      {"Caps Lock", {0x3a, 0xba, 0x1e, 0x3a, 0x1e}, {'A', 'a'}},
      {"Pause is dropped", {0xe1, 0x1d, 0x45, 0xe1, 0x9d, 0xc5, 0x39}, {' '}},
      {"F1", {0x3b}, {TUI_KEY_F1}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(keys_of(r.bytes), r.keys);
  }
}

// Given the keyboard back, the dialogs read what the host's keyboard sent through the
// port; nothing reaches them while another handler owns it.
TEST(TuiKeys, KeysComeThroughThePortWhileTheDialogsOwnIt) {
  tui_keys_reset();
  kbd_port_set_vector(nullptr);
  tui_keys_install_bios();
  kbd_port_push(0x30);
  kbd_port_push(0xb0);
  EXPECT_EQ(tui_key_source_keyboard.pending(), 1);
  EXPECT_EQ(tui_key_source_keyboard.read(), 'b');
  EXPECT_EQ(tui_key_source_keyboard.pending(), 0);
  kbd_port_handler_t bios = kbd_port_get_vector();
  kbd_port_set_vector([] {});
  kbd_port_push(0x30);
  EXPECT_EQ(tui_key_source_keyboard.pending(), 0);
  kbd_port_discard();
  kbd_port_set_vector(bios);
}

}  // namespace
