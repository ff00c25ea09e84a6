// The freezer cartridges: the freeze button pulls NMI, the cartridge switches its ROM and
// RAM into the Ultimax configuration and its program takes over; its I/O1/I/O2 registers
// bank the ROM, map the RAM and hand the machine back.
#include <cstring>

#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/ioarea.hpp"

namespace {

// Action Replay, Action Replay III and Retro Replay ignore their registers once switched
// off, until the next reset or freeze.
bool active;
// Decides for both ROMH reads and the Ultimax $A000 area whether the cartridge RAM answers.
bool ram_at_a000;  // Action Power
// Retro Replay.
bool rr_written, rr_allow_bank, rr_no_freeze, rr_io_swap;
// Runs from 0 to 7 for the ROM; RAM accesses use its low two bits.
int rr_bank;
// Super Snapshot V4 and V5.
uint8_t ss4_ram_reg = 0xff;
// Shared by V4 and V5, whose initial functions each set it anew. V4 also edits it bit by bit, so
// it must always match the mode last applied.
int ss_mode = 9;
int ss5_ram_bank;

// Notes which device put the byte on the bus. Handlers that return a plain 0 skip this and leave
// io_bus_driver alone.
uint8_t drive(int source, uint8_t value) {
  io_bus_driver = source;
  return value;
}
// Bank 2, page 0x1f and $DF34 give 0x4000 + 0x1f00 + 0x34 = 0x5f34.
uint8_t rom_page(int bank, int page, uint16_t addr) {
  return cart_roml_image[(bank << 13) + (page << 8) + (addr & 0xff)];
}
// Returns a reference so that the same expression serves reads and stores.
uint8_t &ram_page(int page, uint16_t addr) { return cart_ram[(page << 8) + (addr & 0xff)]; }

// With the same image in both areas, one bank number finds the same bytes through ROML and ROMH.
void layout_twice(const uint8_t *img, size_t size) {
  std::memcpy(cart_roml_image, img, size);
  std::memcpy(cart_romh_image, img, size);
}

// ---- Action Replay

void ar_io1_store(uint16_t, uint8_t v) {
  if (!active) return;
  cart_mode_changed(v & 3, v, 1);
  // Bit 2 takes effect last, so the mode in the same byte is still applied. From then on I/O1
  // stores are ignored until a reset or freeze sets active again.
  if (v & 4) active = false;
}
uint8_t ar_io2_read(uint16_t addr) {
  if (!active) return cart_phi1();
  // Exported RAM comes before ROM. The bank check below keeps ROM reads within the four 8 KB banks
  // of the 32 KB image.
  if (cart_export_ram) return drive(IO_SOURCE_ACTION_REPLAY, ram_page(0x1f, addr));
  if (cart_roml_bank <= 3) return drive(IO_SOURCE_ACTION_REPLAY, rom_page(cart_roml_bank, 0x1f, addr));
  return 0;
}
void ar_io2_store(uint16_t addr, uint8_t v) {
  if (active && cart_export_ram) ram_page(0x1f, addr) = v;
}
void ar_initial() {
  cart_config(0, 0);
  active = true;
}
// Only makes the registers respond again; unlike ar_initial it leaves the configuration alone.
// Action Replay III and Retro Replay use it too.
void ar_reset_state() { active = true; }
void ar_freeze() {
  // Without this, a program that had switched the cartridge off would leave the freezer's own code
  // with dead registers.
  active = true;
  cart_config(0x23, 0);
}

// ---- Action Replay III

void ar3_io1_store(uint16_t, uint8_t v) {
  if (!active) return;
  // Bit 0 becomes the bank bit and bit 3, inverted, becomes mode bit 1: a store of 0 gives 2, 1
  // gives 10 and 9 gives 8.
  const int mode = (v & 1) * 8 + (((v >> 3) & 1) ^ 1) * 2;
  cart_config(mode, 1);
  if (v & 4) active = false;
}
uint8_t ar3_io2_read(uint16_t addr) {
  if (!active) return cart_phi1();
  if (cart_roml_bank <= 1) return drive(IO_SOURCE_ACTION_REPLAY, rom_page(cart_roml_bank, 0x1f, addr));
  return 0;
}
void ar3_initial() {
  cart_config(8, 0);
  active = true;
}
void ar3_freeze() {
  active = true;
  cart_config(CART_MODE_ULTIMAX, 0);
}

// ---- Action Power (Atomic Power)

void ap_io1_store(uint16_t, uint8_t v) {
  // Only the exact value 0x22 brings the RAM in at $A000; any other store takes it out again and
  // is read as an ordinary mode byte. There is no switch-off bit, so these registers keep
  // responding.
  if (v == 0x22) {
    ram_at_a000 = true;
    cart_mode_changed(3, 3, 1);
  } else {
    ram_at_a000 = false;
    cart_mode_changed(v & 3, v, 1);
  }
}
uint8_t ap_io2_read(uint16_t addr) {
  if (cart_export_ram) return drive(IO_SOURCE_ATOMIC_POWER, ram_page(0x1f, addr));
  if (cart_roml_bank <= 3) return drive(IO_SOURCE_ATOMIC_POWER, rom_page(cart_roml_bank, 0x1f, addr));
  return 0;
}
void ap_io2_store(uint16_t addr, uint8_t v) {
  if (cart_export_ram) ram_page(0x1f, addr) = v;
}
uint8_t ap_romh_read(uint16_t addr) {
  if (ram_at_a000) return cart_ram[addr & 0x1fff];
  return cart_default_romh_read(addr);
}
// Reads give a fixed 0x55 while the RAM is not mapped, and stores are dropped.
uint8_t ap_a000_read(uint16_t addr) { return ram_at_a000 ? cart_ram[addr & 0x1fff] : 0x55; }
void ap_a000_store(uint16_t addr, uint8_t v) {
  if (ram_at_a000) cart_ram[addr & 0x1fff] = v;
}
void ap_initial() {
  ram_at_a000 = false;
  cart_config(0, 0);
}
void ap_freeze() { cart_config(0x23, 0); }

// ---- Retro Replay

int rr_bank_of(uint8_t v) { return ((v >> 3) & 3) + ((v >> 5) & 4); }
// Keeps rr_bank and both port banks equal. The Retro Replay handlers index by rr_bank while direct
// reads follow the port's banks, so changing one alone would show different ROM in different
// places.
void rr_set_bank(int bank) {
  rr_bank = bank & 7;
  cart_roml_bank = cart_romh_bank = rr_bank;
  cart_refresh_direct();
}
// Packs the bank the way rr_bank_of unpacks it, low two bits at 3 and 4 and the third at 7: bank 7
// gives 0x18 + 0x80 = 0x98, and 0x98 decodes to 7 again.
uint8_t rr_status() {
  return static_cast<uint8_t>(((rr_bank & 3) << 3) + ((rr_bank & 4) << 5) + (rr_allow_bank ? 2 : 0) +
                              (rr_io_swap ? 0x40 : 0));
}
// The byte an I/O page shows: the RAM page (banked when allowed) or the ROML bank's.
uint8_t &rr_io_ram(int page, uint16_t addr) {
  // With banking allowed, bank 6 uses RAM bank 2, offset 0x4000; otherwise the page comes from the
  // first 8 KB.
  return cart_ram[(rr_allow_bank ? (rr_bank & 3) * 0x2000 : 0) + (page << 8) + (addr & 0xff)];
}
uint8_t rr_io_read(int page, uint16_t addr) {
  if (cart_export_ram) return drive(IO_SOURCE_RETRO_REPLAY, rr_io_ram(page, addr));
  return drive(IO_SOURCE_RETRO_REPLAY, cart_roml_image[(rr_bank << 13) + (page << 8) + (addr & 0xff)]);
}
void rr_io1_store(uint16_t addr, uint8_t v) {
  if (!active) return;
  if (addr == 0xde00) {
    cart_mode_changed(0, v, 1);
    // Must follow the mode change, which is handed the same byte: this sets the full three-bit
    // bank, including bit 7.
    rr_set_bank(rr_bank_of(v));
    if (v & 4) active = false;
  } else if (addr == 0xde01) {
    // $DE01 takes one store only. Later ones, bank bits included, are ignored until rr_initial
    // clears rr_written; a freeze does not clear it.
    if (rr_written) return;
    rr_set_bank(rr_bank_of(v));
    rr_allow_bank = (v & 2) != 0;
    rr_no_freeze = (v & 4) != 0;
    rr_io_swap = (v & 0x40) != 0;
    rr_written = true;
  } else if (rr_io_swap && cart_export_ram) {
    rr_io_ram(0x1e, addr) = v;
  }
}
uint8_t rr_io1_read(uint16_t addr) {
  if (!active) return cart_phi1();
  if (addr == 0xde00 || addr == 0xde01) return drive(IO_SOURCE_RETRO_REPLAY, rr_status());
  // The shared page is visible in one I/O area at a time: page 0x1e here when swapped, page 0x1f
  // in I/O2 when not.
  if (!rr_io_swap) return 0;
  return rr_io_read(0x1e, addr);
}
void rr_io2_store(uint16_t addr, uint8_t v) {
  if (active && !rr_io_swap && cart_export_ram) rr_io_ram(0x1f, addr) = v;
}
uint8_t rr_io2_read(uint16_t addr) {
  if (!active) return cart_phi1();
  if (rr_io_swap) return 0;
  return rr_io_read(0x1f, addr);
}
// RAM in this window always follows the low two bank bits, while the I/O pages do so only when
// rr_allow_bank is set.
uint8_t rr_roml_read(uint16_t addr) {
  if (cart_export_ram) return cart_ram[(rr_bank & 3) * 0x2000 + (addr & 0x1fff)];
  return cart_roml_image[(rr_bank << 13) + (addr & 0x1fff)];
}
void rr_roml_store(uint16_t addr, uint8_t v) {
  if (cart_export_ram) cart_ram[(rr_bank & 3) * 0x2000 + (addr & 0x1fff)] = v;
}
// ROMH shows ROM even while RAM is exported.
uint8_t rr_romh_read(uint16_t addr) { return cart_romh_image[(rr_bank << 13) + (addr & 0x1fff)]; }
void rr_initial() {
  rr_written = rr_no_freeze = rr_io_swap = rr_allow_bank = false;
  active = true;
  cart_config(0, 0);
  rr_set_bank(0);
}
int rr_freeze_allowed() { return rr_no_freeze ? 0 : 1; }
void rr_freeze() {
  active = true;
  cart_config(0x23, 0);
  // Freezing starts from bank 0, whatever bank the stopped program had selected. The choices made
  // through $DE01 are kept.
  rr_set_bank(0);
}

// ---- Super Snapshot V4

void ss4_apply(int write_access) { cart_mode_changed(ss_mode & 3, ss_mode, write_access); }
uint8_t ss4_io1_read(uint16_t addr) { return drive(IO_SOURCE_SS4, ram_page(0x1e, addr)); }
void ss4_io1_store(uint16_t addr, uint8_t v) { ram_page(0x1e, addr) = v; }
uint8_t ss4_io2_read(uint16_t addr) {
  // $DF01 reads back the RAM register and hides the ROM byte at that address; the rest of the page
  // shows ROM.
  if (addr == 0xdf01) return drive(IO_SOURCE_SS4, ss4_ram_reg);
  if (cart_roml_bank <= 3) return drive(IO_SOURCE_SS4, rom_page(cart_roml_bank, 0x1f, addr));
  return 0;
}
void ss4_io2_store(uint16_t addr, uint8_t v) {
  if (addr == 0xdf00) {
    ss_mode = v == 2 ? 1 : 9;
    ss_mode &= 9;
    if (ss4_ram_reg == 0) ss_mode |= 0x20;
    // The values listed replace the mode worked out above, and others keep it. A store of 2 gives
    // mode 1, or 0x21 when ss4_ram_reg is 0; a store of 0 gives 0x23 either way.
    switch (v & 0x7f) {
      case 0: ss_mode = 0x23; break;
      case 1:
      case 3: ss_mode = 0; break;
      case 6:
        ss_mode = 9;
        // Only value 6 (or 0x86, as bit 7 is masked off) also lets go of the NMI line.
        cart_nmi_release();
        break;
      case 9: ss_mode = 6; break;
      default: break;
    }
    ss4_apply(1);
  } else if (addr == 0xdf01) {
    // The register moves only in steps of one, and the direction sets the mode. From 0xff in mode
    // 9, storing 0xfe gives 0x2b; storing 0xff next gives 9 again. The casts make the step wrap
    // between 0 and 0xff. Any other value changes nothing, and the current mode is applied again.
    if (v == static_cast<uint8_t>(ss4_ram_reg - 1)) {
      ss4_ram_reg = v;
      ss_mode |= 0x23;
    } else if (v == static_cast<uint8_t>(ss4_ram_reg + 1)) {
      ss4_ram_reg = v;
      ss_mode &= ~0x22;
    }
    ss4_apply(1);
  }
}
void ss4_initial() {
  ss4_ram_reg = 0xff;
  ss_mode = 9;
  ss4_apply(0);
}
void ss_freeze() {
  // Recorded as well as applied, so that a later V4 store to $DF01 builds on the freeze mode.
  ss_mode = 0x23;
  cart_config(0x23, 0);
}

// ---- Super Snapshot V5

void ss5_io1_store(uint16_t addr, uint8_t v) {
  if (addr > 0xde01) return;
  if (v & 1) cart_nmi_release();
  // The bank is split over bits 2 and 4. A store of 0x17 gives bank 3 and mode 0x18, and releases
  // the NMI; a store of 0 gives 0x23, the same mode as a freeze.
  const int bank = ((v >> 2) & 1) + 2 * ((v >> 4) & 1);
  int mode = (v & 1) ^ 1;
  if (!(v & 8)) mode |= bank << 3;
  // Bit 1 clear maps the RAM and picks its bank; when it is set, ss5_ram_bank keeps its value.
  if (!(v & 2)) {
    ss5_ram_bank = bank;
    mode |= 0x22;
  }
  ss_mode = mode;
  cart_mode_changed(1, mode, 1);
}
uint8_t ss5_io1_read(uint16_t addr) {
  if (cart_roml_bank <= 3) return drive(IO_SOURCE_SS5, rom_page(cart_roml_bank, 0x1e, addr));
  return 0;
}
uint8_t ss5_roml_read(uint16_t addr) {
  if (cart_export_ram) return cart_ram[(ss5_ram_bank << 13) + (addr & 0x1fff)];
  return cart_default_roml_read(addr);
}
void ss5_roml_store(uint16_t addr, uint8_t v) {
  if (cart_export_ram) cart_ram[(ss5_ram_bank << 13) + (addr & 0x1fff)] = v;
}
void ss5_initial() {
  ss5_ram_bank = 0;
  // Goes through the register with 2, which works out as mode 1: bank 0 and no RAM.
  ss5_io1_store(0xde00, 2);
}

// ---- Final V3

void final3_io2_store(uint16_t addr, uint8_t v) {
  // The register sits at the last address alone; stores elsewhere in I/O2 have no effect.
  if (addr != 0xdfff) return;
  cart_roml_bank = cart_romh_bank = v & 3;
  cart_set_lines((v & 0x20) ? 0 : 1, (v & 0x10) ? 0 : 1);
  // Relies on the lines set just above. A store of 0x10 asserts GAME but not EXROM, which is
  // Ultimax for the VIC-II in both phases.
  cart_vic_ultimax_phi1 = cart_vic_ultimax_phi2 = cart_export_game && !cart_export_exrom;
  cart_refresh_direct();
  expansion_port_hooks.refresh_video_pointers();
  if ((v & 0x30) == 0x10) cart_nmi_raise();
  // Comes after the raise, so a store of 0x50 pulls the NMI and lets it go at once.
  if (v & 0x40) cart_nmi_release();
}
uint8_t final3_io1_read(uint16_t addr) { return drive(IO_SOURCE_FINAL3, rom_page(cart_roml_bank & 3, 0x1e, addr)); }
uint8_t final3_io2_read(uint16_t addr) { return drive(IO_SOURCE_FINAL3, rom_page(cart_roml_bank & 3, 0x1f, addr)); }
void mode_16k() { cart_config(CART_MODE_16K, 0); }
void mode_8k() { cart_config(CART_MODE_8K, 0); }
void freeze_ultimax() { cart_config(CART_MODE_ULTIMAX, 0); }

// ---- Final V1

uint8_t final1_io1_read(uint16_t addr) {
  // Reading is itself a switch: any I/O1 access selects this mode and any I/O2 access selects 16K.
  // The byte comes straight from the image, so the change doesn't affect what is returned.
  cart_config(0x42, 0);
  return drive(IO_SOURCE_FINAL1, rom_page(0, 0x1e, addr));
}
void final1_io1_store(uint16_t, uint8_t) { cart_config(0x42, 1); }
uint8_t final1_io2_read(uint16_t addr) {
  cart_config(CART_MODE_16K, 0);
  return drive(IO_SOURCE_FINAL1, rom_page(0, 0x1f, addr));
}
void final1_io2_store(uint16_t, uint8_t) { cart_config(CART_MODE_16K, 1); }

// ---- KCS Power

uint8_t kcs_io1_read(uint16_t addr) {
  // Address bit 1 is the mode: $DE00 gives 0 and $DE02 gives 2.
  cart_config(addr & 2, 0);
  return drive(IO_SOURCE_KCS, rom_page(0, 0x1e, addr));
}
void kcs_io1_store(uint16_t, uint8_t) { cart_config(CART_MODE_16K, 1); }
uint8_t kcs_io2_read(uint16_t addr) {
  // Only reads from $DF80 up change the mode; the lower half just reads the RAM page.
  if (addr & 0x80) cart_config(0x43, 0);
  return drive(IO_SOURCE_KCS, ram_page(0x1f, addr));
}
void kcs_io2_store(uint16_t addr, uint8_t v) {
  // While Ultimax is on, stores reach the RAM page without leaving it, so the freezer's program
  // can save data here and keep running.
  if (!cart_vic_ultimax_phi2) cart_config(CART_MODE_16K, 1);
  ram_page(0x1f, addr) = v;
}

}  // namespace

// Each activation lays the image out, fills the handlers and starts in the initial mode.
void cart_freezer_action_replay(const uint8_t *img, cart_type_ops_t *o) {
  layout_twice(img, 0x8000);
  o->plain_windows = 1;
  o->io1_store = ar_io1_store;
  o->io2_read = ar_io2_read;
  o->io2_store = ar_io2_store;
  o->initial_mode = ar_initial;
  o->reset_state = ar_reset_state;
  o->freeze = ar_freeze;
  o->initial_mode();
}

void cart_freezer_action_replay3(const uint8_t *img, cart_type_ops_t *o) {
  layout_twice(img, 0x4000);
  // The bank check in ar3_io2_read stops at 1 because this image has just two 8 KB banks.
  o->plain_windows = 1;
  o->io1_store = ar3_io1_store;
  o->io2_read = ar3_io2_read;
  o->initial_mode = ar3_initial;
  o->reset_state = ar_reset_state;
  o->freeze = ar3_freeze;
  o->initial_mode();
}

void cart_freezer_atomic_power(const uint8_t *img, cart_type_ops_t *o) {
  layout_twice(img, 0x8000);
  o->io1_store = ap_io1_store;
  o->io2_read = ap_io2_read;
  o->io2_store = ap_io2_store;
  // ROMH can be RAM or ROM, so its reads need a handler instead of a plain window.
  o->romh_read = ap_romh_read;
  o->ultimax_a000_read = ap_a000_read;
  o->ultimax_a000_store = ap_a000_store;
  o->initial_mode = ap_initial;
  o->freeze = ap_freeze;
  o->initial_mode();
}

void cart_freezer_retro_replay(const uint8_t *img, cart_type_ops_t *o) {
  // Eight banks of 8 KB, the full range of rr_bank.
  layout_twice(img, 0x10000);
  o->io1_read = rr_io1_read;
  o->io1_store = rr_io1_store;
  o->io2_read = rr_io2_read;
  o->io2_store = rr_io2_store;
  o->roml_read = rr_roml_read;
  o->roml_store = rr_roml_store;
  o->romh_read = rr_romh_read;
  o->initial_mode = rr_initial;
  o->reset_state = ar_reset_state;
  o->freeze = rr_freeze;
  // Lets the $DE01 setting block the freeze button.
  o->freeze_allowed = rr_freeze_allowed;
  o->initial_mode();
}

void cart_freezer_super_snapshot4(const uint8_t *img, cart_type_ops_t *o) {
  cart_layout_pieces(img, 2);
  o->plain_windows = 1;
  o->io1_read = ss4_io1_read;
  o->io1_store = ss4_io1_store;
  o->io2_read = ss4_io2_read;
  o->io2_store = ss4_io2_store;
  o->initial_mode = ss4_initial;
  o->freeze = ss_freeze;
  o->initial_mode();
}

void cart_freezer_super_snapshot5(const uint8_t *img, cart_type_ops_t *o) {
  cart_layout_pieces(img, 4);
  o->io1_read = ss5_io1_read;
  o->io1_store = ss5_io1_store;
  o->roml_read = ss5_roml_read;
  o->roml_store = ss5_roml_store;
  o->initial_mode = ss5_initial;
  // Shared with V4; it sets the mode but leaves ss5_ram_bank as the program had it.
  o->freeze = ss_freeze;
  o->initial_mode();
}

void cart_freezer_final_v3(const uint8_t *img, cart_type_ops_t *o) {
  cart_layout_pieces(img, 4);
  o->plain_windows = 1;
  o->io1_read = final3_io1_read;
  o->io2_read = final3_io2_read;
  o->io2_store = final3_io2_store;
  o->initial_mode = mode_16k;
  o->freeze = freeze_ultimax;
  o->initial_mode();
}

void cart_freezer_final_v1(const uint8_t *img, cart_type_ops_t *o) {
  cart_layout_pieces(img, 1);
  o->plain_windows = 1;
  o->io1_read = final1_io1_read;
  o->io1_store = final1_io1_store;
  o->io2_read = final1_io2_read;
  o->io2_store = final1_io2_store;
  o->initial_mode = mode_16k;
  o->freeze = freeze_ultimax;
  o->initial_mode();
}

void cart_freezer_kcs_power(const uint8_t *img, cart_type_ops_t *o) {
  cart_layout_pieces(img, 1);
  o->plain_windows = 1;
  o->io1_read = kcs_io1_read;
  o->io1_store = kcs_io1_store;
  o->io2_read = kcs_io2_read;
  o->io2_store = kcs_io2_store;
  // Starts in 8K; the 16K mode is first reached through a register store or by address bit 1 of an
  // I/O1 read.
  o->initial_mode = mode_8k;
  o->freeze = freeze_ultimax;
  o->initial_mode();
}
