// The serial-bus drive family's ROMs, memory map and VIA contexts; see iecdrive.hpp.
#include "drive/iecdrive.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "chips/via.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveidle.hpp"
#include "drive/drivemem.hpp"
#include "drive/via1d.hpp"
#include "drive/via2d.hpp"

namespace {

// Keeps one ROM image per DOS type and serves the drive core through the function table at the
// end. A name setting triggers a load into a scratch buffer; a successful load replaces the image
// kept here and is copied into each unit of that type, while the install entry repeats that copy
// for a single unit. The map function decides which handlers answer each 256-byte page, and the
// chip entries cover VIA1 alone. The idle method is kept both per unit here and in the unit's own
// state, because a setting can arrive before its unit exists.
log_channel_t rom_log = LOG_CHANNEL_NONE;

// ---- ROM images, one per type of the family that has a DOS ROM

struct rom_kind_t {
  int type;
  const char *label;  // in the messages
  // The smallest file accepted. The upper limit is DRIVE_ROM_SIZE for every row, so a 1541 file
  // may be larger than its 16 KB minimum.
  int min_size;
  char *file_name;    // the setting's value
  int loaded;
  // Size of the file last loaded. An image shorter than the array is taken to lie at its end,
  // which is where the checksum starts and where the 16 KB copies are read from.
  int size;
  uint8_t image[DRIVE_ROM_SIZE];
};

// The row order is relied on elsewhere: the setting tables pass the row number as their parameter,
// verify_unit takes row 0 as the 1541, and rom_available takes row 4 as the last one.
rom_kind_t roms[5] = {
    {DRIVE_TYPE_1541, "1541", 0x4000, nullptr, 0, 0, {}},
    {DRIVE_TYPE_1541II, "1541-II", 0x4000, nullptr, 0, 0, {}},
    {DRIVE_TYPE_1570, "1570", 0x8000, nullptr, 0, 0, {}},
    {DRIVE_TYPE_1571, "1571", 0x8000, nullptr, 0, 0, {}},
    {DRIVE_TYPE_1581, "1581", 0x8000, nullptr, 0, 0, {}},
};
int romset_flags[5];

// Gives null for a type without a row, such as the 1571CR, so callers test the result before using
// it.
rom_kind_t *rom_of_type(int type) {
  for (rom_kind_t &r : roms)
    if (r.type == type) return &r;
  return nullptr;
}

// Copies the kept image into the unit's own ROM space. It does nothing before the drives are
// started, for a type without a row or while no image is loaded, so the unit then keeps the ROM
// bytes it has.
void install_rom_in(drive_unit_t *unit) {
  if (!drive_started) return;
  drive_state_t *d = unit->drive;
  rom_kind_t *r = rom_of_type(d->type);
  if (!r || !r->loaded) return;
  drive_idle_forget_all();
  // A 16 KB image of the 1541 types lies in the upper half of the array. It is copied to both
  // halves of the unit's ROM, so $8000 and $C000 read the same byte. A larger image is copied as
  // it stands.
  if (r->size <= 0x4000 && (r->type == DRIVE_TYPE_1541 || r->type == DRIVE_TYPE_1541II)) {
    std::memcpy(d->rom, r->image + 0x4000, 0x4000);
    std::memcpy(d->rom + 0x4000, r->image + 0x4000, 0x4000);
  } else {
    std::memcpy(d->rom, r->image, DRIVE_ROM_SIZE);
  }
}

// Adds up only the bytes that came from the file, counted back from the end of the array. A
// differing sum gives a warning and nothing else; the image stays in use.
void checksum_1541(const rom_kind_t &r) {
  uint32_t sum = 0;
  for (int i = DRIVE_ROM_SIZE - r.size; i < static_cast<int>(DRIVE_ROM_SIZE); i++) sum += r.image[i];
  if (sum != 1988651) log_warning(rom_log, "Unknown 1541 ROM image.  Sum: %lu.", static_cast<unsigned long>(sum));
}

// Loads one ROM. A file that does not fit leaves the image loaded before as it was.
int load_rom(rom_kind_t &r) {
  // Success is reported without touching anything when loading is switched off, so the settings
  // can be changed freely in that mode.
  if (!drive_rom_loading_enabled()) return 0;
  static uint8_t buffer[DRIVE_ROM_SIZE];
  // The buffer is static and keeps the bytes of the previous load. Without clearing it, a shorter
  // file would be stored together with remains of another ROM.
  std::memset(buffer, 0, sizeof buffer);
  const int got = r.file_name ? systemfile_load_rom(r.file_name, buffer, r.min_size, DRIVE_ROM_SIZE) : -1;
  if (got < 0) {
    bool in_use = false;
    // Whether a unit of this type exists is passed on to the report of the missing ROM.
    for (drive_unit_t *unit : drive_units) in_use |= unit && unit->drive->type == r.type;
    drive_rom_report_missing(rom_log, in_use, r.label, r.label);
    if (r.type == DRIVE_TYPE_1541 || r.type == DRIVE_TYPE_1541II) r.size = 0;
    return -1;
  }
  std::memcpy(r.image, buffer, DRIVE_ROM_SIZE);
  r.size = got;
  r.loaded = 1;
  if (r.type == DRIVE_TYPE_1541) checksum_1541(r);
  // Units that already have this type get the new image at once. Before the drives are started
  // install_rom_in returns early, and the copy is left to a later call through the family record.
  for (drive_unit_t *unit : drive_units)
    if (unit && unit->drive->type == r.type) install_rom_in(unit);
  return 0;
}

// Goes on after a row that fails, so one missing file does not keep the other types from being
// loaded.
int load_all(void) {
  int result = 0;
  for (rom_kind_t &r : roms) result = load_rom(r);
  return result;
}

// Gives 0 for available and -1 for missing. No drive at all, or loading switched off, counts as
// available; DRIVE_TYPE_ANY is satisfied by one loaded image of the five.
int rom_available(int type) {
  if (type == DRIVE_TYPE_NONE || !drive_rom_loading_enabled()) return 0;
  if (type == DRIVE_TYPE_ANY) {
    for (int i = 0; i < 4; i++)
      if (roms[i].loaded) return 0;
    return roms[4].loaded ? 0 : -1;
  }
  rom_kind_t *r = rom_of_type(type);
  return (r && r->loaded) ? 0 : -1;
}

// Reads the kept image, not a unit's copy, so idle patches made in a unit do not show. With a 16
// KB 1541 image $8000 and $C000 both give image[0x4000]; with a 32 KB one $8000 gives image[0] and
// $C000 gives image[0x4000]. When it returns -1, *out is left unwritten.
int rom_peek(int type, uint16_t addr, uint8_t *out) {
  rom_kind_t *r = rom_of_type(type);
  if (!r || !r->loaded) return -1;
  if ((type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II) && r->size <= 0x4000)
    *out = r->image[0x4000 + (addr & 0x3fff)];
  else
    *out = r->image[addr & 0x7fff];
  return 0;
}

void verify_unit(drive_unit_t *unit) {
  if (unit->drive->type == DRIVE_TYPE_1541 && roms[0].loaded) checksum_1541(roms[0]);
}

// ---- Settings

int idle_methods[DRIVE_NUM];

int set_rom_name(const char *value, void *param) {
  rom_kind_t &r = roms[reinterpret_cast<intptr_t>(param)];
  // The comparison has to come before the old string is freed. Setting the same name again skips
  // the load, and a load that fails still leaves the new name in place with 0 returned.
  const bool same = r.file_name && value && std::strcmp(r.file_name, value) == 0;
  mem_free(r.file_name);
  r.file_name = mem_strdup(value ? value : "");
  if (!same) load_rom(r);
  return 0;
}

int set_romset_flag(int value, void *param) {
  romset_flags[reinterpret_cast<intptr_t>(param)] = value;
  return 0;
}

// Puts the idle trap into the unit's ROM copy or takes it out again, for the 1541 and 1541-II
// only. The image kept here is never patched, so installing it again removes the patch from that
// unit.
void patch_idle(drive_unit_t *unit) {
  drive_state_t *d = unit->drive;
  if (!drive_started || (d->type != DRIVE_TYPE_1541 && d->type != DRIVE_TYPE_1541II)) return;
  uint8_t *rom = d->rom;
  // Takes CPU addresses: $EC9B becomes offset 0x6C9B in the unit's ROM.
  auto at = [rom](unsigned int addr) -> uint8_t & { return rom[addr - 0x8000]; };
  drive_idle_forget_all();
  if (d->idle_method == DRIVE_IDLE_TRAP_IDLE) {
    drive_rom_idle_patch(d);
  } else if (at(0xec9b) == 0x00 && at(0xeae4) == 0xea) {
    at(0xec9b) = d->idle_patch_saved[0];
    at(0xeae4) = d->idle_patch_saved[4];
    at(0xeae5) = d->idle_patch_saved[5];
    at(0xeae8) = d->idle_patch_saved[6];
    at(0xeae9) = d->idle_patch_saved[7];
  }
}

int set_idle_method(int value, void *param) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(param));
  // The unsigned comparison rejects negative values too: -1 becomes a huge number and fails like 3
  // does.
  if (static_cast<unsigned int>(value) > 2) return -1;
  // Stored before the unit is looked up, so a value set while the unit does not exist is kept for
  // reapply_idle.
  idle_methods[i] = value;
  drive_unit_t *unit = drive_units[i];
  if (unit) {
    unit->drive->idle_method = value;
    patch_idle(unit);
  }
  return 0;
}

int resources_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    // Index 0 is unit 8, so the first name is Drive8IdleMethod.
    char *name = mem_sprintf("Drive%iIdleMethod", i + 8);
    const resource_int_row_t rows[] = {
        {name, DRIVE_IDLE_TRAP_IDLE, RESOURCE_EVENT_SHARED, 0, &idle_methods[i], set_idle_method,
         reinterpret_cast<void *>(static_cast<intptr_t>(i))},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    const int r = resource_add_int_table(rows);
    mem_free(name);
    if (r < 0) return -1;
  }
  static const char *const setting_names[5] = {"DosName1541", "DosName1541ii", "DosName1570", "DosName1571",
                                               "DosName1581"};
  static const char *const factory[5] = {"dos1541", "d1541II", "dos1570", "dos1571", "dos1581"};
  for (intptr_t k = 0; k < 5; k++) {
    const resource_string_row_t rows[] = {
        {setting_names[k], factory[k], RESOURCE_EVENT_NONE, nullptr, &roms[k].file_name, set_rom_name,
         reinterpret_cast<void *>(k)},
        {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
    };
    if (resource_add_string_table(rows) < 0) return -1;
  }
  static const char *const romset_names[5] = {"RomsetDosName1541", "RomsetDosName1541ii", "RomsetDosName1570",
                                              "RomsetDosName1571", "RomsetDosName1581"};
  for (intptr_t k = 0; k < 5; k++) {
    const resource_int_row_t rows[] = {
        {romset_names[k], 0, RESOURCE_EVENT_NONE, 0, &romset_flags[k], set_romset_flag, reinterpret_cast<void *>(k)},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    if (resource_add_int_table(rows) < 0) return -1;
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
  for (int i = 0; i < DRIVE_NUM; i++) {
    char *opt = mem_sprintf("-drive%iidle", i + 8);
    char *res = mem_sprintf("Drive%iIdleMethod", i + 8);
    const cmdline_option_row_t rows[] = {
        {opt, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, res, 0, "<method>",
         "Set drive idling method (0: no traps, 1: skip cycles, 2: trap idle)"},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    };
    const int r = cmdline_options_add(rows);
    mem_free(opt);
    mem_free(res);
    if (r < 0) return -1;
  }
  static const cmdline_option_row_t dos_rows[] = {
      {"-dos1541", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1541", 0, "<name>",
       "Specify name of 1541 DOS ROM image"},
      {"-dos1541II", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1541II", 0, "<name>",
       "Specify name of 1541-II DOS ROM image"},
      {"-dos1570", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1570", 0, "<name>",
       "Specify name of 1570 DOS ROM image"},
      {"-dos1571", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1571", 0, "<name>",
       "Specify name of 1571 DOS ROM image"},
      {"-dos1581", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DosName1581", 0, "<name>",
       "Specify name of 1581 DOS ROM image"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  return cmdline_options_add(dos_rows);
}

// ---- VIA1: its context and port wiring are drive/via1d's.

void build_chips(drive_unit_t *unit) { drivevia1_build_context(unit); }
void init_chips(drive_unit_t *unit) {
  rom_log = log_open("IECDriveROM");
  drivevia1_init(unit);
}
void free_chips(drive_unit_t *unit) {
  via_free(unit->via1);
  unit->via1 = nullptr;
}

// Types without this VIA1 context in use get it disabled rather than left running, since the
// unit's type can change while the context stays allocated.
void reset_chips(drive_unit_t *unit) {
  if (drive_type_is_1541_family(unit->drive->type))
    via_reset(unit->via1);
  else
    via_disable(unit->via1);
}

// The 1541 family's VIA1 in the drive snapshot, after the unit's CPU.
int write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  return drive_type_is_1541_family(unit->drive->type) ? via_snapshot_write(unit->via1, s) : 0;
}
int read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  return drive_type_is_1541_family(unit->drive->type) ? via_snapshot_read(unit->via1, s) : 0;
}

// ---- Memory map

uint8_t ram8k_read(drive_unit_t *u, uint16_t addr) { return u->memory->ram[addr & 0x1fff]; }
void ram8k_store(drive_unit_t *u, uint16_t addr, uint8_t v) { u->memory->ram[addr & 0x1fff] = v; }

// Pages are 256 bytes and the end page is exclusive. Later calls override earlier ones, so the
// order below matters. Types of other families return before anything is changed.
void map_memory(drive_unit_t *unit, int type) {
  if (!drive_type_is_iec(type)) return;
  drivecpu_memory_t *m = unit->memory;
  switch (type) {
    case DRIVE_TYPE_1541:
    case DRIVE_TYPE_1541II:
      // The low 32 KB repeat every 8 KB. With base 0x20, RAM shows again at $2000-$27FF, VIA1 at
      // $3800 and VIA2 at $3C00.
      for (unsigned int base = 0x00; base < 0x80; base += 0x20) {
        drive_memory_set_page_handlers(m, base, base + 0x08, drive_ram2k_read, drive_ram2k_store);
        drive_memory_set_page_handlers(m, base + 0x18, base + 0x1c, drivevia1_read, drivevia1_store);
        drive_memory_set_page_handlers(m, base + 0x1c, base + 0x20, drivevia2_read, drivevia2_store);
      }
      break;
    case DRIVE_TYPE_1570:
    case DRIVE_TYPE_1571:
    case DRIVE_TYPE_1571CR:
      // Sixteen pages on the 2 KB handlers. There is no repetition above $2000 here, unlike the
      // 1541.
      drive_memory_set_page_handlers(m, 0x00, 0x10, drive_ram2k_read, drive_ram2k_store);
      drive_memory_set_page_handlers(m, 0x18, 0x1c, drivevia1_read, drivevia1_store);
      drive_memory_set_page_handlers(m, 0x1c, 0x20, drivevia2_read, drivevia2_store);
      break;
    case DRIVE_TYPE_1581:
      drive_memory_set_page_handlers(m, 0x00, 0x20, ram8k_read, ram8k_store);
      break;
    default:
      break;
  }
  drive_memory_set_page_handlers(m, 0x80, 0x100, drive_rom_read, nullptr);
  // Must follow the RAM mapping, which also covers page 0 and would otherwise replace the
  // zero-page handlers.
  drive_memory_set_page_handlers(m, 0x00, 0x01, drive_zp_read, drive_zp_store);
  unit->cpu->stack_page = m->ram + 0x100;
  // Opcodes are fetched straight from the first 2 KB (all three bytes inside it).
  m->ram_fetch_limit = 0x07fd;
}

}  // namespace

constexpr drive_family_t iecdrive_family = {
    .name = "IEC",
    .resources_register = resources_register,
    .resources_release = resources_release,
    .options_register = options_register,
    .unit_init = init_chips,
    .unit_free = free_chips,
    .unit_reset = reset_chips,
    .map_memory = map_memory,
    .build_chips = build_chips,
    .reapply_idle = [](drive_unit_t *unit) {
      // Assigns the setting its own present value, so that the normal setter runs again and the
      // unit takes over the method and its ROM patch.
      resource_assign_int_fmt("Drive%iIdleMethod", idle_methods[unit->unit_index], unit->unit_index + 8);
    },
    .frame_hook = nullptr,
    .load_roms = load_all,
    .install_rom = install_rom_in,
    .rom_byte = rom_peek,
    .check_rom = rom_available,
    .rom_checksum = verify_unit,
    .read_chip_snapshots = read_chip_snapshots,
    .write_chip_snapshots = write_chip_snapshots,
    .attach_image = nullptr,
    .detach_image = nullptr,
    .release_bus = nullptr,
};
