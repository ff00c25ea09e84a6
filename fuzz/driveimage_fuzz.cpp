// Fuzz target for a disk image in a true drive: an image file built from arbitrary bytes
// (a D64 or D71 of every size the probe knows, error information included, or the bytes as
// a whole G64 or KRD file) is attached to a 1541 or 1571 unit, converted into GCR tracks,
// every track is marked changed and written back under the extension policy the input
// picks, the head is stepped over the whole range, and the image is detached again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/lib.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveimage.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/gcr.hpp"
#include "fuzz_snapshot.hpp"
#include "fuzz_work_dir.hpp"

namespace {

constexpr size_t block_sizes[] = {174848, 175531, 196608, 197376, 349696, 351062};

const std::string &input_path() {
  static std::string path = [] {
    disk_image_init();
    drive_alloc_units();
    drive_units[0]->drive->gcr = gcr_alloc_image();
    return okra_fuzz::work_dir("driveimage") + "/input";
  }();
  return path;
}

void write_input(const uint8_t *data, size_t size) {
  std::vector<uint8_t> file;
  if (data[0] & 0x40) {
    file.assign(data + 1, data + size);
  } else {
    file.assign(block_sizes[(data[0] & 0x0f) % (sizeof block_sizes / sizeof block_sizes[0])], 0);
    size_t n = size - 1 < file.size() ? size - 1 : file.size();
    std::memcpy(file.data(), data + 1, n);
    size_t tail = n < 1400 ? n : 1400;
    std::memcpy(file.data() + file.size() - tail, data + 1 + n - tail, tail);
  }
  if (!okra_fuzz::write_bytes(input_path(), file.data(), file.size())) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const std::string &path = input_path();
  write_input(data, size);
  drive_state_t *d = drive_units[0]->drive;
  d->type = (data[0] & 0x80) ? DRIVE_TYPE_1571 : DRIVE_TYPE_1541;
  d->extend_policy = (data[0] >> 4) & 3;
  d->half_track = 36;
  d->track_size = 0;
  d->log = LOG_CHANNEL_NONE;
  disk_image_handle_t *image = disk_image_alloc();
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(path.c_str()));
  if (disk_image_open_media(image) == 0) {
    driveimage_attach_to_unit(image, 8);
    for (int half = 0; half <= 150; half += 2) {
      drive_set_half_track(half, d);
      d->track_dirty = 1;
      drive_gcr_track_write_back(d);
      d->track_dirty = 0;
    }
    drive_move_head(-200, d);
    driveimage_detach_from_unit(image, 8);
    disk_image_close_media(image);
  }
  disk_image_media_delete(image);
  disk_image_free(image);
  return 0;
}
