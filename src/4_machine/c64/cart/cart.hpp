// The cartridge port: at most one cartridge, identified by its type number; the lines
// GAME and EXROM it drives into the memory map, its bank registers, RAM and ROM image
// areas, the one mode change every banking goes through, the dispatch of the ROML, ROMH,
// I/O1, I/O2 and Ultimax windows to the type's handlers, attaching and detaching images,
// the freeze button and the settings and options.
//
// $8000-$9FFF ROML   $A000-$BFFF ROMH (Ultimax: $E000-$FFFF)   $DE00 I/O1   $DF00 I/O2
// Ultimax also gives the cartridge $1000-$7FFF, $A000-$BFFF, $C000-$CFFF and $D000-$DFFF.
#pragma once

#include <cstdint>

// Type numbers: 1 to 28 the CRT hardware types, 0 a CRT image, negative the raw-only ones.
enum {
  CART_ACTION_REPLAY3 = -29,
  CART_IEEE488 = -11,
  CART_IDE64 = -7,
  CART_GENERIC_ULTIMAX = -6,
  CART_RETRO_REPLAY = -5,
  CART_SUPER_SNAPSHOT4 = -4,
  CART_GENERIC_8KB = -3,
  CART_GENERIC_16KB = -2,
  CART_NONE = -1,
  CART_CRT = 0,
  CART_ACTION_REPLAY = 1,
  CART_KCS_POWER = 2,
  CART_FINAL_V3 = 3,
  CART_SIMONS_BASIC = 4,
  CART_OCEAN = 5,
  CART_EXPERT = 6,
  CART_FUN_PLAY = 7,
  CART_SUPER_GAMES = 8,
  CART_ATOMIC_POWER = 9,
  CART_EPYX_FASTLOAD = 10,
  CART_WESTERMANN = 11,
  CART_REX = 12,
  CART_FINAL_V1 = 13,
  CART_MAGIC_FORMEL = 14,
  CART_GS = 15,
  CART_WARPSPEED = 16,
  CART_DINAMIC = 17,
  CART_ZAXXON = 18,
  CART_MAGIC_DESK = 19,
  CART_SUPER_SNAPSHOT5 = 20,
  CART_COMAL80 = 21,
  CART_STRUCTURED_BASIC = 22,
  CART_ROSS = 23,
  CART_DELA_EP64 = 24,
  CART_DELA_EP7X8 = 25,
  CART_DELA_EP256 = 26,
  CART_REX_EP256 = 27,
  CART_MIKRO_ASSEMBLER = 28,
  CART_CRT_TYPE_MAX = 28,
};

constexpr int CART_RAM_SIZE = 0x8000;
constexpr int CART_ROML_SIZE = 0x80000;  // 64 banks of 8 KB
constexpr int CART_ROMH_SIZE = 0x20000;  // 16 banks of 8 KB
constexpr int CART_IMAGE_BUFFER_SIZE = 557056;

// ---- Port state
extern int cart_type;           // active type, CART_NONE when none
extern int cart_attached_type;  // what the user attached (0 for a CRT image)
extern int cart_crt_type;       // hardware type of the last CRT image, -1 none
extern int cart_export_game;    // lines, 1 = asserted
extern int cart_export_exrom;
extern int cart_roml_bank;
extern int cart_romh_bank;
extern int cart_export_ram;  // ROML shows cart_ram
extern int cart_vic_ultimax_phi1;
extern int cart_vic_ultimax_phi2;
extern uint8_t cart_ram[CART_RAM_SIZE];
extern uint8_t cart_roml_image[CART_ROML_SIZE];
extern uint8_t cart_romh_image[CART_ROMH_SIZE];

// Mode value bits of the CPU's half (phi2).
constexpr int CART_MODE_8K = 0;
constexpr int CART_MODE_16K = 1;
constexpr int CART_MODE_OFF = 2;
constexpr int CART_MODE_ULTIMAX = 3;
constexpr int CART_MODE_RAM = 0x20;
constexpr int CART_MODE_RELEASE_NMI = 0x40;

// ---- Handlers of one type. Null entries get the port's default behaviour.
typedef uint8_t (*cart_read_func_t)(uint16_t addr);
typedef void (*cart_store_func_t)(uint16_t addr, uint8_t value);
struct cart_type_ops_t {
  const char *name;
  cart_read_func_t io1_read;
  cart_store_func_t io1_store;
  cart_read_func_t io2_read;
  cart_store_func_t io2_store;
  cart_read_func_t roml_read;
  cart_store_func_t roml_store;
  cart_read_func_t romh_read;
  cart_store_func_t romh_store;
  cart_read_func_t ultimax_low_read;  // $1000-$7FFF
  cart_store_func_t ultimax_low_store;
  cart_read_func_t ultimax_a000_read;
  cart_store_func_t ultimax_a000_store;
  cart_read_func_t ultimax_c000_read;
  cart_store_func_t ultimax_c000_store;
  cart_read_func_t ultimax_io_read;  // $D000-$DFFF before the normal I/O
  cart_store_func_t ultimax_io_store;
  void (*initial_mode)(void);  // after attach and at every reset
  void (*reset_state)(void);   // machine reset, before the tables are built
  void (*freeze)(void);        // the freeze itself; null: no freeze button
  int (*freeze_allowed)(void); // null: always
  void (*detach)(void);        // besides giving up the claim
  // The ROML and ROMH windows are plain bytes of the current 8 KB banks (or, with
  // cart_export_ram, of the RAM): the memory map reads them without a call.
  int plain_windows;
  int romh_from_roml;  // the ROMH window (and the VIC-II's Ultimax view) is the ROML image at the ROMH bank
};

// ---- Window handlers the memory map installs
uint8_t cart_roml_read(uint16_t addr);
void cart_roml_store(uint16_t addr, uint8_t value);
uint8_t cart_romh_read(uint16_t addr);
void cart_romh_store(uint16_t addr, uint8_t value);
uint8_t cart_ultimax_low_read(uint16_t addr);
void cart_ultimax_low_store(uint16_t addr, uint8_t value);
uint8_t cart_ultimax_a000_read(uint16_t addr);
void cart_ultimax_a000_store(uint16_t addr, uint8_t value);
uint8_t cart_ultimax_c000_read(uint16_t addr);
void cart_ultimax_c000_store(uint16_t addr, uint8_t value);
uint8_t cart_ultimax_io_read(uint16_t addr);
void cart_ultimax_io_store(uint16_t addr, uint8_t value);
// Called only by the I/O area while a cartridge is active.
uint8_t cart_io1_read(uint16_t addr);
void cart_io1_store(uint16_t addr, uint8_t value);
uint8_t cart_io2_read(uint16_t addr);
void cart_io2_store(uint16_t addr, uint8_t value);

// The defaults a type's own handler may fall back on.
uint8_t cart_default_roml_read(uint16_t addr);
uint8_t cart_default_romh_read(uint16_t addr);
uint8_t cart_phi1(void);  // the byte the VIC-II left on the bus
// Lays out n pieces of 16 KB: piece i gives ROML bank i and ROMH bank i.
void cart_layout_pieces(const uint8_t *img, int n);

// ---- Port operations
// write_access: 1 when a CPU store caused the change.
void cart_mode_changed(int phi1, int phi2, int write_access);
// Mode m for both halves.
inline void cart_config(int mode, int write_access) { cart_mode_changed(mode, mode, write_access); }
// Lines set directly (GAME, EXROM asserted = 1) with the memory map reconfigured.
void cart_set_lines(int game, int exrom);
void cart_set_roml_bank(int bank);
void cart_set_romh_bank(int bank);
void cart_initial_mode(void);
void cart_reset_state(void);
void cart_nmi_raise(void);
void cart_nmi_release(void);
void cart_press_freeze(void);
void cart_do_freeze(int type);
// The ROML/ROMH bytes the memory map reads without a call changed (bank, RAM flag).
void cart_refresh_direct(void);

// Attaching: 0 or -1. A failure leaves no cartridge of another type attached and the
// machine as it was.
int cart_load_image(int type, const char *name);
void cart_unload_image(void);
void cart_make_default(void);
const char *cart_image_name(void);
// Saves the Expert's RAM as a CRT image (the only way it is ever written; detaching leaves
// the attached file alone): 0, or -1 for another cartridge or a failed write.
int cart_write_image(const char *name);
int cart_activate(int type, const uint8_t *image);
void cart_deactivate(int type);
// The name of a type ("Generic 8KB"), or null.
const char *cart_type_name(int type);

// Machine life cycle.
void cart_setup(void);  // alarm and NMI source; hands the port to the memory map
void cart_shutdown(void);
int cart_resources_register(void);
int cart_options_register(void);
void cart_resources_release(void);

struct crt_socket_t;
// The REX EP256's socket table, filled from its CRT image before it is activated.
void cart_rom_set_sockets(const crt_socket_t *sockets);

// The active type's handlers (read by the families' shared helpers).
extern cart_type_ops_t cart_ops;
