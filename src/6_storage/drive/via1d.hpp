// VIA1 of the 1541, 1541-II, 1570, 1571 and 1571CR at $1800: port B faces the serial bus
// (DATA and CLK in and out, the ATN acknowledge, the device-number jumpers, ATN in), CA1
// receives ATN from the bus lines, port A is the parallel cable of the 1541 family or the
// 1570/1571's control port (fast-serial direction, side, 1/2 MHz, byte ready, track 0).
#pragma once

#include <cstdint>

struct drive_unit_t;
struct via_context_t;

// The unit's VIA1 context, created once whatever the unit's type; then its alarms and
// interrupt on the unit's drive CPU.
void drivevia1_build_context(drive_unit_t *unit);
void drivevia1_init(drive_unit_t *unit);

// Page handlers of $1800-$1BFF and their mirrors.
uint8_t drivevia1_read(drive_unit_t *unit, uint16_t addr);
void drivevia1_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
