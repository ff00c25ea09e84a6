// The expansion port's I/O pages $DE00-$DEFF (I/O1) and $DF00-$DFFF (I/O2): every enabled
// device is polled in a fixed order, a read that two devices answer is reported and the
// devices involved are switched off; and the claims on the ROML and ROMH lines, which keep
// two devices from mapping ROM into the same window.
#pragma once

#include <cstdint>

#include "c64/c64mem.hpp"

// Device numbers a read handler leaves in io_bus_driver when it drove the bus.
enum {
  IO_SOURCE_NONE = 0,
  IO_SOURCE_ACIA = 1,
  IO_SOURCE_C64_256K = 2,
  IO_SOURCE_GEORAM = 3,
  IO_SOURCE_RAMCART = 4,
  IO_SOURCE_REU = 5,
  IO_SOURCE_ETHERNET = 6,
  IO_SOURCE_STEREO_SID = 7,
  IO_SOURCE_ACTION_REPLAY = 8,
  IO_SOURCE_ATOMIC_POWER = 9,
  IO_SOURCE_EPYX_FASTLOAD = 10,
  IO_SOURCE_FINAL1 = 11,
  IO_SOURCE_FINAL3 = 12,
  IO_SOURCE_IDE64 = 13,
  IO_SOURCE_IEEE488 = 14,
  IO_SOURCE_KCS = 15,
  IO_SOURCE_MAGIC_FORMEL = 16,
  IO_SOURCE_RETRO_REPLAY = 17,
  IO_SOURCE_SS4 = 18,
  IO_SOURCE_SS5 = 19,
  IO_SOURCE_WARPSPEED = 20,
  IO_SOURCE_EMU_ID = 21,
  IO_SOURCE_MIKRO_ASSEMBLER = 22,
  IO_SOURCE_MMC64 = 23,
  IO_SOURCE_DIGIMAX = 24,
};

// Set by a device's read handler to its number just before it returns a byte it drove.
extern int io_bus_driver;

// The devices besides the cartridge, as they plug in: each fills its entries and keeps its
// enabled flag; a device whose flag is 0 is never polled. Register functions get the
// address reduced as noted; window functions the full address unless noted.
struct ioarea_devices_t {
  int sid_enabled;  // the second SID, window [sid_start, sid_end) inside I/O1 or I/O2
  unsigned int sid_start, sid_end;
  c64mem_read_func_t sid_read;
  c64mem_store_func_t sid_store;

  int c256k_enabled;  // registers base .. base + $7F, given address & 3
  unsigned int c256k_base;
  c64mem_read_func_t c256k_read;
  c64mem_store_func_t c256k_store;

  int digimax_enabled;  // registers base .. base + 3, given address & 3
  unsigned int digimax_base;
  c64mem_read_func_t digimax_read;
  c64mem_store_func_t digimax_store;

  int georam_enabled;  // window $DE00 (address & $FF), registers $DF80-$DFFF (address & 1)
  c64mem_read_func_t georam_window_read;
  c64mem_store_func_t georam_window_store;
  c64mem_read_func_t georam_reg_read;
  c64mem_store_func_t georam_reg_store;

  int ramcart_enabled;  // registers $DE00 (address & 1), window $DF00 (full address)
  c64mem_read_func_t ramcart_reg_read;
  c64mem_store_func_t ramcart_reg_store;
  c64mem_read_func_t ramcart_window_read;
  c64mem_store_func_t ramcart_window_store;
  // The RAMCART's and the MMC64's share of the cartridge's ROML window (null when none).
  c64mem_read_func_t ramcart_roml_read;
  c64mem_store_func_t ramcart_roml_store;

  int reu_enabled;  // registers $DF00 (address & $0F)
  c64mem_read_func_t reu_read;
  c64mem_store_func_t reu_store;

  int mmc64_enabled;  // registers $DF10-$DF13 (full address)
  c64mem_read_func_t mmc64_read;
  c64mem_store_func_t mmc64_store;
  c64mem_read_func_t mmc64_roml_read;
  unsigned int mmc64_clockport;  // $DE02 or $DF22
  c64mem_store_func_t mmc64_clockport_store;

  int emu_id_enabled;  // $DFA0-$DFFF
};
extern ioarea_devices_t ioarea_devices;

// What the I/O area and the cartridges ask of the layers above: an error for the user
// (without a dialog it goes to the log) and the VIC-II's memory pointers after the
// cartridge lines changed.
struct expansion_port_hooks_t {
  void (*report_error)(const char *text);
  void (*refresh_video_pointers)(void);
};
extern expansion_port_hooks_t expansion_port_hooks;
extern const expansion_port_hooks_t expansion_port_hooks_absent;

// The four page handlers (installed in the memory map's I/O1 and I/O2 slots).
uint8_t ioarea_io1_read(uint16_t addr);
uint8_t ioarea_io2_read(uint16_t addr);
void ioarea_io1_store(uint16_t addr, uint8_t value);
void ioarea_io2_store(uint16_t addr, uint8_t value);
void ioarea_install(void);

const char *ioarea_device_name(int source);  // "Unknown" when not in the table
int ioarea_device_index(int source);         // row, 0 when absent
void ioarea_monitor_regions(void *list_location);

// ---- ROML and ROMH claims
struct romlines_user_t {
  const char *name;
  int roml;
  int romh;
};
int romlines_check(const romlines_user_t *user);
int romlines_claim(const romlines_user_t *user);
int romlines_release(const romlines_user_t *user);
void romlines_clear(void);
// The current owner of each line, or null.
const char *romlines_roml_owner(void);
const char *romlines_romh_owner(void);
