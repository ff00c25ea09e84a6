// The PLUS256K: the computer's RAM replaced by four 64 KB banks at the CPU's memory
// lines. One register in page $D1 chooses the bank for $0000-$0FFF (bits 1-0), the bank
// the VIC-II sees (bits 3-2) and the bank for $1000-$FFFF (bits 7-6); bit 4 locks the
// register until the next reset. While it is on, the memory map is built with its
// handlers in place of the plain RAM handlers.
#pragma once

#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

// ---- Settings `PLUS256K`, `PLUS256Kfilename` and their options
// The settings, options and menu rows, described once.
extern const ram_expansion_t plus256k_expansion;
int plus256k_resources_register(void);
void plus256k_resources_release(void);
int plus256k_options_register(void);

void plus256k_open_log(void);
void plus256k_reset(void);
void plus256k_shutdown(void);
// At every build of the memory map: the handlers in place while on.
void plus256k_setup(void);

// Where the VIC-II reads its RAM from (filled by the application), and the absent form.
struct plus256k_video_hooks_t {
  void (*set_ram_base)(uint8_t *ram);
};
extern plus256k_video_hooks_t plus256k_video_hooks;
extern const plus256k_video_hooks_t plus256k_video_hooks_absent;

uint8_t plus256k_ram_read(uint16_t addr);
void plus256k_ram_store(uint16_t addr, uint8_t value);
void plus256k_register_store(uint16_t addr, uint8_t value);

int plus256k_enabled(void);
const uint8_t *plus256k_ram(void);
