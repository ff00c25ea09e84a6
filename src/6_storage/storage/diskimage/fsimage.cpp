// Disk image layer, file level: opening, closing and sector access of images held in host
// files, through the compressed-file layer.
#include "storage/diskimage/fsimage.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "core/zfile.hpp"
#include "storage/diskimage/fsimage_gcr.hpp"
#include "storage/diskimage/fsimage_probe.hpp"

namespace {

// CBM DOS error number of each error byte 0-16; larger bytes mean no error.
constexpr int error_byte_result[17] = {0, 0, 20, 21, 22, 23, 0, 25, 26, 27, 28, 29, 0, 0, 0, 74, 24};

// True for types stored as a plain run of 256-byte blocks, which block_offset can address. G64 is
// left out because its sectors lie inside encoded tracks; the sector functions branch off for it
// before asking here.
bool block_type(disk_image_type type) {
  switch (type) {
    case DISK_IMAGE_TYPE_KRD:
    case DISK_IMAGE_TYPE_D64:
    case DISK_IMAGE_TYPE_D71:
    case DISK_IMAGE_TYPE_D81:
    case DISK_IMAGE_TYPE_D67:
    case DISK_IMAGE_TYPE_D80:
    case DISK_IMAGE_TYPE_D82:
      return true;
    default:
      return false;
  }
}

// Block 357, track 18 sector 0 of a D64, starts at 357 * 256 = 91392; in a KRD it starts 64 bytes
// later, at 91456.
long block_offset(const disk_image_handle_t *image, int block) {
  return static_cast<long>(block) * 256 + (image->type == DISK_IMAGE_TYPE_KRD ? 64 : 0);
}

}  // namespace

void fsimage_error_info_create(filesystem_image_t *media) {
  // Releasing the old buffer first allows repeated calls on one media. The field must therefore be
  // null or a valid buffer on entry.
  fsimage_error_info_destroy(media);
  media->error_info = static_cast<uint8_t *>(mem_calloc(1, DISK_IMAGE_ERROR_INFO_SIZE));
}

void fsimage_error_info_destroy(filesystem_image_t *media) {
  if (!media) return;
  mem_free(media->error_info);
  media->error_info = nullptr;
}

// Needs a media object, which disk_image_open_media has checked. A second open is refused and
// leaves the first stream in place; the later failures leave the stream null, so the handle can be
// opened again.
int fsimage_open(disk_image_handle_t *image) {
  filesystem_image_t *media = image->media;
  if (!media->name) {
    log_error(fsimage_log(), "Cannot open file `%s'.", "");
    return -1;
  }
  if (media->stream) {
    log_error(fsimage_log(), "Cannot open file `%s'.", media->name);
    return -1;
  }
  if (!image->read_only) {
    media->stream = zfile_open(media->name, "r+b");
    if (!media->stream) {
      media->stream = zfile_open(media->name, "rb");
      // Records the fall-back so that fsimage_write_sector refuses a write before it touches the
      // stream. Closing does not reset the flag, so the next open of this handle goes straight to
      // "rb".
      if (media->stream) image->read_only = 1;
    }
  } else {
    media->stream = zfile_open(media->name, "rb");
  }
  if (!media->stream) {
    log_error(fsimage_log(), "Cannot open file `%s'.", media->name);
    return -1;
  }
  // The probe needs the open stream, so a file it does not recognise has to be closed again here,
  // together with any error information attached by then.
  if (fsimage_probe(image) < 0) {
    zfile_close(media->stream);
    media->stream = nullptr;
    fsimage_error_info_destroy(media);
    log_message(fsimage_log(), "Unknown disk image `%s'.", media->name);
    return -1;
  }
  return 0;
}

int fsimage_close(disk_image_handle_t *image) {
  filesystem_image_t *media = image->media;
  if (!media->stream) {
    log_error(fsimage_log(), "Cannot close file `%s'.", media->name ? media->name : "");
    return -1;
  }
  // A packed image is written back here: its failure must reach the caller.
  const int closed = zfile_close(media->stream);
  // Done before the result is examined: even after a failed write-back the handle counts as closed
  // and can be opened anew.
  media->stream = nullptr;
  fsimage_error_info_destroy(media);
  if (closed != 0) {
    log_error(fsimage_log(), "Cannot write back `%s'.", media->name ? media->name : "");
    return -1;
  }
  return 0;
}

int fsimage_read_sector(disk_image_handle_t *image, uint8_t *buf, unsigned int track, unsigned int sector) {
  filesystem_image_t *media = image->media;
  if (!media || !media->stream) {
    log_error(fsimage_log(), "Attempt to read without disk image.");
    return 74;
  }
  if (image->type == DISK_IMAGE_TYPE_G64) {
    // A sector the 1541 map does not have is outside the geometry, as for the block images.
    if (disk_image_block_number(image, track, sector) < 0) {
      log_error(fsimage_log(), "Track %i, Sector %i out of bounds.", static_cast<int>(track), static_cast<int>(sector));
      return 66;
    }
    // A sector that belongs to the geometry but cannot be found or decoded in its track gives -1,
    // not 66.
    return fsimage_gcr_read_sector(image, buf, track, sector) < 0 ? -1 : 0;
  }
  if (!block_type(image->type)) {
    log_error(fsimage_log(), "Unknown disk image type %i.  Cannot read sector.", static_cast<int>(image->type));
    return -1;
  }
  int block = disk_image_block_number(image, track, sector);
  if (block < 0) {
    log_error(fsimage_log(), "Track %i, Sector %i out of bounds.", static_cast<int>(track), static_cast<int>(sector));
    return 66;
  }
  // Fewer than 256 bytes, as at the end of a truncated file, count as a failure; buf may then be
  // partly overwritten.
  if (std::fseek(media->stream, block_offset(image, block), SEEK_SET) != 0 ||
      std::fread(buf, 1, 256, media->stream) != 256) {
    log_error(fsimage_log(), "Error reading T:%i S:%i from disk image.", static_cast<int>(track),
              static_cast<int>(sector));
    return -1;
  }
  // The data is already in buf at this point, so a block marked as bad is still delivered along
  // with its error number.
  if (!media->error_info || static_cast<unsigned int>(block) >= DISK_IMAGE_ERROR_INFO_SIZE) return 0;
  uint8_t code = media->error_info[block];
  // Byte 5 gives 23 and byte 15 gives 74; 17 and above lie outside the table and give 0.
  return code < 17 ? error_byte_result[code] : 0;
}

int fsimage_write_sector(disk_image_handle_t *image, const uint8_t *buf, unsigned int track,
                         unsigned int sector) {
  filesystem_image_t *media = image->media;
  if (!media || !media->stream) {
    log_error(fsimage_log(), "Attempt to write without disk image.");
    return -1;
  }
  if (image->read_only) {
    log_error(fsimage_log(), "Attempt to write to read-only disk image.");
    return -1;
  }
  // No block number is needed here: the GCR code checks the track and searches it for the sector.
  if (image->type == DISK_IMAGE_TYPE_G64) return fsimage_gcr_write_sector(image, buf, track, sector) < 0 ? -1 : 0;
  if (!block_type(image->type)) {
    log_error(fsimage_log(), "Unknown disk image.  Cannot write sector.");
    return -1;
  }
  int block = disk_image_block_number(image, track, sector);
  if (block < 0) {
    log_error(fsimage_log(), "Track: %i, Sector: %i out of bounds.", static_cast<int>(track), static_cast<int>(sector));
    return -1;
  }
  // The seek also matters for neighbouring blocks, because C requires repositioning when an update
  // stream changes from reading to writing.
  if (std::fseek(media->stream, block_offset(image, block), SEEK_SET) != 0 ||
      std::fwrite(buf, 1, 256, media->stream) != 256) {
    log_error(fsimage_log(), "Error writing T:%i S:%i to disk image.", static_cast<int>(track),
              static_cast<int>(sector));
    return -1;
  }
  // Hands the block to the host now instead of leaving it in the stdio buffer until the close.
  std::fflush(media->stream);
  return 0;
}
