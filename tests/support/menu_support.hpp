// Menus of the main menu tree built from their tables for a test, their items found by
// label, and what a script's screens showed. Header only; see tui_script.hpp for the keys.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "platform/tui/tui_menu.hpp"
#include "support/tui_script.hpp"

namespace okra_test {

// A menu built from the table, as the main menu builds its submenus; like the program's
// menus it lives as long as the process.
inline tui_menu_t *menu_from(const tui_menu_item_def_t *defs, const char *title = "Test") {
  static std::vector<tui_menu_t *> *built = new std::vector<tui_menu_t *>;
  tui_menu_t *menu = tui_menu_new(title, 1);
  tui_menu_append_defs(menu, defs);
  built->push_back(menu);
  return menu;
}

// The item whose label (without '_') is the text, or null.
inline tui_menu_item_t *menu_item(tui_menu_t *menu, const std::string &label) {
  for (tui_menu_item_t *it = menu ? menu->first : nullptr; it; it = it->next)
    if (it->label && label == it->label) return it;
  return nullptr;
}

// The item's value text after a refresh ("" for none; "<no item>" when it is missing).
inline std::string menu_value(tui_menu_t *menu, const std::string &label) {
  tui_menu_refresh(menu);
  tui_menu_item_t *it = menu_item(menu, label);
  if (!it) return "<no item>";
  return it->value ? it->value : "";
}

// The label of the menu's default item.
inline std::string menu_default_label(tui_menu_t *menu) {
  tui_menu_item_t *it = tui_menu_item_at(menu, menu->default_item);
  return it && it->label ? it->label : "";
}

// True when a screen the script's keys met held the text.
inline bool script_saw(const std::string &text) {
  for (const std::string &screen : tui_script().screens)
    if (screen.find(text) != std::string::npos) return true;
  return false;
}

// Every screen the script met, for failure messages.
inline std::string script_screens() {
  std::string all;
  for (const std::string &screen : tui_script().screens) all += screen + "\n----\n";
  return all;
}

}  // namespace okra_test
