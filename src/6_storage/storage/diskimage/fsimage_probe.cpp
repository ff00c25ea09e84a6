// Type probe of image files: see fsimage_probe.hpp. Images are files from strangers: every
// probe checks the size or the header before it takes anything from the file.
#include "storage/diskimage/fsimage_probe.hpp"

#include <cstring>

#include "storage/diskimage/fsimage.hpp"
#include "storage/diskimage/fsimage_gcr.hpp"

namespace {

// Works out an image's format by running the probes one after another until one accepts the file.
// The size probes compare the file length with exact totals and then read the data through, while
// the G64 and KRD probes judge a fixed header. All of them share the handle's single stream, so
// each one positions it again before reading. An accepting probe leaves the type and track count
// on the handle and the error information either filled or removed. A refusing probe may already
// have set type and tracks, so they mean something only after success.
constexpr uint8_t krd_magic[4] = {0x43, 0x15, 0x41, 0x64};

// Leaves the stream at its end, so a caller has to seek before reading. A failure gives -1, which
// equals none of the sizes the probes look for.
long file_length(FILE *f) {
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  return std::ftell(f);
}

void log_recognised(const disk_image_handle_t *image, const char *format) {
  log_message(fsimage_log_probe(), "%s disk image recognised: %s, %d tracks%s", format, image->media->name,
              static_cast<int>(image->tracks), image->read_only ? " (read only)." : ".");
}

// Reads `count` error bytes from `offset`; false when they are not all there.
bool read_error_info(disk_image_handle_t *image, long offset, unsigned int count) {
  filesystem_image_t *media = image->media;
  // The buffer is created before the read and destroyed again on a short read, so the image never
  // keeps half-filled error information.
  fsimage_error_info_create(media);
  if (std::fseek(media->stream, offset, SEEK_SET) != 0 ||
      std::fread(media->error_info, 1, count, media->stream) != count) {
    fsimage_error_info_destroy(media);
    return false;
  }
  return true;
}

// The block-counting probes: the length must match, then every block must be readable.
// `limit` stops the count on a file that grows under the probe; `too_large` is what is
// logged then (null: nothing).
bool probe_blocks(disk_image_handle_t *image, disk_image_type type, unsigned int tracks, unsigned int blocks,
                  unsigned int limit, const char *too_large) {
  FILE *f = image->media->stream;
  // Set before the blocks are counted, so a failed count leaves them behind for a later matching
  // probe to overwrite.
  image->type = type;
  image->tracks = tracks;
  std::rewind(f);
  uint8_t block[256];
  unsigned int count = 0;
  while (count < limit && std::fread(block, 1, 256, f) == 256) count++;
  if (count == limit && too_large) log_error(fsimage_log_probe(), "%s", too_large);
  if (count < blocks) {
    log_error(fsimage_log_probe(), "Cannot read block %d.", static_cast<int>(count));
    return false;
  }
  // A count above `blocks` but below `limit` is refused as well, without a message.
  return count == blocks;
}

}  // namespace

int fsimage_probe_d64(disk_image_handle_t *image) {
  filesystem_image_t *media = image->media;
  long length = file_length(media->stream);
  unsigned int tracks = 0, blocks = 0;
  bool errors = false;
  for (unsigned int t = 35; t <= 42; t++) {
    // 35 tracks make 683 blocks and each further track adds 17. For 40 tracks that is 683 + 85 =
    // 768 blocks, so 196608 bytes, or 197376 with one error byte per block. No length fits two
    // track counts.
    unsigned int b = 683 + 17 * (t - 35);
    if (length == static_cast<long>(b) * 256 || length == static_cast<long>(b) * 257) {
      tracks = t;
      blocks = b;
      errors = length == static_cast<long>(b) * 257;
      break;
    }
  }
  if (tracks == 0) return 0;
  std::rewind(media->stream);
  uint8_t chunk[4096];
  long left = length;
  while (left > 0) {
    // The last read is cut to what remains: 174848 bytes are 42 full chunks and one of 2816.
    size_t want = left > static_cast<long>(sizeof chunk) ? sizeof chunk : static_cast<size_t>(left);
    if (std::fread(chunk, 1, want, media->stream) != want) {
      log_error(fsimage_log_probe(), "Cannot read D64 image.");
      return 0;
    }
    left -= static_cast<long>(want);
  }
  image->type = DISK_IMAGE_TYPE_D64;
  image->tracks = tracks;
  // Dropped first, so a D64 without error bytes does not keep those of an earlier image.
  fsimage_error_info_destroy(media);
  if (errors && !read_error_info(image, static_cast<long>(blocks) * 256, blocks)) return 0;
  log_recognised(image, "D64");
  return 1;
}

int fsimage_probe_d67(disk_image_handle_t *image) {
  // 690 blocks of 256 bytes; a count of 691 can only come from a file that grew after it was
  // measured.
  if (file_length(image->media->stream) != 176640) return 0;
  if (!probe_blocks(image, DISK_IMAGE_TYPE_D67, 35, 690, 691, "Disk image too large")) return 0;
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "D67");
  return 1;
}

int fsimage_probe_d71(disk_image_handle_t *image) {
  long length = file_length(image->media->stream);
  if (length != 349696 && length != 351062) return 0;
  // The limit equals the block count because the longer form has 1366 error bytes after the
  // blocks. Without it they would be counted as five more blocks and the image refused.
  if (!probe_blocks(image, DISK_IMAGE_TYPE_D71, 70, 1366, 1366, nullptr)) return 0;
  fsimage_error_info_destroy(image->media);
  if (length == 351062 && !read_error_info(image, 349696, 1366)) return 0;
  log_recognised(image, "D71");
  return 1;
}

int fsimage_probe_d81(disk_image_handle_t *image) {
  if (file_length(image->media->stream) != 819200) return 0;
  if (!probe_blocks(image, DISK_IMAGE_TYPE_D81, 80, 3200, 3214, "Disk image too large.")) return 0;
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "D81");
  return 1;
}

int fsimage_probe_d80(disk_image_handle_t *image) {
  if (file_length(image->media->stream) != 533248) return 0;
  if (!probe_blocks(image, DISK_IMAGE_TYPE_D80, 77, 2083, 2090, "Disk image too large.")) return 0;
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "D80");
  return 1;
}

int fsimage_probe_d82(disk_image_handle_t *image) {
  if (file_length(image->media->stream) != 1066496) return 0;
  if (!probe_blocks(image, DISK_IMAGE_TYPE_D82, 154, 4166, 4173, "Disk image too large.")) return 0;
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "D82");
  return 1;
}

int fsimage_probe_g64(disk_image_handle_t *image) {
  FILE *f = image->media->stream;
  uint8_t header[32];
  if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(header, 1, sizeof header, f) != sizeof header) {
    log_error(fsimage_log_probe(), "Cannot read image header.");
    return 0;
  }
  // Refused silently, because the file may still be a KRD image.
  if (std::memcmp(header, "GCR-1541", 8) != 0) return 0;
  if (header[8] != 0) {
    log_error(fsimage_log_probe(), "Import GCR: Unknown GCR image version %i.", header[8]);
    return 0;
  }
  if (header[9] < 70 || header[9] > 84) {
    log_error(fsimage_log_probe(), "Import GCR: Invalid number of tracks (%i).", header[9]);
    return 0;
  }
  // Low byte first: 0xF8 and 0x1E give 0x1EF8, which is 7928.
  unsigned int track_size = header[10] | (header[11] << 8);
  if (track_size != 7928) {
    log_error(fsimage_log_probe(), "Import GCR: Invalid track field number %i.", static_cast<int>(track_size));
    return 0;
  }
  image->type = DISK_IMAGE_TYPE_G64;
  // Half-tracks become whole tracks, so 84 gives 42, and an odd 71 gives 35.
  image->tracks = header[9] / 2u;
  // Track data is loaded only when the handle has a GCR buffer; if loading fails, the file is not
  // accepted.
  if (image->gcr && disk_image_load_gcr(image) < 0) return 0;
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "GCR");
  return 1;
}

int fsimage_probe_krd(disk_image_handle_t *image) {
  FILE *f = image->media->stream;
  uint8_t header[64];
  std::rewind(f);
  if (std::fread(header, 1, sizeof header, f) != sizeof header) return 0;
  // The byte at 7 is the track count, and 42 is the highest one accepted.
  if (std::memcmp(header, krd_magic, 4) != 0 || header[7] >= 43) return 0;
  image->type = DISK_IMAGE_TYPE_KRD;
  image->tracks = header[7];
  fsimage_error_info_destroy(image->media);
  log_recognised(image, "KRD");
  return 1;
}

int fsimage_probe(disk_image_handle_t *image) {
  if (!image || !image->media || !image->media->stream) return -1;
  // The chain stops at the first probe returning 1. Sizes come before headers, so a file of
  // exactly a D64 length is taken as D64 whatever its first bytes say.
  if (fsimage_probe_d64(image) || fsimage_probe_d67(image) || fsimage_probe_d71(image) ||
      fsimage_probe_d81(image) || fsimage_probe_d80(image) || fsimage_probe_d82(image) ||
      fsimage_probe_g64(image) || fsimage_probe_krd(image))
    return 0;
  return -1;
}
