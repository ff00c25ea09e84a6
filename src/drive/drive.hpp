// Drive core: the four true-emulated drive units (8 to 11), their records, the drive
// models and the groups the rest of the drive code tests, start-up and teardown,
// switching a unit on and off, a change of drive type, the head position and the
// per-frame drive work. Unit index 0-3 stands for units 8-11 everywhere.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "core/cpu_clock.hpp"
#include "core/ieee488.hpp"
#include "drive/drivecpu.hpp"

struct via_context_t;
struct riot_context_t;
struct mon_iface_t;
typedef struct gcr_image_s gcr_image_t;
struct disk_image_s;

constexpr int DRIVE_NUM = 4;

// Model numbers.
constexpr int DRIVE_TYPE_NONE = 0;
constexpr int DRIVE_TYPE_1541 = 1541;
constexpr int DRIVE_TYPE_1541II = 1542;
constexpr int DRIVE_TYPE_1570 = 1570;
constexpr int DRIVE_TYPE_1571 = 1571;
constexpr int DRIVE_TYPE_1571CR = 1573;
constexpr int DRIVE_TYPE_1581 = 1581;
constexpr int DRIVE_TYPE_2031 = 2031;
constexpr int DRIVE_TYPE_2040 = 2040;
constexpr int DRIVE_TYPE_3040 = 3040;
constexpr int DRIVE_TYPE_4040 = 4040;
constexpr int DRIVE_TYPE_1001 = 1001;
constexpr int DRIVE_TYPE_8050 = 8050;
constexpr int DRIVE_TYPE_8250 = 8250;
// Stands for "any type" in the ROM availability question.
constexpr int DRIVE_TYPE_ANY = 9999;

// Bus kinds, a bit set.
constexpr unsigned int DRIVE_BUS_SERIAL = 1;
constexpr unsigned int DRIVE_BUS_IEEE488 = 2;

// Idle methods.
constexpr int DRIVE_IDLE_NO_IDLE = 0;
constexpr int DRIVE_IDLE_SKIP_CYCLES = 1;
constexpr int DRIVE_IDLE_TRAP_IDLE = 2;

// The disk turns and reports bytes when both rotation flags are set.
constexpr int DRIVE_ROTATION_TURNING = 6;

constexpr unsigned int DRIVE_ROM_SIZE = 0x8000;

// The mechanism and configuration of one unit; the chips read and write it directly.
struct drive_state_t {
  int unit_index;
  cpu_clock_t *clock;
  int led_bits;  // bit 0 first LED lit, bit 1 second
  cpu_clock_t led_change_clock;
  cpu_clock_t led_update_clock;
  cpu_clock_t led_on_cycles;
  int led_last_level;  // 0-1000
  int half_track;      // half track 2 is track 1
  int enabled;
  int type;
  int side;
  int idle_method;  // DRIVE_IDLE_*
  uint8_t idle_patch_saved[8];
  int byte_ready;
  int byte_ready_pulse;
  uint8_t disk_id[2];
  int track_dirty;
  uint8_t write_byte;
  uint8_t *track_data;
  int track_size;
  int head_offset;
  int read_mode;
  int rotation_flags;  // bit 1 byte-ready enabled, bit 2 motor on
  int clock_mhz;       // 1 or 2
  cpu_clock_t attach_clock;
  cpu_clock_t detach_clock;
  cpu_clock_t reattach_clock;
  uint8_t read_byte;
  // Copies of the rotation counters, kept for the snapshot.
  int snap_bits_moved;
  int snap_fraction;
  int snap_finish_byte;
  int snap_last_mode;
  cpu_clock_t snap_rotation_ref_clock;
  int led_shown_status;  // -1 forces the next update
  int half_track_shown;
  int gcr_loaded;
  int read_only;
  int extend_policy;  // 0 never, 1 ask, 2 on access
  int parallel_cable;
  int ask_extend;
  log_channel_t log;  // "Drive %i"
  disk_image_s *image;
  gcr_image_t *gcr;
  uint8_t *ram_expansion[5];  // 8 KB blocks at $2000, $4000, $6000, $8000, $A000
  int ram_expansion_on[5];
  int prof_dos;
  uint16_t rom_start;  // lowest address of direct opcode fetches from the ROM
  uint8_t rom[DRIVE_ROM_SIZE];  // $8000-$FFFF
};

// One unit: its mechanism, its CPU and its chips.
struct drive_unit_t {
  int unit_index;
  cpu_clock_t *clock;  // the unit's drive clock (the CPU context's clock)
  drive_state_t *drive;
  drivecpu_state_t *cpu;
  drivecpu_memory_t *memory;
  ieee488_drive_lines_t *ieee488_lines;  // filled by the IEEE-488 family
  via_context_t *via1;
  via_context_t *via1_2031;
  via_context_t *via2;
  void *cia1571;
  void *cia1581;
  riot_context_t *riot1;
  riot_context_t *riot2;
};

extern drive_unit_t *drive_units[DRIVE_NUM];
extern int drive_started;
// The core's channels.
extern log_channel_t drive_log;
extern log_channel_t driveimage_log;

// What the drive core needs of the serial bus and the user interface; entries left null
// are skipped (the bus lines and the indicators are filled by their layers).
struct drive_peer_hooks_t {
  void (*bus_set_true_drive)(int on);
  void (*bus_set_drive_type)(int unit_number, int on_bus);  // unit 8-11
  void (*bus_release_unit)(int unit_index);
  unsigned int (*bus_kinds)(void);  // DRIVE_BUS_*; null: the serial bus only
  void (*ui_set_drive_indicators)(unsigned int enabled_mask, const int *led_colours);
  void (*ui_set_drive_leds)(int unit_index, int level, int second_level);
  void (*ui_set_drive_track)(int unit_index, int base, int half_track);
  void (*vdrive_bam_reload_unit)(int unit_number);
};
extern drive_peer_hooks_t drive_peer_hooks;

// Type groups.
int drive_type_is_iec(int type);
int drive_type_is_ieee(int type);
int drive_type_has_fdc(int type);
int drive_type_is_dual(int type);
int drive_type_is_gcr(int type);
int drive_type_is_1541_family(int type);
int drive_type_on_bus(int type, int unit, unsigned int kinds);
int drive_type_check(int type, int unit);
// The buses the machine offers now.
unsigned int drive_bus_kinds(void);
// "  1541", "1541-II", ... as the JAM question names the drive.
const char *drive_type_cpu_name(int type);

// Life cycle.
void drive_alloc_units(void);
int drive_startup(void);
void drive_teardown(void);
int drive_enable(drive_unit_t *unit);
void drive_disable(drive_unit_t *unit);
int drive_change_type(int type, drive_unit_t *unit);
void drive_reset_all_units(void);

// Head.
void drive_set_half_track(int half_track, drive_state_t *drive);
void drive_move_head(int step, drive_state_t *drive);
void drive_update_track_size(drive_state_t *drive);

// A changed GCR track goes back into the bound image (every unit: before snapshots and
// before the virtual drive touches an image).
void drive_gcr_track_write_back(drive_state_t *drive);
void drive_gcr_flush_all(void);

// Per frame: the LED and track display, then every enabled unit that does not skip
// cycles runs up to the main clock.
void drive_frame_hook(void);
void drive_update_track_display(void);

// Autostart hands the disk back to the true drive.
void drive_ram_put_disk_id(uint8_t id1, uint8_t id2, int track, int sector, int unit_index);
void drive_ram_put_last_sector(int track, int sector, const uint8_t *buffer, int unit_index);

mon_iface_t *drive_get_mon_iface(int unit_index);
int drive_num_leds(int unit_index);

// The unit's drive clock changed by amount (its clock guard).
void drive_clock_overflow(cpu_clock_t amount, void *data);

// Settings and options of the core (the type rows come with the machine's drive settings).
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
