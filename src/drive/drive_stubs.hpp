// Stand-ins for the true-drive emulation that the core calls before the drives are
// built. Each goes away when the drive code provides the real operation.
#pragma once

// Releases every serial-bus line (all device and computer lines high).
void iec_bus_lines_reset(void);
// The four drive-unit contexts (start-up, before any settings exist).
void drive_alloc_units(void);
// Clock guard and alarm context of every drive CPU (component initialisation).
void drivecpu_init_units(void);
// Shutdown of the true drives.
void drive_shutdown(void);
