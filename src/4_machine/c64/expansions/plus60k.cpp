// The PLUS60K; see plus60k.hpp.
#include "c64/expansions/plus60k.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/expansion_image.hpp"
#include "c64/expansions/ram_expansion.hpp"
#include "c64/ioarea.hpp"
#include "c64/machine_hooks.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Lets a one-bit register switch $1000-$FFFF between the computer's RAM and a second block of
// $F000 (61440) bytes. plus60k_setup puts handlers into the memory map that test the bank bit on
// each access, so a register store needs no new map. Where stores depend on the VIC bank, the
// earlier handlers are saved and called while the bit is 0. Enabling opens the image and requests
// a hard reset, and the settings, register and handlers share the state `px`.
constexpr size_t kSize = 0xf000;

struct plus60k_state_t {
  int enabled;
  // Either $D040 or $D100; set_base refuses other values.
  int base;
  char *file_name;
  expansion_image_t img;
  // 0 selects the computer's RAM, 1 the expansion's block.
  int bank;
};

plus60k_state_t make_state() {
  plus60k_state_t p = {};
  // Same as the descriptor's factory value, so set_base returns at once when given that default.
  p.base = 0xd100;
  p.img.kind = "PLUS60K";
  p.img.log = LOG_CHANNEL_DEFAULT;
  return p;
}
plus60k_state_t px = make_state();

// The handler the map put on a page whose stores go through the VIC-II (by VIC bank,
// configuration and page): called while the bank bit is 0.
c64mem_store_func_t vicii_stores[C64MEM_NUM_VBANKS][C64MEM_NUM_CONFIGS][256];

int switch_on() {
  px.img.file_name = px.file_name;
  if (expansion_image_switch_on(&px.img, kSize) < 0) return -1;
  log_message(px.img.log, "PLUS60K expansion installed.");
  px.bank = 0;
  return 0;
}

int switch_off() { return expansion_image_switch_off(&px.img); }

// The CPU lines can have one owner, so a second expansion is refused with a message before its
// image is opened. `enabled` follows only after the image was switched, and the reset then has the
// map built for the new state.
int set_enabled(int value, void *) {
  const int on = value ? 1 : 0;
  if (on == px.enabled) return 0;
  if (on) {
    if (const char *owner = cpu_lines_owner("PLUS60K")) {
      char text[80];
      std::snprintf(text, sizeof text, "Resource %s blocked by %s.", "CPU-LINES", owner);
      expansion_port_hooks.report_error(text);
      return -1;
    }
  }
  if (on ? switch_on() < 0 : switch_off() < 0) return -1;
  px.enabled = on;
  maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
  return 0;
}

int set_base(int value, void *) {
  if (value == px.base) return 0;
  if (value != 0xd040 && value != 0xd100) {
    log_message(px.img.log, "Unknown PLUS60K base address $%X.", static_cast<unsigned int>(value));
    return -1;
  }
  // While on, the image is closed and opened again around the change, which also puts the bank bit
  // back to 0 through switch_on.
  if (px.enabled) {
    switch_off();
    px.base = value;
    switch_on();
  } else {
    px.base = value;
  }
  return 0;
}

int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  if (px.file_name && std::strcmp(name, px.file_name) == 0) return 0;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // The image is closed while its `file_name` still points to a live string; the mem_free that
  // follows would leave it dangling.
  if (px.enabled) switch_off();
  mem_free(px.file_name);
  px.file_name = mem_strdup(name);
  px.img.file_name = px.file_name;
  if (px.enabled) switch_on();
  return 0;
}

// Subtracting $1000 maps $1000 to index 0 and $FFFF to $EFFF, the last byte of the block. With the
// bit at 0, the saved handler is looked up by the current VIC bank, configuration and page, the
// same three indices under which plus60k_setup stored it.
void vicii_dispatch_store(uint16_t addr, uint8_t value) {
  if (px.bank && addr >= 0x1000)
    px.img.ram[addr - 0x1000] = value;
  else
    vicii_stores[c64mem_vbank][c64mem_config][addr >> 8](addr, value);
}

uint8_t register_read(uint16_t) { return 0xff; }
uint8_t unused_read(uint16_t addr) { return static_cast<uint8_t>(addr >> 8); }
void unused_store(uint16_t, uint8_t) {}

// Page $D0 with the register at $D040: the VIC-II, the register, nothing.
uint8_t d0_read(uint16_t addr) {
  // Splits the page into four 64-byte slices: $D03F gives 0, $D040 gives 1, $D080 gives 2. The
  // VIC-II therefore answers only in the first slice, and its repeats higher in the page
  // disappear.
  const unsigned int slice = (addr >> 6) & 3;
  if (slice == 0) return c64mem_hooks.io[C64MEM_IO_VICII].read(addr);
  return slice == 1 ? 0xff : unused_read(addr);
}
// Stores to slices 2 and 3 ($D080-$D0FF) are dropped.
void d0_store(uint16_t addr, uint8_t value) {
  const unsigned int slice = (addr >> 6) & 3;
  if (slice == 0)
    c64mem_hooks.io[C64MEM_IO_VICII].store(addr, value);
  else if (slice == 1)
    plus60k_register_store(addr, value);
}

}  // namespace

namespace {

// The bases the menu offers.
constexpr ram_expansion_choice_t kMenuBases[] = {{0xd040, "$_D040"}, {0xd100, "$D_100"}};

}  // namespace

constinit const ram_expansion_t plus60k_expansion = {
    .setting = "PLUS60K",
    .option = "plus60k",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &px.enabled,
    .set_enabled = set_enabled,
    .file_name = &px.file_name,
    .set_file_name = set_filename,
    .amount = {.suffix = "base",
               .factory = 0xd100,
               .value = &px.base,
               .set = set_base,
               .option_arg = "<base address>",
               .option_help = "Base address of the PLUS60K expansion",
               .menu_label = "PLUS60K _base:",
               .menu_help = "Select the base address of the PLUS60K RAM Expansion",
               .menu_title = "PLUS60K base",
               .value_format = "$%X",
               .value_width = 7,
               .choice_text = "The PLUS60K at $%X",
               .choices = kMenuBases,
               .choice_count = static_cast<int>(std::size(kMenuBases))},
    .enable_help = "Enable the PLUS60K RAM expansion",
    .disable_help = "Disable the PLUS60K RAM expansion",
    .image_help = "Specify name of PLUS60K image",
    .menu_entry = "PLUS_60K settings...",
    .menu_title = "PLUS60K settings",
    .menu_device = "The PLUS60K",
    .enable_label = "_Enable PLUS60K:",
    .enable_menu_help = "Emulate PLUS60K RAM Expansion",
    .image_label = "PLUS60K _image file:",
    .image_menu_help = "Select the PLUS60K image file",
    .image_prompt = "Change PLUS60K image name",
};

int plus60k_resources_register(void) {
  // Allocated even when empty, since set_filename frees the previous name before putting in a new
  // one.
  px.file_name = mem_strdup("");
  px.img.file_name = px.file_name;
  return ram_expansion_resources_register(&plus60k_expansion);
}

void plus60k_resources_release(void) {
  mem_free(px.file_name);
  px.file_name = nullptr;
  px.img.file_name = nullptr;
}

int plus60k_options_register(void) { return ram_expansion_options_register(&plus60k_expansion); }
void plus60k_open_log(void) { px.img.log = log_open("PLUS60"); }
void plus60k_reset(void) { px.bank = 0; }

void plus60k_shutdown(void) {
  if (px.enabled) set_enabled(0, nullptr);
}

// Falls back to the computer's RAM when the bit is 0, the address is below $1000 or there is no
// block.
uint8_t plus60k_ram_read(uint16_t addr) {
  return (px.bank && addr >= 0x1000 && px.img.ram) ? px.img.ram[addr - 0x1000] : c64mem_ram[addr];
}

void plus60k_ram_store(uint16_t addr, uint8_t value) {
  if (px.bank && addr >= 0x1000 && px.img.ram)
    px.img.ram[addr - 0x1000] = value;
  else
    c64mem_ram[addr] = value;
}

// Only bit 7 counts: $80 selects the expansion, $7F the computer's RAM.
void plus60k_register_store(uint16_t, uint8_t value) { px.bank = value >> 7; }

// Repeats the condition of plus60k_ram_read and plus60k_ram_store; a change to one has to be made
// in all three.
int plus60k_ram_selected(uint16_t addr) { return px.bank && addr >= 0x1000 && px.img.ram ? 1 : 0; }

void plus60k_setup(void) {
  if (!px.enabled || !px.img.ram) return;
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    // Starts at page $10, as $0000-$0FFF belongs to the computer's RAM in both banks.
    for (int page = 0x10; page <= 0xff; page++) {
      if (c64mem_get_read_hook(c, page) == c64mem_ram_read) c64mem_set_read_hook(c, page, plus60k_ram_read);
      // One shared store handler will do only if the page has the plain RAM store in every VIC
      // bank; a single different bank sends the page to the dispatcher path below.
      bool plain = true;
      for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++)
        if (c64mem_get_write_hook(vb, c, page) != c64mem_ram_store) plain = false;
      if (plain) {
        c64mem_set_write_hook(c, page, plus60k_ram_store);
        continue;
      }
      // A page with a non-RAM store handler in some VIC bank, such as I/O, is left alone.
      bool ram = true;
      for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++)
        if (!c64mem_write_hook_is_ram(vb, c, page)) ram = false;
      if (!ram) continue;
      // VIC-II stores (and page $FF with its $FF00 trigger) differ by VIC bank: each keeps
      // its own handler for bank 0 behind one dispatcher.
      for (int vb = 0; vb < C64MEM_NUM_VBANKS; vb++) vicii_stores[vb][c][page] = c64mem_get_write_hook(vb, c, page);
      // Must follow the saving loop: otherwise the table would record the dispatcher itself, and a
      // store with the bit at 0 would call it without end.
      c64mem_set_write_hook(c, page, vicii_dispatch_store);
    }
    if (c64mem_config_table.io_kind[c] != 1) continue;
    // At $D100 the register fills the whole of page $D1 and page $D0 is untouched. At $D040 page
    // $D0 is split by d0_read and d0_store, and page $D1 becomes empty.
    if (px.base == 0xd100) {
      c64mem_set_read_hook(c, 0xd1, register_read);
      c64mem_set_write_hook(c, 0xd1, plus60k_register_store);
    } else {
      c64mem_set_read_hook(c, 0xd0, d0_read);
      c64mem_set_write_hook(c, 0xd0, d0_store);
      c64mem_set_read_hook(c, 0xd1, unused_read);
      c64mem_set_write_hook(c, 0xd1, unused_store);
    }
    for (int page = 0xd2; page <= 0xd3; page++) {
      c64mem_set_read_hook(c, page, unused_read);
      c64mem_set_write_hook(c, page, unused_store);
    }
  }
  c64mem_limits_fill_low();
  c64mem_reconfigure();
}

int plus60k_enabled(void) { return px.enabled; }
const uint8_t *plus60k_ram(void) { return px.img.ram; }
