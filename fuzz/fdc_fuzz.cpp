// Fuzz target for the dual drives' disk controller under what the DOS puts in the memory
// it shares with it: the first byte picks the type (2040, 4040, 8050, 8250, 1001), the
// image (D64, D67 or D80, read-only or not) and whether the DOS's format code and restart
// code are in place; the rest fills the 4 KB (job bytes, headers, zone bytes, buffers).
// The controller's polls then run every pending job; results, the head and every access
// must stay within their bounds. The tail of the input is also read as an "FDC0" module.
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
#include "drive/drivecpu.hpp"
#include "drive/dualdrive_fdc.hpp"
#include "fuzz_snapshot.hpp"
#include "storage/diskimage/diskimage.hpp"

namespace {

struct image_kind_t {
  const char *tag;
  size_t size;
};
constexpr image_kind_t kinds[3] = {{"d64", 174848}, {"d67", 176640}, {"d80", 533248}};
constexpr int types[5] = {DRIVE_TYPE_2040, DRIVE_TYPE_4040, DRIVE_TYPE_8050, DRIVE_TYPE_8250, DRIVE_TYPE_1001};

std::string image_path(int k) { return okra_fuzz::work_dir("fdc") + "/image." + kinds[k].tag; }

const std::string &module_path() {
  static const std::string path = okra_fuzz::snapshot_scratch_path("fdc");
  return path;
}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  disk_image_init();
  drive_alloc_units();
  drivecpu_init_units();
}

// A fresh image file of the kind, every sector $55.
disk_image_handle_t *open_image(int k, bool read_only) {
  const std::string path = image_path(k);
  std::vector<uint8_t> bytes(kinds[k].size, 0x55);
  if (!okra_fuzz::write_bytes(path, bytes.data(), bytes.size())) abort();
  disk_image_handle_t *image = disk_image_alloc();
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(path.c_str()));
  image->read_only = read_only ? 1 : 0;
  if (disk_image_open_media(image) < 0) abort();
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  setup_once();
  const uint8_t mode = data[0];
  const int type = types[(mode & 7) % 5];
  const bool family8050 = type == DRIVE_TYPE_8050 || type == DRIVE_TYPE_8250 || type == DRIVE_TYPE_1001;
  const int k = family8050 ? 2 : ((mode >> 3) & 1);
  drive_unit_t *unit = drive_units[0];
  unit->drive->type = type;
  fdc_reset_for_type(0, type);
  fdc_record_t *rec = fdc_record(0);
  // Only a read-only image on most runs: a format of a writable one writes the whole disk.
  disk_image_handle_t *image = open_image(k, (mode & 0x30) != 0x30);
  fdc_image_attach(image, 8);

  uint8_t *shared = rec->buffer;
  std::memset(shared, 0, FDC_SHARED_SIZE);
  const size_t n = size - 1 < FDC_SHARED_SIZE ? size - 1 : FDC_SHARED_SIZE;
  std::memcpy(shared, data + 1, n);
  // The DOS's own code where the controller looks for it.
  if (mode & 0x40) std::memcpy(shared + 0x100, rec->rom + (type == DRIVE_TYPE_2040 ? 0x2040 : family8050 ? 0 : 0x1000), 768);
  if (mode & 0x80) std::memcpy(shared + 0x100, rec->rom + 0x12f8, 256);

  // Straight to the running state, then polls over the queue.
  rec->state = FDC_STATE_RUNNING;
  for (int poll = 0; poll < 3; poll++) {
    uint8_t pending[FDC_JOB_SLOTS];
    for (unsigned int slot = 0; slot < FDC_JOB_SLOTS; slot++) pending[slot] = shared[FDC_JOB_BYTE + slot] & 0x80;
    const bool running = rec->state == FDC_STATE_RUNNING;
    fdc_alarm_handler(0, unit);
    // Every job the poll found has its result code in place.
    for (unsigned int slot = 0; slot < FDC_JOB_SLOTS && running; slot++)
      if (pending[slot] && shared[FDC_JOB_BYTE + slot] > FDC_FAILED) abort();
    if (unit->drive->half_track < 2 || unit->drive->half_track > 140) abort();
    if (rec->state < FDC_STATE_OFF || rec->state > FDC_STATE_RUNNING) abort();
  }

  // The input's last bytes as a module.
  const std::string &path = module_path();
  const size_t body = size - 1 < 12 ? size - 1 : 12;
  if (okra_fuzz::write_one_module_file(path, "FDC0", data[size - 1] & 1, 0, data + size - body, body)) {
    const fdc_record_t before = *rec;
    uint8_t major, minor;
    snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
    if (f) {
      const int r = fdc_module_read(f, 0);
      snapshot_file_close(f);
      if (r < 0 && std::memcmp(&before, rec, sizeof before) != 0) abort();
      if (rec->state > FDC_STATE_RUNNING) abort();
    }
  }

  fdc_image_detach(image, 8);
  disk_image_close_media(image);
  disk_image_media_delete(image);
  disk_image_free(image);
  return 0;
}
