// The UI core without a window: boxes go to the log and nothing waits, the JAM answer,
// the indicators and keyboard LED masks, and the main menu run with scripted keys.
#include "platform/ui.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/resources.hpp"
#include "platform/speed.hpp"
#include "platform/statusbar.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"
#include "support/tui_script.hpp"

namespace {

class Ui : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(ui_resources_register(), 0);
    ASSERT_EQ(ui_options_register(), 0);
    ASSERT_EQ(speed_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
};

// Without a window an error is logged as it is (never read as a format) and the JAM
// question answers with a hard reset.
TEST_F(Ui, WithoutAWindowBoxesGoToTheLog) {
  EXPECT_EQ(ui_boxes_in_window(), 0);
  ui_report_error("%s", "100% done %d");
  EXPECT_EQ(ui_ask_jam_action("   Main CPU: JAM at $%04X   ", 0x1234), 1);
  EXPECT_EQ(ui_component.ask_extend_image(9), 0);
  const std::string log = okra_test::log_text();
  EXPECT_NE(log.find("100% done %d\n"), std::string::npos) << log;
  EXPECT_NE(log.find("   Main CPU: JAM at $1234   "), std::string::npos) << log;
}

TEST_F(Ui, DriveAndWarpIndicators) {
  const int colors[2] = {1, 0};
  ui_set_drive_indicators(3, colors);
  ui_set_drive_leds(0, 0, 101);
  EXPECT_EQ(statusbar_state.drive_led[0], 2);
  EXPECT_EQ(ui_keyboard_leds_wanted() & 4, 4);  // Caps Lock for drive activity
  ui_set_drive_leds(0, 100, 100);
  EXPECT_EQ(statusbar_state.drive_led[0], 0);
  EXPECT_EQ(ui_keyboard_leds_wanted() & 4, 0);
  ui_set_drive_track(1, 0, 35);
  EXPECT_DOUBLE_EQ(statusbar_state.drive_track[1], 17.5);
  ui_set_drive_leds(1, 200, 0);
  ui_set_drive_indicators(1, colors);  // unit 9 goes: its LEDs go off
  EXPECT_EQ(statusbar_state.drive_led[1], 0);
  EXPECT_EQ(statusbar_state.drive_enable, 1);

  // The wanted mask follows warp whether or not the LEDs are used; the mask last sent
  // follows at the frame end.
  ASSERT_EQ(resource_assign_int("UseLeds", 0), 0);
  EXPECT_EQ(ui_keyboard_leds_sent(), -1);
  ui_set_warp_led(1);
  EXPECT_EQ(ui_keyboard_leds_wanted(), 1);
  ui_update_keyboard_leds();
  EXPECT_EQ(ui_keyboard_leds_sent(), 1);
  ui_set_warp_led(0);
  ui_update_keyboard_leds();
  EXPECT_EQ(ui_keyboard_leds_sent(), 0);

  ui_set_tape_present(1);
  ui_set_tape_counter(12);
  ui_set_tape_control(2);
  EXPECT_EQ(statusbar_state.tape_counter, 12);
  EXPECT_EQ(statusbar_state.tape_control, 2);
}

TEST_F(Ui, SettingsAndOptions) {
  int value = -1;
  ASSERT_EQ(resource_read_int("ShowStatusbar", &value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(resource_assign_int("ShowStatusbar", 3), -1);
  ASSERT_EQ(resource_assign_int("ShowStatusbar", 1), 0);
  EXPECT_EQ(statusbar_enabled(), 1);
  ASSERT_EQ(resource_assign_int("ShowStatusbar", 0), 0);
  EXPECT_EQ(statusbar_enabled(), 0);
  ASSERT_EQ(resource_read_int("UseLeds", &value), 0);
  EXPECT_EQ(value, 1);
}

// The main menu as the menu key opens it: the title without speed figures while they are
// suspended, the menu's own entries, a toggle changed from it, and Esc back.
TEST_F(Ui, MainMenuRun) {
  speed_suspend_evaluation();
  // Other Settings, then Warp Mode by its letter, then Esc out of both menus.
  okra_test::tui_script_start({'o', 'w', TUI_KEY_ESC, TUI_KEY_ESC});
  ui_main_menu(0);
  EXPECT_STREQ(ui_last_menu_title(), "C64 emulator");
  ASSERT_EQ(okra_test::tui_script().screens.size(), 4u);
  const std::string first = okra_test::tui_script().screens[0];
  EXPECT_NE(okra_test::tui_row(first, 0).find("OKRA version v1.0-1.22"), std::string::npos) << first;
  EXPECT_EQ(okra_test::tui_row(first, 0).substr(okra_test::tui_row(first, 0).size() - 12), "C64 emulator") << first;
  EXPECT_NE(first.find("Attach Image..."), std::string::npos) << first;
  EXPECT_NE(first.find("Insert virtual disks, tapes or cartridges in the emulated machine"), std::string::npos)
      << first;
  const std::string other = okra_test::tui_script().screens[1];
  EXPECT_NE(other.find("Enable Warp Mode:"), std::string::npos) << other;
  EXPECT_NE(other.find("Off"), std::string::npos) << other;
  const std::string second = okra_test::tui_script().screens[2];
  EXPECT_NE(second.find("On"), std::string::npos) << second;
  int warp = 0;
  ASSERT_EQ(resource_read_int("WarpMode", &warp), 0);
  EXPECT_EQ(warp, 1);
  EXPECT_EQ(okra_test::tui_script().overruns, 0);
}

}  // namespace
