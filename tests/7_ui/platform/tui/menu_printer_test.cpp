// "Printer settings" driven by scripted keys on the machine's settings: the printers'
// devices, drivers and text outputs, the read-only text device rows, and the IEC device
// entries, whose line emulation may not be part of the program. In the window: a printer
// switched on in the menu takes what BASIC prints.
#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "c64/c64_machine_harness.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "support/device_menu_window.hpp"
#include "support/menu_support.hpp"

namespace {

using okra_test::menu_from;
using okra_test::menu_item;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script_start;

class PrinterMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir()), 0);
    tui_script_start({});
    menu = menu_from(menu_printer_items, "Printer settings");
  }
  void TearDown() override { tui_key_source = tui_key_source_keyboard; }
  static int setting(const char *name) {
    int value = -99;
    resource_read_int(name, &value);
    return value;
  }
  static std::string text(const char *name) {
    const char *value = nullptr;
    resource_read_string(name, &value);
    return value ? value : "<none>";
  }
  tui_menu_t *menu = nullptr;
};

TEST_F(PrinterMenus, PrinterFourDeviceDriverAndTextOutput) {
  tui_menu_t *p4 = menu_item(menu, "Printer #4...")->submenu;
  EXPECT_EQ(menu_value(p4, "Printer device:"), "None");
  // p f: file system access; d m: the MPS803 driver; t 3: the third text output.
  tui_script_start({'p', 'f', 'd', 'm', 't', '3', TUI_KEY_ESC});
  tui_menu_loop(p4, 0);
  EXPECT_EQ(setting("Printer4"), 1);
  EXPECT_EQ(text("Printer4Driver"), "mps803");
  EXPECT_EQ(setting("Printer4TextDevice"), 2);
  EXPECT_EQ(menu_value(p4, "Printer device:"), "File system access");
  EXPECT_EQ(menu_value(p4, "Printer driver:"), "mps803");
  EXPECT_EQ(menu_value(p4, "Text output file/device:"), "3");
  // The other printers keep theirs.
  EXPECT_EQ(setting("Printer5"), 0);
  EXPECT_EQ(text("Printer5Driver"), "ascii");
}

TEST_F(PrinterMenus, UserportPrinterAndTheTextDevicesThatOnlyShow) {
  tui_menu_t *up = menu_item(menu, "Userport printer...")->submenu;
  ASSERT_EQ(resource_assign_int("PrinterUserportTextDevice", 2), 0);
  EXPECT_EQ(menu_value(up, "Text output file/device:"), "3");
  tui_script_start({'u', 'd', 'n', TUI_KEY_ESC});
  tui_menu_loop(up, 0);
  EXPECT_EQ(setting("PrinterUserport"), 1);
  EXPECT_EQ(text("PrinterUserportDriver"), "nl10");

  const std::string before = text("PrinterTextDevice1");
  EXPECT_EQ(menu_value(menu, "Text output file/device 1:"), before);
  tui_script_start({'1', '1', TUI_KEY_ESC});
  tui_menu_loop(menu, 0);
  EXPECT_EQ(text("PrinterTextDevice1"), before);
}

TEST_F(PrinterMenus, IecDeviceEntryStaysWhetherOrNotTheLinesAreThere) {
  tui_menu_t *p5 = menu_item(menu, "Printer #5...")->submenu;
  tui_script_start({'i', ' ', TUI_KEY_ESC});
  if (resource_kind_of("IECDevice5") < 0) {
    EXPECT_EQ(menu_value(p5, "IEC device:"), "Unknown");
    tui_menu_loop(p5, 0);
    EXPECT_TRUE(script_saw("IEC device emulation for printer #5 is not available.")) << script_screens();
  } else {
    // The hotkey itself toggles the entry.
    tui_script_start({'i', TUI_KEY_ESC});
    const int before = setting("IECDevice5");
    tui_menu_loop(p5, 0);
    EXPECT_EQ(setting("IECDevice5"), before ? 0 : 1);
  }
}


// ---- In the window

using WindowMenus = okra_test::DeviceMenusWindow;
using okra_test::sh;

TEST_F(WindowMenus, PrinterSwitchedOnInTheMenuTakesWhatBasicPrints) {
  const std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("o");
  ASSERT_TRUE(wait_for_menu(window, "Printer settings...", 30)) << menu_screen;
  key("r");
  ASSERT_TRUE(wait_for_menu(window, "Printer #4...", 30)) << menu_screen;
  key("4");
  ASSERT_TRUE(wait_for_value(window, "Printer device:", "None", 30)) << menu_screen;
  key("p");
  ASSERT_TRUE(wait_for_menu(window, "Printer #4 device", 30)) << menu_screen;
  key("f");
  ASSERT_TRUE(wait_for_value(window, "Printer device:", "File system access", 30)) << menu_screen;
  for (int i = 0; i < 4; i++) key("Escape");
  ASSERT_TRUE(wait_for_text(window, "READY.", 60)) << last_screen;
  sh("xdotool mousemove --window " + window + " 100 100");
  // OPEN4,4:PRINT#4,"HELLO":CLOSE4 on the positional keymap (';' is the colon).
  sh("xdotool key --delay 120 o p e n 4 comma 4 semicolon p r i n t shift+3 4 comma shift+2 h e l l o shift+2 "
     "semicolon c l o s e 4 Return");
  std::string printed;
  for (int i = 0; i < 600 && printed.find("hello") == std::string::npos; i++) {
    printed = okra_test::read_file(dir + "/okraprnt.out");
    for (char &c : printed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    usleep(100000);
  }
  EXPECT_NE(printed.find("hello"), std::string::npos) << printed << last_screen;
}

}  // namespace
