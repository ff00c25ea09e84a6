// The main menu: the tree the menu key opens, built once from static tables. The command
// menus plug their tables in with menus_add_main_items before the tree is built.
#pragma once

#include "platform/tui/tui_menu.hpp"

// Builds the tree once (later calls return it); none before.
tui_menu_t *menus_build_main(void);
tui_menu_t *menus_main(void);
// Rows appended to the main menu, before the built-in ones, when the tree is built; a
// table ends with a row whose label is none. At most 32 tables.
void menus_add_main_items(const tui_menu_item_def_t *defs);

// Value texts of the toggles and radios, for the menus' callbacks.
const char *menus_toggle_value(const char *resource, int been_activated);
const char *menus_radio_value(const char *resource, int value, int been_activated, int *become_default);
