// Drive memory map: the default map every drive type starts from (open bus, ignored
// stores, the monitor's watch handlers), the means for the families to install their
// pages, the shared ROM handler, the monitor's I/O regions, loading of the DOS ROMs and
// the DOS idle-loop patch.
#pragma once

#include <cstdint>

#include "base/log.hpp"
#include "drive/drive_unit.hpp"

extern log_channel_t driverom_log;

void drive_memory_map_default(drive_unit_t *unit, int type);
// Installs handlers for pages first .. end - 1; a null handler leaves its table alone.
void drive_memory_set_page_handlers(drivecpu_memory_t *memory, unsigned int first, unsigned int end,
                                    drive_read_func_t read, drive_store_func_t store);

uint8_t drive_rom_read(drive_unit_t *unit, uint16_t addr);
// The first 2 KB of RAM with its mirrors, and the zero page alone.
uint8_t drive_ram2k_read(drive_unit_t *unit, uint16_t addr);
void drive_ram2k_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
uint8_t drive_zp_read(drive_unit_t *unit, uint16_t addr);
void drive_zp_store(drive_unit_t *unit, uint16_t addr, uint8_t value);
uint8_t drive_read_open_bus(drive_unit_t *unit, uint16_t addr);
void drive_store_ignore(drive_unit_t *unit, uint16_t addr, uint8_t value);
uint8_t drive_read_watch(drive_unit_t *unit, uint16_t addr);
void drive_store_watch(drive_unit_t *unit, uint16_t addr, uint8_t value);

void *drive_mon_io_regions(drive_unit_t *unit);

// Once, at drive start-up: every family loads its ROMs. 0, or -1 when no type has one.
int drive_rom_load_all(void);
// True once ROM loading has begun (a ROM missing from then on is reported).
bool drive_rom_loading_enabled(void);
// Reports a family's missing DOS image ("%s ROM image not found. ..." with the model's
// label and the models it serves) on the family's channel. Every model's image is looked
// for at start-up; only one a unit is set to (`in_use`) goes to the terminal as well.
void drive_rom_report_missing(log_channel_t log, bool in_use, const char *label, const char *models);
void drive_rom_idle_patch(drive_state_t *drive);
