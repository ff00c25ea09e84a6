// The two 6532 RIOTs of the dual drives' DOS processor. RIOT1 carries the eight IEEE-488
// data lines (port A in, port B out); RIOT2 the handshake and attention lines, the
// device-number jumpers and the LEDs, and its timer and ATN edge interrupt the DOS.
//
// RIOT2 port A: 0 out ATN acknowledge, 1 out NDAC (1 asserts), 2 out NRFD (1 ready),
//   3 out EOI (0 asserts), 4 out DAV (0 asserts), 5 in EOI, 6 in DAV (0 while asserted),
//   7 in ATN (1 while asserted; the chip's edge input).
// RIOT2 port B: 0-2 in jumpers (0 for unit 8, 1 otherwise), 3 out LED of drive 1,
//   4 out LED of drive 0, 5 out error LED, 6 in NDAC, 7 in NRFD (0 while asserted).
#pragma once

#include <cstdint>

struct drive_unit_t;

// Chips "RIOT1D%d" and "RIOT2D%d" (also their snapshot modules and timer alarms).
void driveriot1_build_context(drive_unit_t *unit);
void driveriot2_build_context(drive_unit_t *unit);
void driveriot1_init(drive_unit_t *unit);
void driveriot2_init(drive_unit_t *unit);

// Register access for the memory map (address modulo 32).
void driveriot1_store(drive_unit_t *unit, uint16_t addr, uint8_t byte);
uint8_t driveriot1_read(drive_unit_t *unit, uint16_t addr);
void driveriot2_store(drive_unit_t *unit, uint16_t addr, uint8_t byte);
uint8_t driveriot2_read(drive_unit_t *unit, uint16_t addr);

// RIOT1's data driver again from its port B (after ATN changed).
void driveriot1_refresh_bus(drive_unit_t *unit);
// An ATN edge (1 asserted, 0 released): acts only for the controller types.
void driveriot2_atn_changed(drive_unit_t *unit, int level);
