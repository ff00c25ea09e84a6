// The RAMCART; see ramcart.hpp.
#include "c64/expansions/ramcart.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/expansion_image.hpp"
#include "c64/ioarea.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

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
  r.size_kb = 128;
  r.img.kind = "RAMCART";
  r.img.log = LOG_CHANNEL_DEFAULT;
  return r;
}
ramcart_state_t rc = make_state();

const romlines_user_t kClaim = {"RAMCART", 1, 0};

void set_exrom(int on) {
  c64mem_exrom = on;
  c64mem_reconfigure();
  expansion_port_hooks.refresh_video_pointers();
}

size_t page_offset() {
  return (static_cast<size_t>(rc.bank_high & 1) * 256 + rc.bank_low) * 256;
}

int switch_on() {
  rc.img.file_name = rc.file_name;
  if (expansion_image_switch_on(&rc.img, static_cast<size_t>(rc.size_kb) * 1024) < 0) return -1;
  rc.bank_low = rc.bank_high = 0;
  return 0;
}

int switch_off() { return expansion_image_switch_off(&rc.img); }

int set_enabled(int value, void *) {
  if (value) {
    if (rc.enabled) return 0;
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
  if (rc.enabled) switch_off();
  mem_free(rc.file_name);
  rc.file_name = mem_strdup(name);
  rc.img.file_name = rc.file_name;
  if (rc.enabled) switch_on();
  return 0;
}

const resource_int_row_t int_resources[] = {
    {"RAMCART", 0, RESOURCE_EVENT_STRICT, 0, &rc.enabled, set_enabled, nullptr},
    {"RAMCART_RO", 0, RESOURCE_EVENT_NONE, 0, &rc.read_only, set_read_only, nullptr},
    {"RAMCARTsize", 128, RESOURCE_EVENT_NONE, 0, &rc.size_kb, set_size, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_string_row_t string_resources[] = {
    {"RAMCARTfilename", "", RESOURCE_EVENT_NONE, nullptr, &rc.file_name, set_filename, nullptr},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t options[] = {
    {"-ramcart", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "RAMCART", resource_value_from_int(1), nullptr,
     "Enable the RAMCART expansion"},
    {"+ramcart", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "RAMCART", resource_value_from_int(0), nullptr,
     "Disable the RAMCART expansion"},
    {"-ramcartimage", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RAMCARTfilename", 0, "<name>",
     "Specify name of RAMCART image"},
    {"-ramcartsize", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "RAMCARTsize", 0, "<size in KB>",
     "Size of the RAMCART expansion"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int ramcart_resources_register(void) {
  rc.file_name = mem_strdup("");
  rc.img.file_name = rc.file_name;
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

void ramcart_resources_release(void) {
  mem_free(rc.file_name);
  rc.file_name = nullptr;
  rc.img.file_name = nullptr;
}

int ramcart_options_register(void) { return cmdline_options_add(options); }
void ramcart_open_log(void) { rc.img.log = log_open("RAMCART"); }
void ramcart_reset(void) { rc.bank_low = rc.bank_high = 0; }

void ramcart_shutdown(void) {
  if (rc.enabled) set_enabled(0, nullptr);
}

void ramcart_setup(void) {
  if (rc.enabled) set_exrom(1);
}

uint8_t ramcart_io1_read(uint16_t bit0) {
  io_bus_driver = IO_SOURCE_RAMCART;
  return (bit0 & 1) ? rc.bank_high : rc.bank_low;
}

void ramcart_io1_store(uint16_t bit0, uint8_t value) {
  if (!(bit0 & 1))
    rc.bank_low = value;
  else if (rc.size_kb == 128)
    rc.bank_high = value & 1;
}

uint8_t ramcart_io2_read(uint16_t addr) {
  if (!rc.img.ram) return 0xff;
  io_bus_driver = IO_SOURCE_RAMCART;
  return rc.img.ram[(page_offset() + (addr & 0xff)) % rc.img.size];
}

void ramcart_io2_store(uint16_t addr, uint8_t value) {
  if (rc.img.ram) rc.img.ram[(page_offset() + (addr & 0xff)) % rc.img.size] = value;
}

uint8_t ramcart_roml_read(uint16_t addr) {
  if (rc.read_only && rc.size_kb == 128 && rc.img.ram && (addr & 0x1f00) == 0)
    return rc.img.ram[page_offset() + (addr & 0xff)];
  return cpu_lines_ram_read(addr);
}

void ramcart_roml_store(uint16_t addr, uint8_t value) { cpu_lines_ram_store(addr, value); }

int ramcart_enabled(void) { return rc.enabled; }
const uint8_t *ramcart_ram(void) { return rc.img.ram; }
