// The IEEE-488 interface cartridge: a 4 KB ROM in the ROML window and a 6525 TPI in the
// I/O2 page. Port A drives and reads the bus control lines, port B the data lines, and
// port C bit 3 switches the ROM in and out through EXROM. The TPI context lives from the
// machine's set-up to its shutdown whether or not the cartridge is attached; only the
// I/O2 mapping follows the cartridge.
//
// Port A: bit 0 device mode (ATN is the computer's input), bit 1 output mode (the
// computer talks: DAV and EOI are its outputs, NRFD and NDAC its inputs), bit 3 ATN,
// bit 4 DAV, bit 5 EOI, bit 6 NDAC, bit 7 NRFD, each 0 while the line is low. Port B is
// the data lines as they are, active low.
#pragma once

#include <cstdint>

#include "chips/tpi.hpp"

struct cart_type_ops_t;

// Machine set-up (the context, "TPI" on the main CPU's clock and its log), reset and
// shutdown.
void c64tpi_setup(void);
void c64tpi_reset(void);
void c64tpi_shutdown(void);

// The I/O2 page: the TPI's eight registers repeated. A peek is a read.
uint8_t c64tpi_read(uint16_t addr);
void c64tpi_store(uint16_t addr, uint8_t value);

// The TPI's snapshot module ("TPI"), with the bus lines restored quietly: 0 or -1.
int c64tpi_snapshot_write(snapshot_file_t *s);
int c64tpi_snapshot_read(snapshot_file_t *s);
