// The job-queue disk controller of the dual drives; see dualdrive_fdc.hpp.
#include "drive/dualdrive_fdc.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveimage.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"

// Acts as the disk controller the DOS of a dual drive talks to through shared RAM. Each unit index
// has a record, and an alarm on that unit's CPU clock polls it: first the startup handshake, then
// in the running state the job bytes, which fdc_run_job carries out on the attached image and
// replaces with result codes. Attaching and detaching judge an image by the current drive type,
// and a reset drops and offers the images again because that type may change. fdc_init_unit must
// come first, since it supplies the RAM, the ROM and the alarm. Snapshots keep the poll state and
// the time to the next poll, not the images.
log_channel_t fdc_log = LOG_CHANNEL_NONE;

namespace {

// Indexed by unit number minus 8. Only records 0 and 1 can hold an image, because attaching
// refuses other unit numbers.
fdc_record_t records[DRIVE_NUM];

constexpr uint8_t FDC_SNAPSHOT_MAJOR = 0;
constexpr uint8_t FDC_SNAPSHOT_MINOR = 0;

bool is_8050_family(int type) {
  return type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250 || type == DRIVE_TYPE_1001;
}

drive_unit_t *unit_at(int index) { return (index >= 0 && index < DRIVE_NUM) ? drive_units[index] : nullptr; }

// The type an image of record index r is judged by: a dual drive at unit 8 owns unit 9 as
// its drive 1.
int type_for_record(int r) {
  // Record 0's type wins over record 1's own, so an image put in unit 9 must suit the dual drive
  // at unit 8.
  if (drive_type_is_dual(records[0].drive_type)) return records[0].drive_type;
  return records[r].drive_type;
}

// Doubles as the compatibility test: a null name makes attach and detach return -1. A D64 is
// refused by an 8050, for instance, and a D80 by a 4040.
const char *image_name_for(int type, const disk_image_handle_t *image) {
  if (is_8050_family(type)) {
    if (image->type == DISK_IMAGE_TYPE_D80) return "D80";
    if (image->type == DISK_IMAGE_TYPE_D82) return "D82";
    return nullptr;
  }
  switch (image->type) {
    case DISK_IMAGE_TYPE_KRD: return "KRD";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D67: return "D67";
    default: return nullptr;
  }
}

// Detaches record r's image from the controller, keeping what reset re-attaches.
void drop_image(int r) {
  fdc_record_t &rec = records[r];
  // fdc_image_detach clears remembered_image, so it is saved here and put back afterwards. The
  // detach judges the image by the current type, so this has to run before drive_type is changed.
  disk_image_handle_t *keep = rec.remembered_image;
  rec.disk_change_count = 0;
  fdc_image_detach(rec.image, r + 8);
  rec.remembered_image = keep;
}

void set_alarm(int u, cpu_clock_t clk) {
  // The copy of the due time is what the snapshot saves and what fdc_clock_overflow corrects, so
  // alarms should be set through here and not directly.
  records[u].alarm_clock = clk;
  alarm_set(records[u].alarm, clk);
}

// A sector read that gives no data counts as failed: a negative result, a place outside
// the image's geometry (66) or no open file (74). Error information (20-29) comes with
// the sector's data.
bool read_failed(int r) { return r < 0 || r == 66 || r == 74; }

// The DOS copies its format routine from ROM into the data pages, starting with slot 0's page at
// 0x100. rom_offset counts from $C000, where rec.rom points.
bool format_code_present(const fdc_record_t &rec, unsigned int rom_offset, unsigned int length) {
  return std::memcmp(rec.buffer + 0x100, rec.rom + rom_offset, length) == 0;
}

// Writes zero sectors track by track; sectors_of(track) gives each track's count.
template <class F>
uint8_t format_tracks(disk_image_handle_t *image, int last_track, F sectors_of) {
  static const uint8_t zero[256] = {};
  for (int t = 1; t <= last_track; t++) {
    const int count = sectors_of(t);
    for (int s = 0; s < count; s++) {
      // The first sector that fails ends the format; the tracks before it are already zeroed.
      if (disk_image_put_sector(image, zero, static_cast<unsigned int>(t), static_cast<unsigned int>(s)) < 0) {
        log_error(fdc_log, "Could not update T:%d S:%d on disk image.", t, s);
        return FDC_FORMAT_ERROR;
      }
    }
  }
  return FDC_DONE;
}

}  // namespace

fdc_record_t *fdc_record(int unit_index) {
  return (unit_index >= 0 && unit_index < DRIVE_NUM) ? &records[unit_index] : nullptr;
}

// ---- Formats

namespace {

// Fixed zones: 17 tracks of 21 sectors, 7 of 20, 6 of 18 and 5 of 17, which makes 690 sectors.
uint8_t fdc_format_2040(disk_image_handle_t *image) {
  return format_tracks(image, 35, [](int t) { return t <= 17 ? 21 : t <= 24 ? 20 : t <= 30 ? 18 : 17; });
}

// The zone borders are fixed, but the sector counts come from the DOS's own table in RAM, stored
// backwards: 0x9c serves tracks 1-17 and 0x99 tracks 31-35.
uint8_t fdc_format_3040(const fdc_record_t &rec, disk_image_handle_t *image) {
  const uint8_t *b = rec.buffer;
  return format_tracks(image, 35, [b](int t) { return b[t <= 17 ? 0x9c : t <= 24 ? 0x9b : t <= 30 ? 0x9a : 0x99]; });
}

uint8_t fdc_format_8050(const fdc_record_t &rec, disk_image_handle_t *image) {
  const uint8_t *b = rec.buffer;
  // The handshake stores 1 here for an 8050 and 2 for the rest of its family, which gives 77 or
  // 154 tracks.
  const int last = b[0xac] < 2 ? 77 : 154;
  int previous = 0;
  return format_tracks(image, last, [b, &previous](int t) {
    const unsigned int limits = t <= 77 ? 0xb0 : 0xb4;
    // The limits are tried from the last byte down, and the first one above the track picks the
    // zone. With 40 in b[0xb3], track 39 takes its count from b[0x9c] and track 40 moves on to
    // b[0xb2]. Both sides share the four counts at 0x99.
    for (int j = 3; j >= 0; j--) {
      if (t < b[limits + static_cast<unsigned int>(j)]) {
        previous = b[0x99 + j];
        return previous;
      }
    }
    // A track beyond all four limits keeps the count of the track before it.
    return previous;
  });
}

}  // namespace

// ---- Jobs

uint8_t fdc_run_job(int unit_index, int slot, int drive, uint8_t code, uint8_t *header) {
  // own is the controller whose RAM and ROM hold the job, while rec, chosen below, is the drive
  // whose disk it works on. They differ only for drive 1 of a dual drive at unit 8.
  fdc_record_t &own = records[unit_index];
  const int type = own.drive_type;
  int r = unit_index;
  if (drive_type_is_dual(type)) {
    // Drive 1 of a dual drive at unit 8 is unit 9; a dual type elsewhere has no second
    // drive of its own.
    if (drive) {
      if (unit_index != 0) return FDC_NO_DISK;
      r = 1;
    }
  } else if (drive) {
    return FDC_NO_DISK;
  }
  fdc_record_t &rec = records[r];
  // An execute job only compares code in the buffer, so it is allowed without a disk.
  if (!rec.image && code != 0xd0) return FDC_NO_DISK;

  uint8_t disk_id[2] = {0, 0};
  attach_get_disk_id(static_cast<unsigned int>(r + 8), disk_id);
  // Page 0 holds the job bytes and headers, so slot 0's data is at 0x100 and slot 2's at 0x300.
  uint8_t *data = own.buffer + (slot + 1) * 0x100;
  const int track = header[2];
  const int sector = header[3];
  // The header starts with the two ID bytes the DOS expects, followed by track and sector. Read,
  // write and verify refuse to touch the data when the ID differs from the disk's.
  const bool id_ok = header[0] == disk_id[0] && header[1] == disk_id[1];
  uint8_t result = FDC_OK_RESTART;
  int head_track = track;

  switch (code) {
    case 0x80: {  // read
      if (!id_ok) { result = FDC_ID_MISMATCH; break; }
      // Reading into a scratch sector leaves the DOS's buffer unchanged when the read fails.
      uint8_t scratch[256] = {};
      if (read_failed(disk_image_get_sector(rec.image, scratch, static_cast<unsigned int>(track),
                                            static_cast<unsigned int>(sector)))) {
        log_error(fdc_log, "Cannot read T:%d S:%d from disk image.", track, sector);
        result = FDC_FAILED;
        break;
      }
      std::memcpy(data, scratch, 256);
      result = FDC_DONE;
      break;
    }
    case 0x90:  // write
      if (!id_ok) { result = FDC_ID_MISMATCH; break; }
      if (rec.image->read_only) { result = FDC_WRITE_PROTECTED; break; }
      if (disk_image_put_sector(rec.image, data, static_cast<unsigned int>(track), static_cast<unsigned int>(sector)) < 0) {
        log_error(fdc_log, "Could not update T:%d S:%d on disk image.", track, sector);
        result = FDC_FAILED;
        break;
      }
      result = FDC_DONE;
      break;
    case 0xa0: {  // verify
      if (!id_ok) { result = FDC_ID_MISMATCH; break; }
      uint8_t scratch[256] = {};
      if (read_failed(disk_image_get_sector(rec.image, scratch, static_cast<unsigned int>(track),
                                            static_cast<unsigned int>(sector)))) {
        log_error(fdc_log, "Cannot read T:%d S:%d from disk image.", track, sector);
        result = FDC_FAILED;
        break;
      }
      result = std::memcmp(scratch, data, 256) == 0 ? FDC_DONE : FDC_VERIFY_ERROR;
      break;
    }
    // Hands the disk's real ID to the DOS in the header, so later jobs that use this header pass
    // the ID test. The head movement itself happens after the switch.
    case 0xb0:  // seek
      header[0] = disk_id[0];
      header[1] = disk_id[1];
      header[3] = 1;
      result = FDC_DONE;
      break;
    case 0xc0:  // bump
      // The head goes to track 1 whatever track the header names.
      head_track = 1;
      if (type == DRIVE_TYPE_2040) header[2] = 18;
      result = FDC_DONE;
      break;
    case 0xd0:  // execute: only the DOS's restart code is recognised
      // The code must match a full page of the ROM at $D2F8. The early return leaves the head and
      // the last track and sector alone, and the startup resumes at the second handshake.
      if ((type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040) &&
          std::memcmp(own.buffer + 0x100, own.rom + (0xd2f8 - 0xc000), 256) == 0) {
        own.state = FDC_STATE_HANDSHAKE2;
        return FDC_OK_RESTART;
      }
      // This family goes through the whole startup again, from the first state.
      if (is_8050_family(type) && std::memcmp(own.buffer + 0x100, "\x78\x6c\xfc\xff", 4) == 0) {
        own.state = FDC_STATE_START;
        return FDC_OK_RESTART;
      }
      result = FDC_FAILED;
      break;
    case 0xe0: {  // format
      // The ROM address and length of the format routine depend on the DOS: 512 bytes fill the
      // data pages of slots 0 and 1, 768 bytes those of slots 0 to 2.
      bool code_ok;
      if (type == DRIVE_TYPE_2040)
        code_ok = format_code_present(own, 0xe040 - 0xc000, 512);
      else if (type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040)
        code_ok = format_code_present(own, 0xd000 - 0xc000, 512);
      else if (is_8050_family(type))
        code_ok = format_code_present(own, 0, 768);
      else {
        result = FDC_FAILED;
        break;
      }
      if (!code_ok) {
        // A DOS whose format code is not known gets its job done without a format.
        log_warning(fdc_log, "Format job without a known format routine: nothing formatted.");
        result = FDC_DONE;
        break;
      }
      if (rec.image->read_only) { result = FDC_WRITE_PROTECTED; break; }
      if (type == DRIVE_TYPE_2040)
        result = fdc_format_2040(rec.image);
      else if (type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040)
        result = fdc_format_3040(own, rec.image);
      else
        result = fdc_format_8050(own, rec.image);
      // Later jobs are checked against this ID, so it has to become the one in the format job's
      // header.
      attach_set_disk_id(static_cast<unsigned int>(r + 8), header);
      break;
    }
    case 0xf0:  // ID check
      result = id_ok ? FDC_DONE : FDC_ID_MISMATCH;
      break;
    default:
      // An unknown code returns at once, without moving the head or changing the last track and
      // sector.
      return FDC_OK_RESTART;
  }

  // Failed jobs that leave the switch by a break move the head too. Positions are in half tracks,
  // so track 18 becomes 36, and drive 1 of a dual drive moves unit 9's head.
  if (drive_unit_t *u = unit_at(r)) drive_set_half_track(head_track * 2, u->drive);
  rec.last_track = head_track;
  rec.last_sector = sector;
  return result;
}

// ---- The poll

void fdc_alarm_handler(cpu_clock_t offset, void *data) {
  drive_unit_t *unit = static_cast<drive_unit_t *>(data);
  const int u = unit->unit_index;
  fdc_record_t &rec = records[u];
  // offset is how late the handler runs. Counting the next poll from the due time keeps the delays
  // from adding up: due at 1000 but run at 1003, the next one still counts from 1000.
  const cpu_clock_t due = *unit->clock - offset;
  uint8_t *b = rec.buffer;
  const bool family8050 = is_8050_family(rec.drive_type);
  switch (rec.state) {
    case FDC_STATE_START:
      // Half track 76 is track 38 and 36 is track 18.
      drive_set_half_track(family8050 ? 76 : 36, unit->drive);
      b[0] = family8050 ? 2 : 0x3f;
      rec.state = rec.drive_type == DRIVE_TYPE_2040 ? FDC_STATE_RUNNING : FDC_STATE_HANDSHAKE1;
      set_alarm(u, due + FDC_HANDSHAKE_PERIOD);
      break;
    case FDC_STATE_HANDSHAKE1:
      // The 8050 family handshakes through b[0] alone: the controller shows 2, waits for 0, shows
      // 1, waits for 0 again and ends with 3. The others wait for an execute code in the first job
      // byte, clear it, then wait for b[0] to become 0.
      if (family8050) {
        if (b[0] == 0) {
          b[0] = 1;
          rec.state = FDC_STATE_HANDSHAKE2;
        }
      } else if (b[FDC_JOB_BYTE] == 0xd0) {
        b[FDC_JOB_BYTE] = 0;
        rec.state = FDC_STATE_HANDSHAKE2;
      }
      set_alarm(u, due + FDC_HANDSHAKE_PERIOD);
      break;
    case FDC_STATE_HANDSHAKE2:
      if (rec.drive_type == DRIVE_TYPE_2040) {
        // The 2040 has no second handshake: it simply runs.
        rec.state = FDC_STATE_RUNNING;
        set_alarm(u, due + FDC_HANDSHAKE_PERIOD);
      } else if (b[0] != 0) {
        set_alarm(u, due + FDC_HANDSHAKE_PERIOD);
      } else {
        if (family8050) {
          b[1] = 0x0e;
          b[2] = 0x2d;
          // fdc_format_8050 reads this byte back to decide between 77 and 154 tracks.
          b[0xac] = rec.drive_type == DRIVE_TYPE_8050 ? 1 : 2;
          b[0xea] = 1;
          b[0xee] = 5;
          b[0] = 3;
        } else {
          b[0] = 0x0f;
        }
        rec.state = FDC_STATE_RUNNING;
        set_alarm(u, due + FDC_STARTED_PERIOD);
      }
      break;
    case FDC_STATE_RUNNING:
      // Attaching and detaching each add 2, and each running poll uses up one, so swapping a disk
      // raises the flag on four polls in a row.
      if (rec.disk_change_count) {
        b[0xa6] = 1;
        rec.disk_change_count--;
      }
      // Drive 1's changes are counted in record 1 but reported in this controller's RAM, in the
      // byte after drive 0's.
      if (u == 0 && drive_type_is_dual(rec.drive_type) && records[1].disk_change_count) {
        b[0xa7] = 1;
        records[1].disk_change_count--;
      }
      for (int slot = FDC_JOB_SLOTS - 1; slot >= 0; slot--) {
        // Bit 7 marks a waiting job, bit 0 picks the drive and the rest is the code: 0x81 is a
        // read on drive 1. The result overwrites the job byte, which is how the DOS learns that
        // the job has ended.
        const uint8_t job = b[FDC_JOB_BYTE + slot];
        if (job & 0x80)
          b[FDC_JOB_BYTE + slot] = fdc_run_job(u, slot, job & 1, job & 0xfe, b + FDC_HEADER + 8 * slot);
      }
      b[0xa1] = 0;
      b[0xa2] = 0;
      // A restart job accepted above starts its handshake from the next poll.
      set_alarm(u, due + FDC_RUNNING_PERIOD);
      break;
    default:
      break;
  }
}

void fdc_clock_overflow(cpu_clock_t amount, void *data) {
  fdc_record_t &rec = records[static_cast<drive_unit_t *>(data)->unit_index];
  if (rec.state == FDC_STATE_OFF) return;
  // When the CPU clock is set back, the stored due time must go back by the same amount, or the
  // distance saved in a snapshot would be wrong. It stops at 0 instead of wrapping.
  rec.alarm_clock = rec.alarm_clock > amount ? rec.alarm_clock - amount : 0;
}

// ---- Life cycle

void fdc_init_unit(drive_unit_t *unit) {
  // May be called again for the same unit: the pointers are refreshed, but the alarm and the clock
  // callback are made only when the record has no alarm yet.
  fdc_record_t &rec = records[unit->unit_index];
  rec.buffer = unit->memory->ram + 0x100;
  rec.rom = unit->drive->rom + 0x4000;
  if (fdc_log == LOG_CHANNEL_NONE) fdc_log = log_open("fdc");
  if (!rec.alarm) {
    char *name = mem_sprintf("fdc%i", unit->unit_index);
    rec.alarm = alarm_new(unit->cpu->ctx.alarms, name, fdc_alarm_handler, unit);
    mem_free(name);
    clock_guard_add_callback(unit->cpu->clock_guard, fdc_clock_overflow, unit);
  }
}

// Clearing the record also clears its alarm pointer, so a later fdc_init_unit creates a new alarm.
void fdc_free_unit(drive_unit_t *unit) { records[unit->unit_index] = fdc_record_t{}; }

void fdc_reset_for_type(int u, int type) {
  if (u < 0 || u >= DRIVE_NUM) return;
  fdc_record_t &rec = records[u];
  // Images are dropped while the old type is still in the record, because detaching checks them
  // against it. Drive 1's image goes along when unit 8 was a dual drive.
  if (rec.image) drop_image(u);
  if (u == 0 && drive_type_is_dual(rec.drive_type) && records[1].image) drop_image(1);
  drive_unit_t *unit = unit_at(u);
  if (drive_type_has_fdc(type)) {
    rec.drive_type = type;
    rec.state = FDC_STATE_START;
    if (unit && rec.alarm) set_alarm(u, *unit->clock + 20);
  } else {
    rec.drive_type = DRIVE_TYPE_NONE;
    if (rec.alarm) alarm_unset(rec.alarm);
    rec.state = FDC_STATE_OFF;
  }
  // The images are offered again under the new type. One that does not suit it stays remembered,
  // so a later reset to a fitting type can still attach it.
  if (rec.remembered_image) fdc_image_attach(rec.remembered_image, u + 8);
  if (u == 0 && drive_type_is_dual(type) && records[1].remembered_image)
    fdc_image_attach(records[1].remembered_image, 9);
}

// ---- Images

int fdc_image_attach(disk_image_s *image, int unit_number) {
  if (unit_number != 8 && unit_number != 9) return -1;
  const int r = unit_number - 8;
  // Remembered before any check, so an image refused now, or given while no type is set, is tried
  // again at the next reset.
  records[r].remembered_image = image;
  const int type = type_for_record(r);
  if (type == DRIVE_TYPE_NONE || !image) return -1;
  const char *name = image_name_for(type, image);
  if (!name) return -1;
  disk_image_log_attached(image, fdc_log, static_cast<unsigned int>(unit_number), name);
  records[r].image = image;
  records[r].disk_change_count += 2;
  return 0;
}

int fdc_image_detach(disk_image_s *image, int unit_number) {
  if (!image || (unit_number != 8 && unit_number != 9)) return -1;
  const int r = unit_number - 8;
  // Forgotten even if the detach is then refused; otherwise the next reset would attach the image
  // again.
  records[r].remembered_image = nullptr;
  const int type = type_for_record(r);
  if (type == DRIVE_TYPE_NONE) return -1;
  const char *name = image_name_for(type, image);
  if (!name) return -1;
  disk_image_log_detached(image, fdc_log, static_cast<unsigned int>(unit_number), name);
  records[r].image = nullptr;
  records[r].disk_change_count += 2;
  return 0;
}

// ---- Snapshot

namespace {

// The snapshot module's contents, read in full before the record is touched. alarm is a number of
// cycles from now, not a clock value.
struct fdc_module_t {
  uint8_t state = 0;
  uint32_t alarm = 0;
  uint8_t drives = 1;
  uint8_t track = 0;
  uint8_t sector = 0;
};

// Used for both writing and reading, so the two cannot drift apart. The order and widths of the
// fields are the file format.
template <class IO>
void module_fields(IO &io, fdc_module_t &m) {
  io.byte(m.state);
  io.dword(m.alarm);
  io.byte(m.drives);
  io.byte(m.track);
  io.byte(m.sector);
}

// The caller frees the string with mem_free.
char *module_name(int u) { return mem_sprintf("FDC%d", u); }

}  // namespace

int fdc_module_write(snapshot_file_t *s, int u) {
  if (u < 0 || u >= DRIVE_NUM) return -1;
  fdc_record_t &rec = records[u];
  // A controller that is off writes no module, and that counts as success.
  if (rec.state == FDC_STATE_OFF) return 0;
  drive_unit_t *unit = unit_at(u);
  fdc_module_t m;
  m.state = static_cast<uint8_t>(rec.state);
  // Saved as a distance, so it can be added to whatever the clock is on reading: a poll due at
  // 5300 with the clock at 5000 is saved as 300.
  m.alarm = unit ? rec.alarm_clock - *unit->clock : 0;
  m.track = static_cast<uint8_t>(rec.last_track);
  m.sector = static_cast<uint8_t>(rec.last_sector);
  char *name = module_name(u);
  const int r = snapshot_write_module(s, name, FDC_SNAPSHOT_MAJOR, FDC_SNAPSHOT_MINOR,
                                      [&](snapshot_writer_t &io) { module_fields(io, m); });
  mem_free(name);
  return r;
}

int fdc_module_read(snapshot_file_t *s, int u) {
  drive_unit_t *unit = unit_at(u);
  if (!unit) return -1;
  char *name = module_name(u);
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *h = snapshot_module_find(s, name, &major, &minor);
  // A missing module is an error here, although the writer leaves it out for a controller that is
  // off.
  if (!h) {
    log_message(fdc_log, "Could not find snapshot module %s", name);
    mem_free(name);
    return -1;
  }
  if (major != FDC_SNAPSHOT_MAJOR) {
    log_error(fdc_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, FDC_SNAPSHOT_MAJOR,
              FDC_SNAPSHOT_MINOR);
    snapshot_module_finish(h);
    mem_free(name);
    return -1;
  }
  fdc_module_t m;
  snapshot_reader_t io(h, major, minor);
  module_fields(io, m);
  // A module that counts more than one drive carries another track and sector, which are read and
  // dropped.
  if (io.ok() && m.drives > 1) {
    uint8_t unused_track = 0, unused_sector = 0;
    io.byte(unused_track);
    io.byte(unused_sector);
  }
  // Taken before the module is closed below. The close stands first in that condition, so it
  // happens whatever the other tests say.
  const bool ok = io.ok();
  // The controller never waits longer than one running poll.
  if (snapshot_module_finish(h) < 0 || !ok || m.state > FDC_STATE_RUNNING || m.alarm > FDC_RUNNING_PERIOD) {
    log_error(fdc_log, "Snapshot module %s is damaged.", name);
    mem_free(name);
    return -1;
  }
  mem_free(name);
  // Changes start only here, so a refused module leaves the controller as it was.
  fdc_record_t &rec = records[u];
  rec.state = m.state;
  rec.last_track = m.track;
  rec.last_sector = m.sector;
  if (rec.state == FDC_STATE_OFF) {
    alarm_unset(rec.alarm);
  } else {
    set_alarm(u, *unit->clock + m.alarm);
  }
  return 0;
}
