// The drive expansions; see driveexp.hpp.
#include "drive/driveexp.hpp"

#include <cstring>
#include <initializer_list>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64cia2.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/cia.hpp"
#include "chips/mc6821.hpp"
#include "chips/via.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecia.hpp"
#include "drive/drivecpu.hpp"
#include "drive/drivemem.hpp"

namespace {

// Keeps the per-drive settings for parallel cables and Professional DOS, and ties them into the
// drives' memory maps and the computer's end of the cable. A setter stores its value in a
// file-level array and, when the unit exists, mirrors it into the drive; unit_init makes the same
// copy for units created later. map_memory and the cable functions look only at the drive's copy.
// The PIAs, remap states and settings are held per unit index, while a single ROM image serves all
// units.
int cable_types[DRIVE_NUM];
int prof_dos_flags[DRIVE_NUM];
char *prof_dos_name = nullptr;

mc6821_t pias[DRIVE_NUM];
uint8_t prof_dos_rom[DRIVEEXP_PROFDOS_SIZE];
// Low nibble, 0 to 15, that the last read at $7000-$7FFF left for the next one.
int remap_state[DRIVE_NUM];

// The unit index travels inside the pointer value itself, so there is nothing to allocate or free;
// unit_of_param undoes it.
void *unit_param(int i) { return reinterpret_cast<void *>(static_cast<intptr_t>(i)); }
int unit_of_param(void *param) { return static_cast<int>(reinterpret_cast<intptr_t>(param)); }

bool is_1571_kind(int type) {
  return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

// The 1570/1571 take a new expansion at once; the others with their next map rebuild.
void rebuild_now(int i) {
  drive_unit_t *u = drive_units[i];
  if (u && drive_started && is_1571_kind(u->drive->type)) drive_memory_map_default(u, u->drive->type);
}

int set_cable(int value, void *param) {
  const int i = unit_of_param(param);
  if (i < 0 || i >= DRIVE_NUM || value < DRIVEEXP_CABLE_NONE || value > DRIVEEXP_CABLE_DOLPHIN) return -1;
  cable_types[i] = value;
  if (drive_units[i]) drive_units[i]->drive->parallel_cable = value;
  // Must follow the store into the drive, because map_memory decides by the drive's field.
  rebuild_now(i);
  return 0;
}

int set_prof_dos(int value, void *param) {
  const int i = unit_of_param(param);
  if (i < 0 || i >= DRIVE_NUM) return -1;
  // Any nonzero value is stored as 1.
  prof_dos_flags[i] = value ? 1 : 0;
  if (drive_units[i]) drive_units[i]->drive->prof_dos = prof_dos_flags[i];
  rebuild_now(i);
  return 0;
}

// A file that cannot be read as an 8 KB image leaves the image and the name as they were.
int set_prof_dos_name(const char *value, void *) {
  const char *v = value ? value : "";
  const bool same = prof_dos_name && std::strcmp(prof_dos_name, v) == 0;
  // Setting the name already held does not read the file again, and an empty name loads nothing,
  // so the image loaded before stays in prof_dos_rom.
  if (!same && *v) {
    // Loading goes through a separate buffer so that a failed read cannot leave prof_dos_rom half
    // overwritten.
    static uint8_t buffer[DRIVEEXP_PROFDOS_SIZE];
    if (load_file(v, buffer, sizeof buffer) < 0) {
      log_error(LOG_CHANNEL_DEFAULT, "Cannot load Professional DOS ROM image `%s'.", v);
      return -1;
    }
    std::memcpy(prof_dos_rom, buffer, sizeof prof_dos_rom);
  }
  mem_free(prof_dos_name);
  prof_dos_name = mem_strdup(v);
  return 0;
}

int resources_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    // Index 0 is drive 8, giving "Drive8ParallelCable".
    char *cable = mem_sprintf("Drive%iParallelCable", i + 8);
    char *prof = mem_sprintf("Drive%iProfDOS", i + 8);
    const resource_int_row_t rows[] = {
        {cable, 0, RESOURCE_EVENT_SHARED, 0, &cable_types[i], set_cable, unit_param(i)},
        {prof, 0, RESOURCE_EVENT_SHARED, 0, &prof_dos_flags[i], set_prof_dos, unit_param(i)},
        {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
    };
    const int r = resource_add_int_table(rows);
    // Freed before r is tested, so a failed registration does not leak the names.
    mem_free(cable);
    mem_free(prof);
    if (r < 0) return -1;
  }
  static const resource_string_row_t rows[] = {
      {"DriveProfDOS1571Name", "", RESOURCE_EVENT_NONE, nullptr, &prof_dos_name, set_prof_dos_name, nullptr},
      {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
  };
  return resource_add_string_table(rows);
}

void resources_release(void) {
  mem_free(prof_dos_name);
  // set_prof_dos_name compares against this pointer and frees it, so it must not keep pointing at
  // released memory.
  prof_dos_name = nullptr;
}

int options_register(void) {
  for (int i = 0; i < DRIVE_NUM; i++) {
    char *cable_opt = mem_sprintf("-parallel%i", i + 8);
    char *cable_res = mem_sprintf("Drive%iParallelCable", i + 8);
    char *prof_on = mem_sprintf("-drive%iprofdos", i + 8);
    char *prof_off = mem_sprintf("+drive%iprofdos", i + 8);
    char *prof_res = mem_sprintf("Drive%iProfDOS", i + 8);
    const cmdline_option_row_t rows[] = {
        {cable_opt, CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, cable_res, 0, "<type>",
         "Set parallel cable type (0: none, 1: standard, 2: Dolphin DOS 3)"},
        {prof_on, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, prof_res, 1, nullptr,
         "Enable Professional DOS"},
        {prof_off, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, prof_res, 0, nullptr,
         "Disable Professional DOS"},
        {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    };
    const int r = cmdline_options_add(rows);
    for (char *p : {cable_opt, cable_res, prof_on, prof_off, prof_res}) mem_free(p);
    if (r < 0) return -1;
  }
  static const cmdline_option_row_t rows[] = {
      {"-profdos1571", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "DriveProfDOS1571Name", 0, "<name>",
       "Specify name of Professional DOS 1571 ROM image"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  return cmdline_options_add(rows);
}

// ---- The Dolphin cable's PIA: port A is the cable.

drive_unit_t *unit_of_pia(mc6821_t *pia) { return static_cast<drive_unit_t *>(pia->owner); }

// With another cable type selected, what the PIA drives on port A goes nowhere.
void pia_store_pa(mc6821_t *pia, uint8_t pins) {
  drive_unit_t *u = unit_of_pia(pia);
  if (u->drive->parallel_cable == DRIVEEXP_CABLE_DOLPHIN) parcable_unit_write(pins, 0, u->unit_index);
}

uint8_t pia_read_pa(mc6821_t *pia, int handshake) {
  drive_unit_t *u = unit_of_pia(pia);
  // Without the Dolphin cable the port reads as all ones.
  if (u->drive->parallel_cable != DRIVEEXP_CABLE_DOLPHIN) return 0xff;
  return parcable_unit_read(handshake);
}

// The owner pointer is how the port callbacks get from the PIA back to its unit, so it has to be
// set before the PIA is accessed.
void unit_init(drive_unit_t *unit) {
  mc6821_t &pia = pias[unit->unit_index];
  pia.owner = unit;
  pia.store_pa = pia_store_pa;
  pia.read_pa = pia_read_pa;
  unit->drive->parallel_cable = cable_types[unit->unit_index];
  unit->drive->prof_dos = prof_dos_flags[unit->unit_index];
}

void unit_reset(drive_unit_t *unit) {
  mc6821_reset(&pias[unit->unit_index]);
  // The first read at $7000-$7FFF after a reset therefore takes 0 as its upper nibble.
  remap_state[unit->unit_index] = 0;
}

void ignore_store(drive_unit_t *, uint16_t, uint8_t) {}

// A setting takes effect only on a matching drive type: the PIA covers $5000-$5FFF on the 1541
// family, the ROM $6000-$7FFF on the 1570/1571 kinds. The end page is exclusive, and stores to the
// ROM are dropped.
void map_memory(drive_unit_t *unit, int type) {
  drive_state_t *d = unit->drive;
  drivecpu_memory_t *m = unit->memory;
  if (drive_type_is_1541_family(type) && d->parallel_cable == DRIVEEXP_CABLE_DOLPHIN)
    drive_memory_set_page_handlers(m, 0x50, 0x60, driveexp_pia_read, driveexp_pia_store);
  if (is_1571_kind(type) && d->prof_dos)
    drive_memory_set_page_handlers(m, 0x60, 0x80, driveexp_profdos_read, ignore_store);
}

}  // namespace

// Reads below $7000 are plain and leave the state alone. Above, the page comes from the address,
// but the low byte is the nibble kept from the previous such read followed by a nibble of this
// address. With state 3, a read of $7125 gives low byte $35, so ROM offset $1135, and leaves state
// 5. Each read changes the state, so an extra one, say from a debugger, alters what the drive
// reads next.
uint8_t driveexp_profdos_read(drive_unit_t *unit, uint16_t addr) {
  int &s = remap_state[unit->unit_index];
  if (addr < 0x7000) return prof_dos_rom[addr & 0x1fff];
  unsigned int low;
  unsigned int next;
  if (addr < 0x7800) {
    low = static_cast<unsigned int>(s) << 4 | (addr & 0x0f);
    next = addr & 0x0f;
  } else {
    // From $7800 up, address bits 4-7 supply the nibble instead of bits 0-3: with state 3, $7925
    // gives low byte $32, ROM offset $1932, and leaves state 2.
    low = static_cast<unsigned int>(s) << 4 | ((addr >> 4) & 0x0f);
    next = (addr >> 4) & 0x0f;
  }
  // Updated only after low was formed from the old state.
  s = static_cast<int>(next);
  return prof_dos_rom[((addr & 0xff00u) | low) & 0x1fff];
}

// Two address bits select the register, so the four registers repeat through the mapped range:
// $5006 reaches register 2.
uint8_t driveexp_pia_read(drive_unit_t *unit, uint16_t addr) { return mc6821_read(&pias[unit->unit_index], addr & 3); }

void driveexp_pia_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  mc6821_store(&pias[unit->unit_index], addr & 3, value);
}

void mc6821_raise_flag(int unit_index, int line) {
  if (unit_index >= 0 && unit_index < DRIVE_NUM) mc6821_signal(&pias[unit_index], line);
}

// The index is not checked here, unlike in mc6821_raise_flag; callers must pass 0 to DRIVE_NUM -
// 1.
mc6821_t *driveexp_pia(int unit_index) { return &pias[unit_index]; }
const uint8_t *driveexp_profdos_rom(void) { return prof_dos_rom; }
int driveexp_profdos_state(int unit_index) { return remap_state[unit_index]; }

namespace {

bool on_cable(const drive_unit_t *u) { return u && u->drive->enabled && u->drive->parallel_cable != 0; }

// Bit i stands for unit index i, so drives 8 and 10 on the cable give 5.
unsigned int cable_units(void) {
  unsigned int mask = 0;
  for (int i = 0; i < DRIVE_NUM; i++)
    if (on_cable(drive_units[i])) mask |= 1u << i;
  return mask;
}

// Runs each drive on the cable up to the computer's present clock, so that both ends of the cable
// are at the same point in time.
void cable_sync(void) {
  for (drive_unit_t *u : drive_units)
    if (on_cable(u)) drivecpu_run_until(u, maincpu_clock);
}

// The computer's strobe reaches the handshake input each cable is wired to.
void cable_strobe(void) {
  for (drive_unit_t *u : drive_units) {
    if (!on_cable(u)) continue;
    // The cable type is tested before the drive type, so the Dolphin setting signals the PIA
    // whatever the drive is. Other cables go to the CIA's flag input on the 1570/1571 kinds, and
    // to CB1 of VIA1 on any other drive that has one.
    if (u->drive->parallel_cable == DRIVEEXP_CABLE_DOLPHIN)
      mc6821_raise_flag(u->unit_index, MC6821_CA1);
    else if (is_1571_kind(u->drive->type))
      cia_flag_edge(drivecia1571_of(u));
    else if (u->via1)
      via_signal(u->via1, VIA_SIG_CB1, VIA_SIG_FALL);
  }
}

}  // namespace

constexpr parcable_drive_hooks_t driveexp_parcable_hooks = {
    .units = cable_units,
    .sync = cable_sync,
    .strobe = cable_strobe,
};

// unit_init has to run before map_memory for a unit, since it fills in the drive fields that the
// mapping tests.
constexpr drive_family_t driveexp_family = {
    .name = "expansions",
    .resources_register = resources_register,
    .resources_release = resources_release,
    .options_register = options_register,
    .unit_init = unit_init,
    .unit_free = nullptr,
    .unit_reset = unit_reset,
    .map_memory = map_memory,
    .build_chips = nullptr,
    .reapply_idle = nullptr,
    .frame_hook = nullptr,
    .load_roms = nullptr,
    .install_rom = nullptr,
    .rom_byte = nullptr,
    .check_rom = nullptr,
    .rom_checksum = nullptr,
    .read_chip_snapshots = nullptr,
    .write_chip_snapshots = nullptr,
    .attach_image = nullptr,
    .detach_image = nullptr,
    .release_bus = nullptr,
};
