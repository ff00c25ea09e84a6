// Stand-ins for the main CPU's life-cycle hooks; see maincpu_stubs.hpp.
#include "c64/maincpu_stubs.hpp"

#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"

void maincpu_int_status_create(void) { maincpu_interrupts = interrupt_status_new(); }

// Run maincpu_int_status_create() first: until then maincpu_interrupts is still the null it starts
// with.
void maincpu_int_status_init(void) { interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info); }

void maincpu_int_status_destroy(void) {
  if (maincpu_interrupts != nullptr) interrupt_status_destroy(maincpu_interrupts);
  // Clearing the pointer turns a second destroy into a no-op.
  maincpu_interrupts = nullptr;
}

void maincpu_run(void) {}
