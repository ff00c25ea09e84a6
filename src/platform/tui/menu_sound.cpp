// "Audio Settings": sound output and the SID's options.
#include "platform/tui/menus.hpp"

void menus_fill_sound(tui_menu_t *) {}
