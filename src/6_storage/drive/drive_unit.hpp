// The true-emulated drive units (8 to 11) as every part of the drive code sees them: the
// models and their groups, the mechanism and configuration of a unit, its CPU's context
// and memory tables, and the table of the four units. Unit index 0-3 stands for units
// 8-11 everywhere.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "chips/mos6510core.hpp"
#include "core/cpu_clock.hpp"

struct drive_unit_t;
struct drivecpu_state_t;
struct drivecpu_memory_t;
struct via_context_t;
struct riot_context_t;
struct mon_iface_t;
struct clock_guard_t;
typedef struct ieee488_drive_lines_s ieee488_drive_lines_t;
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

typedef uint8_t (*drive_read_func_t)(drive_unit_t *unit, uint16_t addr);
typedef void (*drive_store_func_t)(drive_unit_t *unit, uint16_t addr, uint8_t value);

constexpr unsigned int DRIVECPU_PAGES = 0x101;  // entry 256 serves a PC past $FFFF
constexpr unsigned int DRIVECPU_RAM_SIZE = 0x2000;
constexpr unsigned int DRIVECPU_CLOCK_CHUNK = 4096;  // main cycles per conversion step

// The drive's own 6502: the shared core's context first (clock, alarms, interrupt status,
// registers, fetch window, last-opcode word, read-modify-write flag).
struct drivecpu_state_t {
  mos6510_context_t ctx;
  clock_guard_t *clock_guard;
  mon_iface_t *mon_iface;
  cpu_clock_t last_main_clock;  // main clock up to which the drive has been run
  cpu_clock_t excess_cycles;    // drive cycles run past the previous chunk's stop clock
  cpu_clock_t stop_clock;       // drive clock at which the current chunk ends (while an idle
                                // stretch is recorded, the next boundary: drive/driveidle.hpp)
  uint32_t cycle_fraction;      // 1/65536 of a drive cycle, carried over chunks
  uint8_t *stack_page;          // the RAM that page $01 maps to
  int mon_space;                // 2-5 for units 8-11
  char *snapshot_name;          // "DRIVECPU%d", unit index
  char *name;                   // "DRIVE#%d", unit number
  char *jam_format;             // the JAM question with the drive's name in it
  bool stop_requested;          // a JAM answer or a test asked the run to end early
  bool watching;                // the monitor's watch tables are in use
  bool idle_recording;          // an idle stretch is being recorded (drive/driveidle.hpp)
  struct drive_idle_t *idle;
};

// The memory side of one drive CPU.
struct drivecpu_memory_t {
  uint8_t ram[DRIVECPU_RAM_SIZE];
  drive_read_func_t read_table[DRIVECPU_PAGES];
  drive_store_func_t store_table[DRIVECPU_PAGES];
  drive_read_func_t read_watch_table[DRIVECPU_PAGES];
  drive_store_func_t store_watch_table[DRIVECPU_PAGES];
  drive_read_func_t read_normal_table[DRIVECPU_PAGES];
  drive_store_func_t store_normal_table[DRIVECPU_PAGES];
  // Direct opcode fetches from RAM need PC below this (-1: never); set by the family
  // that maps plain RAM at $0000.
  int ram_fetch_limit;
  cpu_clock_t clock_conv[DRIVECPU_CLOCK_CHUNK + 1];
  uint32_t clock_rem[DRIVECPU_CLOCK_CHUNK + 1];
};

// Made by the drive core at start-up (or when its settings are registered).
extern drive_unit_t *drive_units[DRIVE_NUM];
// The units whose drive is enabled, in unit order, a null after the last: what runs every
// frame goes through these and leaves the records of the others alone.
// drive_units_enabled_refresh makes the list again after a unit's `enabled` changed.
extern drive_unit_t *drive_units_enabled[DRIVE_NUM + 1];
void drive_units_enabled_refresh(void);
// Set while the drive core is started.
extern int drive_started;

// Type groups.
int drive_type_is_iec(int type);
int drive_type_is_ieee(int type);
int drive_type_has_fdc(int type);
int drive_type_is_dual(int type);
int drive_type_is_gcr(int type);
int drive_type_is_1541_family(int type);
int drive_type_on_bus(int type, int unit, unsigned int kinds);
// "  1541", "1541-II", ... as the JAM question names the drive.
const char *drive_type_cpu_name(int type);
