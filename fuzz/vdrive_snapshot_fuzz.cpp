// Arbitrary "VDRIVEIMAGE<unit>" modules (first bytes: unit, major, minor) read back by the
// virtual drive's snapshot reader: whatever they hold, the drives stay as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "fuzz_work_dir.hpp"

namespace {

// Writes each input into a snapshot file of one module, opens that file again and hands it to
// vdrive_snapshot_read. A copy of unit 8 taken just before the read is compared byte for byte
// afterwards, and a difference aborts.
vdrive_unit_t unit8;

vdrive_unit_t *lookup(unsigned int unit) {
  return unit == 8 ? &unit8 : nullptr;
}

const vdrive_units_t units = {.vdrive_of_unit = lookup};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  static const std::string path = okra_fuzz::work_dir("vdrive-snapshot") + "/input.osn";
  static bool started = false;
  // Done once per process: unit8 and the lookup table are static, so the same drive serves one
  // input after another.
  if (!started) {
    vdrive_init();
    vdrive_setup_unit(&unit8, 8);
    vdrive_set_units(&units);
    started = true;
  }
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!f) return 0;
  // The remainder gives units 8 to 12: a first byte of 7 names VDRIVEIMAGE10, a unit for which
  // lookup returns null.
  std::string name = "VDRIVEIMAGE" + std::to_string(8 + data[0] % 5);
  snapshot_module_handle_t *m = snapshot_module_new(f, name.c_str(), data[1], data[2]);
  if (!m || (size > 3 && snapshot_module_put_bytes(m, data + 3, static_cast<unsigned int>(size - 3)) < 0)) {
    if (m) snapshot_module_finish(m);
    snapshot_file_discard(f);
    return 0;
  }
  snapshot_module_finish(m);
  if (snapshot_file_close(f) < 0) return 0;
  uint8_t major, minor;
  f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (!f) return 0;
  vdrive_unit_t before = unit8;
  vdrive_snapshot_read(f, 8);
  if (std::memcmp(&before, &unit8, sizeof before) != 0) abort();
  snapshot_file_close(f);
  return 0;
}
