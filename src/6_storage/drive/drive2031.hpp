// VIA1 of the 2031: the 6522 at $1800 that puts the drive on the IEEE-488 bus. Port A is
// the data bus as it is on the wire; port B the handshake lines, the talk/listen switch,
// the ATN acknowledge and (while CA2 is low) the device-number jumpers; CA1 sees ATN.
//
// Port B:
//   0 out ATN acknowledge; in jumper 0 while CA2 is low
//   1 NRFD out (0 asserts while listening), in while talking; jumper 1 while CA2 is low
//   2 NDAC out (0 asserts while listening), in while talking
//   3 EOI out (0 asserts while talking), in while listening
//   4 out talk (1) or listen (0)
//   6 DAV out (0 asserts while talking), in while listening
//   7 in ATN: 1 while asserted
#pragma once

#include <cstdint>

struct drive_unit_t;
struct via_context_t;

// Chip "2031Drive%dVia1", module "2031VIA1D%d" (also accepted: "VIA1D%d").
void via2031_build_context(drive_unit_t *unit);
void via2031_init(drive_unit_t *unit);
// An ATN edge (1 asserted): acts only for a 2031.
void via2031_atn_changed(drive_unit_t *unit, int level);

// The talk flag (port B bit 4 as last written; 1 after a reset), for tests.
int via2031_talking(drive_unit_t *unit);
