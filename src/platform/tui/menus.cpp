// The main menu tree; see menus.hpp.
#include "platform/tui/menus.hpp"

#include <cstdint>
#include <cstdlib>

#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "monitor/monitor.hpp"
#include "platform/host/text_screen.hpp"
#include "platform/tui/tui_backend.hpp"

namespace {

// Builds the main menu from item tables and supplies the callbacks that show and change its
// settings. Other code adds its tables first, then menus_build_main joins them with the built-in
// items once and keeps the result. The callbacks act only when been_activated is set; otherwise
// they just report the current state. Settings live in the resources, not here, so the menu shows
// changes made elsewhere too.
tui_menu_t *main_menu = nullptr;
// Only the pointers are kept, so a table must stay valid at least until the menu is built.
const tui_menu_item_def_t *extra_tables[32];
int extra_count = 0;

// The item parameters are small integers carried in the pointer itself; they must not be
// dereferenced.
intptr_t param_int(void *param) { return reinterpret_cast<intptr_t>(param); }

const char *warp_callback(int been_activated, void *, int *, int *) {
  return menus_toggle_value("WarpMode", been_activated);
}

const char *statusbar_radio_callback(int been_activated, void *param, int *become_default, int *) {
  return menus_radio_value("ShowStatusbar", static_cast<int>(param_int(param)), been_activated, become_default);
}

// Ignores activation, since the items of the submenu do the setting; this one only names the
// current value. Values other than 0 and 1 read as "Automatic".
const char *statusbar_value_callback(int, void *, int *, int *) {
  int value = 0;
  if (resource_read_int("ShowStatusbar", &value) < 0) return "Unknown";
  return value == 0 ? "Off" : value == 1 ? "On" : "Automatic";
}

// The parameter carries the reset mode from reset_items, so one callback serves both the soft and
// the hard reset.
const char *reset_callback(int been_activated, void *param, int *, int *) {
  if (been_activated) maincpu_machine_hooks.request_reset(static_cast<int>(param_int(param)));
  return nullptr;
}

// The menu runs between frames; the monitor wants the CPU stopped at an instruction boundary,
// so the entry is queued for the next one.
const char *monitor_callback(int been_activated, void *, int *, int *) {
  if (been_activated) mon_request_entry();
  return nullptr;
}

const char *quit_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Leaving the emulator from the menu: the normal text screen, then the orderly exit
  // (the exit handlers write attached images back and shut the machine down).
  tui_normal_cursor();
  tui_use_colors(TUI_LIGHT_GREY, TUI_BLACK, 0);
  text_screen_clear(0x07);
  // Does not return. The screen is put in order first because nothing after this call in the menu
  // code runs.
  std::exit(0);
}

// Each parameter is the ShowStatusbar value the item stands for; the numbers must agree with the
// names in statusbar_value_callback.
const tui_menu_item_def_t statusbar_items[] = {
    {"_Off", "Never show the status bar", statusbar_radio_callback, reinterpret_cast<void *>(0), 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"O_n", "Always show the status bar", statusbar_radio_callback, reinterpret_cast<void *>(1), 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_Automatic", "Show the status bar when the video mode leaves room for it", statusbar_radio_callback,
     reinterpret_cast<void *>(2), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

const tui_menu_item_def_t reset_items[] = {
    {"_Soft", "Reset the machine as the reset button does", reset_callback,
     reinterpret_cast<void *>(MACHINE_RESET_MODE_SOFT), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"_Hard", "Reset the machine as switching it off and on does", reset_callback,
     reinterpret_cast<void *>(MACHINE_RESET_MODE_HARD), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// "No" comes first and has no callback, so choosing it only closes the submenu.
const tui_menu_item_def_t quit_items[] = {
    {"_No", "Back to the main menu", nullptr, nullptr, 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_Yes, exit emulator", "Leave the emulator", quit_callback, nullptr, 0, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

const tui_menu_item_def_t builtin_items[] = {
    {"_Warp mode:", "Run the emulation as fast as the host can", warp_callback, nullptr, 3, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"Status _bar:", "When to show the status bar", statusbar_value_callback, nullptr, 9, TUI_MENU_BEH_CONTINUE,
     statusbar_items, "Status bar"},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"_Monitor", "Enter the built-in machine language monitor", monitor_callback, nullptr, 0, TUI_MENU_BEH_RESUME,
     nullptr, nullptr},
    {"_Reset", "Reset the machine", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, reset_items, "Reset?"},
    {"_Quit", "Leave the emulator", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, quit_items, "Quit"},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

}  // namespace

// The toggle comes before the read, so the returned text already shows the new state: with
// WarpMode at 0, activation returns "On". If the resource cannot be read the text is "Unknown".
const char *menus_toggle_value(const char *resource, int been_activated) {
  int value = 0;
  if (been_activated) resource_toggle_bool(resource, nullptr);
  if (resource_read_int(resource, &value) < 0) return "Unknown";
  return value ? "On" : "Off";
}

// Reads the resource back after assigning, so an item is marked only if the value was really
// taken. With ShowStatusbar at 2, the items for 0 and 1 leave become_default alone and the one for
// 2 sets it to 1. It is never cleared here, so the caller has to set it to 0 beforehand.
const char *menus_radio_value(const char *resource, int value, int been_activated, int *become_default) {
  if (been_activated) resource_assign_int(resource, value);
  int current = 0;
  if (resource_read_int(resource, &current) == 0 && current == value) *become_default = 1;
  return nullptr;
}

// Call this before menus_build_main: the tables are read only there, once. A null table, or one
// beyond the 32 slots, is dropped without a message.
void menus_add_main_items(const tui_menu_item_def_t *defs) {
  if (extra_count < 32 && defs) extra_tables[extra_count++] = defs;
}

tui_menu_t *menus_build_main(void) {
  if (main_menu) return main_menu;
  main_menu = tui_menu_new("C64 Main Menu", 1);
  // The added tables go in first, in the order they were registered, which leaves the built-in
  // items with "Quit" at the end.
  for (int i = 0; i < extra_count; i++) tui_menu_append_defs(main_menu, extra_tables[i]);
  tui_menu_append_defs(main_menu, builtin_items);
  return main_menu;
}

// Null until menus_build_main has run; this does not build the menu itself.
tui_menu_t *menus_main(void) { return main_menu; }
