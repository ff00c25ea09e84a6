// A script of keys for the text-mode dialogs in place of the keyboard: each read takes
// the next key; a script that runs out answers Esc (so a dialog waiting for more keys
// ends instead of hanging) and counts that. Header only.
#pragma once

#include <cstdlib>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/text_screen.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_keys.hpp"

namespace okra_test {

struct tui_script_state_t {
  std::deque<int> keys;
  int overruns = 0;
  // The screen as text at every read: what the user saw when the key was pressed.
  std::deque<std::string> screens;
  // The cells themselves at every read.
  std::deque<std::vector<text_cell_t>> cells;
};

inline tui_script_state_t &tui_script() {
  static tui_script_state_t state;
  return state;
}

inline std::string tui_screen_text() {
  char *dump = tui_screen_dump();
  std::string s = dump;
  std::free(dump);
  return s;
}

inline int tui_script_read() {
  tui_script_state_t &s = tui_script();
  s.screens.push_back(tui_screen_text());
  s.cells.emplace_back(text_screen_cells(), text_screen_cells() + TEXT_SCREEN_COLUMNS * TEXT_SCREEN_ROWS);
  if (s.keys.empty()) {
    s.overruns++;
    return TUI_KEY_ESC;
  }
  const int key = s.keys.front();
  s.keys.pop_front();
  return key;
}

inline int tui_script_pending() { return 0; }

// Starts a script on a cleared screen (the first character set, attribute 0x07).
inline void tui_script_start(std::initializer_list<int> keys) {
  static const tui_key_source_t source = {.read = tui_script_read, .pending = tui_script_pending};
  tui_key_source = source;
  tui_script() = {};
  tui_script().keys.assign(keys.begin(), keys.end());
  tui_backend_init();
}

// A key per character of the text.
inline void tui_script_type(const std::string &text) {
  for (char c : text) tui_script().keys.push_back(static_cast<unsigned char>(c));
}

// n cells from (x, y) of a captured screen as text ('?' for codes outside ASCII).
inline std::string tui_cells_text(const std::vector<text_cell_t> &cells, int x, int y, int n) {
  std::string s;
  for (int i = 0; i < n; i++) {
    const uint8_t c = cells[static_cast<size_t>(y * TEXT_SCREEN_COLUMNS + x + i)].code;
    s += c >= 32 && c < 127 ? static_cast<char>(c) : '?';
  }
  return s;
}
inline uint8_t tui_cell_attribute(const std::vector<text_cell_t> &cells, int x, int y) {
  return cells[static_cast<size_t>(y * TEXT_SCREEN_COLUMNS + x)].attribute;
}

// Row y of a screen text.
inline std::string tui_row(const std::string &screen, int y) {
  size_t at = 0;
  for (int i = 0; i < y; i++) {
    at = screen.find('\n', at);
    if (at == std::string::npos) return "";
    at++;
  }
  const size_t end = screen.find('\n', at);
  return screen.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

}  // namespace okra_test
