// The IEEE-488 drive family's ROMs, settings, memory maps and chips; see ieeedrive.hpp.
#include "drive/ieeedrive.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "chips/riot.hpp"
#include "chips/via.hpp"
#include "core/bus/ieee488.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive2031.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivemem.hpp"
#include "drive/dualdrive_fdc.hpp"
#include "drive/dualdrive_riot.hpp"
#include "drive/via2d.hpp"

namespace {

// Serves the drive core for the IEEE-488 models: ROM images are loaded by kind and copied into
// each unit of a matching type, and the map and reset functions split the family into the 2031,
// with its VIAs, and the dual-drive boards, with two RIOTs and a disk controller. The chip
// contexts are all built for each unit, and the type decides at reset which of them run. On the
// bus the family acts as one device, which passes ATN edges to the enabled units and has the
// drives catch up before the computer's accesses.
log_channel_t rom_log = LOG_CHANNEL_NONE;

// ---- ROM images: one per image, the 1001 image shared by the 1001, 8050 and 8250

constexpr unsigned int IEEE_ROM_MAX = 0x4000;

struct rom_kind_t {
  const char *label;     // in the messages
  const char *families;  // what is not available without it
  // A file of another size is refused. Together with base it fills the space exactly up to $FFFF,
  // for instance $D000 plus 0x3000 bytes.
  unsigned int size;     // exact
  uint16_t base;         // where it is installed
  char *file_name;       // the setting's value
  int loaded;
  uint8_t image[IEEE_ROM_MAX];
};

enum : int { ROM_2031 = 0, ROM_2040, ROM_3040, ROM_4040, ROM_1001, ROM_KINDS };

// The order must follow the ROM_ values and the three name tables in resources_register, which
// share the same index.
rom_kind_t roms[ROM_KINDS] = {
    {"2031", "2031", 0x4000, 0xc000, nullptr, 0, {}},
    {"2040", "2040", 0x2000, 0xe000, nullptr, 0, {}},
    {"3040", "3040", 0x3000, 0xd000, nullptr, 0, {}},
    {"4040", "4040", 0x3000, 0xd000, nullptr, 0, {}},
    {"1001", "1001/8050/8250", 0x4000, 0xc000, nullptr, 0, {}},
};
int romset_flags[ROM_KINDS];

// Several types can give the same kind, so units are matched to a ROM by comparing kinds, not
// types. Types of other families give -1.
int rom_kind_of(int type) {
  switch (type) {
    case DRIVE_TYPE_2031: return ROM_2031;
    case DRIVE_TYPE_2040: return ROM_2040;
    case DRIVE_TYPE_3040: return ROM_3040;
    case DRIVE_TYPE_4040: return ROM_4040;
    case DRIVE_TYPE_1001:
    case DRIVE_TYPE_8050:
    case DRIVE_TYPE_8250: return ROM_1001;
    default: return -1;
  }
}

// Does nothing before the drives are started, for a type outside the family or while the image is
// not loaded.
void install_rom_in(drive_unit_t *unit) {
  if (!drive_started) return;
  const int k = rom_kind_of(unit->drive->type);
  if (k < 0 || !roms[k].loaded) return;
  const rom_kind_t &r = roms[k];
  // The unit's ROM array starts at $8000. The 2040 image with base $E000 therefore goes to offset
  // 0x6000; the bytes below it are not touched.
  std::memcpy(unit->drive->rom + (r.base - 0x8000), r.image, r.size);
}

// Loads one image. A file that cannot be read or has the wrong size leaves the image
// loaded before as it was.
int load_rom(int k) {
  if (!drive_rom_loading_enabled()) return 0;
  rom_kind_t &r = roms[k];
  static uint8_t buffer[IEEE_ROM_MAX];
  const int size = static_cast<int>(r.size);
  // The same number is given as smallest and largest size, which makes it exact. A missing or
  // empty name counts as a failed load without trying to open a file.
  const int got = r.file_name && *r.file_name ? systemfile_load_rom(r.file_name, buffer, size, size) : -1;
  if (got != size) {
    bool in_use = false;
    for (drive_unit_t *unit : drive_units) in_use |= unit && rom_kind_of(unit->drive->type) == k;
    drive_rom_report_missing(rom_log, in_use, r.label, r.families);
    return -1;
  }
  std::memcpy(r.image, buffer, r.size);
  r.loaded = 1;
  // One load of the 1001 image reaches running 1001, 8050 and 8250 units alike, because they share
  // its kind.
  for (drive_unit_t *unit : drive_units)
    if (unit && rom_kind_of(unit->drive->type) == k) install_rom_in(unit);
  return 0;
}

int load_all(void) {
  // A kind that fails does not stop the ones after it.
  int result = 0;
  for (int k = 0; k < ROM_KINDS; k++) result = load_rom(k);
  return result;
}

// ---- Settings

int set_rom_name(const char *value, void *param) {
  const int k = static_cast<int>(reinterpret_cast<intptr_t>(param));
  rom_kind_t &r = roms[k];
  // Compared before the old string is freed. An unchanged name causes no new load, and a failed
  // load does not reject the name.
  const bool same = r.file_name && value && std::strcmp(r.file_name, value) == 0;
  mem_free(r.file_name);
  r.file_name = mem_strdup(value ? value : "");
  if (!same) load_rom(k);
  return 0;
}

int set_romset_flag(int value, void *param) {
  romset_flags[reinterpret_cast<intptr_t>(param)] = value;
  return 0;
}

int resources_register(void) {
  static const char *const names[ROM_KINDS] = {"DosName2031", "DosName2040", "DosName3040", "DosName4040",
                                               "DosName1001"};
  static const char *const factory[ROM_KINDS] = {"dos2031", "dos2040", "dos3040", "dos4040", "dos1001"};
  static const char *const romset_names[ROM_KINDS] = {"RomsetDosName2031", "RomsetDosName2040", "RomsetDosName3040",
                                                      "RomsetDosName4040", "RomsetDosName1001"};
  // Each kind gets its name setting and its flag in one pass, with k as the setter's parameter.
  // The first table that cannot be added ends the registration with -1.
  for (intptr_t k = 0; k < ROM_KINDS; k++) {
    const resource_string_row_t rows[] = {
        {names[k], factory[k], RESOURCE_EVENT_NONE, nullptr, &roms[k].file_name, set_rom_name,
         reinterpret_cast<void *>(k)},
        {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
    };
    if (resource_add_string_table(rows) < 0) return -1;
    const resource_int_row_t int_rows[] = {
        {romset_names[k], 0, RESOURCE_EVENT_NONE, 0, &romset_flags[k], set_romset_flag, reinterpret_cast<void *>(k)},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    if (resource_add_int_table(int_rows) < 0) return -1;
  }
  return 0;
}

void resources_release(void) {
  for (rom_kind_t &r : roms) {
    mem_free(r.file_name);
    r.file_name = nullptr;
  }
}

int options_register(void) {
  static const cmdline_option_row_t rows[] = {
      {"-dos2031", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName2031", 0, "<name>",
       "Specify name of 2031 DOS ROM image"},
      {"-dos2040", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName2040", 0, "<name>",
       "Specify name of 2040 DOS ROM image"},
      {"-dos3040", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName3040", 0, "<name>",
       "Specify name of 3040 DOS ROM image"},
      {"-dos4040", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName4040", 0, "<name>",
       "Specify name of 4040 DOS ROM image"},
      {"-dos1001", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1001", 0, "<name>",
       "Specify name of 1001/8050/8250 DOS ROM image"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  return cmdline_options_add(rows);
}

// ---- Chips

// Every enabled unit of the family hears each ATN edge of the bus.
void all_atn_changed(int level) {
  // The enabled and type tests matter because every unit owns the chip contexts, even one that is
  // currently running as a serial-bus drive.
  for (drive_unit_t *u : drive_units)
    if (u && u->drive->enabled && drive_type_is_ieee(u->drive->type)) ieeedrive_atn_changed(level, u->unit_index);
}

// The family on the bus: the computer's accesses run every drive up to the main clock first.
constexpr ieee488_bus_device_t ieee_drives = {
    .kind = BUS_DEVICE_TRUE_DRIVE,
    .source = IEEE488_SOURCE_DRIVE0 | IEEE488_SOURCE_DRIVE1,
    .line_event = nullptr,
    .atn_edge = all_atn_changed,
    .catch_up = drivecpu_run_all_until,
};

// Builds the contexts whatever the unit's type is, so a later change of type finds them ready and
// only needs reset_chips.
void build_chips(drive_unit_t *unit) {
  // Unit 8 has the bus's first drive driver; units 9, 10 and 11 share the second.
  if (unit->ieee488_lines) ieee488_drive_lines_fill(unit->ieee488_lines, unit->unit_index);
  via2031_build_context(unit);
  driveriot1_build_context(unit);
  driveriot2_build_context(unit);
}

// Runs after build_chips has made the contexts it sets up.
void init_chips(drive_unit_t *unit) {
  rom_log = log_open("IEEEDriveROM");
  ieee488_bus_attach(&ieee_drives);
  via2031_init(unit);
  fdc_init_unit(unit);
  driveriot1_init(unit);
  driveriot2_init(unit);
}

void free_chips(drive_unit_t *unit) {
  // The pointers are set to null after freeing, so that nothing is left pointing at a chip that is
  // gone.
  fdc_free_unit(unit);
  via_free(unit->via1_2031);
  unit->via1_2031 = nullptr;
  riot_free(unit->riot1);
  unit->riot1 = nullptr;
  riot_free(unit->riot2);
  unit->riot2 = nullptr;
}

// Brings the chips in line with the unit's present type: those the type has are reset, the others
// disabled.
void reset_chips(drive_unit_t *unit) {
  const int type = unit->drive->type;
  // A unit that has just been switched to another family may still be pulling bus lines from its
  // time as an IEEE-488 drive. Without this release the bus could stay blocked.
  if (!drive_type_is_ieee(type)) ieeedrive_release_bus(unit);
  if (type == DRIVE_TYPE_2031)
    via_reset(unit->via1_2031);
  else
    via_disable(unit->via1_2031);
  fdc_reset_for_type(unit->unit_index, type);
  if (drive_type_has_fdc(type)) {
    riot_reset(unit->riot1);
    riot_reset(unit->riot2);
  } else {
    riot_disable(unit->riot1);
    riot_disable(unit->riot2);
  }
}

// Reads exactly what write_chip_snapshots writes, in the same order: VIA1 alone for the 2031; RIOT
// 1, RIOT 2 and the controller for the dual-drive boards; nothing for other types. A change in one
// of the two functions needs the same change in the other.
int read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  const int type = unit->drive->type;
  if (type == DRIVE_TYPE_2031) return via_snapshot_read(unit->via1_2031, s);
  if (!drive_type_has_fdc(type)) return 0;
  // The second RIOT is not read once the first has failed, and the controller only follows when
  // both succeeded.
  if (riot_snapshot_read(unit->riot1, s) < 0 || riot_snapshot_read(unit->riot2, s) < 0) return -1;
  return fdc_module_read(s, unit->unit_index);
}

int write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  const int type = unit->drive->type;
  if (type == DRIVE_TYPE_2031) return via_snapshot_write(unit->via1_2031, s);
  if (!drive_type_has_fdc(type)) return 0;
  if (riot_snapshot_write(unit->riot1, s) < 0 || riot_snapshot_write(unit->riot2, s) < 0) return -1;
  return fdc_module_write(s, unit->unit_index);
}

// ---- Memory maps

uint8_t via1_read(drive_unit_t *u, uint16_t addr) { return via_read(u->via1_2031, addr & 0xf); }
void via1_store(drive_unit_t *u, uint16_t addr, uint8_t v) { via_store(u->via1_2031, addr & 0xf, v); }

// Address bit 7 picks the chip: $0200-$027F reaches RIOT 1 and $0280-$02FF reaches RIOT 2, and so
// on in the mirrors.
uint8_t riot_regs_read(drive_unit_t *u, uint16_t addr) {
  return (addr & 0x80) ? driveriot2_read(u, addr) : driveriot1_read(u, addr);
}
void riot_regs_store(drive_unit_t *u, uint16_t addr, uint8_t v) {
  if (addr & 0x80)
    driveriot2_store(u, addr, v);
  else
    driveriot1_store(u, addr, v);
}
// The first 256 bytes of the unit's RAM array hold the RIOTs' memory, so the memory shared with
// the controller begins at 0x100.
uint8_t shared_read(drive_unit_t *u, uint16_t addr) { return u->memory->ram[0x100 + ieeedrive_shared_offset(addr)]; }
void shared_store(drive_unit_t *u, uint16_t addr, uint8_t v) {
  u->memory->ram[0x100 + ieeedrive_shared_offset(addr)] = v;
}

// The end page of each range is exclusive, and a later range replaces an earlier one. Types of
// other families leave the map as it is.
void map_memory(drive_unit_t *unit, int type) {
  if (!drive_type_is_ieee(type)) return;
  drivecpu_memory_t *m = unit->memory;
  if (type == DRIVE_TYPE_2031) {
    drive_memory_set_page_handlers(m, 0x00, 0x08, drive_ram2k_read, drive_ram2k_store);
    // Only the 2 KB of RAM repeat at $2000, $4000 and $6000; the two VIAs are mapped once, at
    // $1800 and $1C00.
    for (unsigned int base = 0x20; base < 0x80; base += 0x20)
      drive_memory_set_page_handlers(m, base, base + 0x08, drive_ram2k_read, drive_ram2k_store);
    // Has to come after the RAM range, which includes page 0.
    drive_memory_set_page_handlers(m, 0x00, 0x01, drive_zp_read, drive_zp_store);
    drive_memory_set_page_handlers(m, 0x18, 0x1c, via1_read, via1_store);
    drive_memory_set_page_handlers(m, 0x1c, 0x20, drivevia2_read, drivevia2_store);
    drive_memory_set_page_handlers(m, 0xc0, 0x100, drive_rom_read, nullptr);
    unit->cpu->stack_page = m->ram + 0x100;
    // The last address at which a three-byte instruction still lies inside the 2 KB: $07FD, $07FE
    // and $07FF.
    m->ram_fetch_limit = 0x07fd;
    return;
  }
  // Four copies, one every 1 KB up to $0FFF, each with two pages of RIOT memory followed by two
  // pages of RIOT registers.
  for (unsigned int base = 0x00; base < 0x10; base += 0x04) {
    drive_memory_set_page_handlers(m, base, base + 0x02, drive_zp_read, drive_zp_store);
    drive_memory_set_page_handlers(m, base + 0x02, base + 0x04, riot_regs_read, riot_regs_store);
  }
  drive_memory_set_page_handlers(m, 0x10, 0x50, shared_read, shared_store);
  // The first ROM page matches the base in the image table: $E000 for the 2040, $D000 for the 3040
  // and 4040, $C000 for the rest. The null store handler goes with ROM.
  const unsigned int rom_page = type == DRIVE_TYPE_2040 ? 0xe0 : (type == DRIVE_TYPE_3040 || type == DRIVE_TYPE_4040) ? 0xd0 : 0xc0;
  drive_memory_set_page_handlers(m, rom_page, 0x100, drive_rom_read, nullptr);
  // The RIOTs' 256 bytes are both the zero page and the stack page.
  unit->cpu->stack_page = m->ram;
  // Follows from only 256 bytes of memory there: a three-byte instruction at $00FD ends at $00FF.
  m->ram_fetch_limit = 0x00fd;
}

}  // namespace

// ---- Outside the family record

unsigned int ieeedrive_shared_offset(uint16_t addr) {
  // Folds $1000-$4FFF into one block. Each 4 KB step gives the next 1 KB, and address bits 10 and
  // 11 are ignored. $1000 and $1400 both give 0, $2000 gives 0x400, and $4123 gives 0x1000 + 0x123
  // - 0x400 = 0xD23. The final mask needs FDC_SHARED_SIZE to be a power of two.
  return ((((addr >> 2) & 0x1c00u) | (addr & 0x3ffu)) - 0x400u) & (FDC_SHARED_SIZE - 1);
}

// Looks up a CPU address in the kept image rather than in a unit's copy. A type outside the family
// gives -1 and leaves *out unwritten.
int ieeedrive_rom_peek(int type, uint16_t addr, uint8_t *out) {
  const int k = rom_kind_of(type);
  if (k < 0) return -1;
  switch (k) {
    case ROM_2040:
      *out = roms[k].image[addr & 0x1fff];
      return 0;
    case ROM_3040:
    case ROM_4040:
      // A 12 KB image cannot be addressed with a mask, so the base is subtracted, and lower
      // addresses are refused instead of giving an index below zero.
      if (addr < 0xd000) return -1;
      *out = roms[k].image[addr - 0xd000];
      return 0;
    default:
      *out = roms[k].image[addr & 0x3fff];
      return 0;
  }
}

// 0 means usable, -1 missing. With loading switched off everything counts as usable, and
// DRIVE_TYPE_ANY needs just one image of the family.
int ieeedrive_rom_available(int type) {
  if (type == DRIVE_TYPE_NONE || !drive_rom_loading_enabled()) return 0;
  if (type == DRIVE_TYPE_ANY) {
    for (int k = ROM_2031; k <= ROM_4040; k++)
      if (roms[k].loaded) return 0;
    return roms[ROM_1001].loaded ? 0 : -1;
  }
  const int k = rom_kind_of(type);
  return (k >= 0 && roms[k].loaded) ? 0 : -1;
}

// Lets go of all handshake lines and the data lines for one unit. It accepts a null unit and a
// unit without line functions, so it can be called during setup and teardown. Unit 8 has a driver
// to itself and releases at once; for units 9 to 11 the shared driver is released only when no
// other enabled IEEE-488 unit uses it.
void ieeedrive_release_bus(drive_unit_t *unit) {
  if (!unit || !unit->ieee488_lines || !unit->ieee488_lines->bus) return;
  // Another unit on the same driver still running as an IEEE-488 drive keeps it.
  if (unit->unit_index > 0)
    for (drive_unit_t *other : drive_units)
      if (other && other != unit && other->unit_index > 0 && other->drive->enabled &&
          drive_type_is_ieee(other->drive->type))
        return;
  const ieee488_drive_lines_t &l = *unit->ieee488_lines;
  // Zero lets a control line go, while the data lines, being active low, are idle at 0xff.
  l.eoi(0);
  l.dav(0);
  l.nrfd(0);
  l.ndac(0);
  l.bus(0xff);
}

// Tells both chips that watch ATN, whatever the unit's type. An index out of range or a unit that
// does not exist is ignored, as the index may come from a caller other than all_atn_changed.
void ieeedrive_atn_changed(int level, int unit_index) {
  if (unit_index < 0 || unit_index >= DRIVE_NUM || !drive_units[unit_index]) return;
  drive_unit_t *unit = drive_units[unit_index];
  via2031_atn_changed(unit, level);
  driveriot2_atn_changed(unit, level);
}

constexpr drive_family_t ieeedrive_family = {
    .name = "IEEE",
    .resources_register = resources_register,
    .resources_release = resources_release,
    .options_register = options_register,
    .unit_init = init_chips,
    .unit_free = free_chips,
    .unit_reset = reset_chips,
    .map_memory = map_memory,
    .build_chips = build_chips,
    .reapply_idle = nullptr,
    .frame_hook = nullptr,
    .load_roms = load_all,
    .install_rom = install_rom_in,
    .rom_byte = ieeedrive_rom_peek,
    .check_rom = ieeedrive_rom_available,
    .rom_checksum = nullptr,
    .read_chip_snapshots = read_chip_snapshots,
    .write_chip_snapshots = write_chip_snapshots,
    .attach_image = fdc_image_attach,
    .detach_image = fdc_image_detach,
    .release_bus = ieeedrive_release_bus,
};
