// The cartridge types, one row each (cart_types.cpp): the type number, the name, the
// activation, how a CRT image of the type is read and which ROM lines it claims, and how
// a raw image is read. The port (cart.cpp) and the CRT reader (crt.cpp) look a type up
// here; a new type is one row and its activation in its family's file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "c64/cart/cart.hpp"
#include "c64/cart/crt.hpp"
#include "c64/ioarea.hpp"

// Lays the image (as its reader left it in the buffer) out in the ROML and ROMH areas,
// fills the handlers and sets the mode the cartridge starts in.
typedef void (*cart_activate_func_t)(const uint8_t *image, cart_type_ops_t *ops);
// Reads the packets of a CRT image of the type into the buffer.
typedef bool (*crt_packets_func_t)(crt_cursor_t &r, uint8_t *buffer, crt_info_t *info);

struct cart_type_row_t {
  int type = CART_NONE;
  const char *name = nullptr;
  cart_activate_func_t activate = nullptr;
  crt_packets_func_t crt_packets = nullptr;  // null: no CRT hardware type of its own
  romlines_user_t crt_claim{};               // name null: none
  // A raw image: raw_size bytes read with the load_file flags; raw_size 0 with a claim is
  // a cartridge attached without a file (the Expert's RAM); no claim: no raw image.
  size_t raw_size = 0;
  int raw_flags = 0;
  romlines_user_t raw_claim{};
};

// The row of a type, or null.
const cart_type_row_t *cart_type_row(int type);
// Every row, in type order.
const cart_type_row_t *cart_type_rows(size_t *count);

// ---- The families' activations
// The ROM-only cartridges (cart_rom.cpp).
void cart_rom_generic_8kb(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_rex(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_epyx_fastload(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_mikro_assembler(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_generic_16kb(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_simons_basic(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_westermann(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_warpspeed(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_generic_ultimax(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_structured_basic(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_zaxxon(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_ross(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_super_games(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_comal80(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_ocean(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_fun_play(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_gs(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_dinamic(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_magic_desk(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_dela_ep64(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_dela_ep7x8(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_dela_ep256(const uint8_t *image, cart_type_ops_t *ops);
void cart_rom_rex_ep256(const uint8_t *image, cart_type_ops_t *ops);
// The freezers (cart_freezer.cpp).
void cart_freezer_action_replay(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_action_replay3(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_atomic_power(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_retro_replay(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_super_snapshot4(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_super_snapshot5(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_final_v3(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_final_v1(const uint8_t *image, cart_type_ops_t *ops);
void cart_freezer_kcs_power(const uint8_t *image, cart_type_ops_t *ops);
// The RAM cartridges (cart_expert.cpp), the IDE64 (ide64.cpp), the IEEE-488 (c64tpi.cpp).
void cart_ram_expert(const uint8_t *image, cart_type_ops_t *ops);
void cart_ram_magic_formel(const uint8_t *image, cart_type_ops_t *ops);
void cart_ide64(const uint8_t *image, cart_type_ops_t *ops);
void cart_ieee488(const uint8_t *image, cart_type_ops_t *ops);
