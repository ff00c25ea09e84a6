// Reads arbitrary REU ("REU1764") and GEORAM ("GEORAM") snapshot modules into a machine
// with both expansions on. Input byte 0 picks the module (bit 0), byte 1 is its major
// version, the rest its body. A refused module must leave the expansion as it was (what
// it would write into a snapshot is compared byte for byte); an accepted one is followed
// by a transfer and window accesses, then the expansions are put back as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "app/machine.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/georam.hpp"
#include "c64/expansions/reu.hpp"
#include "c64/maincpu.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"

namespace {

using okra_fuzz::read_bytes;
using okra_fuzz::write_bytes;

std::string work_dir, base_reu, base_georam, input_path, check_path;

int write_with(const std::string &path, int (*write)(snapshot_file_t *)) {
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!s) return -1;
  if (write(s) < 0) {
    snapshot_file_discard(s);
    return -1;
  }
  return snapshot_file_close(s);
}

int read_with(const std::string &path, int (*read)(snapshot_file_t *)) {
  uint8_t major, minor;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (!s) return -2;
  const int rc = read(s);
  snapshot_file_close(s);
  return rc;
}

void boot() {
  work_dir = okra_fuzz::work_dir("expansion-snapshot");
  base_reu = work_dir + "/reu.osn";
  base_georam = work_dir + "/georam.osn";
  input_path = work_dir + "/input.osn";
  check_path = work_dir + "/check.osn";

  okra_fuzz::boot_idle_machine(work_dir, work_dir + "/okra.log");
  maincpu_start();
  if (resource_assign_int("REUsize", 128) < 0 || resource_assign_int("REU", 1) < 0) std::abort();
  if (resource_assign_int("GEORAMsize", 64) < 0 || resource_assign_int("GEORAM", 1) < 0) std::abort();
  for (int i = 0; i < 256; i++) georam_io1_store(static_cast<uint16_t>(i), static_cast<uint8_t>(i));
  if (write_with(base_reu, reu_snapshot_write) < 0) std::abort();
  if (write_with(base_georam, georam_snapshot_write) < 0) std::abort();
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const bool georam = data[0] & 1;
  const std::string &base = georam ? base_georam : base_reu;
  int (*read)(snapshot_file_t *) = georam ? georam_snapshot_read : reu_snapshot_read;
  int (*write)(snapshot_file_t *) = georam ? georam_snapshot_write : reu_snapshot_write;
  if (!okra_fuzz::write_one_module_file(input_path, georam ? "GEORAM" : "REU1764", data[1], 0, data + 2,
                                        size - 2))
    return 0;
  if (read_with(input_path, read) < 0) {
    if (write_with(check_path, write) < 0) std::abort();
    if (read_bytes(check_path) != read_bytes(base)) std::abort();  // a refused module changed it
  } else {
    for (int r = 0; r < 16; r++) reu_io2_store(static_cast<uint16_t>(r), data[(r + 2) % size]);
    for (int i = 0; i < 256; i++) georam_io1_store(static_cast<uint16_t>(i), georam_io1_read(static_cast<uint16_t>(i)));
    if (read_with(base, read) != 0) std::abort();
  }
  unlink(input_path.c_str());
  return 0;
}
