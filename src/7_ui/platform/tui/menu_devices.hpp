// The device menus of the main menu tree, as definition tables for tui_menu_append_defs:
// inserting and removing disks, tapes and cartridges, blank disks and the flip list, the
// datasette and drive settings, host directories as drives, printers, joystick ports and
// keysets, and the I/O extensions. Each table is the whole menu (or, where a menu holds
// the rows of several groups, the group's rows in their place); the main menu builds
// submenus from them with the titles given here.
#pragma once

#include "platform/tui/tui_menu.hpp"

// "Attach Images": the disk rows, then (with a tape) a separator and the tape rows, then
// the machine's separator and the cartridge row.
extern const tui_menu_item_def_t menu_attach_disk_items[];
extern const tui_menu_item_def_t menu_attach_tape_items[];
extern const tui_menu_item_def_t menu_attach_cart_items[];
// "Detach Images": the same three groups.
extern const tui_menu_item_def_t menu_detach_disk_items[];
extern const tui_menu_item_def_t menu_detach_tape_items[];
extern const tui_menu_item_def_t menu_detach_cart_items[];
// "Cartridge _Freeze", appended to "Reset?".
extern const tui_menu_item_def_t menu_reset_cart_items[];

// "Datasette Settings".
extern const tui_menu_item_def_t menu_datasette_settings_items[];
// "Disk Drive Settings".
extern const tui_menu_item_def_t menu_drive_settings_items[];
// "Peripherial settings" (host directories as units 8 to 11), reached from "Other Settings".
extern const tui_menu_item_def_t menu_peripheral_items[];

// "Printer settings", reached from "Other Settings".
extern const tui_menu_item_def_t menu_printer_items[];
// "Joystick Settings".
extern const tui_menu_item_def_t menu_joystick_items[];
// "I/O extensions": the mouse and the emulator identification, then the machine's
// memory and sound expansions.
extern const tui_menu_item_def_t menu_ioext_items[];
extern const tui_menu_item_def_t menu_ioext_expansion_items[];
