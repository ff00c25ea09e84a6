// "Video Settings" with scripted keys against the settings registry: the display mode
// and refresh radios, the palette set, the cycling entries and the screenshot name that
// every format shares.
#include "platform/tui/menus.hpp"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/resources.hpp"
#include "platform/speed.hpp"
#include "platform/tui/tui_keys.hpp"
#include "platform/vga.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;

int standard = -1, pal_mode = 0, pal_emulation = 0, external_palette = 0, sb_coll = 1, ss_coll = 1;
char *palette_file = nullptr;

// Only the palettes that exist are taken, as the chip's setter does.
int set_palette(const char *value, void *param) {
  if (!value || std::string(value) == "nosuch") return -1;
  return okra_test::store_string(value, param);
}

const resource_int_row_t int_rows[] = {
    {"MachineVideoStandard", -1, RESOURCE_EVENT_NONE, 0, &standard, okra_test::store_int, &standard},
    {"PALMode", 0, RESOURCE_EVENT_NONE, 0, &pal_mode, okra_test::store_int, &pal_mode},
    {"PALEmulation", 0, RESOURCE_EVENT_NONE, 0, &pal_emulation, okra_test::store_int, &pal_emulation},
    {"VICIIExternalPalette", 0, RESOURCE_EVENT_NONE, 0, &external_palette, okra_test::store_int, &external_palette},
    {"VICIICheckSbColl", 1, RESOURCE_EVENT_NONE, 0, &sb_coll, okra_test::store_int, &sb_coll},
    {"VICIICheckSsColl", 1, RESOURCE_EVENT_NONE, 0, &ss_coll, okra_test::store_int, &ss_coll},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};
const resource_string_row_t string_rows[] = {
    {"VICIIPaletteFile", "default", RESOURCE_EVENT_NONE, nullptr, &palette_file, set_palette, &palette_file},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const tui_menu_item_t *find_item(const tui_menu_t *menu, const std::string &label) {
  for (const tui_menu_item_t *it = menu->first; it; it = it->next)
    if (it->label && label == it->label) return it;
  return nullptr;
}

bool seen(const std::string &text) {
  for (const std::string &s : tui_script().screens)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

class VideoMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(vga_resources_register(), 0);
    ASSERT_EQ(speed_resources_register(), 0);
    ASSERT_EQ(resource_add_int_table(int_rows), 0);
    ASSERT_EQ(resource_add_string_table(string_rows), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    menu = menus_build_main();
    video = find_item(menu, "Video Settings...")->submenu;
    tui_menu_refresh(menu);  // as opening the main menu does
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  void run(std::vector<int> keys, const std::string &typed = "", std::vector<int> after = {}) {
    tui_script_start({});
    for (int k : keys) tui_script().keys.push_back(k);
    tui_script_type(typed);
    for (int k : after) tui_script().keys.push_back(k);
    tui_menu_loop(menu, 0);
    tui_menu_refresh(menu);
  }
  std::string value(const std::string &label) {
    const tui_menu_item_t *it = find_item(video, label);
    return it && it->value ? it->value : "";
  }
  int read_int(const char *name) {
    int v = -99;
    EXPECT_EQ(resource_read_int(name, &v), 0) << name;
    return v;
  }
  tui_menu_t *menu = nullptr;
  tui_menu_t *video = nullptr;
};

TEST_F(VideoMenu, ModeAndRefreshRadios) {
  EXPECT_EQ(value("VGA Resolution:"), vga_modes[0].name);
  // Mode 13 has no hotkey: thirteen Downs from the current mode 0 reach it.
  std::vector<int> keys = {'v', 'v'};
  for (int i = 0; i < 13; i++) keys.push_back(TUI_KEY_DOWN);
  keys.push_back(TUI_KEY_ENTER);
  run(keys);
  EXPECT_EQ(read_int("VGAMode"), 13);
  EXPECT_EQ(value("VGA Resolution:"), vga_modes[13].name);
  // The mode menu opens on the current mode.
  const tui_menu_t *modes = find_item(video, "VGA Resolution:")->submenu;
  EXPECT_EQ(modes->default_item, 13);
  EXPECT_STREQ(tui_menu_item_at(const_cast<tui_menu_t *>(modes), 5)->label, "Mode  5:  640x480  8Bit");
  EXPECT_STREQ(tui_menu_item_at(const_cast<tui_menu_t *>(modes), 13)->label, "Mode 13:  640x480 32Bit");
  // A digit picks a mode below 10.
  run({'v', 'v', '5'});
  EXPECT_EQ(read_int("VGAMode"), 5);

  EXPECT_EQ(value("Refresh Rate:"), "Auto");
  run({'v', 'r', '3'});
  EXPECT_EQ(read_int("RefreshRate"), 3);
  EXPECT_EQ(value("Refresh Rate:"), "1/3");
  run({'v', 'r', '0'});
  EXPECT_EQ(read_int("RefreshRate"), 10);
  run({'v', 'r', 'a'});
  EXPECT_EQ(read_int("RefreshRate"), 0);
  EXPECT_EQ(value("Triple Buffering:"), "Off");
  run({'v', 't'});
  EXPECT_EQ(read_int("TripleBuffering"), 1);
}

TEST_F(VideoMenu, CyclingEntries) {
  // PAL, NTSC, old NTSC, PAL; a value of the command line that is none of them goes to PAL.
  const char *shown[] = {"NTSC-M", "old NTSC-M", "PAL-G"};
  for (const char *text : shown) {
    run({'v', 'i'});
    EXPECT_EQ(value("Video Standard:"), text);
  }
  standard = 5;
  tui_menu_refresh(menu);
  EXPECT_EQ(value("Video Standard:"), "(Custom)");
  run({'v', 'i'});
  EXPECT_EQ(standard, -1);

  const char *modes[] = {"Y/C cable (sharp)", "Composite (blurry)", "Fast PAL"};
  for (const char *text : modes) {
    run({'v', 'm'});
    EXPECT_EQ(value("PAL Mode:"), text);
  }
  // The sprite-background collisions by their letter.
  run({'v', 'b'});
  EXPECT_EQ(sb_coll, 0);
  EXPECT_EQ(value("Sprite-Background Collisions:"), "Off");
  // The PAL emulation toggle resumes the emulation.
  tui_script_start({'v', TUI_KEY_END, TUI_KEY_UP, TUI_KEY_UP, TUI_KEY_UP, TUI_KEY_UP, TUI_KEY_ENTER});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(pal_emulation, 1);
  // No video cache here: the entry shows it cannot be read and says so when chosen.
  EXPECT_EQ(value("Video Cache:"), "Unknown");
  run({'v', 'c'});
  EXPECT_TRUE(seen("VICIIVideoCache is not available."));
  EXPECT_EQ(value("Video Cache:"), "Unknown");
}

TEST_F(VideoMenu, PaletteSet) {
  EXPECT_EQ(value("Color Palette:"), "Default");
  run({'v', 'p', 'c'});
  EXPECT_STREQ(palette_file, "ccs64");
  EXPECT_EQ(value("Color Palette:"), "CCS64");
  ASSERT_EQ(resource_assign_string("VICIIPaletteFile", "mine.opa"), 0);
  tui_menu_refresh(menu);
  EXPECT_EQ(value("Color Palette:"), "Custom");
  ASSERT_EQ(resource_assign_string("VICIIPaletteFile", "frodo"), 0);
  tui_menu_refresh(menu);
  EXPECT_EQ(value("Color Palette:"), "Frodo");
}

TEST_F(VideoMenu, ScreenshotNameIsSharedAndGetsTheFormatsExtension) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(okra_test::scratch_dir().c_str(), real), nullptr);
  ASSERT_EQ(chdir(real), 0);
  const tui_menu_t *shots = find_item(video, "Screenshot Commands...")->submenu;
  // "Do it!" without a name.
  run({'v', 's', 'w', 'd'});
  EXPECT_TRUE(seen("Specify a file name first."));
  // PNG is the sixth format; its name prompt takes "shot" and makes it "shot.png".
  run({'v', 's', TUI_KEY_HOME, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER,
       'f'},
      "shot", {TUI_KEY_ENTER});
  EXPECT_TRUE(seen("Save PNG screenshot"));
  const tui_menu_t *png = tui_menu_item_at(const_cast<tui_menu_t *>(shots), 5)->submenu;
  const tui_menu_t *bmp = tui_menu_item_at(const_cast<tui_menu_t *>(shots), 0)->submenu;
  EXPECT_STREQ(tui_menu_item_at(const_cast<tui_menu_t *>(png), 0)->value, "shot.png");
  EXPECT_STREQ(tui_menu_item_at(const_cast<tui_menu_t *>(bmp), 0)->value, "shot.png");
  // A name with an extension stays as typed.
  run({'v', 's', 'w', 'f', TUI_KEY_END, TUI_KEY_BACKSPACE, TUI_KEY_BACKSPACE, TUI_KEY_BACKSPACE, TUI_KEY_BACKSPACE},
      ".bmp", {TUI_KEY_ENTER});
  EXPECT_STREQ(tui_menu_item_at(const_cast<tui_menu_t *>(bmp), 0)->value, "shot.bmp");
  // No picture to take here: the failure is reported with the format's name and no file.
  run({'v', 's', 'w', 'd'});
  EXPECT_TRUE(seen("Cannot save BMP screenshot."));
  EXPECT_FALSE(okra_test::file_exists(std::string(real) + "/shot.bmp"));
  // An existing file is kept when the question is answered N.
  ASSERT_TRUE(okra_test::write_file(std::string(real) + "/shot.bmp", "mine"));
  run({'v', 's', 'w', 'd', 'n'});
  EXPECT_TRUE(seen("The specified file already exists.  Replace?  (Y/N)"));
  EXPECT_EQ(okra_test::read_file(std::string(real) + "/shot.bmp"), "mine");
  const char *labels[] = {"Write BMP Screenshot", "Write GIF Screenshot", "Write IFF Screenshot",
                          "Write JPEG Screenshot", "Write PCX Screenshot", "Write PNG Screenshot",
                          "Write PPM Screenshot"};
  int i = 0;
  for (const tui_menu_item_t *it = shots->first; it; it = it->next) EXPECT_STREQ(it->label, labels[i++]);
  EXPECT_EQ(i, 7);
}

}  // namespace
