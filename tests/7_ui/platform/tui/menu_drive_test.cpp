// "Disk Drive Settings" driven by scripted keys on the machine with the real ROMs and DOS
// ROMs: the entries are the drive settings the command line sets, models whose drive or
// ROM is missing say so, and a part not built yet stays in the menu.
#include <string>

#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "support/drive_support.hpp"
#include "support/menu_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

using okra_test::menu_default_label;
using okra_test::menu_from;
using okra_test::menu_item;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script_start;
namespace h = c64_harness;

class DriveMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1571");
    ASSERT_EQ(h::start(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir()), 0);
    tui_script_start({});
    menu = menu_from(menu_drive_settings_items, "Disk Drive Settings");
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  static int setting(const char *name) {
    int value = -99;
    resource_read_int(name, &value);
    return value;
  }
  tui_menu_t *menu = nullptr;
};

TEST_F(DriveMenus, ModelMenuOpensOnTheModelAndChangesIt) {
  EXPECT_EQ(menu_value(menu, "Drive #8 model:"), "1541, 5\"1/4 SS");
  EXPECT_EQ(menu_value(menu, "Drive #9 model:"), "None");
  tui_menu_t *models = menu_item(menu, "Drive #8 model:")->submenu;
  EXPECT_EQ(menu_default_label(models), "1541, 5\"1/4 SS");
  // 8 opens the model menu, 7 is the 1571; the menu closes.
  tui_script_start({'8', '7', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(setting("Drive8Type"), 1571);
  EXPECT_EQ(menu_value(menu, "Drive #8 model:"), "1571, 5\"1/4 DS");
  EXPECT_EQ(menu_default_label(models), "1571, 5\"1/4 DS");
  // A model the menu does not list.
  ASSERT_EQ(resource_assign_int("Drive8Type", 1570), 0);
  EXPECT_EQ(menu_value(menu, "Drive #8 model:"), "(Unknown)");
  EXPECT_EQ(menu_default_label(models), "1571, 5\"1/4 DS");
}

TEST_F(DriveMenus, ModelThatCannotBeSaysSoAndLeavesTheDrive) {
  // The 1551 is no drive of this machine's buses: refused, and said.
  tui_script_start({'8', '5', ' ', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_TRUE(script_saw("The 1551 as drive #8 is not available.")) << script_screens();
  EXPECT_EQ(setting("Drive8Type"), 1541);
  EXPECT_EQ(menu_value(menu, "Drive #8 model:"), "1541, 5\"1/4 SS");
}

TEST_F(DriveMenus, TrueDriveIdleAndFortyTrackEntriesAreTheSettings) {
  EXPECT_EQ(menu_value(menu, "True Drive Emulation:"), setting("DriveTrueEmulation") ? "On" : "Off");
  const int before = setting("DriveTrueEmulation");
  tui_script_start({'e', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("DriveTrueEmulation"), before ? 0 : 1);

  // The rows without hotkeys are reached with the cursor.
  EXPECT_EQ(menu_value(menu, "Drive #8 idle method:"), "Trap idle");
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER, 's', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("Drive8IdleMethod"), 1);
  EXPECT_EQ(menu_value(menu, "Drive #8 idle method:"), "Skip cycles");

  EXPECT_EQ(menu_value(menu, "Drive #9 40-Track Image Support:"), "Never extend");
  tui_script_start({TUI_KEY_END, TUI_KEY_ENTER, 'e', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("Drive9ExtendImagePolicy"), 2);
  EXPECT_EQ(menu_value(menu, "Drive #9 40-Track Image Support:"), "Extend on access");
}

TEST_F(DriveMenus, ParallelCableEntryStaysWhetherOrNotTheCableIsThere) {
  tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER, ' ', TUI_KEY_ESC});
  if (resource_kind_of("Drive8ParallelCable") < 0) {
    EXPECT_EQ(menu_value(menu, "Drive #8 Parallel Cable:"), "Unknown");
    tui_menu_loop(menu, 0);
    EXPECT_TRUE(script_saw("The parallel cable of drive #8 is not available.")) << script_screens();
  } else {
    EXPECT_EQ(menu_value(menu, "Drive #8 Parallel Cable:"), "Off");
    // Enter flips the toggle (a space would flip it back).
    tui_script_start({TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER, TUI_KEY_ESC});
    tui_menu_loop(menu, 0);
    EXPECT_EQ(setting("Drive8ParallelCable"), 1);
    EXPECT_EQ(menu_value(menu, "Drive #8 Parallel Cable:"), "On");
  }
}

}  // namespace
