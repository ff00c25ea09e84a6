// "Disk Drive Settings": true drive emulation, and for units 8 and 9 the drive model, the
// idle method, the parallel cable and the 40-track policy.
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"

namespace {

// Builds the constant tables of the drive menu: one row for true drive emulation, then the same
// four rows for unit 8 and for unit 9. Macros stamp out, per unit, the setting records, then the
// submenu items that point at them, then the rows that open those submenus. A row with a submenu
// carries the bare unit number as its parameter, and its callback reads the resource and turns the
// number into a text through a table. The submenu items carry the address of a setting record
// instead and go through the shared radio entry. Nothing is cached here, so a shown text follows
// the resource whenever the callback runs.
struct model_t {
  int type;
  const char *label;
  const char *value;
  const char *help;  // "%s" for the unit
};

// The value texts of a setting's numbers; the last row (number -1) is the text of any other.
struct value_text_t {
  // Zero or more in a row that can match; a negative number closes the table and so cannot be a
  // value of its own.
  int value;
  const char *text;
};

// Walks the table until a number matches or the closing negative row is reached, so each table
// passed in must end with such a row. With idle_texts, a resource holding 2 gives "Trap idle",
// while one holding 7 runs to the end and gives "(Unknown)".
const char *text_of(const char *resource, const value_text_t *texts) {
  int value = 0;
  // The result of the read is kept apart from the value because 0 is a listed number in these
  // tables: without it, a resource that cannot be read could show as "None" or "Never extend".
  const bool known = menu_read_int(resource, &value) == 0;
  // Declared outside the loop because the place where the scan stops supplies the fallback text.
  const value_text_t *t = texts;
  for (; t->value >= 0; t++)
    if (known && t->value == value) return t->text;
  // Here t stands on the closing row. Unlisted numbers, negative numbers and unreadable resources
  // all end up with its text.
  return t->text;
}

// Looked up by the resource's number, not by the position in the menu. 1542 stands for the
// 1541-II; the other numbers above 0 are the ones in their texts. A model added here also needs a
// record in models_8 and models_9, whose length is fixed at 12, and an item in the model submenu,
// or it can be shown but not chosen.
const value_text_t model_texts[] = {
    {0, "None"},
    {1541, "1541, 5\"1/4 SS"},
    {1542, "1541-II, 5\"1/4 SS"},
    {1551, "1551, 5\"1/4 SS"},
    {1571, "1571, 5\"1/4 DS"},
    {1581, "1581, 3\"1/2 DS"},
    {2031, "2031, 5\"1/4 SS, IEEE488"},
    {3040, "3040, 5\"1/4 SD, IEEE488"},
    {4040, "4040, 5\"1/4 SD, IEEE488"},
    {1001, "1001, 5\"1/4 DS, IEEE488"},
    {8050, "8050, 5\"1/4 SD, IEEE488"},
    {8250, "8250, 5\"1/4 DD, IEEE488"},
    {-1, "(Unknown)"},
};
// In the order of the numbers, while the submenu lists them as 0, 2, 1. The two need not agree in
// order, since this table is searched by number and each submenu item points at a record that
// holds its own number.
const value_text_t idle_texts[] = {{0, "None"}, {1, "Skip cycles"}, {2, "Trap idle"}, {-1, "(Unknown)"}};
// The submenu assigns the same three numbers: choosing its last item stores 2, and the row above
// it then reads "Extend on access".
const value_text_t extend_texts[] = {
    {0, "Never extend"}, {1, "Ask on extend"}, {2, "Extend on access"}, {-1, "Unknown"}};

// The parameter is the unit number itself stored in the pointer, not an address, and must not be
// dereferenced. Whatever is not 8 reads the resource of unit 9. The activation flag is ignored,
// because the change is made by the radio items of the submenu.
const char *model_value(int, void *param, int *, int *) {
  return text_of(menu_param_int(param) == 8 ? "Drive8Type" : "Drive9Type", model_texts);
}
const char *idle_value(int, void *param, int *, int *) {
  return text_of(menu_param_int(param) == 8 ? "Drive8IdleMethod" : "Drive9IdleMethod", idle_texts);
}
// Takes the unit packed in the parameter like model_value, so it must be paired with
// menu_int_param and not with menu_param.
const char *extend_value(int, void *param, int *, int *) {
  return text_of(menu_param_int(param) == 8 ? "Drive8ExtendImagePolicy" : "Drive9ExtendImagePolicy", extend_texts);
}

// The 0 is a filler: the toggle works out the new number from the current one and does not read
// this field. The last text becomes the subject of the "is not available." message.
const menu_setting_t true_drive = {"DriveTrueEmulation", 0, nullptr, "Hardware-level drive emulation"};

// The settings of one unit: its models, idle methods, parallel cable and 40-track policies.
#define UNIT_SETTINGS(n)                                                                                     \
  const menu_setting_t models_##n[12] = {                                                                    \
      {"Drive" #n "Type", 0, nullptr, "Drive #" #n " without a drive"},                                      \
      {"Drive" #n "Type", 1541, nullptr, "The 1541 as drive #" #n},                                          \
      {"Drive" #n "Type", 1542, nullptr, "The 1541-II as drive #" #n},                                       \
      {"Drive" #n "Type", 1551, nullptr, "The 1551 as drive #" #n},                                          \
      {"Drive" #n "Type", 1571, nullptr, "The 1571 as drive #" #n},                                          \
      {"Drive" #n "Type", 1581, nullptr, "The 1581 as drive #" #n},                                          \
      {"Drive" #n "Type", 2031, nullptr, "The 2031 as drive #" #n},                                          \
      {"Drive" #n "Type", 3040, nullptr, "The 3040 as drive #" #n},                                          \
      {"Drive" #n "Type", 4040, nullptr, "The 4040 as drive #" #n},                                          \
      {"Drive" #n "Type", 1001, nullptr, "The 1001 as drive #" #n},                                          \
      {"Drive" #n "Type", 8050, nullptr, "The 8050 as drive #" #n},                                          \
      {"Drive" #n "Type", 8250, nullptr, "The 8250 as drive #" #n},                                          \
  };                                                                                                         \
  const menu_setting_t idle_##n[3] = {                                                                       \
      {"Drive" #n "IdleMethod", 0, nullptr, "The idle method of drive #" #n},                                \
      {"Drive" #n "IdleMethod", 2, nullptr, "The idle method of drive #" #n},                                \
      {"Drive" #n "IdleMethod", 1, nullptr, "The idle method of drive #" #n},                                \
  };                                                                                                         \
  const menu_setting_t cable_##n = {"Drive" #n "ParallelCable", 0, nullptr, "The parallel cable of drive #" #n}; \
  const menu_setting_t extend_##n[3] = {                                                                     \
      {"Drive" #n "ExtendImagePolicy", 0, nullptr, "The 40-track policy of drive #" #n},                     \
      {"Drive" #n "ExtendImagePolicy", 1, nullptr, "The 40-track policy of drive #" #n},                     \
      {"Drive" #n "ExtendImagePolicy", 2, nullptr, "The 40-track policy of drive #" #n},                     \
  };

// The macro pastes the unit into identifiers (models_8) and turns it into text ("Drive8Type"), so
// the argument must be a plain digit; a named constant would be pasted by its name. The records
// come before the item tables, which take their addresses by index, so the order inside each array
// matters: models_8[2] holds 1542 and belongs to the "1541-_II" item, and idle_8[1] holds 2 and
// belongs to "_Trap Idle". Moving a record without its item would make the item assign another
// value.
UNIT_SETTINGS(8)
UNIT_SETTINGS(9)
#undef UNIT_SETTINGS

#define MODEL(n, i, label, help) \
  {label, help, menu_radio_entry, menu_param(models_##n[i]), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
#define MODEL_ITEMS(n)                                                                                              \
  const tui_menu_item_def_t model_items_##n[] = {                                                                   \
      MODEL(n, 0, "_None", "Disable hardware-level emulation of drive #" #n),                                       \
      MODEL(n, 1, "_1541, 5\"1/4 SS", "Emulate a 1541 5\"1/4 single-sided disk drive as unit #" #n),                \
      MODEL(n, 2, "1541-_II, 5\"1/4 SS", "Emulate a 1541-II 5\"1/4 single-sided disk drive as unit #" #n),          \
      MODEL(n, 3, "15_51, 5\"1/4 SS", "Emulate a 1551 5\"1/4 single-sided disk drive as unit #" #n),                \
      MODEL(n, 4, "15_71, 5\"1/4 DS", "Emulate a 1571 5\"1/4 double-sided disk drive as unit #" #n),                \
      MODEL(n, 5, "15_81, 3\"1/2 DS", "Emulate a 1581 3\"1/2 double-sided disk drive as unit #" #n),                \
      MODEL(n, 6, "_2031, 5\"1/4 SS IEEE488", "Emulate a 2031 5\"1/4 single-sided IEEE disk drive as unit #" #n),   \
      MODEL(n, 7, "_3040, 5\"1/4 SD IEEE488", "Emulate a 3040 5\"1/4 SD IEEE disk drive as unit #" #n),             \
      MODEL(n, 8, "_4040, 5\"1/4 SD IEEE488", "Emulate a 4040 5\"1/4 SD IEEE disk drive as unit #" #n),             \
      MODEL(n, 9, "1_001, 5\"1/4 DS IEEE488", "Emulate a 1001 5\"1/4 DS IEEE disk drive as unit #" #n),             \
      MODEL(n, 10, "8050, 5\"1/4 _SD IEEE488", "Emulate a 8050 5\"1/4 SD IEEE disk drive as unit #" #n),            \
      MODEL(n, 11, "8250, 5\"1/4 _DD IEEE488", "Emulate a 8250 5\"1/4 DD IEEE disk drive as unit #" #n),            \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                                 \
  };                                                                                                                \
  const tui_menu_item_def_t idle_items_##n[] = {                                                                    \
      {"_None", "Always run the drive CPU as on the real thing", menu_radio_entry, menu_param(idle_##n[0]), 0,      \
       TUI_MENU_BEH_CLOSE, nullptr, nullptr},                                                                       \
      {"_Trap Idle", "Stop running the drive CPU when entering the idle DOS loop", menu_radio_entry,                \
       menu_param(idle_##n[1]), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},                                           \
      {"_Skip Cycles", "Skip drive CPU cycles when the IEC bus is not used for a while", menu_radio_entry,          \
       menu_param(idle_##n[2]), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},                                           \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                                 \
  };                                                                                                                \
  const tui_menu_item_def_t extend_items_##n[] = {                                                                  \
      {"_Never extend", "Never create more than 35 tracks", menu_radio_entry, menu_param(extend_##n[0]), 0,         \
       TUI_MENU_BEH_CLOSE, nullptr, nullptr},                                                                       \
      {"_Ask on extend", "Ask the user before creating extra tracks", menu_radio_entry, menu_param(extend_##n[1]),  \
       0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},                                                                    \
      {"_Extend on access", "Automagically extend the disk image if extra (>35) tracks are accessed",               \
       menu_radio_entry, menu_param(extend_##n[2]), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},                       \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                                 \
  };

MODEL_ITEMS(8)
MODEL_ITEMS(9)
#undef MODEL_ITEMS
#undef MODEL

#define UNIT_ROWS(n, model_label)                                                                                   \
  {model_label, "Select the model of drive #" #n, model_value, menu_int_param(n), 26, TUI_MENU_BEH_CONTINUE,       \
   model_items_##n, "Drive " #n " model"},                                                                          \
      {"Drive #" #n " idle method:", "Select the idle method of drive #" #n, idle_value, menu_int_param(n), 12,     \
       TUI_MENU_BEH_CONTINUE, idle_items_##n, "Drive " #n " idle method"},                                          \
      {"Drive #" #n " Parallel Cable:", "Enable a SpeedDOS-compatible parallel cable for drive #" #n,               \
       menu_toggle_entry, menu_param(cable_##n), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},                       \
      {"Drive #" #n " 40-Track Image Support:", "Select the 40-track policy of drive #" #n, extend_value,           \
       menu_int_param(n), 16, TUI_MENU_BEH_CONTINUE, extend_items_##n, ""}

}  // namespace

// Each UNIT_ROWS expands to four rows without a comma after the last, so the comma is written
// here. The row of nulls closes the table, as it does in the submenus, and new rows go above it. A
// const table at namespace scope can be used from other source files only when a header included
// above declares it extern.
const tui_menu_item_def_t menu_drive_settings_items[] = {
    {"True Drive _Emulation:", "Enable hardware-level floppy drive emulation", menu_toggle_entry,
     menu_param(true_drive), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    UNIT_ROWS(8, "Drive #_8 model:"),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    UNIT_ROWS(9, "Drive #_9 model:"),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef UNIT_ROWS
