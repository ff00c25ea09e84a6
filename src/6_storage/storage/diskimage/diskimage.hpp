// The disk image layer: every part of the system that touches the sectors of a disk image
// (virtual drive, true drives, floppy controllers, monitor, directory lister) goes through
// it. It knows the image types and their geometry, turns a track and sector into a block
// of the image file, opens image files read-write with a read-only fall-back and turns the
// error information some images carry into CBM DOS error numbers.
//
// Two levels: the disk_image_... operations dispatch on the device kind of an image; the
// fsimage_... operations (fsimage.hpp) do the work for images held in host files, the only
// kind there is. Tracks count from 1, sectors from 0; a two-sided image counts its tracks
// on through the second side (36-70 for a D71, 78-154 for a D82).
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/log.hpp"

struct gcr_image_s;
typedef struct gcr_image_s gcr_image_t;

// The type of an image.
typedef unsigned int disk_image_type;
constexpr disk_image_type DISK_IMAGE_TYPE_KRD = 0;   // 1541 disk behind a 64-byte header
constexpr disk_image_type DISK_IMAGE_TYPE_G64 = 100;  // GCR tracks
constexpr disk_image_type DISK_IMAGE_TYPE_D64 = 1541;
constexpr disk_image_type DISK_IMAGE_TYPE_D71 = 1571;
constexpr disk_image_type DISK_IMAGE_TYPE_D81 = 1581;
constexpr disk_image_type DISK_IMAGE_TYPE_D67 = 2040;
constexpr disk_image_type DISK_IMAGE_TYPE_D80 = 8050;
constexpr disk_image_type DISK_IMAGE_TYPE_D82 = 8250;

// Device kinds: only image files exist (2 would be a raw drive, which Linux hosts lack).
constexpr int DISK_IMAGE_DEVICE_FS = 0;
constexpr int DISK_IMAGE_DEVICE_RAW = 2;

// One error byte per block of the largest image.
constexpr unsigned int DISK_IMAGE_ERROR_INFO_SIZE = 4166;

// The media of an image file.
typedef struct filesystem_image_s {
  FILE *stream;      // from zfile_open, or null while closed
  char *name;        // owned
  uint8_t *error_info;  // null, or DISK_IMAGE_ERROR_INFO_SIZE bytes (D64 and D71 only)
} filesystem_image_t;

// One open disk image.
typedef struct disk_image_s {
  filesystem_image_t *media;  // owned
  // Set by the caller to ask for read-only access; set by opening when the file could only
  // be read.
  int read_only;
  int device;
  disk_image_type type;
  unsigned int tracks;  // set by the type probe
  // The GCR tracks of the true drive that holds the image, or null; G64 sector accesses
  // then read and write the drive's tracks (and the file) instead of the file alone.
  gcr_image_t *gcr;
} disk_image_handle_t;

// Geometry. Sectors on a track of a type (1541 map for types 0 and 1541, 1571 map, 2040
// map, 8050 map for 8050 and 8250), or 0 with a log line for other types (G64 callers
// ask for 1541) and for tracks beyond the map.
unsigned int disk_image_track_sectors(disk_image_type type, unsigned int track);
// Speed zone (0-3) of a track; the argument is the track number minus 1, kept inside the
// map (42 entries, 70 for the 1571) by the caller.
unsigned int disk_image_zone_of_track_1541(unsigned int track_index);
unsigned int disk_image_zone_of_track_1571(unsigned int track_index);
// The block index of a sector in the image, or -1 outside the image's geometry.
int disk_image_block_number(const disk_image_handle_t *image, unsigned int track, unsigned int sector);

// Sector access with a 256-byte buffer. A read gives 0, the CBM DOS error number of the
// block's error information (the buffer is filled then too), 66 for a track or sector
// outside the geometry, 74 when no file is open, or -1 for any other failure.
int disk_image_get_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track, unsigned int sector);
// 0 or -1; the stream is flushed after every successful write.
int disk_image_put_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                          unsigned int sector);

// Handles and media. A new handle is cleared; the owner sets the device, the read-only
// wish and a name before opening.
disk_image_handle_t *disk_image_alloc(void);
void disk_image_free(disk_image_handle_t *image);
void disk_image_media_new(disk_image_handle_t *image);
void disk_image_media_delete(disk_image_handle_t *image);
// The media takes ownership of the heap string.
void disk_image_media_set_name(disk_image_handle_t *image, char *name);
const char *disk_image_media_get_name(const disk_image_handle_t *image);
FILE *disk_image_media_get_file(const disk_image_handle_t *image);
// As above for images of device 0 only; other kinds are ignored and have no name.
void disk_image_set_name(disk_image_handle_t *image, char *name);
const char *disk_image_get_name(const disk_image_handle_t *image);
// Opens the named file and recognises its type; 0 or -1.
int disk_image_open_media(disk_image_handle_t *image);
// 0 or -1; a null image gives 0.
int disk_image_close_media(disk_image_handle_t *image);
// "Unit %d: %s disk image attached: %s." (and detached) on the caller's channel.
void disk_image_log_attached(const disk_image_handle_t *image, log_channel_t channel, unsigned int unit,
                             const char *type_name);
void disk_image_log_detached(const disk_image_handle_t *image, log_channel_t channel, unsigned int unit,
                             const char *type_name);

// Life cycle: init opens the layer's five log channels; the layer has no settings or
// options and nothing to release.
void disk_image_init(void);
int disk_image_resources_register(void);
int disk_image_options_register(void);
void disk_image_release(void);
