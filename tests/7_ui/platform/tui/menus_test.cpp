// The main menu tree: the top level's order, "Other Settings" against the settings
// registry (speed limit, warp, status bar), "Reset?", "Quit" and the monitor entry, driven
// by scripted keys.
#include "platform/tui/menus.hpp"

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include "c64/machine_hooks.hpp"
#include "c64/maincpu.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/zfile.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "platform/speed.hpp"
#include "platform/tui/tui_keys.hpp"
#include "platform/tui/tui_menu.hpp"
#include "platform/ui.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/test_support.hpp"
#include "support/tui_script.hpp"

namespace {

using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;

std::vector<std::string> labels(const tui_menu_t *menu) {
  std::vector<std::string> out;
  for (const tui_menu_item_t *it = menu->first; it; it = it->next)
    out.push_back(it->type == TUI_MENU_SEPARATOR ? "--" : it->label);
  return out;
}

const tui_menu_item_t *find_item(const tui_menu_t *menu, const std::string &label) {
  for (const tui_menu_item_t *it = menu->first; it; it = it->next)
    if (it->label && label == it->label) return it;
  return nullptr;
}

std::string value_of(const tui_menu_t *menu, const std::string &label) {
  const tui_menu_item_t *it = find_item(menu, label);
  return it && it->value ? it->value : "";
}

class MainMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(ui_resources_register(), 0);
    ASSERT_EQ(speed_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    menu = menus_build_main();
    other = find_item(menu, "Other Settings...")->submenu;
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  int read_int(const char *name) {
    int v = -99;
    EXPECT_EQ(resource_read_int(name, &v), 0) << name;
    return v;
  }
  tui_menu_t *menu = nullptr;
  tui_menu_t *other = nullptr;
};

TEST_F(MainMenu, TopLevelInOrder) {
  const std::vector<std::string> expected = {
      "Attach Image...", "Detach Image...", "Datassette Control...", "--", "Video Settings...",
      "Disk Drive Settings...", "Datasette Settings...", "Sound Settings...", "Joystick Settings...",
      "Firmware ROM Settings...", "Other Settings...", "--", "Freeze Commands...", "Netplay Commands...", "--",
      "Configuration Commands...", "--", "Monitor", "Reset ", "Quit", "--", "Info..."};
  EXPECT_EQ(labels(menu), expected);
  EXPECT_EQ(menus_build_main(), menu);  // built once
  EXPECT_STREQ(menu->title, "");
  const std::vector<std::string> other_expected = {
      "Speed Limit:", "Enable Warp Mode:", "--", "Peripherial settings...", "Printer settings...",
      "Enable virtual device traps:", "Change Working Directory...", "--", "Use Keyboard LEDs:", "Show Statusbar:",
      "--", "I/O extensions..."};
  EXPECT_EQ(labels(other), other_expected);
  EXPECT_EQ(find_item(menu, "Firmware ROM Settings...")->hotkey, 'W');
  EXPECT_STREQ(find_item(menu, "Sound Settings...")->submenu->title, "Audio Settings");
}

// "Info", "Who made what?" shows the contributors in the text viewer.
TEST_F(MainMenu, InfoShowsWhoMadeWhat) {
  tui_menu_t *info = find_item(menu, "Info...")->submenu;
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->title, "Info");
  EXPECT_EQ(labels(info), std::vector<std::string>{"Who made what?"});
  tui_script_start({'i', 'w', TUI_KEY_PAGE_DOWN, TUI_KEY_ESC, TUI_KEY_ESC, TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  const auto &screens = tui_script().screens;
  ASSERT_GE(screens.size(), 4u);
  EXPECT_NE(screens[2].find("OKRA contributors"), std::string::npos) << screens[2];
  EXPECT_NE(screens[2].find("The core maintainers:"), std::string::npos) << screens[2];
  EXPECT_EQ(screens[3].find("The core maintainers:"), std::string::npos) << screens[3];
  EXPECT_NE(screens[3].find("The monitor maintainers:"), std::string::npos) << screens[3];
}

// Each row: the keys typed in "Speed Limit", the setting afterwards and the value shown.
TEST_F(MainMenu, SpeedLimitEntries) {
  struct row_t {
    const char *name;
    std::vector<int> keys;
    int speed;
    const char *shown;
  } rows[] = {
      {"fifty", {'5'}, 50, "50%"},
      {"no limit", {'n'}, 0, "None"},
      {"custom clamped above", {'c', '5', '0', '0', '0', TUI_KEY_ENTER}, 1000, "1000%"},
      {"custom negative", {'c', '-', '5', TUI_KEY_ENTER}, 0, "None"},
      {"custom", {'c', '1', '5', '0', TUI_KEY_ENTER}, 150, "150%"},
      {"custom cancelled", {'c', '7', TUI_KEY_ESC, TUI_KEY_ESC}, 150, "150%"},
      {"hundred", {'1'}, 100, "100%"},
  };
  for (const row_t &row : rows) {
    SCOPED_TRACE(row.name);
    tui_script_start({'o', 's'});
    for (int k : row.keys) tui_script().keys.push_back(k);
    tui_menu_loop(menu, 0);
    EXPECT_EQ(read_int("Speed"), row.speed);
    tui_menu_refresh(menu);
    EXPECT_EQ(value_of(other, "Speed Limit:"), row.shown);
  }
  // The speed menu opens on the current limit.
  EXPECT_EQ(find_item(other, "Speed Limit:")->submenu->default_item, 0);
}

TEST_F(MainMenu, WarpToggleAndStatusBarCycle) {
  tui_menu_refresh(menu);
  EXPECT_EQ(value_of(other, "Enable Warp Mode:"), "Off");
  tui_script_start({'o', 'w'});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(read_int("WarpMode"), 1);
  EXPECT_EQ(value_of(other, "Enable Warp Mode:"), "On");

  // 2 (automatic) is the factory value; three activations come back to it.
  EXPECT_EQ(value_of(other, "Show Statusbar:"), "Auto");
  const char *expected[] = {"Off", "On", "Auto"};
  for (const char *shown : expected) {
    tui_script_start({'o', 'b'});
    tui_menu_loop(menu, 0);
    EXPECT_EQ(value_of(other, "Show Statusbar:"), shown);
  }
  EXPECT_EQ(read_int("ShowStatusbar"), 2);
  // A setting that is not registered here reads "Unknown".
  EXPECT_EQ(value_of(other, "Enable virtual device traps:"), "Unknown");
}

int resets_asked = 0, last_reset_mode = -1;

TEST_F(MainMenu, ResetEntriesAskTheMachineAndNeverBecomeTheDefault) {
  maincpu_machine_hooks.request_reset = [](int mode) {
    resets_asked++;
    last_reset_mode = mode;
  };
  tui_menu_t *reset = find_item(menu, "Reset ")->submenu;
  EXPECT_STREQ(reset->title, "Reset?");
  // Hard reset by its letter: the machine is asked once and every menu closes.
  tui_script_start({'r', 'h'});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(resets_asked, 1);
  EXPECT_EQ(last_reset_mode, MACHINE_RESET_MODE_HARD);
  EXPECT_EQ(reset->default_item, 0);
  tui_script_start({'r', 's'});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(last_reset_mode, MACHINE_RESET_MODE_SOFT);
  // "Not Really!" only closes the question.
  tui_script_start({'r', 'n', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(resets_asked, 2);
  EXPECT_EQ(tui_script().overruns, 0);
  maincpu_machine_hooks = maincpu_machine_hooks_absent;
}

TEST_F(MainMenu, QuitNotReallyStaysAndYesExits) {
  tui_script_start({'q', 'n', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(menu, 0), 0);
  EXPECT_EQ(tui_script().overruns, 0);
  EXPECT_EXIT(
      {
        tui_script_start({'q', 'y'});
        tui_menu_loop(menu, 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MainMenu, MonitorEntryQueuesTheMonitorForTheNextInstruction) {
  maincpu_int_status_create();
  maincpu_int_status_init();
  interrupt_status_t *status = maincpu_context.interrupts;
  ASSERT_NE(status, nullptr);
  const unsigned int before = status->trap_count;
  // The entry resumes the emulation: the loop ends without Esc, and the monitor
  // is entered at the CPU's next instruction boundary, not from inside the menu.
  tui_script_start({'m'});
  EXPECT_EQ(tui_menu_loop(menu, 0), 1);
  EXPECT_EQ(status->trap_count, before + 1);
  maincpu_int_status_destroy();
}

TEST_F(MainMenu, ChangeWorkingDirectory) {
  char real[PATH_MAX];
  ASSERT_NE(realpath(okra_test::scratch_dir().c_str(), real), nullptr);
  const std::string dir = real;
  tui_script_start({'o', 'c'});
  tui_script_type(dir);
  tui_script().keys.push_back(TUI_KEY_ENTER);
  tui_menu_loop(menu, 0);
  char *cwd = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(cwd), dir);
  free(cwd);
  // A directory that does not exist is reported and changes nothing.
  tui_script_start({'o', 'c'});
  tui_script_type("/no/such/directory");
  tui_script().keys.push_back(TUI_KEY_ENTER);
  tui_menu_loop(menu, 0);
  bool reported = false;
  for (const std::string &s : tui_script().screens) reported |= s.find("Invalid directory.") != std::string::npos;
  EXPECT_TRUE(reported);
  cwd = getcwd(nullptr, 0);
  EXPECT_EQ(std::string(cwd), dir);
  free(cwd);
}

// A packed image is changed in an unpacked copy; leaving through "Quit" packs the change
// back into the file before the program ends.
TEST(MainMenuQuit, YesWritesModifiedImagesBack) {
  // The child forks here, so that it works on this process's scratch file.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Its exit removes the scratch directory, so the image lives in a directory of its own.
  std::string own = okra_test::scratch_dir() + "-quit-XXXXXX";
  ASSERT_NE(mkdtemp(own.data()), nullptr);
  const std::string plain = own + "/q.d64";
  const std::string gz = plain + ".gz";
  EXPECT_EXIT(
      {
        if (okra_test::settings_begin(true) < 0 || okra_test::storage_resources_register() < 0 ||
            okra_test::settings_finish_with_log() < 0)
          std::exit(3);
        okra_test::storage_start();
        if (vdrive_internal_new_image(plain.c_str(), "QUIT,01", 1541) < 0) std::exit(4);
        const std::string data = okra_test::read_file(plain);
        gzFile g = gzopen(gz.c_str(), "wb9");
        gzwrite(g, data.data(), static_cast<unsigned int>(data.size()));
        gzclose(g);
        std::remove(plain.c_str());
        if (attach_disk(8, gz.c_str()) < 0) std::exit(5);
        const uint8_t name[] = {'P'};
        serial_client_open(8, 1, name, 1);
        serial_client_write_byte(8, 1, 1);
        serial_client_write_byte(8, 1, 8);
        serial_client_close(8, 1);
        tui_script_start({'q', 'y'});
        tui_menu_loop(menus_build_main(), 0);
        std::exit(6);
      },
      ::testing::ExitedWithCode(0), "");
  // The directory's first entry (track 18, sector 1) is the saved program.
  gzFile g = gzopen(gz.c_str(), "rb");
  ASSERT_NE(g, nullptr);
  std::string image(174848, '\0');
  EXPECT_EQ(gzread(g, image.data(), static_cast<unsigned int>(image.size())), 174848);
  gzclose(g);
  const size_t entry = 0x16600;
  EXPECT_EQ(static_cast<uint8_t>(image[entry + 2]), 0x82);
  EXPECT_EQ(image[entry + 5], 'P');
  std::remove(gz.c_str());
  rmdir(own.c_str());
}

}  // namespace
