// Snapshot modules of the virtual drives and temporary drives on image files.
#include "storage/vdrive/vdrive_internal.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

vdrive_unit_t *absent_vdrive_of_unit(unsigned int) {
  return nullptr;
}

// This default table lets vdrive_of_unit call through units without a null check, even before a
// real table is set.
const vdrive_units_t units_absent = {
    .vdrive_of_unit = absent_vdrive_of_unit,
};

const vdrive_units_t *units = &units_absent;

constexpr uint8_t SNAP_MAJOR = 1, SNAP_MINOR = 0;

}  // namespace

// The pointer is kept, not the contents, so the table must outlive its use. Null restores the
// default.
void vdrive_set_units(const vdrive_units_t *u) {
  units = u ? u : &units_absent;
}

vdrive_unit_t *vdrive_of_unit(unsigned int unit) {
  if (unit < 8 || unit > 11) return nullptr;
  return units->vdrive_of_unit(unit);
}

// The modules carry no data: a module named VDRIVEIMAGE8 records just that unit 8 has an image.
// Units without one are skipped, and a failed module ends the writing with -1.
int vdrive_snapshot_write(snapshot_file_t *snapshot, unsigned int first_unit) {
  for (unsigned int unit = first_unit; unit <= 11; unit++) {
    vdrive_unit_t *v = vdrive_of_unit(unit);
    if (!v || !v->image) continue;
    char name[32];
    std::snprintf(name, sizeof name, "VDRIVEIMAGE%u", unit);
    snapshot_module_handle_t *m = snapshot_module_new(snapshot, name, SNAP_MAJOR, SNAP_MINOR);
    if (!m) return -1;
    if (snapshot_module_finish(m) < 0) return -1;
  }
  return 0;
}

// Finds the modules by name and stops at the first one missing, which is not an error. A different
// version is logged and accepted, since no contents are read.
int vdrive_snapshot_read(snapshot_file_t *snapshot, unsigned int first_unit) {
  for (unsigned int unit = first_unit; unit <= 11; unit++) {
    char name[32];
    std::snprintf(name, sizeof name, "VDRIVEIMAGE%u", unit);
    uint8_t major = 0, minor = 0;
    snapshot_module_handle_t *m = snapshot_module_find(snapshot, name, &major, &minor);
    if (!m) break;
    if (major > SNAP_MAJOR || minor != SNAP_MINOR)
      log_message(vdrive_snapshot_log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, SNAP_MAJOR,
                  SNAP_MINOR);
    snapshot_module_finish(m);
  }
  return 0;
}

// Units 8 to 11 return the drive already in place and ignore the name. Other numbers build a
// temporary drive on the named file, which the caller must hand to vdrive_internal_close_unit.
vdrive_unit_t *vdrive_internal_open_unit(const char *name, unsigned int unit, int read_only) {
  vdrive_drive_services()->write_back();
  if (unit >= 8 && unit <= 11) return vdrive_of_unit(unit);
  disk_image_handle_t *image = disk_image_alloc();
  image->read_only = read_only;
  image->device = DISK_IMAGE_DEVICE_FS;
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(name));
  if (disk_image_open_media(image) < 0) {
    disk_image_media_delete(image);
    disk_image_free(image);
    log_error(vdrive_internal_log, "Cannot open file `%s'", name);
    return nullptr;
  }
  vdrive_unit_t *v = static_cast<vdrive_unit_t *>(mem_calloc(1, sizeof(vdrive_unit_t)));
  vdrive_setup_unit(v, VDRIVE_TEMPORARY_UNIT);
  // A failed attach is accepted as long as the image is set, so a disk that still has to be
  // formatted can be opened.
  if (vdrive_attach_disk(image, VDRIVE_TEMPORARY_UNIT, v) < 0 && !v->image) {
    // An image type the drive does not know: nothing to list or format.
    disk_image_close_media(image);
    disk_image_media_delete(image);
    disk_image_free(image);
    vdrive_free_buffers(v);
    mem_free(v);
    return nullptr;
  }
  return v;
}

int vdrive_internal_close_unit(vdrive_unit_t *vdrive) {
  if (!vdrive) return -1;
  if (vdrive->unit >= 8 && vdrive->unit <= 11) return 0;
  // The image is still needed after the detach, so its pointer is fetched first.
  disk_image_handle_t *image = vdrive->image;
  vdrive_detach_disk(image, vdrive->unit, vdrive);
  int rc = 0;
  if (image) {
    // A failed close still frees handle and record: nothing else would.
    rc = disk_image_close_media(image) < 0 ? -1 : 0;
    disk_image_media_delete(image);
    disk_image_free(image);
  }
  vdrive_free_buffers(vdrive);
  mem_free(vdrive);
  return rc;
}

// Unit 0 selects a temporary, writable drive. "GAMES" becomes the command "N:GAMES", and a missing
// or empty name becomes a single space. The drive is closed even after a failed format, and either
// failure gives -1.
int vdrive_internal_format(const char *name, const char *disk_name) {
  vdrive_unit_t *v = vdrive_internal_open_unit(name, 0, 0);
  if (!v) return -1;
  char *command = mem_sprintf("N:%s", disk_name && *disk_name ? disk_name : " ");
  int rc = vdrive_command_format(v, command);
  mem_free(command);
  int closed = vdrive_internal_close_unit(v);
  return rc != 0 || closed != 0 ? -1 : 0;
}

// The created file stays in place when formatting it fails.
int vdrive_internal_new_image(const char *name, const char *disk_name, unsigned int type) {
  if (cbmdisk_create_image(name, type) < 0) return -1;
  return vdrive_internal_format(name, disk_name);
}

int vdrive_bam_reload_unit(unsigned int unit) {
  vdrive_unit_t *v = vdrive_of_unit(unit);
  if (!v || !v->image) return -1;
  return vdrive_bam_load(v);
}

// Copies the first two ID bytes from the BAM in memory, so out needs room for two.
int vdrive_bam_copy_disk_id(unsigned int unit, uint8_t *out) {
  vdrive_unit_t *v = vdrive_of_unit(unit);
  if (!v || !out) return -1;
  out[0] = v->bam[v->bam_id_offset];
  out[1] = v->bam[v->bam_id_offset + 1];
  return 0;
}
