// The program's menu in its window under X: the 80x25 text screen read back from a
// screenshot cell by cell with the menu font, and polls for a text or an entry's value.
// Header only; builds on program_window.hpp.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "host/text_screen.hpp"
#include "platform/tui/tui_charset.hpp"
#include "support/program_window.hpp"

namespace okra_test {

// Each 8x16 cell against the second character set, ink being what differs from the
// cell's top left pixel (either way round for the highlighted rows). Frame characters
// read as '#', others not found as '?'.
inline std::string decode_menu_screen(const Picture &pic) {
  if (pic.w != TEXT_SCREEN_WIDTH || pic.h != TEXT_SCREEN_HEIGHT) return "";
  const uint8_t *font = tui_charset_glyphs(2);
  std::string text;
  for (int row = 0; row < TEXT_SCREEN_ROWS; row++) {
    std::string line;
    for (int col = 0; col < TEXT_SCREEN_COLUMNS; col++) {
      const uint32_t paper = pic.at(col * 8, row * 16);
      uint8_t cell[16];
      for (int y = 0; y < 16; y++) {
        cell[y] = 0;
        for (int x = 0; x < 8; x++)
          if (pic.at(col * 8 + x, row * 16 + y) != paper) cell[y] |= static_cast<uint8_t>(0x80 >> x);
      }
      char c = '?';
      for (int code = 0; code < 256 && c == '?'; code++) {
        bool same = true, inverse = true;
        for (int y = 0; y < 16; y++) {
          same &= font[code * 16 + y] == cell[y];
          inverse &= static_cast<uint8_t>(~font[code * 16 + y]) == cell[y];
        }
        if (same || inverse) c = code >= 32 && code < 127 ? static_cast<char>(code) : code >= 0xb3 && code <= 0xda ? '#' : '?';
      }
      line += c;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

class MenuWindow : public ProgramWindow {
 protected:
  // Polls the window until the menu screen holds the text.
  bool wait_for_menu(const std::string &window, const std::string &text, double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      menu_screen = decode_menu_screen(grab(window, dir));
      if (menu_screen.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Polls until the screen line that holds `what` ends with `end` (the value column).
  bool wait_for_row(const std::string &window, const std::string &what, const std::string &end, double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      menu_screen = decode_menu_screen(grab(window, dir));
      const size_t at = menu_screen.find(what);
      if (at != std::string::npos) {
        const std::string line = menu_screen.substr(at, menu_screen.find('\n', at) - at);
        if (line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void key(const std::string &name) { sh("xdotool key " + name); }
  std::string menu_screen;
};

}  // namespace okra_test
