// The WD1770 floppy disk controller; see wd1770.hpp.
#include "drive/wd1770.hpp"

#include <initializer_list>

#include "base/log.hpp"
#include "core/clkguard.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveimage.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/gcr.hpp"

// Carries out floppy controller commands at sector level against an attached image, with one
// wd1770_t per drive unit. A command written to register 0 can move the head, fill the buffer from
// the image or set pending_write. The data register then hands the buffer out or takes bytes in,
// and the last expected byte makes carry_out_write pass them to the image. The fields count,
// position and pending_write tie these steps together. Time-outs are worked out from the drive
// clock when the status register is read, so the stored clocks have to follow a clock overflow,
// which wd1770_init arranges.
wd1770_t wd1770[4];

namespace {

log_channel_t wd_log = LOG_CHANNEL_NONE;
bool log_opened = false;
// The clock guard each unit's overflow callback was last added to, so that a repeated init does
// not add it twice.
clock_guard_t *guard_of[4];

constexpr int SECTOR_BYTES = 512;
constexpr int SECTORS_PER_TRACK = 10;
constexpr int LAST_HEAD_TRACK = 79;
// A data mark further in than this has no whole sector behind it in the buffer.
constexpr int LAST_DATA_MARK = WD1770_BUFFER_SIZE - SECTOR_BYTES - 1;

bool unit_ok(int u) { return u >= 0 && u < 4 && drive_units[u] != nullptr; }

cpu_clock_t now(int u) { return *drive_units[u]->clock; }

int unit_type(int u) { return drive_units[u]->drive->type; }

// Runs on a status read, not on a clock event, so busy and spin_up_complete can be out of date
// between reads. A start clock of 0 means that the time-out is not running.
void update_timers(wd1770_t &w, int u) {
  const cpu_clock_t t = now(u);
  if (w.busy_start != 0) {
    if (t - w.busy_start < WD1770_BUSY_CYCLES) {
      w.busy = 1;
    } else {
      w.busy = 0;
      w.busy_start = 0;
    }
  }
  if (w.spin_up_start != 0 && t - w.spin_up_start > WD1770_SPIN_UP_CYCLES) {
    w.spin_up_complete = 1;
    w.spin_up_start = 0;
  }
}

uint8_t status_of(wd1770_t &w, int u) {
  update_timers(w, u);
  uint8_t s = 0;
  switch (w.command_type) {
    case 1:
      if (w.busy) s |= WD1770_ST_BUSY;
      if (w.index_counter == 0) s |= WD1770_ST_INDEX_DRQ;
      if (w.head_track != 0) s |= WD1770_ST_TRACK0;
      if (w.record_not_found) s |= WD1770_ST_RNF;
      if (w.spin_up_complete) s |= WD1770_ST_SPIN_UP;
      if (w.write_protect) s |= WD1770_ST_WRITE_PROTECT;
      if (w.motor_on) s |= WD1770_ST_MOTOR_ON;
      break;
    case 2:
    case 3:
      // A transfer keeps the controller busy until its last byte has moved, even when the 100 busy
      // cycles have long passed.
      if (w.busy || w.count >= 0) s |= WD1770_ST_BUSY;
      if (w.count >= 0) s |= WD1770_ST_INDEX_DRQ;
      if (w.record_not_found) s |= WD1770_ST_RNF;
      if (w.write_protect) s |= WD1770_ST_WRITE_PROTECT;
      if (w.motor_on) s |= WD1770_ST_MOTOR_ON;
      break;
    default:
      break;
  }
  return s;
}

void start(wd1770_t &w, int u, int type) {
  w.busy_start = now(u);
  w.busy = 1;
  w.command_type = type;
}

// Bit 3 of the command decides: set starts the motor, clear stops it and forgets the spin-up. A
// motor that is already running keeps its spin-up state, so a series of commands does not restart
// the wait.
void motor_control(wd1770_t &w, int u, uint8_t b) {
  if (b & 0x08) {
    if (!w.motor_on) {
      w.motor_on = 1;
      w.spin_up_complete = 0;
      w.spin_up_start = now(u);
    }
  } else {
    w.motor_on = 0;
    w.spin_up_complete = 0;
    w.spin_up_start = 0;
  }
}

// Brings the drive in line with head_track, which the caller has already changed. Bit 4 of flags
// also copies it to the track register: 0x50 steps in and updates the register, 0x40 moves the
// head alone.
void head_update(wd1770_t &w, int u, uint8_t flags) {
  if (flags & 0x10) w.track = static_cast<uint8_t>(w.head_track);
  drive_state_t *d = drive_units[u]->drive;
  // Head track 0 becomes half track 2 and head track 79 becomes 160.
  const int half_track = w.head_track * 2 + 2;
  if (unit_type(u) == DRIVE_TYPE_1581) {
    // The drive's half track stays within the 70 track slots every other part of the
    // drive (the display, the snapshot) knows; the controller keeps the head itself.
    d->half_track = half_track > 2 * GCR_MAX_TRACKS ? 2 * GCR_MAX_TRACKS : half_track;
  } else {
    // The drives that also read GCR keep their track pointer in step with the head.
    drive_gcr_track_write_back(d);
    // The write-back has to come before this move, while the drive still stands on the old track.
    drive_set_half_track(half_track, d);
  }
}

void protect_from_image(wd1770_t &w) { w.write_protect = w.image ? (w.image->read_only ? 1 : 0) : 0; }

// The two image sectors of a physical sector on the current side.
int first_image_sector(const wd1770_t &w, int physical) { return w.side ? 2 * physical + 18 : 2 * physical - 2; }

bool sector_in_range(int physical) { return physical >= 1 && physical <= SECTORS_PER_TRACK; }

// Appends one physical sector to the buffer. A sector the image cannot give ends the
// transfer with record not found instead of handing the DOS stale bytes.
bool read_physical(wd1770_t &w, int physical) {
  // The image track follows the track register, not head_track, and image tracks count from 1:
  // register value 39 reads track 40.
  const unsigned int track = static_cast<unsigned int>(w.track) + 1;
  // The next free byte is at count + 1. From count -1, ten sectors end at count 5119, well inside
  // the buffer.
  if (!w.image || !sector_in_range(physical) || w.count + 1 + SECTOR_BYTES > WD1770_BUFFER_SIZE) {
    w.record_not_found = 1;
    return false;
  }
  for (int half = 0; half < 2; half++) {
    // A 512-byte physical sector is two 256-byte image sectors: sector 1 is 0 and 1 on side 0, 20
    // and 21 on side 1; sector 10 is 18 and 19, or 38 and 39.
    const int s = first_image_sector(w, physical) + half;
    const int r = disk_image_get_sector(w.image, w.buffer + w.count + 1, track, static_cast<unsigned int>(s));
    // Results 66 and 74 end the transfer as a negative one does, but without a log entry.
    if (r < 0 || r == 66 || r == 74) {
      if (r < 0) log_error(wd_log, "Cannot read T:%d S:%d from disk image.", static_cast<int>(track), s);
      w.record_not_found = 1;
      return false;
    }
    w.count += 256;
  }
  return true;
}

// Takes 512 bytes from data and writes them as two halves. If the second half fails, the first is
// already in the image.
bool write_physical(wd1770_t &w, int physical, const uint8_t *data) {
  const unsigned int track = static_cast<unsigned int>(w.track) + 1;
  if (!w.image || !sector_in_range(physical)) {
    w.record_not_found = 1;
    return false;
  }
  for (int half = 0; half < 2; half++) {
    const int s = first_image_sector(w, physical) + half;
    if (disk_image_put_sector(w.image, data + 256 * half, track, static_cast<unsigned int>(s)) < 0) {
      log_error(wd_log, "Cannot write T:%d S:%d to disk image.", static_cast<int>(track), s);
      w.record_not_found = 1;
      return false;
    }
  }
  return true;
}

// Bit 4 of a type II command asks for all sectors from the sector register up to 10; without it
// the range is that one sector.
int last_sector_of(const wd1770_t &w, uint8_t command) { return (command & 0x10) ? SECTORS_PER_TRACK : w.sector; }

// Called when the last expected byte is in the buffer. The track, sector and side are taken as
// they stand now, and the first sector that fails ends the loop with record not found set.
void carry_out_write(wd1770_t &w) {
  const uint8_t cmd = static_cast<uint8_t>(w.pending_write);
  if ((cmd & 0xe0) == 0xa0) {
    const int first = w.sector;
    const int last = last_sector_of(w, cmd);
    int offset = 0;
    for (int s = first; s <= last && offset + SECTOR_BYTES <= WD1770_BUFFER_SIZE; s++, offset += SECTOR_BYTES)
      if (!write_physical(w, s, w.buffer + offset)) break;
  } else if ((cmd & 0xf0) == 0xf0) {
    // A written track is a raw byte stream. The data behind the first 0xfb becomes sector 1, that
    // behind the second sector 2, and so on; the bytes in between are passed over.
    int p = 0;
    for (int s = 1; s <= SECTORS_PER_TRACK; s++) {
      while (p <= LAST_DATA_MARK && w.buffer[p] != 0xfb) p++;
      if (p > LAST_DATA_MARK) break;
      if (!write_physical(w, s, w.buffer + p + 1)) break;
      // Skips the mark and its 512 data bytes, so that a 0xfb inside the data is not taken for the
      // next mark.
      p += 1 + SECTOR_BYTES;
    }
  }
  w.pending_write = 0;
}

void command(wd1770_t &w, int u, uint8_t b) {
  w.record_not_found = 0;
  if (b < 0x80) {
    start(w, u, 1);
    if (b < 0x10) {
      w.head_track = 0;
      head_update(w, u, 0x10);
    } else if (b < 0x20) {
      // A seek goes to the track in the data register, limited to the last track the head can
      // reach.
      w.head_track = w.data > LAST_HEAD_TRACK ? LAST_HEAD_TRACK : w.data;
      head_update(w, u, 0x10);
    } else if (b < 0x40) {
      head_update(w, u, b);
    } else if (b < 0x60) {
      if (w.head_track < LAST_HEAD_TRACK) w.head_track++;
      head_update(w, u, b);
    } else {
      if (w.head_track > 0) w.head_track--;
      head_update(w, u, b);
    }
    motor_control(w, u, b);
    protect_from_image(w);
    return;
  }
  switch (b & 0xe0) {
    case 0x80: {
      start(w, u, 2);
      w.count = -1;
      w.position = 0;
      const int last = last_sector_of(w, b);
      // With bit 4 set and a sector register above 10 the loop below does not run at all, so the
      // error has to be set here.
      if (!w.image || !sector_in_range(w.sector)) w.record_not_found = 1;
      for (int s = w.sector; s <= last; s++)
        if (!read_physical(w, s)) break;
      motor_control(w, u, b);
      w.write_protect = 0;
      return;
    }
    case 0xa0: {
      start(w, u, 2);
      w.position = 0;
      const int first = w.sector;
      const int last = last_sector_of(w, b);
      // One less than the number of bytes expected: 511 for one sector, 5119 for sectors 1 to 10.
      // Sector register 11 with bit 4 set gives -1, which the test below catches.
      int count = (last - first) * SECTOR_BYTES + SECTOR_BYTES - 1;
      if (count >= WD1770_BUFFER_SIZE) count = WD1770_BUFFER_SIZE - 1;
      if (count < 0) {
        // Sector register beyond the last sector: no sector can be found.
        w.record_not_found = 1;
        w.count = -1;
      } else {
        w.count = count;
        // Nothing reaches the image yet; the command is kept until the data register has received
        // all its bytes.
        w.pending_write = b;
      }
      motor_control(w, u, b);
      protect_from_image(w);
      return;
    }
    default:
      break;
  }
  switch (b & 0xf0) {
    case 0xc0:
      start(w, u, 3);
      if (unit_type(u) != DRIVE_TYPE_1581) {
        w.record_not_found = 1;
        return;
      }
      w.buffer[0] = static_cast<uint8_t>(w.head_track);
      w.buffer[1] = 0;
      w.buffer[2] = 1;
      w.buffer[3] = 2;
      // Offers six bytes, led by the position of the head and not by the track register.
      w.count = 5;
      w.position = 0;
      motor_control(w, u, b);
      w.write_protect = 0;
      return;
    case 0xd0:
      w.command_type = 1;
      w.position = 0;
      w.write_protect = 0;
      w.pending_write = 0;
      w.count = -1;
      return;
    case 0xe0:
      start(w, u, 3);
      w.write_protect = 0;
      return;
    default:  // 0xf0 write track
      start(w, u, 3);
      w.position = 0;
      // The whole buffer has to be filled, 6800 bytes, before the track is searched for data
      // marks.
      w.count = WD1770_BUFFER_SIZE - 1;
      w.pending_write = b;
      motor_control(w, u, b);
      protect_from_image(w);
      return;
  }
}

}  // namespace

void wd1770_store(unsigned int reg, uint8_t byte, int unit_index) {
  if (!unit_ok(unit_index)) return;
  wd1770_t &w = wd1770[unit_index];
  switch (reg & 3) {
    case 0:
      command(w, unit_index, byte);
      break;
    case 1:
      w.track = byte;
      break;
    case 2:
      w.sector = byte;
      break;
    default:
      // Only a waiting write collects bytes; otherwise just the register changes. For one sector
      // count starts at 511, so the 512th byte takes it to -1 and starts the write to the image.
      if (w.pending_write && w.count >= 0 && w.position < WD1770_BUFFER_SIZE) {
        w.buffer[w.position++] = byte;
        w.count--;
        if (w.count < 0) {
          carry_out_write(w);
          w.count = -1;
          w.position = 0;
        }
      }
      w.data = byte;
      break;
  }
}

uint8_t wd1770_read(unsigned int reg, int unit_index) {
  if (!unit_ok(unit_index)) return 0;
  wd1770_t &w = wd1770[unit_index];
  switch (reg & 3) {
    case 0:
      w.status = status_of(w, unit_index);
      return w.status;
    case 1:
      return w.track;
    case 2:
      return w.sector;
    default:
      // A write waits for its data: reads leave the buffer alone.
      if (w.count >= 0 && !w.pending_write && w.position < WD1770_BUFFER_SIZE) {
        w.data = w.buffer[w.position++];
        w.count--;
      }
      return w.data;
  }
}

void wd1770_init(int unit_index) {
  if (!log_opened) {
    wd_log = log_open("WD1770");
    log_opened = true;
  }
  if (!unit_ok(unit_index)) return;
  clock_guard_t *guard = drive_units[unit_index]->cpu->clock_guard;
  // A unit that gets a new clock guard registers again, while a second init with the same guard
  // changes nothing.
  if (guard && guard_of[unit_index] != guard) {
    clock_guard_add_callback(guard, wd1770_clock_overflow, &wd1770[unit_index]);
    guard_of[unit_index] = guard;
  }
}

// Leaves the image, the side and the disk-change window alone. The head stands at 20 while the
// track register is 0, until a command such as restore brings the two together.
void wd1770_reset(int unit_index) {
  if (unit_index < 0 || unit_index >= 4) return;
  wd1770_t &w = wd1770[unit_index];
  w.busy_start = w.spin_up_start = 0;
  w.busy = 0;
  w.motor_on = w.spin_up_complete = w.write_protect = w.pending_write = 0;
  w.index_counter = w.position = w.record_not_found = 0;
  w.head_track = 20;
  w.count = -1;
  w.command_type = 1;
  w.status = w.track = w.sector = w.data = 0;
}

// Units 8 to 11 map to indexes 0 to 3. The image pointer is kept, not the contents, so the image
// has to live until it is detached.
int wd1770_attach_image(disk_image_s *image, int unit_number) {
  const int u = unit_number - 8;
  if (!image || image->type != DISK_IMAGE_TYPE_D81 || !unit_ok(u)) return -1;
  disk_image_log_attached(image, wd_log, static_cast<unsigned int>(unit_number), "D81");
  wd1770[u].image = image;
  wd1770[u].attach_clock = now(u);
  return 0;
}

// Needs no existing drive unit, unlike the attach. The pointer is cleared only if it is this very
// image, so a late detach cannot remove a newer one.
int wd1770_detach_image(disk_image_s *image, int unit_number) {
  const int u = unit_number - 8;
  if (!image || image->type != DISK_IMAGE_TYPE_D81 || u < 0 || u >= 4) return -1;
  disk_image_log_detached(image, wd_log, static_cast<unsigned int>(unit_number), "D81");
  if (wd1770[u].image == image) wd1770[u].image = nullptr;
  return 0;
}

int wd1770_disk_changed(int unit_index) {
  if (!unit_ok(unit_index)) return 1;
  wd1770_t &w = wd1770[unit_index];
  if (!w.image) return 1;
  // An attach at clock 500000 counts as a change until clock 2300000; the first query after that
  // clears attach_clock and ends the window.
  if (w.attach_clock != 0) {
    if (now(unit_index) - w.attach_clock < WD1770_DISK_CHANGE_CYCLES) return 1;
    w.attach_clock = 0;
  }
  return 0;
}

void wd1770_set_side(int side, int unit_index) {
  if (unit_index >= 0 && unit_index < 4) wd1770[unit_index].side = side ? 1 : 0;
}

void wd1770_frame_tick(void) {
  for (int u = 0; u < 4; u++) {
    if (!unit_ok(u) || unit_type(u) != DRIVE_TYPE_1581) continue;
    wd1770_t &w = wd1770[u];
    w.index_counter = w.index_counter >= 10 ? 0 : w.index_counter + 1;
  }
}

// Moves the stored clocks down by the given amount, so that differences to the drive clock stay
// right. A zero is left alone because it means none.
void wd1770_clock_overflow(cpu_clock_t amount, void *data) {
  wd1770_t *w = static_cast<wd1770_t *>(data);
  for (cpu_clock_t *c : {&w->busy_start, &w->spin_up_start, &w->attach_clock})
    if (*c != 0) *c = *c > amount ? *c - amount : 0;
}
