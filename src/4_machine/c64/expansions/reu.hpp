// The RAM expansion unit (REU 1700/1764/1750 and larger): 128 KB to 16 MB of RAM behind a
// DMA controller programmed through sixteen registers that repeat over $DF00-$DFFF. A
// transfer (stash, fetch, swap, verify) holds the CPU: it runs to its end inside the CPU
// store that starts it, advancing the clock one cycle per byte (two per swapped byte) and
// letting the VIC-II catch up byte by byte, so the chip's bad lines and sprite fetches
// that fall into the transfer lengthen it as they would stall the CPU.
//
// $DF00 status  $DF01 command  $DF02/3 computer address  $DF04/5/6 REU address and bank
// $DF07/8 length  $DF09 interrupt mask  $DF0A address control  $DF0B-$DF0F unused
#pragma once

#include <cstddef>
#include <cstdint>

#include "c64/expansions/ram_expansion.hpp"

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

// ---- Settings `REU`, `REUsize`, `REUfilename` and their options
// The settings, options and menu rows, described once.
extern const ram_expansion_t reu_expansion;
int reu_resources_register(void);
void reu_resources_release(void);
int reu_options_register(void);

// ---- Life cycle
void reu_open_log(void);  // log channel and the interrupt source "REU"
void reu_reset(void);     // the registers; an armed transfer stays armed
void reu_shutdown(void);  // switches off, writing the image

// ---- I/O-2 (register number 0-15). A read of registers 11-15 does not drive the bus.
uint8_t reu_io2_read(uint16_t reg);
uint8_t reu_io2_peek(uint16_t reg);
void reu_io2_store(uint16_t reg, uint8_t value);
// 1 when the register drives the bus on a read.
int reu_io2_answers(uint16_t reg);

// Starts a transfer: 0 arms it, positive starts it now, negative is a store to $FF00
// (starts an armed one).
void reu_dma(int trigger);

int reu_enabled(void);
// The RAM while on (null while off) and its size in bytes.
const uint8_t *reu_ram(void);
size_t reu_ram_size(void);

// ---- Snapshot module "REU1764"
int reu_snapshot_write(snapshot_file_t *s);
int reu_snapshot_read(snapshot_file_t *s);
// After reading a snapshot: on when its module was read, else off (image written).
void reu_snapshot_set_enabled(int on);
