// The GEORAM; see georam.hpp.
#include "c64/expansions/georam.hpp"

#include <cstring>
#include <iterator>
#include <vector>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "c64/expansions/expansion_image.hpp"
#include "c64/expansions/ram_expansion.hpp"
#include "c64/ioarea.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/snapshot_io.hpp"

namespace {

// Keeps 64 KB to 4 MB of RAM and shows 256 bytes of it at a time. Stores to the registers set the
// page and block in the shared state, window() turns them into an index, and the window's read and
// store functions use that index. The RAM exists from switch_on to switch_off, and the I/O
// functions test for the RAM itself, not for the enabled flag. Changes to size, file name or a
// loaded snapshot go through the same setters as the user's settings, so image and registers stay
// in step.
constexpr int kSizes[] = {64, 128, 256, 512, 1024, 2048, 4096};
// Has to match the largest entry of kSizes: the snapshot reader compares the unsigned size with it
// before the cast to int.
constexpr int kMaxSize = 4096;
constexpr char kSnapName[] = "GEORAM";
constexpr uint8_t kSnapMajor = 0, kSnapMinor = 0;

struct georam_state_t {
  int enabled;
  int size_kb;
  // Owned here and allocated with mem_strdup; img.file_name is only a second pointer to the same
  // string, so both must change together.
  char *file_name;
  expansion_image_t img;
  uint8_t page, block;
};

georam_state_t make_state() {
  georam_state_t g = {};
  g.size_kb = 512;
  g.img.kind = "GEORAM";
  g.img.log = LOG_CHANNEL_DEFAULT;
  return g;
}
georam_state_t geo = make_state();

bool valid_size(int kb) {
  for (int s : kSizes)
    if (s == kb) return true;
  return false;
}

// A block is 16 KB, or 64 pages of 256 bytes. 64 KB gives 4 blocks and 4096 KB gives 256, so a
// block number always fits the 8-bit register.
int blocks() { return geo.size_kb / 16; }

// The page stays below 64 and the block below the number of blocks, so the window lies
// inside the RAM whatever was stored or read from a snapshot.
uint8_t reduce_page(unsigned int v) { return static_cast<uint8_t>(v & 63); }
// The number wraps instead of being refused: with 512 KB there are 32 blocks, so a store of 37
// selects block 5.
uint8_t reduce_block(unsigned int v) { return static_cast<uint8_t>(v % static_cast<unsigned int>(blocks())); }

// The registers are cleared only once the image is on; a failure leaves them as they were.
int switch_on() {
  geo.img.file_name = geo.file_name;
  if (expansion_image_switch_on(&geo.img, static_cast<size_t>(geo.size_kb) * 1024) < 0) return -1;
  geo.page = geo.block = 0;
  return 0;
}

int switch_off() { return expansion_image_switch_off(&geo.img); }

int set_enabled(int value, void *) {
  const int on = value ? 1 : 0;
  if (on == geo.enabled) return 0;
  // The flags below change only after the switch has succeeded, so a failure leaves the setting at
  // its old value.
  if (on ? switch_on() < 0 : switch_off() < 0) return -1;
  geo.enabled = on;
  // The I/O area looks at its own copy of the flag, which must follow geo.enabled.
  ioarea_devices.georam_enabled = on;
  return 0;
}

int set_size(int value, void *) {
  if (value == geo.size_kb) return 0;
  if (!valid_size(value)) {
    log_message(geo.img.log, "Unknown GEORAM size %d.", value);
    return -1;
  }
  if (geo.enabled) {
    // The image is closed under the old size before size_kb changes, then opened again with the
    // new one.
    switch_off();
    geo.size_kb = value;
    switch_on();
  } else {
    geo.size_kb = value;
  }
  // Matters when the GEORAM is off and switch_on has not cleared the registers: block 21 of 512 KB
  // becomes block 1 when the size drops to 64 KB, which has 4 blocks.
  geo.page = reduce_page(geo.page);
  geo.block = reduce_block(geo.block);
  return 0;
}

int set_filename(const char *value, void *) {
  const char *name = value ? value : "";
  // Also covers being handed the stored string itself, which would otherwise be freed before it is
  // copied.
  if (geo.file_name && std::strcmp(name, geo.file_name) == 0) return 0;
  if (name[0] != '\0' && test_file_creatable(name) < 0) return -1;
  // Must come before the name changes: img still points to the old name, so the old contents
  // belong to the old file.
  if (geo.enabled) switch_off();
  mem_free(geo.file_name);
  geo.file_name = mem_strdup(name);
  geo.img.file_name = geo.file_name;
  if (geo.enabled) switch_on();
  return 0;
}

// Block 3, page 5, offset $10 gives (3 * 64 + 5) * 256 + 16 = 50448. With 512 KB the highest index
// is (31 * 64 + 63) * 256 + 255 = 524287, the last byte.
size_t window(uint16_t offset) {
  return (static_cast<size_t>(geo.block) * 64 + geo.page) * 256 + (offset & 0xff);
}

// Moved field by field and not as raw memory, so padding and byte order of the struct do not reach
// the snapshot.
struct snap_body_t {
  uint32_t size_kb;
  uint8_t page, block;
};

}  // namespace

namespace {

// The sizes the menu offers.
constexpr ram_expansion_choice_t kMenuSizes[] = {
    {64, "_64KB"}, {128, "_128KB"}, {256, "_256KB"}, {512, "_512KB"}, {1024, "102_4KB"},
    {2048, "2_048KB"}, {4096, "40_96KB"},
};

}  // namespace

// Holds pointers into geo, so the shared code reads and changes the live settings. The factory
// size equals the one make_state sets.
constinit const ram_expansion_t georam_expansion = {
    .setting = "GEORAM",
    .option = "georam",
    .enable_event = RESOURCE_EVENT_STRICT,
    .enabled = &geo.enabled,
    .set_enabled = set_enabled,
    .file_name = &geo.file_name,
    .set_file_name = set_filename,
    .amount = {.suffix = "size",
               .factory = 512,
               .value = &geo.size_kb,
               .set = set_size,
               .option_arg = "<size in KB>",
               .option_help = "Size of the GEORAM expansion unit",
               .menu_label = "GEORAM _size:",
               .menu_help = "Select the size of the GEORAM",
               .menu_title = "GEORAM size",
               .value_format = "%dKB",
               .value_width = 7,
               .choice_text = "A GEORAM of %dKB",
               .choices = kMenuSizes,
               .choice_count = static_cast<int>(std::size(kMenuSizes))},
    .enable_help = "Enable the GEORAM expansion unit",
    .disable_help = "Disable the GEORAM expansion unit",
    .image_help = "Specify name of GEORAM image",
    .menu_entry = "_GEORAM settings...",
    .menu_title = "GEORAM settings",
    .menu_device = "The GEORAM",
    .enable_label = "_Enable GEORAM:",
    .enable_menu_help = "Emulate GEORAM Expansion Unit",
    .image_label = "GEORAM _image file:",
    .image_menu_help = "Select the GEORAM image file",
    .image_prompt = "Change GEORAM image name",
};

int georam_resources_register(void) {
  geo.file_name = mem_strdup("");
  geo.img.file_name = geo.file_name;
  return ram_expansion_resources_register(&georam_expansion);
}

void georam_resources_release(void) {
  // Both pointers are cleared, since img would otherwise keep the freed string.
  mem_free(geo.file_name);
  geo.file_name = nullptr;
  geo.img.file_name = nullptr;
}

int georam_options_register(void) { return ram_expansion_options_register(&georam_expansion); }
void georam_open_log(void) { geo.img.log = log_open("GEORAM"); }
void georam_reset(void) { geo.page = geo.block = 0; }

void georam_shutdown(void) {
  if (geo.enabled) set_enabled(0, nullptr);
}

uint8_t georam_io1_read(uint16_t offset) {
  if (!geo.img.ram) return 0xff;
  // Set only when there is RAM to answer with; without it the read gives $FF and claims nothing.
  io_bus_driver = IO_SOURCE_GEORAM;
  return geo.img.ram[window(offset)];
}
void georam_io1_store(uint16_t offset, uint8_t value) {
  if (geo.img.ram) geo.img.ram[window(offset)] = value;
}
// Gives back the reduced value, not the byte stored: 37 written to the block register at 512 KB
// reads as 5.
uint8_t georam_io2_read(uint16_t bit0) { return (bit0 & 1) ? geo.block : geo.page; }
void georam_io2_store(uint16_t bit0, uint8_t value) {
  if (bit0 & 1)
    geo.block = reduce_block(value);
  else
    geo.page = reduce_page(value);
}

int georam_enabled(void) { return geo.enabled && geo.img.ram ? 1 : 0; }
const uint8_t *georam_ram(void) { return geo.img.ram; }
size_t georam_ram_size(void) { return geo.img.ram ? geo.img.size : 0; }

// The order size, page, block, RAM is the format; georam_snapshot_read must take them in the same
// order.
int georam_snapshot_write(snapshot_file_t *s) {
  if (!geo.img.ram) return -1;
  snap_body_t b = {static_cast<uint32_t>(geo.size_kb), geo.page, geo.block};
  return snapshot_write_module(s, kSnapName, kSnapMajor, kSnapMinor, [&](snapshot_writer_t &io) {
    io.dword(b.size_kb);
    io.byte(b.page);
    io.byte(b.block);
    io.bytes(geo.img.ram, static_cast<unsigned int>(geo.img.size));
  });
}

// Everything is read into locals and checked first, so a damaged or short module leaves the
// running GEORAM untouched.
int georam_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, kSnapName, &major, &minor);
  if (!m) return -1;
  if (major != kSnapMajor) {
    log_error(geo.img.log, "Major version %d not valid; should be %d.", major, kSnapMajor);
    snapshot_module_finish(m);
    return -1;
  }
  snap_body_t b = {};
  snapshot_reader_t io(m, major, minor);
  io.dword(b.size_kb);
  // Checked before the buffer is allocated, as the size decides how much memory is asked for.
  if (io.ok() && (b.size_kb > kMaxSize || !valid_size(static_cast<int>(b.size_kb)))) {
    log_error(geo.img.log, "Size %u in snapshot not supported.", b.size_kb);
    snapshot_module_finish(m);
    return -1;
  }
  io.byte(b.page);
  io.byte(b.block);
  std::vector<uint8_t> ram;
  if (io.ok()) {
    ram.resize(static_cast<size_t>(b.size_kb) * 1024);
    io.bytes(ram.data(), static_cast<unsigned int>(ram.size()));
  }
  const bool complete = io.ok();
  snapshot_module_finish(m);
  if (!complete) return -1;
  // Registers that do not fit the size are refused: the window would leave the RAM.
  if (b.page > 63 || b.block >= b.size_kb / 16) {
    log_error(geo.img.log, "Registers %d/%d in snapshot out of range.", b.page, b.block);
    return -1;
  }
  // The size is set before switching on so that the image is allocated at the snapshot's size and
  // the copy below fits it.
  if (set_size(static_cast<int>(b.size_kb), nullptr) < 0) return -1;
  if (!geo.enabled && set_enabled(1, nullptr) < 0) return -1;
  std::memcpy(geo.img.ram, ram.data(), ram.size());
  // Set last, because switching on clears both registers.
  geo.page = b.page;
  geo.block = b.block;
  return 0;
}

// Acts only on 0; switching on is done by georam_snapshot_read, which has the size and contents to
// do it with.
void georam_snapshot_set_enabled(int on) {
  if (!on) set_enabled(0, nullptr);
}
