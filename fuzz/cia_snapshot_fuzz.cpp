// Feeds arbitrary "CIA1" modules (first two bytes: major and minor version) to the CIA
// snapshot reader of a running chip. A refused module must leave the chip exactly as it
// was; an accepted one must leave valid timer states; either way the chip runs on.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "chips/cia.hpp"
#include "core/alarm.hpp"
#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"
#include "../tests/support/chip_owner.hpp"

namespace {

okra_test::chip_owner_t owner;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = okra_fuzz::snapshot_scratch_path("cia");
  if (!okra_fuzz::write_one_module_file(path, "CIA1", data[0], data[1], data + 2, size - 2)) return 0;

  owner = {};
  owner.clk = 5000;
  owner.open("MainCPU", false, false);
  cia_context_t *cia = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  cia_prepare(cia);
  cia->name = mem_strdup("CIA1");
  cia->irq_kind = CIA_INTERRUPT_IRQ;
  cia->clk_ptr = &owner.clk;
  cia->rmw_flag_ptr = &owner.rmw;
  cia_init(cia, owner.alarms, nullptr, nullptr);
  cia_reset(cia);
  // A running chip: timer A continuous, timer B counting its underflows, TOD running.
  static const uint8_t setup[][2] = {{CIA_TAL, 5}, {CIA_TAH, 0}, {CIA_TBL, 3}, {CIA_TBH, 0},
                                     {CIA_ICR, 0x83}, {CIA_TOD_TEN, 0}, {CIA_CRA, 0x41},
                                     {CIA_CRB, 0x41}};
  for (const auto &s : setup) {
    owner.clk += 4;
    cia_store(cia, s[0], s[1]);
  }
  owner.run_to(owner.clk + 100);

  cia_context_t before;
  memcpy(&before, cia, sizeof before);
  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = cia_snapshot_read(cia, f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0 && memcmp(&before, cia, sizeof before) != 0) std::abort();
  if ((cia->ta.state | cia->tb.state) & ~CIA_TIMER_STATE_MASK) std::abort();

  // Run on, touching every register.
  for (unsigned int i = 0; i < 64; i++) {
    owner.run_to(owner.clk + 1 + (i * 37) % 500);
    cia_read(cia, static_cast<uint16_t>(i));
  }
  owner.run_to(owner.clk + 20000);

  cia_free(cia);
  owner.close();
  return 0;
}
