// Virtual drive core: the unit record, format geometry, attaching and detaching an image,
// sector access and the last-read sector that autostart asks for.
#include "storage/vdrive/vdrive.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "storage/vdrive/vdrive_log.hpp"

// These channels are shared by the parts of the virtual drive. Until vdrive_init opens them they
// hold LOG_CHANNEL_NONE.
log_channel_t vdrive_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_command_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_dir_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_iec_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_internal_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_rel_log = LOG_CHANNEL_NONE;
log_channel_t vdrive_snapshot_log = LOG_CHANNEL_NONE;

namespace {

// One store for all units, not one per unit: a sector recorded for one drive replaces that of
// another.
unsigned int last_track, last_sector;
uint8_t last_data[256];

// Keeps the message below to one line however often ROM bytes are asked for. It is not reset when
// services are set or taken away.
bool rom_said = false;

int absent_rom_byte(unsigned int, uint16_t, uint8_t *) {
  if (!rom_said) log_message(vdrive_log, "No drive ROM is available to the virtual drive.");
  rom_said = true;
  return -1;
}

// Does nothing, but gives the table a callable entry, so callers need no null test.
void absent_write_back(void) {
}

const vdrive_drive_services_t drive_services_absent = {
    .rom_byte = absent_rom_byte,
    .write_back = absent_write_back,
};

// Never null: vdrive_set_drive_services turns a null argument back into the absent table.
const vdrive_drive_services_t *drive_services = &drive_services_absent;

// Image type, format code and the name the attach log uses.
struct image_kind_t {
  disk_image_type type;
  unsigned int format;
  const char *name;
};

// Several image types can share a format: KRD, D64 and G64 all use the 1541 geometry. A type
// missing from this table can be neither attached nor detached.
constexpr image_kind_t image_kinds[] = {
    {DISK_IMAGE_TYPE_KRD, VDRIVE_IMAGE_FORMAT_1541, "KRD"}, {DISK_IMAGE_TYPE_D64, VDRIVE_IMAGE_FORMAT_1541, "D64"},
    {DISK_IMAGE_TYPE_D71, VDRIVE_IMAGE_FORMAT_1571, "D71"}, {DISK_IMAGE_TYPE_D81, VDRIVE_IMAGE_FORMAT_1581, "D81"},
    {DISK_IMAGE_TYPE_D67, VDRIVE_IMAGE_FORMAT_2040, "D67"}, {DISK_IMAGE_TYPE_D80, VDRIVE_IMAGE_FORMAT_8050, "D80"},
    {DISK_IMAGE_TYPE_D82, VDRIVE_IMAGE_FORMAT_8250, "D82"}, {DISK_IMAGE_TYPE_G64, VDRIVE_IMAGE_FORMAT_1541, "G64"},
};

// Null for a missing image as well as for an unlisted type, so attaching and detaching need just
// one test.
const image_kind_t *kind_of(const disk_image_handle_t *image) {
  if (!image) return nullptr;
  for (const auto &k : image_kinds)
    if (k.type == image->type) return &k;
  return nullptr;
}

}  // namespace

void vdrive_set_drive_services(const vdrive_drive_services_t *services) {
  drive_services = services ? services : &drive_services_absent;
}

const vdrive_drive_services_t *vdrive_drive_services(void) {
  return drive_services;
}

void vdrive_init(void) {
  vdrive_log = log_open("VDrive");
  vdrive_command_log = log_open("VDriveCommand");
  vdrive_dir_log = log_open("VDriveDIR");
  vdrive_iec_log = log_open("VDriveIEC");
  vdrive_internal_log = log_open("VDrive Internal");
  vdrive_rel_log = log_open("VDriveREL");
  vdrive_snapshot_log = log_open("VDriveSnapshot");
}

// Marks channels 0 to 14 free without closing them or freeing their buffers. The record must have
// been zeroed before its first setup, since the command buffer is allocated only when its pointer
// is null and is reused afterwards.
int vdrive_setup_unit(vdrive_unit_t *vdrive, unsigned int unit) {
  vdrive->unit = unit;
  for (unsigned int i = 0; i < 15; i++) vdrive->buffers[i].mode = VDRIVE_MODE_FREE;
  vdrive_channel_t *c = &vdrive->buffers[15];
  c->mode = VDRIVE_MODE_COMMAND;
  if (!c->buffer) c->buffer = static_cast<uint8_t *>(mem_alloc(256));
  std::memset(c->buffer, 0, 256);
  // The error channel keeps the first error after an OK, so the last code is cleared to let the
  // power-up message 73 in.
  vdrive->last_code = 0;
  vdrive_command_error(vdrive, 73, 0, 0);
  return 0;
}

void vdrive_free_buffers(vdrive_unit_t *vdrive) {
  if (!vdrive) return;
  for (auto &c : vdrive->buffers) {
    mem_free(c.buffer);
    // Cleared so that a later vdrive_setup_unit allocates the command buffer anew instead of using
    // freed memory.
    c.buffer = nullptr;
  }
}

void vdrive_close_all_channels(vdrive_unit_t *vdrive) {
  for (unsigned int i = 0; i < 16; i++) {
    unsigned int mode = vdrive->buffers[i].mode;
    // The command channel is left open, as it belongs to the unit and not to a file on the disk.
    if (mode != VDRIVE_MODE_FREE && mode != VDRIVE_MODE_COMMAND) vdrive_iec_close_channel(vdrive, i);
  }
}

void vdrive_set_geometry(vdrive_unit_t *vdrive) {
  switch (vdrive->image_format) {
    case VDRIVE_IMAGE_FORMAT_1581:
      vdrive->bam_track = 40, vdrive->bam_sector = 0, vdrive->bam_name_offset = 4, vdrive->bam_id_offset = 22;
      vdrive->dir_track = 40, vdrive->dir_sector = 3;
      break;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
      vdrive->bam_track = 39, vdrive->bam_sector = 0, vdrive->bam_name_offset = 6, vdrive->bam_id_offset = 24;
      vdrive->dir_track = 39, vdrive->dir_sector = 1;
      break;
    // Serves the 1541, 1571 and 2040, and also any unknown code. The name and ID offsets count
    // from the start of the BAM sector: 144 is 0x90 and 162 is 0xA2.
    default:
      vdrive->bam_track = 18, vdrive->bam_sector = 0, vdrive->bam_name_offset = 144, vdrive->bam_id_offset = 162;
      vdrive->dir_track = 18, vdrive->dir_sector = 1;
      break;
  }
}

// Format, track count, geometry and image are set before the BAM is loaded, since vdrive_bam_load
// receives nothing but the unit record. An image of unknown type is refused with only the unit
// number changed.
int vdrive_attach_disk(disk_image_handle_t *image, unsigned int unit, vdrive_unit_t *vdrive) {
  vdrive->unit = unit;
  const image_kind_t *kind = kind_of(image);
  if (!kind) return -1;
  disk_image_log_attached(image, vdrive_log, unit, kind->name);
  vdrive->image_format = kind->format;
  // A G64 is always treated as 35 tracks here, whatever track count the image reports.
  vdrive->num_tracks = image->type == DISK_IMAGE_TYPE_G64 ? 35 : image->tracks;
  vdrive_set_geometry(vdrive);
  vdrive->image = image;
  if (vdrive_bam_load(vdrive) != 0) {
    log_error(vdrive_log, "Cannot access BAM.");
    return -1;
  }
  return 0;
}

void vdrive_detach_disk(disk_image_handle_t *image, unsigned int unit, vdrive_unit_t *vdrive) {
  const image_kind_t *kind = kind_of(image);
  if (!kind) return;
  disk_image_log_detached(image, vdrive_log, unit, kind->name);
  // Channels are closed while the image is still set; with a null image, any sector access made
  // during closing would return 74.
  vdrive_close_all_channels(vdrive);
  vdrive->image = nullptr;
}

// Takes the track as given, without checking it against the disk: a 1581 answers 40 for any
// number. Use vdrive_sector_valid when the track itself is in doubt.
int vdrive_sectors_in_track(unsigned int format, unsigned int track) {
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
      return static_cast<int>(disk_image_track_sectors(DISK_IMAGE_TYPE_D64, track));
    case VDRIVE_IMAGE_FORMAT_1571:
      return static_cast<int>(disk_image_track_sectors(DISK_IMAGE_TYPE_D71, track));
    case VDRIVE_IMAGE_FORMAT_1581:
      return 40;
    case VDRIVE_IMAGE_FORMAT_8050:
      return static_cast<int>(disk_image_track_sectors(DISK_IMAGE_TYPE_D80, track));
    case VDRIVE_IMAGE_FORMAT_8250:
      // The second side of an 8250 repeats the layout of the first 77 tracks, so track 78 is
      // looked up as 1 and track 154 as 77.
      return static_cast<int>(disk_image_track_sectors(DISK_IMAGE_TYPE_D80, track > 77 ? track - 77 : track));
    case VDRIVE_IMAGE_FORMAT_2040:
      return static_cast<int>(disk_image_track_sectors(DISK_IMAGE_TYPE_D67, track));
    default:
      log_message(vdrive_log, "Unknown disk type %i.  Cannot calculate max sectors", static_cast<int>(format));
      return -1;
  }
}

int vdrive_disk_half(unsigned int format) {
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
      return 22;
    case VDRIVE_IMAGE_FORMAT_1571:
      return 52;
    case VDRIVE_IMAGE_FORMAT_1581:
      return 40;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
      return 39;
    default:
      log_message(vdrive_log, "Unknown disk type %i.  Cannot calculate disk half.", static_cast<int>(format));
      return -1;
  }
}

void vdrive_set_last_sector(unsigned int track, unsigned int sector, const uint8_t *data) {
  last_track = track;
  last_sector = sector;
  // Copies a full 256 bytes, so data must hold that many. vdrive_get_last_sector hands out a
  // pointer to this copy, whose contents change with the next call here.
  std::memcpy(last_data, data, 256);
}

void vdrive_get_last_sector(unsigned int *track, unsigned int *sector, const uint8_t **data) {
  *track = last_track;
  *sector = last_sector;
  *data = last_data;
}

// Adds up the sectors of tracks 1 to num_tracks: a 1581 image with 80 tracks gives 80 * 40 = 3200.
unsigned int vdrive_total_blocks(const vdrive_unit_t *vdrive) {
  unsigned int total = 0;
  for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
    int n = vdrive_sectors_in_track(vdrive->image_format, t);
    // An unknown format yields -1, which would become a huge number if it were added unsigned.
    if (n > 0) total += static_cast<unsigned int>(n);
  }
  // Never 0, so a chain walk bounded by this still has a limit of one block.
  return total ? total : 1;
}

// Tracks count from 1 and sectors from 0, so with 40 sectors in a track 39 is the last one
// accepted. The test needs num_tracks and image_format, not the image itself.
int vdrive_sector_valid(const vdrive_unit_t *vdrive, unsigned int track, unsigned int sector) {
  if (track < 1 || track > vdrive->num_tracks) return 0;
  int n = vdrive_sectors_in_track(vdrive->image_format, track);
  return n > 0 && sector < static_cast<unsigned int>(n);
}

int vdrive_read_only(const vdrive_unit_t *vdrive) {
  return vdrive->image && vdrive->image->read_only;
}

// A missing image is reported before a bad address. Positive results of the image layer are passed
// on as DOS error numbers, while a negative one becomes 74, drive not ready.
int vdrive_read_sector(vdrive_unit_t *vdrive, uint8_t *buf, unsigned int track, unsigned int sector) {
  if (!vdrive->image) return 74;
  if (!vdrive_sector_valid(vdrive, track, sector)) return 66;
  int rc = disk_image_get_sector(vdrive->image, buf, track, sector);
  if (rc < 0) return 74;
  return rc;
}

int vdrive_write_sector(vdrive_unit_t *vdrive, const uint8_t *buf, unsigned int track, unsigned int sector) {
  if (!vdrive->image) return 74;
  if (!vdrive_sector_valid(vdrive, track, sector)) return 66;
  // A failed write becomes 25, the DOS write error, without the layer's own result.
  return disk_image_put_sector(vdrive->image, buf, track, sector) < 0 ? 25 : 0;
}
