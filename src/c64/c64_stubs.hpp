// Stand-ins for the C64 machine glue that the core calls before the machine itself is
// built (the machine's life-cycle hooks of c64/c64.hpp and the few below). Each goes
// away when the machine provides the real operation.
#pragma once

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"

// Tells the serial bus whether virtual devices (the Kernal traps) are on.
void c64_bus_set_virtual_devices(int flag);

// The machine's render dispatchers.
void c64_video_render_init(void);
