// The menus that run commands: datasette buttons, configuration file, snapshots, net play,
// firmware ROMs and the speed limit.
#include "platform/tui/menus.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "c64/c64.hpp"
#include "core/config_file.hpp"
#include "core/resources.hpp"
#include "platform/tui/tui_filesel.hpp"
#include "storage/storage_component.hpp"

namespace {

// Fills six menus from constant tables whose rows pair a label with a callback and an optional
// parameter. Each callback is run to give the text or default mark of its row and, with
// been_activated set, to carry out the command; work that changes something happens only in the
// second case. Results are reported in message or error boxes, and commands that may change many
// settings refresh the main menu afterwards. The snapshot name and its two flags are the state
// that lasts between calls. A callback can also override, through its behaviour pointer, what the
// menu does after the row was picked.
constexpr tui_menu_item_def_t end_of_table = {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};
constexpr tui_menu_item_def_t separator = {"--", nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr};

// The main menu may not exist, in which case there are no shown values to bring up to date.
void refresh_all(void) {
  if (menus_main()) tui_menu_refresh(menus_main());
}

// ---- "Datassette control"

const char *datasette_callback(int been_activated, void *param, int *, int *) {
  // The parameter is the command number from the table below: 0 to 4 are the keys stop, start,
  // forward, rewind and record, 5 resets the datasette and 6 its counter.
  if (been_activated) storage_component.datasette_command(menus_param_int(param));
  return nullptr;
}

const tui_menu_item_def_t datasette_items[] = {
    {"S_top", "Press the STOP key of the datassette", datasette_callback, menus_int_param(0), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"_Start", "Press the START key of the datassette", datasette_callback, menus_int_param(1), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"_Forward", "Press the FORWARD key of the datassette", datasette_callback, menus_int_param(2), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"_Rewind", "Press the REWIND key of the datassette", datasette_callback, menus_int_param(3), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Re_cord", "Press the RECORD key of the datassette", datasette_callback, menus_int_param(4), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"R_eset", "Rewind the tape and stop the datasette", datasette_callback, menus_int_param(5), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    {"Reset C_ounter", "Set the datasette counter to '000'", datasette_callback, menus_int_param(6), 0,
     TUI_MENU_BEH_RESUME, nullptr, nullptr},
    end_of_table,
};

// ---- "Configuration Commands"

const char *config_write_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // No file name is given, here or when loading, so the configuration code decides which file is
  // used.
  if (config_file_write(nullptr) < 0)
    tui_error_box("Cannot save settings.");
  else
    tui_message_box("Settings saved successfully.");
  return nullptr;
}

const char *config_load_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  if (config_file_read(nullptr) < 0) {
    tui_error_box("Cannot load settings.");
  } else {
    tui_message_box("Settings loaded successfully.");
    refresh_all();
  }
  return nullptr;
}

const char *config_factory_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Changes the settings in memory; this callback does not write them to the configuration file.
  resource_assign_factory_all();
  tui_message_box("Default settings restored.");
  refresh_all();
  return nullptr;
}

const tui_menu_item_def_t configuration_items[] = {
    {"_Write Configuration", "Save the current settings as the default settings", config_write_callback, nullptr,
     0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_Load Configuration", "Load the default settings", config_load_callback, nullptr, 0, TUI_MENU_BEH_CLOSE,
     nullptr, nullptr},
    {"Restore _Factory Defaults", "Set every setting to its factory value", config_factory_callback, nullptr, 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    end_of_table,
};

// ---- "Speed Limit"

const char *speed_radio_callback(int been_activated, void *param, int *become_default, int *) {
  // All fixed speeds share this callback. The row's parameter is the percentage it stands for, and
  // the helper receives become_default so that it can mark the row; a custom speed such as 75 has
  // no row of its own.
  return menus_radio_value("Speed", menus_param_int(param), been_activated, become_default);
}

const char *speed_custom_callback(int been_activated, void *, int *, int *behaviour) {
  if (!been_activated) return nullptr;
  // One byte more than the 25 passed to the prompt, which leaves room for the terminator.
  char buffer[26] = "";
  // A cancelled prompt keeps the menu open, although the row itself is declared to close it.
  if (tui_prompt_string("Maximum Speed", "Enter maximum speed (%):", buffer, 25) < 0) {
    *behaviour = TUI_MENU_BEH_CONTINUE;
    return nullptr;
  }
  int value = resource_text_to_int(buffer);
  // Keeps the value between 0 and 1000: 1500 becomes 1000, and -5 becomes 0, which means no limit.
  // The setter of "Speed" refuses negative values, so without this step such an input would change
  // nothing.
  if (value < 0) value = 0;
  if (value > 1000) value = 1000;
  resource_assign_int("Speed", value);
  return nullptr;
}

const tui_menu_item_def_t speed_items[] = {
    {"_100%", "Limit speed to the one of the real C64", speed_radio_callback, menus_int_param(100), 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    {"_50%", "Limit speed to 50% of the real C64", speed_radio_callback, menus_int_param(50), 0, TUI_MENU_BEH_CLOSE,
     nullptr, nullptr},
    {"_20%", "Limit speed to 20% of the real C64", speed_radio_callback, menus_int_param(20), 0, TUI_MENU_BEH_CLOSE,
     nullptr, nullptr},
    {"_10%", "Limit speed to 10% of the real C64", speed_radio_callback, menus_int_param(10), 0, TUI_MENU_BEH_CLOSE,
     nullptr, nullptr},
    {"_No Limit", "Run the emulator as fast as possible", speed_radio_callback, menus_int_param(0), 0,
     TUI_MENU_BEH_CLOSE, nullptr, nullptr},
    separator,
    {"_Custom...", "Specify a custom relative speed value", speed_custom_callback, nullptr, 0, TUI_MENU_BEH_CLOSE,
     nullptr, nullptr},
    end_of_table,
};

// ---- "Freeze Commands"

char *snapshot_name = nullptr;
// The rows of the snapshot menu hold the addresses of these two flags, and the write command reads
// them; they keep their values while the program runs.
int snapshot_save_disks = 0;
int snapshot_save_roms = 0;

const char *snapshot_name_callback(int been_activated, void *, int *, int *) {
  // The address of the pointer is passed, so the prompt can put a new string in place of the old
  // one.
  if (been_activated)
    menus_prompt_file_name(&snapshot_name, "Save snapshot", "Save snapshot file", "*.osn", "osn");
  // Before a name is chosen the row shows an empty text.
  return snapshot_name ? snapshot_name : "";
}

const char *snapshot_flag_callback(int been_activated, void *param, int *, int *) {
  // One callback serves both flags, as the parameter points to the flag to change. It is flipped
  // before the text is picked, so the row shows the new state.
  int *flag = static_cast<int *>(param);
  if (been_activated) *flag = !*flag;
  return *flag ? "On" : "Off";
}

const char *snapshot_write_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // The name is null before the first prompt and may be empty after one; both are refused before
  // any file is touched.
  if (!snapshot_name || !*snapshot_name) {
    tui_error_box("Specify a file name first.");
    return nullptr;
  }
  // May ask about an existing file; a refusal ends the command without a message.
  if (!menus_may_write_file(snapshot_name)) return nullptr;
  // The ROM flag comes before the disk flag, the reverse of the order in the menu. Both are plain
  // ints, so the compiler would not notice if they were swapped.
  if (menus_machine_link.snapshot_write(snapshot_name, snapshot_save_roms, snapshot_save_disks) < 0)
    tui_error_box("Cannot save snapshot.");
  else
    tui_message_box("Snapshot saved successfully.");
  return nullptr;
}

const char *snapshot_load_callback(int been_activated, void *, int *, int *behaviour) {
  if (!been_activated) return nullptr;
  char *name = tui_choose_file("Load snapshot file", nullptr, "*.osn", nullptr, 0, nullptr, 0, nullptr, nullptr);
  // Null means that no file was chosen, so the menu stays as it was.
  if (!name) return nullptr;
  // After a successful load the emulation resumes with the restored machine. After a failure the
  // row's own behaviour applies and the menu stays open.
  if (menus_machine_link.snapshot_read(name) < 0)
    tui_error_box("Cannot load snapshot.");
  else
    *behaviour = TUI_MENU_BEH_RESUME;
  // The name from the file dialog belongs to the caller and is freed on both paths.
  mem_free(name);
  return nullptr;
}

// The number after the parameter is the room for the value: 30 for the file name, and 3 for the
// flags, just enough for "Off".
const tui_menu_item_def_t write_snapshot_items[] = {
    {"_File name:", "Specify the name of the snapshot file", snapshot_name_callback, nullptr, 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    {"Save _Disks:", "Save the attached disk images in the snapshot", snapshot_flag_callback, &snapshot_save_disks,
     3, TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Save _ROMs:", "Save the ROM images in the snapshot", snapshot_flag_callback, &snapshot_save_roms, 3,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    {"_Do it!", "Save snapshot with the specified parameters", snapshot_write_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    end_of_table,
};

// The write row has no callback of its own; it leads to the submenu above. The load row acts
// directly.
const tui_menu_item_def_t freeze_items[] = {
    {"_Write Snapshot", "Write a snapshot of the machine to a file", nullptr, nullptr, 0, TUI_MENU_BEH_CONTINUE,
     write_snapshot_items, ""},
    {"_Load Snapshot", "Load a snapshot of the machine from a file", snapshot_load_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    end_of_table,
};

// ---- "Netplay Commands"

const char *netplay_port_callback(int been_activated, void *, int *, int *) {
  // Static because the returned pointer is used after the function has ended. The next call
  // overwrites the text.
  static char text[16];
  int port = 0;
  if (been_activated) {
    char buffer[11] = "";
    // Only a confirmed prompt changes the port; cancelling goes on to show the present one.
    if (tui_prompt_string("TCP Port", "Enter TCP Port to use:", buffer, 10) == 0) {
      int value = resource_text_to_int(buffer);
      // Keeps the number within the range of usable TCP ports: 0 becomes 1, and 70000 becomes
      // 65535.
      if (value < 1) value = 1;
      if (value > 65535) value = 65535;
      resource_assign_int("NetworkServerPort", value);
      tui_message_box("TPC Port set to : %d", value);
    }
  }
  // Read back from the setting rather than taken from the input, so the row shows what is really
  // in force even if the assignment was refused.
  if (resource_read_int("NetworkServerPort", &port) < 0) return "Unknown";
  std::snprintf(text, sizeof text, "%d", port);
  return text;
}

const char *netplay_host_callback(int been_activated, void *, int *, int *) {
  const char *name = nullptr;
  if (been_activated) {
    char buffer[41] = "";
    // The prompt starts with the current name so that it can be edited. snprintf cuts a longer
    // name to 40 characters, and without a name the buffer stays empty.
    if (resource_read_string("NetworkServerName", &name) == 0 && name) std::snprintf(buffer, sizeof buffer, "%s", name);
    if (tui_prompt_string("Hostname", "Enter the name of the netplay server:", buffer, 40) == 0) {
      resource_assign_string("NetworkServerName", buffer);
      tui_message_box("Hostname set to : %s", buffer);
    }
  }
  // Read again because the assignment may have replaced the string that the earlier pointer
  // referred to. A setting without a name is shown like one that cannot be read.
  if (resource_read_string("NetworkServerName", &name) < 0 || !name) return "Unknown";
  return name;
}

const char *netplay_server_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Net play and snapshots are reached through function pointers in menus_machine_link; a negative
  // result means failure.
  if (menus_machine_link.netplay_start_server() < 0)
    tui_error_box("Error starting the netplay server.");
  else
    tui_message_box("Netplay server started succesfully.");
  return nullptr;
}

const char *netplay_connect_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  if (menus_machine_link.netplay_connect_to_server() < 0)
    tui_error_box("Error connecting to server.");
  else
    tui_message_box("Connected to server.");
  return nullptr;
}

const char *netplay_disconnect_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Gives no result to test, so the message follows in every case.
  menus_machine_link.netplay_disconnect();
  tui_message_box("Disconnected.");
  return nullptr;
}

const tui_menu_item_def_t netplay_items[] = {
    {"TCP Port", "The TCP port of the netplay server", netplay_port_callback, nullptr, 30, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"Start server", "Start the netplay server and wait for a client", netplay_server_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Hostname", "The name of the netplay server to connect to", netplay_host_callback, nullptr, 30,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Connect to server", "Connect to the netplay server", netplay_connect_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"Disconnect", "End the netplay connection", netplay_disconnect_callback, nullptr, 0, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    end_of_table,
};

// ---- "Firmware ROM Settings"

const char *romset_default_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  if (c64_romset_load("default.oqr") < 0)
    tui_error_box("Could not load ROM set '%s'", "default.oqr");
  else
    tui_message_box("ROM set loaded successfully.");
  // Runs after a failed load too, so the menus show whatever ROM settings are now in force.
  refresh_all();
  return nullptr;
}

const char *romset_custom_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  char *name =
      tui_choose_file("Load custom ROM set definition", nullptr, "*.oqr", nullptr, 0, nullptr, 0, nullptr, nullptr);
  if (!name) return nullptr;
  // Only a failure is reported here. The name is needed for the message, so it is freed
  // afterwards.
  if (c64_romset_load(name) < 0) tui_error_box("Could not load ROM set file '%s'", name);
  mem_free(name);
  refresh_all();
  return nullptr;
}

// Esc cancels, and an existing file is replaced only when the user agrees.
const char *romset_save_callback(int been_activated, void *, int *, int *) {
  if (!been_activated) return nullptr;
  // Holds the 512 characters the prompt allows and the terminator.
  char buffer[513] = "";
  if (tui_prompt_string("Dump ROM set definition", "Enter file name:", buffer, 512) < 0) return nullptr;
  // Trimmed before the test below, so a name made up of spaces alone counts as empty and ends the
  // command.
  trim_spaces(buffer);
  // The empty name is tested first, so the question about overwriting is put only for a real name.
  if (!buffer[0] || !menus_may_write_file(buffer)) return nullptr;
  if (c64_romset_save(buffer) < 0) tui_error_box("Could not save ROM set '%s'", buffer);
  return nullptr;
}

const char *rom_file_callback(int been_activated, void *param, int *, int *) {
  if (!been_activated) return nullptr;
  char *name = tui_choose_file("Load ROM file", nullptr, "*", nullptr, 0, nullptr, 0, nullptr, nullptr);
  if (!name) return nullptr;
  // The parameter is the name of the setting that holds this ROM's file. Assigning the setting is
  // all that is done here, and a negative result is shown as a failed load, so a new ROM kind
  // needs just a table row.
  if (resource_assign_string(static_cast<const char *>(param), name) < 0)
    tui_error_box("Could not load ROM file '%s'", name);
  mem_free(name);
  return nullptr;
}

// The description is joined from string literals, so what has to be a literal too. The const_cast
// is there because the parameter field is a plain void pointer; rom_file_callback turns it back
// into const char * and does not write through it.
#define ROM_FILE_ENTRY(label, resource, what)                                                                 \
  {label, "Load a new " what " ROM image", rom_file_callback, const_cast<char *>(resource), 0,               \
   TUI_MENU_BEH_CONTINUE, nullptr, nullptr}

// The first three rows handle a whole ROM set through a definition file; those after the separator
// replace one image each.
const tui_menu_item_def_t firmware_items[] = {
    {"_Default ROM set", "Load the default ROM set", romset_default_callback, nullptr, 0, TUI_MENU_BEH_CONTINUE,
     nullptr, nullptr},
    {"C_ustom ROM set", "Load a custom ROM set definition", romset_custom_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    {"_Save ROM set", "Save the current ROM set definition", romset_save_callback, nullptr, 0,
     TUI_MENU_BEH_CONTINUE, nullptr, nullptr},
    separator,
    ROM_FILE_ENTRY("Load new _Kernal ROM...", "KernalName", "Kernal"),
    ROM_FILE_ENTRY("Load new _BASIC ROM...", "BasicName", "BASIC"),
    ROM_FILE_ENTRY("Load new _Character ROM...", "ChargenName", "character"),
    ROM_FILE_ENTRY("Load new 15_41 ROM...", "DosName1541", "1541 DOS"),
    ROM_FILE_ENTRY("Load new 1541-_II ROM...", "DosName1541ii", "1541-II DOS"),
    ROM_FILE_ENTRY("Load new 15_71 ROM...", "DosName1571", "1571 DOS"),
    ROM_FILE_ENTRY("Load new 15_81 ROM...", "DosName1581", "1581 DOS"),
    ROM_FILE_ENTRY("Load new _2031 ROM...", "DosName2031", "2031 DOS"),
    ROM_FILE_ENTRY("Load new _1001 ROM...", "DosName1001", "1001 DOS"),
    end_of_table,
};

}  // namespace

// This and the functions below append their rows to a menu the caller has already made. The tables
// have static storage, so labels and parameters stay valid for as long as the menu is in use.
void menus_fill_datasette_control(tui_menu_t *menu) { tui_menu_append_defs(menu, datasette_items); }
void menus_fill_configuration(tui_menu_t *menu) { tui_menu_append_defs(menu, configuration_items); }
void menus_fill_speed_limit(tui_menu_t *menu) { tui_menu_append_defs(menu, speed_items); }
void menus_fill_freeze_commands(tui_menu_t *menu) { tui_menu_append_defs(menu, freeze_items); }
void menus_fill_netplay_commands(tui_menu_t *menu) { tui_menu_append_defs(menu, netplay_items); }
void menus_fill_firmware_roms(tui_menu_t *menu) { tui_menu_append_defs(menu, firmware_items); }
