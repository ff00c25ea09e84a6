// Recognising the type of an image file by its size and header, in a fixed order: D64,
// D67, D71, D81, D80, D82, G64, KRD. The first that matches sets the handle's type and
// tracks (and, for a D64 or D71 that carries it, the error information).
#pragma once

#include "storage/diskimage/diskimage.hpp"

// 0 when a format was recognised, -1 otherwise; the handle has an open stream.
int fsimage_probe(disk_image_handle_t *image);
// 1 when the file is of the format.
int fsimage_probe_d64(disk_image_handle_t *image);
int fsimage_probe_d67(disk_image_handle_t *image);
int fsimage_probe_d71(disk_image_handle_t *image);
int fsimage_probe_d81(disk_image_handle_t *image);
int fsimage_probe_d80(disk_image_handle_t *image);
int fsimage_probe_d82(disk_image_handle_t *image);
int fsimage_probe_g64(disk_image_handle_t *image);
int fsimage_probe_krd(disk_image_handle_t *image);
