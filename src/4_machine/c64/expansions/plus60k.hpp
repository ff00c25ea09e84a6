// The PLUS60K: a second 60 KB of RAM behind $1000-$FFFF, chosen by bit 7 of a register at
// $D100-$D1FF or $D040-$D07F (`PLUS60Kbase`). The VIC-II always sees the computer's own
// RAM; $0000-$0FFF stays the computer's. While it is on, the memory map is built with its
// handlers in place of the plain RAM handlers.
#pragma once

#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

// ---- Settings `PLUS60K`, `PLUS60Kbase`, `PLUS60Kfilename` and their options
// The settings, options and menu rows, described once.
extern const ram_expansion_t plus60k_expansion;
int plus60k_resources_register(void);
void plus60k_resources_release(void);
int plus60k_options_register(void);

void plus60k_open_log(void);
void plus60k_reset(void);     // bank bit 0
void plus60k_shutdown(void);
void plus60k_setup(void);     // at every build of the memory map

uint8_t plus60k_ram_read(uint16_t addr);
void plus60k_ram_store(uint16_t addr, uint8_t value);
void plus60k_register_store(uint16_t addr, uint8_t value);
// 1 where a CPU access to addr reaches the expansion's RAM (bank 1, $1000 and above).
int plus60k_ram_selected(uint16_t addr);

int plus60k_enabled(void);
const uint8_t *plus60k_ram(void);
