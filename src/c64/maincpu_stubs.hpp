// Stand-ins for the main CPU's life-cycle hooks that start-up calls before the CPU loop
// is built. They go away with the CPU loop's own definitions.
#pragma once

// Creates the main CPU's interrupt status (maincpu_interrupts).
void maincpu_int_status_create(void);
// Initialises it with the address of the CPU's last-opcode information.
void maincpu_int_status_init(void);
void maincpu_int_status_destroy(void);
// The main CPU loop; without a CPU it returns at once.
void maincpu_run(void);
