// Around the virtual drive: snapshot modules that mark which units had an image, and
// temporary drives (unit 100) on image files that are not attached, for the image lister
// and for creating and formatting new images.
#pragma once

#include "storage/vdrive/vdrive.hpp"

typedef struct snapshot_file_s snapshot_file_t;

// The attach layer's record of units 8 to 11, reached through this record until that
// layer exists; it installs its own. The absent form has no drives (null).
typedef struct vdrive_units_s {
  vdrive_unit_t *(*vdrive_of_unit)(unsigned int unit);
} vdrive_units_t;
void vdrive_set_units(const vdrive_units_t *units);
vdrive_unit_t *vdrive_of_unit(unsigned int unit);

// Empty "VDRIVEIMAGE<unit>" modules (1.0) for the units from `first_unit` to 11 that have
// an image: 0, or -1 when a module cannot be written.
int vdrive_snapshot_write(snapshot_file_t *snapshot, unsigned int first_unit);
// Looks for the modules from `first_unit` on; the first absent (or damaged) one ends the
// walk, a newer version is logged. The modules restore nothing, so the drives stay as they
// are whatever the file holds. 0.
int vdrive_snapshot_read(snapshot_file_t *snapshot, unsigned int first_unit);

vdrive_unit_t *vdrive_internal_open_unit(const char *name, unsigned int unit, int read_only);
int vdrive_internal_close_unit(vdrive_unit_t *vdrive);
int vdrive_internal_format(const char *name, const char *disk_name);
int vdrive_internal_new_image(const char *name, const char *disk_name, unsigned int type);
// The BAM blocks-free figure of unit 8-11 reloaded from its image (true drives may have
// written it): 0, or -1 without a drive.
int vdrive_bam_reload_unit(unsigned int unit);
// The two ID bytes of unit 8-11's disk: 0, or -1.
int vdrive_bam_copy_disk_id(unsigned int unit, uint8_t *out);
