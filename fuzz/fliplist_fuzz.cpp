// Flip-list files of any content: lines of any length (a long one is read in pieces),
// "UNIT" lines naming any number, names for units that have no list. The lists the
// reader builds are written out and read back: the second reading gives the same file
// again (each reading turns a unit's ring round once, two readings restore it).
//
// Input: byte 0 picks the unit the file is read for (-1 all, 8 to 11, or 12, which is
// refused); the rest is the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "fuzz_quiet_log.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"
#include "storage/fliplist.hpp"

namespace {

std::string dir;

void setup() {
  dir = okra_fuzz::work_dir("fliplist");
  resource_registry_create("C64");
  log_resources_register();
  if (resource_assign_factory_all() < 0) std::abort();
  okra_fuzz::quiet_log();
}

void clear_all() {
  for (unsigned int u = 8; u <= 11; u++) fliplist_clear_unit(u);
}

}  // namespace

OKRA_FUZZ_SETUP(setup)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const int units[6] = {-1, 8, 9, 10, 11, 12};
  const int unit = units[data[0] % 6];
  const std::string in = dir + "/in.lst", once = dir + "/once.lst", twice = dir + "/twice.lst",
                    thrice = dir + "/thrice.lst";
  if (!okra_fuzz::write_bytes(in, data + 1, size - 1)) std::abort();
  clear_all();
  if (fliplist_read_file(unit, in.c_str(), 0) == 0) {
    if (unit == 12) std::abort();  // no such unit
    // Nothing read: no file is written, and nothing may be left to compare.
    if (fliplist_write_file(-1, once.c_str()) == 0) {
      if (fliplist_read_file(-1, once.c_str(), 0) != 0 || fliplist_write_file(-1, twice.c_str()) != 0 ||
          fliplist_read_file(-1, twice.c_str(), 0) != 0 || fliplist_write_file(-1, thrice.c_str()) != 0)
        std::abort();
      if (okra_fuzz::read_bytes(once) != okra_fuzz::read_bytes(thrice)) std::abort();
    }
  }
  clear_all();
  return 0;
}
