// Blank image files of every type: the block formats all zero (no BAM, no directory; the
// virtual drive formats them), a G64 with every sector of a zero-filled disk in GCR.
#pragma once

#include "storage/diskimage/diskimage.hpp"

// Writes a blank image of the type; 0 or -1 (unknown type, file not writable).
int disk_image_create(const char *name, disk_image_type type);
// Writes a blank G64 into the handle's open stream; 0 or -1.
int disk_image_create_g64(disk_image_handle_t *image);
