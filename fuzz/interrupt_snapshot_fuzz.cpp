// Feeds arbitrary CPU-module tails to the interrupt status readers, then the chips'
// restore calls, and checks the record stays consistent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"

// Builds a fresh interrupt record with two sources for each input, loads it from a one-module
// snapshot file, then replays the chips' restores and aborts if the counts or pending flags fall
// out of range. The input serves twice: whole as the module's data, and its first byte as the four
// line states to restore. A file that fails to open or parse still goes through the restores and
// checks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string path = okra_fuzz::snapshot_scratch_path("interrupt");
  if (!okra_fuzz::write_one_module_file(path, "MAINCPU", 1, 1, data, size)) return 0;

  unsigned int opcode_info = 0;
  interrupt_status_t *status = interrupt_status_new();
  interrupt_status_init(status, &opcode_info);
  const unsigned int a = interrupt_register_source(status, "CIA1");
  const unsigned int b = interrupt_register_source(status, "CIA2");
  maincpu_interrupts = status;

  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (f) {
    snapshot_module_handle_t *m = snapshot_module_find(f, "MAINCPU", &major, &minor);
    if (m) {
      // Continues on the same module handle, so it runs only once the first part was read.
      if (interrupt_read_snapshot(status, m) == 0) interrupt_read_snapshot_lines(status, m);
      snapshot_module_finish(m);
    }
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  // Taken after the read, because the file may have changed the mode.
  const bool counting = status->counting_mode;
  const uint8_t pattern = size ? data[0] : 0;
  interrupt_restore_irq(status, a, pattern & 1);
  interrupt_restore_irq(status, b, pattern & 2);
  interrupt_restore_nmi(status, a, pattern & 4);
  interrupt_restore_nmi(status, b, pattern & 8);
  // Two sources bound each count at 2; in counting mode the IRQ count must match exactly, so
  // pattern 3 needs 2.
  if (status->irq_count < 0 || status->irq_count > 2 || status->nmi_count < 0 || status->nmi_count > 2 ||
      (status->pending & ~0x3fu) || (counting && status->irq_count != !!(pattern & 1) + !!(pattern & 2))) {
    std::abort();
  }
  // Serving the restored requests must be safe, whatever the file said.
  if (status->pending & INTERRUPT_FLAG_TRAP) interrupt_run_trap(status, 0);
  if (status->pending & INTERRUPT_FLAG_RESET) interrupt_ack_reset(status);
  interrupt_set_irq(status, a, 0, 0);
  interrupt_set_nmi(status, b, 0, 0);

  // Cleared first so the global never points at a freed record.
  maincpu_interrupts = nullptr;
  interrupt_status_destroy(status);
  return 0;
}
