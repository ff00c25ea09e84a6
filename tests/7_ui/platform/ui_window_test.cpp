// The menu as a user meets it in the window: the menu key opens the main menu over the
// C64's picture, read back from a screenshot cell by cell with the menu font; the cursor
// keys and Return choose entries; Esc leaves and the C64 picture comes back.
#include "platform/ui.hpp"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "host/text_screen.hpp"
#include "platform/tui/tui_charset.hpp"
#include "support/menu_window.hpp"

namespace {

using okra_test::clock_type;
using okra_test::grab;
using okra_test::Picture;
using okra_test::sh;

using okra_test::MenuWindow;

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
