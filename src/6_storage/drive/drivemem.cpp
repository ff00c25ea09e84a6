// The drive memory map and ROM loading; see drivemem.hpp.
#include "drive/drivemem.hpp"

#include <cstring>

#include "base/log.hpp"
#include "core/monitor_iface.hpp"
#include "drive/c64drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveidle.hpp"

// Builds the page tables through which a drive's CPU reads and stores, and prepares the ROM bytes
// behind them. The default map fills the normal and the watch tables, lets the drive family lay
// its own pages over the normal ones, and then copies those into the live tables. The watch
// handlers report an access to the monitor and pass it on through the normal tables. Steps that
// change the map or the ROM bytes also make the idle detection forget what it holds.
log_channel_t driverom_log = LOG_CHANNEL_NONE;

namespace {
// Goes true when loading starts and is not cleared again, even when no ROM is found.
bool rom_loading;
}

// The array stands for 0x8000 to 0xffff, so address 0xc000 reads offset 0x4000.
uint8_t drive_rom_read(drive_unit_t *unit, uint16_t addr) { return unit->drive->rom[addr & 0x7fff]; }
// The mask repeats the 2 KB through whatever pages the handler is installed on: 0x0801 reads the
// same byte as 0x0001.
uint8_t drive_ram2k_read(drive_unit_t *unit, uint16_t addr) { return unit->memory->ram[addr & 0x7ff]; }
void drive_ram2k_store(drive_unit_t *unit, uint16_t addr, uint8_t value) { unit->memory->ram[addr & 0x7ff] = value; }
uint8_t drive_zp_read(drive_unit_t *unit, uint16_t addr) { return unit->memory->ram[addr & 0xff]; }
void drive_zp_store(drive_unit_t *unit, uint16_t addr, uint8_t value) { unit->memory->ram[addr & 0xff] = value; }

// With nothing driving the bus, the high byte of the address is what remains on it: reading 0x1234
// gives 0x12.
uint8_t drive_read_open_bus(drive_unit_t *, uint16_t addr) { return static_cast<uint8_t>(addr >> 8); }

void drive_store_ignore(drive_unit_t *, uint16_t, uint8_t) {}

// Passes the access on through the normal table; the watch table would lead straight back here
// without end.
uint8_t drive_read_watch(drive_unit_t *unit, uint16_t addr) {
  mon_note_load_access(addr, unit->cpu->mon_space);
  return unit->memory->read_normal_table[addr >> 8](unit, addr);
}

void drive_store_watch(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  mon_note_store_access(addr, unit->cpu->mon_space);
  unit->memory->store_normal_table[addr >> 8](unit, addr, value);
}

void drive_memory_set_page_handlers(drivecpu_memory_t *memory, unsigned int first, unsigned int end,
                                    drive_read_func_t read, drive_store_func_t store) {
  // Page 0x100 is left out because it is a copy of page 0 that drive_memory_map_default makes
  // itself. Only the normal tables are written here, so a handler installed after that function
  // has run does not reach the live tables by this call alone.
  if (end > 0x100) end = 0x100;
  drive_idle_forget_all();
  for (unsigned int page = first; page < end; page++) {
    if (read) memory->read_normal_table[page] = read;
    if (store) memory->store_normal_table[page] = store;
  }
}

void drive_memory_map_default(drive_unit_t *unit, int type) {
  drivecpu_memory_t *m = unit->memory;
  for (unsigned int i = 0; i < DRIVECPU_PAGES; i++) {
    m->read_normal_table[i] = drive_read_open_bus;
    m->store_normal_table[i] = drive_store_ignore;
    m->read_watch_table[i] = drive_read_watch;
    m->store_watch_table[i] = drive_store_watch;
  }
  // This limit and the stack page are defaults, set before the family's mapping runs so that it
  // can replace them.
  m->ram_fetch_limit = -1;
  unit->cpu->stack_page = m->ram + 0x100;
  // Runs after every page has its default, so a family needs to install only the pages it uses and
  // the rest stay open bus.
  if (type != DRIVE_TYPE_NONE) c64_drive_unit_map_memory(unit, type);
  // The extra entry makes an address that runs past 0xffff wrap to page 0 without a mask: 0x10000
  // >> 8 is 0x100. It has to be copied after the family has set page 0.
  m->read_normal_table[0x100] = m->read_normal_table[0];
  m->store_normal_table[0x100] = m->store_normal_table[0];
  // The live tables start as copies of the normal ones, so the watch handlers are not in use after
  // a remap.
  std::memcpy(m->read_table, m->read_normal_table, sizeof m->read_table);
  std::memcpy(m->store_table, m->store_normal_table, sizeof m->store_table);
  drive_state_t *d = unit->drive;
  switch (type) {
    case DRIVE_TYPE_NONE:
      break;
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1570:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1571CR:
    case DRIVE_TYPE_1581:
      d->rom_start = 0x8000;
      break;
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
      d->rom_start = 0xc000;
      break;
    case DRIVE_TYPE_2040:
      d->rom_start = 0xe000;
      break;
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
      d->rom_start = 0xd000;
      break;
    default:
      log_error(LOG_CHANNEL_NONE, "DRIVEMEM: Unknown drive type `%i'.", type);
      break;
  }
  // RAM expansions over the ROM would otherwise be fetched from the ROM image.
  if (d->ram_expansion[3] && d->rom_start < 0xa000) d->rom_start = 0xa000;
  // Coming after the 0xa000 test, this one wins when both expansions are present. Neither test
  // lowers a start that is already higher, such as 0xe000 on a 2040.
  if (d->ram_expansion[4] && d->rom_start < 0xc000) d->rom_start = 0xc000;
}

// Builds the list by appending to it. A type without a case, DRIVE_TYPE_NONE included, logs an
// error and gives a null list.
void *drive_mon_io_regions(drive_unit_t *unit) {
  void *list = nullptr;
  switch (unit->drive->type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
    case DRIVE_TYPE_2031:
      mon_ioregion_append(&list, "VIA1", 0x1800, 0x180f);
      mon_ioregion_append(&list, "VIA2", 0x1c00, 0x1c0f);
      break;
    case DRIVE_TYPE_1570:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1571CR:
      mon_ioregion_append(&list, "VIA1", 0x1800, 0x180f);
      mon_ioregion_append(&list, "VIA2", 0x1c00, 0x1c0f);
      mon_ioregion_append(&list, "WD1770", 0x2000, 0x2003);
      mon_ioregion_append(&list, "CIA", 0x4000, 0x400f);
      break;
    case DRIVE_TYPE_1581:
      mon_ioregion_append(&list, "CIA", 0x4000, 0x400f);
      mon_ioregion_append(&list, "WD1770", 0x6000, 0x6003);
      break;
    case DRIVE_TYPE_2040:
    case DRIVE_TYPE_3040:
    case DRIVE_TYPE_4040:
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250:
      mon_ioregion_append(&list, "RIOT1", 0x0200, 0x021f);
      mon_ioregion_append(&list, "RIOT2", 0x0280, 0x029f);
      break;
    default:
      log_error(LOG_CHANNEL_NONE, "DRIVEMEM: Unknown drive type `%i'.", unit->drive->type);
      break;
  }
  return list;
}

bool drive_rom_loading_enabled(void) { return rom_loading; }

void drive_rom_report_missing(log_channel_t log, bool in_use, const char *label, const char *models) {
  static const char *const text = "%s ROM image not found.  Hardware-level %s emulation is not available.";
  if (in_use)
    log_error(log, text, label, models);
  else
    log_error_quiet(log, text, label, models);
}

int drive_rom_load_all(void) {
  // Raised before the families load, so that an image found missing during this very call is
  // already reported.
  rom_loading = true;
  c64_drive_load_roms();
  if (c64_drive_check_rom(DRIVE_TYPE_ANY) < 0) {
    log_error(driverom_log, "No ROM image found at all!  Hardware-level emulation is not available.");
    return -1;
  }
  return 0;
}

void drive_rom_idle_patch(drive_state_t *drive) {
  drive_idle_forget_all();
  uint8_t *rom = drive->rom;
  // Turns a CPU address into a reference into the ROM array, for example 0xec9b into offset
  // 0x6c9b, so the patches below can be written with the drive's own addresses.
  auto at = [rom](unsigned int addr) -> uint8_t & { return rom[addr - 0x8000]; };
  switch (drive->type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
      // An image that already carries the patch keeps the bytes saved before it.
      if (!(at(0xec9b) == 0x00 && at(0xeae4) == 0xea && at(0xeae9) == 0xea)) {
        drive->idle_patch_saved[0] = at(0xec9b);
        drive->idle_patch_saved[4] = at(0xeae4);
        drive->idle_patch_saved[5] = at(0xeae5);
        drive->idle_patch_saved[6] = at(0xeae8);
        drive->idle_patch_saved[7] = at(0xeae9);
      }
      // 0xea is the 6502's NOP, so the instructions in these two pairs of bytes no longer do
      // anything, and 0x00 puts a BRK opcode at 0xec9b. With any other idle method the ROM is left
      // as it stands; the saved bytes are not put back here.
      if (drive->idle_method == DRIVE_IDLE_TRAP_IDLE) {
        at(0xeae4) = at(0xeae5) = at(0xeae8) = at(0xeae9) = 0xea;
        at(0xec9b) = 0x00;
      }
      break;
    case DRIVE_TYPE_1581:
      // The three bytes form JMP 0xafca, low address byte first. Unlike the 1541 patch, this one
      // does not depend on the idle method.
      at(0xaf6f) = 0x4c;
      at(0xaf70) = 0xca;
      at(0xaf71) = 0xaf;
      at(0xdaee) = 0x00;
      break;
    default:
      break;
  }
}
