// A RAM expansion described once: its enable, size (or base) and image settings, their
// command-line options and its menu's rows, all made from one ram_expansion_t that the
// expansion defines next to its state. The names follow the expansion's stems: the
// setting REU with REUsize and REUfilename, the options -reu, +reu, -reuimage, -reusize.
#pragma once

#include "core/resources.hpp"

// One value the menu offers for the size or base, with its label ("102_4KB").
struct ram_expansion_choice_t {
  int value;
  const char *label;
};

// A further integer setting of the expansion (<setting><suffix>), registered after the
// enable setting, without an option; the menu shows it as a toggle.
struct ram_expansion_toggle_t {
  const char *suffix = nullptr;  // null: none
  int factory = 0;
  int *value = nullptr;
  resource_set_int_func_t set = nullptr;
  const char *menu_label = nullptr;
  const char *menu_help = nullptr;
};

// The size or base setting (<setting><suffix>, option -<option><suffix>).
struct ram_expansion_amount_t {
  const char *suffix = nullptr;  // "size" or "base"; null: none
  int factory = 0;
  int *value = nullptr;
  resource_set_int_func_t set = nullptr;
  const char *option_arg = nullptr;   // "<size in KB>"
  const char *option_help = nullptr;  // "Size of the RAM expansion unit"
  // The menu's entry and its submenu of choices.
  const char *menu_label = nullptr;  // "REU _size:"
  const char *menu_help = nullptr;   // also the help of every choice
  const char *menu_title = nullptr;  // the submenu's title
  const char *value_format = nullptr;  // printf format of the value shown; its second
  int value_span = 0;                  // argument is the value plus value_span
  int value_width = 0;
  const char *choice_text = nullptr;  // printf format of a choice's description ("A REU of %dKB")
  const ram_expansion_choice_t *choices = nullptr;
  int choice_count = 0;
};

struct ram_expansion_t {
  const char *setting = nullptr;  // "REU": the enable setting, stem of the others
  const char *option = nullptr;   // "reu": stem of the options
  resource_event_relevance_t enable_event = RESOURCE_EVENT_NONE;
  int *enabled = nullptr;
  resource_set_int_func_t set_enabled = nullptr;
  char **file_name = nullptr;
  resource_set_string_func_t set_file_name = nullptr;
  ram_expansion_toggle_t extra{};
  ram_expansion_amount_t amount{};
  // The options' help.
  const char *enable_help = nullptr;
  const char *disable_help = nullptr;
  const char *image_help = nullptr;
  // The menu: its entry in the expansions' menu, the device a missing setting names, the
  // enable toggle and the image entry.
  const char *menu_entry = nullptr;  // "_REU settings..."
  const char *menu_title = nullptr;  // "REU settings"
  const char *menu_device = nullptr;  // "The REU"
  const char *enable_label = nullptr;
  const char *enable_menu_help = nullptr;
  const char *image_label = nullptr;
  const char *image_menu_help = nullptr;
  const char *image_prompt = nullptr;  // the title of the name's prompt
};

// The settings (the image name first, then enable, the further setting and the amount)
// and the options (enable, disable, image, amount): 0 or -1.
int ram_expansion_resources_register(const ram_expansion_t *x);
int ram_expansion_options_register(const ram_expansion_t *x);
