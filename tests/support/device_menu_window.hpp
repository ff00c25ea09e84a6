// The device menus in the program's window under X, for their window tests: the program
// started in the test's scratch directory (where the file selector then starts), the main
// menu opened, entries' values polled and BASIC's disk directory typed. Header only.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/menu_window.hpp"
#include "support/test_support.hpp"

namespace okra_test {

class DeviceMenusWindow : public MenuWindow {
 protected:
  void SetUp() override {
    MenuWindow::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The program runs in the scratch directory: the selector starts there.
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    MenuWindow::TearDown();
    if (cwd[0]) {
      ASSERT_EQ(chdir(cwd), 0);
    }
  }
  // Starts the program and opens the main menu.
  std::string open_menu() {
    start({});
    const std::string window = find_window(60);
    EXPECT_FALSE(window.empty()) << read_file(dir + "/okra.log");
    if (window.empty()) return window;
    EXPECT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
    // Without a window manager the keyboard follows the pointer.
    sh("xdotool mousemove --window " + window + " 100 100");
    key("Escape");
    EXPECT_TRUE(wait_for_menu(window, "Attach Image...", 60)) << menu_screen;
    return window;
  }
  // Back from the menus to BASIC, then LOAD"$",8 and LIST typed on the positional keymap
  // (shifted 2 and 4 are the quote and the dollar sign).
  void list_directory(const std::string &window) {
    key("Escape");
    key("Escape");
    ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
    sh("xdotool mousemove --window " + window + " 100 100");
    sh("xdotool key --delay 120 l o a d shift+2 shift+4 shift+2 comma 8 Return");
    ASSERT_TRUE(wait_for_text(window, "READY.\n", 60)) << last_screen;
    sh("xdotool type --delay 120 'list'");
    key("Return");
  }
  // Polls until the screen line that holds the label holds the value after it (the menu
  // may sit over its parent, whose frame follows on the line).
  bool wait_for_value(const std::string &window, const std::string &label, const std::string &value, double seconds) {
    auto until = clock_type::now() + std::chrono::duration<double>(seconds);
    while (clock_type::now() < until) {
      menu_screen = decode_menu_screen(grab(window, dir));
      const size_t at = menu_screen.find(label);
      if (at != std::string::npos) {
        const std::string line = menu_screen.substr(at, menu_screen.find('\n', at) - at);
        const size_t v = line.find(" " + value + " #", label.size());
        if (v != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  char cwd[4096] = "";
};

}  // namespace okra_test
