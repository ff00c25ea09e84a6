// Disk image layer, generic level: geometry, handles and the dispatch on the device kind.
#include "storage/diskimage/diskimage.hpp"

#include "base/lib.hpp"
#include "storage/diskimage/fsimage.hpp"

namespace {

// Turns a track and sector into a block index with fixed geometry tables, and hands opening,
// closing and sector access to the fsimage functions once the handle is known to be a host file.
// The usual path is a cleared handle, its device and media, a name, then open, sector access and
// close; media and handle are released last, in two separate steps. The log channels are shared
// with the file-level code through small accessors and stay LOG_CHANNEL_NONE until disk_image_init
// has run.
log_channel_t access_log = LOG_CHANNEL_NONE;
log_channel_t create_log = LOG_CHANNEL_NONE;
log_channel_t fs_log = LOG_CHANNEL_NONE;
log_channel_t gcr_log = LOG_CHANNEL_NONE;
log_channel_t probe_log = LOG_CHANNEL_NONE;

// Sectors per track, index = track number (0 unused).
constexpr uint8_t sectors_1541[43] = {0,  21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
                                      21, 21, 21, 19, 19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18,
                                      18, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17};
// Differs from the 1541 map on tracks 18 to 24, which hold 20 sectors instead of 19, and ends at
// track 35: 357 + 140 + 108 + 85 = 690 blocks in all.
constexpr uint8_t sectors_2040[36] = {0,  21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
                                      21, 21, 21, 21, 21, 20, 20, 20, 20, 20, 20, 20, 18,
                                      18, 18, 18, 18, 18, 17, 17, 17, 17, 17};

// Covers one side; tracks 78 to 154 must be folded back to 1 to 77 first. A side adds up to 39 *
// 29 + 14 * 27 + 11 * 25 + 13 * 23 = 2083 blocks.
constexpr unsigned int sectors_8050(unsigned int track) {
  return track <= 39 ? 29 : track <= 53 ? 27 : track <= 64 ? 25 : 23;
}

// The index is zero-based: 16 is track 17, the last one in zone 3. The limits fall where
// sectors_1541 changes its sector count.
constexpr unsigned int zone_1541(unsigned int track_index) {
  return track_index < 17 ? 3 : track_index < 24 ? 2 : track_index < 30 ? 1 : 0;
}

// Blocks on the tracks before `track` of a side mapped by `sectors` (1-based).
template <typename F>
int blocks_before(unsigned int track, F sectors) {
  // Stops short of `track` itself, so track 1 gives 0 and track 18 of the 1541 map gives 17 * 21 =
  // 357. The caller must have bounded `track`, because the map is read without a check.
  int n = 0;
  for (unsigned int t = 1; t < track; t++) n += static_cast<int>(sectors(t));
  return n;
}

bool is_file_device(const disk_image_handle_t *image) {
  if (image->device == DISK_IMAGE_DEVICE_FS) return true;
  log_error(access_log, "Unknow image device %i.", image->device);
  return false;
}

}  // namespace

// The accessors return the channel's current value, so a copy taken before disk_image_init would
// stay LOG_CHANNEL_NONE.
log_channel_t disk_image_log_create(void) { return create_log; }
log_channel_t fsimage_log(void) { return fs_log; }
log_channel_t fsimage_log_gcr(void) { return gcr_log; }
log_channel_t fsimage_log_probe(void) { return probe_log; }

unsigned int disk_image_track_sectors(disk_image_type type, unsigned int track) {
  unsigned int max;
  // The type is examined twice: this pass finds the last track of the map, so that the lookups
  // below cannot index past their tables.
  switch (type) {
    case DISK_IMAGE_TYPE_KRD:
    case DISK_IMAGE_TYPE_D64:
      max = 42;
      break;
    case DISK_IMAGE_TYPE_D71:
      max = 70;
      break;
    case DISK_IMAGE_TYPE_D67:
      max = 35;
      break;
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
      max = 77;
      break;
    default:
      log_message(access_log, "Unknown disk type %i.  Cannot calculate sectors per track", static_cast<int>(type));
      return 0;
  }
  if (track < 1 || track > max) {
    log_message(access_log, "Track %i exceeds sector map.", static_cast<int>(track));
    return 0;
  }
  switch (type) {
    case DISK_IMAGE_TYPE_D71:
      // Track 36 is the first track of the second side: 36 - 35 = 1, which has 21 sectors.
      return sectors_1541[track > 35 ? track - 35 : track];
    case DISK_IMAGE_TYPE_D67:
      return sectors_2040[track];
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
      return sectors_8050(track);
    default:
      return sectors_1541[track];
  }
}

unsigned int disk_image_zone_of_track_1541(unsigned int track_index) { return zone_1541(track_index); }

unsigned int disk_image_zone_of_track_1571(unsigned int track_index) {
  // The second side starts at index 35, not 36, because the index is the track number minus 1: 35
  // folds to 0 and gives zone 3.
  return zone_1541(track_index >= 35 ? track_index - 35 : track_index);
}

int disk_image_block_number(const disk_image_handle_t *image, unsigned int track, unsigned int sector) {
  // Track 0 has to go here: entry 0 of the tables is only filler, and the D81 formula subtracts 1
  // from an unsigned track.
  if (!image || track == 0) return -1;
  auto s1541 = [](unsigned int t) { return unsigned{sectors_1541[t]}; };
  switch (image->type) {
    case DISK_IMAGE_TYPE_KRD:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_G64:
      // Only the tracks the image holds: a track beyond a shorter file would land on its
      // error information or grow the file past every size the probe knows.
      if (track > 42 || track > image->tracks || sector >= sectors_1541[track]) return -1;
      // Track 18, sector 1 gives 357 + 1 = 358.
      return blocks_before(track, s1541) + static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D71: {
      if (track > 70) return -1;
      unsigned int side_track = track > 35 ? track - 35 : track;
      if (sector >= sectors_1541[side_track]) return -1;
      // 683 is the size of the first side, so track 36, sector 0 is block 683.
      return (track > 35 ? 683 : 0) + blocks_before(side_track, s1541) + static_cast<int>(sector);
    }
    case DISK_IMAGE_TYPE_D81:
      if (track > 80 || sector >= 40) return -1;
      return static_cast<int>((track - 1) * 40 + sector);
    case DISK_IMAGE_TYPE_D67:
      if (track > 35 || sector >= sectors_2040[track]) return -1;
      return blocks_before(track, [](unsigned int t) { return unsigned{sectors_2040[t]}; }) +
             static_cast<int>(sector);
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82: {
      unsigned int max = image->type == DISK_IMAGE_TYPE_D80 ? 77 : 154;
      if (track > max) return -1;
      unsigned int side_track = track > 77 ? track - 77 : track;
      if (sector >= sectors_8050(side_track)) return -1;
      // A D82 continues on its second side after 2083 blocks: track 78, sector 0 is block 2083.
      return (track > 77 ? 2083 : 0) + blocks_before(side_track, sectors_8050) + static_cast<int>(sector);
    }
    default:
      return -1;
  }
}

int disk_image_get_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track, unsigned int sector) {
  if (!image || !buf) return -1;
  if (!is_file_device(image)) return -1;
  return fsimage_read_sector(image, buf, track, sector);
}

int disk_image_put_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                          unsigned int sector) {
  if (!image || !buf) return -1;
  if (!is_file_device(image)) return -1;
  return fsimage_write_sector(image, buf, track, sector);
}

disk_image_handle_t *disk_image_alloc(void) {
  return static_cast<disk_image_handle_t *>(mem_calloc(1, sizeof(disk_image_handle_t)));
}

// Releases the handle alone. Close the stream and delete the media first, as the only path to them
// here is the handle's pointer.
void disk_image_free(disk_image_handle_t *image) { mem_free(image); }

void disk_image_media_new(disk_image_handle_t *image) {
  if (!image || !is_file_device(image)) return;
  // Cleared memory means no stream, no name and no error information, the states the file level
  // tests for. The pointer is overwritten, so the handle should hold no media yet.
  image->media = static_cast<filesystem_image_t *>(mem_calloc(1, sizeof(filesystem_image_t)));
}

// Does not close the stream, so disk_image_close_media comes first. The pointer is cleared at the
// end, which makes a second call harmless.
void disk_image_media_delete(disk_image_handle_t *image) {
  if (!image || !image->media) return;
  mem_free(image->media->name);
  fsimage_error_info_destroy(image->media);
  mem_free(image->media);
  image->media = nullptr;
}

void disk_image_media_set_name(disk_image_handle_t *image, char *name) {
  if (!image || !image->media) {
    // Ownership passes even when there is no media to keep the name, so the caller must not use or
    // free the string after the call.
    mem_free(name);
    return;
  }
  mem_free(image->media->name);
  image->media->name = name;
}

const char *disk_image_media_get_name(const disk_image_handle_t *image) {
  return image && image->media ? image->media->name : nullptr;
}

FILE *disk_image_media_get_file(const disk_image_handle_t *image) {
  return image && image->media ? image->media->stream : nullptr;
}

void disk_image_set_name(disk_image_handle_t *image, char *name) {
  if (!image || image->device != DISK_IMAGE_DEVICE_FS) {
    mem_free(name);
    return;
  }
  disk_image_media_set_name(image, name);
}

const char *disk_image_get_name(const disk_image_handle_t *image) {
  if (!image || image->device != DISK_IMAGE_DEVICE_FS) return nullptr;
  return disk_image_media_get_name(image);
}

int disk_image_open_media(disk_image_handle_t *image) {
  if (!image || !is_file_device(image)) return -1;
  if (!image->media) return -1;
  return fsimage_open(image);
}

int disk_image_close_media(disk_image_handle_t *image) {
  // No image means nothing to close and counts as success, while a handle without media is an
  // error.
  if (!image) return 0;
  if (!is_file_device(image)) return -1;
  if (!image->media) return -1;
  return fsimage_close(image);
}

void disk_image_log_attached(const disk_image_handle_t *image, log_channel_t channel, unsigned int unit,
                             const char *type_name) {
  if (!image || image->device != DISK_IMAGE_DEVICE_FS) return;
  log_message(channel, "Unit %d: %s disk image attached: %s.", static_cast<int>(unit), type_name,
              disk_image_media_get_name(image));
}

void disk_image_log_detached(const disk_image_handle_t *image, log_channel_t channel, unsigned int unit,
                             const char *type_name) {
  if (!image || image->device != DISK_IMAGE_DEVICE_FS) return;
  log_message(channel, "Unit %d: %s disk image detached: %s.", static_cast<int>(unit), type_name,
              disk_image_media_get_name(image));
}

void disk_image_init(void) {
  access_log = log_open("Disk Access");
  create_log = log_open("Disk Create");
  fs_log = log_open("Filesystem Image");
  gcr_log = log_open("Filesystem Image GCR");
  probe_log = log_open("Filesystem Image Probe");
}

int disk_image_resources_register(void) { return 0; }

int disk_image_options_register(void) { return 0; }

void disk_image_release(void) {}
