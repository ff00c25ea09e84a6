// The main CPU's context and the names the machine knows its parts by: the master clock,
// the interrupt status, the alarm context, the last-opcode word and the read-modify-write
// flag are fields of maincpu_context.
#pragma once

#include "chips/mos6510core.hpp"
#include "core/cpu_clock.hpp"
#include "core/interrupt.hpp"

extern mos6510_context_t maincpu_context;

inline constexpr cpu_clock_t &maincpu_clock = maincpu_context.clk;
inline constexpr interrupt_status_t *&maincpu_interrupts = maincpu_context.interrupts;
inline constexpr alarm_context_t *&maincpu_alarms = maincpu_context.alarms;
inline constexpr unsigned int &maincpu_opcode_info = maincpu_context.opcode_info;
inline constexpr int &maincpu_rmw_active = maincpu_context.rmw_active;

// What the main CPU's loop keeps in locals besides its clock: the clock from which the next
// instruction boundary has work to do (0 while a request is pending or the instruction had
// cycles stolen, whose record its end clears). Alarms, requests and stolen cycles come only
// from what the loop calls: after each call it loads both again.
struct maincpu_loop_t {
  cpu_clock_t boundary_clk;
};
__attribute__((always_inline)) inline void maincpu_loop_load(cpu_clock_t &clock, maincpu_loop_t &loop) {
  clock = maincpu_clock;
  const interrupt_status_t *st = maincpu_interrupts;
  loop.boundary_clk = (st->pending | st->dma_count) ? 0 : maincpu_alarms->next_clk;
}

// Queues a function for the main CPU's next instruction boundary.
void interrupt_request_trap(interrupt_trap_func_t func, void *data);
// The VIC-II takes the bus from the main CPU for cycles cycles from start_clk + offset.
void dma_steal_cycles(cpu_clock_t start_clk, int cycles, cpu_clock_t offset);
