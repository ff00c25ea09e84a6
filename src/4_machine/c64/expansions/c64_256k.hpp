// The 256K expansion: the computer's RAM replaced by 256 KB seen through four 16 KB
// windows, each showing one of sixteen 16 KB banks. Four registers at base to base + 3
// (repeated to base + $7F, base $DE00, $DE80, $DF00 or $DF80) choose the banks, with
// latches that hold a change until its control register allows it; register 2's top
// bits also choose which 64 KB quarter the VIC-II sees.
#pragma once

#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

// ---- Settings `C64_256K`, `C64_256Kbase`, `C64_256Kfilename` and their options
// The settings, options and menu rows, described once.
extern const ram_expansion_t c64_256k_expansion;
int c64_256k_resources_register(void);
void c64_256k_resources_release(void);
int c64_256k_options_register(void);

void c64_256k_open_log(void);
void c64_256k_reset(void);
void c64_256k_shutdown(void);
void c64_256k_setup(void);  // at every build of the memory map

// Where the VIC-II reads its RAM from (filled by the application), and the absent form.
struct c64_256k_video_hooks_t {
  void (*set_ram_base)(uint8_t *ram);
};
extern c64_256k_video_hooks_t c64_256k_video_hooks;
extern const c64_256k_video_hooks_t c64_256k_video_hooks_absent;

uint8_t c64_256k_io_read(uint16_t reg);  // register 0-3
void c64_256k_io_store(uint16_t reg, uint8_t value);
// CIA 2's VIC bank (0-3) while the expansion is on.
void c64_256k_cia2_vbank_store(int bank);
uint8_t c64_256k_ram_read(uint16_t addr);
void c64_256k_ram_store(uint16_t addr, uint8_t value);

int c64_256k_enabled(void);
const uint8_t *c64_256k_ram(void);
// The name of the CPU-line expansion that is on besides the asking one, or null.
const char *cpu_lines_owner(const char *asking);
// RAM at $8000-$9FFF behind a cartridge-port device's ROML window (RAMCART, MMC64): the
// PLUS60K's, else the PLUS256K's, else the 256K's, else the computer's own.
uint8_t cpu_lines_ram_read(uint16_t addr);
void cpu_lines_ram_store(uint16_t addr, uint8_t value);
