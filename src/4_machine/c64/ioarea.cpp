// The expansion port's I/O pages and the ROM-line claims; see ioarea.hpp.
#include "c64/ioarea.hpp"

#include <cstring>
#include <string>

#include "base/log.hpp"
#include "c64/cart/cart.hpp"
#include "core/monitor_iface.hpp"
#include "core/resources.hpp"
#include "core/interrupt.hpp"

// Decodes the two expansion I/O pages and arbitrates the two ROM lines. A read clears the shared
// answer list and polls the enabled devices whose range fits; note_answer records those that left
// their number in io_bus_driver, and decide returns the VIC-II's bus byte when none did, the
// single answer, or reports a collision and detaches the devices involved. A store goes to every
// matching device without arbitration. The ROM-line functions stand apart: they keep one owner
// name for each line, and a claim fails while another name holds it.
int io_bus_driver;
ioarea_devices_t ioarea_devices;

namespace {

void log_report_error(const char *text) { log_error(LOG_CHANNEL_DEFAULT, "%s", text); }
void no_refresh(void) {}

struct device_row_t {
  int source;
  const char *name;
  int kind;  // 0 detach the cartridge, 1 set the resource to 0
  const char *resource;
};

// The row with source -1 ends the searches by number, so it must stay last.
constexpr device_row_t kDevices[] = {
    {0, "NONE", 0, nullptr},
    {1, "ACIA/SWIFTLINK/TURBO232", 1, "Acia1Enable"},
    {2, "C64 256K", 1, "C64_256K"},
    {3, "GEORAM", 1, "GEORAM"},
    {4, "RAMCART", 1, "RAMCART"},
    {5, "REU", 1, "REU"},
    {6, "ETHERNET CART", 1, "ETHERNET_ACTIVE"},
    {7, "STEREO SID", 1, "SidStereo"},
    {8, "ACTION_REPLAY", 0, nullptr},
    {9, "ATOMIC POWER", 0, nullptr},
    {10, "EPYX FASTLOAD", 0, nullptr},
    {11, "FINAL I", 0, nullptr},
    {12, "FINAL III", 0, nullptr},
    {13, "IDE64", 0, nullptr},
    {14, "IEEE488", 0, nullptr},
    {15, "KCS POWER", 0, nullptr},
    {16, "MAGIC FORMEL", 0, nullptr},
    {17, "RETRO REPLAY", 0, nullptr},
    {18, "SUPER SNAPSHOT 4", 0, nullptr},
    {19, "SUPER SNAPSHOT 5", 0, nullptr},
    {20, "WARPSPEED", 0, nullptr},
    {21, "EMU ID", 1, "EmuID"},
    {22, "MIKRO ASSEMBLER", 0, nullptr},
    {23, "MMC64", 1, "MMC64"},
    {24, "DIGIMAX", 1, "DIGIMAX"},
    {-1, nullptr, 0, nullptr},
};

// The answers of one I/O read, by polling position.
constexpr int kSlots = 11;
// Positions count polled devices, not answers: one that stays silent leaves 0 in its slot, so the
// range from first to last can contain gaps.
struct collision_list_t {
  int sources[kSlots];
  int count;
  int first, last;
  uint8_t value;
};
collision_list_t answers;

void clear_answers() {
  std::memset(answers.sources, 0, sizeof answers.sources);
  answers.count = 0;
  answers.first = answers.last = -1;
  answers.value = 0;
}

// The device's read runs as the argument of this call, so io_bus_driver already holds its number
// here. A silent device leaves 0 and its value is ignored. Clearing the number afterwards keeps
// the next silent device from being counted under it.
void note_answer(int position, uint8_t value) {
  if (io_bus_driver == 0) return;
  if (position >= 0 && position < kSlots) answers.sources[position] = io_bus_driver;
  answers.count++;
  io_bus_driver = 0;
  answers.value = value;
  if (answers.first < 0) answers.first = position;
  answers.last = position;
}

// Switches a device off; an expansion that refuses (its image cannot be written, say) is
// forced off as well, or every later read would collide again with a new report.
void detach_device(int source) {
  const device_row_t &row = kDevices[ioarea_device_index(source)];
  if (row.kind == 0) {
    cart_unload_image();
    return;
  }
  if (row.resource && resource_lookup(row.resource)) resource_assign_int(row.resource, 0);
  ioarea_devices_t &d = ioarea_devices;
  switch (source) {
    case IO_SOURCE_C64_256K: d.c256k_enabled = 0; break;
    case IO_SOURCE_GEORAM: d.georam_enabled = 0; break;
    case IO_SOURCE_RAMCART: d.ramcart_enabled = 0; break;
    case IO_SOURCE_REU: d.reu_enabled = 0; break;
    case IO_SOURCE_STEREO_SID: d.sid_enabled = 0; break;
    case IO_SOURCE_EMU_ID: d.emu_id_enabled = 0; break;
    case IO_SOURCE_MMC64: d.mmc64_enabled = 0; break;
    case IO_SOURCE_DIGIMAX: d.digimax_enabled = 0; break;
    default: break;
  }
}

// Walks from the first to the last answer and skips the gaps. With answers at positions 0, 1 and
// 3, position 1 is preceded by a comma and position 3 by "and".
void report_collision(uint16_t addr) {
  char head[64];
  std::snprintf(head, sizeof head, "I/O read collision at %X from ", addr);
  std::string text = head;
  bool first = true;
  for (int i = answers.first; i <= answers.last && i >= 0; i++) {
    if (answers.sources[i] == 0) continue;
    if (!first) text += i == answers.last ? " and " : ", ";
    text += ioarea_device_name(answers.sources[i]);
    first = false;
  }
  text += ".\nAll the named devices will be detached.";
  expansion_port_hooks.report_error(text.c_str());
  int sources[kSlots];
  // The copy keeps the loop independent of the shared list, which any I/O read made while
  // detaching would clear.
  std::memcpy(sources, answers.sources, sizeof sources);
  const int from = answers.first, to = answers.last;
  for (int i = from; i <= to && i >= 0; i++)
    if (sources[i] != 0) detach_device(sources[i]);
}

// After a collision the result is the byte on the VIC-II's bus, not one of the competing answers;
// the devices are already detached by then.
uint8_t decide(uint16_t addr, uint8_t none_value) {
  if (answers.count == 0) return none_value;
  if (answers.count == 1) return answers.value;
  report_collision(addr);
  return c64mem_hooks.vicii_read_phi1();
}

// The end is exclusive here, while the two ranges below include their last address. With a window
// from $DE00 to $DE20, $DE1F matches and $DE20 does not.
bool in_sid(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  return d.sid_enabled && addr >= d.sid_start && addr < d.sid_end;
}
bool in_256k(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  return d.c256k_enabled && addr >= d.c256k_base && addr <= d.c256k_base + 0x7f;
}
bool in_digimax(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  return d.digimax_enabled && addr >= d.digimax_base && addr <= d.digimax_base + 3;
}

// Steps shared by both pages: the second SID, the 256K and the Digimax.
int poll_common(uint16_t addr, int pos) {
  const ioarea_devices_t &d = ioarea_devices;
  // The position moves on for each device polled, whether it answers or not; a device out of range
  // takes none.
  if (in_sid(addr)) note_answer(pos++, d.sid_read(addr));
  if (in_256k(addr)) note_answer(pos++, d.c256k_read(addr & 3));
  if (in_digimax(addr)) note_answer(pos++, d.digimax_read(addr & 3));
  return pos;
}

}  // namespace

constexpr expansion_port_hooks_t expansion_port_hooks_absent = {
    .report_error = log_report_error,
    .refresh_video_pointers = no_refresh,
};
// Starts with the fallbacks, so both hooks can be called without a null test before another layer
// sets its own.
expansion_port_hooks_t expansion_port_hooks = expansion_port_hooks_absent;

uint8_t ioarea_io1_read(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  // The VIC-II is brought up to date first, since the byte on its bus is the result when no device
  // answers.
  c64mem_hooks.vicii_catch_up_for_read();
  clear_answers();
  // An early return in the I/O2 read can leave a number here, which would be credited to the first
  // silent device.
  io_bus_driver = 0;
  int pos = poll_common(addr, 0);
  if (d.georam_enabled) note_answer(pos++, d.georam_window_read(addr & 0xff));
  if (d.ramcart_enabled) note_answer(pos++, d.ramcart_reg_read(addr & 1));
  if (cart_type != CART_NONE) note_answer(pos++, cart_io1_read(addr));
  return decide(addr, c64mem_hooks.vicii_read_phi1());
}

uint8_t ioarea_io2_read(uint16_t addr) {
  const ioarea_devices_t &d = ioarea_devices;
  c64mem_hooks.vicii_catch_up_for_read();
  clear_answers();
  io_bus_driver = 0;
  int pos = poll_common(addr, 0);
  if (d.ramcart_enabled) note_answer(pos++, d.ramcart_window_read(addr));
  // This cartridge is polled before the early returns below, the others after them. The two
  // conditions exclude each other, so the cartridge is read at most once.
  if (cart_type == CART_RETRO_REPLAY) note_answer(pos++, cart_io2_read(addr));
  if (d.reu_enabled) note_answer(pos++, d.reu_read(addr & 0x0f));
  // These two answer at once: what others drove before them is dropped.
  if (d.georam_enabled && addr > 0xdf7f) {
    io_bus_driver = 0;
    return d.georam_reg_read(addr & 1);
  }
  if (d.mmc64_enabled && addr >= 0xdf10 && addr <= 0xdf13) {
    io_bus_driver = 0;
    return d.mmc64_read(addr);
  }
  if (cart_type != CART_NONE && cart_type != CART_RETRO_REPLAY) note_answer(pos++, cart_io2_read(addr));
  if (d.emu_id_enabled && addr > 0xdf9f) {
    const uint8_t v = emulator_id_read(addr - 0xdfa0);
    // Set by hand after the read, so that note_answer counts the byte as driven. Address $DFA0
    // gives index 0 and $DFFF gives $5F.
    io_bus_driver = IO_SOURCE_EMU_ID;
    note_answer(pos++, v);
  }
  return decide(addr, c64mem_hooks.vicii_read_phi1());
}

// Stores know no collision: each matching device receives the value, in this order.
void ioarea_io1_store(uint16_t addr, uint8_t value) {
  const ioarea_devices_t &d = ioarea_devices;
  c64mem_hooks.vicii_catch_up_for_store();
  if (in_sid(addr)) d.sid_store(addr, value);
  if (in_256k(addr)) d.c256k_store(addr & 3, value);
  if (in_digimax(addr)) d.digimax_store(addr & 3, value);
  if (d.georam_enabled) d.georam_window_store(addr & 0xff, value);
  if (d.ramcart_enabled) d.ramcart_reg_store(addr & 1, value);
  if (d.mmc64_enabled && d.mmc64_clockport == 0xde02 && addr == 0xde01 && d.mmc64_clockport_store)
    d.mmc64_clockport_store(addr, value);
  if (cart_type != CART_NONE) cart_io1_store(addr, value);
}

void ioarea_io2_store(uint16_t addr, uint8_t value) {
  const ioarea_devices_t &d = ioarea_devices;
  c64mem_hooks.vicii_catch_up_for_store();
  if (in_sid(addr)) d.sid_store(addr, value);
  if (cart_type == CART_RETRO_REPLAY) cart_io2_store(addr, value);
  if (in_256k(addr)) d.c256k_store(addr & 3, value);
  if (in_digimax(addr)) d.digimax_store(addr & 3, value);
  // May run a whole DMA transfer before it returns, so the clock and memory can have changed when
  // the devices below get this store.
  if (d.reu_enabled) d.reu_store(addr & 0x0f, value);
  if (d.georam_enabled && addr > 0xdf7f) d.georam_reg_store(addr & 1, value);
  if (d.ramcart_enabled) d.ramcart_window_store(addr, value);
  if (d.mmc64_enabled && addr >= 0xdf10 && addr <= 0xdf13) d.mmc64_store(addr, value);
  if (d.mmc64_enabled && d.mmc64_clockport == 0xdf22 && addr == 0xdf21 && d.mmc64_clockport_store)
    d.mmc64_clockport_store(addr, value);
  if (cart_type != CART_NONE && cart_type != CART_RETRO_REPLAY) cart_io2_store(addr, value);
}

// Device flags are tested at every access, so switching a device on or off does not need the
// handlers installed again.
void ioarea_install(void) {
  c64mem_set_io_slot(C64MEM_IO_IO1, ioarea_io1_read, ioarea_io1_read, ioarea_io1_store);
  c64mem_set_io_slot(C64MEM_IO_IO2, ioarea_io2_read, ioarea_io2_read, ioarea_io2_store);
  c64mem_hooks.ioarea_monitor_regions = ioarea_monitor_regions;
}

const char *ioarea_device_name(int source) {
  for (int i = 0; kDevices[i].source >= 0; i++)
    if (kDevices[i].source == source) return kDevices[i].name;
  return "Unknown";
}

int ioarea_device_index(int source) {
  for (int i = 0; kDevices[i].source >= 0; i++)
    if (kDevices[i].source == source) return i;
  return 0;
}

void ioarea_monitor_regions(void *list_location) {
  const ioarea_devices_t &d = ioarea_devices;
  if (d.reu_enabled) mon_ioregion_append(list_location, "REU", 0xdf00, 0xdf0f);
  if (d.georam_enabled) {
    mon_ioregion_append(list_location, "GEORAM", 0xde00, 0xdeff);
    mon_ioregion_append(list_location, "GEORAM", 0xdffe, 0xdfff);
  }
  if (d.ramcart_enabled) {
    mon_ioregion_append(list_location, "RAMCART", 0xde00, 0xde01);
    mon_ioregion_append(list_location, "RAMCART", 0xdf00, 0xdfff);
  }
  if (d.c256k_enabled)
    mon_ioregion_append(list_location, "C64_256K", static_cast<uint16_t>(d.c256k_base),
                        static_cast<uint16_t>(d.c256k_base + 0x7f));
}

// ---- ROM lines

namespace {
// These hold the users' name pointers, not copies, so a name must stay valid while its claim
// lasts.
const char *roml_owner;
const char *romh_owner;

// Compares text, not pointers, so users with equal names count as one. A null matches nothing, not
// even another null.
bool same(const char *a, const char *b) { return a && b && std::strcmp(a, b) == 0; }

void blocked(const char *line, const char *owner) {
  char text[160];
  std::snprintf(text, sizeof text, "Resource %s blocked by %s.", line, owner);
  expansion_port_hooks.report_error(text);
}
}  // namespace

int romlines_check(const romlines_user_t *user) {
  if (user->roml && roml_owner && !same(roml_owner, user->name)) {
    blocked("ROML", roml_owner);
    return -1;
  }
  if (user->romh && romh_owner && !same(romh_owner, user->name)) {
    blocked("ROMH", romh_owner);
    return -1;
  }
  return 0;
}

// Both lines are checked before either is taken, so a user that wants ROML and ROMH does not end
// up with one when the other is held.
int romlines_claim(const romlines_user_t *user) {
  if (romlines_check(user) < 0) return -1;
  if (user->roml) roml_owner = user->name;
  if (user->romh) romh_owner = user->name;
  return 0;
}

// Only lines the user owns are freed: another device's claim stays.
int romlines_release(const romlines_user_t *user) {
  // Fails, freeing nothing, when a wanted line has no owner at all. A line held by another name is
  // no error: it is left alone and the result is 0.
  if ((user->roml && !roml_owner) || (user->romh && !romh_owner)) return -1;
  if (user->roml && same(roml_owner, user->name)) roml_owner = nullptr;
  if (user->romh && same(romh_owner, user->name)) romh_owner = nullptr;
  return 0;
}

void romlines_clear(void) { roml_owner = romh_owner = nullptr; }

const char *romlines_roml_owner(void) { return roml_owner; }
const char *romlines_romh_owner(void) { return romh_owner; }
