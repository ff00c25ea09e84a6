// Blank image files: see fsimage_create.hpp.
#include "storage/diskimage/fsimage_create.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "storage/diskimage/fsimage.hpp"
#include "storage/gcr.hpp"

namespace {

// Writes blank images front to back into a new file: zero-filled blocks for the block formats, or
// a header, two tables and encoded tracks for a G64. disk_image_create checks the type, owns the
// file from opening to closing, and lends its stream to disk_image_create_g64 through a temporary
// handle. The track offsets are computed in advance from the constants here, so the sizes and the
// order of the writes must agree with them.
constexpr unsigned int g64_half_tracks = 84;
constexpr unsigned int g64_tracks = 42;
constexpr unsigned int g64_record_size = 2 + GCR_MAX_TRACK_SIZE;
constexpr unsigned int g64_first_record = 12 + 2 * 4 * g64_half_tracks;
static_assert(g64_first_record == 684);

// Bytes a track of each speed zone holds.
constexpr unsigned int zone_track_size[4] = {6250, 6666, 7142, 7692};

// The counts follow the geometry: 1366 = 2 * 683, 3200 = 80 * 40, 4166 = 2 * 2083. A result of 0
// means there is no block format, which disk_image_create accepts only for a G64.
unsigned int blank_blocks(disk_image_type type) {
  switch (type) {
    case DISK_IMAGE_TYPE_KRD:
    case DISK_IMAGE_TYPE_D64:
      return 683;
    case DISK_IMAGE_TYPE_D71:
      return 1366;
    case DISK_IMAGE_TYPE_D81:
      return 3200;
    case DISK_IMAGE_TYPE_D67:
      return 690;
    case DISK_IMAGE_TYPE_D80:
      return 2083;
    case DISK_IMAGE_TYPE_D82:
      return 4166;
    default:
      return 0;
  }
}

}  // namespace

// The stream must stand at the start of an empty file, since nothing here seeks and the offsets
// count from 0. It stays open for the caller.
int disk_image_create_g64(disk_image_handle_t *image) {
  FILE *f = image->media->stream;
  log_channel_t log = disk_image_log_create();
  uint8_t header[12] = {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, g64_half_tracks, GCR_MAX_TRACK_SIZE & 0xFF,
                        GCR_MAX_TRACK_SIZE >> 8};
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    log_error(log, "Cannot write GCR header.");
    return -1;
  }
  uint8_t table[4 * g64_half_tracks];
  std::memset(table, 0, sizeof table);
  // Entries are 4 bytes and whole tracks use every second one, hence the step of 8. Track 1 starts
  // at 684 and track 2 one record later; the half tracks between them keep 0, which stands for no
  // data.
  for (unsigned int i = 0; i < g64_tracks; i++) le32_store(table + 8 * i, g64_first_record + i * g64_record_size);
  if (std::fwrite(table, 1, sizeof table, f) != sizeof table) {
    log_error(log, "Cannot write track header.");
    return -1;
  }
  std::memset(table, 0, sizeof table);
  for (unsigned int i = 0; i < g64_tracks; i++) le32_store(table + 8 * i, disk_image_zone_of_track_1541(i));
  if (std::fwrite(table, 1, sizeof table, f) != sizeof table) {
    log_error(log, "Cannot write speed header.");
    return -1;
  }
  uint8_t block[GCR_DATA_BLOCK_SIZE];
  std::memset(block, 0, sizeof block);
  block[0] = 0x07;
  uint8_t *record = static_cast<uint8_t *>(mem_alloc(g64_record_size));
  int result = 0;
  for (unsigned int track = 1; track <= g64_tracks && result == 0; track++) {
    // Track 1 lies in zone 3 and gets 7692 = 0x1E0C, stored low byte first as 0x0C, 0x1E.
    unsigned int length = zone_track_size[disk_image_zone_of_track_1541(track - 1)];
    record[0] = static_cast<uint8_t>(length);
    record[1] = static_cast<uint8_t>(length >> 8);
    // The record is written at full size whatever the track's length, which keeps the offsets
    // evenly spaced. Bytes that no sector covers stay 0xFF.
    std::memset(record + 2, 0xFF, GCR_MAX_TRACK_SIZE);
    // Asks for the D64 map because disk_image_track_sectors has no case for G64 and would return
    // 0.
    unsigned int sectors = disk_image_track_sectors(DISK_IMAGE_TYPE_D64, track);
    for (unsigned int s = 0; s < sectors; s++)
      gcr_encode_sector(block, record + 2 + s * GCR_SECTOR_SIZE, track, s, 0xA0, 0xA0, 0);
    if (std::fwrite(record, 1, g64_record_size, f) != g64_record_size) {
      log_error(log, "Cannot write track data.");
      result = -1;
    }
  }
  mem_free(record);
  return result;
}

int disk_image_create(const char *name, disk_image_type type) {
  log_channel_t log = disk_image_log_create();
  unsigned int blocks = blank_blocks(type);
  // Must come before the file is opened: "wb" would already have emptied an existing file of that
  // name.
  if (blocks == 0 && type != DISK_IMAGE_TYPE_G64) {
    log_error(log, "Wrong image type.  Cannot create disk image.");
    return -1;
  }
  FILE *f = name ? std::fopen(name, "wb") : nullptr;
  if (!f) {
    log_error(log, "Cannot create disk image `%s'.", name ? name : "");
    return -1;
  }
  int result = 0;
  if (type == DISK_IMAGE_TYPE_KRD) {
    uint8_t header[64];
    std::memset(header, 0, sizeof header);
    header[0] = 0x43;
    header[1] = 0x15;
    header[2] = 0x41;
    header[3] = 0x64;
    header[4] = 1;
    header[5] = 2;
    header[6] = 1;
    header[7] = 35;
    header[8] = 1;
    // Without its header the file is no image: the creation has failed.
    if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
      log_error(log, "Cannot write KRD header to disk image `%s'.", name);
      result = -1;
    }
  }
  if (type == DISK_IMAGE_TYPE_G64) {
    // The media lives on the stack and only borrows the stream and the name, so it must not go
    // through disk_image_media_delete.
    filesystem_image_t media = {f, const_cast<char *>(name), nullptr};
    disk_image_handle_t image = {};
    image.media = &media;
    image.type = type;
    result = disk_image_create_g64(&image);
  } else {
    uint8_t block[256];
    std::memset(block, 0, sizeof block);
    // A failed KRD header leaves result at -1, so no blocks follow it. A D64 ends up with 683 *
    // 256 = 174848 bytes.
    for (unsigned int i = 0; i < blocks && result == 0; i++) {
      if (std::fwrite(block, 1, sizeof block, f) != sizeof block) {
        log_error(log, "Cannot seek to end of disk image `%s'.", name);
        result = -1;
      }
    }
  }
  // Buffered data may reach the disk only here, so a full disk can first show up as a failed
  // close. An earlier error is not logged a second time.
  if (std::fclose(f) != 0 && result == 0) {
    log_error(log, "Cannot create disk image `%s'.", name);
    result = -1;
  }
  return result;
}
