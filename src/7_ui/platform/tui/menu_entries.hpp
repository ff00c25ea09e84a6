// The entry kinds the device menus (media, drives, printers, joysticks, I/O extensions)
// are made of: toggles and radios of one setting by name, entries that show a setting's
// text, and the file selector opened on the file a setting or slot holds now. Every entry
// changes the same settings the command line and okrarc use. An entry whose setting is not
// registered (its component is not part of the program yet) stays in its menu, shows
// "Unknown" and says, when activated, that its device is not available.
#pragma once

#include "platform/tui/tui_filesel.hpp"
#include "platform/tui/tui_menu.hpp"

// The parameter of a setting entry.
typedef struct menu_setting_s {
  const char *resource;  // the setting's name
  int value;             // what a radio entry assigns
  const char *text;      // what a text radio entry assigns (none for integer settings)
  const char *device;    // what the user is told is not available ("The parallel cable of drive #8")
} menu_setting_t;

// The entry's parameter for a setting record.
inline void *menu_param(const menu_setting_t &setting) { return const_cast<menu_setting_t *>(&setting); }

// Callbacks taking a menu_setting_t. A toggle flips an integer setting between 0 and 1 and
// shows "On" or "Off"; a radio assigns its value and becomes its menu's default when the
// setting holds it (no value shown); a text radio does the same for a text setting, and
// never marks a default (driver names are chosen, not shown as state).
const char *menu_toggle_entry(int been_activated, void *param, int *become_default, int *behaviour);
const char *menu_radio_entry(int been_activated, void *param, int *become_default, int *behaviour);
const char *menu_text_radio_entry(int been_activated, void *param, int *become_default, int *behaviour);
// Shows the text setting; activation changes nothing.
const char *menu_show_text_entry(int been_activated, void *param, int *become_default, int *behaviour);

// The setting's integer value, 0 when it is there; -1 (and *value untouched) otherwise.
int menu_read_int(const char *resource, int *value);
// Assigns the value; when the setting is missing, refuses the value or ends up holding
// another one, tells the user that the device is not available. 0 or -1.
int menu_assign_int(const menu_setting_t &setting, int value);
int menu_assign_text(const menu_setting_t &setting, const char *text);

// "%s is not available." for the device (or the setting's name) in the error box.
void menu_report_not_available(const menu_setting_t &setting);

// The file selector opened in the directory of `current` (the file attached now, none or
// "" for the selector's last directory) with its name as the default; the path chosen, or
// none. With a preview function the program chosen in an image's listing and its place
// come back through *program_name (mem_free) and *file_index.
char *menu_choose_file(const char *title, const char *current, const char *patterns, int preview_kind,
                       tui_preview_func_t preview, char **program_name, int *file_index);

// "(none)" for an empty or absent name.
const char *menu_name_or_none(const char *name);

// The parameter of an entry as a number.
inline int menu_param_int(void *param) { return static_cast<int>(reinterpret_cast<intptr_t>(param)); }
inline void *menu_int_param(intptr_t value) { return reinterpret_cast<void *>(value); }
