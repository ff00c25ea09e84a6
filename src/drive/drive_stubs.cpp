// Stand-ins for the true-drive emulation; see drive_stubs.hpp.
#include "drive/drive_stubs.hpp"

void iec_bus_lines_reset(void) {}
