// The PLUS256K; see plus256k.hpp.
#include "c64/expansions/plus256k.hpp"

#include <cstdio>
#include <cstring>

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

// Serves CPU accesses from a 256 KB block through three byte offsets: one for addresses below
// $1000, one for the rest and one for the video chip. A register store recomputes the offsets, and
// the handlers add them to the address on each access. Enabling gets the block from the expansion
// image and asks for a hard reset; the handlers enter the tables only when plus256k_setup runs.
// The settings, the register and the handlers all share the file-local state `pk`.
constexpr size_t kSize = 262144;

struct plus256k_state_t {
  int enabled;
  char *file_name;
  expansion_image_t img;
  // The block the CPU handlers and the VIC-II use; after switching off it stays valid (as
  // `retired`) until the next switch-off or the release of the settings.
  uint8_t *ram;
  uint8_t *retired;
  uint8_t reg;
  int locked;
  // Each is a multiple of $10000 up to $30000, so offset plus a 16-bit address stays inside the
  // block: $30000 + $FFFF = $3FFFF, the last of 262144 bytes.
  uint32_t low, high, video;  // byte offsets of the three banks
};

plus256k_state_t make_state() {
  plus256k_state_t p = {};
  p.img.kind = "PLUS256K";
  p.img.log = LOG_CHANNEL_DEFAULT;
  return p;
}
plus256k_state_t pk = make_state();

bool said = false;
// Initial value of the hook, so set_ram_base can be called without a null test before the
// application fills it in.
void no_ram_base(uint8_t *) { log_component_absent(&said, "+256K expansion video"); }

// Without a block the VIC-II goes back to the computer's own RAM, so no offset is ever added to a
// null pointer.
void point_video() {
  plus256k_video_hooks.set_ram_base(pk.img.ram ? pk.img.ram + pk.video : c64mem_ram);
}

int switch_on() {
  pk.img.file_name = pk.file_name;
  if (expansion_image_switch_on(&pk.img, kSize) < 0) return -1;
  // The handlers read `pk.ram`, not `img.ram`; it changes only after success, so a failed
  // switch-on leaves the earlier pointer in place.
  pk.ram = pk.img.ram;
  log_message(pk.img.log, "PLUS256K hack installed.");
  return 0;
}

// The block is retired rather than dropped because the handlers stay in the map, still using
// `pk.ram`, until the reset that set_enabled requests. The video chip is moved back to the
// computer's RAM at once.
int switch_off() {
  if (expansion_image_switch_off_retired(&pk.img, &pk.retired) < 0) return -1;
  plus256k_video_hooks.set_ram_base(c64mem_ram);
  return 0;
}

// Any nonzero value means on, and repeating the present state returns 0 without a reset. The owner
// of the CPU lines is checked before the image is touched, and `enabled` changes only once the
// switch has succeeded, so a refusal leaves the setting as it was.
int set_enabled(int value, void *) {
  const int on = value ? 1 : 0;
  if (on == pk.enabled) return 0;
  if (on) {
    if (const char *owner = cpu_lines_owner("PLUS256K")) {
      char text[80];
      std::snprintf(text, sizeof text, "Resource %s blocked by %s.", "CPU-LINES", owner);
      expansion_port_hooks.report_error(text);
      return -1;
    }
  }
  if (on ? switch_on() < 0 : switch_off() < 0) return -1;
  pk.enabled = on;
  // The memory map takes the handlers in or out at the reset.
  maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_HARD);
  return 0;
}

// Null counts as the empty name. An unchanged name returns early, and a name that cannot be
// created is refused before the running image is touched.
int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  if (pk.file_name && std::strcmp(name, pk.file_name) == 0) return 0;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // Must precede the mem_free: `img.file_name` still points to the old string while the image is
  // being closed.
  if (pk.enabled) switch_off();
  mem_free(pk.file_name);
  pk.file_name = mem_strdup(name);
  pk.img.file_name = pk.file_name;
  if (pk.enabled) {
    switch_on();
    // switch_off sent the video chip to the computer's RAM; this returns it to the new block at
    // the video bank still selected.
    point_video();
  }
  return 0;
}

// A store into the 16 KB the VIC-II sees (its 64 KB bank, the CIA 2 VIC bank) goes through
// the chip's own store, which first runs the chip's fetch and draw events that lie before
// the store's cycle.
void bank_store(uint32_t bank, uint16_t addr, uint8_t value) {
  // The chip's store handlers write through `c64mem_vicii_store_ram`, so they serve only when that
  // is the very bank meant here. With VIC bank 1, for example, $4400 >> 14 = 1 matches, while
  // $8400 gives 2 and is stored directly.
  if (bank == pk.video && (addr >> 14) == c64mem_vbank && c64mem_vicii_store_ram == pk.ram + pk.video) {
    const c64mem_hooks_t &h = c64mem_hooks;
    // Page number within the 16 KB VIC bank: $7F00 gives $7F & $3F = $3F. The VIC-II's idle
    // fetches read the last byte of page $3F, or of page $39 in extended colour mode, hence the
    // two special handlers.
    const unsigned int page = (addr >> 8) & 0x3f;
    if (page == 0x39)
      h.vicii_ram_store_idle_ecm(addr, value);
    else if (page == 0x3f)
      h.vicii_ram_store_idle(addr, value);
    else
      h.vicii_ram_store(addr, value);
    return;
  }
  pk.ram[bank + addr] = value;
}

uint8_t page0_read(uint16_t addr) { return pk.ram[pk.low + (addr & 0xff)]; }

// Pushes and pulls follow the low bank while the expansion's handlers are in the tables.
void point_stack() {
  if (c64mem_hooks.ext_page0_read == page0_read) c64mem_stack_page = pk.ram + pk.low + 0x100;
}
void page0_store(uint16_t addr, uint8_t value) { bank_store(pk.low, addr & 0xff, value); }
uint8_t register_read(uint16_t) { return 0xff; }
// Pages $D2-$D3: nothing there; the bus shows the high byte of the address.
uint8_t unused_read(uint16_t addr) { return static_cast<uint8_t>(addr >> 8); }
void unused_store(uint16_t, uint8_t) {}

}  // namespace

constexpr plus256k_video_hooks_t plus256k_video_hooks_absent = {.set_ram_base = no_ram_base};
plus256k_video_hooks_t plus256k_video_hooks = plus256k_video_hooks_absent;

namespace {

}  // namespace

// Neither `extra` nor `amount` is filled in, so only the enable and image name settings are
// registered.
constinit const ram_expansion_t plus256k_expansion = {
    .setting = "PLUS256K",
    .option = "plus256k",
    .enable_event = RESOURCE_EVENT_SHARED,
    .enabled = &pk.enabled,
    .set_enabled = set_enabled,
    .file_name = &pk.file_name,
    .set_file_name = set_filename,
    .enable_help = "Enable the PLUS256K RAM expansion",
    .disable_help = "Disable the PLUS256K RAM expansion",
    .image_help = "Specify name of PLUS256K image",
    .menu_entry = "PLUS_256K settings...",
    .menu_title = "PLUS256K settings",
    .menu_device = "The PLUS256K",
    .enable_label = "_Enable PLUS256K:",
    .enable_menu_help = "Emulate PLUS256K RAM Expansion",
    .image_label = "PLUS256K _image file:",
    .image_menu_help = "Select the PLUS256K image file",
    .image_prompt = "Change PLUS256K image name",
};

int plus256k_resources_register(void) {
  // The name starts as an allocated empty string, so set_filename and the release can pass it to
  // mem_free like any later name.
  pk.file_name = mem_strdup("");
  pk.img.file_name = pk.file_name;
  return ram_expansion_resources_register(&plus256k_expansion);
}

void plus256k_resources_release(void) {
  mem_free(pk.file_name);
  pk.file_name = nullptr;
  pk.img.file_name = nullptr;
  mem_free(pk.retired);
  pk.retired = pk.ram = nullptr;
}

int plus256k_options_register(void) { return ram_expansion_options_register(&plus256k_expansion); }
void plus256k_open_log(void) { pk.img.log = log_open("PLUS256K"); }

// Nothing else clears the lock: once it is set, plus256k_register_store returns before changing
// anything.
void plus256k_reset(void) {
  pk.reg = 0;
  pk.locked = 0;
  pk.low = pk.high = pk.video = 0;
  point_stack();
  if (pk.enabled) point_video();
}

void plus256k_shutdown(void) {
  if (pk.enabled) set_enabled(0, nullptr);
}

uint8_t plus256k_ram_read(uint16_t addr) {
  return pk.ram[(addr < 0x1000 ? pk.low : pk.high) + addr];
}

void plus256k_ram_store(uint16_t addr, uint8_t value) {
  bank_store(addr < 0x1000 ? pk.low : pk.high, addr, value);
  // The byte is stored first, then the REU hook is told of the write to $FF00.
  if (addr == 0xff00) c64mem_hooks.reu_dma(-1);
}

// Example: $9D (1001 1101) gives low $10000, video $30000, high $20000 and sets the lock. The
// store that sets the lock still takes effect in full; only later ones are ignored.
void plus256k_register_store(uint16_t, uint8_t value) {
  if (pk.locked) return;
  pk.reg = value;
  pk.low = (value & 3u) << 16;
  pk.high = ((value >> 6) & 3u) << 16;
  pk.locked = (value >> 4) & 1;
  point_stack();
  const uint32_t video = ((value >> 2) & 3u) << 16;
  if (video != pk.video) {
    pk.video = video;
    point_video();
  }
}

void plus256k_setup(void) {
  c64mem_hooks_t &h = c64mem_hooks;
  if (!pk.enabled || !pk.img.ram) {
    // The page 0 hooks are cleared only if they are this expansion's own, so another device's
    // hooks survive.
    if (h.ext_page0_read == page0_read) {
      h.ext_page0_read = nullptr;
      h.ext_page0_store = nullptr;
    }
    return;
  }
  // Page 0 is left out because it has its own pair of hooks, set below. Elsewhere only handlers
  // for plain RAM are replaced, so ROM and I/O pages keep theirs.
  for (int c = 0; c < C64MEM_NUM_CONFIGS; c++) {
    for (int page = 1; page <= 0xff; page++) {
      if (c64mem_get_read_hook(c, page) == c64mem_ram_read) c64mem_set_read_hook(c, page, plus256k_ram_read);
      if (c64mem_write_hook_is_ram(0, c, page)) c64mem_set_write_hook(c, page, plus256k_ram_store);
    }
    if (c64mem_config_table.io_kind[c] == 1) {
      c64mem_set_read_hook(c, 0xd1, register_read);
      c64mem_set_write_hook(c, 0xd1, plus256k_register_store);
      for (int page = 0xd2; page <= 0xd3; page++) {
        c64mem_set_read_hook(c, page, unused_read);
        c64mem_set_write_hook(c, page, unused_store);
      }
    }
  }
  // point_stack recognises installed handlers by this very pointer, so it must be set before that
  // call.
  h.ext_page0_read = page0_read;
  h.ext_page0_store = page0_store;
  point_stack();
  c64mem_limits_clear();
  c64mem_reconfigure();
}

int plus256k_enabled(void) { return pk.enabled; }
// Gives `img.ram`, because `pk.ram` may still point to a retired block.
const uint8_t *plus256k_ram(void) { return pk.img.ram; }
