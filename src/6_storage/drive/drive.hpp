// Drive core: start-up and teardown of the four units (drive/drive_unit.hpp), switching
// a unit on and off, a change of drive type, the per-frame drive work and the LED and
// track display, the autostart hand-over, and the core's settings. What it asks of the
// drive families goes through the family list (drive/c64drive.hpp).
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"

struct drive_unit_t;
struct drive_state_t;
struct mon_iface_t;

// The core's channel.
extern log_channel_t drive_log;

// What the drive core needs of the machine and the user interface. The virtual drive's
// entry is filled where the record is defined; the bus kinds and the indicators say once
// that they are not there until the machine wiring and the interface fill them.
struct drive_peer_hooks_t {
  unsigned int (*bus_kinds)(void);  // DRIVE_BUS_*
  void (*ui_set_drive_indicators)(unsigned int enabled_mask, const int *led_colours);
  void (*ui_set_drive_leds)(int unit_index, int level, int second_level);
  void (*ui_set_drive_track)(int unit_index, int base, int half_track);
  void (*vdrive_bam_reload_unit)(int unit_number);
};
extern drive_peer_hooks_t drive_peer_hooks;

// Whether a unit may be of the type now: on a bus the machine offers, beside a dual drive
// as that allows, and with its DOS ROM loaded.
int drive_type_check(int type, int unit);
// The buses the machine offers now.
unsigned int drive_bus_kinds(void);

// Life cycle.
void drive_alloc_units(void);
int drive_startup(void);
void drive_teardown(void);
int drive_enable(drive_unit_t *unit);
void drive_disable(drive_unit_t *unit);
int drive_change_type(int type, drive_unit_t *unit);
void drive_reset_all_units(void);

// Per frame: the LED and track display, then every enabled unit that does not skip
// cycles runs up to the main clock.
void drive_frame_hook(void);
void drive_update_track_display(void);

// Autostart hands the disk back to the true drive.
void drive_ram_put_disk_id(uint8_t id1, uint8_t id2, int track, int sector, int unit_index);
void drive_ram_put_last_sector(int track, int sector, const uint8_t *buffer, int unit_index);

mon_iface_t *drive_get_mon_iface(int unit_index);

// The unit's drive clock changed by amount (its clock guard).
void drive_clock_overflow(cpu_clock_t amount, void *data);

// Settings and options of the core, the units' type rows among them.
int drive_resources_register(void);
int drive_type_resources_register(int default_type);
void drive_resources_release(void);
int drive_options_register(void);
int drive_set_true_emulation(int value, void *param);
int drive_set_type(int value, void *param);
int drive_set_extend_policy(int value, void *param);
void drive_set_clock_mhz(int two_mhz, int unit_index);
void drive_default_clock_mhz(int type, drive_state_t *drive);
extern int drive_true_emulation;
