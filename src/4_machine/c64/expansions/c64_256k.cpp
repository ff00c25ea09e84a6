// The 256K expansion; see c64_256k.hpp.
#include "c64/expansions/c64_256k.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/expansion_image.hpp"
#include "c64/expansions/ram_expansion.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/expansions/plus60k.hpp"
#include "c64/ioarea.hpp"
#include "c64/machine_hooks.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Maps the CPU's 64 KB onto a larger block through four byte offsets, which register stores
// recompute and the read and store handlers add to the low 14 address bits. c64_256k_setup puts
// those handlers into the memory map, and stores into the bank on display are handed to the
// VIC-II's own store functions. ck.img.ram is null while the expansion is off, but ck.ram goes on
// pointing at the retired block, so tests for a live expansion use the former. The cpu_lines
// functions choose among the three expansions that replace the computer's RAM.
constexpr size_t kSize = 262144;

struct c256k_state_t {
  int enabled;
  int base;
  char *file_name;
  expansion_image_t img;
  // The block the CPU handlers and the VIC-II use; after switching off it stays valid (as
  // `retired`) until the next switch-off or the release of the settings.
  uint8_t *ram;
  uint8_t *retired;
  uint8_t regs[4];
  // Take the stores to registers 0 and 2 while bit 2 of the control register that follows each of
  // them is clear.
  uint8_t latch0, latch2;
  uint32_t window[4];  // byte offsets of the banks the four windows show
  int cia_vbank;
  int video_bank;      // 16 KB bank the VIC-II sees
};

c256k_state_t make_state() {
  c256k_state_t s = {};
  s.base = 0xdf80;
  s.img.kind = "256K";
  s.img.log = LOG_CHANNEL_DEFAULT;
  return s;
}
c256k_state_t ck = make_state();

bool said = false;
void no_ram_base(uint8_t *) { log_component_absent(&said, "256K expansion video"); }

// The I/O area works from its own copy of these two values, so this has to run after each change
// of the enabled flag, the base or the block.
void sync_io() {
  ioarea_devices.c256k_enabled = ck.enabled && ck.img.ram ? 1 : 0;
  ioarea_devices.c256k_base = static_cast<unsigned int>(ck.base);
}

void point_video() {
  // Register 2's top two bits count in steps of four banks. With $FE and CIA bank 1 this is 1 + 4
  // * 3 = 13, byte offset $34000.
  ck.video_bank = ck.cia_vbank + 4 * (ck.regs[2] >> 6);
  if (ck.img.ram) c64_256k_video_hooks.set_ram_base(ck.img.ram + static_cast<size_t>(ck.video_bank) * 16384);
  // The CIA's bank is already part of the RAM base; leaving it in the memory map as well would
  // count it twice.
  c64mem_set_vic_bank(0);
}

uint8_t page0_read(uint16_t addr);

// Pushes and pulls follow window 0 while the expansion's handlers are in the tables.
void point_stack() {
  // The stack is page 1 of window 0. The comparison leaves the stack pointer alone while other
  // handlers serve page 0.
  if (c64mem_hooks.ext_page0_read == page0_read) c64mem_stack_page = ck.ram + ck.window[0] + 0x100;
}

void set_windows_01(uint8_t v) {
  // The low nibble is the lower window's bank and the high nibble the upper one's: $DC shows bank
  // 12 at $0000 and bank 13 at $4000.
  ck.window[0] = (v & 15u) * 16384;
  ck.window[1] = (v >> 4) * 16384u;
  point_stack();
}
void set_windows_23(uint8_t v) {
  // The stack lies in window 0, so these two windows need no point_stack. Bits 7-6 serve twice, as
  // part of window 3's bank and as the VIC-II's quarter.
  ck.window[2] = (v & 15u) * 16384;
  ck.window[3] = (v >> 4) * 16384u;
}

int switch_on() {
  ck.img.file_name = ck.file_name;
  if (expansion_image_switch_on(&ck.img, kSize) < 0) return -1;
  ck.ram = ck.img.ram;
  log_message(ck.img.log, "256K hack installed.");
  return 0;
}

int switch_off() {
  // A failed image write returns before the VIC-II is moved, so the expansion stays on with its
  // RAM in place.
  if (expansion_image_switch_off_retired(&ck.img, &ck.retired) < 0) return -1;
  c64_256k_video_hooks.set_ram_base(c64mem_ram);
  return 0;
}

int set_enabled(int value, void *) {
  const int on = value ? 1 : 0;
  // Storing the present value again must not allocate a new block or reset the machine.
  if (on == ck.enabled) return 0;
  if (on) {
    if (const char *owner = cpu_lines_owner("256K")) {
      char text[80];
      std::snprintf(text, sizeof text, "Resource %s blocked by %s.", "CPU-LINES", owner);
      expansion_port_hooks.report_error(text);
      return -1;
    }
  }
  if (on ? switch_on() < 0 : switch_off() < 0) return -1;
  ck.enabled = on;
  // Reads ck.enabled, so it follows the assignment. The hard reset comes last, when the flag, the
  // I/O area and the CIA hook all agree.
  sync_io();
  c64cia2_vbank_hook = on ? c64_256k_cia2_vbank_store : nullptr;
  maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
  return 0;
}

int set_base(int value, void *) {
  if (value != 0xde00 && value != 0xde80 && value != 0xdf00 && value != 0xdf80) {
    log_message(ck.img.log, "Unknown 256K base %X.", static_cast<unsigned int>(value));
    return -1;
  }
  ck.base = value;
  sync_io();
  return 0;
}

int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  if (ck.file_name && std::strcmp(name, ck.file_name) == 0) return 0;
  // An empty name means running without an image, so only a real name has to be creatable.
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // Switching off writes the RAM under the old name, so it must come before that string is freed.
  if (ck.enabled) switch_off();
  mem_free(ck.file_name);
  ck.file_name = mem_strdup(name);
  ck.img.file_name = ck.file_name;
  if (ck.enabled) {
    switch_on();
    point_video();
  }
  return 0;
}

// A store into the 16 KB the VIC-II sees goes through the chip's own store, which first
// runs the chip's fetch and draw events that lie before the store's cycle. The chip is
// pointed at that bank with the memory map's VIC bank 0, so its addresses are 14 bits.
void window_store(uint32_t window, uint16_t addr, uint8_t value) {
  const uint32_t bank = ck.window[window];
  const uint32_t vic = static_cast<uint32_t>(ck.video_bank) * 16384;
  // Two windows may show the same bank, so banks are compared, not addresses. The second test
  // makes sure the chip's store really writes to this bank; if it points elsewhere, the byte goes
  // directly into the block below.
  if (bank == vic && c64mem_vicii_store_ram == ck.ram + vic) {
    const c64mem_hooks_t &h = c64mem_hooks;
    const uint16_t a = addr & 0x3fff;
    const unsigned int page = a >> 8;
    // In idle state the VIC-II fetches from $3FFF, or from $39FF in extended colour mode, so
    // stores to these pages have their own handlers. With the displayed bank in window 3, a store
    // to $F900 becomes $3900 and takes the first branch.
    if (page == 0x39)
      h.vicii_ram_store_idle_ecm(a, value);
    else if (page == 0x3f)
      h.vicii_ram_store_idle(a, value);
    else
      h.vicii_ram_store(a, value);
    return;
  }
  ck.ram[bank + (addr & 0x3fff)] = value;
}

uint8_t page0_read(uint16_t addr) { return ck.ram[ck.window[0] + (addr & 0xff)]; }
void page0_store(uint16_t addr, uint8_t value) { window_store(0, addr & 0xff, value); }

}  // namespace

constexpr c64_256k_video_hooks_t c64_256k_video_hooks_absent = {.set_ram_base = no_ram_base};
c64_256k_video_hooks_t c64_256k_video_hooks = c64_256k_video_hooks_absent;

const char *cpu_lines_owner(const char *asking) {
  // The asking expansion is skipped by name, so a caller that passes its own name does not block
  // itself.
  if (std::strcmp(asking, "PLUS60K") != 0 && plus60k_enabled()) return "PLUS60K";
  if (std::strcmp(asking, "256K") != 0 && c64_256k_enabled()) return "256K";
  if (std::strcmp(asking, "PLUS256K") != 0 && plus256k_enabled()) return "PLUS256K";
  return nullptr;
}

uint8_t cpu_lines_ram_read(uint16_t addr) {
  if (plus60k_enabled() && plus60k_ram()) return plus60k_ram_read(addr);
  if (plus256k_enabled() && plus256k_ram()) return plus256k_ram_read(addr);
  if (ck.enabled && ck.img.ram) return c64_256k_ram_read(addr);
  return c64mem_ram[addr];
}

void cpu_lines_ram_store(uint16_t addr, uint8_t value) {
  // An address that the PLUS60K does not select falls through to the later branches, which end at
  // the computer's own RAM.
  if (plus60k_enabled() && plus60k_ram() && plus60k_ram_selected(addr)) {
    plus60k_ram_store(addr, value);
  } else if (plus256k_enabled() && plus256k_ram()) {
    plus256k_ram_store(addr, value);
  } else if (ck.enabled && ck.img.ram) {
    c64_256k_ram_store(addr, value);
  } else if ((addr >> 14) == c64mem_vbank) {
    // The computer's RAM where the VIC-II sees it ($8000-$9FFF holds no idle-byte page).
    c64mem_hooks.vicii_ram_store(addr, value);
  } else {
    c64mem_ram[addr] = value;
  }
}

namespace {

// The bases the menu offers.
constexpr ram_expansion_choice_t kMenuBases[] = {
    {0xde00, "$_DE00-$DE7F"}, {0xde80, "$D_E80-$DEFF"}, {0xdf00, "$DF_00-$DF7F"},
    {0xdf80, "$D_F80-$DFFF"},
};

}  // namespace

// Holds the addresses of ck's fields, not their values, so its users see the current settings.
// constinit makes the compiler insist on constant initialisation, so no start-up order matters.
constinit const ram_expansion_t c64_256k_expansion = {
    .setting = "C64_256K",
    .option = "256k",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &ck.enabled,
    .set_enabled = set_enabled,
    .file_name = &ck.file_name,
    .set_file_name = set_filename,
    .amount = {.suffix = "base",
               .factory = 0xdf80,
               .value = &ck.base,
               .set = set_base,
               .option_arg = "<base address>",
               .option_help = "Base address of the 256K expansion",
               .menu_label = "256K _base:",
               .menu_help = "Select the base of the 256K RAM Expansion",
               .menu_title = "256K base",
               .value_format = "%X-%X",
               .value_span = 127,
               .value_width = 11,
               .choice_text = "The 256K expansion at $%X",
               .choices = kMenuBases,
               .choice_count = static_cast<int>(std::size(kMenuBases))},
    .enable_help = "Enable the 256K RAM expansion",
    .disable_help = "Disable the 256K RAM expansion",
    .image_help = "Specify name of 256K image",
    .menu_entry = "_256K settings...",
    .menu_title = "256K settings",
    .menu_device = "The 256K expansion",
    .enable_label = "_Enable 256K:",
    .enable_menu_help = "Emulate 256K RAM Expansion",
    .image_label = "256K _image file:",
    .image_menu_help = "Select the 256K image file",
    .image_prompt = "Change 256K image name",
};

int c64_256k_resources_register(void) {
  ck.file_name = mem_strdup("");
  // Borrows the string that ck.file_name owns; the two must be changed together or this one would
  // dangle.
  ck.img.file_name = ck.file_name;
  sync_io();
  return ram_expansion_resources_register(&c64_256k_expansion);
}

void c64_256k_resources_release(void) {
  mem_free(ck.file_name);
  ck.file_name = nullptr;
  ck.img.file_name = nullptr;
  mem_free(ck.retired);
  // After a switch-off ck.ram points at the block just freed. A block still in use is not freed
  // here, so c64_256k_shutdown belongs before this call.
  ck.retired = ck.ram = nullptr;
}

int c64_256k_options_register(void) { return ram_expansion_options_register(&c64_256k_expansion); }
void c64_256k_open_log(void) { ck.img.log = log_open("C64_256K"); }

void c64_256k_reset(void) {
  // Registers, windows and video bank are set separately and must agree: $DC gives banks 12 and
  // 13, $FE gives 14 and 15 and quarter 3, hence video bank 12 at 12 * 16384 = $30000. The 4 in
  // both control registers lets stores reach registers 0 and 2 directly.
  ck.regs[0] = 0xdc;
  ck.regs[1] = 4;
  ck.regs[2] = 0xfe;
  ck.regs[3] = 4;
  ck.latch0 = ck.latch2 = 0;
  ck.window[0] = 12 * 16384;
  ck.window[1] = 13 * 16384;
  ck.window[2] = 14 * 16384;
  ck.window[3] = 15 * 16384;
  ck.cia_vbank = 0;
  ck.video_bank = 12;
  point_stack();
  if (ck.enabled && ck.img.ram) {
    c64_256k_video_hooks.set_ram_base(ck.img.ram + 0x30000);
    c64mem_set_vic_bank(0);
  }
}

void c64_256k_shutdown(void) {
  if (ck.enabled) set_enabled(0, nullptr);
}

uint8_t c64_256k_io_read(uint16_t reg) {
  reg &= 3;
  io_bus_driver = IO_SOURCE_C64_256K;
  // Bit 2 of the control register chooses for reads just as it does for stores.
  if (reg == 0) return (ck.regs[1] & 4) ? ck.regs[0] : ck.latch0;
  if (reg == 2) return (ck.regs[3] & 4) ? ck.regs[2] : ck.latch2;
  return ck.regs[reg];
}

void c64_256k_io_store(uint16_t reg, uint8_t value) {
  switch (reg & 3) {
    case 0:
      if (!(ck.regs[1] & 4)) {
        ck.latch0 = value;
      } else if (value != ck.regs[0]) {
        ck.regs[0] = value;
        set_windows_01(value);
      }
      break;
    case 2:
      if (!(ck.regs[3] & 4)) {
        ck.latch2 = value;
      } else if (value != ck.regs[2]) {
        // Compared before the old value is overwritten. $FE to $BE differs in bit 6 and moves the
        // VIC-II from quarter 3 to 2; $FE to $FD changes window 2 alone.
        const bool quarter = ((value ^ ck.regs[2]) & 0xc0) != 0;
        ck.regs[2] = value;
        set_windows_23(value);
        if (quarter) point_video();
      }
      break;
    default: ck.regs[reg & 3] = value & 0x3f; break;
  }
}

void c64_256k_cia2_vbank_store(int bank) {
  ck.cia_vbank = bank & 3;
  point_video();
}

// With register 2 at $FE, $C123 is window 3 and bank 15: $3C000 + $0123 = $3C123.
uint8_t c64_256k_ram_read(uint16_t addr) { return ck.ram[ck.window[addr >> 14] + (addr & 0x3fff)]; }

void c64_256k_ram_store(uint16_t addr, uint8_t value) {
  window_store(addr >> 14u, addr, value);
  // A store to $FF00 can start a waiting REU transfer, so the byte has to be in RAM first.
  if (addr == 0xff00) c64mem_hooks.reu_dma(-1);
}

void c64_256k_setup(void) {
  c64mem_hooks_t &h = c64mem_hooks;
  if (!ck.enabled || !ck.img.ram) {
    // Takes the page 0 hooks out only if they are this expansion's own; another one may have set
    // them.
    if (h.ext_page0_read == page0_read) {
      h.ext_page0_read = nullptr;
      h.ext_page0_store = nullptr;
    }
    return;
  }
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++)
    for (int page = 1; page <= 0xff; page++) {
      // Only entries that reach plain RAM are replaced, so ROM, I/O and cartridge pages keep their
      // handlers. Page 0 is left out of the loop and served by the hooks below.
      if (c64mem_get_read_hook(c, page) == c64mem_ram_read) c64mem_set_read_hook(c, page, c64_256k_ram_read);
      if (c64mem_write_hook_is_ram(0, c, page)) c64mem_set_write_hook(c, page, c64_256k_ram_store);
    }
  h.ext_page0_read = page0_read;
  h.ext_page0_store = page0_store;
  // Has to follow the hook assignment, which point_stack checks.
  point_stack();
  c64mem_limits_clear();
  c64mem_reconfigure();
}

int c64_256k_enabled(void) { return ck.enabled; }
const uint8_t *c64_256k_ram(void) { return ck.img.ram; }
