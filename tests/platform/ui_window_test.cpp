// The menu as a user meets it in the window: the menu key opens the main menu over the
// C64's picture, read back from a screenshot cell by cell with the menu font; the cursor
// keys and Return choose entries; Esc leaves and the C64 picture comes back.
#include "platform/ui.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host/text_screen.hpp"
#include "platform/tui/tui_charset.hpp"
#include "support/program_window.hpp"

namespace {

using okra_test::clock_type;
using okra_test::grab;
using okra_test::Picture;
using okra_test::sh;

// The 80x25 text screen read back from a screenshot: each 8x16 cell against the second
// character set, ink being what differs from the cell's top left pixel (either way round
// for the highlighted rows). Frame characters read as '#', others not found as '?'.
std::string decode_menu_screen(const Picture &pic) {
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

class MenuWindow : public okra_test::ProgramWindow {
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

TEST_F(MenuWindow, MenuKeyOpensTheMenuAndEscBringsThePictureBack) {
  start({});
  const std::string window = find_window(60);
  ASSERT_FALSE(window.empty()) << okra_test::read_file(dir + "/okra.log");
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  // Without a window manager the keyboard follows the pointer.
  sh("xdotool mousemove --window " + window + " 100 100");
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Attach Image...", 60)) << menu_screen;
  EXPECT_NE(menu_screen.find("OKRA version v1.0-1.22"), std::string::npos) << menu_screen;
  EXPECT_NE(menu_screen.find("C64 emulator"), std::string::npos) << menu_screen;
  EXPECT_NE(menu_screen.find("Insert virtual disks, tapes or cartridges in the emulated machine"), std::string::npos)
      << menu_screen;

  // Other Settings by its letter; Down and Return switch warp on, and its value says so.
  key("o");
  ASSERT_TRUE(wait_for_menu(window, "Enable Warp Mode:", 30)) << menu_screen;
  key("Down");
  ASSERT_TRUE(wait_for_menu(window, "Make the emulator run as fast as possible skipping lots of frames", 30))
      << menu_screen;
  key("Return");
  ASSERT_TRUE(wait_for_row(window, "Enable Warp Mode:", " On #", 30)) << menu_screen;
  key("Return");
  ASSERT_TRUE(wait_for_row(window, "Enable Warp Mode:", " Off #", 30)) << menu_screen;
  // Up and Return open the speed limit's submenu; its current choice is selected.
  key("Up");
  key("Return");
  ASSERT_TRUE(wait_for_menu(window, "Limit speed to the one of the real C64", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Limit the speed of the emulation", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Extra emulation features", 30)) << menu_screen;
  key("Escape");
  // The C64's picture again, and the machine running: typing reaches BASIC.
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  // The window has shrunk back around the pointer's old place: the pointer goes back in.
  sh("xdotool mousemove --window " + window + " 100 100");
  sh("xdotool type --delay 120 'print 7'");
  key("Return");
  EXPECT_TRUE(wait_for_text(window, "PRINT 7\n 7\n", 30)) << last_screen;
}

// A JAM opcode stops the machine with the error box; any key dismisses it and a hard
// reset follows (the start-up screen again, the typed line gone).
TEST_F(MenuWindow, JamShowsTheErrorBoxThenHardResets) {
  start({"-keybuf", "POKE828,2:SYS828\\0D"});
  const std::string window = find_window(60);
  ASSERT_FALSE(window.empty()) << okra_test::read_file(dir + "/okra.log");
  ASSERT_TRUE(wait_for_menu(window, "Main CPU: JAM at $033C", 60)) << menu_screen;
  EXPECT_NE(menu_screen.find("Error!"), std::string::npos) << menu_screen;
  sh("xdotool mousemove --window " + window + " 100 100");
  key("space");
  // The start-up screen without the typed line.
  bool reset = false;
  for (auto until = clock_type::now() + std::chrono::seconds(60); !reset && clock_type::now() < until;) {
    last_screen = okra_test::joined(okra_test::decode_text(grab(window, dir), chargen));
    reset = last_screen.find("38911 BASIC BYTES FREE") != std::string::npos &&
            last_screen.find("SYS828") == std::string::npos;
    if (!reset) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reset) << last_screen;
}

}  // namespace
