// Fuzz target for the disk image probe and the G64 reader: an image file from arbitrary
// bytes is opened, its sectors read and one written, directly and through a true drive's
// GCR tracks. The first input byte picks the file: below 0x80 the rest of the input is the
// whole file (G64, KRD and sizes of no type); otherwise the rest is laid into a zero file
// of one of the block images' sizes, its head at the start and its tail at the end (where
// the error information lies), so every block probe and the error mapping run too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/lib.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/diskimage/fsimage_gcr.hpp"
#include "storage/gcr.hpp"
#include "fuzz_snapshot.hpp"
#include "fuzz_work_dir.hpp"

namespace {

constexpr size_t block_sizes[] = {174848, 175531, 196608, 197376, 206114, 176640, 349696,
                                  351062, 819200, 533248, 1066496, 64 + 683 * 256};

const std::string &input_path() {
  static std::string path = [] {
    disk_image_init();
    return okra_fuzz::work_dir("disk-image") + "/input";
  }();
  return path;
}

gcr_image_t *drive_tracks() {
  static gcr_image_t *gcr = gcr_alloc_image();
  return gcr;
}

void write_input(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file;
  if (size == 0 || data[0] < 0x80) {
    if (size) file.assign(data + 1, data + size);
  } else {
    file.assign(block_sizes[data[0] % (sizeof block_sizes / sizeof block_sizes[0])], 0);
    size_t n = size - 1 < file.size() ? size - 1 : file.size();
    std::memcpy(file.data(), data + 1, n);
    size_t tail = n < 1400 ? n : 1400;
    std::memcpy(file.data() + file.size() - tail, data + 1 + n - tail, tail);
  }
  if (!okra_fuzz::write_bytes(input_path(), file.data(), file.size())) abort();
}

unsigned int sectors_on(const disk_image_handle_t *image, unsigned int track) {
  if (image->type == DISK_IMAGE_TYPE_D81) return 40;
  disk_image_type type = image->type == DISK_IMAGE_TYPE_G64 ? DISK_IMAGE_TYPE_D64 : image->type;
  if (type == DISK_IMAGE_TYPE_D82 && track > 77) track -= 77;
  return disk_image_track_sectors(type, track);
}

void exercise(disk_image_handle_t *image, const uint8_t *data, size_t size, bool every_sector) {
  uint8_t buf[256];
  for (unsigned int t = 0; t <= image->tracks + 1; t++) {
    unsigned int n = sectors_on(image, t);
    for (unsigned int s = 0; s <= n; s++) {
      disk_image_get_sector(image, buf, t, s);
      if (!every_sector) break;
    }
  }
  // One write, to a track and sector the input chooses.
  unsigned int t = size > 1 ? data[1] % (image->tracks + 2) : 1;
  unsigned int s = size > 2 ? data[2] % 42 : 0;
  std::memset(buf, size > 3 ? data[3] : 0, sizeof buf);
  disk_image_put_sector(image, buf, t, s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_input(data, size);
  disk_image_handle_t *image = disk_image_alloc();
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(input_path().c_str()));
  if (disk_image_open_media(image) == 0) {
    // Block images are read a sector per track; a G64's tracks are read from the file.
    exercise(image, data, size, false);
    if (image->type == DISK_IMAGE_TYPE_G64) {
      image->gcr = drive_tracks();
      if (disk_image_load_gcr(image) == 0) exercise(image, data, size, true);
      uint8_t track[GCR_MAX_TRACK_SIZE];
      unsigned int length = 0;
      if (disk_image_read_gcr_track(image, 1, track, &length) == 0)
        disk_image_store_gcr_track(image, image->tracks, length, nullptr, track);
      image->gcr = nullptr;
    }
    disk_image_close_media(image);
  }
  disk_image_media_delete(image);
  disk_image_free(image);
  return 0;
}
