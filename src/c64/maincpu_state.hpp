// Global state of the main CPU that the timing core reads: the master clock and the
// main CPU's interrupt status and alarm context.
#pragma once

#include "core/cpu_clock.hpp"

struct alarm_context_t;
struct interrupt_status_t;

extern cpu_clock_t maincpu_clock;
extern interrupt_status_t *maincpu_interrupts;
extern alarm_context_t *maincpu_alarms;
extern unsigned int maincpu_opcode_info;
extern int maincpu_rmw_active;
