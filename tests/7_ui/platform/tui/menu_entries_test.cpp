// The entry kinds of the device menus against the settings registry: toggles, radios and
// text entries of settings that exist, refuse a value or are not registered at all (their
// component is not part of the program), and the file selector opened where a file lies.
#include "platform/tui/menu_entries.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "support/menu_support.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::menu_default_label;
using okra_test::menu_from;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script_start;

// Shared by all tests in this file, which count on SetUp bringing back the registered defaults: 0,
// 5 and "omega".
int toggle_value, digit_value;
char *text_value;

// The last field is the subject of the error message, as in "The missing device is not available."
const menu_setting_t toggle = {"TestToggle", 0, nullptr, "The toggle"};
// No table row registers this name, which makes it stand for a setting whose component is absent.
const menu_setting_t missing = {"TestMissing", 0, nullptr, "The missing device"};
const menu_setting_t digit_3 = {"TestDigit", 3, nullptr, "Digit three"};
const menu_setting_t digit_5 = {"TestDigit", 5, nullptr, "Digit five"};
// Two digits on purpose: store_digit refuses 12, so this radio entry can be chosen but never takes
// effect.
const menu_setting_t digit_12 = {"TestDigit", 12, nullptr, "Digit twelve"};
// Both text entries use the same setting; one assigns "alpha" to it and the other only displays
// what it holds.
const menu_setting_t text_a = {"TestText", 0, "alpha", "The text"};
const menu_setting_t text_shown = {"TestText", 0, nullptr, "The text"};

// The underscore marks the hotkey and is dropped from the label, so "Digit 1_2" is chosen with 2
// and found as "Digit 12". The hotkeys must stay distinct, since the tests press entries by
// letter.
const tui_menu_item_def_t items[] = {
    {"_Toggle:", nullptr, menu_toggle_entry, menu_param(toggle), 3, 0, nullptr, nullptr},
    {"_Missing:", nullptr, menu_toggle_entry, menu_param(missing), 3, 0, nullptr, nullptr},
    {"Digit _3", nullptr, menu_radio_entry, menu_param(digit_3), 0, 0, nullptr, nullptr},
    {"Digit _5", nullptr, menu_radio_entry, menu_param(digit_5), 0, 0, nullptr, nullptr},
    {"Digit 1_2", nullptr, menu_radio_entry, menu_param(digit_12), 0, 0, nullptr, nullptr},
    {"_Alpha", nullptr, menu_text_radio_entry, menu_param(text_a), 0, 0, nullptr, nullptr},
    {"T_ext:", nullptr, menu_show_text_entry, menu_param(text_shown), 10, 0, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

class MenuEntries : public ::testing::Test {
 protected:
  // Registers only TestToggle, TestDigit and TestText, then builds the menu from items once their
  // values can be read.
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    static const resource_int_row_t ints[] = {
        {"TestToggle", 0, RESOURCE_EVENT_NONE, 0, &toggle_value, okra_test::store_int, &toggle_value},
        {"TestDigit", 5, RESOURCE_EVENT_NONE, 0, &digit_value, okra_test::store_digit, &digit_value},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    static const resource_string_row_t texts[] = {
        {"TestText", "omega", RESOURCE_EVENT_NONE, nullptr, &text_value, okra_test::store_string, &text_value},
        {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
    };
    ASSERT_EQ(resource_add_int_table(ints), 0);
    ASSERT_EQ(resource_add_string_table(texts), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    // An empty script takes the keyboard's place before the menu is built; each test then starts
    // its own script.
    tui_script_start({});
    menu = menu_from(items);
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  tui_menu_t *menu = nullptr;
};

TEST_F(MenuEntries, ToggleFlipsTheSettingAndShowsIt) {
  EXPECT_EQ(menu_value(menu, "Toggle:"), "Off");
  // Three presses take the value from 0 to 1, 0 and 1 again, so an entry that could only switch on
  // or only switch off would be noticed.
  tui_script_start({'t', 't', 't', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(toggle_value, 1);
  EXPECT_EQ(menu_value(menu, "Toggle:"), "On");
  // What the command line and okrarc would set is what the entry shows.
  resource_assign_int("TestToggle", 0);
  EXPECT_EQ(menu_value(menu, "Toggle:"), "Off");
}

TEST_F(MenuEntries, EntryOfAMissingComponentStaysAndSaysSo) {
  EXPECT_EQ(menu_value(menu, "Missing:"), "Unknown");
  // The space dismisses the error message; only then does Esc reach the menu and end the loop.
  tui_script_start({'m', ' ', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_TRUE(script_saw("The missing device is not available.")) << script_screens();
  EXPECT_TRUE(script_saw("Error!"));
  // Pressing the entry must not register the setting as a side effect.
  EXPECT_EQ(resource_kind_of("TestMissing"), -1);
}

TEST_F(MenuEntries, RadioAssignsAndMarksTheDefault) {
  // The default mark follows the setting only when the menu is refreshed. The menu loop does this
  // itself, so the check after the loop below needs no extra call.
  tui_menu_refresh(menu);
  EXPECT_EQ(menu_default_label(menu), "Digit 5");
  tui_script_start({'3', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(digit_value, 3);
  EXPECT_EQ(menu_default_label(menu), "Digit 3");
  // Set elsewhere: the refresh moves the default with it.
  resource_assign_int("TestDigit", 5);
  tui_menu_refresh(menu);
  EXPECT_EQ(menu_default_label(menu), "Digit 5");
}

TEST_F(MenuEntries, RadioValueTheSettingRefusesIsReportedAndNotMarked) {
  // 2 is the hotkey of "Digit 12". The refused value leaves the setting at 5, and the mark stays
  // on "Digit 5" because it follows the setting, not the key pressed.
  tui_script_start({'2', ' ', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(digit_value, 5);
  EXPECT_TRUE(script_saw("Digit twelve is not available.")) << script_screens();
  EXPECT_EQ(menu_default_label(menu), "Digit 5");
}

TEST_F(MenuEntries, TextRadioAssignsTextAndShowEntryOnlyShows) {
  EXPECT_EQ(menu_value(menu, "Text:"), "omega");
  // The a changes "omega" to "alpha"; the e then presses the display entry, which must leave that
  // text alone.
  tui_script_start({'a', 'e', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_STREQ(text_value, "alpha");
  EXPECT_EQ(menu_value(menu, "Text:"), "alpha");
}

TEST_F(MenuEntries, FileSelectorOpensBesideTheCurrentFile) {
  const std::string dir = okra_test::scratch_dir();
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  // The files lie only in sub, and two.d64 is first neither by name nor by creation. Getting it
  // back from a bare Enter thus shows that the current file was preselected.
  for (const char *f : {"sub/one.d64", "sub/two.d64", "sub/three.d64"}) ASSERT_TRUE(okra_test::write_file(dir + "/" + f, "x"));
  // Enter takes the default: the current file.
  tui_script_start({TUI_KEY_ENTER});
  char *chosen = menu_choose_file("Pick", (dir + "/sub/two.d64").c_str(), "*.d64", 0, nullptr, nullptr, nullptr);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), dir + "/sub/two.d64");
  // The chosen path belongs to the caller and is released with mem_free, here before the pointer
  // is used again.
  mem_free(chosen);
  // A directory that has gone: the selector's own, not a failure.
  char cwd[4096];
  // The current directory belongs to the whole process, so it is saved before the change.
  ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
  // With "gone" missing, the selector falls back to the current directory; making that sub gives
  // the typed o a file to find, one.d64.
  ASSERT_EQ(chdir((dir + "/sub").c_str()), 0);
  tui_script_start({'o', TUI_KEY_ENTER});
  chosen = menu_choose_file("Pick", (dir + "/gone/two.d64").c_str(), "*.d64", 0, nullptr, nullptr, nullptr);
  // Changed back before the checks on the result, because a failing ASSERT would leave the test
  // while still in sub.
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(std::string(chosen), dir + "/sub/one.d64");
  mem_free(chosen);
  // Empty and null names must both read as "(none)".
  EXPECT_STREQ(menu_name_or_none(""), "(none)");
  EXPECT_STREQ(menu_name_or_none(nullptr), "(none)");
}

}  // namespace
