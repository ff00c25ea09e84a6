// The MMC64: a cartridge-port interface for an MMC/SD card with an 8 KB flash BIOS of its
// own. The BIOS shows in the ROML window ($8000-$9FFF) while the cartridge asserts EXROM;
// the card answers the SPI-mode command frames the program sends through $DF10-$DF13
// from a host file holding the card's bytes. Every card access stays inside that file:
// a block that would reach past its end is refused. The BIOS file (8192 bytes, or 8194
// with a load address) can be written back when the program reflashed it.
//
// $DF10  SPI data       $DF11  control    $DF12  status    $DF13  identification, unlock
#pragma once

#include <cstdint>

// ---- Settings `MMC64`, `MMC64_RO`, `MMC64_flashjumper`, `MMC64_revision`,
// `MMC64_bios_write`, `MMC64BIOSfilename`, `MMC64imagefilename` and their options
int mmc64_resources_register(void);
void mmc64_resources_release(void);
int mmc64_options_register(void);

void mmc64_open_log(void);
// At machine initialisation, once every setting is read: switches the card on when the
// settings asked for it (-1 when it cannot be, as for a setting made later).
int mmc64_start(void);
void mmc64_reset(void);
// Switches the MMC64 off: the card image is closed and a changed BIOS written back when
// `MMC64_bios_write` asks for it.
void mmc64_shutdown(void);
// At every build of the memory map: the flash's store handler goes into the ROML window
// and the control register is cleared.
void mmc64_setup(void);

// ---- I/O ($DF10-$DF13, full address) and the ROML window
uint8_t mmc64_io2_read(uint16_t addr);
void mmc64_io2_store(uint16_t addr, uint8_t value);
void mmc64_clockport_store(uint16_t addr, uint8_t value);
uint8_t mmc64_roml_read(uint16_t addr);
void mmc64_roml_store(uint16_t addr, uint8_t value);

int mmc64_enabled(void);
// The card's state (0 idle, 1 reset response, 2 init response, 3 block read, 4 block read
// without data, 5 block write, 6 block write refused, 7 write finished).
int mmc64_card_state(void);
