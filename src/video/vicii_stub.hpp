// Stand-in for the VIC-II until the real chip exists: the raster position from the main
// clock, the raster registers $D011/$D012, the interrupt latch and mask with the raster
// compare interrupt, the light-pen latch, the end-of-frame step and the RAM store handlers
// of the memory map. Nothing is drawn and no bus cycles are stolen.
#pragma once

#include <cstdint>

struct machine_timing_s;
typedef struct snapshot_file_s snapshot_file_t;

// Life cycle (machine).
int vicii_init(int vicii_e_flag);
void vicii_reset(void);
void vicii_reset_registers(void);
void vicii_shutdown(void);
void vicii_change_timing(const struct machine_timing_s *timing, int border_mode);
// Clock-guard callback of the main clock (the machine registers it).
void vicii_clock_guard_adjust(uint32_t amount, void *data);
// Called once per frame, at line 0 cycle 0 (where the real chip ends its frame).
void vicii_set_frame_hook(void (*hook)(void));

// Catch-up entry points: nothing to catch up in the stand-in.
void vicii_catch_up_for_read(void);
void vicii_catch_up_for_store(void);

// Memory map.
void vicii_ram_store(uint16_t address, uint8_t value);
void vicii_ram_store_idle(uint16_t address, uint8_t value);
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value);
void vicii_set_vbank(int bank);
void vicii_set_ram_base(uint8_t *ram);
void vicii_set_chargen_mask(unsigned int mask, unsigned int value);
uint8_t vicii_phi1_value(void);
uint8_t vicii_read_phi1(void);

// Registers ($D000-$D3FF, low 6 address bits).
void vicii_store(uint16_t address, uint8_t value);
uint8_t vicii_read(uint16_t address);
uint8_t vicii_peek(uint16_t address);

void vicii_trigger_light_pen(uint32_t clock);

// Raster line and cycle of a main clock value under the current timing.
unsigned int vicii_raster_line(uint32_t clock);
unsigned int vicii_raster_cycle(uint32_t clock);

// Snapshot module "VIC-II" of the stand-in: registers, interrupt latch, compare line and
// light pen. prepare clears the chip's alarms before a machine snapshot is read.
void vicii_snapshot_prepare(void);
int vicii_snapshot_write(snapshot_file_t *s);
int vicii_snapshot_read(snapshot_file_t *s);
