// The ROM-only cartridges: the generic 8 KB, 16 KB and Ultimax images, the small ROMs with
// an on/off register, the bank switchers and the socketed EPROM boards. Each activation
// lays the image out in the ROML and ROMH areas, sets the type's mode and fills its
// register handlers.
#include <cstring>

#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/cart/crt.hpp"
#include "c64/ioarea.hpp"

namespace {

// The table in use by the socket register. It is filled from staged_sockets on activation, so the
// reader must hand over its sockets first.
crt_socket_t rex_sockets[8];
crt_socket_t staged_sockets[8];

// Image layouts.
void layout_8k(const uint8_t *img) { std::memcpy(cart_roml_image, img, 0x2000); }
// The lower 8 KB go to ROML and the upper 8 KB to ROMH.
void layout_16k(const uint8_t *img) {
  std::memcpy(cart_roml_image, img, 0x2000);
  std::memcpy(cart_romh_image, img + 0x2000, 0x2000);
}
// Copies the full area sizes whatever the image's real length, so the buffer has to be that large.
// The ROMH part begins at 0x20000, which is the image's bank 16.
void layout_banked(const uint8_t *img, bool romh) {
  std::memcpy(cart_roml_image, img, CART_ROML_SIZE);
  if (romh) std::memcpy(cart_romh_image, img + 0x20000, CART_ROMH_SIZE);
}

uint8_t roml_page(int bank, int page, uint16_t addr) {
  return cart_roml_image[(bank << 13) + (page << 8) + (addr & 0xff)];
}
uint8_t drive(int source, uint8_t value) {
  io_bus_driver = source;
  return value;
}

// ---- Registers by type

// Simon's Basic: an I/O1 read switches ROMH off, a store on.
uint8_t simons_io1_read(uint16_t) {
  // The read changes the mode but no device answers, so the result is whatever cart_phi1 gives.
  cart_config(CART_MODE_8K, 0);
  return cart_phi1();
}
void simons_io1_store(uint16_t, uint8_t) { cart_config(CART_MODE_16K, 1); }

// The 512 KB bank switcher; ROMH reads the ROML image at the ROMH bank.
void ocean_bank(int bank) {
  cart_roml_bank = cart_romh_bank = bank;
  cart_set_lines(1, 1);
  cart_vic_ultimax_phi1 = cart_vic_ultimax_phi2 = 0;
  cart_refresh_direct();
}
void ocean_io1_store(uint16_t, uint8_t v) { ocean_bank(v & 0x3f); }
void funplay_io1_store(uint16_t, uint8_t v) { ocean_bank(((v >> 2) & 15) | (v & 1)); }
// ROMH has no data of its own here: bank 5 reads from offset 0xa000 of the ROML image, the same
// bytes that ROML shows.
uint8_t ocean_romh_read(uint16_t addr) { return cart_roml_image[((cart_romh_bank & 63) << 13) + (addr & 0x1fff)]; }
void ocean_initial() {
  cart_config(CART_MODE_16K, 0);
  // Uses the register's own code to return to bank 0, after the general configuration is set.
  ocean_io1_store(0xde00, 0);
}
void funplay_initial() {
  cart_config(CART_MODE_16K, 0);
  funplay_io1_store(0xde00, 0);
}

// Super Games: banks and configuration from an I/O2 store.
void super_games_io2_store(uint16_t, uint8_t v) {
  // Exactly 0x0c switches off, although its bit 2 would otherwise mean 8K. A store of 5 gives 8K
  // with bank 1, and 2 gives 16K with bank 2.
  const int mode = v == 0x0c ? CART_MODE_OFF : ((v & 4) ? CART_MODE_8K : CART_MODE_16K);
  cart_config(mode | ((v & 3) << 3), 1);
}
void super_games_initial() { cart_config(CART_MODE_8K, 0); }

// Epyx Fastload: $DF18 switches on, $DF38 off; the page shows the ROM's last page.
uint8_t epyx_io2_read(uint16_t addr) {
  // Reads of the two switch addresses still return their ROM byte, because it is taken from the
  // image and not through the current mapping.
  if (addr == 0xdf18) cart_config(CART_MODE_8K, 0);
  if (addr == 0xdf38) cart_config(CART_MODE_OFF, 0);
  return drive(IO_SOURCE_EPYX_FASTLOAD, roml_page(0, 0x1f, addr));
}

uint8_t westermann_io2_read(uint16_t) {
  cart_config(CART_MODE_8K, 0);
  return cart_phi1();
}

uint8_t rex_io2_read(uint16_t addr) {
  // The address alone decides: reads from $DFC0 up switch the ROM on, lower ones in the page
  // switch it off.
  cart_config(addr >= 0xdfc0 ? CART_MODE_8K : CART_MODE_OFF, 0);
  return 0;
}

// Address-selected banks.
void gs_io1_store(uint16_t addr, uint8_t) {
  // The bank comes from the address and the value is ignored, so a store to $DE05 selects bank 5.
  // The lines set below are those of the 8K layout.
  cart_roml_bank = addr & 0x3f;
  cart_export_game = 0;
  cart_export_exrom = 1;
  cart_refresh_direct();
}
uint8_t gs_io1_read(uint16_t) {
  cart_config(CART_MODE_8K, 0);
  return cart_phi1();
}
void gs_initial() {
  cart_config(CART_MODE_8K, 0);
  gs_io1_store(0xde00, 0);
}

uint8_t warpspeed_io1_read(uint16_t addr) { return drive(IO_SOURCE_WARPSPEED, roml_page(0, 0x1e, addr)); }
uint8_t warpspeed_io2_read(uint16_t addr) { return drive(IO_SOURCE_WARPSPEED, roml_page(0, 0x1f, addr)); }
void warpspeed_io1_store(uint16_t, uint8_t) { cart_config(CART_MODE_16K, 1); }
void warpspeed_io2_store(uint16_t, uint8_t) { cart_config(CART_MODE_OFF, 1); }

// Read-selected banks.
uint8_t dinamic_io1_read(uint16_t addr) {
  // A plain read is enough to switch: $DE03 selects bank 3.
  cart_set_roml_bank(addr & 0x0f);
  return cart_phi1();
}
void dinamic_initial() {
  cart_config(CART_MODE_8K, 0);
  // Called for its side effect of selecting bank 0; the result isn't needed.
  dinamic_io1_read(0xde00);
}

// Zaxxon: a ROML read selects the ROMH bank by address bit 12.
uint8_t zaxxon_roml_read(uint16_t addr) {
  // Reads from $8000-$8FFF select ROMH bank 0 and those from $9000-$9FFF bank 1. ROML itself has
  // one bank, so its own bytes don't change. Reads must keep coming through this handler for the
  // ROMH switch to work.
  cart_romh_bank = (addr >> 12) & 1;
  return cart_roml_image[addr & 0x1fff];
}

// Banks with a disable bit.
void magic_desk_io1_store(uint16_t, uint8_t v) {
  cart_roml_bank = v & 0x3f;
  // Bit 7 lets go of EXROM, so 0x83 selects bank 3 and hides it, while 0x03 shows it.
  cart_set_lines(0, (v & 0x80) ? 0 : 1);
  cart_refresh_direct();
}
void magic_desk_initial() {
  cart_config(CART_MODE_8K, 0);
  magic_desk_io1_store(0xde00, 0);
}

void comal_io1_store(uint16_t, uint8_t v) {
  // Values outside 0x80 to 0x83 are ignored and leave the bank unchanged.
  if (v >= 0x80 && v <= 0x83) {
    cart_roml_bank = cart_romh_bank = v & 3;
    cart_refresh_direct();
  }
}

// Reads and stores act alike, by the low two address bits: 2 shows bank 1, 3 switches off, and 0
// or 1 shows bank 0.
void stb_access(uint16_t addr) {
  switch (addr & 3) {
    case 2: cart_config(CART_MODE_8K | (1 << 3), 0); break;
    case 3: cart_config(CART_MODE_OFF, 0); break;
    default: cart_config(CART_MODE_8K, 0); break;
  }
}
uint8_t stb_io1_read(uint16_t addr) {
  stb_access(addr);
  return 0;
}
void stb_io1_store(uint16_t addr, uint8_t) { stb_access(addr); }

uint8_t ross_io1_read(uint16_t) {
  // One-way switches: this read selects bank 1, and an I/O2 read drops both lines. Neither
  // register has a way back.
  cart_roml_bank = cart_romh_bank = 1;
  cart_refresh_direct();
  return 0;
}
uint8_t ross_io2_read(uint16_t) {
  cart_set_lines(0, 0);
  return 0;
}

// Dela EP64: bit 7 switches off; the other bits pick one of the eight sockets.
void ep64_register(uint8_t v, int write_access) {
  cart_config((v & 0x80) ? CART_MODE_OFF : CART_MODE_8K, write_access);
  // The sum runs from 0 to 15, and 4 to 11 stand for banks 1 to 8; the rest fall back to bank 0. A
  // store of 0x21 gives 4 + 2 = 6 and so bank 3; 0x32 gives 11 and bank 8.
  const int b = (v & 3) * 4 + ((v >> 4) & 3);
  cart_set_roml_bank(b >= 4 && b <= 11 ? b - 3 : 0);
}
void ep64_io1_store(uint16_t, uint8_t v) { ep64_register(v, 1); }
uint8_t ep64_io1_read(uint16_t) {
  // A read works as a register store of the byte that cart_phi1 returns, so it can change the bank
  // too.
  const uint8_t v = cart_phi1();
  ep64_register(v, 0);
  return v;
}
void ep64_initial() { ep64_register(0, 0); }

void ep7x8_io1_store(uint16_t, uint8_t v) {
  if (v == 0xff) {
    // cart_config sets a bank along with the mode, so the current one is saved and put back after
    // switching off.
    const int bank = cart_roml_bank;
    cart_config(CART_MODE_OFF, 1);
    cart_set_roml_bank(bank);
    return;
  }
  int bank = 0;
  // A clear bit selects its bank and the highest one wins: 0xfb gives bank 2, and so does 0xf9,
  // where bits 1 and 2 are both clear. 0xff, with no bit clear, was dealt with above.
  for (int i = 7; i >= 0; i--)
    if (!(v & (1 << i))) {
      bank = i;
      break;
    }
  cart_config(CART_MODE_8K, 1);
  cart_set_roml_bank(bank);
}

void ep256_io1_store(uint16_t, uint8_t v) {
  cart_config((v & 0x80) ? CART_MODE_OFF : CART_MODE_8K, 1);
  // Bits 4 and 5 count inverted, and bank 0 is skipped: 0x30 gives bank 1, 0x37 bank 8 and 0x00
  // bank 25. The highest is 7 + 24 + 1 = 32. The bank is set after the mode, which would otherwise
  // replace it.
  cart_set_roml_bank((v & 7) + 8 * ((~v >> 4) & 3) + 1);
}

void rex_ep256_io2_store(uint16_t addr, uint8_t v) {
  if (addr != 0xdfa0) return;
  const int socket = v & 0x0f;
  int sub = v >> 4;
  // A socket above 7 or a part above 3 is refused, and the current bank stays. This also keeps the
  // table index in range.
  if (socket > 7 || sub > 3) return;
  const crt_socket_t &s = rex_sockets[socket];
  // The part is cut down to what the chip holds: four banks for 32 KB, two for 16 KB, one for any
  // other size. With a 16 KB chip, part 3 becomes 1.
  if (s.size == 0x4000)
    sub &= 1;
  else if (s.size != 0x8000)
    sub = 0;
  // Socket banks are counted from the one after bank 0, hence the extra 1.
  cart_set_roml_bank(s.first_bank + sub + 1);
}
uint8_t rex_ep256_io2_read(uint16_t addr) {
  // Only EXROM changes; GAME is passed back as it stands, and the bank is kept.
  if (addr == 0xdfc0) cart_set_lines(cart_export_game, 0);
  if (addr == 0xdfe0) cart_set_lines(cart_export_game, 1);
  return 0;
}

uint8_t mikro_io1_read(uint16_t addr) { return drive(IO_SOURCE_MIKRO_ASSEMBLER, roml_page(0, 0x1e, addr)); }
uint8_t mikro_io2_read(uint16_t addr) { return drive(IO_SOURCE_MIKRO_ASSEMBLER, roml_page(0, 0x1f, addr)); }

void mode_8k() { cart_config(CART_MODE_8K, 0); }
void mode_16k() { cart_config(CART_MODE_16K, 0); }
void mode_ultimax() { cart_config(CART_MODE_ULTIMAX, 0); }

}  // namespace

// Copies eight entries, so the caller's array must have that many. The table in use doesn't change
// until the next cart_rom_rex_ep256.
void cart_rom_set_sockets(const crt_socket_t *sockets) { std::memcpy(staged_sockets, sockets, sizeof staged_sockets); }

// Each activation: plain windows unless the type reads through a handler, the image laid
// out, the handlers, and the mode the cartridge starts in.
namespace {

// Stores the initial function without calling it and applies the given mode directly. The Ocean
// type, for example, starts in plain 16K here, and its bank store runs only when initial_mode is
// called.
void start(cart_type_ops_t *o, void (*initial)(), int mode) {
  o->initial_mode = initial;
  cart_config(mode, 0);
}

}  // namespace

void cart_rom_generic_8kb(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_8k(img);
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_rex(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_8k(img);
  o->io2_read = rex_io2_read;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_epyx_fastload(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_8k(img);
  o->io2_read = epyx_io2_read;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_mikro_assembler(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_8k(img);
  o->io1_read = mikro_io1_read;
  o->io2_read = mikro_io2_read;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_generic_16kb(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_16k(img);
  start(o, mode_16k, CART_MODE_16K);
}

void cart_rom_simons_basic(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_16k(img);
  o->io1_read = simons_io1_read;
  o->io1_store = simons_io1_store;
  start(o, mode_16k, CART_MODE_16K);
}

void cart_rom_westermann(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_16k(img);
  o->io2_read = westermann_io2_read;
  start(o, mode_16k, CART_MODE_16K);
}

void cart_rom_warpspeed(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_16k(img);
  o->io1_read = warpspeed_io1_read;
  o->io2_read = warpspeed_io2_read;
  o->io1_store = warpspeed_io1_store;
  o->io2_store = warpspeed_io2_store;
  start(o, mode_16k, CART_MODE_16K);
}

void cart_rom_generic_ultimax(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_16k(img);
  start(o, mode_ultimax, CART_MODE_ULTIMAX);
}

void cart_rom_structured_basic(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  // All 16 KB go into ROML as banks 0 and 1, the two that stb_access switches between.
  std::memcpy(cart_roml_image, img, 0x4000);
  o->io1_read = stb_io1_read;
  o->io1_store = stb_io1_store;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_zaxxon(const uint8_t *img, cart_type_ops_t *o) {
  std::memcpy(cart_roml_image, img, 0x2000);
  // Two 8 KB banks for ROMH, selected by zaxxon_roml_read.
  std::memcpy(cart_romh_image, img + 0x2000, 0x4000);
  o->roml_read = zaxxon_roml_read;
  start(o, mode_16k, CART_MODE_16K);
}

void cart_rom_ross(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  cart_layout_pieces(img, 2);
  o->io1_read = ross_io1_read;
  o->io2_read = ross_io2_read;
  start(o, mode_16k, CART_MODE_8K);
}

void cart_rom_super_games(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  cart_layout_pieces(img, 4);
  o->io2_store = super_games_io2_store;
  start(o, super_games_initial, CART_MODE_8K);
}

void cart_rom_comal80(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  cart_layout_pieces(img, 4);
  o->io1_store = comal_io1_store;
  start(o, mode_16k, CART_MODE_8K);
}

void cart_rom_ocean(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_banked(img, true);
  // Matches ocean_romh_read: ROMH contents are taken from the ROML image.
  o->romh_from_roml = 1;
  o->romh_read = ocean_romh_read;
  o->io1_store = ocean_io1_store;
  start(o, ocean_initial, CART_MODE_16K);
}

void cart_rom_fun_play(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_banked(img, true);
  o->romh_from_roml = 1;
  o->romh_read = ocean_romh_read;
  o->io1_store = funplay_io1_store;
  start(o, funplay_initial, CART_MODE_16K);
}

void cart_rom_gs(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_banked(img, true);
  o->io1_store = gs_io1_store;
  o->io1_read = gs_io1_read;
  start(o, gs_initial, CART_MODE_16K);
}

void cart_rom_dinamic(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  layout_banked(img, true);
  o->io1_read = dinamic_io1_read;
  start(o, dinamic_initial, CART_MODE_16K);
}

void cart_rom_magic_desk(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  // No ROMH copy is needed, because this type's register never asserts GAME.
  layout_banked(img, false);
  o->io1_store = magic_desk_io1_store;
  start(o, magic_desk_initial, CART_MODE_8K);
}

// The EP64 starts through its register.
void cart_rom_dela_ep64(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  // Nine banks of 8 KB: bank 0 and the eight sockets, banks 1 to 8.
  std::memcpy(cart_roml_image, img, 0x12000);
  o->io1_store = ep64_io1_store;
  o->io1_read = ep64_io1_read;
  o->initial_mode = ep64_initial;
  ep64_initial();
}

void cart_rom_dela_ep7x8(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  // Eight banks, one for each bit of the register.
  std::memcpy(cart_roml_image, img, 0x10000);
  o->io1_store = ep7x8_io1_store;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_dela_ep256(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  // 33 banks of 8 KB, so the register's highest bank, 32, is the last one copied.
  std::memcpy(cart_roml_image, img, 0x42000);
  o->io1_store = ep256_io1_store;
  start(o, mode_8k, CART_MODE_8K);
}

void cart_rom_rex_ep256(const uint8_t *img, cart_type_ops_t *o) {
  o->plain_windows = 1;
  std::memcpy(cart_roml_image, img, 0x42000);
  // Must come before the register can be used, since rex_ep256_io2_store finds sizes and first
  // banks in this table.
  std::memcpy(rex_sockets, staged_sockets, sizeof rex_sockets);
  o->io2_store = rex_ep256_io2_store;
  o->io2_read = rex_ep256_io2_read;
  start(o, mode_8k, CART_MODE_8K);
}
