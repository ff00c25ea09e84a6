// The serial-bus family's chips beyond the two VIAs: the CIA of the 1570/1571/1571CR at
// $4000 with the WD1770 at $2000, the 1581's CIA at $4000 with its WD1770 at $6000, and
// the 8 KB RAM expansions of the whole family (settings Drive%iRAM2000 ... RAMA000).
// One member of the drive glue, called right after the family's own record, so that the
// chips' pages and the expansions land on the map the family built.
#pragma once

#include "drive/drive_family.hpp"

extern const drive_family_t iecchips_family;

// Index of an expansion in drive_state_t's ram_expansion arrays: $2000, $4000, $6000,
// $8000, $A000.
constexpr int IECCHIPS_RAM_BLOCKS = 5;
