// "Joystick Settings": what drives the two control ports (the numeric keypad, the two
// keysets or a PC joystick), the keys of the keysets, and the kind of PC joystick.
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/resources.hpp"
#include "platform/kbd.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/ui.hpp"

namespace {

// Builds the joystick menu and the callbacks behind it. Small numbers packed into the parameter
// tell a shared callback which port, device, key direction or driver row it stands for, so one
// function serves many items. A choice is written to its resource and read back, so the menu shows
// what is stored, and changes to ports or the driver are followed by a refresh of the values on
// screen. The keyset entries leave the menu for a moment to take a single key press in a window of
// their own. The list of drivers is generated from hw_types by a template, which keeps the two in
// step.
const char *device_text(int device) {
  switch (device) {
    case 0: return "None";
    case 1: return "Numpad + Right Ctrl";
    case 2: return "Keyset A";
    case 3: return "Keyset B";
    case 4: return "Joystick #1";
    case 5: return "Joystick #2";
    default: return "Unknown";
  }
}

// Indexed by the port number less 1.
const menu_setting_t port_settings[2] = {{"JoyDevice1", 0, nullptr, "Joystick port #1"},
                                         {"JoyDevice2", 0, nullptr, "Joystick port #2"}};

const char *port_value(int, void *param, int *, int *) {
  int device = 0;
  // The parameter must be 1 or 2, as the two port rows pass it: 2 becomes index 1 and reads
  // JoyDevice2.
  if (menu_read_int(port_settings[menu_param_int(param) - 1].resource, &device) < 0) return "Unknown";
  return device_text(device);
}

const char *swap_entry(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  int one = 0, two = 0;
  // Both ports are read before either is written, so when one cannot be read the other keeps its
  // device.
  if (menu_read_int("JoyDevice1", &one) < 0 || menu_read_int("JoyDevice2", &two) < 0) {
    menu_report_not_available(port_settings[0]);
    return nullptr;
  }
  // With the ports at 1 and 4, port 1 is set to 4 and then port 2 to 1. Between the two calls both
  // hold 4, which is why the old values had to be saved first.
  resource_assign_int("JoyDevice1", two);
  resource_assign_int("JoyDevice2", one);
  ui_refresh_menu_values();
  return nullptr;
}

// The parameter: the port in the second byte, the device in the low byte.
const char *port_device_entry(int been_activated, void *param, int *become_default, int *) {
  const int value = menu_param_int(param);
  // 257 is 0x101, port 1 with device 1; 514 is 0x202, port 2 with device 2, keyset A. A second
  // byte other than 1 selects port 2.
  const menu_setting_t &port = port_settings[(value >> 8) == 1 ? 0 : 1];
  const int device = value & 0xff;
  if (been_activated) {
    menu_assign_int(port, device);
    // The port row in the menu behind this one shows the device too, so it has to be brought up to
    // date even though this item shows no value.
    ui_refresh_menu_values();
  }
  int now = 0;
  // As in menu_radio_entry, an item that does not match leaves the default alone unless it was
  // just activated.
  if (menu_read_int(port.resource, &now) == 0 && now == device)
    *become_default = 1;
  else if (been_activated)
    *become_default = 0;
  return nullptr;
}

#define DEVICE(label, value, help) \
  {label, help, port_device_entry, menu_int_param(value), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
// The numbers are 256 plus the device, and the devices 0 to 5 are those of device_text: 260 is
// "Joystick #1".
const tui_menu_item_def_t port1_items[] = {
    DEVICE("N_one", 256, "No joystick device attached"),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    DEVICE("_Numpad + Right Ctrl", 257, "Use numeric keypad for movement and right Ctrl for fire"),
    DEVICE("Keyset _A", 258, "Use keyset A"),
    DEVICE("Keyset _B", 259, "Use keyset B"),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    DEVICE("PC Joystick #_1", 260, "Use real PC joystick #1"),
    DEVICE("PC Joystick #_2", 261, "Use real PC joystick #2"),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
// The same devices on a base of 512, so 517 is device 5 on port 2. A device added to one table
// needs its row in the other.
const tui_menu_item_def_t port2_items[] = {
    DEVICE("N_one", 512, "No joystick device attached"),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    DEVICE("_Numpad + Right Ctrl", 513, "Use numeric keypad for movement and right Ctrl for fire"),
    DEVICE("Keyset _A", 514, "Use keyset A"),
    DEVICE("Keyset _B", 515, "Use keyset B"),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    DEVICE("Joystick #_1", 516, "Use real joystick #1"),
    DEVICE("Joystick #_2", 517, "Use real joystick #2"),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef DEVICE

// ---- Keysets

const char *const direction_names[9] = {"NorthWest", "North", "NorthEast", "East", "SouthEast",
                                        "South",     "SouthWest", "West",  "Fire"};
// Key numbers in the form kbd_grab_key returns them; grab_direction_key compares them directly.
constexpr int KEY_ESC = 1;
constexpr int KEY_LEFT_ALT = 56;
constexpr int KEY_RIGHT_ALT = 104;

// Waits for the key of one direction in a window of its own: the key number, 0 for Esc,
// -1 when no key could be read.
int grab_direction_key(int direction) {
  const int width = 60, height = 5;
  // Centres the window: on a screen of 80 by 25 both x and y come to 10.
  const int x = (tui_screen_width() - width) / 2, y = (tui_screen_height() - height) / 2;
  // Receives what the window covers. It is put back and freed once after the loop, so a return
  // added in between would leave the window on screen and the area unfreed.
  tui_area_t *area = nullptr;
  tui_draw_window(x, y, width, height, TUI_WHITE, TUI_LIGHT_GREY, nullptr, &area);
  char text[80];
  // Fire is 8 and not a direction, so that word is left out: "Press key for Fire (Esc for
  // none)...". The longest text, for a diagonal, has 51 characters and fits the width of 60.
  std::snprintf(text, sizeof text, "Press key for %s%s (Esc for none)...", direction == 8 ? "" : "direction ",
                direction_names[direction]);
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  // Centred by the length of the text: the 36 characters for Fire start 12 columns into the
  // window.
  tui_text_at(x + (width - static_cast<int>(std::strlen(text))) / 2, y + 2, 0, text);
  int key;
  do {
    // Either Alt key is passed over and the wait goes on, so neither can be chosen for a
    // direction.
    key = kbd_grab_key();
  } while (key == KEY_LEFT_ALT || key == KEY_RIGHT_ALT);
  tui_restore_rect(area, x, y);
  tui_free_rect(area);
  // The grab's 0 means failure, while this function's 0 means that the user wants no key. The
  // failure must therefore become -1 before Esc is turned into 0.
  if (key == 0) return -1;
  return key == KEY_ESC ? 0 : key;
}

// The parameter: the keyset (1 or 2) in the second byte, the direction in the low byte.
const char *keyset_entry(int been_activated, void *param, int *, int *) {
  const int value = menu_param_int(param);
  // 262 is 0x106: keyset 1 and direction 6, which makes the name "KeySet1SouthWest". The direction
  // must be 0 to 8, as it indexes direction_names.
  const int keyset = value >> 8, direction = value & 0xff;
  char name[32];
  std::snprintf(name, sizeof name, "KeySet%d%s", keyset, direction_names[direction]);
  // Points at the local name, so the record is good only within this call and its address must not
  // be kept.
  const menu_setting_t setting = {name, 0, nullptr, "Joystick keysets"};
  int key = 0;
  if (menu_read_int(name, &key) < 0) {
    if (been_activated) menu_report_not_available(setting);
    return "Unknown";
  }
  if (been_activated) {
    const int grabbed = grab_direction_key(direction);
    // -1 keeps the key as it was; 0 is assigned like a key number and stands for none.
    if (grabbed >= 0) menu_assign_int(setting, grabbed);
    // Read again, so a key the setting refused is not shown as if it had been taken.
    menu_read_int(name, &key);
  }
  return kbd_key_name(key);
}

// Packs what keyset_entry takes apart. The direction is an index into direction_names and not the
// digit in the label: "_1: South West:" carries 6.
#define KEY(set, label, direction, help) \
  {label, help, keyset_entry, menu_int_param((set) * 256 + (direction)), 12, TUI_MENU_BEH_CONTINUE, nullptr, nullptr}
#define KEYSET_ITEMS(set)                                                               \
  {KEY(set, "_1: South West:", 6, "Specify key for diagonal down-left direction"),      \
   KEY(set, "_2: South:", 5, "Specify key for the down direction"),                     \
   KEY(set, "_3: South East:", 4, "Specify key for the diagonal down-right direction"), \
   KEY(set, "_4: West:", 7, "Specify key for the left direction"),                      \
   KEY(set, "_6: East:", 3, "Specify key for the right direction"),                     \
   KEY(set, "_7: North West:", 0, "Specify key for the diagonal up-left direction"),    \
   KEY(set, "_8: North:", 1, "Specify key for the up direction"),                       \
   KEY(set, "_9: North East:", 2, "Specify key for the diagonal up-right direction"),   \
   KEY(set, "_0: Fire", 8, "Specify key for the fire button"),                          \
   {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}}
// The first index is the keyset less 1: row 0 is the menu of keyset A and writes the KeySet1
// names. The ten columns are eight directions, fire and the closing row.
const tui_menu_item_def_t keyset_items[2][10] = {KEYSET_ITEMS(1), KEYSET_ITEMS(2)};
#undef KEYSET_ITEMS
#undef KEY

// ---- PC joystick hardware

constexpr int joy_id(char a, char b, char c, char d) {
  // The first character goes into the highest byte: 'S', 'T', 'D', ' ' gives 0x53544420. The
  // shifts are done unsigned so that none runs into the sign bit. With ASCII characters the result
  // is positive, so it cannot meet the ids 0 and -1 used for none and autodetect.
  return static_cast<int>((static_cast<unsigned int>(a) << 24) | (static_cast<unsigned int>(b) << 16) |
                          (static_cast<unsigned int>(c) << 8) | static_cast<unsigned int>(d));
}

struct hw_type_t {
  const char *label;
  // The number stored in HwJoyType. It must differ from row to row, because hw_value takes the
  // first match.
  int id;
  const char *help;
  // Shown in the parent row; `label` is the text in the list and has an underscore in it for some
  // types.
  const char *value;
};

// The PC's joystick drivers, then this host's own: the PC's cannot be installed here.
const hw_type_t hw_types[] = {
    {"N_one", 0, "No PC joystick", "None"},
    {"_Standard", joy_id('S', 'T', 'D', ' '), "Standard PC joystick", "Standard"},
    {"_2 pads", joy_id('2', 'P', 'A', 'D'), "Standard PC joystick (2 pads)", "2 pads"},
    {"_4 buttons", joy_id('4', 'B', 'U', 'T'), "Standard PC joystick (4 buttons)", "4 buttons"},
    {"_6 buttons", joy_id('6', 'B', 'U', 'T'), "Standard PC joystick (6 buttons)", "6 buttons"},
    {"_8 buttons", joy_id('8', 'B', 'U', 'T'), "Standard PC joystick (8 buttons)", "8 buttons"},
    {"_Flightstick Pro", joy_id('F', 'P', 'R', 'O'), "Flightstick Pro", "Flightstick Pro"},
    {"_Wingman Extreme", joy_id('W', 'I', 'N', 'G'), "Wingman Extreme", "Wingman Extreme"},
    {"S_idewinder", joy_id('S', 'W', ' ', ' '), "Sidewinder", "Sidewinder"},
    {"Sidewinder Aggressi_ve", joy_id('S', 'W', 'A', 'G'), "Sidewinder Aggressive", "Sidewinder Aggressive"},
    {"_GamePad Pro", joy_id('G', 'P', 'R', 'O'), "GamePad Pro", "GamePad Pro"},
    {"G_rIP", joy_id('G', 'R', 'I', 'P'), "Gravis GrIP", "GrIP"},
    {"GrI_P 4-way", joy_id('G', 'R', 'I', '4'), "Gravis GrIP (4-way)", "GrIP 4-way"},
    {"SN_ESpad on LPT1", joy_id('S', 'N', 'E', '1'), "Super Nintendo pad connected to parallel port 1",
     "SNESpad on LPT1"},
    {"SNESpad on LPT2", joy_id('S', 'N', 'E', '2'), "Super Nintendo pad connected to parallel port 2",
     "SNESpad on LPT2"},
    {"SNESpad on LPT3", joy_id('S', 'N', 'E', '3'), "Super Nintendo pad connected to parallel port 3",
     "SNESpad on LPT3"},
    {"PS_Xpad on LPT1", joy_id('P', 'S', 'X', '1'), "Playstation pad connected to parallel port 1", "PSXpad on LPT1"},
    {"PSXpad on LPT2", joy_id('P', 'S', 'X', '2'), "Playstation pad connected to parallel port 2", "PSXpad on LPT2"},
    {"PSXpad on LPT3", joy_id('P', 'S', 'X', '3'), "Playstation pad connected to parallel port 3", "PSXpad on LPT3"},
    {"_N64pad on LPT1", joy_id('N', '6', '4', '1'), "Nintendo 64 pad connected to parallel port 1", "N64pad on LPT1"},
    {"N64pad on LPT2", joy_id('N', '6', '4', '2'), "Nintendo 64 pad connected to parallel port 2", "N64pad on LPT2"},
    {"N64pad on LPT3", joy_id('N', '6', '4', '3'), "Nintendo 64 pad connected to parallel port 3", "N64pad on LPT3"},
    {"DB_9 on LPT1", joy_id('D', 'B', '9', '1'),
     "Commodore 64 joystick connected to parallel port 1 with DB9 interface", "DB9 on LPT1"},
    {"DB9 on LPT2", joy_id('D', 'B', '9', '2'),
     "Commodore 64 joystick connected to parallel port 2 with DB9 interface", "DB9 on LPT2"},
    {"DB9 on LPT3", joy_id('D', 'B', '9', '3'),
     "Commodore 64 joystick connected to parallel port 3 with DB9 interface", "DB9 on LPT3"},
    {"_TurbograFX on LPT1", joy_id('T', 'G', 'X', '1'),
     "Commodore 64 joystick connected to parallel port 1 with TurbograFX interface", "TurbograFX on LPT1"},
    {"TurbograFX on LPT2", joy_id('T', 'G', 'X', '2'),
     "Commodore 64 joystick connected to parallel port 2 with TurbograFX interface", "TurbograFX on LPT2"},
    {"TurbograFX on LPT3", joy_id('T', 'G', 'X', '3'),
     "Commodore 64 joystick connected to parallel port 3 with TurbograFX interface", "TurbograFX on LPT3"},
    {"IF-SEGA/IS_A", joy_id('S', 'E', 'G', 'I'), "IF-SEGA (ISA)", "IF-SEGA/ISA"},
    {"IF-SEGA2/P_CI", joy_id('S', 'E', 'G', 'P'), "IF-SEGA2/PCI", "IF-SEGA2/PCI"},
    {"IF-SEGA2/PCI (norma_l)", joy_id('S', 'G', 'P', 'F'), "IF-SEGA2/PCI (normal)", "IF-SEGA2/PCI (normal)"},
    {"Wing_man Warrior", joy_id('W', 'W', 'A', 'R'), "Wingman Warrior", "Wingman Warrior"},
    {"A_utodetect", -1, "Let the host find its joystick driver", "Autodetect"},
    {"Linux _joystick device", joy_id('L', 'N', 'X', 'A'), "Joysticks of the Linux joystick device", "Linux joystick"},
};
// Sets the length of the generated submenu, so a row added to hw_types appears there without
// further changes.
constexpr int HW_TYPE_COUNT = static_cast<int>(sizeof hw_types / sizeof hw_types[0]);

const menu_setting_t hw_setting = {"HwJoyType", 0, nullptr, "PC joystick support"};

const char *hw_value(int, void *, int *, int *) {
  int id = 0;
  if (menu_read_int(hw_setting.resource, &id) < 0) return "Unknown";
  // Goes through the whole table instead of stopping at a negative number, since -1 is a real id
  // here: autodetect.
  for (const hw_type_t &t : hw_types)
    if (t.id == id) return t.value;
  return "Unknown";
}

const char *hw_entry(int been_activated, void *param, int *become_default, int *) {
  // The parameter is the position in hw_types, not the id that gets stored.
  const hw_type_t &t = hw_types[menu_param_int(param)];
  // The setter installs the driver and says itself when it cannot.
  if (been_activated) {
    // menu_assign_int is passed by, as it would add its own message to the setter's; the test of
    // the kind that it makes has to be done here.
    if (resource_kind_of(hw_setting.resource) != 0)
      menu_report_not_available(hw_setting);
    else
      resource_assign_int(hw_setting.resource, t.id);
    ui_refresh_menu_values();
  }
  int id = 0;
  if (menu_read_int(hw_setting.resource, &id) == 0 && id == t.id)
    *become_default = 1;
  else if (been_activated)
    *become_default = 0;
  return nullptr;
}

template <int... I>
struct hw_items_t {
  tui_menu_item_def_t rows[sizeof...(I) + 1] = {
      {hw_types[I].label, hw_types[I].help, hw_entry, menu_int_param(I), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}...,
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr}};
};

template <int... I>
hw_items_t<I...> make_hw_items(std::integer_sequence<int, I...>) {
  // The argument serves only to deduce the numbers; the rows come from the default initialiser of
  // the member.
  return {};
}

// Kept as a named object because the menu row below stores a pointer to its rows. It reads
// hw_types while being initialised, so it has to follow that table.
const auto hw_items = make_hw_items(std::make_integer_sequence<int, HW_TYPE_COUNT>{});

}  // namespace

// A port row and its submenu must name the same port: the row passes 1 or 2, and the submenu's
// numbers have that port in their second byte. If they were crossed, the row would show one port
// while its items changed the other.
const tui_menu_item_def_t menu_joystick_items[] = {
    {"_Swap", "Swap joystick ports", swap_entry, nullptr, 0, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Port #_1:", "Specify device for emulation of joystick in port #1", port_value, menu_int_param(1), 19,
     TUI_MENU_BEH_CONTINUE, port1_items, "Joystick #1"},
    {"Port #_2:", "Specify device for emulation of joystick in port #2", port_value, menu_int_param(2), 19,
     TUI_MENU_BEH_CONTINUE, port2_items, "Joystick #2"},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Configure Keyset _A...", "Configure keyboard set A for joystick emulation", nullptr, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, keyset_items[0], "Keyset A"},
    {"Configure Keyset _B...", "Configure keyboard set B for joystick emulation", nullptr, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, keyset_items[1], "Keyset B"},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Set joystick _hardware type", "Set type of PC joystick(s)", hw_value, nullptr, 30, TUI_MENU_BEH_CONTINUE,
     hw_items.rows, "List of joystick types"},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
