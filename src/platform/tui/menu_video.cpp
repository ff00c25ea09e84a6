// "Video Settings": display mode, refresh, palettes, the VIC-II's options and screenshots.
#include "platform/tui/menus.hpp"

void menus_fill_video(tui_menu_t *) {}
