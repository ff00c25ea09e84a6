// The Expert and Magic Formel cartridges; see expert.hpp.
#include "c64/cart/expert.hpp"

#include <cstring>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/ioarea.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"

namespace {

// Set by expert_reset in position 2 and used up by expert_initial, which then starts in Ultimax
// instead of the switch's own configuration. Attach and detach both clear it, so a reset noted for
// one session can't affect the next.
bool reset_pending;

// Asks the resource each time, so a switch change counts from the next access on. A failed read
// counts as position 0.
int position() {
  int p = 0;
  if (resource_read_int("CartridgeMode", &p) < 0) return 0;
  return p;
}

// Position 2 is hidden here just like 0: its RAM comes in later, through an NMI or a reset. Any
// value other than 0, 1 and 2 leaves the configuration as it is.
void apply_switch(int p) {
  if (p == 1)
    cart_config(CART_MODE_8K, 0);
  else if (p == 0 || p == 2)
    cart_config(CART_MODE_OFF, 0);
}

// Ultimax puts ROMH at $E000-$FFFF, so the NMI vector is then read through expert_ram_read: $FFFA
// & 0x1fff is offset 0x1ffa of the cartridge RAM.
void expert_nmi() {
  if (cart_type == CART_EXPERT && position() == 2) cart_config(CART_MODE_ULTIMAX, 0);
}
void expert_reset() {
  // The reset is only noted here; expert_initial makes the actual change of configuration.
  if (cart_type == CART_EXPERT && position() == 2) reset_pending = true;
}

void expert_initial() {
  if (maincpu_interrupts) {
    interrupt_set_nmi_callback(maincpu_interrupts, expert_nmi);
    interrupt_set_reset_callback(maincpu_interrupts, expert_reset);
  }
  // The flag works once: it is cleared before Ultimax is set, so a later call without a new reset
  // follows the switch again.
  if (reset_pending) {
    reset_pending = false;
    cart_config(CART_MODE_ULTIMAX, 0);
  } else {
    apply_switch(position());
  }
}

void expert_detach() {
  // Takes the hooks back out so that NMIs and resets no longer call into this cartridge.
  if (maincpu_interrupts) {
    interrupt_set_nmi_callback(maincpu_interrupts, nullptr);
    interrupt_set_reset_callback(maincpu_interrupts, nullptr);
  }
  reset_pending = false;
}

// Any access to I/O1 in position 2 hands the machine back.
uint8_t expert_io1_read(uint16_t) {
  if (position() == 2) cart_config(CART_MODE_OFF, 0);
  return 0;
}
void expert_io1_store(uint16_t, uint8_t) {
  // The second argument is 1 for a change made by a CPU write and 0 otherwise, as in the read
  // handler above.
  if (position() == 2) cart_config(CART_MODE_OFF, 1);
}
// One 8 KB block answers for both windows, since the mask drops the upper bits: $8000 and $E000
// both give offset 0. Stores change the copy in cart_roml_image, not the attached image.
uint8_t expert_ram_read(uint16_t addr) { return cart_roml_image[addr & 0x1fff]; }
void expert_ram_store(uint16_t addr, uint8_t value) {
  cart_roml_image[addr & 0x1fff] = value;
}

// ---- Magic Formel

int mf_ram_page;

// Shows one 256-byte page of the RAM: with mf_ram_page 3, $DE10 reads offset 0x310.
uint8_t mf_io1_read(uint16_t addr) {
  io_bus_driver = IO_SOURCE_MAGIC_FORMEL;
  return cart_ram[(mf_ram_page << 8) + (addr & 0xff)];
}
void mf_io1_store(uint16_t addr, uint8_t v) { cart_ram[(mf_ram_page << 8) + (addr & 0xff)] = v; }
// The address is the command and the stored value is ignored: $DF03 picks ROMH bank 3, $DF11
// switches the cartridge off, $DF85 selects RAM page 5. Addresses between these ranges do nothing.
void mf_io2_store(uint16_t addr, uint8_t) {
  if (addr <= 0xdf07)
    cart_set_romh_bank(addr & 7);
  else if (addr == 0xdf11)
    cart_config(CART_MODE_OFF, 0);
  else if (addr >= 0xdf80)
    mf_ram_page = addr & 0x1f;
}
// Writes under ROMH land in the same 8 KB that the I/O1 window shows page by page.
void mf_romh_store(uint16_t addr, uint8_t v) { cart_ram[addr & 0x1fff] = v; }
// Everything outside $E000-$FFFF behaves as without a cartridge.
void mf_io_store(uint16_t addr, uint8_t v) {
  // The low three bits name the plain configuration, 0 to 7. The store is dropped when that
  // configuration's io_kind is 1.
  if (c64mem_config_table.io_kind[c64mem_config & 7] != 1) c64mem_store_plain_config(addr, v);
}
void mf_initial() {
  mf_ram_page = 0;
  cart_mode_changed(2, 3, 0);
}

}  // namespace

void cart_ram_expert(const uint8_t *img, cart_type_ops_t *o) {
  std::memcpy(cart_roml_image, img, 0x2000);
  reset_pending = false;
  o->io1_read = expert_io1_read;
  o->io1_store = expert_io1_store;
  o->roml_read = expert_ram_read;
  o->roml_store = expert_ram_store;
  o->romh_read = expert_ram_read;
  o->romh_from_roml = 1;  // what the VIC-II sees of ROMH in Ultimax: the RAM
  o->initial_mode = expert_initial;
  o->detach = expert_detach;
  // The hooks are in place before the reset that follows the attach.
  if (maincpu_interrupts) {
    interrupt_set_nmi_callback(maincpu_interrupts, expert_nmi);
    interrupt_set_reset_callback(maincpu_interrupts, expert_reset);
  }
  expert_table_setup();
}

void cart_ram_magic_formel(const uint8_t *img, cart_type_ops_t *o) {
  // Both areas get the full 64 KB, eight banks of 8 KB, which matches the three address bits
  // decoded in mf_io2_store.
  std::memcpy(cart_roml_image, img, 0x10000);
  std::memcpy(cart_romh_image, img, 0x10000);
  o->io1_read = mf_io1_read;
  o->io1_store = mf_io1_store;
  o->io2_store = mf_io2_store;
  o->romh_store = mf_romh_store;
  o->roml_read = c64mem_read_plain_config;
  o->roml_store = c64mem_store_plain_config;
  o->ultimax_low_read = c64mem_read_plain_config;
  o->ultimax_low_store = c64mem_store_plain_config;
  o->ultimax_a000_read = c64mem_read_plain_config;
  o->ultimax_a000_store = c64mem_store_plain_config;
  o->ultimax_c000_read = c64mem_read_plain_config;
  o->ultimax_c000_store = c64mem_store_plain_config;
  o->ultimax_io_read = c64mem_read_plain_config;
  o->ultimax_io_store = mf_io_store;
  o->initial_mode = mf_initial;
  mf_initial();
}

// Moving the switch to 2 while attached switches the cartridge off until the next NMI or reset.
void expert_mode_changed(int p) {
  if (cart_type == CART_EXPERT) apply_switch(p);
}

void expert_attached(int from_crt) { resource_assign_int("CartridgeMode", from_crt ? 2 : 1); }

// Changes the tables only when cart_type is already CART_EXPERT, so the type has to be set before
// this is called.
void expert_table_setup(void) {
  if (cart_type != CART_EXPERT) return;
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    if (c64mem_config_table.roml[c])
      for (int page = 0x80; page <= 0x9f; page++) c64mem_set_write_hook(c, page, cart_roml_store);
    if (c >= 8 && c < 16)
      for (int page = 0x80; page <= 0x9f; page++) {
        c64mem_set_read_hook(c, page, cart_roml_read);
        c64mem_set_write_hook(c, page, cart_roml_store);
        // With no read base for the page, reads depend on the hook set above.
        c64mem_set_read_base(c, page, nullptr);
      }
    // These eight configurations borrow from the plain ones, so 21 copies from 5. Pages 0x80 to
    // 0x9f are left out because they belong to the cartridge.
    if (c >= 16 && c < 24) {
      const int plain = c - 16;
      auto copy = [&](int first, int last, bool base) {
        for (int page = first; page <= last; page++) {
          c64mem_set_read_hook(c, page, c64mem_get_read_hook(plain, page));
          c64mem_set_write_hook(c, page, c64mem_get_write_hook(0, plain, page));
          if (base) c64mem_set_read_base(c, page, c64mem_get_read_base(plain, page));
        }
      };
      copy(0x10, 0x7f, true);
      // Only the hooks are copied for $A000-$BFFF; the read base there keeps its earlier value.
      copy(0xa0, 0xbf, false);
      copy(0xc0, 0xcf, true);
    }
  }
}
