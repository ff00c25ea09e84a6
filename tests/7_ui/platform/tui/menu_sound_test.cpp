// "Audio Settings" with scripted keys against the sound core's and the SID's own settings:
// the radio submenus (opened on the current value), the toggles and the sampling cycle.
#include "platform/tui/menus.hpp"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/resources.hpp"
#include "platform/tui/tui_keys.hpp"
#include "sound/sid.hpp"
#include "sound/sound.hpp"
#include "support/settings_support.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_script;
using okra_test::tui_script_start;

// Only this menu's own entries are searched, by exact label, and the first match wins. Entries
// without a label are passed over. Null means no match, so a row of a submenu has to be looked up
// in that submenu.
const tui_menu_item_t *find_item(const tui_menu_t *menu, const std::string &label) {
  for (const tui_menu_item_t *it = menu->first; it; it = it->next)
    if (it->label && label == it->label) return it;
  return nullptr;
}

// Only the sound and SID settings are registered, yet the whole main menu is built, so each key
// list starts with the s that opens the audio menu. The tests go through run, then compare the
// registry with the row texts.
class SoundMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registration has to fall between the begin and finish calls.
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(sound_resources_register(), 0);
    ASSERT_EQ(sid_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    menu = menus_build_main();
    audio = find_item(menu, "Sound Settings...")->submenu;
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  // The key lists carry no closing Esc, so a run relies on the loop ending once the script is used
  // up.
  void run(std::vector<int> keys) {
    tui_script_start({});
    for (int k : keys) tui_script().keys.push_back(k);
    tui_menu_loop(menu, 0);
    // Row texts are stored in the entries, so they are refreshed before value reads them.
    tui_menu_refresh(menu);
  }
  std::string value(const std::string &label) {
    const tui_menu_item_t *it = find_item(audio, label);
    // A missing row gives an empty string, which fails the comparison instead of crashing.
    return it && it->value ? it->value : "";
  }
  int read_int(const char *name) {
    int v = -99;
    EXPECT_EQ(resource_read_int(name, &v), 0) << name;
    return v;
  }
  tui_menu_t *menu = nullptr;
  tui_menu_t *audio = nullptr;
};

TEST_F(SoundMenu, RadioSubmenusSetTheSoundCoresSettings) {
  struct row_t {
    std::vector<int> keys;
    const char *resource;
    // The stored number can differ from the one shown: an oversampling of 3 reads as 8x, since 2^3
    // = 8, and 0 reads as None.
    int value;
    const char *entry;
    const char *shown;
  } rows[] = {
      {{'s', 's', '3'}, "SoundSampleRate", 44100, "Sample Frequency:", "44100 Hz"},
      {{'s', 's', '0'}, "SoundSampleRate", 8000, "Sample Frequency:", "8000 Hz"},
      {{'s', 'b', '7'}, "SoundBufferSize", 350, "Sound Buffer Size:", "350 msec"},
      {{'s', 'o', '8'}, "SoundOversample", 3, "Oversampling Factor:", "8x"},
      {{'s', 'o', 'n'}, "SoundOversample", 0, "Oversampling Factor:", "None"},
      {{'s', 'y', 'e'}, "SoundSpeedAdjustment", 2, "Synchronization Method:", "Exact"},
      {{'s', 'y', 'f'}, "SoundSpeedAdjustment", 0, "Synchronization Method:", "Flexible"},
      {{'s', 'm', '8'}, "SidModel", 1, "SID Model:", "8580"},
      {{'s', 'm', 'd'}, "SidModel", 2, "SID Model:", "8580 + digi boost"},
      {{'s', 'e', 'f'}, "SidEngine", 0, "SID Engine:", "FastSID"},
      {{'s', 'e', 'e'}, "SidEngine", 1, "SID Engine:", "ExactSID"},
  };
  // The rows share one fixture, so a setting listed twice starts its second row from the first
  // one's value: 44100 becomes 8000.
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.resource + std::string(" ") + row.shown);
    run(row.keys);
    EXPECT_EQ(read_int(row.resource), row.value);
    EXPECT_EQ(value(row.entry), row.shown);
    // The submenu now opens on the chosen entry.
    const tui_menu_t *sub = find_item(audio, row.entry)->submenu;
    // The third key made the choice. Hotkeys are held in upper case, so e is compared as E, while
    // digits pass unchanged.
    EXPECT_EQ(tui_menu_item_at(const_cast<tui_menu_t *>(sub), sub->default_item)->hotkey, std::toupper(row.keys[2]));
  }
}

TEST_F(SoundMenu, TogglesAndTheSamplingCycle) {
  EXPECT_EQ(value("Sound Playback:"), "On");
  run({'s', 'p'});
  EXPECT_EQ(read_int("Sound"), 0);
  EXPECT_EQ(value("Sound Playback:"), "Off");
  const int filters = read_int("SidFilters");
  run({'s', 'f'});
  EXPECT_EQ(read_int("SidFilters"), !filters);

  // 3 shows "resample" like 2, and the next activation gives 0, "fast".
  ASSERT_EQ(resource_assign_int("SidExactSampling", 3), 0);
  // The assignment went past the menu, so the row text needs a refresh.
  tui_menu_refresh(menu);
  EXPECT_EQ(value("ExactSID sampling method:"), "resample");
  run({'s', 'a'});
  EXPECT_EQ(read_int("SidExactSampling"), 0);
  EXPECT_EQ(value("ExactSID sampling method:"), "fast");
  run({'s', 'a'});
  // From 0 the next press reaches the second method, so the cycle carries on after the wrap.
  EXPECT_EQ(value("ExactSID sampling method:"), "interpolate");
}

}  // namespace
