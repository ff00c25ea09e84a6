// The debug component: the setting "DoCoreDump" (leave fatal signals to the system) and
// the machine's raster timing kept for debugging.
#pragma once

int debug_resources_register(void);
// Current value of "DoCoreDump".
int debug_do_core_dump(void);
