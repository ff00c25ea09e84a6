// The ROM-only cartridges: the generic 8 KB, 16 KB and Ultimax images, the small ROMs with
// an on/off register, the bank switchers and the socketed EPROM boards. Each activation
// lays the image out in the ROML and ROMH areas, sets the type's mode and fills its
// register handlers.
#include <cstring>

#include "c64/cart/cart.hpp"
#include "c64/cart/crt.hpp"
#include "c64/ioarea.hpp"

namespace {

crt_socket_t rex_sockets[8];
crt_socket_t staged_sockets[8];

// Image layouts.
void layout_8k(const uint8_t *img) { std::memcpy(cart_roml_image, img, 0x2000); }
void layout_16k(const uint8_t *img) {
  std::memcpy(cart_roml_image, img, 0x2000);
  std::memcpy(cart_romh_image, img + 0x2000, 0x2000);
}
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
uint8_t ocean_romh_read(uint16_t addr) { return cart_roml_image[((cart_romh_bank & 63) << 13) + (addr & 0x1fff)]; }
void ocean_initial() {
  cart_config(CART_MODE_16K, 0);
  ocean_io1_store(0xde00, 0);
}
void funplay_initial() {
  cart_config(CART_MODE_16K, 0);
  funplay_io1_store(0xde00, 0);
}

// Super Games: banks and configuration from an I/O2 store.
void super_games_io2_store(uint16_t, uint8_t v) {
  const int mode = v == 0x0c ? CART_MODE_OFF : ((v & 4) ? CART_MODE_8K : CART_MODE_16K);
  cart_config(mode | ((v & 3) << 3), 1);
}
void super_games_initial() { cart_config(CART_MODE_8K, 0); }

// Epyx Fastload: $DF18 switches on, $DF38 off; the page shows the ROM's last page.
uint8_t epyx_io2_read(uint16_t addr) {
  if (addr == 0xdf18) cart_config(CART_MODE_8K, 0);
  if (addr == 0xdf38) cart_config(CART_MODE_OFF, 0);
  return drive(IO_SOURCE_EPYX_FASTLOAD, roml_page(0, 0x1f, addr));
}

uint8_t westermann_io2_read(uint16_t) {
  cart_config(CART_MODE_8K, 0);
  return cart_phi1();
}

uint8_t rex_io2_read(uint16_t addr) {
  cart_config(addr >= 0xdfc0 ? CART_MODE_8K : CART_MODE_OFF, 0);
  return 0;
}

// Address-selected banks.
void gs_io1_store(uint16_t addr, uint8_t) {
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
  cart_set_roml_bank(addr & 0x0f);
  return cart_phi1();
}
void dinamic_initial() {
  cart_config(CART_MODE_8K, 0);
  dinamic_io1_read(0xde00);
}

// Zaxxon: a ROML read selects the ROMH bank by address bit 12.
uint8_t zaxxon_roml_read(uint16_t addr) {
  cart_romh_bank = (addr >> 12) & 1;
  return cart_roml_image[addr & 0x1fff];
}

// Banks with a disable bit.
void magic_desk_io1_store(uint16_t, uint8_t v) {
  cart_roml_bank = v & 0x3f;
  cart_set_lines(0, (v & 0x80) ? 0 : 1);
  cart_refresh_direct();
}
void magic_desk_initial() {
  cart_config(CART_MODE_8K, 0);
  magic_desk_io1_store(0xde00, 0);
}

void comal_io1_store(uint16_t, uint8_t v) {
  if (v >= 0x80 && v <= 0x83) {
    cart_roml_bank = cart_romh_bank = v & 3;
    cart_refresh_direct();
  }
}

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
  const int b = (v & 3) * 4 + ((v >> 4) & 3);
  cart_set_roml_bank(b >= 4 && b <= 11 ? b - 3 : 0);
}
void ep64_io1_store(uint16_t, uint8_t v) { ep64_register(v, 1); }
uint8_t ep64_io1_read(uint16_t) {
  const uint8_t v = cart_phi1();
  ep64_register(v, 0);
  return v;
}
void ep64_initial() { ep64_register(0, 0); }

void ep7x8_io1_store(uint16_t, uint8_t v) {
  if (v == 0xff) {
    const int bank = cart_roml_bank;
    cart_config(CART_MODE_OFF, 1);
    cart_set_roml_bank(bank);
    return;
  }
  int bank = 0;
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
  cart_set_roml_bank((v & 7) + 8 * ((~v >> 4) & 3) + 1);
}

void rex_ep256_io2_store(uint16_t addr, uint8_t v) {
  if (addr != 0xdfa0) return;
  const int socket = v & 0x0f;
  int sub = v >> 4;
  if (socket > 7 || sub > 3) return;
  const crt_socket_t &s = rex_sockets[socket];
  if (s.size == 0x4000)
    sub &= 1;
  else if (s.size != 0x8000)
    sub = 0;
  cart_set_roml_bank(s.first_bank + sub + 1);
}
uint8_t rex_ep256_io2_read(uint16_t addr) {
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

void cart_rom_set_sockets(const crt_socket_t *sockets) { std::memcpy(staged_sockets, sockets, sizeof staged_sockets); }

int cart_rom_activate(int type, const uint8_t *img, cart_type_ops_t *ops) {
  cart_type_ops_t &o = *ops;
  o.plain_windows = 1;
  int mode = -1;  // the mode right after activation
  switch (type) {
    case CART_GENERIC_8KB:
    case CART_REX:
    case CART_EPYX_FASTLOAD:
    case CART_MIKRO_ASSEMBLER:
      layout_8k(img);
      o.initial_mode = mode_8k;
      if (type == CART_EPYX_FASTLOAD) o.io2_read = epyx_io2_read;
      if (type == CART_REX) o.io2_read = rex_io2_read;
      if (type == CART_MIKRO_ASSEMBLER) {
        o.io1_read = mikro_io1_read;
        o.io2_read = mikro_io2_read;
      }
      mode = CART_MODE_8K;
      break;
    case CART_GENERIC_16KB:
    case CART_SIMONS_BASIC:
    case CART_WESTERMANN:
    case CART_WARPSPEED:
      layout_16k(img);
      o.initial_mode = mode_16k;
      if (type == CART_SIMONS_BASIC) {
        o.io1_read = simons_io1_read;
        o.io1_store = simons_io1_store;
      }
      if (type == CART_WESTERMANN) o.io2_read = westermann_io2_read;
      if (type == CART_WARPSPEED) {
        o.io1_read = warpspeed_io1_read;
        o.io2_read = warpspeed_io2_read;
        o.io1_store = warpspeed_io1_store;
        o.io2_store = warpspeed_io2_store;
      }
      mode = CART_MODE_16K;
      break;
    case CART_GENERIC_ULTIMAX:
      layout_16k(img);
      o.initial_mode = mode_ultimax;
      mode = CART_MODE_ULTIMAX;
      break;
    case CART_STRUCTURED_BASIC:
      std::memcpy(cart_roml_image, img, 0x4000);
      o.io1_read = stb_io1_read;
      o.io1_store = stb_io1_store;
      o.initial_mode = mode_8k;
      mode = CART_MODE_8K;
      break;
    case CART_ZAXXON:
      std::memcpy(cart_roml_image, img, 0x2000);
      std::memcpy(cart_romh_image, img + 0x2000, 0x4000);
      o.plain_windows = 0;
      o.roml_read = zaxxon_roml_read;
      o.initial_mode = mode_16k;
      mode = CART_MODE_16K;
      break;
    case CART_ROSS:
      cart_layout_pieces(img, 2);
      o.io1_read = ross_io1_read;
      o.io2_read = ross_io2_read;
      o.initial_mode = mode_16k;
      mode = CART_MODE_8K;
      break;
    case CART_SUPER_GAMES:
      cart_layout_pieces(img, 4);
      o.io2_store = super_games_io2_store;
      o.initial_mode = super_games_initial;
      mode = CART_MODE_8K;
      break;
    case CART_COMAL80:
      cart_layout_pieces(img, 4);
      o.io1_store = comal_io1_store;
      o.initial_mode = mode_16k;
      mode = CART_MODE_8K;
      break;
    case CART_OCEAN:
    case CART_FUN_PLAY:
      layout_banked(img, true);
      o.romh_from_roml = 1;
      o.romh_read = ocean_romh_read;
      o.io1_store = type == CART_OCEAN ? ocean_io1_store : funplay_io1_store;
      o.initial_mode = type == CART_OCEAN ? ocean_initial : funplay_initial;
      mode = CART_MODE_16K;
      break;
    case CART_GS:
      layout_banked(img, true);
      o.io1_store = gs_io1_store;
      o.io1_read = gs_io1_read;
      o.initial_mode = gs_initial;
      mode = CART_MODE_16K;
      break;
    case CART_DINAMIC:
      layout_banked(img, true);
      o.io1_read = dinamic_io1_read;
      o.initial_mode = dinamic_initial;
      mode = CART_MODE_16K;
      break;
    case CART_MAGIC_DESK:
      layout_banked(img, false);
      o.io1_store = magic_desk_io1_store;
      o.initial_mode = magic_desk_initial;
      mode = CART_MODE_8K;
      break;
    case CART_DELA_EP64:
      std::memcpy(cart_roml_image, img, 0x12000);
      o.io1_store = ep64_io1_store;
      o.io1_read = ep64_io1_read;
      o.initial_mode = ep64_initial;
      ep64_initial();
      return 1;
    case CART_DELA_EP7X8:
    case CART_DELA_EP256:
      std::memcpy(cart_roml_image, img, type == CART_DELA_EP7X8 ? 0x10000 : 0x42000);
      o.io1_store = type == CART_DELA_EP7X8 ? ep7x8_io1_store : ep256_io1_store;
      o.initial_mode = mode_8k;
      mode = CART_MODE_8K;
      break;
    case CART_REX_EP256:
      std::memcpy(cart_roml_image, img, 0x42000);
      std::memcpy(rex_sockets, staged_sockets, sizeof rex_sockets);
      o.io2_store = rex_ep256_io2_store;
      o.io2_read = rex_ep256_io2_read;
      o.initial_mode = mode_8k;
      mode = CART_MODE_8K;
      break;
    default: o.plain_windows = 0; return 0;
  }
  cart_config(mode, 0);
  return 1;
}
