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

// Queues a function for the main CPU's next instruction boundary.
void interrupt_request_trap(interrupt_trap_func_t func, void *data);
// The VIC-II takes the bus from the main CPU for cycles cycles from start_clk + offset.
void dma_steal_cycles(cpu_clock_t start_clk, int cycles, cpu_clock_t offset);
