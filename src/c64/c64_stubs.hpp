// Stand-ins for the C64 machine glue that the core calls before the machine itself is
// built. Each goes away when the machine provides the real operation.
#pragma once

// Tells the serial bus whether virtual devices (the Kernal traps) are on.
void c64_bus_set_virtual_devices(int flag);
