#include "c64/maincpu_state.hpp"

// Provisional homes of the main CPU's globals so the timing core links on its own. They
// are weak: the CPU loop's own definitions take their place as soon as it is linked in.
__attribute__((weak)) cpu_clock_t maincpu_clock = 0;
__attribute__((weak)) interrupt_status_t *maincpu_interrupts = nullptr;
__attribute__((weak)) alarm_context_t *maincpu_alarms = nullptr;
__attribute__((weak)) unsigned int maincpu_opcode_info = 0;
__attribute__((weak)) int maincpu_rmw_active = 0;
