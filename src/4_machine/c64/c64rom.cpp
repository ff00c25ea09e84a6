#include "c64/c64rom.hpp"

#include <cctype>
#include <cstring>

#include "c64/c64mem.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "core/sysfile.hpp"

namespace {

// ---------------------------------------------------------------------------------------
// Known images. The Kernal sums depend on the revision byte at $FF80.

struct kernal_sums_t {
  unsigned int revision;
  unsigned int sums[2];
  int count;
};

constexpr kernal_sums_t kernal_sums[] = {
    {0x00, {50955, 0}, 1},
    {0x03, {50954, 50633}, 2},
    {0x43, {50955, 0}, 1},   // SX-64
    {0x64, {49680, 0}, 1},   // 4064
};

constexpr unsigned int basic_sum = 15702;

// ---------------------------------------------------------------------------------------
// Revision patches. Each entry replaces `count` bytes at `address` by the bytes of one
// of four revisions (0, 3, SX-64, 4064). Entries whose bytes are whole runs of Kernal
// code or text are not carried here: those bytes exist only in the Commodore images, which
// the project does not ship, so their group pointers are null and a patch that needs them
// is refused rather than applied halfway.

constexpr int patch_groups = 4;

struct patch_entry_t {
  uint16_t address;
  uint8_t count;
  const uint8_t *bytes[patch_groups];
};

constexpr uint8_t p01_0[] = {0x20, 0x1e, 0xab};
constexpr uint8_t p01_3[] = {0x4c, 0x41, 0xe4};
constexpr uint8_t p04[4][1] = {{0x0e}, {0x0e}, {0x06}, {0x01}};
constexpr uint8_t p06[4][1] = {{0x09}, {0x09}, {0x0f}, {0x09}};
constexpr uint8_t p07_0[] = {0xe6, 0xec};
constexpr uint8_t p07_2[] = {0xd7, 0xf0};
constexpr uint8_t p08_0[] = {0xed, 0xe6};
constexpr uint8_t p08_1[] = {0x91, 0xe5};
constexpr uint8_t p10_3[14] = {};
constexpr uint8_t p11_0[] = {0x85, 0xa9, 0x60};
constexpr uint8_t p11_1[] = {0x4c, 0xd3, 0xe4};
constexpr uint8_t p13[4][1] = {{0x03}, {0x03}, {0x08}, {0x03}};
constexpr uint8_t p14[4][1] = {{0x7b}, {0x7b}, {0xf7}, {0x7b}};
constexpr uint8_t p15[4][1] = {{0x5f}, {0x5f}, {0xf7}, {0x5f}};
constexpr uint8_t p16[4][1] = {{0x2f}, {0x2f}, {0x2f}, {0x2b}};
constexpr uint8_t p18[4][1] = {{0x00}, {0x03}, {0x43}, {0x64}};
constexpr uint8_t p19_0[] = {0x42, 0x59};
constexpr uint8_t p19_3[] = {0x00, 0x00};

constexpr patch_entry_t patch_table[] = {
    {0xe42d, 3, {p01_0, p01_0, p01_0, p01_3}},
    {0xe477, 54, {nullptr, nullptr, nullptr, nullptr}},   // power-on banner text
    {0xe4c8, 21, {nullptr, nullptr, nullptr, nullptr}},   // filler and colour routine
    {0xe535, 1, {p04[0], p04[1], p04[2], p04[3]}},
    {0xe57c, 30, {nullptr, nullptr, nullptr, nullptr}},   // screen line code
    {0xe5ef, 1, {p06[0], p06[1], p06[2], p06[3]}},
    {0xe5f4, 2, {p07_0, p07_0, p07_2, p07_0}},
    {0xe622, 2, {p08_0, p08_1, p08_1, p08_1}},
    {0xea07, 12, {nullptr, nullptr, nullptr, nullptr}},   // line clear routine
    {0xecd9, 14, {nullptr, nullptr, nullptr, p10_3}},     // VIC-II colour defaults
    {0xef94, 3, {p11_0, p11_1, p11_1, p11_0}},
    {0xf0d8, 15, {nullptr, nullptr, nullptr, nullptr}},   // tape prompt text
    {0xf387, 1, {p13[0], p13[1], p13[2], p13[3]}},
    {0xf4b7, 1, {p14[0], p14[1], p14[2], p14[3]}},
    {0xf5f9, 1, {p15[0], p15[1], p15[2], p15[3]}},
    {0xf81f, 1, {p16[0], p16[1], p16[2], p16[3]}},
    {0xf82c, 1, {p16[0], p16[1], p16[2], p16[3]}},
    {0xff80, 1, {p18[0], p18[1], p18[2], p18[3]}},
    {0xfff8, 2, {p19_0, p19_0, p19_0, p19_3}},
};

static_assert(sizeof(patch_table) / sizeof(patch_table[0]) == 19);

}  // namespace

unsigned int c64rom_checksum(const uint8_t *image, size_t size) {
  unsigned int s = 0;
  for (size_t i = 0; i < size; i++) s += image[i];
  return s & 0xffff;
}

// A revision byte outside the table says nothing about the image, so its sum must be one
// of the known ones; otherwise a foreign Kernal (a replacement ROM, a damaged image)
// would pass unreported.
int c64rom_kernal_sum_known(unsigned int revision, unsigned int sum) {
  bool listed = false;
  for (const auto &k : kernal_sums) {
    if (k.revision != revision) continue;
    listed = true;
    for (int i = 0; i < k.count; i++)
      if (k.sums[i] == sum) return 1;
  }
  if (listed) return 0;
  for (const auto &k : kernal_sums)
    for (int i = 0; i < k.count; i++)
      if (k.sums[i] == sum) return 1;
  return 0;
}

int c64rom_basic_sum_known(unsigned int sum) { return sum == basic_sum; }

int c64rom_parse_revision(const char *text, int *revision) {
  *revision = 0;
  if (text == nullptr || *text == '\0') return 0;  // nothing to patch
  bool digits = true;
  for (const char *p = text; *p; p++)
    if (!std::isdigit(static_cast<unsigned char>(*p))) digits = false;
  if (digits) {
    // Bounded: a longer digit run than any revision number is simply not a revision.
    long v = 0;
    for (const char *p = text; *p; p++) {
      v = v * 10 + (*p - '0');
      if (v > 99999) return -1;
    }
    *revision = static_cast<int>(v);
    return 1;
  }
  if ((text[0] == 's' || text[0] == 'S') && (text[1] == 'x' || text[1] == 'X') && text[2] == '\0') {
    *revision = 67;
    return 1;
  }
  return -1;
}

int c64rom_patch_group(int revision) {
  switch (revision) {
    case 0: return 0;
    case 3: return 1;
    case 67: return 2;
    case 100:
    case 4064: return 3;
    default: return -1;
  }
}

int c64rom_patch_group_complete(int group) {
  if (group < 0 || group >= patch_groups) return 0;
  for (const auto &e : patch_table)
    if (e.bytes[group] == nullptr) return 0;
  return 1;
}

// ---------------------------------------------------------------------------------------
// Loading and checking the images of the memory map.

namespace {

log_channel_t rom_log = LOG_CHANNEL_NONE;
int roms_loaded = 0;

// The ROM traps live in the Kernal fetch copy; they are taken out while an image changes
// and put back into the new copy afterwards.
struct virtual_devices_off_t {
  int saved = 0;
  virtual_devices_off_t() {
    if (resource_read_int("VirtualDevices", &saved) < 0) saved = 0;
    resource_assign_int("VirtualDevices", 0);
  }
  ~virtual_devices_off_t() { resource_assign_int("VirtualDevices", saved); }
};

unsigned int kernal_revision() { return c64mem_rom_read(0xff80); }

// Loads into a scratch buffer so that a failed load leaves the running image alone.
int load_image(const char *name, uint8_t *image, int size) {
  uint8_t buffer[C64ROM_KERNAL_SIZE];
  std::memcpy(buffer, image, static_cast<size_t>(size));
  if (systemfile_load_rom(name, buffer, size, size) < 0) return -1;
  std::memcpy(image, buffer, static_cast<size_t>(size));
  return 0;
}

void install_kernal_fetch_copy() { std::memcpy(c64mem_kernal_trap_rom, c64mem_kernal_rom, C64ROM_KERNAL_SIZE); }

}  // namespace

int c64rom_read_all_files(void) {
  c64mem_power_on_fill();
  if (rom_log == LOG_CHANNEL_NONE) rom_log = log_open("C64MEM");
  roms_loaded = 1;
  const char *name = nullptr;
  if (resource_read_string("KernalName", &name) < 0 || c64rom_read_kernal_file(name) < 0) return -1;
  if (resource_read_string("BasicName", &name) < 0 || c64rom_read_basic_file(name) < 0) return -1;
  if (resource_read_string("ChargenName", &name) < 0 || c64rom_read_chargen_file(name) < 0) return -1;
  return 0;
}

int c64rom_read_kernal_file(const char *name) {
  if (!roms_loaded) return 0;
  virtual_devices_off_t traps_off;
  if (load_image(name, c64mem_kernal_rom, C64ROM_KERNAL_SIZE) < 0) {
    log_error(rom_log, "Couldn't load kernal ROM `%s'.", name ? name : "");
    return -1;
  }
  c64rom_verify_kernal();
  install_kernal_fetch_copy();
  return 0;
}

int c64rom_read_basic_file(const char *name) {
  if (!roms_loaded) return 0;
  if (load_image(name, c64mem_basic_rom, C64ROM_BASIC_SIZE) < 0) {
    log_error(rom_log, "Couldn't load basic ROM `%s'.", name ? name : "");
    return -1;
  }
  return c64rom_verify_basic();
}

int c64rom_read_chargen_file(const char *name) {
  if (!roms_loaded) return 0;
  c64mem_chargen_rom_writes++;
  if (load_image(name, c64mem_chargen_rom, C64ROM_CHARGEN_SIZE) < 0) {
    log_error(rom_log, "Couldn't load character ROM `%s'.", name ? name : "");
    return -1;
  }
  return 0;
}

int c64rom_verify_kernal(void) {
  unsigned int sum = c64rom_checksum(c64mem_kernal_rom, C64ROM_KERNAL_SIZE);
  unsigned int rev = kernal_revision();
  log_message(rom_log, "Kernal rev #%d.", rev);
  if (!c64rom_kernal_sum_known(rev, sum)) {
    log_warning(rom_log, "Warning: Unknown Kernal image.  Sum: %d ($%04X).", sum, sum);
    return 0;
  }
  const char *text = nullptr;
  if (resource_read_string("KernalRev", &text) == 0 && text != nullptr && *text != '\0')
    return c64rom_patch_kernal(text) < 0 ? -1 : 0;
  return 0;
}

int c64rom_verify_basic(void) {
  unsigned int sum = c64rom_checksum(c64mem_basic_rom, C64ROM_BASIC_SIZE);
  if (!c64rom_basic_sum_known(sum))
    log_warning(rom_log, "Warning: Unknown Basic image.  Sum: %d ($%04X).", sum, sum);
  return 0;
}

int c64rom_patch_kernal(const char *text) {
  int rev = 0;
  int parsed = c64rom_parse_revision(text, &rev);
  if (parsed == 0) return 0;
  if (parsed < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Invalid ROM revision `%s'.", text);
    return -1;
  }
  if (static_cast<int>(kernal_revision()) == rev) {
    log_warning(LOG_CHANNEL_DEFAULT, "ROM not patched: Already revision #%d.", rev);
    return 0;
  }
  int group = c64rom_patch_group(rev);
  if (group < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot patch ROM to revision #%d.", rev);
    return -1;
  }
  // Applying a patch halfway would leave a Kernal of no revision at all.
  if (!c64rom_patch_group_complete(group)) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot patch ROM to revision #%d.", rev);
    log_error(LOG_CHANNEL_DEFAULT, "The patch data for revision #%d is not available.", rev);
    return -1;
  }
  log_message(LOG_CHANNEL_DEFAULT, "Installing ROM patch for revision #%d:", rev);
  for (const auto &e : patch_table) {
    log_message(LOG_CHANNEL_DEFAULT, "%.4X (%d byte%s)", e.address, e.count, e.count > 1 ? "s" : "");
    for (int i = 0; i < e.count; i++)
      c64mem_rom_store(static_cast<uint16_t>(e.address + i), e.bytes[group][i]);
  }
  log_message(LOG_CHANNEL_DEFAULT, "Patch installed.");
  return 0;
}

// ---------------------------------------------------------------------------------------
// Snapshot module "C64ROM": the three images.

namespace {
constexpr uint8_t rom_snap_major = 0;
constexpr uint8_t rom_snap_minor = 0;

template <class IO>
void rom_fields(IO &io, uint8_t *kernal, uint8_t *basic, uint8_t *chargen) {
  io.bytes(kernal, C64ROM_KERNAL_SIZE);
  io.bytes(basic, C64ROM_BASIC_SIZE);
  io.bytes(chargen, C64ROM_CHARGEN_SIZE);
}
}  // namespace

int c64rom_snapshot_write(snapshot_file_t *s) {
  return snapshot_write_module(s, "C64ROM", rom_snap_major, rom_snap_minor, [](snapshot_writer_t &io) {
    // The images as loaded, without the trap opcodes.
    virtual_devices_off_t traps_off;
    rom_fields(io, c64mem_kernal_rom, c64mem_basic_rom, c64mem_chargen_rom);
  });
}

int c64rom_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "C64ROM", &major, &minor);
  if (m == nullptr) return 0;  // optional: written only when ROMs were saved
  if (major != rom_snap_major || minor != rom_snap_minor) {
    snapshot_module_finish(m);
    return -1;
  }
  // Read everything first: a short module must not leave the images half replaced.
  static uint8_t kernal[C64ROM_KERNAL_SIZE], basic[C64ROM_BASIC_SIZE], chargen[C64ROM_CHARGEN_SIZE];
  snapshot_reader_t io(m, major, minor);
  rom_fields(io, kernal, basic, chargen);
  if (!io.ok()) {
    snapshot_module_finish(m);
    return -1;
  }
  if (snapshot_module_finish(m) < 0) return -1;
  virtual_devices_off_t traps_off;
  std::memcpy(c64mem_kernal_rom, kernal, sizeof kernal);
  std::memcpy(c64mem_basic_rom, basic, sizeof basic);
  std::memcpy(c64mem_chargen_rom, chargen, sizeof chargen);
  c64mem_chargen_rom_writes++;
  c64rom_verify_kernal();
  install_kernal_fetch_copy();
  c64rom_verify_basic();
  return 0;
}
