// The RAMCART; see ramcart.hpp.
#include "c64/expansions/ramcart.hpp"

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
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

// Offers 64 or 128 KB of RAM through a 256-byte window: ramcart_io1_store selects the page, and
// the io2 handlers read and write it. With the read-only setting at 128 KB, the selected page also
// shows at the start of the ROML window. set_enabled opens the image, claims the ROM lines and
// raises EXROM, and undoes all this when switched off. The settings and the I/O handlers share the
// state `rc`.
struct ramcart_state_t {
  int enabled;
  int read_only;  // `RAMCART_RO`
  int size_kb;
  char *file_name;
  expansion_image_t img;
  uint8_t bank_low, bank_high;
};

ramcart_state_t make_state() {
  ramcart_state_t r = {};
  // Matches the factory size in the descriptor, so set_size has nothing to do when given that
  // default.
  r.size_kb = 128;
  r.img.kind = "RAMCART";
  r.img.log = LOG_CHANNEL_DEFAULT;
  return r;
}
ramcart_state_t rc = make_state();

const romlines_user_t kClaim = {"RAMCART", 1, 0};

// The line is changed first, because the reconfiguration and the refresh of the video pointers
// have to work from its new state.
void set_exrom(int on) {
  c64mem_exrom = on;
  c64mem_reconfigure();
  expansion_port_hooks.refresh_video_pointers();
}

// Example: bank_high 1 and bank_low 2 give (256 + 2) * 256 = 66048. The largest offset is 511 *
// 256 = 130816, so adding 255 reaches 131071, the last byte of 128 KB.
size_t page_offset() {
  return (static_cast<size_t>(rc.bank_high & 1) * 256 + rc.bank_low) * 256;
}

int switch_on() {
  rc.img.file_name = rc.file_name;
  if (expansion_image_switch_on(&rc.img, static_cast<size_t>(rc.size_kb) * 1024) < 0) return -1;
  // A newly opened image starts at page 0, as after a reset.
  rc.bank_low = rc.bank_high = 0;
  return 0;
}

int switch_off() { return expansion_image_switch_off(&rc.img); }

int set_enabled(int value, void *) {
  if (value) {
    if (rc.enabled) return 0;
    // Checked before the image is opened, so a conflict over the ROM lines leaves no image open.
    // The claim itself waits until the RAM is there.
    if (romlines_check(&kClaim) < 0) return -1;
    if (!rc.img.ram && switch_on() < 0) return -1;
    if (romlines_claim(&kClaim) < 0) return -1;
    rc.enabled = 1;
    ioarea_devices.ramcart_enabled = 1;
    set_exrom(1);
    return 0;
  }
  // Already off: nothing to undo, and another device's EXROM and ROML stay as they are.
  if (!rc.enabled) return 0;
  // If the image cannot be switched off, the claim, the flags and EXROM all stay, and the
  // cartridge remains on as a whole.
  if (switch_off() < 0) return -1;
  romlines_release(&kClaim);
  rc.enabled = 0;
  ioarea_devices.ramcart_enabled = 0;
  set_exrom(0);
  return 0;
}

int set_read_only(int value, void *) {
  rc.read_only = value ? 1 : 0;
  return 0;
}

int set_size(int value, void *) {
  if (value == rc.size_kb) return 0;
  if (value != 64 && value != 128) {
    log_message(rc.img.log, "Unknown RAMCART size %d.", value);
    return -1;
  }
  if (rc.enabled) {
    // The image is closed before `size_kb` changes, since switch_on works out the new byte count
    // from it: 64 * 1024 = 65536.
    switch_off();
    rc.size_kb = value;
    switch_on();
  } else {
    rc.size_kb = value;
  }
  return 0;
}

int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  if (rc.file_name && std::strcmp(name, rc.file_name) == 0) return 0;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // Done before the old name is freed, because the image refers to that same string until it gets
  // the new one.
  if (rc.enabled) switch_off();
  mem_free(rc.file_name);
  rc.file_name = mem_strdup(name);
  rc.img.file_name = rc.file_name;
  if (rc.enabled) switch_on();
  return 0;
}

}  // namespace

namespace {

// The sizes the menu offers.
constexpr ram_expansion_choice_t kMenuSizes[] = {{64, "_64KB"}, {128, "_128KB"}};

}  // namespace

constinit const ram_expansion_t ramcart_expansion = {
    .setting = "RAMCART",
    .option = "ramcart",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &rc.enabled,
    .set_enabled = set_enabled,
    .file_name = &rc.file_name,
    .set_file_name = set_filename,
    .extra = {.suffix = "_RO",
              .factory = 0,
              .value = &rc.read_only,
              .set = set_read_only,
              .menu_label = "_Readonly:",
              .menu_help = "RAMCART Readonly"},
    .amount = {.suffix = "size",
               .factory = 128,
               .value = &rc.size_kb,
               .set = set_size,
               .option_arg = "<size in KB>",
               .option_help = "Size of the RAMCART expansion",
               .menu_label = "RAMCART _size:",
               .menu_help = "Select the size of the RAMCART",
               .menu_title = "RAMCART size",
               .value_format = "%dKB",
               .value_width = 7,
               .choice_text = "A RAMCART of %dKB",
               .choices = kMenuSizes,
               .choice_count = static_cast<int>(std::size(kMenuSizes))},
    .enable_help = "Enable the RAMCART expansion",
    .disable_help = "Disable the RAMCART expansion",
    .image_help = "Specify name of RAMCART image",
    .menu_entry = "_RAMCART settings...",
    .menu_title = "RAMCART settings",
    .menu_device = "The RAMCART",
    .enable_label = "_Enable RAMCART:",
    .enable_menu_help = "Emulate RAMCART Expansion",
    .image_label = "RAMCART _image file:",
    .image_menu_help = "Select the RAMCART image file",
    .image_prompt = "Change RAMCART image name",
};

int ramcart_resources_register(void) {
  // An allocated empty string, so that later mem_free calls need no special case for the first
  // name.
  rc.file_name = mem_strdup("");
  rc.img.file_name = rc.file_name;
  return ram_expansion_resources_register(&ramcart_expansion);
}

void ramcart_resources_release(void) {
  mem_free(rc.file_name);
  rc.file_name = nullptr;
  rc.img.file_name = nullptr;
}

int ramcart_options_register(void) { return ram_expansion_options_register(&ramcart_expansion); }
void ramcart_open_log(void) { rc.img.log = log_open("RAMCART"); }
void ramcart_reset(void) { rc.bank_low = rc.bank_high = 0; }

void ramcart_shutdown(void) {
  // Going through set_enabled also releases the ROM lines and drops EXROM, not just the image.
  if (rc.enabled) set_enabled(0, nullptr);
}

void ramcart_setup(void) {
  // Raises EXROM again for the new map. While off, nothing is written, so another cartridge's line
  // is not disturbed.
  if (rc.enabled) set_exrom(1);
}

// Only bit 0 of the address counts: even reads the low page register, odd the high one.
uint8_t ramcart_io1_read(uint16_t bit0) {
  io_bus_driver = IO_SOURCE_RAMCART;
  return (bit0 & 1) ? rc.bank_high : rc.bank_low;
}

// At 64 KB a store to the high register is ignored, so a page chosen after a reset stays within
// 255 * 256 + 255 = 65535. At 128 KB only bit 0 of the value is kept.
void ramcart_io1_store(uint16_t bit0, uint8_t value) {
  if (!(bit0 & 1))
    rc.bank_low = value;
  else if (rc.size_kb == 128)
    rc.bank_high = value & 1;
}

uint8_t ramcart_io2_read(uint16_t addr) {
  // Without a block the read gives $FF and leaves `io_bus_driver` unchanged.
  if (!rc.img.ram) return 0xff;
  io_bus_driver = IO_SOURCE_RAMCART;
  // The remainder keeps the index inside the image whatever the page registers hold.
  return rc.img.ram[(page_offset() + (addr & 0xff)) % rc.img.size];
}

void ramcart_io2_store(uint16_t addr, uint8_t value) {
  if (rc.img.ram) rc.img.ram[(page_offset() + (addr & 0xff)) % rc.img.size] = value;
}

uint8_t ramcart_roml_read(uint16_t addr) {
  // The mask lets through only the first 256 bytes of the 8 KB window: $8034 passes, $8134 goes to
  // the RAM on the CPU lines. No remainder is needed, as page_offset cannot exceed 128 KB.
  if (rc.read_only && rc.size_kb == 128 && rc.img.ram && (addr & 0x1f00) == 0)
    return rc.img.ram[page_offset() + (addr & 0xff)];
  return cpu_lines_ram_read(addr);
}

// Stores in the window are handed on to cpu_lines_ram_store; the program writes the cartridge's
// own block through ramcart_io2_store instead.
void ramcart_roml_store(uint16_t addr, uint8_t value) { cpu_lines_ram_store(addr, value); }

const uint8_t *ramcart_ram(void) { return rc.img.ram; }
