// Binding a disk image to a true drive: the sector image converted into GCR tracks, and
// changed tracks written back into the image, with the 40-track extension; see
// driveimage.hpp.
#include "drive/driveimage.hpp"

#include <cstring>

#include "base/log.hpp"
#include "drive/drive_unit.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/diskimage/fsimage_gcr.hpp"
#include "storage/gcr.hpp"

// Ties a disk image to the drive of a unit from 8 to 11 and keeps the two in step. Attaching fills
// the drive's GCR buffer, either with the image's own tracks or by encoding its sectors, and
// detaching puts a changed track back before the buffer is zeroed. In between, the head functions
// choose the track slot the drive works on. One dirty flag stands for the track under the head, so
// a write-back has to run before half_track changes. The write-back decodes the track into sectors
// and stores them in the image, which it may first extend.
log_channel_t driveimage_log = LOG_CHANNEL_NONE;
drive_extend_question_t drive_extend_question = nullptr;

namespace {

// Track length in bytes, indexed by speed zone; a higher zone packs more onto a track, 7692 bytes
// in zone 3 against 6250 in zone 0.
constexpr int TRACK_SIZE_BY_ZONE[4] = {6250, 6666, 7142, 7692};

// Null stands both for a number outside 8 to 11 and for an empty entry in drive_units, so callers
// need only one test.
drive_unit_t *unit_of_number(int unit_number) {
  if (unit_number < 8 || unit_number > 11) return nullptr;
  return drive_units[unit_number - 8];
}

// Null makes attach and detach return -1. A D81, D80 or D82 passes driveimage_check_type but gets
// no name here, so attach leaves before it binds the image.
const char *format_name(disk_image_type type) {
  switch (type) {
    case DISK_IMAGE_TYPE_KRD: return "KRD";
    case DISK_IMAGE_TYPE_G64: return "G64";
    case DISK_IMAGE_TYPE_D64: return "D64";
    case DISK_IMAGE_TYPE_D71: return "D71";
    case DISK_IMAGE_TYPE_D67: return "D67";
    default: return nullptr;
  }
}

// The zone is written across the full width of the slot, not just the track's length, so each byte
// position has a valid zone. Masking with 3 keeps the table index in range.
void set_track_length(gcr_image_t *gcr, unsigned int slot, unsigned int zone) {
  gcr->track_size[slot] = TRACK_SIZE_BY_ZONE[zone & 3];
  std::memset(gcr->speed_zone[slot], static_cast<int>(zone & 3), GCR_MAX_TRACK_SIZE);
}

// The disk ID is at offsets 0xa2 and 0xa3 of track 18, sector 0. convert_to_gcr encodes it with
// each sector, so this has to run first. Only a negative result fails; a positive error code still
// leaves a usable buffer.
int read_disk_id(drive_state_t *d) {
  uint8_t buf[256];
  const int r = disk_image_get_sector(d->image, buf, 18, 0);
  if (r < 0) return -1;
  d->disk_id[0] = buf[0xa2];
  d->disk_id[1] = buf[0xa3];
  return 0;
}

// Sets the slot lengths, then encodes the image track by track. A sector that cannot be read is
// logged and passed over, so the result is always 0 and one bad sector does not refuse the whole
// disk.
int convert_to_gcr(drive_state_t *d) {
  disk_image_handle_t *image = d->image;
  gcr_image_t *gcr = d->gcr;
  const int type = d->type;
  const bool d64_like = image->type == DISK_IMAGE_TYPE_D64 || image->type == DISK_IMAGE_TYPE_D67 ||
                        image->type == DISK_IMAGE_TYPE_KRD;
  if (d64_like && (type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1570 ||
                   type == DRIVE_TYPE_2031))
    for (unsigned int i = 0; i < 42; i++) set_track_length(gcr, i, disk_image_zone_of_track_1541(i));
  // A D64 in a 1571 gets its lengths here, since the test above leaves the 1571 models out.
  if (image->type == DISK_IMAGE_TYPE_D71 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR ||
      type == DRIVE_TYPE_2031)
    for (unsigned int i = 0; i < 70; i++) set_track_length(gcr, i, disk_image_zone_of_track_1571(i));
  // The length of the track under the head may just have changed, so the head is set on the same
  // half track again to refresh track_size and rescale head_offset.
  drive_set_half_track(d->half_track, d);
  // The slots hold 70 tracks, whatever the image claims.
  const unsigned int tracks = image->tracks > GCR_MAX_TRACKS ? GCR_MAX_TRACKS : image->tracks;
  for (unsigned int track = 1; track <= tracks; track++) {
    uint8_t *data = gcr->data[track - 1];
    // This fill remains wherever no sector is encoded, such as the place of a sector that failed
    // to read.
    std::memset(data, 0xff, GCR_MAX_TRACK_SIZE);
    const unsigned int length = gcr->track_size[track - 1];
    const unsigned int sectors = disk_image_track_sectors(image->type, track);
    for (unsigned int s = 0; s < sectors; s++) {
      // Byte 0 is the block ID, 1 to 256 the data, 257 the checksum, and 258 and 259 are zero;
      // hence the sector is read to block + 1.
      uint8_t block[GCR_DATA_BLOCK_SIZE];
      const int r = disk_image_get_sector(image, block + 1, track, s);
      if (r < 0) {
        log_error(d->log, "Cannot read T:%d S:%d from disk image.", track, s);
        continue;
      }
      // A positive result is a DOS read error number, and the track is built so that the drive
      // meets the same error. Code 21 means no sync: the whole track becomes zero bits, which also
      // wipes the sectors already encoded on it, and the rest are not tried.
      if (r == 21) {
        std::memset(data, 0x00, GCR_MAX_TRACK_SIZE);
        break;
      }
      // Code 22, data block not found, is made by a wrong block ID, as the DOS looks for 0x07.
      block[0] = r == 22 ? 0xff : 0x07;
      uint8_t sum = 0;
      for (int i = 1; i <= 256; i++) sum ^= block[i];
      // Code 23 is a data checksum error, and inverting the sum makes a mismatch certain: a sector
      // of zeros sums to 0x00 and gets 0xff instead.
      block[257] = r == 23 ? static_cast<uint8_t>(~sum) : sum;
      block[258] = block[259] = 0;
      // Spreads the sector starts evenly. With 7692 bytes and 21 sectors, sector 1 starts at 366
      // and sector 20 at 7325; multiplying before dividing keeps the rounding from adding up along
      // the track.
      const unsigned int pos = length * s / sectors;
      // A sector whose encoding would run past the slot is not written (a geometry that
      // does not fit the track's length).
      if (pos + GCR_SECTOR_SIZE > GCR_MAX_TRACK_SIZE) continue;
      gcr_encode_sector(block, data + pos, track, s, d->disk_id[0], d->disk_id[1], static_cast<unsigned int>(r));
    }
  }
  return 0;
}

// Grows a 35-track D64 or KRD to 40 tracks of zero-filled sectors.
void extend_image(drive_state_t *d) {
  // The count is raised before the writes so that tracks 36 to 40 already belong to the image when
  // they are stored. It stays at 40 even if a write fails, which is only logged.
  d->image->tracks = 40;
  uint8_t zero[256] = {};
  for (unsigned int track = 36; track <= 40; track++)
    for (unsigned int s = 0; s < disk_image_track_sectors(DISK_IMAGE_TYPE_D64, track); s++)
      if (disk_image_put_sector(d->image, zero, track, s) < 0) log_error(d->log, "Could not update T:%d S:%d.", track, s);
}

}  // namespace

// Takes the index from 0, not the unit number, and judges by the model the unit is set to. A unit
// without an entry, like an image type not listed, gives -1.
int driveimage_check_type(unsigned int image_type, int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM || !drive_units[unit_index]) return -1;
  const int t = drive_units[unit_index]->drive->type;
  switch (image_type) {
    case DISK_IMAGE_TYPE_D71:
      return (t == DRIVE_TYPE_1571 || t == DRIVE_TYPE_1571CR) ? 0 : -1;
    case DISK_IMAGE_TYPE_D81:
      return t == DRIVE_TYPE_1581 ? 0 : -1;
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
      return (t == DRIVE_TYPE_1001 || t == DRIVE_TYPE_8050 || t == DRIVE_TYPE_8250) ? 0 : -1;
    // These types share one list of models, and it includes the 1571s, so a single-sided image
    // goes into a double-sided drive, while a D71 is refused by a 1541.
    case DISK_IMAGE_TYPE_KRD:
    case DISK_IMAGE_TYPE_G64:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_D67:
      switch (t) {
        case DRIVE_TYPE_1541: case DRIVE_TYPE_1541II: case DRIVE_TYPE_1570: case DRIVE_TYPE_1571:
        case DRIVE_TYPE_1571CR: case DRIVE_TYPE_2031: case DRIVE_TYPE_2040: case DRIVE_TYPE_3040:
        case DRIVE_TYPE_4040:
          return 0;
        default:
          return -1;
      }
    default:
      return -1;
  }
}

int driveimage_attach_to_unit(disk_image_handle_t *image, int unit_number) {
  drive_unit_t *u = unit_of_number(unit_number);
  if (!u || !image) return -1;
  drive_state_t *d = u->drive;
  if (driveimage_check_type(image->type, u->unit_index) < 0) return -1;
  d->read_only = image->read_only;
  d->attach_clock = *d->clock;
  // A detach clock of zero means that no disk has been taken out yet, so a first disk does not
  // count as a change of disks.
  if (d->detach_clock != 0) d->reattach_clock = *d->clock;
  // A refusal to extend holds for one disk only; a newly attached one may be asked about again.
  d->ask_extend = 1;
  const char *name = format_name(image->type);
  if (!name) return -1;
  disk_image_log_attached(image, driveimage_log, static_cast<unsigned int>(unit_number), name);
  d->image = image;
  // The image gets a pointer to the drive's buffer, not a copy. It has to be set before
  // disk_image_load_gcr, which is handed only the image.
  image->gcr = d->gcr;
  if (!d->gcr) return -1;
  if (image->type == DISK_IMAGE_TYPE_G64) {
    if (disk_image_load_gcr(image) < 0) return -1;
  } else {
    if (read_disk_id(d) < 0 || convert_to_gcr(d) < 0) return -1;
  }
  // Set last, so that the tracks count as loaded only once the buffer has been filled.
  d->gcr_loaded = 1;
  return 0;
}

// Works on the image bound to the drive, not on the one passed in. With none bound it still stamps
// the detach clock, clears the flags and succeeds.
int driveimage_detach_from_unit(disk_image_handle_t *image, int unit_number) {
  drive_unit_t *u = unit_of_number(unit_number);
  if (!u) return -1;
  drive_state_t *d = u->drive;
  if (d->image) {
    const char *name = format_name(d->image->type);
    if (!name) return -1;
    disk_image_log_detached(d->image, driveimage_log, static_cast<unsigned int>(unit_number), name);
    // Has to come before the memset and before d->image is cleared: it decodes the changed track
    // from this buffer and stores it through that pointer.
    drive_gcr_track_write_back(d);
    if (d->gcr) std::memset(d->gcr->data, 0, sizeof d->gcr->data);
    d->image->gcr = nullptr;
    d->image = nullptr;
  }
  (void)image;
  d->detach_clock = *d->clock;
  d->gcr_loaded = 0;
  d->read_only = 0;
  return 0;
}

int driveimage_unit_running(int unit_number) {
  const drive_unit_t *u = unit_of_number(unit_number);
  return u && u->drive->enabled ? 1 : 0;
}

int driveimage_reload_unit(int unit_number) {
  drive_unit_t *u = unit_of_number(unit_number);
  if (!u) return -1;
  drive_state_t *d = u->drive;
  // Having nothing to rebuild counts as success.
  if (!d->image || !d->gcr || !d->gcr_loaded || d->image->type == DISK_IMAGE_TYPE_G64) return 0;
  // A track the drive changed since goes into the image first, so nothing of it is lost.
  drive_gcr_track_write_back(d);
  // The ID is read again because track 18, sector 0 may be among the sectors that changed.
  if (read_disk_id(d) < 0 || convert_to_gcr(d) < 0) return -1;
  return 0;
}

void drive_gcr_track_write_back(drive_state_t *d) {
  if (!d->image || !d->track_dirty || !d->gcr) return;
  disk_image_handle_t *image = d->image;
  // Halving puts a head between two tracks on the lower one: half tracks 34 and 35 both give track
  // 17, the same slot that drive_set_half_track picks.
  const unsigned int t = static_cast<unsigned int>(d->half_track / 2);
  if (t < 1 || t > GCR_MAX_TRACKS) return;
  gcr_image_t *gcr = d->gcr;
  uint8_t *data = gcr->data[t - 1];
  const unsigned int length = gcr->track_size[t - 1];
  // A G64 takes the raw track with its speed zones, so nothing is decoded. On failure the dirty
  // flag stays set and the track is tried again later.
  if (image->type == DISK_IMAGE_TYPE_G64) {
    if (disk_image_store_gcr_track(image, t, length, gcr->speed_zone[t - 1], data) < 0) {
      log_error(d->log, "Could not update T:%d.", t);
      return;
    }
    d->track_dirty = 0;
    return;
  }
  unsigned int sectors = 0;
  if (image->type == DISK_IMAGE_TYPE_D64 || image->type == DISK_IMAGE_TYPE_KRD) {
    if (t > 40) return;
    if (t > image->tracks) {
      // Policy 0 never extends, 1 asks first, and any other value extends without asking.
      switch (d->extend_policy) {
        case 0:
          d->ask_extend = 1;
          return;
        case 1:
          // A refusal clears ask_extend, so the question does not come back with each head step
          // while the drive stays past the image's last track.
          if (!d->ask_extend) return;
          if (!(drive_extend_question && drive_extend_question(d->unit_index + 8))) {
            d->ask_extend = 0;
            return;
          }
          extend_image(d);
          break;
        default:
          d->ask_extend = 1;
          extend_image(d);
          break;
      }
    }
    sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
  } else if (image->type == DISK_IMAGE_TYPE_D71) {
    sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D71, t);
  } else if (image->type == DISK_IMAGE_TYPE_D67) {
    sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D67, t);
  }
  // A sector the image does not take keeps the track dirty, so it is tried again (at the
  // next head step, the detach) rather than lost.
  bool failed = false;
  // Each sector is found by its header, then the sync after it, then the block. One that cannot be
  // found this way is logged and the image keeps its old contents; it does not set failed, since
  // decoding the same bytes again would give the same result.
  for (unsigned int s = 0; s < sectors; s++) {
    uint8_t *header = gcr_find_header(t, s, data, length);
    if (!header) {
      log_error(d->log, "Could not find header of T:%d S:%d.", t, s);
      continue;
    }
    uint8_t *sync = gcr_find_sync(header, data, length);
    if (!sync) {
      log_error(d->log, "Could not find data sync of T:%d S:%d.", t, s);
      continue;
    }
    uint8_t block[GCR_DATA_BLOCK_SIZE];
    gcr_decode_block(block, sync, data, length);
    // 7 is the ID that convert_to_gcr gives a good block. A sector built with error 22 carries
    // 0xff and therefore never overwrites its sector in the image.
    if (block[0] != 7) {
      log_error(d->log, "Could not find data block id of T:%d S:%d.", t, s);
      continue;
    }
    if (disk_image_put_sector(image, block + 1, t, s) < 0) {
      log_error(d->log, "Could not update T:%d S:%d.", t, s);
      failed = true;
    }
  }
  d->track_dirty = failed ? 1 : 0;
}

// Clamps the position, then points the drive at the slot: half track 2 gives slot 0, 84 gives 41
// and 140 gives 69. Without a GCR buffer only half_track is updated.
void drive_set_half_track(int n, drive_state_t *drive) {
  const int type = drive->type;
  const bool short_range = type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II || type == DRIVE_TYPE_1570 ||
                           type == DRIVE_TYPE_2031;
  // Every type stays inside the 70 track slots of the GCR image.
  const int top = short_range ? 84 : 140;
  if (n > top) n = top;
  if (n < 2) n = 2;
  drive->half_track = n;
  if (!drive->gcr) return;
  const int slot = n / 2 - 1;
  drive->track_data = drive->gcr->data[slot];
  const int new_size = static_cast<int>(drive->gcr->track_size[slot]);
  // Keeps the head at the same angle on a track of another length: offset 3000 of 6250 becomes
  // 3692 of 7692. The product is formed in 64 bits, and a previous length of zero would divide by
  // zero, so it starts at 0. The old length is needed here and is replaced only afterwards.
  if (drive->track_size != 0)
    drive->head_offset = static_cast<int>(static_cast<int64_t>(drive->head_offset) * new_size / drive->track_size);
  else
    drive->head_offset = 0;
  drive->track_size = new_size;
}

void drive_move_head(int step, drive_state_t *drive) {
  drive_gcr_track_write_back(drive);
  // On a 1571, half track 70 is track 35, the last of the first side, and 72 is track 36, the
  // first of the second. 71 lies on neither side, so that step leaves the head where it is.
  if ((drive->type == DRIVE_TYPE_1571 || drive->type == DRIVE_TYPE_1571CR) && drive->half_track + step == 71) return;
  drive_set_half_track(drive->half_track + step, drive);
}

// Cheap to call at any time, as a drive whose track is not dirty returns at once.
void drive_gcr_flush_all(void) {
  for (drive_unit_t *u : drive_units)
    if (u) drive_gcr_track_write_back(u->drive);
}
