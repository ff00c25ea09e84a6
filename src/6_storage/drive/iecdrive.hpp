// The serial-bus drive family (1541, 1541-II, 1570, 1571, 1571CR, 1581) as far as the
// drive CPU needs it: the DOS ROM settings, loading, checking and installing of the ROM
// images, the idle method, the family's memory map (RAM with its mirrors, the two VIAs,
// the ROM) and the VIA1 chip context, whose port wiring (the serial bus) hangs on its
// slots. The disk controller VIA is drive/via2d's.
#pragma once

#include <cstdint>

#include "drive/drive_family.hpp"

extern const drive_family_t iecdrive_family;
