// The IEEE-488 drive family: the single drive 2031 (a 1541-like mechanism with a 6522 VIA
// on the IEEE-488 bus) and the drives whose disk controller runs at DOS level (the dual
// drives 2040, 3040, 4040, 8050, 8250 and the single 1001). The family's DOS ROM settings,
// loading and installing, each unit's chips (2031 VIA1, RIOT1, RIOT2, the disk
// controller), the unit's drivers on the IEEE-488 bus, the memory map of each type and the
// chips' snapshot modules.
#pragma once

#include <cstdint>

#include "drive/drive_family.hpp"

extern const drive_family_t ieeedrive_family;

// Every ATN edge of the IEEE-488 bus, for every enabled unit: level 1 asserted, 0
// released (unit index 0-3).
void ieeedrive_atn_changed(int level, int unit_index);

// A unit that stopped or is no IEEE-488 drive lets go of the bus (units 9 to 11 share
// their driver: it is kept while another of them runs as an IEEE-488 drive).
void ieeedrive_release_bus(drive_unit_t *unit);

// The byte the installed image of a type holds at an address: 0, or -1 for a type outside
// the family or an address the image does not cover.
int ieeedrive_rom_peek(int type, uint16_t addr, uint8_t *out);
// 0 when the type's image is loaded (or before loading began), -1 otherwise; 9999 asks
// for any controller drive.
int ieeedrive_rom_available(int type);
// The controller types' shared-memory offset of an address in $1000-$4FFF.
unsigned int ieeedrive_shared_offset(uint16_t addr);
