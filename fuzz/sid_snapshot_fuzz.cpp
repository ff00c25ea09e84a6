// Feeds arbitrary "SID" and "SIDEXTENDED" modules to the SID snapshot reader. Input: byte
// 0 chooses sound on (bit 0), the engine (bit 1) and whether a "SIDEXTENDED" module
// follows (bit 2); bytes 1-2 the "SID" module's version, byte 3 its data length; then
// its data, then the "SIDEXTENDED" module's version and data. A refused "SID" module must
// leave the register file and the settings as they were; either way the engine runs on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "sound/sid.hpp"
#include "../tests/support/sid_sound_core.hpp"
#include "fuzz_work_dir.hpp"

namespace {

bool set_up() {
  if (resource_registry_create("C64") < 0) return false;
  if (sid_resources_register() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  sid_sound_core::install(22050, false);
  return true;
}

int setting(const char *name) {
  int v = -1;
  resource_read_int(name, &v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = set_up();
  if (!ready || size < 4) return 0;
  const uint8_t flags = data[0];
  size_t sid_len = data[3];
  if (sid_len > size - 4) sid_len = size - 4;
  const uint8_t *sid_data = data + 4;
  const uint8_t *rest = sid_data + sid_len;
  const size_t rest_len = size - 4 - sid_len;

  static const std::string path = okra_fuzz::work_dir("sid-snapshot") + "/input.osn";
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!f) return 0;
  snapshot_module_handle_t *m = snapshot_module_new(f, "SID", data[1], data[2]);
  if (m && sid_len) snapshot_module_put_bytes(m, sid_data, static_cast<unsigned int>(sid_len));
  if (m) snapshot_module_finish(m);
  if ((flags & 4) && rest_len >= 2) {
    m = snapshot_module_new(f, "SIDEXTENDED", rest[0], rest[1]);
    if (m && rest_len > 2) snapshot_module_put_bytes(m, rest + 2, static_cast<unsigned int>(rest_len - 2));
    if (m) snapshot_module_finish(m);
  }
  if (snapshot_file_close(f) < 0) return 0;

  // A chip with sound on or off, some registers set, the engine open.
  maincpu_clock = 1000;
  resource_assign_int("SidEngine", (flags >> 1) & 1);
  sid_set_enabled(flags & 1);
  for (int r = 0; r < 32; r++) sid_register_file(0)[r] = static_cast<uint8_t>(r * 13 + 5);
  sid_sound_core::open_core();
  uint8_t before[32];
  std::memcpy(before, sid_register_file(0), 32);
  const int engine_before = setting("SidEngine");

  uint8_t major, minor;
  f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = sid_snapshot_read(f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0 && (std::memcmp(before, sid_register_file(0), 32) != 0 || setting("SidEngine") != engine_before))
    std::abort();
  const int engine = setting("SidEngine");
  if (engine != 0 && engine != 1) std::abort();

  // Run on: samples, every register read and written.
  for (int r = 0; r < 32; r++) {
    maincpu_clock += 97;
    sid_sound_core::store(static_cast<uint16_t>(r), static_cast<uint8_t>(r * 7), 0);
    sid_sound_core::read(static_cast<uint16_t>(r), 0);
  }
  maincpu_clock += 20000;
  sid_sound_core::flush();
  sid_sound_core::close_core();
  return 0;
}
