// The whole machine, assembled. Every device of the C64 is described once here, by a
// machine_device_t (c64/machine_device.hpp) that names its part in each step of the
// machine's life: settings and options, initialisation, start, reset, snapshot modules,
// shutdown and the release of settings. The steps are loops over the table of devices,
// which is in snapshot order; a new device adds its descriptor and its row. What the
// program around the machine starts and stops (sound, speed, storage, the UI) is in
// machine_init and machine_shutdown.
#include "app/machine.hpp"
#include "app/machine_devices.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

#include "app/c64_settings.hpp"
#include "app/event.hpp"
#include "app/netplay.hpp"
#include "app/storage_glue.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64cia1.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/cart/c64tpi.hpp"
#include "c64/cart/cart.hpp"
#include "c64/ioarea.hpp"
#include "c64/c64rom.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/digimax.hpp"
#include "c64/expansions/expansions.hpp"
#include "c64/expansions/mmc64.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/joystick.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/keyboard.hpp"
#include "c64/machine_device.hpp"
#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "c64/mouse.hpp"
#include "c64/psid.hpp"
#include "chips/cia.hpp"
#include "core/alarm.hpp"
#include "core/bus/ieee488.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/monitor_iface.hpp"
#include "monitor/monitor.hpp"
#include "core/resources.hpp"
#include "core/romset.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "core/traps.hpp"
#include "core/zfile.hpp"
#include "drive/drive.hpp"
#include "drive/drive_component.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveexp.hpp"
#include "drive/ieee488.hpp"
#include "platform/entry.hpp"
#include "platform/pcjoy.hpp"
#include "host/platform.hpp"
#include "platform/sidtune_ui.hpp"
#include "platform/speed.hpp"
#include "platform/ui_component.hpp"
#include "platform/vga.hpp"
#include "sound/sid.hpp"
#include "sound/sound.hpp"
#include "sound/sound_output.hpp"
#include "storage/autostart.hpp"
#include "storage/serial_bus.hpp"
#include "storage/iecdevice.hpp"
#include "storage/printer/printer.hpp"
#include "storage/rs232/rsuser_c64.hpp"
#include "storage/storage_component.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "storage/tape/tape_snapshot.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/render.hpp"
#include "video/screenshot.hpp"
#include "video/vicii.hpp"

// =======================================================================================
// The C64's devices

log_channel_t c64_machine_log = LOG_CHANNEL_NONE;

namespace {

constexpr unsigned ALL = MACHINE_STEPS_ALL;
constexpr unsigned SETTINGS = MACHINE_STEP_SETTINGS;
constexpr unsigned OPTIONS = MACHINE_STEP_OPTIONS;
constexpr unsigned INIT = MACHINE_STEP_INIT;
constexpr unsigned START = MACHINE_STEP_START;
constexpr unsigned RESET = MACHINE_STEP_RESET;
constexpr unsigned SHUTDOWN = MACHINE_STEP_SHUTDOWN;
constexpr unsigned RELEASE = MACHINE_STEP_RELEASE;
constexpr unsigned SNAPSHOT = MACHINE_STEP_SNAPSHOT;

void cart_report_error(const char *text) { ui_report_error("%s", text); }

// The frame end of a run without the speed control: the machine's frame work, every frame drawn.
int c64_frame_end(canvas_t *, int) {
  c64_frame_hook();
  return 0;
}

long cycles_per_second() { return static_cast<long>(c64_machine_timing.cycles_per_second); }

// ---------------------------------------------------------------------------------------
// The descriptors. Each device's part in every step, in one place; what a device reaches of
// the others (hooks, the machine's timing, the SID player mode) is wired here, so that the
// device's own code stays in its layer.

const machine_device_t cart_device = {
    .name = "Cartridge",
    .settings = cart_resources_register,
    .options = cart_options_register,
    .init =
        [] {
          expansion_port_hooks.report_error = cart_report_error;
          expansion_port_hooks.refresh_video_pointers = vicii_cartridge_lines_changed;
          return 0;
        },
    // The port is handed to the memory map, and the configured cartridge attached, once the
    // whole machine is there.
    .start = cart_setup,
    .reset = cart_reset_state,
    .shutdown = cart_shutdown,
    .settings_release = cart_resources_release,
    .c64_steps = ALL,
    .player_steps = SETTINGS | INIT | START | RESET | SHUTDOWN | RELEASE,
};

const machine_device_t serial_device = {
    .name = "Serial bus",
    .reset = serial_machine_reset,
    .shutdown = serial_release,
    .c64_steps = ALL,
    .player_steps = ALL,
};

const machine_device_t printer_device = {
    .name = "Printer",
    .settings = printer_resources_register,
    .options = printer_options_register,
    .init =
        [] {
          printer_init();
          return 0;
        },
    .reset = printer_machine_reset,
    .settings_release = printer_resources_release,
    .c64_steps = ALL,
    .player_steps = RELEASE,
};

const machine_device_t rsuser_device = {
    .name = "Userport RS232",
    .settings = c64_rsuser_resources_register,
    .options = c64_rsuser_options_register,
    .init =
        [] {
          c64_rsuser_init(cycles_per_second());
          return 0;
        },
    .reset = c64_rsuser_reset,
    .shutdown = c64_rsuser_shutdown,
    .settings_release = c64_rsuser_resources_release,
    .c64_steps = ALL,
    .player_steps = RELEASE,
};

const machine_device_t maincpu_device = {
    .name = "Main CPU",
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return maincpu_snapshot_write(s); },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return maincpu_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The memory map, with its hooks into the VIC-II and its ROM module.
const machine_device_t memory_device = {
    .name = "Memory",
    .init =
        [] {
          c64mem_hooks.vicii_ram_store = vicii_ram_store;
          c64mem_hooks.vicii_ram_store_idle = vicii_ram_store_idle;
          c64mem_hooks.vicii_ram_store_idle_ecm = vicii_ram_store_idle_ecm;
          c64mem_hooks.vicii_phi1_value = vicii_phi1_value;
          c64mem_hooks.vicii_read_phi1 = vicii_read_phi1;
          c64mem_hooks.vicii_set_vbank = vicii_set_vbank;
          c64mem_hooks.vicii_set_chargen_mask = vicii_set_chargen_mask;
          c64mem_hooks.vicii_catch_up_for_store = vicii_catch_up_for_store;
          c64mem_hooks.vicii_catch_up_for_read = vicii_catch_up_for_read;
          c64mem_hooks.vicii_trigger_light_pen = vicii_trigger_light_pen;
          c64mem_hooks.c64_handle_video_alarms = vicii_catch_up_for_access;
          c64mem_snapshot_hooks.rom_write = c64rom_snapshot_write;
          c64mem_snapshot_hooks.rom_read = c64rom_snapshot_read;
          return 0;
        },
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *a) {
      return c64mem_snapshot_write(s, a->save_roms);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return c64mem_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = ALL,
};

const machine_device_t cia1_device = {
    .name = "CIA1",
    .init =
        [] {
          c64cia1_init();
          return 0;
        },
    .reset = c64cia1_reset,
    .shutdown = c64cia1_shutdown,
    .io_slot = {C64MEM_IO_CIA1, c64cia1_read, c64cia1_peek, c64cia1_store},
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) {
      return cia_snapshot_write(c64_machine_context.cia1, s);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) {
      return cia_snapshot_read(c64_machine_context.cia1, s);
    },
    .c64_steps = ALL,
    .player_steps = ALL,
};

const machine_device_t cia2_device = {
    .name = "CIA2",
    .init =
        [] {
          c64cia2_init();
          return 0;
        },
    .reset = c64cia2_reset,
    .shutdown = c64cia2_shutdown,
    .io_slot = {C64MEM_IO_CIA2, c64cia2_read, c64cia2_peek, c64cia2_store},
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) {
      return cia_snapshot_write(c64_machine_context.cia2, s);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) {
      return cia_snapshot_read(c64_machine_context.cia2, s);
    },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The IEEE-488 cartridge's TPI.
const machine_device_t tpi_device = {
    .name = "TPI",
    .init =
        [] {
          c64tpi_setup();
          return 0;
        },
    .reset = c64tpi_reset,
    .shutdown = c64tpi_shutdown,
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The deck: its lines from the processor port in both modes, the tape slot with its Kernal
// traps only for the computer. Its snapshot module is the tape's (tape_device).
const machine_device_t datasette_device = {
    .name = "Datasette",
    .settings = datasette_resources_register,
    .options = datasette_options_register,
    .init =
        [] {
          c64mem_hooks.datasette_motor_line = datasette_motor_line;
          c64mem_hooks.datasette_write_line = datasette_write_line;
          if (sid_player_mode) return 0;
          tape_init(&tape_c64_params);
          datasette_init();
          datasette_reset_by_autostart = autostart_reset_by_autostart;
          return 0;
        },
    .reset = datasette_machine_reset,
    .c64_steps = ALL,
    .player_steps = SETTINGS | INIT | RESET,
};

const machine_device_t sid_device = {
    .name = "SID",
    .settings = sid_resources_register,
    .options = sid_options_register,
    // The SID places its own I/O slot: it picks its access functions first.
    .init =
        [] {
          sid_install_io();
          sid_set_clock_rate(static_cast<int>(c64_machine_timing.cycles_per_second));
          return 0;
        },
    .reset = sid_reset,
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return sid_snapshot_write(s); },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return sid_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The true drives. Without a single DOS ROM they say so and stay off; the machine runs on.
const machine_device_t drive_device = {
    .name = "Drives",
    .settings = [] { return drive_component.resources_register(); },
    .options = [] { return drive_component.options_register(); },
    .init =
        [] {
          drive_component.set_host_cycle_rate(c64_machine_timing.cycles_per_second);
          if (!sid_player_mode) drive_component.startup();
          // The drives with a parallel cable answer the computer's end of it.
          parcable_drive_hooks = driveexp_parcable_hooks;
          return 0;
        },
    .reset = [] { drive_component.reset_all(); },
    .settings_release = [] { drive_component.resources_release(); },
    // The drives catch up first, so what they did until now is part of the picture.
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *a) {
      drive_component.run_all_until(maincpu_clock);
      return drive_component.snapshot_write(s, a->save_disks, a->save_roms);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return drive_component.snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = SETTINGS | INIT | RESET | RELEASE | SNAPSHOT,
};

const machine_device_t vicii_device = {
    .name = "VIC-II",
    .settings = vicii_resources_register,
    .options = vicii_options_register,
    .init =
        [] {
          vicii_set_ram_base(c64mem_ram);
          // The border mode may have been chosen (okrarc, -VICIIborders) before the chip existed.
          vicii_change_timing(&c64_machine_timing, vicii_border_mode());
          if (vicii_init(0) == nullptr && !console_mode && !sid_player_mode) return -1;
          screenshot_set_fill_func(c64_screenshot);
          clock_guard_add_callback(maincpu_clock_guard, vicii_clock_guard_adjust, nullptr);
          vicii_set_frame_hook(c64_frame_end);
          return 0;
        },
    .reset = vicii_reset,
    .shutdown = vicii_shutdown,
    .io_slot = {C64MEM_IO_VICII, vicii_read, vicii_peek, vicii_store},
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return vicii_snapshot_write(s); },
    // Read after vicii_snapshot_prepare, which comes before any module.
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return vicii_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = SETTINGS | INIT | RESET | SHUTDOWN | SNAPSHOT,
};

const machine_device_t event_device = {
    .name = "Event recording",
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *a) {
      return event_module_write(s, a->event_mode);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *a) {
      return event_module_read(s, a->event_mode);
    },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The tape slot: the image and the deck's state in the snapshot; detached at shutdown.
const machine_device_t tape_device = {
    .name = "Tape",
    .shutdown = [] { tape_detach_immediate(1); },
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *a) {
      return tape_snapshot_write(s, a->save_disks);
    },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return tape_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The keyboard, with the RESTORE key's NMI source and the light pen's input hooks.
const machine_device_t keyboard_device = {
    .name = "Keyboard",
    .init =
        [] {
          c64_input_init();
          return 0;
        },
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return keyboard_snapshot_write(s); },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return keyboard_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = SNAPSHOT,
};

const machine_device_t joystick_device = {
    .name = "Joysticks",
    .snapshot_write = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return joystick_snapshot_write(s); },
    .snapshot_read = [](snapshot_file_t *s, const machine_snapshot_args_t *) { return joystick_snapshot_read(s); },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The memory and I/O expansions; the MMC64 starts once every setting is read, so -mmc64
// may come before -mmc64bios.
const machine_device_t expansions_device = {
    .name = "Expansions",
    .settings = expansions_resources_register,
    .options = expansions_options_register,
    .init =
        [] {
          expansions_init();
          digimax_sound_access = {.read = sound_read, .store = sound_store};
          plus256k_video_hooks.set_ram_base = vicii_set_ram_base;
          c64_256k_video_hooks.set_ram_base = vicii_set_ram_base;
          return 0;
        },
    .start = [] { mmc64_start(); },
    .reset = expansions_reset,
    .shutdown = expansions_shutdown,
    .settings_release = expansions_resources_release,
    .c64_steps = ALL,
    .player_steps = 0,
};

const machine_device_t mouse_device = {
    .name = "Mouse",
    .settings = mouse_resources_register,
    .options = mouse_options_register,
    .init =
        [] {
          mouse_init();
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = SETTINGS,
};

const machine_device_t iecdevice_device = {
    .name = "IEC devices",
    .settings = iecdevice_resources_register,
    .options = iecdevice_options_register,
    .init =
        [] {
          iecdevice_set_clock_rate(c64_machine_timing.cycles_per_second);
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = INIT,
};

// The Kernal traps.
const machine_device_t traps_device = {
    .name = "Traps",
    .settings = trap_resources_register,
    .options = trap_options_register,
    .init =
        [] {
          trap_setup();
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = SETTINGS,
};

// The computer's own settings: video standard, ROM files, keymaps. A new video standard
// re-times the machine.
const machine_device_t c64_device = {
    .name = "C64",
    .settings =
        [] {
          vicii_set_retime_hook(c64_apply_video_standard);
          if (c64_video_resources_register() < 0) return -1;
          return c64_resources_register();
        },
    .options = c64_options_register,
    .settings_release = c64_settings_release,
    .c64_steps = ALL,
    .player_steps = SETTINGS | RELEASE,
};

// Attaching images and autostart.
const machine_device_t storage_device = {
    .name = "Storage",
    .init =
        [] {
          storage_glue_init();
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = 0,
};

// The IEEE-488 bus: the trap device's state machine answers the line events, and the
// drive families see the IEEE-488 bus while its cartridge is attached.
const machine_device_t ieee488_device = {
    .name = "IEEE-488 bus",
    .init =
        [] {
          ieee488_bus_attach(&ieee488_trap_device);
          // VirtualDevices may have been set (okrarc, command line) before its change reached the bus.
          int virtual_devices = 1;
          if (resource_read_int("VirtualDevices", &virtual_devices) == 0) ieee488_set_traps_enabled(virtual_devices);
          drive_peer_hooks.bus_kinds = [] {
            return cart_type == CART_IEEE488 ? DRIVE_BUS_SERIAL | DRIVE_BUS_IEEE488 : DRIVE_BUS_SERIAL;
          };
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = 0,
};

const machine_device_t monitor_device = {
    .name = "Monitor",
    .init =
        [] {
          c64_monitor_setup();
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = ALL,
};

const machine_device_t keybuf_device = {
    .name = "Keyboard buffer",
    .init =
        [] {
          keybuf_init(631, 198, 10,
                      static_cast<cpu_clock_t>(c64_machine_timing.cycles_per_frame *
                                               c64_machine_timing.frames_per_second));
          return 0;
        },
    .c64_steps = ALL,
    .player_steps = ALL,
};

// The SID player: the driver goes in before anything is timed, as the tune may choose the
// video standard and the SID model; the tune starts after every other device's reset.
const machine_device_t psid_device = {
    .name = "SID player",
    .settings = psid_resources_register,
    .options = psid_options_register,
    .init =
        [] {
          psid_install_driver();
          if (!console_mode) psid_ui_hooks.init();
          return 0;
        },
    .reset = psid_init_tune,
    .shutdown = [] { psid_ui_hooks.reset(); },
    .c64_steps = 0,
    .player_steps = SETTINGS | OPTIONS | INIT | RESET | SHUTDOWN,
};

// ---------------------------------------------------------------------------------------
// The table, in snapshot order: the snapshot's modules are written and read in it, and
// reset, start, shutdown and the release of settings run in it. The devices without a
// module sit where those steps need them: the cartridge is reset and stopped first (its
// lines decide what the others see), the SID player's tune starts after every reset.

const machine_device_t *const devices[] = {
    &cart_device,
    &serial_device,
    &printer_device,
    &rsuser_device,
    &maincpu_device,
    &memory_device,
    &cia1_device,
    &cia2_device,
    &tpi_device,
    &datasette_device,
    &sid_device,
    &drive_device,
    &vicii_device,
    &event_device,
    &tape_device,
    &keyboard_device,
    &joystick_device,
    &expansions_device,
    &mouse_device,
    &iecdevice_device,
    &traps_device,
    &c64_device,
    &storage_device,
    &ieee488_device,
    &monitor_device,
    &keybuf_device,
    &psid_device,
};

// Settings and options are registered in the order they always were: the configuration
// file is saved in it, factory values are assigned in it, net play sends the shared
// settings in it and -help lists the options in it.
const machine_device_t *const settings_order[] = {
    &traps_device,
    &c64_device,
    &sid_device,
    &vicii_device,
    &mouse_device,
    &printer_device,
    &rsuser_device,
    &psid_device,
    &datasette_device,
    &expansions_device,
    &drive_device,
    &iecdevice_device,
    &cart_device,
};
const machine_device_t *const options_order[] = {
    &traps_device,
    &c64_device,
    &sid_device,
    &vicii_device,
    &mouse_device,
    &datasette_device,
    &expansions_device,
    &printer_device,
    &rsuser_device,
    &drive_device,
    &iecdevice_device,
    &cart_device,
    &psid_device,
};

// Initialisation follows what each device needs of the others: the tune sets the video
// standard before anything is timed; the drives start before the memory map is wired and
// the CIAs are made (CIA2 sets the serial lines the drives listen to); the VIC-II's hooks
// are in the memory map before the chip starts; the interrupt sources are registered in
// this order (expansions, VIC-II, CIAs, RESTORE key).
const machine_device_t *const init_order[] = {
    &psid_device,
    &printer_device,
    &traps_device,
    &storage_device,
    &iecdevice_device,
    &drive_device,
    &memory_device,
    &sid_device,
    &expansions_device,
    &vicii_device,
    &cia1_device,
    &cia2_device,
    &rsuser_device,
    &datasette_device,
    &keyboard_device,
    &monitor_device,
    &keybuf_device,
    &mouse_device,
    &tpi_device,
    &ieee488_device,
    &cart_device,
};

bool takes(const machine_device_t *d, unsigned step) {
  return (sid_player_mode ? d->player_steps : d->c64_steps) & step;
}

bool roms_failed = false;

}  // namespace

std::span<const machine_device_t *const> c64_machine_devices(void) { return devices; }
std::span<const machine_device_t *const> c64_machine_settings_order(void) { return settings_order; }
std::span<const machine_device_t *const> c64_machine_options_order(void) { return options_order; }
std::span<const machine_device_t *const> c64_machine_init_order(void) { return init_order; }

// ---------------------------------------------------------------------------------------
// The steps

int c64_machine_resources_register(void) {
  for (const machine_device_t *d : settings_order)
    if (d->settings && takes(d, SETTINGS) && d->settings() < 0) return -1;
  return 0;
}

int c64_machine_options_register(void) {
  for (const machine_device_t *d : options_order)
    if (d->options && takes(d, OPTIONS) && d->options() < 0) return -1;
  return 0;
}

bool c64_machine_roms_failed(void) { return roms_failed; }

int c64_machine_init(void) {
  if (c64_machine_log == LOG_CHANNEL_NONE) c64_machine_log = log_open("C64");
  roms_failed = c64rom_read_all_files() < 0;
  if (roms_failed) return -1;
  for (const machine_device_t *d : init_order) {
    if (!takes(d, INIT)) continue;
    const machine_io_slot_t &io = d->io_slot;
    if (io.read) c64mem_set_io_slot(io.slot, io.read, io.peek, io.store);
    if (d->init && d->init() < 0) return -1;
  }
  for (const machine_device_t *d : devices)
    if (d->start && takes(d, START)) d->start();
  return 0;
}

void c64_machine_reset(void) {
  for (const machine_device_t *d : devices)
    if (d->reset && takes(d, RESET)) d->reset();
}

void c64_machine_shutdown(void) {
  for (const machine_device_t *d : devices)
    if (d->shutdown && takes(d, SHUTDOWN)) d->shutdown();
}

void c64_machine_resources_release(void) {
  for (const machine_device_t *d : devices)
    if (d->settings_release && takes(d, RELEASE)) d->settings_release();
}
void c64_monitor_setup(void) {
  maincpu_machine_hooks.raster_position = c64_raster_position;
  monitor_component = mon_component;
  mon_setup(maincpu_monitor_interface(), drive_component.get_mon_iface(0), drive_component.get_mon_iface(1),
            drive_component.get_mon_iface(2), drive_component.get_mon_iface(3), nullptr);
}

void c64_video_render_init(void) {
  render_install_pal_dispatch();
  render_install_plain_dispatch();
}

void c64_frame_hook(void) {
  if (sid_player_mode) {
    // The play time shown changes once a second.
    static unsigned int shown = 0;
    const uint64_t frames = psid_frame_tick();
    const unsigned int seconds =
        static_cast<unsigned int>(frames * c64_machine_timing.cycles_per_frame / c64_machine_timing.cycles_per_second);
    if (seconds != shown) {
      shown = seconds;
      psid_ui_hooks.show_time(seconds);
    }
    clock_guard_check_overflow(maincpu_clock_guard);
    return;
  }
  netplay_update();
  drive_component.frame_hook();
  autostart_poll();
  screenshot_record_frame();
  drive_component.clock_shift_all(clock_guard_check_overflow(maincpu_clock_guard));
}

int c64_screenshot(screenshot_t *screenshot, canvas_t *canvas) {
  if (canvas == nullptr || canvas != vicii_get_canvas()) return -1;
  vicii_fill_screenshot(screenshot);
  return 0;
}

void c64_vicii_powerup(void) { vicii_reset_registers(); }

// ---------------------------------------------------------------------------------------
// Snapshots

namespace {

constexpr uint8_t snapshot_major = 1;
constexpr uint8_t snapshot_minor = 0;

int write_modules(snapshot_file_t *s, int save_roms, int save_disks, int event_mode) {
  const machine_snapshot_args_t args = {.save_roms = save_roms, .save_disks = save_disks, .event_mode = event_mode};
  for (const machine_device_t *d : devices)
    if (d->snapshot_write && takes(d, SNAPSHOT) && d->snapshot_write(s, &args) < 0) return -1;
  return 0;
}

int read_modules(snapshot_file_t *s, int event_mode) {
  const machine_snapshot_args_t args = {.save_roms = 0, .save_disks = 0, .event_mode = event_mode};
  vicii_snapshot_prepare();
  for (const machine_device_t *d : devices)
    if (d->snapshot_read && takes(d, SNAPSHOT) && d->snapshot_read(s, &args) < 0) return -1;
  return 0;
}

int write_file(const char *path, int save_roms, int save_disks, int event_mode) {
  snapshot_file_t *s = snapshot_file_create(path, snapshot_major, snapshot_minor, "C64");
  if (s == nullptr) return -1;
  if (write_modules(s, save_roms, save_disks, event_mode) < 0) {
    snapshot_file_discard(s);
    return -1;
  }
  return snapshot_file_close(s);
}

// A name for the copy of the running state taken before a snapshot is read.
char *backup_name(void) {
  const char *dir = std::getenv("TMPDIR");
  char *name = mem_sprintf("%s/okra-snapshot-XXXXXX", (dir && *dir) ? dir : "/tmp");
  int fd = mkstemp(name);
  if (fd < 0) {
    mem_free(name);
    return nullptr;
  }
  close(fd);
  return name;
}

}  // namespace

int c64_machine_snapshot_write(const char *path, int save_roms, int save_disks, int event_mode) {
  return write_file(path, save_roms, save_disks, event_mode);
}

int c64_machine_snapshot_read(const char *path, int event_mode) {
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path, &major, &minor, "C64");
  if (s == nullptr) return -1;
  // Nothing has been read yet, so the running machine stays as it is.
  if (major != snapshot_major || minor != snapshot_minor) {
    log_error(LOG_CHANNEL_DEFAULT, "Snapshot version (%d.%d) not valid: expecting %d.%d.", major, minor,
              snapshot_major, snapshot_minor);
    snapshot_file_close(s);
    return -1;
  }
  // A module that fails halfway would leave a mix of the file and the running machine;
  // keep the running state (ROMs included) to fall back on.
  char *backup = backup_name();
  if (backup == nullptr || write_file(backup, 1, 0, event_mode) < 0) {
    log_error(c64_machine_log, "Cannot keep the machine state while reading a snapshot.");
    if (backup) {
      unlink(backup);
      mem_free(backup);
    }
    snapshot_file_close(s);
    return -1;
  }
  int rc = read_modules(s, event_mode);
  snapshot_file_close(s);
  if (rc < 0) {
    uint8_t bmaj = 0, bmin = 0;
    snapshot_file_t *b = snapshot_file_open(backup, &bmaj, &bmin, "C64");
    if (b == nullptr || read_modules(b, event_mode) < 0) machine_request_reset(MACHINE_RESET_MODE_SOFT);
    if (b) snapshot_file_close(b);
  }
  unlink(backup);
  mem_free(backup);
  return rc;
}

// =======================================================================================
// The machine as a whole

namespace {

constexpr cpu_clock_t MAINCPU_CLOCK_LIMIT = 0xfff00000;

unsigned int started;

// The main clock went down by amount: every stored clock of the main CPU follows.
void maincpu_clock_overflow_callback(cpu_clock_t amount, void *) {
  if (maincpu_alarms != nullptr) alarm_context_shift_clocks(maincpu_alarms, amount, -1);
  if (maincpu_interrupts != nullptr) interrupt_shift_clocks(maincpu_interrupts, amount, -1);
}

void put_le32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void machine_note_started(unsigned int what) { started |= what; }

unsigned int machine_started(void) { return started; }

int machine_resources_register(void) {
  if (c64_machine_resources_register() < 0) return -1;
  return sound_resources_register();
}

int machine_options_register(void) {
  if (c64_machine_options_register() < 0) return -1;
  return sound_options_register();
}

namespace {

void sound_report_error(const char *text) { ui_report_error("%s", text); }

}  // namespace

void machine_maincpu_alarm_init(void) {
  maincpu_machine_hooks.request_reset = machine_request_reset;
  maincpu_machine_hooks.reset_all = machine_reset_all;
  maincpu_machine_hooks.ask_jam_action = [](const char *format, unsigned int pc) {
    return machine_ask_jam_action(format, pc);
  };
  maincpu_alarms = alarm_context_new("MainCPU");
  maincpu_clock_guard = clock_guard_new(&maincpu_clock, MAINCPU_CLOCK_LIMIT);
  clock_guard_add_callback(maincpu_clock_guard, maincpu_clock_overflow_callback, nullptr);
}

void machine_maincpu_init(void) { maincpu_int_status_init(); }

void machine_maincpu_shutdown(void) {
  if (maincpu_alarms != nullptr) alarm_context_destroy(maincpu_alarms);
  maincpu_alarms = nullptr;
  if (maincpu_clock_guard != nullptr) clock_guard_destroy(maincpu_clock_guard);
  maincpu_clock_guard = nullptr;
  maincpu_int_status_destroy();
}

int machine_init(void) {
  c64_video_render_init();
  storage_component.fsdevice_init();
  storage_component.file_system_init();
  psid_ui_hooks = {
      .init = sidtune_ui_init,
      .show_name = sidtune_ui_show_name,
      .show_author = sidtune_ui_show_author,
      .show_copyright = sidtune_ui_show_copyright,
      .show_sync = sidtune_ui_show_sync,
      .show_model = sidtune_ui_show_model,
      .show_irq = sidtune_ui_show_irq,
      .show_tune = sidtune_ui_show_tune,
      .show_default_tune = sidtune_ui_show_default_tune,
      .show_tune_count = sidtune_ui_show_tune_count,
      .show_time = sidtune_ui_show_time,
      .reset = sidtune_ui_reset,
      .suspend_speed_evaluation = speed_suspend_evaluation,
  };
  if (c64_machine_init() < 0) return -1;
  sound_ui_hooks.report_error = sound_report_error;
  sound_ui_hooks.suspend_speed_evaluation = speed_suspend_evaluation;
  sound_ui_hooks.sound_setting_changed = speed_sound_setting_changed;
  sound_init(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
  speed_init(c64_frame_hook);
  speed_set_machine_timing(c64_machine_timing.frames_per_second, c64_machine_timing.cycles_per_second);
  // The VIC-II ends its frames through the speed control, which runs the frame hook.
  vicii_set_frame_hook(speed_end_of_frame);
  return 0;
}

void machine_request_reset(int mode) {
  if (event_replay_on()) return;
  uint8_t data[4];
  put_le32(data, static_cast<uint32_t>(mode));
  if (netplay_connected()) {
    netplay_queue_event(EVT_MACHINE_RESET, data, sizeof data);
    return;
  }
  event_capture(EVT_MACHINE_RESET, data, sizeof data);
  machine_do_reset(mode);
}

void machine_do_reset(int mode) {
  if (mode != MACHINE_RESET_MODE_SOFT && mode != MACHINE_RESET_MODE_HARD) return;
  if (mode == MACHINE_RESET_MODE_HARD) {
    c64mem_power_on_fill();
    // The tune and its driver live in RAM: the fill must not end the playing.
    if (sid_player_mode) psid_reinstall_memory();
    c64_vicii_powerup();
  }
  if (maincpu_interrupts != nullptr) interrupt_request_reset(maincpu_interrupts);
}

void machine_reset_event_playback(const void *data) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t mode = p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
  machine_do_reset(static_cast<int>(mode));
}

void machine_reset_all(void) {
  log_message(LOG_CHANNEL_DEFAULT, "Main CPU: RESET.");
  c64_machine_reset();
  storage_component.autostart_on_reset();
  c64mem_build_tables();
  event_machine_reset_hook();
  speed_suspend_evaluation();
}

int machine_ask_jam_action(const char *fmt, ...) {
  // A JAM answered by a reset again and again never lets the CPU reach a frame's end,
  // where a pending exit signal is otherwise taken.
  platform_check_signals();
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  int answer = ui_ask_jam_action("%s", text);
  mem_free(text);
  switch (answer) {
    case 0: return MACHINE_JAM_ACTION_RESET;
    case 1: return MACHINE_JAM_ACTION_HARD_RESET;
    case 2: return MACHINE_JAM_ACTION_MONITOR;
    default: return MACHINE_JAM_ACTION_CONTINUE;
  }
}

void machine_shutdown(void) {
  // Components that run only once their initialisation began; after an earlier
  // start-up failure (or "-help") they were never started and are skipped.
  if (started & MACHINE_STARTED_COMPONENTS) {
    storage_component.attach_detach_all();
    c64_machine_shutdown();
    storage_component.autostart_release();
    pcjoy_close();
    sound_output.close();
    storage_component.printer_release();
    gfxoutput_shutdown();
    storage_component.fliplist_shutdown();
    storage_component.attach_release();
    storage_component.fsdevice_release();
    storage_component.tape_release();
  }
  trap_release();
  if (started & MACHINE_STARTED_COMPONENTS) {
    keybuf_shutdown();
    keyboard_shutdown();
    monitor_component.shutdown();
    ui_component.console_close_all();
  }
  if (started & MACHINE_STARTED_OPTIONS) cmdline_options_destroy();
  if (started & MACHINE_STARTED_RESOURCES) resource_registry_destroy();
  parcable_drive_hooks = parcable_drive_hooks_absent;
  if (started & MACHINE_STARTED_OBJECTS) drive_component.shutdown();
  machine_maincpu_shutdown();
  if (started & MACHINE_STARTED_COMPONENTS) {
    vga_shutdown();
    ui_component.shutdown();
  }
  systemfile_release();
  log_close_all();
  if (started & MACHINE_STARTED_COMPONENTS) event_release();
  netplay_shutdown();
  if (started & MACHINE_STARTED_RESOURCES) {
    storage_component.fsdevice_resources_release();
    storage_component.disk_image_release();
    c64_machine_resources_release();
    sound_resources_release();
    systemfile_resources_release();
  }
  zfile_release();
  if (started & MACHINE_STARTED_RESOURCES) {
    ui_component.resources_release();
    log_resources_release();
    storage_component.fliplist_release();
    romset_resources_release();
  }
  platform_shutdown();
  mem_shutdown();
  started = 0;
}
