// Feeds arbitrary "VIA1D0" modules (first two bytes: major and minor version) to the VIA
// snapshot reader of a running chip. A refused module must leave the chip exactly as it
// was; either way the chip runs on through every register.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/lib.hpp"
#include "chips/via.hpp"
#include "core/alarm.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"
#include "../tests/support/chip_owner.hpp"

namespace {

okra_test::chip_owner_t owner;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = okra_fuzz::snapshot_scratch_path("via");
  if (!okra_fuzz::write_one_module_file(path, "VIA1D0", data[0], data[1], data + 2, size - 2)) return 0;

  owner = {};
  owner.clk = 5000;
  owner.open("Drive0CPU", false, false);
  via_context_t *via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(via);
  via->name = mem_strdup("VIA1D0");
  via->module_name = mem_strdup("VIA1D0");
  via->irq_kind = VIA_INTERRUPT_IRQ;
  via->clk_ptr = &owner.clk;
  via->rmw_flag_ptr = &owner.rmw;
  via_init(via, owner.alarms, nullptr, nullptr);
  via_reset(via);
  // A running chip: timer 1 free-running with PB7, timer 2 counting, interrupts enabled.
  static const uint8_t setup[][2] = {{VIA_ACR, 0xc0}, {VIA_T1CL, 5}, {VIA_T1CH, 0},
                                     {VIA_T2CL, 9},   {VIA_T2CH, 0}, {VIA_IER, 0xff}};
  for (const auto &s : setup) {
    owner.clk += 4;
    via_store(via, s[0], s[1]);
  }
  owner.run_to(owner.clk + 100);

  via_context_t before;
  memcpy(&before, via, sizeof before);
  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = via_snapshot_read(via, f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0 && memcmp(&before, via, sizeof before) != 0) std::abort();

  for (unsigned int i = 0; i < 64; i++) {
    owner.run_to(owner.clk + 1 + (i * 37) % 500);
    via_read(via, static_cast<uint16_t>(i));
    if (i % 5 == 0) via_signal(via, i % 4, static_cast<int>(i & 1));
  }
  owner.run_to(owner.clk + 200000);

  via_free(via);
  owner.close();
  return 0;
}
