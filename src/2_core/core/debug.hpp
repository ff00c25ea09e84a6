// The debug component: the setting "DoCoreDump" (leave fatal signals to the system) and
// the machine's raster timing kept for debugging.
#pragma once

int debug_resources_register(void);
// Current value of "DoCoreDump".
int debug_do_core_dump(void);

// Keeps the machine's raster timing when it changes; nothing reads the two values yet.
void debug_set_machine_timing(unsigned int cycles_per_line, unsigned int lines_per_frame);
