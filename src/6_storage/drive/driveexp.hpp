// Expansions of the serial-bus drives: the parallel cable to the computer's user port
// (type 1 "standard" on VIA1 port A of the 1541s and CIA port B of the 1570/1571, type 2
// "Dolphin DOS 3" through an MC6821 PIA at $5000), and Professional DOS, an 8 KB ROM at
// $6000-$7FFF of the 1570/1571/1571CR whose upper half takes low address bits from the
// access before. The settings live here; the family's record is one of the drive glue's.
#pragma once

#include <cstdint>

#include "c64/c64cia2.hpp"
#include "drive/drive_family.hpp"

struct drive_unit_t;
struct mc6821_t;

constexpr int DRIVEEXP_CABLE_NONE = 0;
constexpr int DRIVEEXP_CABLE_STANDARD = 1;
constexpr int DRIVEEXP_CABLE_DOLPHIN = 2;
constexpr unsigned int DRIVEEXP_PROFDOS_SIZE = 0x2000;

extern const drive_family_t driveexp_family;
// What the computer's end of the cable needs of the drives on it (installed by the
// machine wiring into parcable_drive_hooks).
extern const parcable_drive_hooks_t driveexp_parcable_hooks;

// The computer's strobe for a Dolphin cable: a flag of the unit's PIA (0 CA1, 1 CA2,
// 2 CB1, 3 CB2).
void mc6821_raise_flag(int unit_index, int line);
mc6821_t *driveexp_pia(int unit_index);

// Page handlers (exposed for tests).
uint8_t driveexp_profdos_read(drive_unit_t *unit, uint16_t addr);
uint8_t driveexp_pia_read(drive_unit_t *unit, uint16_t addr);
void driveexp_pia_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
// The Professional DOS image (zero until a file was loaded) and a unit's remap state.
const uint8_t *driveexp_profdos_rom(void);
int driveexp_profdos_state(int unit_index);
