// G64 images: the file holds a disk as the GCR bytes a 1541 reads. Header "GCR-1541",
// version 0, the number of half-tracks N (70-84), the maximum track size 7928, then N track
// offsets and N speed entries (0-3 the zone of the whole track, larger the offset of a
// speed map), all little-endian. Only whole tracks are used: track t is half-track entry
// 2 (t - 1). A track record is its 2-byte length (5000-7928) and the track's bytes.
#pragma once

#include <cstdint>

#include "storage/diskimage/diskimage.hpp"

// Fills the handle's gcr_image_t with every track of the file; 0 or -1.
int disk_image_load_gcr(disk_image_handle_t *image);
// One track (1 to the image's tracks) from the file into a 7928-byte buffer: a track the
// file does not hold reads as 0xFF with a length of 6250. 0 or -1.
int disk_image_read_gcr_track(disk_image_handle_t *image, unsigned int track, uint8_t *buf,
                              unsigned int *length);
// Writes one track of `length` bytes (the rest of the 7928-byte buffer is cleared first);
// `speed_zones` (7928 bytes, or null) must hold one zone for the whole track. A track the
// file does not hold yet is appended and entered into the tables. 0 or -1.
int disk_image_store_gcr_track(disk_image_handle_t *image, unsigned int track, unsigned int length,
                               const uint8_t *speed_zones, uint8_t *data);
// The G64 branch of the sector access: 0 or -1.
int fsimage_gcr_read_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track,
                            unsigned int sector);
int fsimage_gcr_write_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                             unsigned int sector);
