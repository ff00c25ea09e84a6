// The cartridge port; see cart.hpp.
#include "c64/cart/cart.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/cart/crt.hpp"
#include "c64/cart/expert.hpp"
#include "c64/cart/ide64.hpp"
#include "c64/ioarea.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"

// Keeps the state of the cartridge port and routes CPU accesses to the active type's handlers. An
// image is read into a temporary buffer, its lines are checked against the other claims, the old
// cartridge is retired, and the new type fills cart_ops, whose empty entries then receive
// defaults. The window functions call through that record, while cart_mode_changed turns a mode
// value into lines, banks and direct pointers for the memory map. Settings made before cart_setup
// are merely stored; cart_setup attaches from them once the hooks are in place.
int cart_type = CART_NONE;
int cart_attached_type = CART_NONE;
int cart_crt_type = CART_NONE;
int cart_export_game;
int cart_export_exrom;
int cart_roml_bank;
int cart_romh_bank;
int cart_export_ram;
int cart_vic_ultimax_phi1;
int cart_vic_ultimax_phi2;
uint8_t cart_ram[CART_RAM_SIZE];
uint8_t cart_roml_image[CART_ROML_SIZE];
uint8_t cart_romh_image[CART_ROMH_SIZE];
cart_type_ops_t cart_ops;

namespace {

bool ready;    // cart_setup ran: resets and video updates reach the machine
bool loading;  // inside cart_load_image
char *attached_name;
// The ROM lines held by the attached cartridge. A null name means there is nothing to release.
romlines_user_t attached_claim;
alarm_t *freeze_alarm;
unsigned int nmi_source;
bool nmi_source_registered;

// Settings.
char *setting_file;
int setting_type = CART_NONE;
int setting_mode;
int setting_reset = 1;
// The type last chosen through the CartridgeType setting. Loading and unloading overwrite
// setting_type but leave this one alone, so the file setter and cart_setup can still pair a file
// name with the requested type.
int staged_type = CART_NONE;

// ---- Default window behaviour

uint8_t phi1_read(uint16_t) { return cart_phi1(); }
void no_store(uint16_t, uint8_t) {}
// The write lands in RAM only while the RAM is switched into ROML, and reaches just its first 8
// KB: $9ABC goes to offset 0x1ABC.
void default_roml_store(uint16_t addr, uint8_t value) {
  if (cart_export_ram) cart_ram[addr & 0x1fff] = value;
}
uint8_t default_ultimax_io_read(uint16_t addr) { return c64mem_monitor_io_read(addr); }
void nothing(void) {}

// The entries ultimax_io_store, freeze and freeze_allowed stay null on purpose: complete_ops does
// not fill them, and their callers test for null, which carries a meaning of its own.
const cart_type_ops_t kDefaultOps = {
    .name = nullptr,
    .io1_read = phi1_read,
    .io1_store = no_store,
    .io2_read = phi1_read,
    .io2_store = no_store,
    .roml_read = cart_default_roml_read,
    .roml_store = default_roml_store,
    .romh_read = cart_default_romh_read,
    .romh_store = no_store,
    .ultimax_low_read = phi1_read,
    .ultimax_low_store = no_store,
    .ultimax_a000_read = phi1_read,
    .ultimax_a000_store = no_store,
    .ultimax_c000_read = phi1_read,
    .ultimax_c000_store = no_store,
    .ultimax_io_read = default_ultimax_io_read,
    .ultimax_io_store = nullptr,
    .initial_mode = nothing,
    .reset_state = nothing,
    .freeze = nullptr,
    .freeze_allowed = nullptr,
    .detach = nothing,
    .plain_windows = 0,
    .romh_from_roml = 0,
};

// Fills the null entries of a family's record with the defaults.
void complete_ops(cart_type_ops_t &o) {
  const cart_type_ops_t &d = kDefaultOps;
#define OKRA_CART_DEFAULT(field) \
  if (!o.field) o.field = d.field
  OKRA_CART_DEFAULT(io1_read);
  OKRA_CART_DEFAULT(io1_store);
  OKRA_CART_DEFAULT(io2_read);
  OKRA_CART_DEFAULT(io2_store);
  OKRA_CART_DEFAULT(roml_read);
  OKRA_CART_DEFAULT(roml_store);
  OKRA_CART_DEFAULT(romh_read);
  OKRA_CART_DEFAULT(romh_store);
  OKRA_CART_DEFAULT(ultimax_low_read);
  OKRA_CART_DEFAULT(ultimax_low_store);
  OKRA_CART_DEFAULT(ultimax_a000_read);
  OKRA_CART_DEFAULT(ultimax_a000_store);
  OKRA_CART_DEFAULT(ultimax_c000_read);
  OKRA_CART_DEFAULT(ultimax_c000_store);
  OKRA_CART_DEFAULT(ultimax_io_read);
  OKRA_CART_DEFAULT(initial_mode);
  OKRA_CART_DEFAULT(reset_state);
  OKRA_CART_DEFAULT(detach);
#undef OKRA_CART_DEFAULT
}

// Before set-up there is no reset to request, and deactivate_quietly clears the setting for a
// moment to hold one back.
void request_hard_reset() {
  if (ready && setting_reset) maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
}

// Both lines are stored before the memory map is reconfigured, so the map is not built from one
// new and one old line.
void push_lines() {
  c64mem_game = cart_export_game;
  c64mem_exrom = cart_export_exrom;
  c64mem_reconfigure();
}

void freeze_alarm_handler(cpu_clock_t, void *) {
  // Unset first, so that one press of the button gives one freeze.
  alarm_unset(freeze_alarm);
  cart_do_freeze(cart_attached_type == CART_CRT ? cart_crt_type : cart_attached_type);
}

// A refused CRT image says why: above all a hardware type this system does not emulate,
// which is a property of the file and not a fault of it.
void report_crt_failure(const char *name, const crt_info_t &info) {
  // Without a name there is no file to complain about.
  if (name == nullptr || *name == '\0') return;
  switch (info.failure) {
    case CRT_READ_CANNOT_OPEN: log_error(LOG_CHANNEL_DEFAULT, "Cannot read CRT image `%s'.", name); break;
    case CRT_READ_NOT_CRT: log_error(LOG_CHANNEL_DEFAULT, "`%s' is not a CRT image.", name); break;
    case CRT_READ_UNSUPPORTED_TYPE:
      log_error(LOG_CHANNEL_DEFAULT,
                "CRT image `%s' is of cartridge hardware type %d, which is not supported (types 0 to %d are).", name,
                info.hardware_type, static_cast<int>(CART_CRT_TYPE_MAX));
      break;
    case CRT_READ_BAD_PACKETS: {
      const char *type_name = cart_type_name(info.hardware_type);
      log_error(LOG_CHANNEL_DEFAULT, "CRT image `%s' of hardware type %d (%s) is damaged: its chips do not fit the type.",
                name, info.hardware_type, type_name ? type_name : "generic");
      break;
    }
    case CRT_READ_OK: break;
  }
}

// Reads the image of a type into buffer: 0 or -1; *claim gets the lines it needs,
// *active the type to activate.
int read_image(int type, const char *name, uint8_t *buffer, romlines_user_t *claim, int *active,
               crt_info_t *info) {
  *active = type;
  if (type == CART_CRT) {
    if (crt_read(name, buffer, info) < 0) {
      report_crt_failure(name, *info);
      return -1;
    }
    *claim = info->claim;
    *active = info->active_type;
    return 0;
  }
  const cart_type_row_t *row = cart_type_row(type);
  // A row whose raw claim has no name marks a type that can only come from a CRT image or not at
  // all.
  if (!row || !row->raw_claim.name) return -1;  // no raw reader for this type
  // A raw size of 0 skips the file altogether, which lets a type attach without a name; with a
  // size, a missing name fails before load_file is called.
  if (row->raw_size > 0 && (!name || load_file(name, buffer, row->raw_size, row->raw_flags) < 0)) return -1;
  *claim = row->raw_claim;
  return 0;
}

// The old cartridge goes without a reset of its own: the new one (or the caller) resets.
void deactivate_quietly(int type) {
  // cart_deactivate asks for a reset when the setting is on. Holding the setting at 0 around the
  // call keeps a swap of cartridges down to the single reset that cart_activate requests.
  const int saved = setting_reset;
  setting_reset = 0;
  cart_deactivate(type);
  setting_reset = saved;
}

// Releases no lines: the claim is simply blanked, so callers must have given it up beforehand. The
// stored file setting and staged_type are kept.
void forget_attached() {
  mem_free(attached_name);
  attached_name = nullptr;
  cart_attached_type = CART_NONE;
  cart_crt_type = CART_NONE;
  setting_type = CART_NONE;
  attached_claim = {};
}

// ---- Settings

int set_cartridge_type(int value, void *) {
  setting_type = value;
  staged_type = value;
  // Until the machine is set up the value is only remembered; cart_setup acts on it later.
  if (!ready) return 0;
  // Only a new file, or the Expert (which has none), attaches; a type alone would pair
  // with whatever file name is left over.
  if (value == CART_NONE) {
    cart_unload_image();
  } else if (value == CART_EXPERT && cart_attached_type != CART_EXPERT) {
    if (cart_load_image(CART_EXPERT, nullptr) < 0) return -1;
  }
  return 0;
}

int set_cartridge_file(const char *value, void *) {
  // The copy is made before the old string is freed, so a value that points at the old string is
  // still readable.
  char *copy = mem_strdup(value ? value : "");
  mem_free(setting_file);
  setting_file = copy;
  if (!ready || !*setting_file || staged_type == CART_NONE) return 0;
  // The same file under the same type is already in the port, so writing the setting again neither
  // reloads it nor resets the machine.
  if (attached_name && std::strcmp(attached_name, setting_file) == 0 && cart_attached_type == staged_type) return 0;
  return cart_load_image(staged_type, setting_file) < 0 ? -1 : 0;
}

int set_cartridge_mode(int value, void *) {
  setting_mode = value;
  // A CRT image is staged as type 0, so its hardware type decides: a CRT of type 6 counts as the
  // Expert here.
  const int t = staged_type == CART_CRT ? cart_crt_type : staged_type;
  if (t == CART_EXPERT || cart_type == CART_EXPERT) expert_mode_changed(value);
  return 0;
}

int set_cartridge_reset(int value, void *) {
  setting_reset = value ? 1 : 0;
  return 0;
}

const resource_string_row_t string_resources[] = {
    {"CartridgeFile", "", RESOURCE_EVENT_NONE, nullptr, &setting_file, set_cartridge_file, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_resources[] = {
    {"CartridgeType", CART_NONE, RESOURCE_EVENT_STRICT, CART_NONE, &setting_type, set_cartridge_type, nullptr},
    {"CartridgeMode", 0, RESOURCE_EVENT_NONE, 0, &setting_mode, set_cartridge_mode, nullptr},
    {"CartridgeReset", 1, RESOURCE_EVENT_NONE, 0, &setting_reset, set_cartridge_reset, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

int attach_option(const char *arg, void *param) {
  const int type = static_cast<int>(reinterpret_cast<intptr_t>(param));
  return cart_load_image(type, arg) < 0 ? -1 : 0;
}

// Going through intptr_t in both directions keeps negative type numbers such as -29 intact until
// attach_option reads them back.
void *type_param(int type) { return reinterpret_cast<void *>(static_cast<intptr_t>(type)); }

#define OKRA_CART_OPTION(word, type, text)                                                       \
  {word, CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, attach_option, type_param(type), nullptr, 0, "<name>", \
   text}

const cmdline_option_row_t options[] = {
    {"-cartreset", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "CartridgeReset", resource_value_from_int(1), nullptr,
     "Reset machine if a cartridge is attached or detached"},
    {"+cartreset", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "CartridgeReset", resource_value_from_int(0), nullptr,
     "Do not reset machine if a cartridge is attached or detached"},
    OKRA_CART_OPTION("-cartcrt", CART_CRT, "Attach CRT cartridge image"),
    OKRA_CART_OPTION("-cart8", CART_GENERIC_8KB, "Attach generic 8KB cartridge image"),
    OKRA_CART_OPTION("-cart16", CART_GENERIC_16KB, "Attach generic 16KB cartridge image"),
    OKRA_CART_OPTION("-cartar", CART_ACTION_REPLAY, "Attach raw 32KB Action Replay cartridge image"),
    OKRA_CART_OPTION("-cartar3", CART_ACTION_REPLAY3, "Attach raw 16KB Action Replay III cartridge image"),
    OKRA_CART_OPTION("-cartrr", CART_RETRO_REPLAY, "Attach raw 64KB Retro Replay cartridge image"),
    OKRA_CART_OPTION("-cartide", CART_IDE64, "Attach raw 64KB IDE64 cartridge image"),
    OKRA_CART_OPTION("-cartap", CART_ATOMIC_POWER, "Attach raw 32KB Atomic Power cartridge image"),
    OKRA_CART_OPTION("-cartepyx", CART_EPYX_FASTLOAD, "Attach raw 8KB Epyx fastload cartridge image"),
    OKRA_CART_OPTION("-cartss4", CART_SUPER_SNAPSHOT4, "Attach raw 32KB Super Snapshot cartridge image"),
    OKRA_CART_OPTION("-cartss5", CART_SUPER_SNAPSHOT5, "Attach raw 64KB Super Snapshot cartridge image"),
    OKRA_CART_OPTION("-cartieee488", CART_IEEE488, "Attach CBM IEEE488 cartridge image"),
    OKRA_CART_OPTION("-cartwestermann", CART_WESTERMANN, "Attach raw 16KB Westermann learning cartridge image"),
    OKRA_CART_OPTION("-cartstb", CART_STRUCTURED_BASIC, "Attach raw Structured Basic cartridge image"),
    {"-cartexpert", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, attach_option, type_param(CART_EXPERT), nullptr, 0,
     nullptr, "Enable expert cartridge"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};
#undef OKRA_CART_OPTION

}  // namespace

// ---- Windows

uint8_t cart_phi1(void) { return c64mem_hooks.vicii_read_phi1(); }

// With n = 2, piece 1 starts at 0x4000: its first 8 KB go to ROML offset 0x2000 and the 8 KB from
// 0x6000 go to ROMH offset 0x2000. The ROMH area has 16 banks, so n must not exceed 16, and img
// must hold n * 0x4000 bytes.
void cart_layout_pieces(const uint8_t *img, int n) {
  for (int i = 0; i < n; i++) {
    std::memcpy(cart_roml_image + i * 0x2000, img + i * 0x4000, 0x2000);
    std::memcpy(cart_romh_image + i * 0x2000, img + i * 0x4000 + 0x2000, 0x2000);
  }
}

// The mask keeps the index inside the 64 banks whatever number was stored: bank 5 and address
// $9234 give 0xA000 + 0x1234 = 0xB234. Exported RAM takes precedence and ignores the bank.
uint8_t cart_default_roml_read(uint16_t addr) {
  if (cart_export_ram) return cart_ram[addr & 0x1fff];
  return cart_roml_image[((cart_roml_bank & 63) << 13) + (addr & 0x1fff)];
}

// Sixteen banks, so higher numbers wrap: bank 18 reads bank 2. Dropping the upper address bits
// makes $B234 and $F234 the same byte, which serves both the normal and the Ultimax position of
// ROMH.
uint8_t cart_default_romh_read(uint16_t addr) {
  return cart_romh_image[((cart_romh_bank & 15) << 13) + (addr & 0x1fff)];
}

// The order is the priority: an enabled MMC64 answers first, then the RAMCart, and the cartridge
// only when neither has a read handler in force. cart_refresh_direct tests the same conditions,
// since a direct pointer would bypass this function.
uint8_t cart_roml_read(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  if (d.mmc64_enabled && d.mmc64_roml_read) return d.mmc64_roml_read(addr);
  if (d.ramcart_enabled && d.ramcart_roml_read) return d.ramcart_roml_read(addr);
  return cart_ops.roml_read(addr);
}
void cart_roml_store(uint16_t addr, uint8_t value) {
  const ioarea_devices_t &d = ioarea_devices;
  // An enabled RAMCart takes the byte alone; the cartridge does not see the store.
  if (d.ramcart_enabled && d.ramcart_roml_store) {
    d.ramcart_roml_store(addr, value);
    return;
  }
  cart_ops.roml_store(addr, value);
}
uint8_t cart_romh_read(uint16_t addr) { return cart_ops.romh_read(addr); }
void cart_romh_store(uint16_t addr, uint8_t value) { cart_ops.romh_store(addr, value); }
uint8_t cart_ultimax_low_read(uint16_t addr) { return cart_ops.ultimax_low_read(addr); }
void cart_ultimax_low_store(uint16_t addr, uint8_t value) { cart_ops.ultimax_low_store(addr, value); }
uint8_t cart_ultimax_a000_read(uint16_t addr) { return cart_ops.ultimax_a000_read(addr); }
void cart_ultimax_a000_store(uint16_t addr, uint8_t value) { cart_ops.ultimax_a000_store(addr, value); }
uint8_t cart_ultimax_c000_read(uint16_t addr) { return cart_ops.ultimax_c000_read(addr); }
void cart_ultimax_c000_store(uint16_t addr, uint8_t value) { cart_ops.ultimax_c000_store(addr, value); }
uint8_t cart_ultimax_io_read(uint16_t addr) { return cart_ops.ultimax_io_read(addr); }
void cart_ultimax_io_store(uint16_t addr, uint8_t value) {
  // This handler may be null. The ordinary I/O gets the store in either case, so a cartridge can
  // watch the range without taking it over.
  if (cart_ops.ultimax_io_store) cart_ops.ultimax_io_store(addr, value);
  c64mem_monitor_io_store(addr, value);
}
uint8_t cart_io1_read(uint16_t addr) { return cart_ops.io1_read(addr); }
void cart_io1_store(uint16_t addr, uint8_t value) { cart_ops.io1_store(addr, value); }
uint8_t cart_io2_read(uint16_t addr) { return cart_ops.io2_read(addr); }
void cart_io2_store(uint16_t addr, uint8_t value) { cart_ops.io2_store(addr, value); }

// ---- Mode

void cart_mode_changed(int phi1, int phi2, int write_access) {
  // Pending video alarms are handled before any line or bank changes, so that they still run under
  // the old mapping. The argument is 0 unless a CPU store is the cause, otherwise one more than
  // the read-modify-write flag.
  if (ready) c64mem_hooks.c64_handle_video_alarms(write_access ? maincpu_rmw_active + 1 : 0);
  // Bit 0 is GAME as it stands, bit 1 is EXROM inverted, bits 3 and 4 the bank, bit 5 the RAM
  // flag. For 0x2B that gives GAME 1, EXROM 0, bank 1 and RAM on, which is Ultimax; mode 0 gives
  // GAME 0 and EXROM 1, the 8 KB layout.
  cart_export_game = phi2 & 1;
  cart_export_exrom = ((phi2 >> 1) & 1) ^ 1;
  // Both banks are overwritten with 0 to 3 at every mode change. A type with more banks has to set
  // its higher bank after this call, not before.
  cart_romh_bank = cart_roml_bank = (phi2 >> 3) & 3;
  cart_export_ram = (phi2 >> 5) & 1;
  push_lines();
  if (phi2 & CART_MODE_RELEASE_NMI) cart_nmi_release();
  cart_vic_ultimax_phi1 = (phi1 & 3) == 3;
  // Mixes the two halves: the lines come from phi2, but bit 2 of phi1 can veto the result. With
  // phi2 = 3, phi1 = 3 sets both flags, while phi1 = 7 sets the first and clears this one.
  cart_vic_ultimax_phi2 = cart_export_game && !cart_export_exrom && !(phi1 & 4);
  // Needs the new banks and RAM flag, and the video pointers are refreshed last, once the Ultimax
  // flags are settled too.
  cart_refresh_direct();
  if (ready) expansion_port_hooks.refresh_video_pointers();
}

// Touches neither the banks, the RAM flag nor the VIC-II's Ultimax flags. The direct pointers do
// not depend on the lines, so they need no refresh here.
void cart_set_lines(int game, int exrom) {
  cart_export_game = game ? 1 : 0;
  cart_export_exrom = exrom ? 1 : 0;
  push_lines();
}

// The number is stored unmasked and cut to the size of the image where it is used. The refresh is
// essential: a plain window is read through a pointer that would otherwise still show the old
// bank.
void cart_set_roml_bank(int bank) {
  cart_roml_bank = bank;
  cart_refresh_direct();
}
void cart_set_romh_bank(int bank) {
  cart_romh_bank = bank;
  cart_refresh_direct();
}

void cart_refresh_direct(void) {
  const ioarea_devices_t &d = ioarea_devices;
  // Direct pointers are handed out only if the type declares its windows plain and no other device
  // answers reads in ROML. Otherwise null pointers send the reads through the handlers.
  const bool plain = cart_type != CART_NONE && cart_ops.plain_windows &&
                     !(d.mmc64_enabled && d.mmc64_roml_read) && !(d.ramcart_enabled && d.ramcart_roml_read);
  if (!plain) {
    c64mem_set_cart_direct(nullptr, nullptr);
    return;
  }
  uint8_t *roml = cart_export_ram ? cart_ram : cart_roml_image + ((cart_roml_bank & 63) << 13);
  // The wider mask belongs to the ROML image with its 64 banks: at ROMH bank 18 the window lies at
  // 0x24000 there, whereas in the 16-bank ROMH image it wraps to bank 2 at 0x4000.
  uint8_t *romh = cart_ops.romh_from_roml ? cart_roml_image + ((cart_romh_bank & 63) << 13)
                                          : cart_romh_image + ((cart_romh_bank & 15) << 13);
  c64mem_set_cart_direct(roml, romh);
}

void cart_initial_mode(void) {
  if (cart_type == CART_NONE) return;
  cart_ops.initial_mode();
}

void cart_reset_state(void) {
  if (cart_type != CART_NONE) cart_ops.reset_state();
}

// ---- NMI and freeze

void cart_nmi_raise(void) {
  // Raise and release drive the same interrupt source. Before cart_setup has registered it, both
  // do nothing.
  if (nmi_source_registered) interrupt_set_nmi(maincpu_interrupts, nmi_source, 1, maincpu_clock);
}
void cart_nmi_release(void) {
  if (nmi_source_registered) interrupt_set_nmi(maincpu_interrupts, nmi_source, 0, maincpu_clock);
}

void cart_press_freeze(void) {
  // No cartridge, a type without a freeze handler, or a port not yet set up: the button does
  // nothing.
  if (cart_type == CART_NONE || !cart_ops.freeze || !freeze_alarm) return;
  if (cart_ops.freeze_allowed && !cart_ops.freeze_allowed()) return;
  // The NMI is asserted at once, but the freeze handler runs three cycles later: pressed at clock
  // 1000, it runs at 1003. The line stays asserted until a mode value with bit 0x40 set, a direct
  // release or a detach drops it.
  cart_nmi_raise();
  alarm_set(freeze_alarm, maincpu_clock + 3);
}

void cart_do_freeze(int type) {
  (void)type;
  // The active record alone decides what happens; the type argument plays no part.
  if (cart_type != CART_NONE && cart_ops.freeze) cart_ops.freeze();
}

// ---- Attach and detach

int cart_activate(int type, const uint8_t *image) {
  cart_type = type;
  cart_roml_bank = cart_romh_bank = 0;
  // Emptied first, so that entries the new type leaves out are null and get the defaults instead
  // of keeping the previous cartridge's handlers.
  cart_ops = {};
  const cart_type_row_t *row = cart_type_row(type);
  if (!row || !row->activate) {
    // An unknown type leaves a working empty port, since the window functions call most entries
    // without a null test.
    cart_ops = kDefaultOps;
    cart_type = CART_NONE;
    return -1;
  }
  // The image is only lent: cart_load_image frees the buffer after this returns, so the type has
  // to copy what it wants to keep.
  row->activate(image, &cart_ops);
  complete_ops(cart_ops);
  if (!cart_ops.name) cart_ops.name = cart_type_name(type);
  cart_refresh_direct();
  request_hard_reset();
  return 0;
}

void cart_deactivate(int type) {
  (void)type;
  if (cart_type == CART_NONE) return;
  // Runs while the type and its record are still in place, so the handler can still rely on both.
  cart_ops.detach();
  // During a swap the claim was already released and blanked by cart_load_image, so the test keeps
  // it from being released twice.
  if (attached_claim.name) romlines_release(&attached_claim);
  // Mode 6 is CART_MODE_OFF with bit 2 set: both lines released, bank 0, RAM off and both Ultimax
  // flags 0.
  cart_config(6, 0);
  cart_type = CART_NONE;
  cart_ops = kDefaultOps;
  // The mode change above still refreshed with the old type's record. Now that no type is active,
  // this call withdraws the direct pointers.
  cart_refresh_direct();
  // An NMI still asserted or a freeze still pending would otherwise carry over to the empty port
  // or the next cartridge.
  cart_nmi_release();
  if (freeze_alarm) alarm_unset(freeze_alarm);
  request_hard_reset();
}

int cart_load_image(int type, const char *name) {
  // Having nothing to attach counts as success and leaves the port alone. Only the Expert may come
  // without a name.
  if (type != CART_EXPERT && (type == CART_NONE || !name || !*name)) return 0;
  // A call made from inside a running load is refused, so it cannot disturb the claims and state
  // being exchanged.
  if (loading) return -1;
  loading = true;
  // Zeroed, so whatever the image does not fill reads as 0.
  uint8_t *buffer = static_cast<uint8_t *>(mem_calloc(1, CART_IMAGE_BUFFER_SIZE));
  romlines_user_t claim = {};
  int active = type;
  crt_info_t info = {};
  int rc = read_image(type, name, buffer, &claim, &active, &info);
  // The lines are checked with the old cartridge's claim set aside: a refusal leaves it
  // attached and claimed as before.
  if (rc == 0) {
    const romlines_user_t old = attached_claim;
    // The old cartridge is about to leave, so its lines must not count against a newcomer that
    // needs the same ones.
    if (old.name) romlines_release(&old);
    if (claim.name && romlines_check(&claim) < 0) {
      rc = -1;
      if (old.name) romlines_claim(&old);
    } else {
      // The lines are already free. Blanking the record tells cart_deactivate that there is
      // nothing left to release.
      attached_claim = {};
    }
  }
  if (rc == 0 && cart_type != CART_NONE) {
    deactivate_quietly(cart_type);
  }
  if (rc == 0) {
    mem_free(attached_name);
    attached_name = name ? mem_strdup(name) : nullptr;
    cart_attached_type = type;
    // The setting follows what is really attached, including images that came from an option and
    // not from the setting.
    setting_type = type;
    cart_crt_type = type == CART_CRT ? info.hardware_type : CART_NONE;
    if (claim.name) romlines_claim(&claim);
    attached_claim = claim;
    if (active == CART_REX_EP256) cart_rom_set_sockets(info.sockets);
    // By now the old cartridge is gone, so a failure cannot bring it back: the new claim is
    // released and the port ends up empty.
    if (cart_activate(active, buffer) < 0) {
      if (claim.name) romlines_release(&claim);
      forget_attached();
      rc = -1;
    } else if (active == CART_EXPERT) {
      // The argument tells the Expert whether it came from a CRT image (1) or was enabled without
      // one (0).
      expert_attached(type == CART_CRT);
    }
  }
  if (rc == 0) {
    const char *active_name = cart_type_name(active);
    if (type == CART_CRT)
      log_message(LOG_CHANNEL_DEFAULT, "Cartridge: attached CRT image `%s', hardware type %d (%s), named \"%s\".", name,
                  info.hardware_type, active_name ? active_name : "?", info.name);
    else
      log_message(LOG_CHANNEL_DEFAULT, "Cartridge: attached %s%s%s%s.", active_name ? active_name : "?",
                  name ? " image `" : "", name ? name : "", name ? "'" : "");
  }
  mem_free(buffer);
  // There is no early return once the flag is set, so success and failure alike pass here; a flag
  // left on would refuse every later load.
  loading = false;
  return rc;
}

void cart_unload_image(void) {
  if (cart_attached_type == CART_NONE) return;
  // Deactivation comes first because it needs attached_claim to release the lines, and
  // forget_attached blanks it.
  cart_deactivate(cart_type);
  forget_attached();
}

void cart_make_default(void) {
  // The type goes first: the file setter compares the name with the attached one under
  // staged_type, and a stale type there would load the file again as something else.
  resource_assign_int("CartridgeType", cart_attached_type);
  resource_assign_string("CartridgeFile", attached_name ? attached_name : "");
}

// The string still belongs to the port and is freed by the next attach or detach. It is null when
// nothing is attached or the Expert came without a file.
const char *cart_image_name(void) { return attached_name; }

int cart_write_image(const char *name) {
  if (cart_type != CART_EXPERT) return -1;
  // The Expert's contents are taken from the start of the ROML image area.
  return crt_write_expert(name, cart_roml_image);
}

const char *cart_type_name(int type) {
  const cart_type_row_t *row = cart_type_row(type);
  return row ? row->name : nullptr;
}

// ---- Life cycle

void cart_setup(void) {
  // The tests here and on the alarm let set-up run again without registering either of them twice.
  if (!nmi_source_registered && maincpu_interrupts) {
    nmi_source = interrupt_register_source(maincpu_interrupts, "Cartridge");
    nmi_source_registered = true;
  }
  if (!freeze_alarm && maincpu_alarms) freeze_alarm = alarm_new(maincpu_alarms, "Cartridge", freeze_alarm_handler, nullptr);
  // A cartridge attached by an option before set-up keeps its handlers; an empty port gets
  // callable defaults.
  if (cart_type == CART_NONE) cart_ops = kDefaultOps;
  c64mem_hooks_t &h = c64mem_hooks;
  // These functions look up cart_ops at each call, so the hooks are installed once and stay valid
  // whichever cartridge comes or goes.
  h.cart_roml_read = cart_roml_read;
  h.cart_roml_store = cart_roml_store;
  h.cart_romh_read = cart_romh_read;
  h.cart_romh_store = cart_romh_store;
  h.cart_ultimax_io_read = cart_ultimax_io_read;
  h.cart_ultimax_io_store = cart_ultimax_io_store;
  h.cart_ultimax_low_read = cart_ultimax_low_read;
  h.cart_ultimax_low_store = cart_ultimax_low_store;
  h.cart_ultimax_a000_read = cart_ultimax_a000_read;
  h.cart_ultimax_a000_store = cart_ultimax_a000_store;
  h.cart_ultimax_c000_read = cart_ultimax_c000_read;
  h.cart_ultimax_c000_store = cart_ultimax_c000_store;
  h.cart_initial_mode = cart_initial_mode;
  h.expert_setup = expert_table_setup;
  h.cart_roml_image = cart_roml_image;
  h.cart_romh_image = cart_romh_image;
  h.cart_ram = cart_ram;
  ioarea_install();
  // Set before the attach below, so that its reset request and video updates reach the machine.
  ready = true;
  // The settings attach once, now that the configuration file and the command line are
  // read, unless an option attached a cartridge already.
  if (cart_attached_type == CART_NONE && staged_type != CART_NONE) {
    // The Expert needs no file. For other types, a type without a name attaches nothing, and a
    // failed load is logged without stopping the set-up.
    if (staged_type == CART_EXPERT || (setting_file && *setting_file)) {
      if (cart_load_image(staged_type, setting_file) < 0)
        log_error(LOG_CHANNEL_DEFAULT, "Cannot attach cartridge image `%s'.", setting_file ? setting_file : "");
    }
  }
}

void cart_shutdown(void) {
  // Unloaded while ready is still set, so the closing mode change still reaches the video side.
  cart_unload_image();
  ready = false;
}

int cart_resources_register(void) {
  // Old claims are cleared before the settings are registered, so a later attach starts with free
  // lines.
  romlines_clear();
  if (ide64_resources_register() < 0) return -1;
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

int cart_options_register(void) {
  if (ide64_options_register() < 0) return -1;
  return cmdline_options_add(options);
}

void cart_resources_release(void) {
  mem_free(setting_file);
  // Cleared after the free, so a repeated release or a later setter does not free the same string
  // again.
  setting_file = nullptr;
  mem_free(attached_name);
  attached_name = nullptr;
  ide64_resources_release();
}
