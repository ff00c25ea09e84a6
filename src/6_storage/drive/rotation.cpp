// The disk rotation; see rotation.hpp.
#include "drive/rotation.hpp"

#include <cstring>

#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"

drive_rotation_t drive_rotation[DRIVE_NUM];

namespace {

constexpr int SPEED[2][DRIVE_ROTATION_ZONES] = {
    {250000, 266667, 285714, 307692},
    {125000, 133333, 142857, 153846},
};

// Drive cycles before an attach, a re-attach after a detach and a detach stop showing
// on the data port and the write-protect sensor.
constexpr cpu_clock_t ATTACH_DELAY = 1800000;
constexpr cpu_clock_t REATTACH_DELAY = 1200000;
constexpr cpu_clock_t DETACH_DELAY = 600000;

// One table per clock, shared by every unit: the tables depend on nothing else.
struct tables_t {
  drive_rotation_step_t step[2][DRIVE_ROTATION_ZONES][DRIVE_ROTATION_STEPS];
  uint8_t leading_ones[256];   // from bit 7 down
  uint8_t trailing_ones[256];  // from bit 0 up
  tables_t() {
    for (int c = 0; c < 2; c++)
      for (int z = 0; z < DRIVE_ROTATION_ZONES; z++)
        for (int j = 0; j < DRIVE_ROTATION_STEPS; j++) {
          const double x = static_cast<double>(j) * SPEED[c][z] / 1000000.0;
          const int bits = static_cast<int>(x);
          step[c][z][j] = {bits, static_cast<int>((x - bits) * 65536.0)};
        }
    for (int b = 0; b < 256; b++) {
      int lead = 0, trail = 0;
      while (lead < 8 && (b & (0x80 >> lead))) lead++;
      while (trail < 8 && (b & (1 << trail))) trail++;
      leading_ones[b] = static_cast<uint8_t>(lead);
      trailing_ones[b] = static_cast<uint8_t>(trail);
    }
  }
};
const tables_t tables;

inline drive_rotation_t &rot_of(const drive_state_t *d) { return drive_rotation[d->unit_index & 3]; }

inline void select_table(drive_rotation_t &r) { r.zone_table = tables.step[r.two_mhz ? 1 : 0][r.zone & 3]; }

// Whole tracks of writing in one go write the byte everywhere.
void write_bytes(drive_state_t *d, int64_t bytes) {
  const int size = d->track_size;
  if (bytes >= size) {
    std::memset(d->track_data, d->write_byte, static_cast<size_t>(size));
    d->head_offset = static_cast<int>((d->head_offset + bytes) % size);
    return;
  }
  for (int64_t i = 0; i < bytes; i++) {
    d->track_data[d->head_offset] = d->write_byte;
    if (++d->head_offset == size) d->head_offset = 0;
  }
}

}  // namespace

int drive_rotation_bits_per_second(int two_mhz, int zone) { return SPEED[two_mhz ? 1 : 0][zone & 3]; }

drive_rotation_step_t drive_rotation_step(int two_mhz, int zone, int cycles) {
  return tables.step[two_mhz ? 1 : 0][zone & 3][cycles & (DRIVE_ROTATION_STEPS - 1)];
}

void drive_rotation_init_speed(int two_mhz, int unit_index) {
  drive_rotation_t &r = drive_rotation[unit_index & 3];
  r.two_mhz = two_mhz ? 1 : 0;
  select_table(r);
  r.bits_moved = 0;
  r.fraction = 0;
}

void drive_rotation_init(drive_state_t *drive) {
  drive_rotation_t &r = rot_of(drive);
  r.zone = 0;
  select_table(r);
  r.bits_moved = 0;
  r.fraction = 0;
  r.bit_count = 0;
  r.finish_byte = 0;
  r.last_mode = 1;
  r.ref_clock = *drive->clock;
}

void drive_rotation_set_speed_zone(int zone, int unit_index) {
  drive_rotation_t &r = drive_rotation[unit_index & 3];
  r.zone = zone & 3;
  select_table(r);
}

void drive_rotation_advance(drive_state_t *d) {
  drive_rotation_t &r = rot_of(d);
  const cpu_clock_t now = *d->clock;
  cpu_clock_t cycles = now - r.ref_clock;
  if (cycles == 0) return;
  // Whole steps of 4095 cycles at once: the sum the step-by-step walk would give.
  const drive_rotation_step_t *t = r.zone_table;
  const uint64_t full = cycles / (DRIVE_ROTATION_STEPS - 1);
  const int rest = static_cast<int>(cycles % (DRIVE_ROTATION_STEPS - 1));
  uint64_t fraction = static_cast<uint64_t>(r.fraction) + full * static_cast<uint64_t>(t[DRIVE_ROTATION_STEPS - 1].fraction) +
                      static_cast<uint64_t>(t[rest].fraction);
  int64_t n = static_cast<int64_t>(full) * t[DRIVE_ROTATION_STEPS - 1].bits + t[rest].bits +
              static_cast<int64_t>(fraction >> 16);
  fraction &= 0xffff;
  // Less than a byte so far: nothing is taken, and the next look measures again from the
  // same reference clock (with the fraction as it was, so that frequent looks do not
  // speed the disk up).
  if (r.bits_moved + n < 8) {
    r.bit_count = static_cast<int>(r.bits_moved + n);
    return;
  }
  r.fraction = static_cast<int>(fraction);
  r.ref_clock = now;
  const int size = d->track_size;
  if (size <= 0) {
    // A track without length passes nothing.
    r.bits_moved = static_cast<int>((r.bits_moved + n) & 7);
    r.bit_count = r.bits_moved;
    return;
  }
  if (d->head_offset >= size) d->head_offset %= size;
  int64_t bits = r.bits_moved + n;
  if (r.finish_byte) {
    if (r.last_mode == 0) {
      d->track_data[d->head_offset] = d->write_byte;
      d->track_dirty = 1;
      if (++d->head_offset == size) d->head_offset = 0;
    } else {
      if (++d->head_offset == size) d->head_offset = 0;
      d->read_byte = d->track_data[d->head_offset];
    }
    bits -= 8;
    r.finish_byte = 0;
    r.last_mode = d->read_mode ? 1 : 0;
  }
  if (r.last_mode == 0) {
    d->track_dirty = 1;
    write_bytes(d, bits / 8);
    bits &= 7;
  } else {
    d->head_offset = static_cast<int>((d->head_offset + bits / 8) % size);
    d->read_byte = d->track_data[d->head_offset];
    bits &= 7;
  }
  r.bits_moved = static_cast<int>(bits);
  r.bit_count = r.bits_moved;
  if (drive_rotation_sync_found(d)) {
    d->byte_ready = 1;
    d->byte_ready_pulse = 1;
  }
}

// A sync mark is under the head while the last ten bits that passed were all ones: the
// bits of the byte in progress count, so the mark ends with the first zero bit after it
// and the DOS, which leaves its sync loop then, still waits for the first byte behind it.
uint8_t drive_rotation_sync_found(drive_state_t *d) {
  const drive_rotation_t &r = rot_of(d);
  if (r.last_mode == 0 || d->attach_clock != 0) return 0x80;
  const int size = d->track_size;
  if (size <= 0) return 0x80;
  const uint8_t *track = d->track_data;
  const int at = d->head_offset < size ? d->head_offset : d->head_offset % size;
  const uint8_t b = track[at];
  const int in_progress = r.bit_count & 7;
  int run = 0;
  if (in_progress > 0) {
    const uint8_t q = track[at + 1 == size ? 0 : at + 1];
    if (tables.leading_ones[q] < in_progress) return 0x80;
    run = in_progress;
  }
  run += tables.trailing_ones[b];
  if (b == 0xff) run += tables.trailing_ones[track[at == 0 ? size - 1 : at - 1]];
  return run >= 10 ? 0 : 0x80;
}

void drive_rotation_before_read(drive_state_t *d) {
  const cpu_clock_t now = *d->clock;
  if (d->attach_clock != 0) {
    if (now - d->attach_clock >= ATTACH_DELAY)
      d->attach_clock = 0;
    else
      d->read_byte = 0;
    return;
  }
  if (d->reattach_clock != 0) {
    if (now - d->reattach_clock >= REATTACH_DELAY)
      d->reattach_clock = 0;
    else
      d->read_byte = 0;
    return;
  }
  if (d->rotation_flags == DRIVE_ROTATION_TURNING) drive_rotation_advance(d);
}

uint8_t drive_write_protect_sense(drive_state_t *d) {
  const cpu_clock_t now = *d->clock;
  if (d->detach_clock != 0) {
    if (now - d->detach_clock < DETACH_DELAY) return 0;
    d->detach_clock = 0;
  }
  if (d->reattach_clock != 0) {
    if (now - d->reattach_clock < REATTACH_DELAY) return 0x10;
    d->reattach_clock = 0;
  }
  if (d->attach_clock != 0) {
    if (now - d->attach_clock < ATTACH_DELAY) return 0;
    d->attach_clock = 0;
  }
  if (!d->gcr_loaded) return 0x10;
  return d->read_only ? 0 : 0x10;
}

void drive_rotation_finish_byte(int unit_index) { drive_rotation[unit_index & 3].finish_byte = 1; }

void drive_rotation_shift_clock(cpu_clock_t amount, int unit_index) { drive_rotation[unit_index & 3].ref_clock -= amount; }

void drive_rotation_snapshot_save(int zone_index[4]) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    const drive_rotation_t &r = drive_rotation[i];
    zone_index[i] = r.zone * DRIVE_ROTATION_STEPS;
    drive_unit_t *u = drive_units[i];
    if (!u) continue;
    drive_state_t *d = u->drive;
    d->snap_fraction = r.fraction;
    d->snap_bits_moved = r.bits_moved;
    d->snap_finish_byte = r.finish_byte;
    d->snap_last_mode = r.last_mode;
    d->snap_rotation_ref_clock = r.ref_clock;
  }
}

void drive_rotation_snapshot_load(const int zone_index[2]) {
  for (int i = 0; i < 2; i++) {
    drive_unit_t *u = drive_units[i];
    if (!u) continue;
    drive_rotation_t &r = drive_rotation[i];
    const drive_state_t *d = u->drive;
    r.zone = (zone_index[i] / DRIVE_ROTATION_STEPS) & 3;
    r.two_mhz = d->clock_mhz == 2 ? 1 : 0;
    select_table(r);
    r.fraction = d->snap_fraction;
    r.bits_moved = d->snap_bits_moved;
    r.finish_byte = d->snap_finish_byte;
    r.last_mode = d->snap_last_mode;
    r.ref_clock = d->snap_rotation_ref_clock;
    r.bit_count = r.bits_moved;
  }
}

// What the drive CPU and the drive core ask of the rotation.
drivecpu_rotation_hooks_t drivecpu_rotation_hooks = {
    .rotate = [](drive_unit_t *unit) { drive_rotation_advance(unit->drive); },
    .reset = [](drive_unit_t *unit) { drive_rotation_init(unit->drive); },
    .set_clock = [](drive_unit_t *unit, int two_mhz) { drive_rotation_init_speed(two_mhz, unit->unit_index); },
    .shift_clock = [](drive_unit_t *unit, cpu_clock_t amount) { drive_rotation_shift_clock(amount, unit->unit_index); },
};
