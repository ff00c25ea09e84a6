// The RAMCART: 64 or 128 KB of RAM seen one 256-byte page at a time at $DF00-$DFFF; the
// page is chosen at $DE00 (even addresses, low byte) and $DE01 (odd, bit 0, 128 KB only).
// It holds the ROML line and asserts EXROM while on; with `RAMCART_RO` a 128 KB unit also
// shows the selected page at $8000-$80FF; the rest of the window is the RAM of a CPU-line
// expansion when one is on, else the computer's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

// ---- Settings `RAMCART`, `RAMCART_RO`, `RAMCARTsize`, `RAMCARTfilename` and options
// The settings, options and menu rows, described once.
extern const ram_expansion_t ramcart_expansion;
int ramcart_resources_register(void);
void ramcart_resources_release(void);
int ramcart_options_register(void);

void ramcart_open_log(void);
void ramcart_reset(void);     // both registers 0
void ramcart_shutdown(void);  // switches off, writing the image
// At every build of the memory map: an enabled RAMCART asserts EXROM again.
void ramcart_setup(void);

// ---- I/O and the ROML window
uint8_t ramcart_io1_read(uint16_t bit0);
void ramcart_io1_store(uint16_t bit0, uint8_t value);
uint8_t ramcart_io2_read(uint16_t addr);
void ramcart_io2_store(uint16_t addr, uint8_t value);
uint8_t ramcart_roml_read(uint16_t addr);
void ramcart_roml_store(uint16_t addr, uint8_t value);

const uint8_t *ramcart_ram(void);
