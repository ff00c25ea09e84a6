// The C64 memory map; see c64mem.hpp.
#include "c64/c64mem.hpp"

#include <cstring>
#include <initializer_list>

#include "c64/maincpu.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/ram.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "core/monitor_iface.hpp"

uint8_t c64mem_ram[C64_RAM_SIZE];
uint8_t *c64mem_stack_page = c64mem_ram + 0x100;
uint8_t c64mem_color_ram[C64_COLOR_RAM_SIZE];
uint8_t c64mem_chargen_rom[C64_CHARGEN_ROM_SIZE];
// Goes up with each store c64mem_rom_store makes into the character ROM, so a change can be
// noticed by comparing counts.
unsigned int c64mem_chargen_rom_writes;
uint8_t c64mem_basic_rom[C64_BASIC_ROM_SIZE];
uint8_t c64mem_kernal_rom[C64_KERNAL_ROM_SIZE];
// Code is fetched from this copy, since the fetch bases of the KERNAL pages point here, while data
// reads return c64mem_kernal_rom. A patch placed here changes what runs without changing what a
// program reads.
uint8_t c64mem_kernal_trap_rom[C64_KERNAL_ROM_SIZE];

c64mem_pport_t c64mem_pport;
int c64mem_exrom;
int c64mem_game;
// Index of the memory configuration, 0-31: bits 0-2 come from the processor port, bit 3 from
// c64mem_exrom and bit 4 from c64mem_game.
int c64mem_config = 7;
int c64mem_vbank;

namespace {

constexpr c64mem_config_table_t make_config_table() {
  c64mem_config_table_t t{};
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    const int port = c & 7;
    const bool ultimax = c >= 16 && c < 24;
    // Kind 2 is the Ultimax I/O area, served by the cartridge hooks. Kind 1 is normal I/O, which
    // needs port bit 2 and at least one of bits 0 and 1: configuration 5 shows I/O, configuration
    // 4 shows RAM.
    if (ultimax)
      t.io_kind[c] = 2;
    else if ((port & 4) && (port & 3))
      t.io_kind[c] = 1;
    t.roml[c] = ultimax || c == 11 || c == 15 || c == 27 || c == 31;
    t.romh[c] = ultimax || c == 26 || c == 27 || c == 30 || c == 31;
    // ROMH sits at $E000 in the Ultimax configurations and at $A000 in the others that show it; 0
    // means it is not visible.
    t.romh_page[c] = ultimax ? 0xe0 : (t.romh[c] ? 0xa0 : 0);
  }
  return t;
}

constexpr bool in_list(int c, std::initializer_list<int> l) {
  for (int v : l)
    if (v == c) return true;
  return false;
}
// Configurations 27 and 31 are left out although their port bits would select BASIC, because ROMH
// occupies $A000 there.
bool basic_config(int c) { return in_list(c, {3, 7, 11, 15}); }
bool kernal_config(int c) { return in_list(c, {2, 3, 6, 7, 10, 11, 14, 15, 26, 27, 30, 31}); }
bool chargen_config(int c) { return in_list(c, {1, 2, 3, 9, 10, 11, 25, 26, 27}); }

// Standard fetch limits: one row per kind of configuration, one column per page range
// ($00, $01-$0F, $10-$7F, $80-$9F, $A0-$BF, $C0-$CF, $D0-$DF, $E0-$FF).
constexpr int kLimitRows[10][8] = {
    {-1, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd, 0xfffd},  // all RAM
    {-1, 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xdffd, 0xfffd},  // 1, 2, 9, 25
    {-1, 0x9ffd, 0x9ffd, 0x9ffd, 0xbffd, 0xcffd, 0xdffd, 0xfffd},  // 3
    {-1, 0xcffd, 0xcffd, 0xcffd, 0xcffd, 0xcffd, -1, 0xfffd},      // 5, 6, 13, 29
    {-1, 0x9ffd, 0x9ffd, 0x9ffd, 0xbffd, 0xcffd, -1, 0xfffd},      // 7
    {-1, 0x9ffd, 0x9ffd, 0x9ffd, -1, 0xcffd, 0xdffd, 0xfffd},      // 10, 26
    {-1, 0x7ffd, 0x7ffd, -1, -1, 0xcffd, 0xdffd, 0xfffd},          // 11, 27
    {-1, 0x9ffd, 0x9ffd, 0x9ffd, -1, 0xcffd, -1, 0xfffd},          // 14, 30
    {-1, 0x7ffd, 0x7ffd, -1, -1, 0xcffd, -1, 0xfffd},              // 15, 31
    {-1, 0x0ffd, -1, -1, -1, -1, -1, -1},                          // 16-23
};
// Picks the row of kLimitRows for a configuration. Configuration 7 uses row 4, so page $A0, column
// 4, gets $BFFD: three bytes read from there still end at $BFFF, inside the BASIC ROM. A limit of
// -1 means the page has no direct fetch window.
constexpr int kLimitRowOfConfig[C64MEM_NUM_CONFIGS] = {
    0, 1, 1, 2, 0, 3, 3, 4, 0, 1, 5, 6, 0, 3, 7, 8,
    9, 9, 9, 9, 9, 9, 9, 9, 0, 1, 5, 6, 0, 3, 7, 8,
};

// The column edges follow the places where the memory map can change, so pages of one column share
// a limit within a configuration.
int limit_column(int page) {
  if (page == 0) return 0;
  if (page < 0x10) return 1;
  if (page < 0x80) return 2;
  if (page < 0xa0) return 3;
  if (page < 0xc0) return 4;
  if (page < 0xd0) return 5;
  if (page < 0xe0) return 6;
  return 7;
}

// The handler for each configuration and page. Entry 256 repeats page 0 for indexed addresses that
// run past $FFFF, so a change to entry 0 has to be made in both.
c64mem_read_func_t read_tab[C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
// Stores also depend on the VIC bank, since a write into memory the video chip can see must go
// through its handler.
c64mem_store_func_t store_tab[C64MEM_NUM_VBANKS][C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
uint8_t *base_tab[C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
int limit_tab[C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
// Direct pointers let the CPU bypass a handler that would merely index an array. A null entry
// means the handler has to be called.
uint8_t *read_direct[C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
uint8_t *store_direct[C64MEM_NUM_VBANKS][C64MEM_NUM_CONFIGS][C64MEM_NUM_PAGES];
c64mem_read_func_t watch_read_tab[C64MEM_NUM_PAGES];
c64mem_store_func_t watch_store_tab[C64MEM_NUM_PAGES];
uint8_t *const no_direct[C64MEM_NUM_PAGES] = {};

bool watch_active;
bool tables_built;
uint8_t *cart_roml_direct;
uint8_t *cart_romh_direct;
// Where the CPU keeps its current fetch base and limit, given by c64mem_set_fetch_window. While
// this is null, anchor_fetch_window has nothing to update.
const uint8_t **fetch_base_loc;
int *fetch_limit_loc;

// ---- Defaults of the neighbours' hooks: an empty machine.
uint8_t idle_bus(void) { return 0xff; }
// An address nobody answers reads whatever the video chip has on the bus.
uint8_t open_read(uint16_t) { return c64mem_hooks.vicii_read_phi1(); }
void no_store(uint16_t, uint8_t) {}
void no_line(int) {}
void no_setup(void) {}
void no_light_pen(cpu_clock_t) {}
void no_vbank(int) {}
void no_chargen_mask(unsigned int, unsigned int) {}
void no_regions(void *) {}

constexpr c64mem_io_slot_t kOpenSlot = {open_read, open_read, no_store};

uint32_t window_runs[C64MEM_NUM_CONFIGS][256];
uint32_t window_runs_valid;  // a bit per configuration

// A base or a limit changed: the CPU's next jump works its fetch window out again, and the
// runs of pages sharing a window are worked out again when it needs them.
void fetch_window_unsure() {
  maincpu_window_unsure();
  // The cached runs were built from the old bases and limits, so all configurations are marked
  // stale, and the current pointer is cleared so that no one goes on using its run table.
  window_runs_valid = 0;
  c64mem_window_runs_cur = nullptr;
}

// Keeps the direct pointer of one entry in step with its handler.
void refresh_read_direct(int c, int page) {
  // The pointer is chosen by comparing handlers, so an unknown handler, such as a hook, leaves it
  // null and keeps being called. For page $E3 with the KERNAL handler the offset is ($E3 & $1F) *
  // 256, or $300 into the ROM.
  const c64mem_read_func_t f = read_tab[c][page];
  const int p = page & 0xff;
  uint8_t *d = nullptr;
  // Entry 256 stands for wrapped addresses and stays with its handler.
  if (page != 256) {
    if (f == c64mem_ram_read)
      d = c64mem_ram + p * 256;
    else if (f == c64mem_basic_read)
      d = c64mem_basic_rom + (p & 0x1f) * 256;
    else if (f == c64mem_kernal_read)
      d = c64mem_kernal_rom + (p & 0x1f) * 256;
    else if (f == c64mem_chargen_read)
      d = c64mem_chargen_rom + (p & 0x0f) * 256;
    else if (cart_roml_direct && f == c64mem_hooks.cart_roml_read && p >= 0x80 && p < 0xa0)
      d = cart_roml_direct + (p & 0x1f) * 256;
    else if (cart_romh_direct && f == c64mem_hooks.cart_romh_read && p >= 0xa0)
      d = cart_romh_direct + (p & 0x1f) * 256;
  }
  read_direct[c][page] = d;
}

void refresh_store_direct(int vb, int c, int page) {
  const c64mem_store_func_t f = store_tab[vb][c][page];
  const c64mem_store_func_t vicii_store = c64mem_hooks.vicii_ram_store;
  uint8_t *d = nullptr;
  if (page != 256) {
    // Plain RAM is tested first, so with no video chip installed, when both handlers are the same
    // function, the page gets a real pointer. The video chip's own handler gets the
    // C64MEM_VICII_PAGE marker instead, and its idle variants get null.
    if (f == c64mem_ram_store)
      d = c64mem_ram + page * 256;
    else if (f == vicii_store)
      d = C64MEM_VICII_PAGE;
  }
  store_direct[vb][c][page] = d;
}

void refresh_all_direct() {
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++)
    for (int page = 0; page < C64MEM_NUM_PAGES; page++) {
      refresh_read_direct(c, page);
      for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) refresh_store_direct(vb, c, page);
    }
}

// For handlers that do not depend on the VIC bank, such as those of I/O and cartridge pages.
void set_store_all_banks(int c, int page, c64mem_store_func_t f) {
  for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) store_tab[vb][c][page] = f;
}

void select_tables() {
  // While watching, the tables hold the watch handlers and the direct pointers are all null; a
  // usable pointer would let an access slip past the monitor.
  if (watch_active) {
    c64mem_read_tab_cur = watch_read_tab;
    c64mem_store_tab_cur = watch_store_tab;
    c64mem_read_direct_cur = no_direct;
    c64mem_store_direct_cur = no_direct;
  } else {
    c64mem_read_tab_cur = read_tab[c64mem_config];
    c64mem_store_tab_cur = store_tab[c64mem_vbank][c64mem_config];
    c64mem_read_direct_cur = read_direct[c64mem_config];
    c64mem_store_direct_cur = store_direct[c64mem_vbank][c64mem_config];
  }
  // Page 0 lies in VIC bank 0, so with that bank selected and a video chip installed its stores
  // need the marker rather than a plain RAM pointer.
  const bool vicii_sees_page0 = c64mem_vbank == 0 && c64mem_hooks.vicii_ram_store != c64mem_ram_store;
  c64mem_page0_store_direct = vicii_sees_page0 ? C64MEM_VICII_PAGE : c64mem_ram;
  // The shortcut applies only while entry 0 is the standard handler; a hook or the watch table
  // turns it off.
  c64mem_page0_rmw_direct = c64mem_store_tab_cur[0] == c64mem_page0_store ? c64mem_page0_store_direct : nullptr;
  c64mem_base_tab_cur = base_tab[c64mem_config];
  c64mem_limit_tab_cur = limit_tab[c64mem_config];
  // A run table is offered only if it is still valid for this configuration; null makes the user
  // call c64mem_window_runs_build.
  c64mem_window_runs_cur = (window_runs_valid >> c64mem_config) & 1 ? window_runs[c64mem_config] : nullptr;
}

void install_io_pages(int c) {
  const c64mem_hooks_t &h = c64mem_hooks;
  if (c64mem_config_table.io_kind[c] == 1) {
    for (int page = 0xd0; page <= 0xdf; page++) {
      c64mem_read_func_t r;
      c64mem_store_func_t s;
      if (page <= 0xd3) {
        r = h.io[C64MEM_IO_VICII].read;
        s = h.io[C64MEM_IO_VICII].store;
      } else if (page <= 0xd7) {
        r = h.io[C64MEM_IO_SID].read;
        s = h.io[C64MEM_IO_SID].store;
      } else if (page <= 0xdb) {
        r = c64mem_color_ram_read;
        s = c64mem_color_ram_store;
      } else if (page == 0xdc) {
        r = h.io[C64MEM_IO_CIA1].read;
        s = h.io[C64MEM_IO_CIA1].store;
      } else if (page == 0xdd) {
        r = h.io[C64MEM_IO_CIA2].read;
        s = h.io[C64MEM_IO_CIA2].store;
      } else if (page == 0xde) {
        r = h.io[C64MEM_IO_IO1].read;
        s = h.io[C64MEM_IO_IO1].store;
      } else {
        r = h.io[C64MEM_IO_IO2].read;
        s = h.io[C64MEM_IO_IO2].store;
      }
      read_tab[c][page] = r;
      set_store_all_banks(c, page, s);
      // I/O has no memory behind it to fetch from, so code running here must read through the
      // handler.
      base_tab[c][page] = nullptr;
    }
  } else if (c64mem_config_table.io_kind[c] == 2) {
    for (int page = 0xd0; page <= 0xdf; page++) {
      read_tab[c][page] = h.cart_ultimax_io_read;
      set_store_all_banks(c, page, h.cart_ultimax_io_store);
      base_tab[c][page] = nullptr;
    }
  }
}

// Lays ROM, I/O and cartridge pages over the RAM entries that c64mem_build_tables has already
// written. Outside the Ultimax configurations, stores to ROM pages keep their RAM handlers, so
// such a write lands in the RAM beneath.
void setup_configs() {
  const c64mem_hooks_t &h = c64mem_hooks;
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    if (basic_config(c))
      for (int page = 0xa0; page <= 0xbf; page++) {
        read_tab[c][page] = c64mem_basic_read;
        base_tab[c][page] = c64mem_basic_rom + (page & 0x1f) * 256;
      }
    install_io_pages(c);
    if (kernal_config(c))
      for (int page = 0xe0; page <= 0xff; page++) {
        read_tab[c][page] = c64mem_kernal_read;
        // The base is the trap copy while the handler above reads the true ROM, so fetches and
        // data reads can differ here.
        base_tab[c][page] = c64mem_kernal_trap_rom + (page & 0x1f) * 256;
      }
    if (c64mem_config_table.roml[c])
      for (int page = 0x80; page <= 0x9f; page++) {
        read_tab[c][page] = h.cart_roml_read;
        // The handler decides which cartridge bank is seen, so no fixed base is given.
        base_tab[c][page] = nullptr;
      }
    if (c64mem_config_table.romh[c]) {
      const int first = c64mem_config_table.romh_page[c];
      for (int page = first; page < first + 0x20; page++) {
        read_tab[c][page] = h.cart_romh_read;
        base_tab[c][page] = nullptr;
      }
    }
    if (c >= 16 && c < 24) {
      for (int page = 0x10; page <= 0x7f; page++) {
        read_tab[c][page] = h.cart_ultimax_low_read;
        set_store_all_banks(c, page, h.cart_ultimax_low_store);
        base_tab[c][page] = nullptr;
      }
      // Stores to the ROML area reach the cartridge in the Ultimax configurations alone; elsewhere
      // they go to RAM. The read handlers were set by the ROML step above.
      for (int page = 0x80; page <= 0x9f; page++) set_store_all_banks(c, page, h.cart_roml_store);
      for (int page = 0xa0; page <= 0xbf; page++) {
        read_tab[c][page] = h.cart_ultimax_a000_read;
        set_store_all_banks(c, page, h.cart_ultimax_a000_store);
        base_tab[c][page] = nullptr;
      }
      for (int page = 0xc0; page <= 0xcf; page++) {
        read_tab[c][page] = h.cart_ultimax_c000_read;
        set_store_all_banks(c, page, h.cart_ultimax_c000_store);
        base_tab[c][page] = nullptr;
      }
      for (int page = 0xe0; page <= 0xff; page++) set_store_all_banks(c, page, h.cart_romh_store);
    }
  }
}

// Must run after page 0 has its final entries, because entry 256 is a copy and does not follow
// later changes by itself.
void copy_wrap_entries() {
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    read_tab[c][256] = read_tab[c][0];
    base_tab[c][256] = base_tab[c][0];
    for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) store_tab[vb][c][256] = store_tab[vb][c][0];
  }
}

void fill_limits(int mode) {  // 0 standard, 1 low pages only, 2 none
  fetch_window_unsure();
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    for (int page = 0; page < 256; page++) {
      const int col = limit_column(page);
      int v = kLimitRows[kLimitRowOfConfig[c]][col];
      // Mode 1 keeps just column 1, pages $01-$0F, and mode 2 keeps nothing.
      if (mode == 2 || (mode == 1 && col != 1)) v = -1;
      limit_tab[c][page] = v;
    }
    limit_tab[c][256] = -1;
  }
}

}  // namespace

const c64mem_config_table_t c64mem_config_table = make_config_table();

c64mem_read_func_t *c64mem_read_tab_cur = read_tab[7];
c64mem_store_func_t *c64mem_store_tab_cur = store_tab[0][7];
uint8_t *const *c64mem_read_direct_cur = read_direct[7];
uint8_t *const *c64mem_store_direct_cur = store_direct[0][7];
uint8_t *c64mem_vicii_store_ram;
uint8_t *const *c64mem_base_tab_cur = base_tab[7];
const int *c64mem_limit_tab_cur = limit_tab[7];
const uint32_t *c64mem_window_runs_cur;
uint8_t *c64mem_page0_store_direct = c64mem_ram;
uint8_t *c64mem_page0_rmw_direct;

const uint32_t *c64mem_window_runs_build(void) {
  // Builds, for the present configuration, a table that tells for each page which stretch of
  // neighbouring pages shares its fetch window.
  const int c = c64mem_config;
  // The window a jump into the page works out: the base for the page's addresses and the
  // limit, or none.
  auto window_of = [c](int page, uintptr_t &base, int &limit) {
    const uint8_t *b = base_tab[c][page];
    // Taking the page's own address off the pointer gives a base to which a full address can be
    // added. For RAM page 5, ram + $500 - $500 is ram, so consecutive pages of one memory give
    // equal bases and can be joined.
    base = b ? reinterpret_cast<uintptr_t>(b) - static_cast<uintptr_t>(page) * 256 : 0;
    limit = b ? limit_tab[c][page] : -1;
  };
  uint32_t *runs = window_runs[c];
  // Page 0 gets no run, as its window is worked out by c64mem_page0_fetch_window.
  runs[0] = 0;
  int first = 1;
  while (first < 256) {
    uintptr_t base;
    int limit;
    window_of(first, base, limit);
    int end = first + 1;
    for (; end < 256; end++) {
      uintptr_t b;
      int l;
      window_of(end, b, l);
      if (b != base || l != limit) break;
    }
    // The low half holds the first address and the high half the length in bytes. In configuration
    // 7 with standard limits, RAM pages $01-$9F share base and limit, which gives $9F000100. A run
    // has at most 255 pages, so the length fits in 16 bits.
    const uint32_t run = static_cast<uint32_t>(first * 256) | (static_cast<uint32_t>((end - first) * 256) << 16);
    for (int page = first; page < end; page++) runs[page] = run;
    first = end;
  }
  window_runs_valid |= 1u << c;
  c64mem_window_runs_cur = runs;
  return runs;
}

// The defaults describe a machine with nothing attached, so the map works before any neighbour
// installs its functions. Members that start as null are tested before use.
c64mem_hooks_t c64mem_hooks = {
    .vicii_ram_store = c64mem_ram_store,
    .vicii_ram_store_idle = c64mem_ram_store,
    .vicii_ram_store_idle_ecm = c64mem_ram_store,
    .vicii_phi1_value = idle_bus,
    .vicii_read_phi1 = idle_bus,
    .vicii_set_vbank = no_vbank,
    .vicii_set_chargen_mask = no_chargen_mask,
    .vicii_catch_up_for_store = no_setup,
    .vicii_catch_up_for_read = no_setup,
    .vicii_trigger_light_pen = no_light_pen,
    .c64_handle_video_alarms = no_line,
    .datasette_motor_line = no_line,
    .datasette_write_line = no_line,
    .reu_dma = no_line,
    .cart_roml_read = open_read,
    .cart_roml_store = c64mem_ram_store,
    .cart_romh_read = open_read,
    .cart_romh_store = c64mem_ram_store,
    .cart_ultimax_io_read = open_read,
    .cart_ultimax_io_store = no_store,
    .cart_ultimax_low_read = open_read,
    .cart_ultimax_low_store = no_store,
    .cart_ultimax_a000_read = open_read,
    .cart_ultimax_a000_store = no_store,
    .cart_ultimax_c000_read = open_read,
    .cart_ultimax_c000_store = no_store,
    .cart_initial_mode = no_setup,
    .cart_roml_image = nullptr,
    .cart_romh_image = nullptr,
    .expert_setup = no_setup,
    .ramcart_setup = no_setup,
    .plus60k_setup = no_setup,
    .plus256k_setup = no_setup,
    .c256k_setup = no_setup,
    .mmc64_setup = no_setup,
    .ext_page0_read = nullptr,
    .ext_page0_store = nullptr,
    .ioarea_monitor_regions = no_regions,
    .cart_ram = nullptr,
    .io = {kOpenSlot, kOpenSlot, kOpenSlot, kOpenSlot, kOpenSlot, kOpenSlot},
};

void c64mem_set_io_slot(int slot, c64mem_read_func_t read, c64mem_read_func_t peek,
                        c64mem_store_func_t store) {
  if (slot < 0 || slot >= C64MEM_IO_SLOTS) return;
  // A missing read or store falls back to the open bus, and a missing peek falls back to the
  // slot's read.
  c64mem_hooks.io[slot] = {read ? read : open_read, peek ? peek : (read ? read : open_read),
                           store ? store : no_store};
  // Before the tables exist it is enough to record the slot, because c64mem_build_tables installs
  // it later.
  if (!tables_built) return;
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++)
    if (c64mem_config_table.io_kind[c] == 1) {
      // Just the configurations with normal I/O are redone; the Ultimax ones use the cartridge
      // hooks. The direct pointers are refreshed afterwards because they are derived from the
      // handlers.
      install_io_pages(c);
      for (int page = 0xd0; page <= 0xdf; page++) {
        refresh_read_direct(c, page);
        for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) refresh_store_direct(vb, c, page);
      }
    }
  fetch_window_unsure();
}

// ---- Page handlers

uint8_t c64mem_ram_read(uint16_t addr) { return c64mem_ram[addr]; }
void c64mem_ram_store(uint16_t addr, uint8_t value) { c64mem_ram[addr] = value; }

namespace {

// The charge of bits 6 and 7 is looked at when $01 is read; a clock lowered by the clock
// guard below the start of a fall-off counts as past it.
void port_fall_off() {
  c64mem_pport_t &pp = c64mem_pport;
  uint8_t gone = 0;
  for (int i = 0; i < 2; i++) {
    // Index 0 stands for bit 6 and index 1 for bit 7, each with its own start time.
    const uint8_t bit = static_cast<uint8_t>(0x40 << i);
    if (!(pp.fading & bit)) continue;
    const cpu_clock_t start = pp.fade_start[i];
    if (maincpu_clock < start || maincpu_clock - start >= C64MEM_PORT_FALL_OFF_CYCLES) gone |= bit;
  }
  if (!gone) return;
  pp.fading &= static_cast<uint8_t>(~gone);
  // The stored output bit must be cleared before the update below, which would otherwise find the
  // input still charged and start a new fall-off.
  pp.data_out &= static_cast<uint8_t>(~gone);
  c64mem_cpu_port_update(pp.cassette_sense, 1, 0x17);
}

}  // namespace

uint8_t c64mem_page0_read(uint16_t addr) {
  addr &= 0xff;
  if (addr == 0) return c64mem_pport.dir_read;
  if (addr == 1) {
    // The fall-off is settled first, so the value returned below already has any lapsed bit
    // cleared.
    if (c64mem_pport.fading) port_fall_off();
    return c64mem_pport.data_read;
  }
  if (c64mem_hooks.ext_page0_read) return c64mem_hooks.ext_page0_read(addr);
  return c64mem_ram[addr];
}

void c64mem_page0_store(uint16_t addr, uint8_t value) {
  addr &= 0xff;
  const c64mem_hooks_t &h = c64mem_hooks;
  if (addr <= 1) {
    // The RAM below the port receives whatever the VIC-II left on the bus.
    const uint8_t bus = h.vicii_phi1_value();
    // With the VIC bank elsewhere the video chip cannot see page 0, so the byte goes straight to
    // RAM and the pending video alarms are handled separately.
    if (c64mem_vbank != 0) {
      c64mem_ram[addr] = bus;
      h.c64_handle_video_alarms(maincpu_rmw_active + 1);
    } else if (h.ext_page0_store) {
      h.ext_page0_store(addr, bus);
    } else {
      h.vicii_ram_store(addr, bus);
    }
    if (addr == 0) {
      // An unchanged register skips the reconfiguration; the RAM beneath has been written all the
      // same.
      if (value != c64mem_pport.dir) {
        c64mem_pport.dir = value;
        c64mem_reconfigure();
      }
    } else if (value != c64mem_pport.data) {
      c64mem_pport.data = value;
      c64mem_reconfigure();
    }
    return;
  }
  // Page 0 goes through the video chip's handler just in bank 0, and an expansion that replaces
  // page 0 comes before it.
  if (c64mem_vbank != 0)
    c64mem_ram[addr] = value;
  else if (h.ext_page0_store)
    h.ext_page0_store(addr, value);
  else
    h.vicii_ram_store(addr, value);
}

void c64mem_page_ff_store(uint16_t addr, uint8_t value) {
  // Page $FF belongs to VIC bank 3, so the bank is tested here and one handler can serve all four
  // store tables.
  if (c64mem_vbank == 3)
    c64mem_hooks.vicii_ram_store_idle(addr, value);
  else
    c64mem_ram[addr] = value;
  // A write to $FF00 can start a waiting REU transfer. The call follows the store, so the transfer
  // finds the new byte in memory.
  if (addr == 0xff00) c64mem_hooks.reu_dma(-1);
}

uint8_t c64mem_chargen_read(uint16_t addr) { return c64mem_chargen_rom[addr & 0xfff]; }

uint8_t c64mem_color_ram_read(uint16_t addr) {
  // Colour RAM is four bits wide and the upper half comes from the bus: bus $A7 and a cell of $05
  // read as $A5.
  return static_cast<uint8_t>((c64mem_hooks.vicii_read_phi1() & 0xf0) |
                              c64mem_color_ram[addr & 0x3ff]);
}
void c64mem_color_ram_store(uint16_t addr, uint8_t value) {
  // The upper half is kept at zero because the read ORs the cell in without masking it.
  c64mem_color_ram[addr & 0x3ff] = value & 0x0f;
}

uint8_t c64mem_basic_read(uint16_t addr) { return c64mem_basic_rom[addr & 0x1fff]; }
uint8_t c64mem_kernal_read(uint16_t addr) { return c64mem_kernal_rom[addr & 0x1fff]; }

uint8_t c64mem_trap_rom_read(uint16_t addr) {
  return addr >= 0xe000 ? c64mem_kernal_trap_rom[addr & 0x1fff] : 0;
}
void c64mem_trap_rom_store(uint16_t addr, uint8_t value) {
  if (addr >= 0xe000) c64mem_kernal_trap_rom[addr & 0x1fff] = value;
}

uint8_t c64mem_rom_read(uint16_t addr) {
  if (addr >= 0xa000 && addr <= 0xbfff) return c64mem_basic_rom[addr & 0x1fff];
  if (addr >= 0xd000 && addr <= 0xdfff) return c64mem_chargen_rom[addr & 0xfff];
  if (addr >= 0xe000) return c64mem_kernal_rom[addr & 0x1fff];
  return 0;
}
void c64mem_rom_store(uint16_t addr, uint8_t value) {
  if (addr >= 0xa000 && addr <= 0xbfff)
    c64mem_basic_rom[addr & 0x1fff] = value;
  else if (addr >= 0xd000 && addr <= 0xdfff) {
    c64mem_chargen_rom[addr & 0xfff] = value;
    // Stores into the character ROM are counted, unlike those into the other two ROMs.
    c64mem_chargen_rom_writes++;
  } else if (addr >= 0xe000)
    c64mem_kernal_rom[addr & 0x1fff] = value;
}

uint8_t c64mem_watch_read(uint16_t addr) {
  mon_note_load_access(addr, MON_SPACE_COMPUTER);
  // Goes to the configuration's own table; the current table holds this very function while
  // watching, so using it would recurse without end.
  return read_tab[c64mem_config][addr >> 8](addr);
}
void c64mem_watch_store(uint16_t addr, uint8_t value) {
  mon_note_store_access(addr, MON_SPACE_COMPUTER);
  store_tab[c64mem_vbank][c64mem_config][addr >> 8](addr, value);
}

// ---- The main CPU's handler calls

namespace {

c64mem_call_t call_result(uint8_t value) {
  cpu_clock_t clock;
  maincpu_loop_t loop;
  // A handler may move the clock or the next event, so both are loaded again and returned with the
  // value; the caller must continue from these and not from its old copies.
  maincpu_loop_load(clock, loop);
  return {clock, loop.boundary_clk, value};
}

// The plain cases of a store above $01 in page 0; false when the handler must run.
bool page0_store_plain(uint8_t addr, uint8_t value) {
  const c64mem_hooks_t &h = c64mem_hooks;
  // The port registers and an expansion's page 0 have effects beyond the RAM byte, so the full
  // handler must run.
  if (addr <= 1 || h.ext_page0_store) return false;
  if (c64mem_page0_store_direct != C64MEM_VICII_PAGE) {
    c64mem_page0_store_direct[addr] = value;
    return true;
  }
  // With the video chip watching, the byte may be written directly only if the check against the
  // clock and the next alarm allows it.
  if (!c64mem_vicii_store_is_plain(maincpu_clock, maincpu_alarms->next_clk)) return false;
  c64mem_vicii_store_ram[addr] = value;
  return true;
}

}  // namespace

c64mem_call_t c64mem_cpu_read_call(uint32_t addr, cpu_clock_t clock) {
  // The clock is published before the handler runs, because handlers read maincpu_clock to know
  // when the access happens.
  maincpu_clock = clock;
  // The address is wider than 16 bits on purpose: $10005 selects entry 256, and the cast hands the
  // handler $0005.
  return call_result(c64mem_read_tab_cur[addr >> 8](static_cast<uint16_t>(addr)));
}

c64mem_call_t c64mem_cpu_store_call(uint32_t addr, uint8_t value, cpu_clock_t clock) {
  maincpu_clock = clock;
  // Page 0 reached through its handler in the table (read-modify-write, absolute and
  // indexed stores) has the plain cases of the zero-page store.
  const bool plain = addr < 0x100 && c64mem_store_tab_cur[0] == c64mem_page0_store &&
                     page0_store_plain(static_cast<uint8_t>(addr), value);
  if (!plain) c64mem_store_tab_cur[addr >> 8](static_cast<uint16_t>(addr), value);
  return call_result(0);
}

c64mem_call_t c64mem_cpu_read_zp_call(uint8_t addr, cpu_clock_t clock) {
  maincpu_clock = clock;
  return call_result(c64mem_page0_read(addr));
}

c64mem_call_t c64mem_cpu_store_zp_call(uint8_t addr, uint8_t value, cpu_clock_t clock) {
  maincpu_clock = clock;
  c64mem_page0_store(addr, value);
  return call_result(0);
}

// ---- Tables

void c64mem_limits_fill_standard(void) { fill_limits(0); }
void c64mem_limits_fill_low(void) { fill_limits(1); }
void c64mem_limits_clear(void) { fill_limits(2); }

// Builds every table from the installed hooks, then puts the port and cartridge lines in their
// starting state. Hooks copied into the tables, such as the video chip's store handlers, must be
// installed before this call, since a later change to the hook structure does not reach the
// tables.
void c64mem_build_tables(void) {
  const c64mem_hooks_t &h = c64mem_hooks;
  fetch_window_unsure();
  c64mem_limits_fill_standard();
  for (int page = 0; page < C64MEM_NUM_PAGES; page++) {
    watch_read_tab[page] = c64mem_watch_read;
    watch_store_tab[page] = c64mem_watch_store;
  }
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    read_tab[c][0] = c64mem_page0_read;
    set_store_all_banks(c, 0, c64mem_page0_store);
    base_tab[c][0] = c64mem_ram;
    for (int page = 1; page <= 0xfe; page++) {
      base_tab[c][page] = c64mem_ram + page * 256;
      read_tab[c][page] = c64mem_ram_read;
      for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) {
        c64mem_store_func_t s = c64mem_ram_store;
        // A VIC bank is 64 pages, so page >> 6 is the bank a page lies in. Page $7F is in bank 1
        // with offset $3F and gets the idle handler; page $39 in bank 0 gets the ECM one. These
        // two pages hold the bytes the video chip fetches when idle, at offsets $3FFF and $39FF.
        if ((page >> 6) == vb) {
          if ((page & 0x3f) == 0x39)
            s = h.vicii_ram_store_idle_ecm;
          else if ((page & 0x3f) == 0x3f)
            s = h.vicii_ram_store_idle;
          else
            s = h.vicii_ram_store;
        }
        store_tab[vb][c][page] = s;
      }
    }
    read_tab[c][0xff] = c64mem_ram_read;
    base_tab[c][0xff] = c64mem_ram + 0xff00;
    set_store_all_banks(c, 0xff, c64mem_page_ff_store);
    if (chargen_config(c))
      for (int page = 0xd0; page <= 0xdf; page++) {
        read_tab[c][page] = c64mem_chargen_read;
        base_tab[c][page] = c64mem_chargen_rom + (page & 0x0f) * 256;
      }
  }
  setup_configs();
  copy_wrap_entries();
  c64mem_config = 7;
  tables_built = true;
  // Direct pointers are derived from the handlers, so this follows the last change to the tables,
  // and select_tables then has finished rows to point at.
  refresh_all_direct();
  select_tables();
  h.expert_setup();
  h.vicii_set_chargen_mask(0x7000, 0x1000);
  c64mem_cpu_port_reset();
  c64mem_game = 0;
  c64mem_exrom = 0;
  c64mem_reconfigure();
  // The cartridge comes after the neutral state above, so a mode it sets is not overwritten by it.
  // The expansion hooks below likewise start from finished tables.
  h.cart_initial_mode();
  c64mem_stack_page = c64mem_ram + 0x100;
  h.ramcart_setup();
  h.plus60k_setup();
  h.plus256k_setup();
  h.c256k_setup();
  h.mmc64_setup();
}

namespace {

// The window of the last jump's page in the current tables.
void anchor_fetch_window() {
  maincpu_window_unsure();
  if (!fetch_base_loc) return;
  const uint32_t j = maincpu_window.last_jump_pc & 0xffff;
  // Page 0 can be replaced by a hook or an expansion, so its window has its own function.
  if ((j >> 8) == 0) {
    c64mem_page0_fetch_window(j, fetch_base_loc, fetch_limit_loc);
    return;
  }
  uint8_t *b = base_tab[c64mem_config][j >> 8];
  *fetch_base_loc = b ? reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(b) -
                                                          (j & 0xff00))
                      : nullptr;
  *fetch_limit_loc = b ? limit_tab[c64mem_config][j >> 8] : -1;
}

}  // namespace

void c64mem_reconfigure(void) {
  // Port bits that are inputs count as 1. With direction $2F and data $37 the low bits give 7;
  // data $36 gives 6, which hides BASIC and keeps the KERNAL and I/O.
  c64mem_config = (((~c64mem_pport.dir) | c64mem_pport.data) & 7) | (c64mem_exrom ? 8 : 0) |
                  (c64mem_game ? 16 : 0);
  c64mem_cpu_port_update(c64mem_pport.cassette_sense, 1, 0x17);
  watch_active = mon_watch_read_list[MON_SPACE_COMPUTER] != nullptr ||
                 mon_watch_store_list[MON_SPACE_COMPUTER] != nullptr;
  // Has to follow the new configuration and watch flag, as it picks the tables by them; the fetch
  // window in turn is read from the configuration chosen.
  select_tables();
  anchor_fetch_window();
}

void c64mem_set_read_hook(int config, int page, c64mem_read_func_t handler) {
  if (config < 0 || config >= C64MEM_NUM_CONFIGS || page < 0 || page >= C64MEM_NUM_PAGES) return;
  read_tab[config][page] = handler;
  refresh_read_direct(config, page);
  // Entry 256 is a copy of entry 0 and has to receive the same handler.
  if (page == 0) {
    read_tab[config][256] = handler;
    refresh_read_direct(config, 256);
    // Code running in page 0 fetches through the new handler from its next byte on.
    anchor_fetch_window();
  }
}

void c64mem_set_write_hook(int config, int page, c64mem_store_func_t handler) {
  if (config < 0 || config >= C64MEM_NUM_CONFIGS || page < 0 || page >= C64MEM_NUM_PAGES) return;
  // The hook replaces the entry for all VIC banks, including those where the video chip's handler
  // was in place.
  for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) {
    store_tab[vb][config][page] = handler;
    refresh_store_direct(vb, config, page);
    if (page == 0) {
      store_tab[vb][config][256] = handler;
      refresh_store_direct(vb, config, 256);
    }
  }
  if (page == 0) select_tables();  // the read-modify-write store of page 0 follows its entry
}

void c64mem_set_read_base(int config, int page, uint8_t *base) {
  if (config < 0 || config >= C64MEM_NUM_CONFIGS || page < 0 || page >= C64MEM_NUM_PAGES) return;
  base_tab[config][page] = base;
  // Code may be running from the page whose base has just changed, so the present window and the
  // cached runs cannot be kept.
  fetch_window_unsure();
}

int c64mem_write_hook_is_ram(int vbank, int config, int page) {
  if (vbank < 0 || vbank >= C64MEM_NUM_VBANKS || config < 0 || config >= C64MEM_NUM_CONFIGS ||
      page < 0 || page >= C64MEM_NUM_PAGES)
    return 0;
  // Recognises the handlers that end in ordinary RAM, the page $FF one included. The standard page
  // 0 handler is not among them, so page 0 normally answers 0.
  const c64mem_store_func_t f = store_tab[vbank][config][page];
  const c64mem_hooks_t &h = c64mem_hooks;
  return f == c64mem_ram_store || f == c64mem_page_ff_store || f == h.vicii_ram_store ||
         f == h.vicii_ram_store_idle || f == h.vicii_ram_store_idle_ecm;
}

c64mem_read_func_t c64mem_get_read_hook(int config, int page) {
  // The getters force their arguments into range, with a bad page read as page 0, whereas the
  // setters ignore a bad call.
  return read_tab[config & 31][page < 0 || page > 256 ? 0 : page];
}
c64mem_store_func_t c64mem_get_write_hook(int vbank, int config, int page) {
  return store_tab[vbank & 3][config & 31][page < 0 || page > 256 ? 0 : page];
}
int c64mem_get_limit(int config, int page) {
  return limit_tab[config & 31][page < 0 || page > 256 ? 0 : page];
}
uint8_t *c64mem_get_read_base(int config, int page) {
  return base_tab[config & 31][page < 0 || page > 256 ? 0 : page];
}

void c64mem_set_vic_bank(int bank) {
  c64mem_vbank = bank & 3;
  // The store tables are switched before the video chip is told of the bank.
  select_tables();
  c64mem_hooks.vicii_set_vbank(c64mem_vbank);
}

void c64mem_set_cart_direct(uint8_t *roml, uint8_t *romh) {
  // The same pair of pointers returns at once and saves refreshing many entries.
  if (roml == cart_roml_direct && romh == cart_romh_direct) return;
  cart_roml_direct = roml;
  cart_romh_direct = romh;
  if (!tables_built) return;
  // Only the configurations that show ROML or ROMH have such pages.
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    if (c64mem_config_table.roml[c])
      for (int page = 0x80; page < 0xa0; page++) refresh_read_direct(c, page);
    if (c64mem_config_table.romh[c]) {
      const int first = c64mem_config_table.romh_page[c];
      for (int page = first; page < first + 0x20; page++) refresh_read_direct(c, page);
    }
  }
}

void c64mem_watch_switch(int flag) {
  watch_active = flag != 0;
  select_tables();
  anchor_fetch_window();  // page 0's window goes with its handler
}

void c64mem_set_fetch_window(const uint8_t **base, int *limit) {
  fetch_base_loc = base;
  fetch_limit_loc = limit;
}

// ---- Accesses

uint8_t c64mem_read_byte(uint16_t addr) { return c64mem_read_tab_cur[addr >> 8](addr); }
void c64mem_store_byte(uint16_t addr, uint8_t value) { c64mem_store_tab_cur[addr >> 8](addr, value); }
uint8_t c64mem_read_plain_config(uint16_t addr) {
  // Dropping the cartridge bits reads as if both cartridge lines were 0. The configuration's table
  // is used directly, so the watch handlers are bypassed.
  return read_tab[c64mem_config & 7][addr >> 8](addr);
}
void c64mem_store_plain_config(uint16_t addr, uint8_t value) {
  store_tab[c64mem_vbank][c64mem_config & 7][addr >> 8](addr, value);
}

// ---- Processor port

void c64mem_cpu_port_update(int sense, int second_input, uint8_t pullup_mask) {
  // Works out what $01 reads as from the direction, the data and the outside lines. With direction
  // $2F, data $37, an earlier output of $3F and pull-ups $17, data_out and data_read both become
  // $37; with the cassette sense set, bit 4 is an input pulled low and the result is $27.
  c64mem_pport_t &pp = c64mem_pport;
  // Output bits take the data register and input bits keep the level last driven, which is how
  // bits 6 and 7 can hold a charge.
  pp.data_out = static_cast<uint8_t>((~pp.dir & pp.data_out) | (pp.dir & pp.data));
  // An input bit 6 or 7 still charged starts to fall off when it is let go.
  const uint8_t charged = static_cast<uint8_t>(~pp.dir & pp.data_out & 0xc0);
  for (int i = 0; i < 2; i++) {
    const uint8_t bit = static_cast<uint8_t>(0x40 << i);
    // The start time is taken once, when the bit is first left charged; setting it on each update
    // would put off the fall-off with every call.
    if ((charged & bit) && !(pp.fading & bit)) pp.fade_start[i] = maincpu_clock;
  }
  pp.fading = charged;
  pp.data_read = static_cast<uint8_t>((~pp.dir | pp.data) & (pp.data_out | pullup_mask));
  if ((pullup_mask & 0x40) && !second_input) pp.data_read &= ~0x40;
  if (!(pp.dir & 0x20)) pp.data_read &= ~0x20;
  if (sense && !(pp.dir & 0x10)) pp.data_read &= ~0x10;
  const uint8_t m = pp.dir & pp.data & 0x20;
  // The datasette is told of changes only. The motor is active low, so a clear m is passed on as
  // 1.
  if (m != pp.prev_motor) {
    pp.prev_motor = m;
    c64mem_hooks.datasette_motor_line(m ? 0 : 1);
  }
  const uint8_t w = (~pp.dir | pp.data) & 0x08;
  if (w != pp.prev_write) {
    pp.prev_write = w;
    c64mem_hooks.datasette_write_line(w);
  }
  pp.dir_read = pp.dir;
}

void c64mem_cpu_port_reset(void) {
  // Sets the register values without switching tables or informing the datasette, so the caller
  // follows it with c64mem_reconfigure, as c64mem_build_tables does.
  c64mem_pport.data = 0x3f;
  c64mem_pport.data_out = 0x3f;
  c64mem_pport.data_read = 0x3f;
  c64mem_pport.dir = 0;
  c64mem_pport.dir_read = 0;
  c64mem_pport.fading = 0;
}

void c64mem_cassette_sense(int sense) {
  c64mem_pport.cassette_sense = sense;
  // The sense line shows in bit 4 of $01, and this recomputes that value.
  c64mem_reconfigure();
}

// ---- Misc

void c64mem_power_on_fill(void) {
  ram_fill_powerup_pattern(c64mem_ram, C64_RAM_SIZE);
  if (c64mem_hooks.cart_ram) std::memset(c64mem_hooks.cart_ram, 0xff, 0x8000);
}

int c64mem_kernal_visible(uint32_t addr) {
  // Outside the KERNAL configurations, the Ultimax ones included, the answer is 0 even for $E000
  // and above.
  return addr >= 0xe000 && kernal_config(c64mem_config);
}

void c64mem_basic_bounds_get(uint16_t *start, uint16_t *end) {
  // Little-endian zero-page pointers: bytes $01 and $08 in $2B and $2C give $0801. They are taken
  // straight from RAM, without running any page handler.
  if (start) *start = static_cast<uint16_t>(c64mem_ram[0x2b] | (c64mem_ram[0x2c] << 8));
  if (end) *end = static_cast<uint16_t>(c64mem_ram[0x2d] | (c64mem_ram[0x2e] << 8));
}

void c64mem_basic_bounds_set(uint16_t start, uint16_t end) {
  const uint8_t sl = start & 0xff, sh = start >> 8, el = end & 0xff, eh = end >> 8;
  c64mem_ram[0x2b] = c64mem_ram[0xac] = sl;
  c64mem_ram[0x2c] = c64mem_ram[0xad] = sh;
  // The starts of variables and arrays and the end of arrays all get the program's end, so BASIC
  // sees a program with no variables left over from before.
  c64mem_ram[0x2d] = c64mem_ram[0x2f] = c64mem_ram[0x31] = c64mem_ram[0xae] = el;
  c64mem_ram[0x2e] = c64mem_ram[0x30] = c64mem_ram[0x32] = c64mem_ram[0xaf] = eh;
}

void c64mem_color_ram_copy_out(uint8_t *buffer) {
  std::memcpy(buffer, c64mem_color_ram, C64_COLOR_RAM_SIZE);
}
void c64mem_color_ram_copy_in(const uint8_t *buffer) {
  // Copied byte by byte to clear the upper halves, which c64mem_color_ram_read relies on.
  for (int i = 0; i < C64_COLOR_RAM_SIZE; i++) c64mem_color_ram[i] = buffer[i] & 0x0f;
}

// ---- Monitor view

namespace {
const char *const kBankNames[] = {"default", "cpu", "ram", "rom", "io", "cart", nullptr};
// Pairs with kBankNames by position, so the two lists must be kept in step; "default" and "ram"
// both mean bank 1.
const int kBankNumbers[] = {1, 0, 1, 2, 3, 4};

const c64mem_io_slot_t &io_slot_of(uint16_t addr) {
  const int page = addr >> 8;
  if (page <= 0xd3) return c64mem_hooks.io[C64MEM_IO_VICII];
  if (page <= 0xd7) return c64mem_hooks.io[C64MEM_IO_SID];
  if (page == 0xdc) return c64mem_hooks.io[C64MEM_IO_CIA1];
  if (page == 0xdd) return c64mem_hooks.io[C64MEM_IO_CIA2];
  if (page == 0xde) return c64mem_hooks.io[C64MEM_IO_IO1];
  // Whatever is not matched above ends up here, so callers deal with colour RAM before asking for
  // a slot.
  return c64mem_hooks.io[C64MEM_IO_IO2];
}
bool is_color_ram(uint16_t addr) { return addr >= 0xd800 && addr <= 0xdbff; }
bool is_io(uint16_t addr) { return addr >= 0xd000 && addr <= 0xdfff; }

uint8_t rom_bank_read(uint16_t addr) {
  if (addr >= 0xa000 && addr <= 0xbfff) return c64mem_basic_rom[addr & 0x1fff];
  if (is_io(addr)) return c64mem_chargen_rom[addr & 0xfff];
  if (addr >= 0xe000) return c64mem_kernal_rom[addr & 0x1fff];
  // Addresses without a ROM show the RAM, so the bank can be read over the full range.
  return c64mem_ram[addr];
}
uint8_t cart_bank_read(uint16_t addr) {
  if (addr >= 0x8000 && addr <= 0x9fff)
    return c64mem_hooks.cart_roml_image ? c64mem_hooks.cart_roml_image[addr & 0x1fff] : 0xff;
  if (addr >= 0xa000 && addr <= 0xbfff)
    return c64mem_hooks.cart_romh_image ? c64mem_hooks.cart_romh_image[addr & 0x1fff] : 0xff;
  return rom_bank_read(addr);
}
}  // namespace

const char **c64mem_monitor_banks(void) { return const_cast<const char **>(kBankNames); }

int c64mem_monitor_bank_by_name(const char *name) {
  if (!name) return -1;
  for (int i = 0; kBankNames[i]; i++)
    if (std::strcmp(kBankNames[i], name) == 0) return kBankNumbers[i];
  return -1;
}

uint8_t c64mem_monitor_bank_read(int bank, uint16_t addr) {
  switch (bank) {
    case 0: return c64mem_read_byte(addr);
    case 2: return rom_bank_read(addr);
    case 3: return is_io(addr) ? c64mem_monitor_io_read(addr) : cart_bank_read(addr);
    case 4: return cart_bank_read(addr);
    // Bank 1 is plain RAM, and so is any unknown number.
    default: return c64mem_ram[addr];
  }
}

uint8_t c64mem_monitor_bank_peek(int bank, uint16_t addr) {
  // Just the I/O area of bank 3 has a peek of its own; the rest goes through the ordinary bank
  // read.
  if (bank == 3 && is_io(addr)) return c64mem_monitor_io_peek(addr);
  return c64mem_monitor_bank_read(bank, addr);
}

void c64mem_monitor_bank_store(int bank, uint16_t addr, uint8_t value) {
  const bool rom_range = (addr >= 0xa000 && addr <= 0xbfff) || addr >= 0xd000;
  // Stores other than the CPU's view reach RAM behind the video chip's back: lines it has
  // yet to draw are drawn first, from memory as it was at their ends.
  if (bank != 0) c64mem_hooks.vicii_catch_up_for_read();
  switch (bank) {
    case 0: c64mem_store_byte(addr, value); return;
    case 2:
      // A store into a ROM address of this bank is dropped, leaving both the ROM and the RAM
      // beneath unchanged.
      if (!rom_range) c64mem_ram[addr] = value;
      return;
    case 3:
      if (is_io(addr))
        c64mem_monitor_io_store(addr, value);
      else if (!rom_range)
        c64mem_ram[addr] = value;
      return;
    default: c64mem_ram[addr] = value; return;
  }
}

uint8_t c64mem_monitor_io_read(uint16_t addr) {
  if (!is_io(addr)) return 0xff;
  if (is_color_ram(addr)) return c64mem_color_ram_read(addr);
  return io_slot_of(addr).read(addr);
}

uint8_t c64mem_monitor_io_peek(uint16_t addr) {
  if (!is_io(addr)) return 0xff;
  if (is_color_ram(addr)) return c64mem_color_ram_read(addr);
  const int page = addr >> 8;
  // I/O1 and I/O2 have no side-effect-free read: the devices answer as on a real read.
  if (page == 0xde || page == 0xdf) return io_slot_of(addr).read(addr);
  return io_slot_of(addr).peek(addr);
}

void c64mem_monitor_io_store(uint16_t addr, uint8_t value) {
  if (!is_io(addr)) return;
  if (is_color_ram(addr))
    c64mem_color_ram_store(addr, value);
  else
    io_slot_of(addr).store(addr, value);
}

void *c64mem_monitor_io_regions(void) {
  void *list = nullptr;
  // Each call builds a new list, and the hook at the end adds the regions of whatever sits in the
  // I/O area.
  mon_ioregion_append(&list, "VIC-II", 0xd000, 0xd02e);
  mon_ioregion_append(&list, "SID", 0xd400, 0xd41f);
  mon_ioregion_append(&list, "CIA1", 0xdc00, 0xdc0f);
  mon_ioregion_append(&list, "CIA2", 0xdd00, 0xdd0f);
  c64mem_hooks.ioarea_monitor_regions(&list);
  return list;
}

void c64mem_screen_geometry(uint16_t *address, uint8_t *rows, uint8_t *columns) {
  const uint8_t port_a = c64mem_hooks.io[C64MEM_IO_CIA2].peek(0xdd00);
  const uint8_t d018 = c64mem_hooks.io[C64MEM_IO_VICII].peek(0xd018);
  // The bank bits are inverted, and the upper half of $D018 counts in steps of 1K. Port A $97 and
  // $D018 $14 give 0 * $4000 + $10 * 64, which is $0400.
  if (address) *address = static_cast<uint16_t>(((~port_a) & 3) * 0x4000 + (d018 & 0xf0) * 64);
  if (rows) *rows = 25;
  if (columns) *columns = 40;
}

// ---- Snapshot

namespace {

bool snapshot_hooks_said = false;
void snapshot_hooks_say() { log_component_absent(&snapshot_hooks_said, "ROM and memory-expansion snapshot modules"); }
// Returns 0, which counts as success, so a snapshot goes on when no module handler is installed.
int no_module(snapshot_file_t *) {
  snapshot_hooks_say();
  return 0;
}
int not_enabled(void) {
  snapshot_hooks_say();
  return 0;
}
void no_enable(int) { snapshot_hooks_say(); }

}  // namespace

constexpr c64mem_snapshot_hooks_t c64mem_snapshot_hooks_absent = {
    .rom_write = no_module,
    .rom_read = no_module,
    .reu_enabled = not_enabled,
    .reu_write = no_module,
    .reu_read = no_module,
    .reu_set_enabled = no_enable,
    .georam_enabled = not_enabled,
    .georam_write = no_module,
    .georam_read = no_module,
    .georam_set_enabled = no_enable,
};
c64mem_snapshot_hooks_t c64mem_snapshot_hooks = c64mem_snapshot_hooks_absent;

namespace {
constexpr const char *kSnapName = "C64MEM";
constexpr uint8_t kSnapMajor = 0;
constexpr uint8_t kSnapMinor = 0;

// The module as stored: the processor port, the cartridge lines and the RAM, which the
// writer takes from the machine and the reader gets into a buffer of its own.
struct mem_body_t {
  uint8_t data, dir, exrom, game;
  uint8_t *ram;
  uint8_t data_out, data_read, dir_read;
};

template <class IO>
void mem_fields(IO &io, mem_body_t &b) {
  // Reader and writer share this list, so its order is the stored layout; changing it calls for a
  // new version number, because c64mem_snapshot_read accepts an exact match only.
  io.byte(b.data);
  io.byte(b.dir);
  io.byte(b.exrom);
  io.byte(b.game);
  io.bytes(b.ram, C64_RAM_SIZE);
  io.byte(b.data_out);
  io.byte(b.data_read);
  io.byte(b.dir_read);
}
}  // namespace

int c64mem_snapshot_write(snapshot_file_t *s, int save_roms) {
  const c64mem_pport_t &pp = c64mem_pport;
  mem_body_t b = {pp.data, pp.dir, static_cast<uint8_t>(c64mem_exrom), static_cast<uint8_t>(c64mem_game),
                  c64mem_ram, pp.data_out, pp.data_read, pp.dir_read};
  if (snapshot_write_module(s, kSnapName, kSnapMajor, kSnapMinor,
                            [&](snapshot_writer_t &io) { mem_fields(io, b); }) < 0)
    return -1;
  const c64mem_snapshot_hooks_t &h = c64mem_snapshot_hooks;
  // ROMs are stored on request and expansions when enabled. The first failure ends the writing,
  // with the modules before it already in the file.
  if (save_roms && h.rom_write(s) < 0) return -1;
  if (h.reu_enabled() && h.reu_write(s) < 0) return -1;
  if (h.georam_enabled() && h.georam_write(s) < 0) return -1;
  return 0;
}

int c64mem_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, kSnapName, &major, &minor);
  if (!m) return -1;
  // Once a module has been found, each way out has to finish its handle, this one included.
  if (major != kSnapMajor || minor != kSnapMinor) {
    log_error(LOG_CHANNEL_DEFAULT, "C64MEM: snapshot module version %d.%d not supported.",
              major, minor);
    snapshot_module_finish(m);
    return -1;
  }
  // Everything is read into temporaries first: a short module leaves the machine as it was.
  mem_body_t b = {};
  b.ram = static_cast<uint8_t *>(mem_alloc(C64_RAM_SIZE));
  snapshot_reader_t io(m, major, minor);
  mem_fields(io, b);
  // Checked once after all fields, before the first byte of the machine is changed.
  if (!io.ok()) {
    mem_free(b.ram);
    snapshot_module_finish(m);
    return -1;
  }
  std::memcpy(c64mem_ram, b.ram, C64_RAM_SIZE);
  mem_free(b.ram);
  c64mem_pport.data = b.data;
  c64mem_pport.dir = b.dir;
  // Any nonzero byte becomes 1, the form the lines have elsewhere.
  c64mem_exrom = b.exrom ? 1 : 0;
  c64mem_game = b.game ? 1 : 0;
  c64mem_pport.data_out = b.data_out;
  c64mem_pport.data_read = b.data_read;
  c64mem_pport.dir_read = b.dir_read;
  // The module holds no fall-off times: a charged bit starts its fall-off afresh.
  c64mem_pport.fading = 0;
  // Runs after the port and both cartridge lines are in place, since the configuration, the tables
  // and the fetch window all follow from them.
  c64mem_reconfigure();
  // From here on a failure returns -1 with the RAM and port already replaced.
  if (snapshot_module_finish(m) < 0) return -1;
  const c64mem_snapshot_hooks_t &h = c64mem_snapshot_hooks;
  if (h.rom_read(s) < 0) return -1;
  // An expansion whose module is missing or unreadable is switched off and does not fail the load,
  // unlike the ROM modules above.
  h.reu_set_enabled(h.reu_read(s) == 0);
  h.georam_set_enabled(h.georam_read(s) == 0);
  return 0;
}
