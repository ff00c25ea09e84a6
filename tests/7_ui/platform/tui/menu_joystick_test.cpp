// "Joystick Settings" driven by scripted keys with the joystick settings registered as at
// start-up: the ports' devices, the swap, keys grabbed for a keyset from the keyboard port
// and the kind of PC joystick (installed through a host driver of the test's own). In the
// window: a port's device chosen, saved and shown again by a fresh start.
#include <string>

#include <gtest/gtest.h>

#include "c64/joystick.hpp"
#include "core/resources.hpp"
#include "host/host_input.hpp"
#include "host/kbd_port.hpp"
#include "platform/pcjoy.hpp"
#include "platform/tui/menu_devices.hpp"
#include "support/device_menu_window.hpp"
#include "support/menu_support.hpp"
#include "support/settings_support.hpp"

namespace {

using okra_test::menu_default_label;
using okra_test::menu_from;
using okra_test::menu_item;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script_start;

int installed_id = 0;
int fake_install(int id) {
  installed_id = id;
  return 0;
}
void fake_remove(void) {}
int fake_count(void) { return 1; }
void fake_poll(void) {}
uint8_t fake_read(int) { return 0; }
const host_joystick_t fake_joystick = {
    .install = fake_install, .remove = fake_remove, .count = fake_count, .poll = fake_poll, .read = fake_read};

class JoystickMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    host_joystick = fake_joystick;
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    ASSERT_EQ(joystick_resources_register(), 0);
    ASSERT_EQ(pcjoy_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    tui_script_start({});
    menu = menu_from(menu_joystick_items, "Joystick Settings");
  }
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    host_joystick = host_joystick_allegro;
  }
  static int setting(const char *name) {
    int value = -99;
    resource_read_int(name, &value);
    return value;
  }
  tui_menu_t *menu = nullptr;
};

TEST_F(JoystickMenus, PortDevicesAndSwap) {
  EXPECT_EQ(menu_value(menu, "Port #1:"), "None");
  // 1 opens port 1's devices, a is keyset A; 2 then 1 gives port 2 the first PC joystick.
  tui_script_start({'1', 'a', '2', '1', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("JoyDevice1"), 2);
  EXPECT_EQ(setting("JoyDevice2"), 4);
  EXPECT_EQ(menu_value(menu, "Port #1:"), "Keyset A");
  EXPECT_EQ(menu_value(menu, "Port #2:"), "Joystick #1");
  EXPECT_EQ(menu_default_label(menu_item(menu, "Port #1:")->submenu), "Keyset A");
  EXPECT_EQ(menu_default_label(menu_item(menu, "Port #2:")->submenu), "Joystick #1");

  // The swap shows both new devices at once, in the menu it was chosen in.
  tui_script_start({'s', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("JoyDevice1"), 4);
  EXPECT_EQ(setting("JoyDevice2"), 2);
  EXPECT_TRUE(script_saw("Joystick #1")) << script_screens();
  // The screen the Esc met: the menu redrawn after the swap.
  const std::string last = okra_test::tui_script().screens.back();
  const std::string row1 = last.substr(last.find("Port #1:"), last.find('\n', last.find("Port #1:")) - last.find("Port #1:"));
  const std::string row2 = last.substr(last.find("Port #2:"), last.find('\n', last.find("Port #2:")) - last.find("Port #2:"));
  EXPECT_NE(row1.find("Joystick #1"), std::string::npos) << last;
  EXPECT_NE(row2.find("Keyset A"), std::string::npos) << last;
}

TEST_F(JoystickMenus, KeysetKeyIsGrabbedAndEscClearsIt) {
  tui_menu_t *keyset_b = menu_item(menu, "Configure Keyset B...")->submenu;
  ASSERT_NE(keyset_b, nullptr);
  // The grab reads the keyboard port: A pressed and released (set-1 codes).
  kbd_port_push(0x1e);
  kbd_port_push(0x9e);
  tui_script_start({'0', TUI_KEY_ESC});
  tui_menu_loop(keyset_b, 0);
  EXPECT_EQ(setting("KeySet2Fire"), 0x1e);
  EXPECT_EQ(menu_value(keyset_b, "0: Fire"), "A");
  // Cursor left, an extended key.
  kbd_port_push(0xe0);
  kbd_port_push(0x4b);
  kbd_port_push(0xe0);
  kbd_port_push(0xcb);
  tui_script_start({'4', TUI_KEY_ESC});
  tui_menu_loop(keyset_b, 0);
  EXPECT_EQ(menu_value(keyset_b, "4: West:"), "Left");
  // Esc stores no key.
  kbd_port_push(0x01);
  kbd_port_push(0x81);
  tui_script_start({'0', TUI_KEY_ESC});
  tui_menu_loop(keyset_b, 0);
  EXPECT_EQ(setting("KeySet2Fire"), 0);
  EXPECT_EQ(menu_value(keyset_b, "0: Fire"), "None");
  // A key number the name table does not hold (from okrarc) reads as unknown, not past it.
  ASSERT_EQ(resource_assign_int("KeySet2North", 500), 0);
  EXPECT_EQ(menu_value(keyset_b, "8: North:"), "Unknown");
}

TEST_F(JoystickMenus, HardwareTypeIsInstalledAndShown) {
  tui_menu_t *types = menu_item(menu, "Set joystick hardware type")->submenu;
  EXPECT_EQ(menu_value(menu, "Set joystick hardware type"), "None");
  tui_script_start({'h', '6', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  const int six_buttons = ('6' << 24) | ('B' << 16) | ('U' << 8) | 'T';
  EXPECT_EQ(setting("HwJoyType"), six_buttons);
  EXPECT_EQ(installed_id, six_buttons);
  EXPECT_EQ(menu_value(menu, "Set joystick hardware type"), "6 buttons");
  EXPECT_EQ(menu_default_label(types), "6 buttons");
  tui_script_start({'h', '8', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(menu_value(menu, "Set joystick hardware type"), "8 buttons");
  // This host's own drivers are offered as well.
  tui_script_start({'h', 'u', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(setting("HwJoyType"), -1);
  EXPECT_EQ(menu_value(menu, "Set joystick hardware type"), "Autodetect");
  ASSERT_EQ(resource_assign_int("HwJoyType", 12345), 0);
  EXPECT_EQ(menu_value(menu, "Set joystick hardware type"), "Unknown");
}


// ---- In the window

using WindowMenus = okra_test::DeviceMenusWindow;
using okra_test::sh;

TEST_F(WindowMenus, JoystickPortSavedFromTheMenuIsReadByAFreshStart) {
  std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("j");
  ASSERT_TRUE(wait_for_menu(window, "Configure Keyset A...", 30)) << menu_screen;
  key("2");
  ASSERT_TRUE(wait_for_menu(window, "Joystick #2", 30)) << menu_screen;
  key("b");
  ASSERT_TRUE(wait_for_row(window, "Port #2:", "Keyset B #", 30)) << menu_screen;
  key("Escape");
  ASSERT_TRUE(wait_for_menu(window, "Attach Image...", 30)) << menu_screen;
  key("c");
  ASSERT_TRUE(wait_for_menu(window, "Write Configuration", 30)) << menu_screen;
  key("w");
  ASSERT_TRUE(wait_for_menu(window, "Settings saved successfully.", 30)) << menu_screen;
  key("Return");
  key("q");
  ASSERT_TRUE(wait_for_menu(window, "Yes, exit emulator", 30)) << menu_screen;
  key("y");
  EXPECT_EQ(wait_exit(30), 0) << okra_test::read_file(dir + "/okra.log");
  EXPECT_NE(okra_test::read_file(dir + "/okrarc").find("JoyDevice2=3"), std::string::npos)
      << okra_test::read_file(dir + "/okrarc");

  window = open_menu();
  ASSERT_FALSE(window.empty());
  key("j");
  EXPECT_TRUE(wait_for_row(window, "Port #2:", "Keyset B #", 30)) << menu_screen;
}

}  // namespace
