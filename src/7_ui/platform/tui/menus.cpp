// The main menu tree; see menus.hpp.
#include "platform/tui/menus.hpp"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "drive/drivecpu.hpp"
#include "monitor/monitor.hpp"
#include "host/text_screen.hpp"
#include "platform/tui/menu_devices.hpp"
#include "platform/tui/tui_backend.hpp"
#include "platform/tui/tui_filesel.hpp"
#include "storage/attach.hpp"

namespace {

// Builds the main menu tree and supplies the helpers that menu callbacks share. menus_build_main
// creates the root, hangs submenus made from tables or fill functions on it, and stores it here
// last, so menus_main returns null until the tree is complete. Callbacks then request resets,
// queue the monitor, change resources by name or leave the program. The setting helpers read a
// resource again after changing it, so the menu shows the stored value. Snapshots and net play go
// through the function pointers in menus_machine_link, which at first hold functions that fail.
tui_menu_t *main_menu = nullptr;

constexpr tui_menu_item_def_t end_of_table = {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
constexpr tui_menu_item_def_t separator = {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};

// ---- "Reset?" and "Quit"

const char *reset_callback(int been_activated, void *param, int *become_default, int *) {
  if (!been_activated) return nullptr;
  // The parameter is one of the MACHINE_RESET_MODE values from reset_items. The default mark is
  // cleared afterwards, so the reset entry is not left as the menu's preselected one.
  maincpu_machine_hooks.request_reset(menus_param_int(param));
  *become_default = 0;
  return nullptr;
}

const char *reset_drive_callback(int been_activated, void *param, int *become_default, int *) {
  if (!been_activated) return nullptr;
  // The parameter counts drives from 0, not by device number: 0 is drive #8 and 3 is drive #11.
  drivecpu_request_reset(menus_param_int(param));
  *become_default = 0;
  return nullptr;
}

// The menu runs between frames; the monitor wants the CPU stopped at an instruction boundary,
// so the entry is queued for the next one.
const char *monitor_callback(int been_activated, void *, int *, int *) {
  if (been_activated) mon_request_entry();
  return nullptr;
}

const char *quit_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // The cursor and colours are put back before the exit, while the text screen can still be
  // written.
  tui_normal_cursor();
  tui_use_colors(TUI_LIGHT_GREY, TUI_BLACK, 0);
  // Attribute 0x07 is foreground 7 on background 0 without blinking, in the layout that
  // tui_attribute builds.
  text_screen_clear(0x07);
  // Modified images are written back now; the exit handlers then shut the machine down.
  attach_detach_disk(-1);
  // std::exit does not return, so no value follows, and the behaviour given in quit_items has no
  // effect after a confirmed exit.
  std::exit(0);
}

// The first row has no callback, so choosing it just closes the menu. fill_reset adds the
// cartridge rows below these; the null row ends this table, not the menu.
const tui_menu_item_def_t reset_items[] = {
    {"_Not Really!", "Go back to the menu", nullptr, nullptr, 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"Do a _Soft Reset", "Do a soft reset without resetting the memory", reset_callback,
     menus_int_param(MACHINE_RESET_MODE_SOFT), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Do a _Hard Reset", "Clear memory and reset as after a power-up", reset_callback,
     menus_int_param(MACHINE_RESET_MODE_HARD), 0, TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Reset drive #_8", "Reset drive #8 separately", reset_drive_callback, menus_int_param(0), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Reset drive #_9", "Reset drive #9 separately", reset_drive_callback, menus_int_param(1), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Reset drive #1_0", "Reset drive #10 separately", reset_drive_callback, menus_int_param(2), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Reset drive #_11", "Reset drive #11 separately", reset_drive_callback, menus_int_param(3), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    end_of_table,
};

// The refusal comes first here too, so leaving the emulator takes a deliberate move to the second
// row.
const tui_menu_item_def_t quit_items[] = {
    {"_Not really!", "Go back to the menu", nullptr, nullptr, 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_Yes, exit emulator", "Leave the emulator completely", quit_callback, nullptr, 0, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    end_of_table,
};

// ---- "Other Settings"

const char *speed_value_callback(int, void *, int *, int *) {
  // Static because the caller gets a pointer to it; the text lasts until the next call.
  static char text[16];
  int speed = 0;
  if (resource_read_int("Speed", &speed) < 0) return "Unknown";
  // Zero means no limit, so it is shown as a word. Other values are percentages: 100 prints as
  // "100%", the doubled sign in the format giving a single one.
  if (speed == 0) return "None";
  std::snprintf(text, sizeof text, "%d%%", speed);
  return text;
}

// The parameter must be a resource name; the tables below pass it through a const_cast because the
// field is a plain void pointer.
const char *toggle_callback(int been_activated, void *param, int *, int *) {
  return menus_toggle_value(static_cast<const char *>(param), been_activated);
}

const char *chdir_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // One byte longer than the 255 characters the prompt may return, which leaves room for the
  // terminator.
  char buffer[256] = "";
  if (tui_prompt_string("Change working directory", "New directory:", buffer, 255) < 0) return nullptr;
  // Trimming comes before the test for an empty answer, so a reply of blanks alone leaves the
  // directory unchanged and raises no error.
  trim_spaces(buffer);
  if (buffer[0] && hostfs_chdir(buffer) < 0) tui_error_box("Invalid directory.");
  return nullptr;
}

const char *statusbar_callback(int been_activated, void *, int *, int *) {
  int value = 0;
  if (resource_read_int("ShowStatusbar", &value) < 0) return "Unknown";
  if (been_activated) {
    value = (value + 1) % 3;
    // In C++ a remainder keeps the sign of its left operand: a stored -5 gives (-5 + 1) % 3 = -1,
    // which is brought back to 0. From 2 the step above already wraps to 0.
    if (value < 0) value = 0;
    resource_assign_int("ShowStatusbar", value);
    // The assignment's result is not checked; reading again makes the text match what was really
    // stored.
    resource_read_int("ShowStatusbar", &value);
  }
  switch (value) {
    case 0: return "Off";
    case 1: return "On";
    case 2: return "Auto";
    default: return "(Custom)";
  }
}

// Separate from other_traps_items because fill_other_settings places two submenus between them.
// Each table brings its own closing separator.
const tui_menu_item_def_t other_warp_items[] = {
    {"Enable _Warp Mode:", "Make the emulator run as fast as possible skipping lots of frames", toggle_callback,
     const_cast<char *>("WarpMode"), 3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    end_of_table,
};

const tui_menu_item_def_t other_traps_items[] = {
    {"Enable virtual device _traps:", "Enable virtual device traps for fast tape and drive emulation",
     toggle_callback, const_cast<char *>("VirtualDevices"), 4, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"_Change Working Directory...", "Change the current working directory", chdir_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    {"Use _Keyboard LEDs:", "Use the PC keyboard LEDs for warp mode and drive activity", toggle_callback,
     const_cast<char *>("UseLeds"), 4, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Show Status_bar:", "Statusbar to display Speed, Tape and Drive properties; toggle with ALT-F5",
     statusbar_callback, nullptr, 10, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    end_of_table,
};

// A submenu entry whose menu the given function fills.
tui_menu_t *add_submenu(tui_menu_t *parent, const char *label, const char *help, const char *title,
                        void (*fill)(tui_menu_t *), tui_menu_callback_t value = nullptr, int value_width = 0) {
  // The submenu gets all its entries before the parent learns of it. The fill function must append
  // to the menu it is given and not to the parent.
  tui_menu_t *menu = tui_menu_new(title, 1);
  fill(menu);
  tui_menu_append_submenu(parent, label, help, menu, value, nullptr, value_width);
  return menu;
}

// A submenu entry whose menu is made of definition tables, one after the other.
tui_menu_t *add_tables(tui_menu_t *parent, const char *label, const char *help, const char *title,
                       std::initializer_list<const tui_menu_item_def_t *> tables) {
  tui_menu_t *menu = tui_menu_new(title, 1);
  // The list holds pointers to tables, and each table must end with its null row, since no length
  // is passed. Entries appear in list order.
  for (const tui_menu_item_def_t *table : tables) tui_menu_append_defs(menu, table);
  tui_menu_append_submenu(parent, label, help, menu, nullptr, nullptr, 0);
  return menu;
}

// Mixes tables and submenus, so the order of these calls is the order on screen; moving one also
// moves the separators its table contains.
void fill_other_settings(tui_menu_t *menu) {
  add_submenu(menu, "_Speed Limit:", "Limit the speed of the emulation", "Speed Limit", menus_fill_speed_limit,
              speed_value_callback, 5);
  tui_menu_append_defs(menu, other_warp_items);
  add_tables(menu, "_Peripherial settings...", "Options to access MS-DOS directories from within the emulator",
             "Peripherial settings", {menu_peripheral_items});
  add_tables(menu, "P_rinter settings...", "Various printer settings", "Printer settings", {menu_printer_items});
  tui_menu_append_defs(menu, other_traps_items);
  add_tables(menu, "_I/O extensions...", "Configure I/O extensions", "I/O extensions",
             {menu_ioext_items, menu_ioext_expansion_items});
}

// Machine and drive resets come first, then the cartridge entries from the device menus, all in
// one menu.
void fill_reset(tui_menu_t *menu) {
  tui_menu_append_defs(menu, reset_items);
  tui_menu_append_defs(menu, menu_reset_cart_items);
}

// Wraps the table in a function because add_submenu takes a fill function, not a table.
void fill_quit(tui_menu_t *menu) { tui_menu_append_defs(menu, quit_items); }

// ---- "Info"

const char *const contributors_text =
    "Okra is made by its team of maintainers; each part has its keepers.\n"
    "\n"
    "The core maintainers:\n"
    "  alarms and clock guards, interrupts and traps, settings and the\n"
    "  configuration file, the command line, the log, snapshots, event\n"
    "  recording and playback, net play, start-up and shutdown.\n"
    "\n"
    "The machine maintainers:\n"
    "  the 6510 and its memory map, the CIAs, VIA, RIOT and TPI, the ROMs,\n"
    "  the cartridge port and its cartridges, the memory and I/O\n"
    "  expansions, the SID player mode.\n"
    "\n"
    "The video maintainers:\n"
    "  the VIC-II, the raster line engine, palettes, renderers, screenshots\n"
    "  and the graphics output drivers.\n"
    "\n"
    "The platform maintainers:\n"
    "  the Linux host layer, the keyboard, joysticks and mouse, speed and\n"
    "  frame pacing, the display, the status bar and the text-mode menus.\n"
    "\n"
    "The sound maintainers:\n"
    "  the sound core and its devices, FastSID and ExactSID.\n"
    "\n"
    "The storage maintainers:\n"
    "  disk and tape images, the virtual drive, the file-system device,\n"
    "  the serial bus, the datasette, printers and RS232.\n"
    "\n"
    "The drive maintainers:\n"
    "  the true drives: their CPUs, chips, GCR rotation, the IEC and\n"
    "  IEEE-488 buses and their snapshots.\n"
    "\n"
    "The monitor maintainers:\n"
    "  the machine-code monitor, its assembler, disassembler and breakpoints.\n";

// Shows the text just on activation. The entry has no value, so null is returned either way.
const char *contributors_callback(int been_activated, void *, int *, int *) {
  if (been_activated) tui_view_text("OKRA contributors", 70, 20, contributors_text);
  return nullptr;
}

const tui_menu_item_def_t info_items[] = {
    {"_Who made what?", "OKRA contributors", contributors_callback, nullptr, 0, TUI_MENU_BEH_CONTINUE, nullptr,
     nullptr},
    end_of_table,
};

void fill_info(tui_menu_t *menu) { tui_menu_append_defs(menu, info_items); }

// ---- The application's link, absent

bool link_said = false;
// Shared by all five functions of the absent link, so the message is logged once in total,
// whichever is called first. Later calls still fail with -1.
int link_absent(void) {
  if (!link_said) log_message(LOG_CHANNEL_DEFAULT, "Snapshots and net play are not available.");
  link_said = true;
  return -1;
}

}  // namespace

// Lambdas without captures convert to plain function pointers, which lets the whole table be a
// constant. The header's extern declaration gives it external linkage, which constexpr alone would
// not. Disconnecting has no result to return, so the -1 is dropped there.
constexpr menus_machine_link_t menus_machine_link_absent = {
    .snapshot_write = [](const char *, int, int) { return link_absent(); },
    .snapshot_read = [](const char *) { return link_absent(); },
    .netplay_start_server = [] { return link_absent(); },
    .netplay_connect_to_server = [] { return link_absent(); },
    .netplay_disconnect = [] { link_absent(); },
};
// A writable copy that the application can overwrite. As its initial value is a constant, it is
// filled before any code runs, and a call through it does not meet a null pointer.
menus_machine_link_t menus_machine_link = menus_machine_link_absent;

void menus_report_unavailable(const char *resource) {
  tui_error_box("%s is not available.", resource);
}

const char *menus_toggle_value(const char *resource, int been_activated) {
  int value = 0;
  // A missing setting raises the error box only on activation. Merely showing the menu reads it
  // too and must not open a box.
  if (resource_read_int(resource, &value) < 0) {
    if (been_activated) menus_report_unavailable(resource);
    return "Unknown";
  }
  if (been_activated) {
    resource_toggle_bool(resource, nullptr);
    // Read again rather than inverted here, so a setting that refused the change keeps its old
    // text.
    resource_read_int(resource, &value);
  }
  // Any value other than 0 counts as on, so a setting that holds 2 also reads "On".
  return value ? "On" : "Off";
}

const char *menus_radio_value(const char *resource, int value, int been_activated, int *become_default) {
  int current = 0;
  if (been_activated) {
    // This read just tests that the setting exists; the value it fetches is not used before the
    // next read replaces it.
    if (resource_read_int(resource, &current) < 0)
      menus_report_unavailable(resource);
    else
      resource_assign_int(resource, value);
  }
  // Runs after a possible assignment, so a fresh choice is marked at once and a refused one is
  // not. The mark is set here but not cleared: for other values *become_default stays as the
  // caller left it.
  if (resource_read_int(resource, &current) == 0 && current == value) *become_default = 1;
  return nullptr;
}

int menus_prompt_file_name(char **remembered, const char *title, const char *selector_title, const char *pattern,
                           const char *extension) {
  // Room for the 512 characters the prompt accepts and the terminator. A longer remembered name is
  // cut to fit by the snprintf below.
  char buffer[513];
  std::snprintf(buffer, sizeof buffer, "%s", *remembered ? *remembered : "");
  // Leaves in two ways: Esc returns with *remembered untouched, and a name that is not empty
  // breaks out. A name picked in the selector goes round again, so the user can edit or confirm
  // it.
  for (;;) {
    if (tui_prompt_string(title, "Enter file name:", buffer, 512) < 0) return -1;
    trim_spaces(buffer);
    if (buffer[0]) break;
    // Reached with an empty buffer. If the selector is cancelled the buffer stays empty, and the
    // same prompt appears again.
    char *chosen = tui_choose_file(selector_title, nullptr, pattern, nullptr, 0, nullptr, 0, nullptr, nullptr);
    if (chosen) std::snprintf(buffer, sizeof buffer, "%s", chosen);
    mem_free(chosen);
  }
  // A name without an extension (no '.' after the last separator) gets the format's.
  const char *base = std::strrchr(buffer, '/');
  // Both kinds of slash separate directories, and the later one wins. This keeps a dot in a
  // directory from counting as an extension: in "/tmp/a.b/shot" the search starts at "/shot",
  // finds no dot, and the extension is added.
  const char *back = std::strrchr(buffer, '\\');
  if (back && (!base || back > base)) base = back;
  if (!std::strchr(base ? base : buffer, '.')) {
    const size_t length = std::strlen(buffer);
    // Writes over the old terminator and is limited to the space left. "shot" with "png" has
    // length 4, leaves 509 bytes and becomes "shot.png"; a name of 512 characters leaves one byte,
    // so nothing is added.
    std::snprintf(buffer + length, sizeof buffer - length, ".%s", extension);
  }
  // The old string can go now, since the buffer holds its own copy of whatever was kept from it.
  mem_free(*remembered);
  *remembered = mem_strdup(buffer);
  return 0;
}

int menus_may_write_file(const char *path) {
  // Mode 0 asks whether the file exists, not whether it can be written. A negative result counts
  // as no file and gives 1 without a question, so a later write can still fail and the caller must
  // check it.
  if (hostfs_access(path, 0) < 0) return 1;
  return tui_ask_yes_no("The specified file already exists.  Replace?  (Y/N)");
}

// Creates the tree in screen order. Tables serve for fixed entries, and fill functions for menus
// that are put together in code.
tui_menu_t *menus_build_main(void) {
  // Later calls return the finished tree, so entries are not added twice and pointers to the menu
  // stay valid.
  if (main_menu) return main_menu;
  tui_menu_t *menu = tui_menu_new("", 1);
  // Disk, tape and cartridge entries come from three tables but share one menu, in the order
  // listed; the detach menu below follows the same order.
  add_tables(menu, "_Attach Image...", "Insert virtual disks, tapes or cartridges in the emulated machine",
             "Attach Images", {menu_attach_disk_items, menu_attach_tape_items, menu_attach_cart_items});
  add_tables(menu, "_Detach Image...", "Remove virtual disks, tapes or cartridges from the emulated machine",
             "Detach Images", {menu_detach_disk_items, menu_detach_tape_items, menu_detach_cart_items});
  add_submenu(menu, "Datassett_e Control...", "Press some buttons on the emulated datassette", "Datassette control",
              menus_fill_datasette_control);
  tui_menu_append_separator(menu);
  add_submenu(menu, "_Video Settings...", "Screen parameters", "Video Settings", menus_fill_video);
  add_tables(menu, "Dis_k Drive Settings...", "Drive emulation settings", "Disk Drive Settings",
             {menu_drive_settings_items});
  add_tables(menu, "Da_tasette Settings...", "Datasette settings", "Datasette Settings",
             {menu_datasette_settings_items});
  add_submenu(menu, "_Sound Settings...", "Sampling rate, sound output, soundcard settings", "Audio Settings",
              menus_fill_sound);
  add_tables(menu, "_Joystick Settings...", "Joystick settings", "Joystick Settings", {menu_joystick_items});
  add_submenu(menu, "Firm_ware ROM Settings...", "Firmware ROMs the emulator is using", "Firmware ROM Settings",
              menus_fill_firmware_roms);
  add_submenu(menu, "_Other Settings...", "Extra emulation features", "Other Settings", fill_other_settings);
  tui_menu_append_separator(menu);
  add_submenu(menu, "_Freeze Commands...", "Commands for loading/saving the machine state", "Freeze Commands",
              menus_fill_freeze_commands);
  add_submenu(menu, "_Netplay Commands...", "Commands for netplay between computers", "Netplay Commands",
              menus_fill_netplay_commands);
  tui_menu_append_separator(menu);
  add_submenu(menu, "_Configuration Commands...", "Commands to save, retrieve and restore settings",
              "Configuration Commands", menus_fill_configuration);
  tui_menu_append_separator(menu);
  // An entry of its own rather than a submenu, because choosing it acts at once.
  tui_menu_append_item(menu, "_Monitor", "Enter the built-in machine language monitor", monitor_callback, nullptr,
                       0, TUI_MENU_BEH_RESUME);
  add_submenu(menu, "_Reset ", "Reset the machine", "Reset?", fill_reset);
  add_submenu(menu, "_Quit", "Quit emulator", "Quit", fill_quit);
  tui_menu_append_separator(menu);
  add_submenu(menu, "_Info...", "Information about the emulator", "Info", fill_info);
  // Stored last, so a callback that asks for the main menu while it is being built gets null and
  // not a half-filled tree.
  main_menu = menu;
  return main_menu;
}

// Returns the tree without building it, so callers must allow for null.
tui_menu_t *menus_main(void) { return main_menu; }
