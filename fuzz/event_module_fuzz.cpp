// Feeds arbitrary bodies of the "EVENT" module to the event history reader: a damaged
// history is refused (-1) without reading past the module or allocating by a size field;
// an accepted one ends in its tail entry and every entry's data fits its type. The main
// clock guard is the machine's, so that clock-wrap entries count their time marks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/event.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/clkguard.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = okra_fuzz::snapshot_scratch_path("event");
  if (!maincpu_clock_guard) maincpu_clock_guard = clock_guard_new(&maincpu_clock, 0xfff00000u);
  if (!okra_fuzz::write_one_module_file(path, "EVENT", 0, 0, data, size)) return 0;

  uint8_t major = 0, minor = 0;
  snapshot_file_t *r = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (!r) abort();
  const int rc = event_module_read(r, 1);
  snapshot_file_close(r);
  const event_chain_t *h = event_history();
  if (rc == 0) {
    const event_entry_t *last = nullptr;
    for (const event_entry_t *e = h->first; e != h->current; e = e->next) {
      if (!event_data_valid(e->type, e->data, e->size)) abort();
      last = e;
    }
    if (!last || last->type != EVT_LIST_TAIL) abort();
  }
  event_release();
  unlink(path.c_str());
  return 0;
}
