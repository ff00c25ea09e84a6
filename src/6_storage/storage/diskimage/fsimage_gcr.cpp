// G64 images: see fsimage_gcr.hpp. Offsets, lengths and speed maps come from the file and
// are checked before anything is read or written through them.
#include "storage/diskimage/fsimage_gcr.hpp"

#include <cstring>

#include "base/util.hpp"
#include "storage/diskimage/fsimage.hpp"
#include "storage/gcr.hpp"

namespace {

// Moves GCR tracks between a G64 file and memory, and reads or replaces single sectors inside
// them. The tables at the head of the file lead to each track's record, a 2-byte length followed
// by the track data. Sector access takes the track from the attached drive's buffers when there
// are any, otherwise from the file; a write then stores the complete track again through
// disk_image_store_gcr_track. All functions share the handle's one stream and its position, so
// each access seeks first or continues directly behind the previous read or write.
constexpr unsigned int header_size = 12;
constexpr unsigned int max_half_tracks = 84;
constexpr unsigned int max_tracks = 42;
constexpr unsigned int min_track_length = 5000;
constexpr unsigned int missing_track_length = 6250;

// The track offsets and speed entries of the whole tracks: entry 2 i is track i + 1.
struct g64_tables_t {
  // The count from the file's header, which may exceed twice the image's tracks. It is kept
  // because the position of the speed table depends on it.
  unsigned int half_tracks;
  uint32_t offset[max_half_tracks];
  uint32_t speed[max_half_tracks];
};

// Leaves the stream just behind the bytes read; callers use this to continue with a plain fread.
bool read_at(FILE *f, long offset, void *buf, size_t size) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(buf, 1, size, f) == size;
}

bool write_at(FILE *f, long offset, const void *buf, size_t size) {
  return std::fseek(f, offset, SEEK_SET) == 0 && std::fwrite(buf, 1, size, f) == size;
}

// The speed table follows all N offsets, also for an odd N.
long speed_table_start(unsigned int half_tracks) { return header_size + 4L * half_tracks; }
// Skips the half-track entries: track 18 has its offset at 12 + 8 * 17 = 148. Track 0 must be
// refused before the call.
long offset_entry_at(unsigned int track) { return header_size + 8L * (track - 1); }

// Reads both tables (2 x tracks entries each); false on a short file or a header whose
// half-track count no longer fits the image.
bool read_tables(const disk_image_handle_t *image, g64_tables_t *t) {
  FILE *f = image->media->stream;
  uint8_t n;
  // Byte 9 of the header is the half-track count. It must cover all tracks of the image, and the
  // upper limits keep `raw` and both arrays from overflowing.
  if (!read_at(f, 9, &n, 1) || n < 2 * image->tracks || n > max_half_tracks || image->tracks > max_tracks)
    return false;
  t->half_tracks = n;
  unsigned int entries = 2 * image->tracks;
  uint8_t raw[4 * max_half_tracks];
  if (!read_at(f, header_size, raw, 4 * entries)) return false;
  for (unsigned int i = 0; i < entries; i++) t->offset[i] = le32_load(raw + 4 * i);
  // The speed table is located by the file's own count, not by the number of entries read: with 84
  // half tracks it starts at 12 + 336 = 348.
  if (!read_at(f, speed_table_start(n), raw, 4 * entries)) return false;
  for (unsigned int i = 0; i < entries; i++) t->speed[i] = le32_load(raw + 4 * i);
  return true;
}

// The 2-byte length at a track record; false (logged) when unreadable or out of range.
bool read_track_length(FILE *f, uint32_t offset, unsigned int *length) {
  uint8_t raw[2];
  if (!read_at(f, static_cast<long>(offset), raw, 2)) {
    log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
    return false;
  }
  // The length is stored low byte first: 0x0C, 0x1E gives 0x1E0C = 7692.
  unsigned int len = raw[0] | (raw[1] << 8);
  if (len < min_track_length || len > GCR_MAX_TRACK_SIZE) {
    log_error(fsimage_log_gcr(), "Track field length %i is not supported.", static_cast<int>(len));
    return false;
  }
  *length = len;
  return true;
}

}  // namespace

// Fills the drive's buffers for all 42 tracks. A failure part way returns -1 with the earlier
// tracks already replaced, so the buffers are complete only after a 0.
int disk_image_load_gcr(disk_image_handle_t *image) {
  gcr_image_t *gcr = image->gcr;
  if (!gcr || !image->media || !image->media->stream) return -1;
  FILE *f = image->media->stream;
  g64_tables_t t;
  if (!read_tables(image, &t)) {
    log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
    return -1;
  }
  for (unsigned int i = 0; i < max_tracks; i++) {
    // Each track gets its defaults first, so one that the image lacks still ends up with a defined
    // content, zone and length.
    std::memset(gcr->data[i], 0xFF, GCR_MAX_TRACK_SIZE);
    std::memset(gcr->speed_zone[i], 0, GCR_MAX_TRACK_SIZE);
    gcr->track_size[i] = missing_track_length;
    // An offset of 0 marks a track without data, and tracks beyond image->tracks have no valid
    // entries in the tables just read.
    if (i >= image->tracks || t.offset[2 * i] == 0) continue;
    unsigned int length;
    if (!read_track_length(f, t.offset[2 * i], &length)) return -1;
    // Needs no seek: read_track_length has left the stream behind the 2 length bytes, at the first
    // data byte.
    if (std::fread(gcr->data[i], 1, length, f) != length) {
      log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
      return -1;
    }
    gcr->track_size[i] = length;
    uint32_t speed = t.speed[2 * i];
    // Values 0 to 3 are one zone for the whole track; a larger value is the file offset of a map
    // with a zone for each byte.
    if (speed < 4) {
      std::memset(gcr->speed_zone[i], static_cast<int>(speed), GCR_MAX_TRACK_SIZE);
      continue;
    }
    uint8_t map[(GCR_MAX_TRACK_SIZE + 3) / 4];
    // Four zones share a byte, rounded up: a track of 6250 bytes needs 6253 / 4 = 1563 map bytes.
    unsigned int map_size = (length + 3) / 4;
    if (!read_at(f, static_cast<long>(speed), map, map_size)) {
      log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
      return -1;
    }
    // The highest two bits belong to the first track byte: 0xE4 = 11 10 01 00 unpacks to the zones
    // 3, 2, 1, 0.
    for (unsigned int j = 0; j < map_size; j++)
      for (unsigned int k = 0; k < 4; k++)
        gcr->speed_zone[i][4 * j + k] = static_cast<uint8_t>((map[j] >> (6 - 2 * k)) & 3);
  }
  return 0;
}

// `buf` must hold GCR_MAX_TRACK_SIZE bytes, whatever the track's length, because it is filled
// completely before the file is read.
int disk_image_read_gcr_track(disk_image_handle_t *image, unsigned int track, uint8_t *buf,
                              unsigned int *length) {
  if (!image->media || !image->media->stream) {
    log_error(fsimage_log_gcr(), "Attempt to read without disk image.");
    return -1;
  }
  if (track == 0 || track > image->tracks || track > max_tracks) {
    log_error(fsimage_log_gcr(), "Track %i out of bounds.  Cannot read GCR track.", static_cast<int>(track));
    return -1;
  }
  FILE *f = image->media->stream;
  uint8_t raw[4];
  if (!read_at(f, offset_entry_at(track), raw, 4)) {
    log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
    return -1;
  }
  uint32_t offset = le32_load(raw);
  std::memset(buf, 0xFF, GCR_MAX_TRACK_SIZE);
  *length = missing_track_length;
  // A track without data is no error: the caller gets 0xFF bytes and a length of 6250.
  if (offset == 0) return 0;
  unsigned int len;
  if (!read_track_length(f, offset, &len)) return -1;
  if (std::fread(buf, 1, len, f) != len) {
    log_error(fsimage_log_gcr(), "Could not read GCR disk image.");
    return -1;
  }
  *length = len;
  return 0;
}

// Writes back a whole track and appends a record when the file has none for it yet. Null
// speed_zones means that the caller knows no zones; the speed entry of an existing track then
// stays as it is.
int disk_image_store_gcr_track(disk_image_handle_t *image, unsigned int track, unsigned int length,
                               const uint8_t *speed_zones, uint8_t *data) {
  log_channel_t log = fsimage_log_gcr();
  if (!image->media || !image->media->stream) {
    log_error(log, "Attempt to write without disk image.");
    return -1;
  }
  if (image->read_only) {
    log_error(log, "Attempt to write to read-only disk image.");
    return -1;
  }
  if (track == 0 || track > image->tracks || track > max_tracks) {
    log_error(log, "Track %i out of bounds.  Cannot write GCR track.", static_cast<int>(track));
    return -1;
  }
  // A length the reader refuses would make the track unreadable from then on.
  if (length < min_track_length || length > GCR_MAX_TRACK_SIZE) {
    log_error(log, "Track field length %i is not supported.", static_cast<int>(length));
    return -1;
  }
  FILE *f = image->media->stream;
  g64_tables_t t;
  if (!read_tables(image, &t)) {
    log_error(log, "Could not read GCR disk image header.");
    return -1;
  }
  // Whole tracks use the even entries: track 18 has entry 34 in both tables.
  unsigned int entry = 2 * (track - 1);
  // Every refusal comes before the first byte is written, so a refused track leaves the
  // file as it was.
  if (speed_zones) {
    unsigned int same = 0;
    for (unsigned int i = 0; i < GCR_MAX_TRACK_SIZE; i++) same += speed_zones[i] == speed_zones[0];
    if (same < length) {
      log_error(log, "Saving different speed zones is not supported yet.");
      return -1;
    }
    // An entry above 3 points to a map in the file; storing a single zone over it would lose that
    // reference.
    if (t.speed[entry] > 3) {
      log_error(log, "Adding new speed zones is not supported yet.");
      return -1;
    }
  }
  uint32_t offset = t.offset[entry];
  bool appended = offset == 0;
  if (appended) {
    long end;
    // The limit keeps the new offset well inside 32 bits, with 8000 bytes of room, so the
    // conversion below loses nothing.
    if (std::fseek(f, 0, SEEK_END) != 0 || (end = std::ftell(f)) < 0 || end > 0x7FFFFFFFL - 8000) {
      log_error(log, "Could not extend GCR disk image.");
      return -1;
    }
    offset = static_cast<uint32_t>(end);
  }
  uint8_t raw[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
  // Clears the unused tail in the caller's own buffer, which must therefore be writable and
  // GCR_MAX_TRACK_SIZE bytes long. The record below is written at that fixed size.
  std::memset(data + length, 0, GCR_MAX_TRACK_SIZE - length);
  // The record goes out before the tables change, so a failure while appending leaves no table
  // entry pointing to incomplete data.
  if (!write_at(f, static_cast<long>(offset), raw, 2) || std::fwrite(data, 1, GCR_MAX_TRACK_SIZE, f) != GCR_MAX_TRACK_SIZE) {
    log_error(log, "Could not write GCR disk image.");
    return -1;
  }
  // A new track goes into the offset table, or it could never be found again.
  if (appended) {
    le32_store(raw, offset);
    if (!write_at(f, offset_entry_at(track), raw, 4)) {
      log_error(log, "Could not write GCR disk image.");
      return -1;
    }
  }
  if (speed_zones || appended) {
    // An appended track needs a speed entry even without given zones and gets the 1541 standard:
    // track 18 has index 17 and so zone 2.
    uint32_t zone = speed_zones ? speed_zones[0] & 3u : disk_image_zone_of_track_1541(track - 1);
    le32_store(raw, zone);
    if (!write_at(f, speed_table_start(t.half_tracks) + 4L * entry, raw, 4)) {
      log_error(log, "Could not write GCR disk image.");
      return -1;
    }
  }
  std::fflush(f);
  return 0;
}

int fsimage_gcr_read_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track, unsigned int sector) {
  // Must precede the buffer access below, where track - 1 is used as an index into the drive's
  // arrays.
  if (track == 0 || track > image->tracks || track > max_tracks) {
    log_error(fsimage_log_gcr(), "Track %i out of bounds.  Cannot read GCR track.", static_cast<int>(track));
    return -1;
  }
  uint8_t local[GCR_MAX_TRACK_SIZE];
  uint8_t *data;
  unsigned int length;
  // The drive's copy takes precedence, so the result reflects what the drive holds rather than
  // what was last stored in the file.
  if (image->gcr) {
    data = image->gcr->data[track - 1];
    length = image->gcr->track_size[track - 1];
    // track_size comes from the drive's state, and the sector search must not run past the buffer.
    if (length > GCR_MAX_TRACK_SIZE) length = GCR_MAX_TRACK_SIZE;
  } else {
    if (disk_image_read_gcr_track(image, track, local, &length) < 0) {
      log_error(fsimage_log_gcr(), "Cannot read track %i from GCR image.", static_cast<int>(track));
      return -1;
    }
    data = local;
  }
  if (gcr_fetch_sector(data, length, buf, track, sector) < 0) {
    log_error(fsimage_log_gcr(), "Cannot find track: %i sector: %i within GCR image.", static_cast<int>(track),
              static_cast<int>(sector));
    return -1;
  }
  return 0;
}

int fsimage_gcr_write_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                             unsigned int sector) {
  if (track == 0 || track > image->tracks || track > max_tracks) {
    log_error(fsimage_log_gcr(), "Track %i out of bounds.  Cannot write GCR sector", static_cast<int>(track));
    return -1;
  }
  uint8_t local[GCR_MAX_TRACK_SIZE];
  uint8_t *data;
  // Stays null when the track comes from the file, which tells the store step to keep the track's
  // speed entry.
  const uint8_t *zones = nullptr;
  unsigned int length;
  if (image->gcr) {
    data = image->gcr->data[track - 1];
    zones = image->gcr->speed_zone[track - 1];
    length = image->gcr->track_size[track - 1];
    // The store step refuses longer tracks and clears the bytes from `length` to the buffer's end,
    // so the length has to be limited before it.
    if (length > GCR_MAX_TRACK_SIZE) length = GCR_MAX_TRACK_SIZE;
  } else {
    if (disk_image_read_gcr_track(image, track, local, &length) < 0) {
      log_error(fsimage_log_gcr(), "Cannot read track %i from GCR image.", static_cast<int>(track));
      return -1;
    }
    data = local;
  }
  // Replaces the sector inside the complete track, directly in the drive's buffer when one is
  // attached. The sector has to be present in the track already; otherwise nothing is stored to
  // the file.
  if (gcr_store_sector(data, length, buf, track, sector) < 0) {
    log_error(fsimage_log_gcr(), "Could not find track %i sector %i in disk image", static_cast<int>(track),
              static_cast<int>(sector));
    return -1;
  }
  // The file is updated by whole tracks, so changing a single sector rewrites the track's entire
  // record.
  if (disk_image_store_gcr_track(image, track, length, zones, data) < 0) {
    log_error(fsimage_log_gcr(), "Failed writing track %i to disk image.", static_cast<int>(track));
    return -1;
  }
  return 0;
}
