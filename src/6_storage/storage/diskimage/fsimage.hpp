// The file level of the disk image layer: images held in host files. Only the generic
// level (diskimage.hpp) calls these.
#pragma once

#include <cstdint>

#include "storage/diskimage/diskimage.hpp"

// Opens the media's file ("r+b", falling back to "rb" and read-only) and probes its type.
// 0, or -1 when the file cannot be opened or is no disk image.
int fsimage_open(disk_image_handle_t *image);
// Closes the stream and frees the error information; the name and media stay. 0 or -1.
int fsimage_close(disk_image_handle_t *image);
// Results as disk_image_get_sector and disk_image_put_sector.
int fsimage_read_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track, unsigned int sector);
int fsimage_write_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                         unsigned int sector);
// A zeroed DISK_IMAGE_ERROR_INFO_SIZE-byte buffer, and its release (the field becomes null).
void fsimage_error_info_create(filesystem_image_t *media);
void fsimage_error_info_destroy(filesystem_image_t *media);

// The layer's log channels, opened by disk_image_init in this order.
log_channel_t disk_image_log_create(void);   // "Disk Create"
log_channel_t fsimage_log(void);             // "Filesystem Image"
log_channel_t fsimage_log_gcr(void);         // "Filesystem Image GCR"
log_channel_t fsimage_log_probe(void);       // "Filesystem Image Probe"
