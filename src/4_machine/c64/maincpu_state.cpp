// The main CPU's context; see maincpu_state.hpp.
#include "c64/maincpu_state.hpp"

mos6510_context_t maincpu_context = {
    .clk = 0,
    .alarms = nullptr,
    .interrupts = nullptr,
    .regs = {},
    .fetch_base = nullptr,
    .fetch_limit = -1,
    .opcode_info = 0,
    .rmw_active = 0,
};

void interrupt_request_trap(interrupt_trap_func_t func, void *data) {
  interrupt_queue_trap(maincpu_interrupts, func, data);
}

namespace {
interrupt_dma_record_t dma_record;
}  // namespace

void dma_steal_cycles(cpu_clock_t start_clk, int cycles, cpu_clock_t offset) {
  // Whichever status is the main CPU's keeps its stolen cycles in the main CPU's record.
  if (maincpu_interrupts && maincpu_interrupts->dma_start_clk != dma_record.start_clk)
    interrupt_status_set_dma(maincpu_interrupts, &dma_record);
  interrupt_steal_cycles(maincpu_interrupts, &maincpu_clock, start_clk, cycles, offset);
}
