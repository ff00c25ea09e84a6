// Stand-ins for the true-drive emulation that the core calls before the drives are
// built. Each goes away when the drive code provides the real operation.
#pragma once

// Releases every serial-bus line (all device and computer lines high).
void iec_bus_lines_reset(void);
