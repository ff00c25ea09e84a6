// The main menu: the tree the menu key opens, built once and never rebuilt. menus.cpp holds
// the top level and the menus that hang straight from it ("Other Settings", "Reset?",
// "Quit"); the command, video and sound submenus are filled by their group's file through
// one function each, called once with the (titled, empty) menu made for it while the tree
// is built; the device menus are the tables of menu_devices.hpp.
#pragma once

#include <cstdint>

#include "platform/tui/tui_menu.hpp"

// Builds the tree once (later calls return it); none before.
tui_menu_t *menus_build_main(void);
tui_menu_t *menus_main(void);

// ---- Submenus, by the file that fills them
// menu_commands.cpp
void menus_fill_datasette_control(tui_menu_t *menu);  // "Datassette control"
void menus_fill_firmware_roms(tui_menu_t *menu);      // "Firmware ROM Settings"
void menus_fill_freeze_commands(tui_menu_t *menu);    // "Freeze Commands"
void menus_fill_netplay_commands(tui_menu_t *menu);   // "Netplay Commands"
void menus_fill_configuration(tui_menu_t *menu);      // "Configuration Commands"
void menus_fill_speed_limit(tui_menu_t *menu);        // "Speed Limit"
// menu_video.cpp
void menus_fill_video(tui_menu_t *menu);  // "Video Settings", its screenshot submenus included
// menu_sound.cpp
void menus_fill_sound(tui_menu_t *menu);  // "Audio Settings"
// The media, drive and device menus are definition tables (menu_devices.hpp).

// ---- Helpers of the menus' callbacks
// The integer in an item's parameter.
inline int menus_param_int(void *param) { return static_cast<int>(reinterpret_cast<intptr_t>(param)); }
inline void *menus_int_param(int value) { return reinterpret_cast<void *>(static_cast<intptr_t>(value)); }
// An entry whose setting is not registered (its component is not built) says so in the
// error box when activated.
void menus_report_unavailable(const char *resource);
// A toggle entry: flips the setting when activated; "On", "Off" or "Unknown".
const char *menus_toggle_value(const char *resource, int been_activated);
// A radio entry: assigns its value when activated; the menu's default while the setting
// holds it. No value text.
const char *menus_radio_value(const char *resource, int value, int been_activated, int *become_default);

// The file-name prompt of the snapshot and screenshot menus: a prompt box (title,
// "Enter file name:") that starts with *remembered; Esc keeps it; an empty answer opens
// the file selector (selector_title, pattern) and prompts again with the chosen name; the
// answer is trimmed and gets "." and the extension when it has none. The result replaces
// *remembered (a mem_strdup string or none). 0 when a name was taken, -1 after Esc.
int menus_prompt_file_name(char **remembered, const char *title, const char *selector_title, const char *pattern,
                           const char *extension);
// Asks "The specified file already exists.  Replace?  (Y/N)" when the file exists:
// 1 when it may be written.
int menus_may_write_file(const char *path);

// What the menus reach of the application above them (snapshots, net play), filled at
// start-up; the absent form says once that the command is not available and fails.
typedef struct menus_machine_link_s {
  int (*snapshot_write)(const char *path, int save_roms, int save_disks);  // 0 or -1
  int (*snapshot_read)(const char *path);                                  // 0 or -1
  int (*netplay_start_server)(void);                                       // 0 or -1
  int (*netplay_connect_to_server)(void);                                  // 0 or -1
  void (*netplay_disconnect)(void);
} menus_machine_link_t;
extern menus_machine_link_t menus_machine_link;
extern const menus_machine_link_t menus_machine_link_absent;
