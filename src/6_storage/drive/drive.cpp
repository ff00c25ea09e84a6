// The drive core; see drive.hpp.
#include "drive/drive.hpp"

#include <cstring>
#include <initializer_list>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "drive/c64drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/driveimage.hpp"
#include "drive/drivemem.hpp"
#include "drive/iecbus.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/gcr.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

// Keeps the emulated disk drives from allocation to teardown and applies the settings that choose
// their type and switch true emulation. Registering the settings allocates the units,
// drive_startup then loads the ROMs and brings the units up in stages, and from there
// drive_frame_hook keeps them in step with the main CPU. Much of the work is handed to the drive
// CPU code, the drive families and optional hooks. Unit index 0 stands for device 8, and a change
// of a drive's enabled flag must be followed by a refresh of the enabled list, which the frame
// code walks up to its null end.
log_channel_t drive_log = LOG_CHANNEL_NONE;
int drive_true_emulation;
namespace {

// Until the machine wiring and the user interface fill their entries, those say once that
// they are not there; the machine then has the serial bus only.
bool bus_kinds_said = false;
bool indicators_said = false;
unsigned int serial_bus_only(void) {
  log_component_absent(&bus_kinds_said, "Drive buses other than the serial bus");
  return DRIVE_BUS_SERIAL;
}
void no_indicators(unsigned int, const int *) { log_component_absent(&indicators_said, "Drive indicators"); }
void no_leds(int, int, int) { log_component_absent(&indicators_said, "Drive indicators"); }
void no_track(int, int, int) { log_component_absent(&indicators_said, "Drive indicators"); }

}  // namespace

// The virtual drive is built.
drive_peer_hooks_t drive_peer_hooks = {
    .bus_kinds = serial_bus_only,
    .ui_set_drive_indicators = no_indicators,
    .ui_set_drive_leds = no_leds,
    .ui_set_drive_track = no_track,
    // The virtual drive takes the disk back as the DOS left it.
    .vdrive_bam_reload_unit = [](int unit_number) { vdrive_bam_reload_unit(static_cast<unsigned int>(unit_number)); },
};

namespace {

int led_colour[DRIVE_NUM];
// Bytes on a GCR track for each 1541 speed zone, indexed by the zone number; higher zones hold
// more.
constexpr int TRACK_SIZE_BY_ZONE[4] = {6250, 6666, 7142, 7692};

int led_colour_of(int type) { return (type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1581) ? 1 : 0; }

// Bit i of the mask stands for device 8 + i, so devices 8 and 9 together give 3.
void refresh_indicators() {
  unsigned int mask = 0;
  for (int i = 0; i < DRIVE_NUM; i++) {
    drive_unit_t *u = drive_units[i];
    if (!u || !u->drive->enabled) continue;
    mask |= 1u << i;
    // Resets both remembered values to -1, so the next display update finds a difference and draws
    // the LED and track again even if the drive has not changed.
    u->drive->led_shown_status = -1;
    u->drive->half_track_shown = -1;
    led_colour[i] = led_colour_of(u->drive->type);
  }
  drive_peer_hooks.ui_set_drive_indicators(mask, led_colour);
}

// The serial bus lets go of the unit first, then its family's bus.
void release_bus(drive_unit_t *u) {
  iec_bus_release_unit(u->unit_index);
  c64_drive_unit_release_bus(u);
}

void set_track_sizes_1541(gcr_image_t *gcr) {
  for (unsigned int i = 0; i < 42; i++) gcr->track_size[i] = TRACK_SIZE_BY_ZONE[disk_image_zone_of_track_1541(i)];
}

}  // namespace

// ---- Type checks

unsigned int drive_bus_kinds(void) {
  return drive_peer_hooks.bus_kinds();
}

// Returns 1 when the type can run at this unit. A dual drive fits unit 0 alone, and only while
// unit 1 has no drive; in turn no drive fits a higher unit while unit 0 is dual. The ROM is
// checked last, when the bus and the neighbours allow the type.
int drive_type_check(int type, int unit) {
  if (!drive_type_on_bus(type, unit, drive_bus_kinds())) return 0;
  if (drive_type_is_dual(type)) {
    if (unit != 0) return 0;
    if (drive_units[1] && drive_units[1]->drive->type != DRIVE_TYPE_NONE) return 0;
  }
  if (unit > 0 && type != DRIVE_TYPE_NONE && drive_units[0] && drive_type_is_dual(drive_units[0]->drive->type))
    return 0;
  return c64_drive_check_rom(type) >= 0 ? 1 : 0;
}

// ---- Life cycle

void drive_alloc_units(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    // Existing units are kept, so the function may be called again, as drive_resources_register
    // does.
    if (drive_units[i]) continue;
    drive_unit_t *u = static_cast<drive_unit_t *>(mem_calloc(1, sizeof(drive_unit_t)));
    drive_units[i] = u;
    u->unit_index = i;
    u->drive = static_cast<drive_state_t *>(mem_calloc(1, sizeof(drive_state_t)));
    u->drive->unit_index = i;
    u->drive->clock_mhz = 1;
    u->drive->log = LOG_CHANNEL_NONE;
    drivecpu_setup(u);
    // The unit and its drive state both point at the CPU's own counter, so there is one clock to
    // advance. This needs the CPU that drivecpu_setup attaches, and the chips are built afterwards
    // on a unit whose clock is in place.
    u->clock = &u->cpu->ctx.clk;
    u->drive->clock = u->clock;
    c64_drive_unit_build_chips(u);
  }
}

// Does nothing when already started. The loops over the units are separate stages: types are
// settled for all units before the disk state is set up, and no unit is enabled until that is
// done.
int drive_startup(void) {
  if (drive_started) return 0;
  driverom_log = log_open("DriveROM");
  driveimage_log = log_open("DriveImage");
  drive_log = log_open("Drive");
  for (drive_unit_t *u : drive_units) {
    char *name = mem_sprintf("Drive %i", u->unit_index + 8);
    u->drive->log = log_open(name);
    mem_free(name);
    *u->clock = 0;
  }
  // Both drives are set to no type through the settings. The started flag is still 0, so
  // drive_disable leaves the CPU and bus alone, and a later call can try again.
  if (drive_rom_load_all() < 0) {
    resource_assign_int("Drive8Type", DRIVE_TYPE_NONE);
    resource_assign_int("Drive9Type", DRIVE_TYPE_NONE);
    return -1;
  }
  log_message(drive_log, "Finished loading ROM images.");
  // Must be set before the units are enabled below, as drive_enable gives up with -1 while it is
  // 0.
  drive_started = 1;
  // From here on an attached image also goes to the true drive of its unit and to the
  // drive families' controllers.
  attach_image_users.true_drive_attach = [](disk_image_handle_t *image, unsigned int unit) {
    return driveimage_attach_to_unit(image, static_cast<int>(unit));
  };
  attach_image_users.true_drive_detach = [](disk_image_handle_t *image, unsigned int unit) {
    driveimage_detach_from_unit(image, static_cast<int>(unit));
  };
  attach_image_users.machine_attach = [](disk_image_handle_t *image, unsigned int unit) {
    return c64_drive_attach_image(image, static_cast<int>(unit));
  };
  attach_image_users.machine_detach = [](disk_image_handle_t *image, unsigned int unit) {
    c64_drive_detach_image(image, static_cast<int>(unit));
  };
  for (drive_unit_t *u : drive_units) {
    // The guard is needed for the callback added next, so a unit without one is initialised first.
    if (u->cpu->clock_guard == nullptr) drivecpu_init_unit(u);
    clock_guard_add_callback(u->cpu->clock_guard, drive_clock_overflow, u);
  }
  for (drive_unit_t *u : drive_units) {
    drive_state_t *d = u->drive;
    for (uint8_t *&block : d->ram_expansion) block = nullptr;
    release_bus(u);
    // The type came from the settings and may not fit the bus, the other drive or the ROMs
    // present. It is cleared through the setting, so that setting and drive agree, and before the
    // ROM is installed for it.
    if (!drive_type_check(d->type, u->unit_index)) resource_assign_int_fmt("Drive%iType", DRIVE_TYPE_NONE, u->unit_index + 8);
    c64_drive_unit_install_rom(u);
  }
  for (drive_unit_t *u : drive_units) {
    drive_state_t *d = u->drive;
    if (!d->gcr) d->gcr = gcr_alloc_image();
    d->byte_ready = 1;
    d->byte_ready_pulse = 1;
    d->track_dirty = 0;
    d->write_byte = 0x55;
    d->track_size = 0;
    d->attach_clock = d->detach_clock = d->reattach_clock = 0;
    d->led_shown_status = 0;
    d->half_track_shown = 0;
    d->side = 0;
    d->gcr_loaded = 0;
    d->read_only = 0;
    d->clock_mhz = 1;
    d->track_data = d->gcr->data[0];
    // Starts the LED measurement at the present, so the first period does not count time before
    // start-up.
    d->led_change_clock = d->led_update_clock = *d->clock;
    d->led_on_cycles = 0;
    if (drivecpu_rotation_hooks.set_clock) drivecpu_rotation_hooks.set_clock(u, d->clock_mhz == 2);
    if (drivecpu_rotation_hooks.reset) drivecpu_rotation_hooks.reset(u);
    set_track_sizes_1541(d->gcr);
    // Half tracks count two per track, so 36 is track 18, which holds the directory on a 1541
    // disk.
    drive_set_half_track(36, d);
    led_colour[u->unit_index] = 0;
  }
  // The last stage: the clock rate goes in before the sync factor is worked out from the unit, and
  // enabling comes at the end, when the unit is complete.
  for (drive_unit_t *u : drive_units) {
    drive_state_t *d = u->drive;
    drive_rom_idle_patch(d);
    drive_default_clock_mhz(d->type, d);
    drivecpu_set_drive_type(u, d->type);
    drivecpu_set_sync_factor(u);
    if (d->enabled) drive_enable(u);
  }
  return 0;
}

// Frees each unit from the inside out and clears its slot. The CPU goes first, while the drive
// state it works with still exists.
void drive_teardown(void) {
  for (drive_unit_t *&u : drive_units) {
    if (!u) continue;
    drivecpu_teardown(u);
    if (u->drive->gcr) gcr_free_image(u->drive->gcr);
    for (uint8_t *block : u->drive->ram_expansion) mem_free(block);
    mem_free(u->drive);
    mem_free(u);
    u = nullptr;
  }
  // Comes after the slots are cleared, so that the enabled list is not left with freed units.
  drive_units_enabled_refresh();
  drive_started = 0;
  // Takes the start-up hooks out again, so that attaching an image no longer reaches units that
  // are gone.
  attach_image_users = attach_image_users_absent;
}

int drive_enable(drive_unit_t *unit) {
  // The callers have just set `enabled`.
  drive_units_enabled_refresh();
  // The enabled list is already refreshed here, so the flag counts even when the call ends early:
  // with -1 before start-up, or with 0 when true emulation is off or the unit has no type.
  if (!drive_started) return -1;
  if (!drive_true_emulation || unit->drive->type == DRIVE_TYPE_NONE) return 0;
  // The bound image is converted afresh for the drive's current type.
  if (unit->drive->image) driveimage_attach_to_unit(unit->drive->image, unit->unit_index + 8);
  drivecpu_wake_up(unit);
  refresh_indicators();
  return 0;
}

void drive_disable(drive_unit_t *unit) {
  // Cleared before the refresh so that the list drops the unit. The image stays bound, and
  // drive_enable attaches it again later.
  unit->drive->enabled = 0;
  drive_units_enabled_refresh();
  if (drive_started) {
    // The CPU is put to sleep first; then the bus lines are let go and the track in memory is
    // written back to the image.
    drivecpu_sleep(unit);
    release_bus(unit);
    drive_gcr_track_write_back(unit->drive);
  }
  refresh_indicators();
}

// Refuses a type without a ROM before anything is changed. The type is stored before the ROM is
// installed and the sync factor set, since those calls get just the unit and no type.
int drive_change_type(int type, drive_unit_t *unit) {
  if (c64_drive_check_rom(type) < 0) return -1;
  drive_state_t *d = unit->drive;
  // Brings a turning disk up to the present at the old clock rate; after the change the elapsed
  // time would be counted at the new one.
  if (d->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate) drivecpu_rotation_hooks.rotate(unit);
  drive_default_clock_mhz(type, d);
  if (drivecpu_rotation_hooks.set_clock) drivecpu_rotation_hooks.set_clock(unit, d->clock_mhz == 2);
  d->type = type;
  d->side = 0;
  c64_drive_unit_install_rom(unit);
  drivecpu_set_sync_factor(unit);
  led_colour[unit->unit_index] = led_colour_of(type);
  drivecpu_set_drive_type(unit, type);
  return 0;
}

void drive_reset_all_units(void) {
  for (drive_unit_t *u : drive_units) {
    if (!u) continue;
    drivecpu_reset(u);
    // Read after the CPU reset, so the LED measurement starts from whatever the clock shows then.
    u->drive->led_change_clock = u->drive->led_update_clock = *u->clock;
    u->drive->led_on_cycles = 0;
  }
}

// ---- Per frame

namespace {

// Turns the time the LED was lit since the last call into a level in thousandths: lit for 5000 of
// 20000 cycles gives 250. The product is formed in 64 bits, because 5000000 * 1000 would no longer
// fit in 32.
void update_led(drive_unit_t *u) {
  drive_state_t *d = u->drive;
  const cpu_clock_t now = *d->clock;
  const int status = d->idle_method == DRIVE_IDLE_SKIP_CYCLES ? 0 : d->led_bits;
  // The time since the last change is still missing from the sum when the LED is lit now, so it is
  // added before the measurement is closed.
  if (d->led_bits) d->led_on_cycles += now - d->led_change_clock;
  d->led_change_clock = now;
  const cpu_clock_t period = now - d->led_update_clock;
  d->led_update_clock = now;
  // No time has passed, so there is nothing to divide by. The lit cycles gathered so far stay for
  // the next call.
  if (period == 0) return;
  // Mostly the LED stayed off all along.
  cpu_clock_t level =
      d->led_on_cycles == 0 ? 0 : static_cast<cpu_clock_t>(static_cast<uint64_t>(d->led_on_cycles) * 1000 / period);
  if (level > 1000) level = 1000;
  d->led_on_cycles = 0;
  // The display is told only when something differs from what it last showed. The second LED is
  // passed as fully on or off, from bit 1 of the status.
  if (static_cast<int>(level) != d->led_last_level || status != d->led_shown_status) {
    drive_peer_hooks.ui_set_drive_leds(u->unit_index, static_cast<int>(level), (status & 2) ? 1000 : 0);
    d->led_last_level = static_cast<int>(level);
    d->led_shown_status = status;
  }
}

}  // namespace

namespace {

void update_track_display(drive_unit_t *u, bool dual8) {
  drive_state_t *d = u->drive;
  update_led(u);
  if (d->half_track != d->half_track_shown) {
    // Remembered so that the display is called just when the head has moved, or after
    // refresh_indicators has set the shown value to -1.
    d->half_track_shown = d->half_track;
    const int base = (dual8 && u->unit_index <= 1) ? 0 : 8;
    drive_peer_hooks.ui_set_drive_track(u->unit_index, base, d->half_track);
  }
}

}  // namespace

void drive_update_track_display(void) {
  // Console and SID player mode show no drive display, so the LED measurement is skipped as well.
  if (console_mode || sid_player_mode) return;
  // Null when no drive is enabled. The dual check also asks for unit index 0, because the first
  // enabled unit may be another one.
  drive_unit_t *const first = drive_units_enabled[0];
  const bool dual8 = first && first->unit_index == 0 && drive_type_is_dual(first->drive->type);
  // A dual drive at unit 8 shows its second disk as unit 9, enabled or not.
  if (dual8) {
    for (drive_unit_t *u : drive_units)
      if (u && (u->drive->enabled || u->unit_index == 1)) update_track_display(u, true);
    return;
  }
  for (drive_unit_t *const *u = drive_units_enabled; *u; u++) update_track_display(*u, false);
}

void drive_frame_hook(void) {
  if (!drive_started) return;
  drive_update_track_display();
  // Lets each enabled drive catch up with the main CPU, even if nothing on the bus made it run
  // during the frame. Drives that idle by skipping cycles are left out. The display above was
  // updated before this catch-up, and the families' hooks follow it.
  for (drive_unit_t *const *u = drive_units_enabled; *u; u++)
    if ((*u)->drive->idle_method != DRIVE_IDLE_SKIP_CYCLES) drivecpu_run_until(*u, maincpu_clock);
  c64_drive_frame_hook();
}

// Puts the disk ID, track and sector where the 1541 DOS keeps them in its zero page, as if it had
// just read that header. Other drive types are left alone because the addresses belong to that
// DOS.
void drive_ram_put_disk_id(uint8_t id1, uint8_t id2, int track, int sector, int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM || !drive_units[unit_index]) return;
  drive_unit_t *u = drive_units[unit_index];
  if (!drive_type_is_1541_family(u->drive->type)) return;
  uint8_t *ram = u->memory->ram;
  ram[0x12] = ram[0x16] = id1;
  ram[0x13] = ram[0x17] = id2;
  ram[0x18] = static_cast<uint8_t>(track);
  ram[0x19] = static_cast<uint8_t>(sector);
  ram[0x22] = static_cast<uint8_t>(track);
}

void drive_ram_put_last_sector(int track, int sector, const uint8_t *buffer, int unit_index) {
  (void)sector;
  if (unit_index < 0 || unit_index >= DRIVE_NUM || !drive_units[unit_index]) return;
  drive_unit_t *u = drive_units[unit_index];
  // The track in memory is saved before the head moves to another one.
  drive_gcr_track_write_back(u->drive);
  // Track 18 becomes half track 36. The head moves for any drive type, while the sector data is
  // copied for the 1541 family alone; the buffer must hold 256 bytes.
  drive_set_half_track(2 * track, u->drive);
  if (drive_type_is_1541_family(u->drive->type)) std::memcpy(u->memory->ram + 0x400, buffer, 256);
}

mon_iface_t *drive_get_mon_iface(int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM || !drive_units[unit_index]) return nullptr;
  return drive_units[unit_index]->cpu->mon_iface;
}

// Called by the clock guard when the drive clock is moved back by the given amount. All stored
// times have to move with it, or they would seem to lie far in the future.
void drive_clock_overflow(cpu_clock_t amount, void *data) {
  drive_unit_t *u = static_cast<drive_unit_t *>(data);
  drive_state_t *d = u->drive;
  // Must run before the times are shifted, while the rotation state and the clock still belong
  // together.
  if (d->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate) drivecpu_rotation_hooks.rotate(u);
  if (drivecpu_rotation_hooks.shift_clock) drivecpu_rotation_hooks.shift_clock(u, amount);
  for (cpu_clock_t *c : {&d->attach_clock, &d->detach_clock, &d->reattach_clock, &d->led_change_clock,
                         &d->led_update_clock}) {
    // Zero is left as it is, and a time older than the amount stops at 0 instead of wrapping. With
    // an amount of 1000, 2500 becomes 1500 and 700 becomes 0.
    if (*c != 0) *c = *c > amount ? *c - amount : 0;
  }
  // Pending alarms and interrupts move back by the same amount, with -1 giving the direction.
  alarm_context_shift_clocks(u->cpu->ctx.alarms, amount, -1);
  interrupt_shift_clocks(u->cpu->ctx.interrupts, amount, -1);
}

// ---- Settings and options

namespace {

int extend_policies[DRIVE_NUM];
// The values behind the type settings. drive_set_type keeps them equal to the type in the drive
// state.
int types[DRIVE_NUM];

// The unit index itself travels as the pointer value, so there is no memory behind it and it must
// not be followed.
void *unit_param(int i) { return reinterpret_cast<void *>(static_cast<intptr_t>(i)); }
int unit_of_param(void *param) { return static_cast<int>(reinterpret_cast<intptr_t>(param)); }

bool type_known(int type) { return type == DRIVE_TYPE_NONE || drive_type_is_iec(type) || drive_type_is_ieee(type); }

}  // namespace

int drive_set_true_emulation(int value, void *) {
  drive_true_emulation = value ? 1 : 0;
  iec_bus_set_true_drive(drive_true_emulation);
  if (drive_true_emulation) {
    // All drives with a type are flagged before the first drive_enable, so the enabled list and
    // the indicators built there are complete from the start.
    for (drive_unit_t *u : drive_units) {
      if (u && u->drive->type != DRIVE_TYPE_NONE) {
        u->drive->enabled = 1;
        drivecpu_resync(u);
      }
    }
    for (drive_unit_t *u : drive_units)
      if (u) drive_enable(u);
  } else {
    // Whatever disk a running drive held may have been written by its DOS (as GCR tracks,
    // through the 1581's controller or the IEEE-488 drives' own, for both disks of a dual
    // drive): the virtual drive takes each over with the block-allocation map read again.
    bool held[DRIVE_NUM] = {};
    // Noted before the units are disabled, because drive_disable clears the flag tested here.
    for (drive_unit_t *u : drive_units) {
      if (!u || !u->drive->enabled) continue;
      held[u->unit_index] = true;
      // A dual drive's second disk belongs to the next unit, which has no enabled drive of its
      // own.
      if (drive_type_is_dual(u->drive->type) && u->unit_index + 1 < DRIVE_NUM) held[u->unit_index + 1] = true;
    }
    // Has to finish before the reload below: drive_disable writes the last track back to the
    // image, and the virtual drive must read the map after that.
    for (drive_unit_t *u : drive_units)
      if (u) drive_disable(u);
    for (int i = 0; i < DRIVE_NUM; i++)
      if (held[i]) drive_peer_hooks.vdrive_bam_reload_unit(i + 8);
  }
  return 0;
}

int drive_set_extend_policy(int value, void *param) {
  const int i = unit_of_param(param);
  // The unsigned comparison refuses negative values along with those above 2.
  if (static_cast<unsigned int>(value) > 2 || i < 0 || i >= DRIVE_NUM) return -1;
  extend_policies[i] = value;
  if (drive_units[i]) drive_units[i]->drive->extend_policy = value;
  return 0;
}

// Settles the type in steps: refuse unknown ones, replace those the bus cannot carry, solve
// conflicts with a dual drive, then check the ROM and apply. The stored type may thus differ from
// the requested one although the result is 0.
int drive_set_type(int value, void *param) {
  const int i = unit_of_param(param);
  if (i < 0 || i >= DRIVE_NUM) return -1;
  // An unknown model is refused before any substitution could turn it into another.
  if (!type_known(value)) return -1;
  const unsigned int kinds = drive_bus_kinds();
  int type = value;
  // For instance, an IEEE-488 model on a machine with just the serial bus becomes a 1541. With
  // just IEEE-488 it would be a 2031, and with neither no drive.
  if (!drive_type_on_bus(type, i, kinds)) {
    if (kinds & DRIVE_BUS_SERIAL)
      type = DRIVE_TYPE_1541;
    else if (kinds & DRIVE_BUS_IEEE488)
      type = DRIVE_TYPE_2031;
    else
      type = DRIVE_TYPE_NONE;
  }
  drive_unit_t *u = drive_units[i];
  if (!u) return -1;
  drive_state_t *d = u->drive;
  if (i == 0) {
    if (drive_type_is_dual(type)) {
      log_warning(d->log, "Dual disk drive disables second emulated drive");
      // Goes through the setting, so this same function runs for the second unit and shuts it down
      // properly.
      resource_assign_int("Drive9Type", DRIVE_TYPE_NONE);
    }
  } else if (type != DRIVE_TYPE_NONE && drive_units[0] && drive_units[0]->drive->enabled &&
             drive_type_is_dual(drive_units[0]->drive->type)) {
    log_warning(d->log, "Dual disk drive disables second emulated drive");
    // The request is not refused: the unit ends up with no drive for as long as unit 0 runs a dual
    // one.
    type = DRIVE_TYPE_NONE;
  }
  if (type == DRIVE_TYPE_NONE) {
    // Stored before the drive is disabled, so that the unit has no type by the time the indicators
    // are refreshed.
    d->type = DRIVE_TYPE_NONE;
    types[i] = DRIVE_TYPE_NONE;
    drive_disable(u);
    iec_bus_set_drive_type(i + 8, 0);
    return 0;
  }
  // A type whose DOS ROM is missing is refused with the drive left as it was.
  if (c64_drive_check_rom(type) < 0) return -1;
  // The head is moved only when the type really changes, so setting the same type again leaves it
  // in place. Half track 76 is track 38 and 36 is track 18.
  if (type != d->type) {
    const bool far_track = type == DRIVE_TYPE_1001 || type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250;
    d->type = type;
    drive_set_half_track(far_track ? 76 : 36, d);
  }
  d->type = type;
  types[i] = type;
  // Without true emulation the type is just recorded and set up; drive_set_true_emulation enables
  // the drive later. The flag must be set before drive_enable, which builds the enabled list from
  // it.
  if (drive_true_emulation) {
    d->enabled = 1;
    drive_enable(u);
    iec_bus_set_drive_type(i + 8, drive_type_on_bus(type, i, DRIVE_BUS_SERIAL));
  }
  drive_change_type(type, u);
  // Follows the ROM install in drive_change_type, the same order as in drive_startup.
  drive_rom_idle_patch(d);
  c64_drive_unit_reapply_idle(u);
  return 0;
}

// Sets the field alone. Callers still have to pass the rate to the rotation code and renew the
// sync factor.
void drive_default_clock_mhz(int type, drive_state_t *drive) { drive->clock_mhz = type == DRIVE_TYPE_1581 ? 2 : 1; }

void drive_set_clock_mhz(int two_mhz, int unit_index) {
  if (!drive_started || unit_index < 0 || unit_index >= DRIVE_NUM) return;
  drive_unit_t *u = drive_units[unit_index];
  // The disk is turned up to now at the old rate before the new one takes over, as in
  // drive_change_type.
  if (u->drive->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate) drivecpu_rotation_hooks.rotate(u);
  if (drivecpu_rotation_hooks.set_clock) drivecpu_rotation_hooks.set_clock(u, two_mhz ? 1 : 0);
  u->drive->clock_mhz = two_mhz ? 2 : 1;
  drivecpu_set_sync_factor(u);
}

int drive_type_resources_register(int default_type) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    char *name = mem_sprintf("Drive%iType", i + 8);
    // The default type goes to device 8 alone; the other units start without a drive. The table
    // and the name are gone after each pass, so registration must not keep pointers to them.
    const resource_int_row_t rows[] = {
        {name, i == 0 ? default_type : DRIVE_TYPE_NONE, RESOURCE_EVENT_SHARED, 0, &types[i], drive_set_type, unit_param(i)},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    const int r = resource_add_int_table(rows);
    mem_free(name);
    if (r < 0) return -1;
  }
  return 0;
}

int drive_resources_register(void) {
  // The setters reach the units: they exist from here on even where start-up did not
  // make them earlier.
  drive_alloc_units();
  for (int i = 0; i < DRIVE_NUM; i++) {
    char *name = mem_sprintf("Drive%iExtendImagePolicy", i + 8);
    const resource_int_row_t rows[] = {
        {name, 0, RESOURCE_EVENT_SHARED, 0, &extend_policies[i], drive_set_extend_policy, unit_param(i)},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    const int r = resource_add_int_table(rows);
    mem_free(name);
    if (r < 0) return -1;
  }
  // The type rows first, then the families' settings.
  int r = drive_type_resources_register(DRIVE_TYPE_1541);
  r |= c64_drive_resources_register();
  // The results were combined with OR, so a failure in either step shows as a negative value here.
  if (r < 0) return -1;
  // Registered last because its setter goes by the units' types. The table is static, unlike the
  // ones built per unit above.
  static const resource_int_row_t rows[] = {
      {"DriveTrueEmulation", 1, RESOURCE_EVENT_STRICT, 1, &drive_true_emulation, drive_set_true_emulation, nullptr},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  return resource_add_int_table(rows);
}

void drive_resources_release(void) { c64_drive_resources_release(); }

int drive_options_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    char *type_opt = mem_sprintf("-drive%itype", i + 8);
    char *type_res = mem_sprintf("Drive%iType", i + 8);
    char *ext_opt = mem_sprintf("-drive%iextend", i + 8);
    char *ext_res = mem_sprintf("Drive%iExtendImagePolicy", i + 8);
    // Each option sets a resource by name: for device 8, -drive8type sets Drive8Type from its
    // argument. The four names are freed right after the call, whether it succeeded or not.
    const cmdline_option_row_t rows[] = {
        {type_opt, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, type_res, 0, "<type>",
         "Set drive type (0: no drive)"},
        {ext_opt, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, ext_res, 0, "<method>",
         "Set drive 40 track extension policy (0: never, 1: ask, 2: on access)"},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    };
    const int r = cmdline_options_add(rows);
    mem_free(type_opt);
    mem_free(type_res);
    mem_free(ext_opt);
    mem_free(ext_res);
    if (r < 0) return -1;
  }
  if (c64_drive_options_register() < 0) return -1;
  // Both options write the same resource without an argument, the minus form 1 and the plus form
  // 0.
  static const cmdline_option_row_t rows[] = {
      {"-truedrive", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 1, nullptr,
       "Enable hardware-level emulation of disk drives"},
      {"+truedrive", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "DriveTrueEmulation", 0, nullptr,
       "Disable hardware-level emulation of disk drives"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  return cmdline_options_add(rows);
}
