// The 6526 CIAs of the serial-bus drives: the one at $4000 of the 1570, 1571 and 1571CR
// (port B the parallel-cable port, the shift register the fast-serial line) and the one
// at $4000 of the 1581, which is that drive's bus interface (port B) and drive control
// (port A: side select, device jumpers, LED, disk change). Both are instances of the
// shared CIA core, created for every unit whatever its type.
#pragma once

#include <cstdint>

struct drive_unit_t;
struct cia_context_t;
typedef struct snapshot_file_s snapshot_file_t;

// Cycles of the drive clock per time-of-day tenth.
constexpr uint32_t DRIVECIA_TOD_TICK = 100000;

void drivecia1571_build_context(drive_unit_t *unit);
void drivecia1571_init(drive_unit_t *unit);
void drivecia1581_build_context(drive_unit_t *unit);
void drivecia1581_init(drive_unit_t *unit);
void drivecia_free_contexts(drive_unit_t *unit);

cia_context_t *drivecia1571_of(drive_unit_t *unit);
cia_context_t *drivecia1581_of(drive_unit_t *unit);

// Page handlers: $4000-$7FFF of the 1570/1571/1571CR, $4000-$5FFF of the 1581.
uint8_t drivecia1571_read(drive_unit_t *unit, uint16_t addr);
void drivecia1571_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
uint8_t drivecia1581_read(drive_unit_t *unit, uint16_t addr);
void drivecia1581_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
