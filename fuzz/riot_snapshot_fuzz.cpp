// Feeds arbitrary "RIOT1D0" modules (first two bytes: major and minor version) to the RIOT
// snapshot reader of a running chip. A refused module must leave the chip exactly as it
// was; either way the chip runs on through every register without dividing by zero.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/lib.hpp"
#include "chips/riot.hpp"
#include "core/alarm.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"
#include "../tests/support/chip_owner.hpp"

namespace {

okra_test::chip_owner_t owner;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = okra_fuzz::snapshot_scratch_path("riot");
  if (!okra_fuzz::write_one_module_file(path, "RIOT1D0", data[0], data[1], data + 2, size - 2)) return 0;

  owner = {};
  owner.clk = 5000;
  owner.open("Drive0CPU", false, false);
  riot_context_t *riot = static_cast<riot_context_t *>(mem_calloc(1, sizeof(riot_context_t)));
  riot_prepare(riot);
  riot->name = mem_strdup("RIOT1D0");
  riot->clk_ptr = &owner.clk;
  riot->rmw_flag_ptr = &owner.rmw;
  riot_init(riot, owner.alarms, nullptr);
  riot_reset(riot);
  // A running chip: the timer counting with divider 64 and its interrupt enabled.
  owner.clk += 4;
  riot_store(riot, 0x07, 0);
  owner.clk += 4;
  riot_store(riot, 0x1e, 40);
  owner.run_to(owner.clk + 100);

  riot_context_t before;
  memcpy(&before, riot, sizeof before);
  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = riot_snapshot_read(riot, f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0 && memcmp(&before, riot, sizeof before) != 0) std::abort();

  for (unsigned int i = 0; i < 64; i++) {
    owner.run_to(owner.clk + 1 + (i * 37) % 500);
    riot_read(riot, static_cast<uint16_t>(i));
    if (i % 5 == 0) riot_signal(riot, static_cast<int>(i & 1));
  }
  owner.run_to(owner.clk + 300000);

  riot_free(riot);
  owner.close();
  return 0;
}
