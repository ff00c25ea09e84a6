// The media, drive and device submenus until their own files fill them: each stays empty.
#include "platform/tui/menus.hpp"

void menus_fill_attach(tui_menu_t *) {}
void menus_fill_detach(tui_menu_t *) {}
void menus_fill_datasette_settings(tui_menu_t *) {}
void menus_fill_drive_settings(tui_menu_t *) {}
void menus_fill_joystick_settings(tui_menu_t *) {}
void menus_fill_peripheral_settings(tui_menu_t *) {}
void menus_fill_printer_settings(tui_menu_t *) {}
void menus_fill_io_extensions(tui_menu_t *) {}
void menus_fill_reset_cartridge(tui_menu_t *) {}
