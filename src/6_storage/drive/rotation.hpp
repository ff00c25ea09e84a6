// The disk turning under the head of a GCR drive (1541 family, 2031): elapsed drive
// cycles become bits that passed the head, the head moves through the current track,
// reads the byte under it or writes the drive's write byte, raises byte ready, finds sync
// marks, and answers the write-protect sensor with the light-barrier sequence of a disk
// change. Nothing runs by itself: the rotation catches up only when the disk controller's
// VIA or the CPU's overflow flag looks at it.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

struct drive_state_t;

// Bits passing under the head in j drive cycles, for j up to 4095.
struct drive_rotation_step_t {
  int bits;
  int fraction;  // 1/65536 bit
};

constexpr int DRIVE_ROTATION_ZONES = 4;
constexpr int DRIVE_ROTATION_STEPS = 4096;

// One unit's rotation.
struct drive_rotation_t {
  const drive_rotation_step_t *zone_table;  // the current zone's row of the clock's tables
  int two_mhz;        // which clock the tables are for
  int zone;           // 0-3
  int bits_moved;     // passed bits not yet taken as whole bytes
  int fraction;       // 0-65535, 1/65536 bit
  int bit_count;      // bits of the next byte already under the head (sync detection)
  int finish_byte;    // the byte in progress completes in the old mode first
  int last_mode;      // 0 write, 1 read
  cpu_clock_t ref_clock;  // drive clock up to which the rotation has been computed
};

extern drive_rotation_t drive_rotation[4];

// Rotation speed in bits per second of the drive clock.
int drive_rotation_bits_per_second(int two_mhz, int zone);
// Entry j of a zone's table for the clock.
drive_rotation_step_t drive_rotation_step(int two_mhz, int zone, int cycles);

void drive_rotation_init_speed(int two_mhz, int unit_index);
void drive_rotation_init(drive_state_t *drive);
void drive_rotation_set_speed_zone(int zone, int unit_index);
void drive_rotation_advance(drive_state_t *drive);
// 0x80 without a sync mark under the head, 0 with one (VIA2 port B bit 7).
uint8_t drive_rotation_sync_found(drive_state_t *drive);
void drive_rotation_before_read(drive_state_t *drive);
// 0x10 writable, 0 protected (VIA2 port B bit 4); walks the disk-change sequence.
uint8_t drive_write_protect_sense(drive_state_t *drive);
void drive_rotation_finish_byte(int unit_index);
void drive_rotation_shift_clock(cpu_clock_t amount, int unit_index);

// The counters to and from the snapshot copies of the drive states: zone indexes
// (zone x 4096) out for all four units, in for units 8 and 9.
void drive_rotation_snapshot_save(int zone_index[4]);
void drive_rotation_snapshot_load(const int zone_index[2]);
