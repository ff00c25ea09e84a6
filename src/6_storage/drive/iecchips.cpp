// The 1570/1571/1581 chips and the drives' RAM expansions; see iecchips.hpp.
#include "drive/iecchips.hpp"

#include <initializer_list>

#include "base/lib.hpp"
#include "chips/cia.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecia.hpp"
#include "drive/drivemem.hpp"
#include "drive/wd1770.hpp"

namespace {

// Provides the drive core with the CIAs and WD1770 of the 1570, 1571 and 1581, and with the 8 KB
// RAM expansions, through the hook table at the end. Both CIAs are built and initialised for a
// unit whatever its type; a reset then enables the one that fits and disables the other. Settings
// for the expansions are kept per unit and block, copied to the drive's state and take effect when
// the memory map is rebuilt. Mapping lays the chips first and the expansions over them.
constexpr unsigned int RAM_BLOCK_SIZE = 0x2000;
constexpr uint16_t RAM_BASES[IECCHIPS_RAM_BLOCKS] = {0x2000, 0x4000, 0x6000, 0x8000, 0xa000};
constexpr const char *RAM_NAMES[IECCHIPS_RAM_BLOCKS] = {"2000", "4000", "6000", "8000", "A000"};
// Differs from the resource names only in the last entry: options are spelled in lower case,
// resources in upper case.
constexpr const char *RAM_OPTIONS[IECCHIPS_RAM_BLOCKS] = {"2000", "4000", "6000", "8000", "a000"};
// The option table keeps these texts as they are: they must outlive registration.
constexpr const char *RAM_ON_HELP[IECCHIPS_RAM_BLOCKS] = {
    "Enable 8KB RAM expansion at $2000-$3FFF", "Enable 8KB RAM expansion at $4000-$5FFF",
    "Enable 8KB RAM expansion at $6000-$7FFF", "Enable 8KB RAM expansion at $8000-$9FFF",
    "Enable 8KB RAM expansion at $A000-$BFFF"};
constexpr const char *RAM_OFF_HELP[IECCHIPS_RAM_BLOCKS] = {
    "Disable 8KB RAM expansion at $2000-$3FFF", "Disable 8KB RAM expansion at $4000-$5FFF",
    "Disable 8KB RAM expansion at $6000-$7FFF", "Disable 8KB RAM expansion at $8000-$9FFF",
    "Disable 8KB RAM expansion at $A000-$BFFF"};

// The configured values, which exist even without a unit. Mapping reads the copy in the drive's
// state, so set_ram has to keep the two in step.
int ram_flags[DRIVE_NUM][IECCHIPS_RAM_BLOCKS];

bool is_1571_kind(int type) {
  return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

// Packs both indices into one callback parameter: unit 2, block 3 becomes 2 * 8 + 3 = 19, and
// set_ram gets them back as 19 / 8 = 2 and 19 % 8 = 3. The factor must stay above the number of
// blocks and match set_ram.
void *param_of(int unit, int block) { return reinterpret_cast<void *>(static_cast<intptr_t>(unit * 8 + block)); }

void rebuild_map(drive_unit_t *unit) {
  if (unit && unit->drive->type != DRIVE_TYPE_NONE) drive_memory_map_default(unit, unit->drive->type);
}

int set_ram(int value, void *param) {
  const int p = static_cast<int>(reinterpret_cast<intptr_t>(param));
  const int unit = p / 8;
  const int block = p % 8;
  // The remainder can be 5 to 7, which no block uses, so the block needs its own check.
  if (unit < 0 || unit >= DRIVE_NUM || block >= IECCHIPS_RAM_BLOCKS) return -1;
  ram_flags[unit][block] = value ? 1 : 0;
  drive_unit_t *u = drive_units[unit];
  // Without a unit the setting is only remembered, and the call still succeeds.
  if (u) {
    u->drive->ram_expansion_on[block] = ram_flags[unit][block];
    // The rebuild allocates the blocks anew, so switching one block also clears the contents of
    // the unit's others.
    rebuild_map(u);
  }
  return 0;
}

int resources_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    for (int b = 0; b < IECCHIPS_RAM_BLOCKS; b++) {
      char *name = mem_sprintf("Drive%iRAM%s", i + 8, RAM_NAMES[b]);
      const resource_int_row_t rows[] = {
          {name, 0, RESOURCE_EVENT_SHARED, 0, &ram_flags[i][b], set_ram, param_of(i, b)},
          {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
      };
      const int r = resource_add_int_table(rows);
      // Freed before the result is tested, so that a failed registration does not leak the name.
      mem_free(name);
      if (r < 0) return -1;
    }
  }
  return 0;
}

int options_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    for (int b = 0; b < IECCHIPS_RAM_BLOCKS; b++) {
      // Each block gets a pair of options on one resource: -drive8rama000 sets Drive8RAMA000 to 1
      // and +drive8rama000 sets it to 0.
      char *on = mem_sprintf("-drive%iram%s", i + 8, RAM_OPTIONS[b]);
      char *off = mem_sprintf("+drive%iram%s", i + 8, RAM_OPTIONS[b]);
      char *res = mem_sprintf("Drive%iRAM%s", i + 8, RAM_NAMES[b]);
      const cmdline_option_row_t rows[] = {
          {on, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 1, nullptr, RAM_ON_HELP[b]},
          {off, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 0, nullptr, RAM_OFF_HELP[b]},
          {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
      };
      const int r = cmdline_options_add(rows);
      for (char *p : {on, off, res}) mem_free(p);
      if (r < 0) return -1;
    }
  }
  return 0;
}

// ---- Chips

void build_chips(drive_unit_t *unit) {
  drivecia1571_build_context(unit);
  drivecia1581_build_context(unit);
}

void init_chips(drive_unit_t *unit) {
  drivecia1571_init(unit);
  drivecia1581_init(unit);
  wd1770_init(unit->unit_index);
}

void free_chips(drive_unit_t *unit) { drivecia_free_contexts(unit); }

void reset_chips(drive_unit_t *unit) {
  const int type = unit->drive->type;
  // The two tests are independent: a 1541 fails both and ends up with both CIAs disabled. The
  // chips must have been built by then.
  if (is_1571_kind(type))
    cia_reset(drivecia1571_of(unit));
  else
    cia_disable(drivecia1571_of(unit));
  if (type == DRIVE_TYPE_1581)
    cia_reset(drivecia1581_of(unit));
  else
    cia_disable(drivecia1581_of(unit));
  wd1770_reset(unit->unit_index);
  // A reset rebuilds the map: expansions come back cleared, and a parallel cable chosen
  // since the last reset takes its pages.
  rebuild_map(unit);
}

// ---- Memory

uint8_t wd_read(drive_unit_t *u, uint16_t addr) { return wd1770_read(addr & 3, u->unit_index); }
// Only the low two address bits count, so the four registers repeat through the whole mapped
// range: $2005 reaches register 1.
void wd_store(drive_unit_t *u, uint16_t addr, uint8_t v) { wd1770_store(addr & 3, v, u->unit_index); }

// A page handler is given no block number, so each block has its own instance. The mask gives the
// offset within 8 KB: $4800 becomes $0800. The buffer is not checked here; map_expansions installs
// a handler only after allocating it.
template <int B>
uint8_t ram_read(drive_unit_t *u, uint16_t addr) {
  return u->drive->ram_expansion[B][addr & 0x1fff];
}
template <int B>
void ram_store(drive_unit_t *u, uint16_t addr, uint8_t v) {
  u->drive->ram_expansion[B][addr & 0x1fff] = v;
}
constexpr drive_read_func_t RAM_READ[IECCHIPS_RAM_BLOCKS] = {ram_read<0>, ram_read<1>, ram_read<2>, ram_read<3>,
                                                             ram_read<4>};
constexpr drive_store_func_t RAM_STORE[IECCHIPS_RAM_BLOCKS] = {ram_store<0>, ram_store<1>, ram_store<2>,
                                                               ram_store<3>, ram_store<4>};

// Which expansions a type takes, and the first page each covers.
unsigned int expansion_first_page(int type, int block) {
  // A result of 0 means that the type does not take the block, which is unambiguous because the
  // lowest real page is $20.
  const unsigned int page = RAM_BASES[block] >> 8;
  if (type == DRIVE_TYPE_1541 || type == DRIVE_TYPE_1541II) return page;
  if (is_1571_kind(type)) {
    if (block == 1) return 0x48;  // the CIA keeps $4000-$47FF
    if (block == 2) return page;
  }
  return 0;
}

void map_expansions(drive_unit_t *unit, int type) {
  drive_state_t *d = unit->drive;
  for (int b = 0; b < IECCHIPS_RAM_BLOCKS; b++) {
    // Every block is released first, so one that is now off or does not suit the new type keeps no
    // memory. Handlers of such a block are not removed here: the map's pages must have been laid
    // afresh before this runs.
    mem_free(d->ram_expansion[b]);
    d->ram_expansion[b] = nullptr;
    const unsigned int first = expansion_first_page(type, b);
    if (!drive_started || !d->ram_expansion_on[b] || first == 0) continue;
    d->ram_expansion[b] = static_cast<uint8_t *>(mem_calloc(1, RAM_BLOCK_SIZE));
    // The end page is exclusive and counts from the block's base, not from its first page: block 1
    // of a 1571 covers pages $48 to $5F, with $60 as the end.
    drive_memory_set_page_handlers(unit->memory, first, (RAM_BASES[b] >> 8) + 0x20, RAM_READ[b], RAM_STORE[b]);
  }
}

void map_memory(drive_unit_t *unit, int type) {
  if (!drive_type_is_iec(type)) return;
  drivecpu_memory_t *m = unit->memory;
  if (is_1571_kind(type)) {
    drive_memory_set_page_handlers(m, 0x20, 0x30, wd_read, wd_store);
    // Covers $4000-$7FFF at first; map_expansions has to follow, because blocks 1 and 2 replace
    // part of this range.
    drive_memory_set_page_handlers(m, 0x40, 0x80, drivecia1571_read, drivecia1571_store);
  } else if (type == DRIVE_TYPE_1581) {
    drive_memory_set_page_handlers(m, 0x40, 0x60, drivecia1581_read, drivecia1581_store);
    drive_memory_set_page_handlers(m, 0x60, 0x80, wd_read, wd_store);
    // Opcodes come straight from all 8 KB of its RAM.
    m->ram_fetch_limit = 0x1ffd;
  }
  map_expansions(unit, type);
}

// ---- Snapshots, images, frames

int write_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  const int type = unit->drive->type;
  if (is_1571_kind(type) && cia_snapshot_write(drivecia1571_of(unit), s) < 0) return -1;
  if (type == DRIVE_TYPE_1581 && cia_snapshot_write(drivecia1581_of(unit), s) < 0) return -1;
  return 0;
}

int read_chip_snapshots(drive_unit_t *unit, snapshot_file_t *s) {
  // The type selects which CIA is read, so it must already be the one the snapshot was written
  // with.
  const int type = unit->drive->type;
  if (is_1571_kind(type) && cia_snapshot_read(drivecia1571_of(unit), s) < 0) return -1;
  if (type == DRIVE_TYPE_1581 && cia_snapshot_read(drivecia1581_of(unit), s) < 0) return -1;
  return 0;
}

}  // namespace

constexpr drive_family_t iecchips_family = {
    .name = "IEC chips",
    .resources_register = resources_register,
    .resources_release = nullptr,
    .options_register = options_register,
    .unit_init = init_chips,
    .unit_free = free_chips,
    .unit_reset = reset_chips,
    .map_memory = map_memory,
    .build_chips = build_chips,
    .reapply_idle = nullptr,
    .frame_hook = wd1770_frame_tick,
    .load_roms = nullptr,
    .install_rom = nullptr,
    .rom_byte = nullptr,
    .check_rom = nullptr,
    .rom_checksum = nullptr,
    .read_chip_snapshots = read_chip_snapshots,
    .write_chip_snapshots = write_chip_snapshots,
    .attach_image = wd1770_attach_image,
    .detach_image = wd1770_detach_image,
    .release_bus = nullptr,
};
