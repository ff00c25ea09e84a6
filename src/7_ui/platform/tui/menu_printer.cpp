// "Printer settings": printers #4 and #5 on the serial bus and the userport printer, with
// their drivers and text outputs, and the three text output files or devices.
#include <cstdio>

#include "platform/tui/menu_devices.hpp"
#include "platform/tui/menu_entries.hpp"
#include "storage/printer/printer.hpp"

namespace {

// Holds the text of the latest text_device_value call. The rows of all three printers share this
// one buffer, so a caller that still needs an earlier number has to copy it before the next call.
char text_device_text[16];

// The printer's text output number as the menu counts them (from 1).
const char *text_device_value(int, void *param, int *, int *) {
  int value = 0;
  // Of the settings record behind the parameter, only the resource name is used. A negative result
  // means the read failed; the fixed text is then returned and the buffer keeps its old content.
  if (menu_read_int(static_cast<const menu_setting_t *>(param)->resource, &value) < 0) return "Unknown";
  // The setting counts from 0 and the list labels from 1, so a stored 0 shows as 1 and a stored 2
  // as 3. Without the + 1 the row would disagree with the list it opens.
  std::snprintf(text_device_text, sizeof text_device_text, "%d", value + 1);
  return text_device_text;
}

// Ignores the activation flag: the row just displays the value, and menu_radio_entry in the
// submenu changes it. The two names have to match the labels of that list. A number other than 0
// or 1 gives the same text as a failed read.
const char *device_value(int, void *param, int *, int *) {
  int value = 0;
  if (menu_read_int(static_cast<const menu_setting_t *>(param)->resource, &value) < 0) return "Unknown";
  return value == 0 ? "None" : value == 1 ? "File system access" : "Unknown";
}

// A driver is stored as text, such as ascii or nl10, so no table from number to name is needed.
// The rows pass driver record 0, which supplies the resource name and has no text of its own.
const char *driver_value(int been_activated, void *param, int *become_default, int *behaviour) {
  return menu_show_text_entry(been_activated, param, become_default, behaviour);
}

// The parameter is the printer number (0 unit 4, 1 unit 5, 2 userport).
const char *feed_entry(int been_activated, void *param, int *, int *) {
  // The flag keeps a call that merely asks for the row's text from feeding paper. The parameter
  // carries the number itself, put there by menu_int_param, and not a settings record as in the
  // callbacks above.
  if (been_activated) printer_feed_page(static_cast<unsigned int>(menu_param_int(param)));
  return nullptr;
}

// Settings records of one printer whose settings start with `prefix`.
#define PRINTER_SETTINGS(id, prefix, name)                                                                   \
  const menu_setting_t id##_device[2] = {{prefix, 0, nullptr, name}, {prefix, 1, nullptr, name}};            \
  const menu_setting_t id##_driver[4] = {                                                                    \
      {prefix "Driver", 0, nullptr, "The driver of " name},                                                  \
      {prefix "Driver", 0, "ascii", "The ASCII driver of " name},                                            \
      {prefix "Driver", 0, "mps803", "The MPS803 driver of " name},                                          \
      {prefix "Driver", 0, "nl10", "The NL10 driver of " name},                                              \
  };                                                                                                         \
  const menu_setting_t id##_text_device[4] = {                                                               \
      {prefix "TextDevice", 0, nullptr, "The text output of " name},                                         \
      {prefix "TextDevice", 1, nullptr, "The text output of " name},                                         \
      {prefix "TextDevice", 2, nullptr, "The text output of " name},                                         \
      {prefix "TextDevice", 0, nullptr, "The text output of " name},                                         \
  };

// The prefix must be a string literal because it is joined to its suffixes at compile time:
// "Printer4" gives Printer4, Printer4Driver and Printer4TextDevice. The id is pasted into the
// array names, giving p4_device, p4_driver and p4_text_device, and the macros below rebuild those
// names from the same id.
PRINTER_SETTINGS(p4, "Printer4", "printer #4")
PRINTER_SETTINGS(p5, "Printer5", "printer #5")
PRINTER_SETTINGS(pu, "PrinterUserport", "the userport printer")
#undef PRINTER_SETTINGS

const menu_setting_t iec4 = {"IECDevice4", 0, nullptr, "IEC device emulation for printer #4"};
const menu_setting_t iec5 = {"IECDevice5", 0, nullptr, "IEC device emulation for printer #5"};
const menu_setting_t userport = {"PrinterUserport", 0, nullptr, "The userport printer"};
// These settings hold text, so the number in each record is left at 0. Index 0 belongs to text
// output 1, the same shift by one as in text_device_value.
const menu_setting_t text_outputs[3] = {{"PrinterTextDevice1", 0, nullptr, "Text output 1"},
                                        {"PrinterTextDevice2", 0, nullptr, "Text output 2"},
                                        {"PrinterTextDevice3", 0, nullptr, "Text output 3"}};

// Each radio row passes one record holding both the resource and the value to store, so the same
// callback can serve several lists.
#define RADIO(label, setting, kind) \
  {label, nullptr, kind, menu_param(setting), 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr}
// Builds the three submenus of one printer. Device and text output are numbers and use
// menu_radio_entry; the driver is text and needs menu_text_radio_entry. Driver rows start at
// record 1 because record 0 names no driver. The row with a null label ends each list.
#define PRINTER_ITEMS(id)                                                                                     \
  const tui_menu_item_def_t id##_device_items[] = {                                                           \
      RADIO("_None", id##_device[0], menu_radio_entry),                                                       \
      RADIO("_File system access", id##_device[1], menu_radio_entry),                                         \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                           \
  };                                                                                                          \
  const tui_menu_item_def_t id##_driver_items[] = {                                                           \
      RADIO("_ASCII", id##_driver[1], menu_text_radio_entry),                                                 \
      RADIO("_MPS803", id##_driver[2], menu_text_radio_entry),                                                \
      RADIO("_NL10", id##_driver[3], menu_text_radio_entry),                                                  \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                           \
  };                                                                                                          \
  const tui_menu_item_def_t id##_text_device_items[] = {                                                      \
      RADIO("_1", id##_text_device[0], menu_radio_entry),                                                     \
      RADIO("_2", id##_text_device[1], menu_radio_entry),                                                     \
      RADIO("_3", id##_text_device[2], menu_radio_entry),                                                     \
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},                                           \
  };

// RADIO is expanded here and not where PRINTER_ITEMS is defined, so it has to stay defined until
// the last of these uses.
PRINTER_ITEMS(p4)
PRINTER_ITEMS(p5)
PRINTER_ITEMS(pu)
#undef PRINTER_ITEMS
#undef RADIO

#define DRIVER_ROW(id, title)                                                                              \
  {"Printer _driver:", "Select the printer driver", driver_value, menu_param(id##_driver[0]), 7,            \
   TUI_MENU_BEH_CONTINUE, id##_driver_items, title}
#define TEXT_DEVICE_ROW(id)                                                                                \
  {"_Text output file/device:", "Select the number of the text output file/device", text_device_value,      \
   menu_param(id##_text_device[3]), 2, TUI_MENU_BEH_CONTINUE, id##_text_device_items, "Text output file/device"}
#define FEED_ROW(n)                                                                                             \
  {"Send _form feed", "Send a form feed to the printer", feed_entry, menu_int_param(n), 0, TUI_MENU_BEH_CLOSE, \
   nullptr, nullptr}

const tui_menu_item_def_t printer4_items[] = {
    {"_Printer device:", "Select the printer device", device_value, menu_param(p4_device[0]), 19,
     TUI_MENU_BEH_CONTINUE, p4_device_items, "Printer #4 device"},
    {"_IEC device:", "Enable IEC device emulation for printer #4", menu_toggle_entry, menu_param(iec4), 3,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    DRIVER_ROW(p4, "Printer #4 driver"),
    TEXT_DEVICE_ROW(p4),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    FEED_ROW(0),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// Same layout as printer4_items, with the p5 records and form feed number 1. The two tables are
// written out separately, so a change of layout has to be made in both.
const tui_menu_item_def_t printer5_items[] = {
    {"_Printer device:", "Select the printer device", device_value, menu_param(p5_device[0]), 19,
     TUI_MENU_BEH_CONTINUE, p5_device_items, "Printer #5 device"},
    {"_IEC device:", "Enable IEC device emulation for printer #5", menu_toggle_entry, menu_param(iec5), 3,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    DRIVER_ROW(p5, "Printer #5 driver"),
    TEXT_DEVICE_ROW(p5),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    FEED_ROW(1),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};

// Differs from the serial printers in having no IEC row and in using an on/off toggle where they
// open a device list. Its form feed number is 2.
const tui_menu_item_def_t userport_items[] = {
    {"_Userport printer:", "Enable userport printer emulation", menu_toggle_entry, menu_param(userport), 3,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    DRIVER_ROW(pu, "Userport printer driver"),
    TEXT_DEVICE_ROW(pu),
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    FEED_ROW(2),
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
#undef DRIVER_ROW
#undef TEXT_DEVICE_ROW
#undef FEED_ROW

}  // namespace

// The first three rows have no callback and just open a submenu. The last three show the text
// settings themselves, while the printer submenus merely pick one of them by number. Other files
// can reach this const array only through an extern declaration, since const objects at namespace
// scope are otherwise local to their file.
const tui_menu_item_def_t menu_printer_items[] = {
    {"_Userport printer...", "Settings for userport printer", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE,
     userport_items, "Userport printer settings"},
    {"Printer #_4...", "Settings for printer #4", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, printer4_items,
     "Printer #4 settings"},
    {"Printer #_5...", "Settings for printer #5", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE, printer5_items,
     "Printer #5 settings"},
    {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
    {"Text output file/device _1:", "Select the text output file or device", menu_show_text_entry,
     menu_param(text_outputs[0]), 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Text output file/device _2:", "Select the text output file or device", menu_show_text_entry,
     menu_param(text_outputs[1]), 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Text output file/device _3:", "Select the text output file or device", menu_show_text_entry,
     menu_param(text_outputs[2]), 20, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
};
