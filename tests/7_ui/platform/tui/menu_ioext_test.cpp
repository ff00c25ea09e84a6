// "I/O extensions" driven by scripted keys on the machine's settings: the mouse and the
// emulator identification, sizes and bases of the expansions as the menus show them, and
// the image name prompts.
#include <string>

#include <gtest/gtest.h>

#include "c64/c64_machine_harness.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "support/menu_support.hpp"

namespace {

using okra_test::menu_default_label;
using okra_test::menu_from;
using okra_test::menu_item;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;

// The fixture starts the machine, builds one menu from the base and expansion tables, and lets
// each test feed it keys. A test first loads a script, then hands the menu or one of its submenus
// to tui_menu_loop, which takes the keys until the closing Esc. Results are checked twice: in the
// settings registry, and in the text the menu makes from it.
class IoextMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir()), 0);
    tui_script_start({});
    menu = menu_from(menu_ioext_items, "I/O extensions");
    tui_menu_append_defs(menu, menu_ioext_expansion_items);
  }
  // The key source is global, so it goes back to the keyboard here; otherwise it would outlast the
  // test.
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  tui_menu_t *submenu(const char *label) { return menu_item(menu, label)->submenu; }
  static int setting(const char *name) {
    // The result of the read is ignored, so -99 marks a setting that could not be read and fails
    // the comparisons.
    int value = -99;
    resource_read_int(name, &value);
    return value;
  }
  tui_menu_t *menu = nullptr;
};

TEST_F(IoextMenus, MouseAndIdentificationToggle) {
  // The old values are read first, so the test holds whichever way the defaults stand.
  const int mouse = setting("Mouse"), id = setting("EmuID");
  tui_script_start({'m', 'e', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("Mouse"), mouse ? 0 : 1);
  EXPECT_EQ(setting("EmuID"), id ? 0 : 1);
  EXPECT_EQ(menu_value(menu, "1351 Mouse Emulation:"), mouse ? "Off" : "On");
}

TEST_F(IoextMenus, SizesAndBasesShowAsTheExpansionsHoldThem) {
  tui_menu_t *reu = submenu("REU settings...");
  // e switches the expansion on, s opens the sizes, 4 picks 1024KB and Esc leaves the REU menu.
  tui_script_start({'e', 's', '4', TUI_KEY_ESC});
  tui_menu_loop(reu, 0);
  EXPECT_EQ(setting("REU"), 1);
  EXPECT_EQ(setting("REUsize"), 1024);
  EXPECT_EQ(menu_value(reu, "REU size:"), "1024KB");
  EXPECT_EQ(menu_default_label(menu_item(reu, "REU size:")->submenu), "1024KB");

  tui_menu_t *c256 = submenu("256K settings...");
  ASSERT_EQ(resource_assign_int("C64_256Kbase", 0xdf80), 0);
  // The row shows a range of 128 bytes from the base: 0xdf80 + 0x7f = 0xdfff.
  EXPECT_EQ(menu_value(c256, "256K base:"), "DF80-DFFF");
  tui_script_start({'b', 'e', TUI_KEY_ESC});
  tui_menu_loop(c256, 0);
  EXPECT_EQ(setting("C64_256Kbase"), 0xde80);
  EXPECT_EQ(menu_value(c256, "256K base:"), "DE80-DEFF");

  tui_menu_t *digimax = submenu("Digimax settings...");
  ASSERT_EQ(resource_assign_int("DIGIMAXbase", 0xde20), 0);
  EXPECT_EQ(menu_value(digimax, "Digimax base:"), "$DE20");
  // The bases have no hotkeys: Home is the userport.
  tui_script_start({'b', TUI_KEY_HOME, TUI_KEY_ENTER, TUI_KEY_ESC});
  tui_menu_loop(digimax, 0);
  EXPECT_EQ(setting("DIGIMAXbase"), 0xdd00);
  // 0xdd00 is shown by name, while 0xde20 above was shown as an address.
  EXPECT_EQ(menu_value(digimax, "Digimax base:"), "Userport");

  tui_menu_t *plus60k = submenu("PLUS60K settings...");
  tui_script_start({'b', '1', TUI_KEY_ESC});
  tui_menu_loop(plus60k, 0);
  EXPECT_EQ(menu_value(plus60k, "PLUS60K base:"), "$D100");
}

TEST_F(IoextMenus, MmcRevisionShowsAsItsLetter) {
  tui_menu_t *mmc64 = submenu("MMC64 settings...");
  EXPECT_EQ(menu_value(mmc64, "MMC64 Revision:"), "Rev A");
  tui_script_start({'m', 'b', TUI_KEY_ESC});
  tui_menu_loop(mmc64, 0);
  // The registry holds a number, not the letter: 0 shows as Rev A and 1 as Rev B.
  EXPECT_EQ(setting("MMC64_revision"), 1);
  EXPECT_EQ(menu_value(mmc64, "MMC64 Revision:"), "Rev B");
  EXPECT_EQ(menu_default_label(menu_item(mmc64, "MMC64 Revision:")->submenu), "Rev B");
}

TEST_F(IoextMenus, ImageNamePromptSetsTheNameOnlyWhenOneIsGiven) {
  tui_menu_t *georam = submenu("GEORAM settings...");
  const std::string name = okra_test::scratch_path("geo.img");
  tui_script_start({'i'});
  tui_script_type(name + "\r");
  // Esc is added last because the typed name and its Return must reach the prompt first; it then
  // closes the menu.
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(georam, 0);
  EXPECT_TRUE(script_saw("Change GEORAM image name")) << script_screens();
  EXPECT_TRUE(script_saw("New image name:"));
  const char *now = nullptr;
  ASSERT_EQ(resource_read_string("GEORAMfilename", &now), 0);
  EXPECT_EQ(std::string(now), name);
  EXPECT_EQ(menu_value(georam, "GEORAM image file:"), name);
  // An empty line and Esc leave it.
  tui_script_start({'i', TUI_KEY_ENTER, 'i', 'x', TUI_KEY_ESC, TUI_KEY_ESC});
  // Return on the empty prompt ends the first try. In the second, one Esc drops the typed x and
  // the other leaves the menu.
  tui_menu_loop(georam, 0);
  ASSERT_EQ(resource_read_string("GEORAMfilename", &now), 0);
  EXPECT_EQ(std::string(now), name);
}

}  // namespace
