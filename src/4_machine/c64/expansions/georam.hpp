// The GEORAM: 64 KB to 4 MB of RAM seen one 256-byte page at a time at $DE00-$DEFF; the
// page (0-63 within a 16 KB block) and the block are chosen by two registers that
// repeat over $DF80-$DFFF (even addresses the page, odd the block).
#pragma once

#include <cstddef>
#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

// ---- Settings `GEORAM`, `GEORAMsize`, `GEORAMfilename` and their options
// The settings, options and menu rows, described once.
extern const ram_expansion_t georam_expansion;
int georam_resources_register(void);
void georam_resources_release(void);
int georam_options_register(void);

void georam_open_log(void);
void georam_reset(void);     // both registers 0
void georam_shutdown(void);  // switches off, writing the image

// ---- I/O: the window (offset 0-255) and the registers (address bit 0)
uint8_t georam_io1_read(uint16_t offset);
void georam_io1_store(uint16_t offset, uint8_t value);
uint8_t georam_io2_read(uint16_t bit0);
void georam_io2_store(uint16_t bit0, uint8_t value);

int georam_enabled(void);
const uint8_t *georam_ram(void);
size_t georam_ram_size(void);

// ---- Snapshot module "GEORAM"
int georam_snapshot_write(snapshot_file_t *s);
int georam_snapshot_read(snapshot_file_t *s);
void georam_snapshot_set_enabled(int on);
