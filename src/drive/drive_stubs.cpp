// Stand-ins for the true-drive emulation; see drive_stubs.hpp.
#include "drive/drive_stubs.hpp"

void iec_bus_lines_reset(void) {}
void drive_alloc_units(void) {}
void drivecpu_init_units(void) {}
void drive_shutdown(void) {}
