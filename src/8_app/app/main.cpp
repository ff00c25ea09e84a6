// Start-up of the program: the fixed order in which components register their settings
// and options, read the configuration and the command line and are initialised.
#include "app/main.hpp"

#include <cstdlib>
#include <cstring>

#include "c64/c64.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/psid.hpp"
#include "c64/maincpu.hpp"
#include "core/cmdline.hpp"
#include "core/cmdline_media.hpp"
#include "core/config_file.hpp"
#include "app/event.hpp"
#include "app/netplay.hpp"
#include "core/romset.hpp"
#include "core/debug.hpp"
#include "c64/joystick.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/keyboard.hpp"
#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "app/machine.hpp"
#include "core/log_settings.hpp"
#include "core/ram.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/settings_platform.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "drive/drive_component.hpp"
#include "drive/drive.hpp"
#include "platform/entry.hpp"
#include "host/console.hpp"
#include "platform/pcjoy.hpp"
#include "host/platform.hpp"
#include "platform/kbd.hpp"
#include "platform/speed.hpp"
#include "platform/vga.hpp"
#include "platform/ui.hpp"
#include "platform/ui_component.hpp"
#include "platform/tui/menus.hpp"
#include "storage/storage_component.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "video/video_chip.hpp"
#include "video/video_display.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"
#include "monitor/monitor.hpp"

namespace {

// The monitor's dump and undump write and read a snapshot without ROMs or disks.
int monitor_snapshot_write(const char *path) { return c64_machine_snapshot_write(path, 0, 0, 0); }
int monitor_snapshot_read(const char *path) { return c64_machine_snapshot_read(path, 0); }

constexpr const char *MACHINE_NAME = "C64";

struct registration_t {
  const char *word;  // names the component in the failure message
  int (*func)(void);
  bool in_sid_player_mode;
};

// Every component's settings, in this order.
const registration_t resource_registrations[] = {
    {"log", log_resources_register, true},
    {"system file locator", systemfile_resources_register, true},
    {"romset", romset_resources_register, true},
    {"UI", [] { return ui_component.resources_register(); }, true},
    {"speed", speed_resources_register, true},
    {"video", video_resources_register, true},
    {"flip list", [] { return storage_component.fliplist_resources_register(); }, true},
    {"file system", [] { return storage_component.file_system_resources_register(); }, true},
    {"file system device", [] { return storage_component.fsdevice_resources_register(); }, true},
    {"disk image", [] { return storage_component.disk_image_resources_register(); }, true},
    {"event", event_resources_register, true},
    {"debug", debug_resources_register, true},
    {"machine", machine_resources_register, true},
    {"joystick", [] { return joystick_resources_register() < 0 ? -1 : pcjoy_resources_register(); }, true},
    {"RAM", ram_resources_register, true},
    {"GFXOUTPUT", gfxoutput_resources_register, true},
    {"network", netplay_resources_register, true},
};

// Every component's options; in SID player mode the rows marked false are skipped and
// nothing after the machine's options is registered.
const registration_t option_registrations[] = {
    {"log", log_options_register, true},
    {"main", main_options_register, true},
    {"system file locator", systemfile_options_register, true},
    {"UI", [] { return ui_component.options_register(); }, false},
    // A tune plays with the pace and the window options a program is run with.
    {"speed", speed_options_register, true},
    {"VGA", vga_options_register, true},
    {"flip list", [] { return storage_component.fliplist_options_register(); }, true},
    {"attach", [] { return storage_component.file_system_options_register(); }, false},
    {"disk image", [] { return storage_component.disk_image_options_register(); }, false},
    {"event", event_options_register, true},
    {"machine", machine_options_register, true},
    {"file system", [] { return storage_component.fsdevice_options_register(); }, false},
    {"joystick", pcjoy_options_register, false},
    {"keyboard", keybuf_options_register, false},
    {"RAM", ram_options_register, false},
    {"GFXOUTPUT", gfxoutput_options_register, false},
};

struct forced_setting_t {
  const char *name;
  int value;
};

// The SID player mode plays with these instead of the configuration file.
const forced_setting_t sid_player_settings[] = {
    {"Drive8Type", 0},       {"Sound", 1},           {"SidEngine", 1},
    {"SidModel", 0},         {"SidFilters", 1},      {"SoundSampleRate", 44100},
    {"SoundSpeedAdjustment", 2}, {"SoundBufferSize", 1000}, {"SoundSuspendTime", 0},
};

int startup_resources_register(void) {
  if (resource_registry_create(MACHINE_NAME) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot initialize resource handling.");
    return -1;
  }
  machine_note_started(MACHINE_STARTED_RESOURCES);
  for (const registration_t &r : resource_registrations) {
    if (r.func() < 0) {
      log_error(LOG_CHANNEL_DEFAULT, "Cannot initialize %s resources.", r.word);
      return -1;
    }
  }
  return 0;
}

int startup_options_register(void) {
  if (cmdline_options_create() < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot initialize command-line handling.");
    return -1;
  }
  machine_note_started(MACHINE_STARTED_OPTIONS);
  for (const registration_t &r : option_registrations) {
    if (sid_player_mode && !r.in_sid_player_mode) continue;
    if (r.func() < 0) {
      log_error(LOG_CHANNEL_DEFAULT, "Cannot initialize %s command-line options.", r.word);
      return -1;
    }
    if (sid_player_mode && r.func == machine_options_register) break;
  }
  return 0;
}

int startup_init_components(void) {
  machine_note_started(MACHINE_STARTED_COMPONENTS);
  platform_setup_signals(debug_do_core_dump());
  romset_setup();
  if (!sid_player_mode) {
    palette_init();
    gfxoutput_init();
    screenshot_init();
    drive_component.cpu_init_units();
  }
  serial_devices_init();
  machine_maincpu_init();
  event_setup();
  if (machine_init() < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Machine initialization failed.");
    // Most often a ROM image that is not where it is looked for: say where that is. Any
    // other failure (a damaged palette file) has said what it was already.
    if (!c64_machine_roms_failed()) return -1;
    const char *path = systemfile_search_path() ? systemfile_search_path() : "";
    const char *own = platform_default_sysfile_pathlist(MACHINE_NAME);
    if (std::strcmp(path, own) == 0)
      log_error(LOG_CHANNEL_DEFAULT, "System files are looked for in %s.", own);
    else
      log_error(LOG_CHANNEL_DEFAULT, "System files are looked for in %s, then in %s.", path, own);
    return -1;
  }
  if (!sid_player_mode && ui_component.console_init() < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Console initialization failed.");
    return -1;
  }
  keyboard_init();
  kbd_init();
  if (!sid_player_mode) {
    joystick_init();
    storage_component.disk_image_init();
    storage_component.vdrive_init();
  }
  ui_component.init_finish();
  return 0;
}

// The default configuration file is there, readable or not.
bool config_file_exists(void) {
  char *path = settings_default_file_name();
  const bool there = hostfs_stat(path, nullptr, nullptr) == 0;
  mem_free(path);
  return there;
}

void log_banner(void) {
  static const char *const team_lines[] = {
      " ",
      "Current Tarnwell team members:",
      "The Tarnwell maintainers.",
      " ",
      "Current OKRA team members:",
      "The Okra core, machine and video maintainers,",
      "the Okra platform, sound and storage maintainers,",
      "the Okra drive and monitor maintainers.",
      " ",
      "",
      "See the \"About Tarnwell\" command for more info.",
      " ",
  };
  log_message(LOG_CHANNEL_DEFAULT, "*** Tarnwell Release %s (built from rev %s) ***", "v1.0", "392");
  log_message(LOG_CHANNEL_DEFAULT, " ");
  log_message(LOG_CHANNEL_DEFAULT, "Welcome to %s, the free portable %s Emulator.",
              platform_program_name(), MACHINE_NAME);
  for (const char *line : team_lines) log_message(LOG_CHANNEL_DEFAULT, "%s", line);
}

}  // namespace

int program_start(int argc, char **argv) {
  // Both modes decide what registers below, so they are looked for before anything else;
  // only exact words count here.
  for (int i = 0; i < argc; i++) {
    if (std::strcmp(argv[i], "-console") == 0)
      console_mode = 1;
    else if (std::strcmp(argv[i], "-sidtune") == 0)
      sid_player_mode = 1;
  }

  // Until the machine runs, every error also reaches standard error: a start-up that
  // fails says why on the terminal, not only in the log file. What is reported before
  // the log opens (while the command line is read) waits for it, errors aside.
  log_set_errors_to_console(1);
  log_hold_until_open(1);
  platform_init(&argc, argv, console_mode);
  snapshot_read_opened = speed_suspend_evaluation;
  // The canvas draws on the platform's display (its settings register with the video's).
  video_display = vga_display;
  // The deck's indicators are the status bar's tape field.
  tape_ui_hooks = {.set_tape_present = ui_set_tape_present,
                   .set_tape_motor = ui_set_tape_motor,
                   .set_tape_control = ui_set_tape_control,
                   .set_tape_counter = ui_set_tape_counter,
                   .tape_image_changed = ui_tape_image_changed};
  // And the drives' are its drive fields.
  drive_peer_hooks.ui_set_drive_indicators = [](unsigned int mask, const int *colours) {
    ui_set_drive_indicators(static_cast<int>(mask), colours);
  };
  drive_peer_hooks.ui_set_drive_leds = ui_set_drive_leds;
  drive_peer_hooks.ui_set_drive_track = ui_set_drive_track;
  mon_machine_link = {.snapshot_write = monitor_snapshot_write, .snapshot_read = monitor_snapshot_read};
  menus_machine_link = {
      .snapshot_write = [](const char *path, int roms, int disks) {
        return c64_machine_snapshot_write(path, roms, disks, 0);
      },
      .snapshot_read = [](const char *path) { return c64_machine_snapshot_read(path, 0); },
      .netplay_start_server = netplay_start_server,
      .netplay_connect_to_server = netplay_connect_to_server,
      .netplay_disconnect = netplay_disconnect,
  };
  platform_exit_shutdown = machine_shutdown;
  if (std::atexit(platform_exit_handler) != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "atexit");
    return -1;
  }

  maincpu_int_status_create();
  c64_chips_setup();
  drive_component.alloc_units();
  machine_maincpu_alarm_init();
  systemfile_setup(MACHINE_NAME);
  machine_note_started(MACHINE_STARTED_OBJECTS);

  if (startup_resources_register() < 0) return -1;
  if (startup_options_register() < 0) return -1;

  if (resource_assign_factory_all() < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot set defaults.");
    return -1;
  }
  if (!console_mode && ui_component.init_late(argc, argv) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot initialize the UI.");
    return -1;
  }

  if (sid_player_mode) {
    for (const forced_setting_t &s : sid_player_settings) resource_assign_int(s.name, s.value);
  } else {
    gfxoutput_register_drivers();
    // A file that cannot be read, or holds a bad line, leaves every setting at its
    // factory value.
    const int rc = config_file_read(nullptr);
    if (rc < 0 && resource_assign_factory_all() < 0) {
      log_error(LOG_CHANNEL_DEFAULT, "Cannot set defaults.");
      return -1;
    }
    // The log is not open yet: these lines go to the terminal, where the user sees them.
    // A missing file is the usual first start and says nothing.
    if (rc == -2 || (rc == -1 && config_file_exists()))
      log_error(LOG_CHANNEL_DEFAULT, "The configuration file is not used: every setting has its factory value.");
  }

  // Opened once the command line has had its say, so a log file the configuration names
  // and "-logfile" replaces is never touched.
  if (cmdline_parse_and_check(argc, argv) < 0) return -1;

  if (log_init() < 0) log_error(LOG_CHANNEL_DEFAULT, "Cannot startup logging system.");

  log_banner();
  // What was reported while the command line was read follows the banner.
  log_hold_until_open(0);

  if (!console_mode) {
    if (ui_component.init() < 0) return -1;
    if (vga_init() < 0) return -1;
  }
  // The tune named on the command line is the only medium of the SID player mode.
  if (sid_player_mode) cmdline_media_entries.load_psid = c64_load_psid;
  // The tape slot ("-1").
  if (!sid_player_mode)
    cmdline_media_entries.attach_tape = [](const char *name) { return tape_attach_by_name(1, name); };
  if (cmdline_check_psid() < 0) return -1;
  if (startup_init_components() < 0) return -1;
  cmdline_attach_images();

  log_message(LOG_CHANNEL_DEFAULT, "Main CPU: starting at ($FFFC).");
  // The loop returns only when the machine cannot run: a failure.
  log_set_errors_to_console(0);
  return maincpu_run() < 0 ? -1 : 0;
}
