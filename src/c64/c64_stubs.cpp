// Stand-ins for the C64 machine glue; see c64_stubs.hpp.
#include "c64/c64_stubs.hpp"

void c64_bus_set_virtual_devices(int flag) { (void)flag; }
