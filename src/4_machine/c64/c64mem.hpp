// The C64 memory map: RAM, colour RAM and the ROM images, the 6510 processor port, the 32
// banking configurations chosen by the port and the expansion port's EXROM and GAME lines,
// with per-page read, store, base and fetch-limit tables, and the watched view the monitor
// switches in. A configuration or VIC bank change only moves the current-table pointers.
//
// $0000-$0001  processor port (direction, data); the RAM below receives the VIC-II bus byte
// $A000-$BFFF  BASIC ROM        $D000-$DFFF  I/O or character ROM      $E000-$FFFF  Kernal
// $D000-$D3FF  VIC-II  $D400-$D7FF  SID  $D800-$DBFF  colour RAM  $DC00 CIA1  $DD00 CIA2
// $DE00 I/O1  $DF00 I/O2
#pragma once

#include <cstdint>

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/cpu_clock.hpp"

struct snapshot_file_s;
typedef struct snapshot_file_s snapshot_file_t;

typedef uint8_t (*c64mem_read_func_t)(uint16_t addr);
typedef void (*c64mem_store_func_t)(uint16_t addr, uint8_t value);

constexpr int C64MEM_NUM_CONFIGS = 32;
// Entry 256 is a copy of entry 0: it serves indexed addresses that wrapped past $FFFF.
constexpr int C64MEM_NUM_PAGES = 257;
constexpr int C64MEM_NUM_VBANKS = 4;

constexpr int C64_RAM_SIZE = 0x10000;
constexpr int C64_COLOR_RAM_SIZE = 0x400;
constexpr int C64_CHARGEN_ROM_SIZE = 0x1000;
constexpr int C64_BASIC_ROM_SIZE = 0x2000;
constexpr int C64_KERNAL_ROM_SIZE = 0x2000;

// ---- Memory images (filled by the ROM loader; the VIC-II reads RAM, character ROM and
// colour RAM from here)
extern uint8_t c64mem_ram[C64_RAM_SIZE];
// Page 1 as the CPU's pushes and pulls reach it. A CPU-line expansion that shows its own RAM
// at $0100 points this there (at each build of the tables and at each bank switch), so that a
// push and a later LDA $0101,X meet the same byte.
extern uint8_t *c64mem_stack_page;
extern uint8_t c64mem_color_ram[C64_COLOR_RAM_SIZE];  // low nibble only
extern uint8_t c64mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
// Counts the writes into c64mem_chargen_rom (stores, loads, snapshots): every writer adds 1,
// so that the VIC-II may take glyphs it drew from the image as unchanged while this stands.
extern unsigned int c64mem_chargen_rom_writes;
extern uint8_t c64mem_basic_rom[C64_BASIC_ROM_SIZE];
extern uint8_t c64mem_kernal_rom[C64_KERNAL_ROM_SIZE];
// The Kernal as the CPU fetches it: the ROM traps write their $00 opcodes here, so direct
// opcode fetches see the traps while data reads through the Kernal handler see the image.
extern uint8_t c64mem_kernal_trap_rom[C64_KERNAL_ROM_SIZE];

// ---- Processor port
struct c64mem_pport_t {
  uint8_t dir;       // $00
  uint8_t data;      // $01
  uint8_t dir_read;  // what $00 reads
  uint8_t data_read; // what $01 reads
  uint8_t data_out;  // output latch: input bits keep the last value driven
  uint8_t prev_motor;
  uint8_t prev_write;
  int cassette_sense;
  // Bits 6 and 7 have no pin: as inputs they read the charge of the value last driven
  // until it leaks away. The bits of data_out still charged, and when each was let go.
  uint8_t fading;
  cpu_clock_t fade_start[2];
};
// How long bits 6 and 7 hold a driven 1 once they are inputs: about a third of a second
// (the time varies from chip to chip and with its temperature).
constexpr cpu_clock_t C64MEM_PORT_FALL_OFF_CYCLES = 350000;
extern c64mem_pport_t c64mem_pport;

// ---- Configuration state
extern int c64mem_exrom;   // expansion-port lines as the map sees them, 1 = asserted
extern int c64mem_game;
extern int c64mem_config;  // current configuration index 0-31
extern int c64mem_vbank;   // VIC bank 0-3

// Columns of the configuration table: I/O kind (0 none, 1 I/O, 2 Ultimax I/O), ROML
// visible, ROMH visible, first page of ROMH.
struct c64mem_config_table_t {
  uint8_t io_kind[C64MEM_NUM_CONFIGS];
  uint8_t roml[C64MEM_NUM_CONFIGS];
  uint8_t romh[C64MEM_NUM_CONFIGS];
  uint8_t romh_page[C64MEM_NUM_CONFIGS];
};
extern const c64mem_config_table_t c64mem_config_table;

// ---- Current tables used by the CPU (257 entries each). The direct tables hold a page
// pointer where the handler is plain memory, null where the handler must be called; the
// store table holds C64MEM_VICII_PAGE where the handler is the VIC-II's plain RAM store
// (vicii_ram_store).
extern c64mem_read_func_t *c64mem_read_tab_cur;
extern c64mem_store_func_t *c64mem_store_tab_cur;
extern uint8_t *const *c64mem_read_direct_cur;
extern uint8_t *const *c64mem_store_direct_cur;
extern uint8_t *const *c64mem_base_tab_cur;
extern const int *c64mem_limit_tab_cur;
// Per page of the current configuration ($01-$FF), the run of pages around it whose fetch
// window is its own (the same base for their addresses and the same limit, or none): the
// run's first address in the low 16 bits, its length in bytes in the high 16. Null when the
// tables changed since the runs were last worked out: c64mem_window_runs_build does that.
extern const uint32_t *c64mem_window_runs_cur;
const uint32_t *c64mem_window_runs_build(void);

inline uint8_t *const C64MEM_VICII_PAGE = reinterpret_cast<uint8_t *>(1);
// Where a store above $01 in page 0 lands while no expansion's hook takes it: c64mem_ram,
// or C64MEM_VICII_PAGE in VIC bank 0 with the VIC-II's plain RAM store in place.
extern uint8_t *c64mem_page0_store_direct;
// The same for the store of a read-modify-write of page 0, which goes through the store
// table: null while page 0's entry there is not its own handler.
extern uint8_t *c64mem_page0_rmw_direct;
// Where the VIC-II's plain RAM stores land while the chip runs; null otherwise.
extern uint8_t *c64mem_vicii_store_ram;

// A store into RAM the VIC-II sees must first let the chip's fetch and draw events that lie
// before the store's cycle run. Those events are alarms of the main CPU, so while no alarm
// is due by that cycle the handler would do nothing but store the byte: that is done here.
// `clock` is the main CPU's clock as its loop counts it, `next_clk` a clock by which no
// alarm is due (earlier ones only send more stores to the handler).
__attribute__((always_inline)) inline bool c64mem_vicii_store_is_plain(cpu_clock_t clock, cpu_clock_t next_clk) {
  return c64mem_vicii_store_ram && clock - static_cast<cpu_clock_t>(maincpu_rmw_active) - 1 < next_clk;
}

// ---- Neighbours reached by the map. The chips, the cartridge port, the expansions and the
// datasette fill their members at initialisation; the defaults behave like an empty machine
// (plain RAM stores, an idle bus reading $FF, no cartridge, no expansion).
struct c64mem_io_slot_t {
  c64mem_read_func_t read;
  c64mem_read_func_t peek;  // read without side effects
  c64mem_store_func_t store;
};
enum {
  C64MEM_IO_VICII,  // $D000-$D3FF
  C64MEM_IO_SID,    // $D400-$D7FF
  C64MEM_IO_CIA1,   // $DC00
  C64MEM_IO_CIA2,   // $DD00
  C64MEM_IO_IO1,    // $DE00
  C64MEM_IO_IO2,    // $DF00
  C64MEM_IO_SLOTS
};

struct c64mem_hooks_t {
  // VIC-II
  // RAM store in the VIC-II's 16 KB: the chip's own. While c64mem_vicii_store_ram is set,
  // a store with no main CPU alarm due by its cycle lands there without the call.
  c64mem_store_func_t vicii_ram_store;
  c64mem_store_func_t vicii_ram_store_idle;      // pages $3F of the bank
  c64mem_store_func_t vicii_ram_store_idle_ecm;  // pages $39 of the bank
  uint8_t (*vicii_phi1_value)(void);  // the byte on the bus, without catching up
  uint8_t (*vicii_read_phi1)(void);   // the same after catching up to the clock
  void (*vicii_set_vbank)(int bank);
  void (*vicii_set_chargen_mask)(unsigned int mask, unsigned int value);
  // The CIAs' accesses: the VIC-II catches up to the clock first; CIA 1's port B line 4
  // and the light-pen key or fire button trigger the light pen at a clock.
  void (*vicii_catch_up_for_store)(void);
  void (*vicii_catch_up_for_read)(void);
  void (*vicii_trigger_light_pen)(cpu_clock_t clock);
  // Machine: video alarms after the port store's RAM write in a non-zero VIC bank.
  void (*c64_handle_video_alarms)(int cycles);
  // Datasette lines of the processor port.
  void (*datasette_motor_line)(int on);
  void (*datasette_write_line)(int level);
  // REU: a store to $FF00 starts an armed transfer.
  void (*reu_dma)(int trigger);
  // Cartridge port.
  c64mem_read_func_t cart_roml_read;
  c64mem_store_func_t cart_roml_store;
  c64mem_read_func_t cart_romh_read;
  c64mem_store_func_t cart_romh_store;
  c64mem_read_func_t cart_ultimax_io_read;
  c64mem_store_func_t cart_ultimax_io_store;
  c64mem_read_func_t cart_ultimax_low_read;
  c64mem_store_func_t cart_ultimax_low_store;
  c64mem_read_func_t cart_ultimax_a000_read;
  c64mem_store_func_t cart_ultimax_a000_store;
  c64mem_read_func_t cart_ultimax_c000_read;
  c64mem_store_func_t cart_ultimax_c000_store;
  void (*cart_initial_mode)(void);
  const uint8_t *cart_roml_image;  // bank 0 of ROML and ROMH for the monitor, or null
  const uint8_t *cart_romh_image;
  // Table-building steps of the cartridge and the expansions; each installs its handlers
  // with the set_*_hook calls below and does nothing while its device is off.
  void (*expert_setup)(void);
  void (*ramcart_setup)(void);
  void (*plus60k_setup)(void);
  void (*plus256k_setup)(void);
  void (*c256k_setup)(void);
  void (*mmc64_setup)(void);
  // Page 0 below $00/$01 and beyond when the 256K or the PLUS256K is on (null when off).
  c64mem_read_func_t ext_page0_read;
  c64mem_store_func_t ext_page0_store;
  // Monitor I/O regions of the enabled expansions.
  void (*ioarea_monitor_regions)(void *list_location);
  // The 32 KB cartridge RAM, set to $FF at power-up (or null).
  uint8_t *cart_ram;
  // Chips of $D000-$DFFF.
  c64mem_io_slot_t io[C64MEM_IO_SLOTS];
};
extern c64mem_hooks_t c64mem_hooks;

// Installs a chip's handlers in every I/O configuration at once (and for later builds).
void c64mem_set_io_slot(int slot, c64mem_read_func_t read, c64mem_read_func_t peek,
                        c64mem_store_func_t store);

// ---- Tables
void c64mem_build_tables(void);
void c64mem_reconfigure(void);
void c64mem_limits_fill_standard(void);
void c64mem_limits_fill_low(void);
void c64mem_limits_clear(void);
void c64mem_set_read_hook(int config, int page, c64mem_read_func_t handler);
void c64mem_set_write_hook(int config, int page, c64mem_store_func_t handler);
void c64mem_set_read_base(int config, int page, uint8_t *base);
int c64mem_write_hook_is_ram(int vbank, int config, int page);
c64mem_read_func_t c64mem_get_read_hook(int config, int page);
c64mem_store_func_t c64mem_get_write_hook(int vbank, int config, int page);
int c64mem_get_limit(int config, int page);
uint8_t *c64mem_get_read_base(int config, int page);
void c64mem_set_vic_bank(int bank);
// The current 8 KB banks behind the cartridge's ROML and ROMH windows while their handlers
// would only read those bytes (null: call the handlers). The map reads them directly.
void c64mem_set_cart_direct(uint8_t *roml, uint8_t *romh);
void c64mem_watch_switch(int flag);
// Registers the CPU's fetch window so that a configuration change re-anchors it.
void c64mem_set_fetch_window(const uint8_t **base, int *limit);

// ---- Accesses with every side effect of a CPU access
uint8_t c64mem_read_byte(uint16_t addr);
void c64mem_store_byte(uint16_t addr, uint8_t value);
uint8_t c64mem_read_plain_config(uint16_t addr);
void c64mem_store_plain_config(uint16_t addr, uint8_t value);

// ---- Processor port and lines
void c64mem_cpu_port_update(int sense, int second_input, uint8_t pullup_mask);
void c64mem_cpu_port_reset(void);
void c64mem_cassette_sense(int sense);

// ---- Misc
void c64mem_power_on_fill(void);
int c64mem_kernal_visible(uint32_t addr);
void c64mem_basic_bounds_get(uint16_t *start, uint16_t *end);
void c64mem_basic_bounds_set(uint16_t start, uint16_t end);
void c64mem_color_ram_copy_out(uint8_t *buffer);
void c64mem_color_ram_copy_in(const uint8_t *buffer);

// ---- Page handlers
uint8_t c64mem_ram_read(uint16_t addr);
void c64mem_ram_store(uint16_t addr, uint8_t value);
uint8_t c64mem_page0_read(uint16_t addr);
void c64mem_page0_store(uint16_t addr, uint8_t value);
void c64mem_page_ff_store(uint16_t addr, uint8_t value);
uint8_t c64mem_chargen_read(uint16_t addr);
uint8_t c64mem_color_ram_read(uint16_t addr);
void c64mem_color_ram_store(uint16_t addr, uint8_t value);
uint8_t c64mem_basic_read(uint16_t addr);
uint8_t c64mem_kernal_read(uint16_t addr);
uint8_t c64mem_trap_rom_read(uint16_t addr);
void c64mem_trap_rom_store(uint16_t addr, uint8_t value);
uint8_t c64mem_rom_read(uint16_t addr);
void c64mem_rom_store(uint16_t addr, uint8_t value);
uint8_t c64mem_watch_read(uint16_t addr);
void c64mem_watch_store(uint16_t addr, uint8_t value);

// Page 0 reads through its own handler and no expansion's hook: its RAM above the port's
// registers is then plain to read and to fetch from.
__attribute__((always_inline)) inline bool c64mem_page0_plain() {
  return c64mem_read_tab_cur[0] == c64mem_page0_read && !c64mem_hooks.ext_page0_read;
}

// The fetch window of a jump into page 0: $02-$FD come straight from RAM (an instruction's
// three bytes at most reach $FF) while the page reads through c64mem_page0_read and no
// expansion's hook; $00 and $01, the port's registers, never do. Inline: BASIC calls its
// character fetch in page 0 every few instructions.
__attribute__((always_inline)) inline void c64mem_page0_fetch_window(uint32_t target, const uint8_t **base, int *limit) {
  if (target >= 2 && target < 0x100 && c64mem_page0_plain()) {
    *base = c64mem_ram;
    *limit = 0xfe;
  } else {
    *base = nullptr;
    *limit = -1;
  }
}

// ---- Monitor view
const char **c64mem_monitor_banks(void);
int c64mem_monitor_bank_by_name(const char *name);
uint8_t c64mem_monitor_bank_read(int bank, uint16_t addr);
uint8_t c64mem_monitor_bank_peek(int bank, uint16_t addr);
void c64mem_monitor_bank_store(int bank, uint16_t addr, uint8_t value);
uint8_t c64mem_monitor_io_read(uint16_t addr);
uint8_t c64mem_monitor_io_peek(uint16_t addr);
void c64mem_monitor_io_store(uint16_t addr, uint8_t value);
void *c64mem_monitor_io_regions(void);
void c64mem_screen_geometry(uint16_t *address, uint8_t *rows, uint8_t *columns);

// ---- Snapshot module "C64MEM"; the ROM, REU and GEORAM modules go through these hooks.
// Their absent form says once that the modules are not there and writes and reads none.
struct c64mem_snapshot_hooks_t {
  int (*rom_write)(snapshot_file_t *s);
  int (*rom_read)(snapshot_file_t *s);
  int (*reu_enabled)(void);
  int (*reu_write)(snapshot_file_t *s);
  int (*reu_read)(snapshot_file_t *s);
  void (*reu_set_enabled)(int on);
  int (*georam_enabled)(void);
  int (*georam_write)(snapshot_file_t *s);
  int (*georam_read)(snapshot_file_t *s);
  void (*georam_set_enabled)(int on);
};
extern c64mem_snapshot_hooks_t c64mem_snapshot_hooks;
extern const c64mem_snapshot_hooks_t c64mem_snapshot_hooks_absent;
int c64mem_snapshot_write(snapshot_file_t *s, int save_roms);
int c64mem_snapshot_read(snapshot_file_t *s);

// ---- The main CPU's accesses. The loop keeps its clock in a local `clock` and the clock
// of the next boundary's work in `loop`. The plain cases are inline; the others call a
// handler out of line at maincpu_clock, and the clocks come back in the result, since a
// handler may move the clock (a stolen cycle), set an alarm or raise a request.
struct c64mem_call_t {
  cpu_clock_t clk;
  cpu_clock_t boundary_clk;
  uint32_t value;  // the byte read
};
c64mem_call_t c64mem_cpu_read_call(uint32_t addr, cpu_clock_t clock);
c64mem_call_t c64mem_cpu_store_call(uint32_t addr, uint8_t value, cpu_clock_t clock);
c64mem_call_t c64mem_cpu_read_zp_call(uint8_t addr, cpu_clock_t clock);
c64mem_call_t c64mem_cpu_store_zp_call(uint8_t addr, uint8_t value, cpu_clock_t clock);

__attribute__((always_inline)) inline uint8_t c64mem_take_call(c64mem_call_t r, cpu_clock_t &clock, maincpu_loop_t &loop) {
  clock = r.clk;
  loop.boundary_clk = r.boundary_clk;
  return static_cast<uint8_t>(r.value);
}

// A read or store through the current tables (addr may reach $100FE when indexing wrapped;
// the handler gets it masked to 16 bits).
// Page 0 has no direct pointer, for the port's registers at $00 and $01: an indexed or
// indirect read of the RAM above them (BASIC's floating-point accumulators) is plain all
// the same while page 0 reads through its own handler and no expansion's hook.
__attribute__((always_inline)) inline uint8_t c64mem_cpu_read(uint32_t addr, cpu_clock_t &clock, maincpu_loop_t &loop) {
  const uint8_t *d = c64mem_read_direct_cur[addr >> 8];
  if (d) return d[addr & 0xff];
  if (addr < 0x100 && addr > 1 && c64mem_page0_plain())
    return c64mem_ram[addr];
  return c64mem_take_call(c64mem_cpu_read_call(addr, clock), clock, loop);
}
__attribute__((always_inline)) inline void c64mem_cpu_store(uint32_t addr, uint8_t value, cpu_clock_t &clock, maincpu_loop_t &loop) {
  uint8_t *d = c64mem_store_direct_cur[addr >> 8];
  if (reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(C64MEM_VICII_PAGE))
    d[addr & 0xff] = value;
  else if (d && c64mem_vicii_store_is_plain(clock, loop.boundary_clk))
    c64mem_vicii_store_ram[addr & 0xffff] = value;
  else
    c64mem_take_call(c64mem_cpu_store_call(addr, value, clock), clock, loop);
}

// Page 0 through its own handler, called directly.
__attribute__((always_inline)) inline uint8_t c64mem_cpu_read_zp(uint8_t addr, cpu_clock_t &clock, maincpu_loop_t &loop) {
  if (addr > 1 && !c64mem_hooks.ext_page0_read) return c64mem_ram[addr];
  return c64mem_take_call(c64mem_cpu_read_zp_call(addr, clock), clock, loop);
}
__attribute__((always_inline)) inline void c64mem_cpu_store_zp(uint8_t addr, uint8_t value, cpu_clock_t &clock, maincpu_loop_t &loop) {
  if (addr > 1 && !c64mem_hooks.ext_page0_store) {
    uint8_t *d = c64mem_page0_store_direct;
    if (d != C64MEM_VICII_PAGE) {
      d[addr] = value;
      return;
    }
    if (c64mem_vicii_store_is_plain(clock, loop.boundary_clk)) {
      c64mem_vicii_store_ram[addr] = value;
      return;
    }
  }
  c64mem_take_call(c64mem_cpu_store_zp_call(addr, value, clock), clock, loop);
}

// The store of a read-modify-write of page 0 ($02-$FF, or the port's registers), as the
// store table would make it: while page 0 has its own handler there, that handler's plain
// cases run inline as for a zero-page store.
// The store's own cycle is clock - 1 and the old value's write the one before it.
__attribute__((always_inline)) inline void c64mem_cpu_store_rmw_zp(uint8_t addr, uint8_t value, cpu_clock_t &clock, maincpu_loop_t &loop) {
  if (addr > 1 && !c64mem_hooks.ext_page0_store) {
    uint8_t *d = c64mem_page0_rmw_direct;
    if (reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(C64MEM_VICII_PAGE)) {
      d[addr] = value;
      return;
    }
    if (d && c64mem_vicii_store_ram && clock - 2 < loop.boundary_clk) {
      c64mem_vicii_store_ram[addr] = value;
      return;
    }
  }
  if (c64mem_store_tab_cur[0] == c64mem_page0_store)
    c64mem_take_call(c64mem_cpu_store_zp_call(addr, value, clock), clock, loop);
  else
    c64mem_take_call(c64mem_cpu_store_call(addr, value, clock), clock, loop);
}

// The same outside the loop, at maincpu_clock.
__attribute__((always_inline)) inline uint8_t c64mem_cpu_read(uint32_t addr) {
  const uint8_t *d = c64mem_read_direct_cur[addr >> 8];
  if (d) return d[addr & 0xff];
  return c64mem_read_tab_cur[addr >> 8](static_cast<uint16_t>(addr));
}
__attribute__((always_inline)) inline void c64mem_cpu_store(uint32_t addr, uint8_t value) {
  uint8_t *d = c64mem_store_direct_cur[addr >> 8];
  if (reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(C64MEM_VICII_PAGE))
    d[addr & 0xff] = value;
  else if (d && c64mem_vicii_store_is_plain(maincpu_clock, maincpu_alarms->next_clk))
    c64mem_vicii_store_ram[addr & 0xffff] = value;
  else
    c64mem_store_tab_cur[addr >> 8](static_cast<uint16_t>(addr), value);
}
