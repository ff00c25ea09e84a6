// The disk controller VIA ($1C00) of the GCR drives (1541, 1541-II, 1570, 1571, 1571CR,
// 2031): port A is the GCR byte read from or written to the disk, port B drives the
// stepper, the spindle motor, the LED and the speed zone and reads SYNC and write
// protect, CA2 enables byte ready, CB2 selects reading or writing. The chip's glue to the
// disk rotation, its member of the drive families, and the side select of the 1570/1571
// that their VIA1 triggers.
#pragma once

#include <cstdint>

#include "drive/drive_family.hpp"

struct drive_state_t;
struct drive_unit_t;

extern const drive_family_t drivevia2_family;

// Side 0 or 1 of a double-sided drive: the current track is written back and the head
// moves to the same track on the other side.
void drive_set_side(int side, drive_state_t *drive);

// Page handlers of $1C00-$1FFF and their mirrors.
uint8_t drivevia2_read(drive_unit_t *unit, uint16_t addr);
void drivevia2_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
