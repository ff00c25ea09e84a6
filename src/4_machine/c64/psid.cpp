// The SID player mode's tune loader and driver installation; see psid.hpp.
#include "c64/psid.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "c64/c64mem.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/psid_driver.hpp"
#include "c64/psid_file.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/zfile.hpp"

namespace {

// Holds one tune and takes it from file to running player. psid_load_file parses it,
// psid_install_driver applies its settings and copies relocated driver and tune into RAM, and
// psid_init_tune, run at reset, picks the song, reports it and plants the start stub. The loaded
// tune, the selected song and the installed flag are shared by all these steps; the later ones
// return early when the earlier ones have not succeeded. The o65 relocator at the end works on a
// plain byte image and uses none of this state.
bool ui_said = false;
void ui_say() { log_component_absent(&ui_said, "SID player screen"); }
int ui_nothing_init(void) {
  ui_say();
  return 0;
}
void ui_nothing_text(const char *) { ui_say(); }
void ui_nothing_int(int) { ui_say(); }
void ui_nothing_time(unsigned int) { ui_say(); }
void ui_nothing(void) { ui_say(); }

}  // namespace

constexpr psid_ui_hooks_t psid_ui_hooks_absent = {
    .init = ui_nothing_init,
    .show_name = ui_nothing_text,
    .show_author = ui_nothing_text,
    .show_copyright = ui_nothing_text,
    .show_sync = ui_nothing_int,
    .show_model = ui_nothing_int,
    .show_irq = ui_nothing_text,
    .show_tune = ui_nothing_int,
    .show_default_tune = ui_nothing_int,
    .show_tune_count = ui_nothing_int,
    .show_time = ui_nothing_time,
    .reset = ui_nothing,
    .suspend_speed_evaluation = ui_nothing,
};
// Starts as a copy of the absent set, so psid_init_tune can call its entries without testing for
// null before the application fills the record.
psid_ui_hooks_t psid_ui_hooks = psid_ui_hooks_absent;

namespace {

log_channel_t psid_log = LOG_CHANNEL_NONE;
std::unique_ptr<psid_tune_t> psid;
// 0 stands for the tune's own start song. Loading another file leaves the selection alone, so a
// song chosen before the load still counts.
int selected_song = 0;
int keep_env = 0;
int psid_tune_setting = 0;
// Set once the driver is in RAM: before that a new song needs no restart.
bool installed = false;

// The largest file that can hold a tune: the longer header, a load address, 64 KB of
// data, and one byte more to tell a file that is too long.
constexpr size_t MAX_FILE = 124 + 2 + 65536 + 1;

// The driver sits on a page boundary: start page 4 gives $0400.
unsigned int driver_address() { return psid ? psid->start_page * 256u : 0; }

// Low byte first, as the 6510 reads words; both addresses wrap at 64 KB.
void store_word(unsigned int addr, unsigned int value) {
  c64mem_ram[addr & 0xffff] = static_cast<uint8_t>(value);
  c64mem_ram[(addr + 1) & 0xffff] = static_cast<uint8_t>(value >> 8);
}

// The header texts hold at most 31 characters and their 32nd byte is 0 (psid_parse).
const char *text_of(const uint8_t *field) { return reinterpret_cast<const char *>(field); }

int setting(const char *name) {
  int v = 0;
  resource_read_int(name, &v);
  return v;
}

// Relocated driver text and tune data into RAM; false when the driver cannot be placed.
bool copy_to_ram() {
  // o65_relocate changes its input, so each call works on a fresh copy. The text pointer it
  // returns points into this vector, which must live until the memcpy below.
  std::vector<uint8_t> image(psid_driver_image, psid_driver_image + psid_driver_image_size);
  uint8_t *text = nullptr;
  size_t length = 0;
  const unsigned int driver = driver_address();
  // The text must fit both the pages the tune leaves free and the 64 KB of RAM. With start page 4
  // and two free pages, up to 512 bytes from $0400 are accepted.
  if (!o65_relocate(image.data(), image.size(), driver, &text, &length) ||
      length > psid->max_pages * 256u || driver + length > 0x10000) {
    log_error(psid_log, "Relocation.");
    // Forgets the tune and clears the installed flag, so psid is null from here on and later
    // resets do nothing for the player.
    psid_select_tune(-1);
    return false;
  }
  std::memcpy(c64mem_ram + driver, text, length);
  std::memcpy(c64mem_ram + psid->load_addr, psid->data, psid->data_size);

  // The parameter block lies inside the driver text, so it is filled only after the text has been
  // copied. Song 0 is a placeholder until psid_init_tune writes the real number.
  c64mem_ram[driver + PSID_DRV_SONG] = 0;
  c64mem_ram[driver + PSID_DRV_SONGS] = static_cast<uint8_t>(psid->songs);
  store_word(driver + PSID_DRV_LOAD, psid->load_addr);
  store_word(driver + PSID_DRV_INIT, psid->init_addr);
  store_word(driver + PSID_DRV_PLAY, psid->play_addr);
  // The 32 speed bits go in low byte first, so song 1's bit is bit 0 of the first byte.
  for (int i = 0; i < 4; i++) c64mem_ram[driver + PSID_DRV_SPEED + i] = static_cast<uint8_t>(psid->speed >> (8 * i));
  // Reads the setting, not the tune's flags, so it must run after psid_install_driver has applied
  // the flags and it respects PSIDKeepEnv.
  c64mem_ram[driver + PSID_DRV_PAL] = setting("MachineVideoStandard") == -1 ? 1 : 0;
  return true;
}

int set_keep_env(int value, void *) {
  keep_env = value ? 1 : 0;
  return 0;
}

// -1 is the start song; other negative numbers name no song.
int set_psid_tune(int value, void *) {
  if (value < -1) return -1;
  psid_tune_setting = value;
  return psid_restart_with_tune(value);
}

const resource_int_row_t psid_resources[] = {
    {"PSIDKeepEnv", 0, RESOURCE_EVENT_NONE, 0, &keep_env, set_keep_env, nullptr},
    {"PSIDTune", 0, RESOURCE_EVENT_NONE, 0, &psid_tune_setting, set_psid_tune, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

int option_sidtune(const char *, void *) {
  sid_player_mode = 1;
  return 0;
}

int option_keepenv(const char *, void *) { return resource_assign_int("PSIDKeepEnv", 1) < 0 ? -1 : 0; }

// A song number in decimal; anything else is refused.
int option_tune(const char *arg, void *) {
  if (arg == nullptr || *arg == '\0') return -1;
  char *end = nullptr;
  const long n = std::strtol(arg, &end, 10);
  // The end test refuses trailing text such as "3x". 0 is allowed and means the start song.
  if (*end != '\0' || n < 0 || n > 65535) return -1;
  psid_select_tune(static_cast<int>(n));
  return 0;
}


const cmdline_option_row_t psid_options[] = {
    {"-pal", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-1),
     nullptr, "Use PAL sync factor"},
    {"-ntsc", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-2),
     nullptr, "Use NTSC sync factor"},
    {"-ntscold", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "MachineVideoStandard", resource_value_from_int(-3),
     nullptr, "Use old NTSC sync factor"},
    {"-sidtune", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, option_sidtune, nullptr, nullptr, 0, nullptr,
     "SID player mode"},
    {"-keepenv", CMDLINE_CALL_FUNCTION, CMDLINE_NO_ARG, option_keepenv, nullptr, nullptr, 0, nullptr,
     "Override PSID settings for Video standard and SID model"},
    {"-tune", CMDLINE_CALL_FUNCTION, CMDLINE_NEED_ARG, option_tune, nullptr, nullptr, 0, "<number>",
     "Specify PSID tune <number>"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

int psid_resources_register(void) { return resource_add_int_table(psid_resources); }

int psid_options_register(void) { return cmdline_options_add(psid_options); }

int psid_load_file(const char *name) {
  if (name == nullptr) return -1;
  if (psid_log == LOG_CHANNEL_NONE) psid_log = log_open("Sidtune");
  FILE *f = zfile_open(name, "rb");
  if (f == nullptr) return -1;
  std::vector<uint8_t> file(MAX_FILE);
  const size_t size = std::fread(file.data(), 1, file.size(), f);
  const bool failed = std::ferror(f) != 0;
  zfile_close(f);
  // The old tune goes once the new file has been opened, even if reading or parsing then fails; a
  // file that cannot be opened leaves it in place. The driver has to be installed again for the
  // new tune.
  psid.reset();
  installed = false;
  if (failed) {
    log_error(psid_log, "Reading PSID data.");
    return -1;
  }
  auto tune = std::make_unique<psid_tune_t>();
  const char *error = nullptr;
  if (psid_parse(file.data(), size, tune.get(), &error) < 0) {
    if (error) log_error(psid_log, "%s", error);
    return -1;
  }
  // Ownership passes only after a full parse, so psid never points to a half-filled tune.
  psid = std::move(tune);
  return 0;
}

int c64_load_psid(const char *name) { return psid_load_file(name); }

void psid_install_driver(void) {
  if (!psid) return;
  if (!keep_env) {
    // Two-bit fields: 1 and 2 choose a value, 0 and 3 leave the user's setting. Flags of $24 give
    // standard 1 (PAL) and model 2 (SidModel 1, the MOS8580).
    const int standard = (psid->flags >> 2) & 3;
    if (standard == 1) resource_assign_int("MachineVideoStandard", -1);
    if (standard == 2) resource_assign_int("MachineVideoStandard", -2);
    const int model = (psid->flags >> 4) & 3;
    if (model == 1) resource_assign_int("SidModel", 0);
    if (model == 2) resource_assign_int("SidModel", 1);
  }
  // Clears the first 2 KB before copying; done afterwards, it would wipe a driver or tune placed
  // there.
  std::memset(c64mem_ram, 0, 0x800);
  if (copy_to_ram()) installed = true;
}

void psid_reinstall_memory(void) {
  // The installed test keeps a hard reset from placing a tune that psid_install_driver has not
  // placed yet.
  if (psid && installed) {
    std::memset(c64mem_ram, 0, 0x800);
    copy_to_ram();
  }
}

void psid_init_tune(void) {
  if (!psid || !installed) return;
  psid->frames_played = 0;
  const unsigned int driver = driver_address();
  log_message(psid_log, "driver=$%04X, image=$%04X-$%04X, init=$%04X, play=$%04X", driver, psid->load_addr,
              psid->load_addr + psid->data_size - 1, psid->init_addr, psid->play_addr);

  int song = selected_song;
  // A start song outside 1 to songs falls back to 1. With 3 songs and start song 2, a selection of
  // 0 plays 2, and a selection of 5 warns and also plays 2.
  const int start_song = psid->start_song >= 1 && psid->start_song <= psid->songs ? psid->start_song : 1;
  if (song == 0) song = start_song;
  if (song < 0 || song > psid->songs) {
    log_warning(psid_log, "Tune out of range.");
    song = start_song;
  }
  if (psid->flags & 2) log_warning(psid_log, "Image is PlaySID specific - trying anyway.");

  // Songs from 32 on share the last speed bit: song 1 tests bit 0, song 40 tests bit 31.
  const int bit = song - 1 < 31 ? song - 1 : 31;
  const char *source = (psid->speed >> bit) & 1 ? "CIA 1" : "VICII";
  char irq[32];
  // A play address of 0 means the tune sets up its own interrupt, so the source is shown only as a
  // guess.
  if (psid->play_addr == 0)
    std::snprintf(irq, sizeof irq, "custom (%s ?)", source);
  else
    std::snprintf(irq, sizeof irq, "%s", source);

  // Read back from the settings, so the report shows what the machine uses even when PSIDKeepEnv
  // overrides the tune.
  const int standard = setting("MachineVideoStandard");
  const int model = setting("SidModel");
  if (console_mode) {
    log_message(psid_log, "Name: %s", text_of(psid->name));
    log_message(psid_log, "Author: %s", text_of(psid->author));
    log_message(psid_log, "Copyright: %s", text_of(psid->copyright));
    log_message(psid_log, "Using %s sync", standard == -1 ? "PAL" : "NTSC");
    log_message(psid_log, "Using %s emulation", model ? "MOS8580" : "MOS6581");
    log_message(psid_log, "Using %s interrupt", irq);
    log_message(psid_log, "Playing tune %d out of %d (default=%d)", song, psid->songs, start_song);
  } else {
    psid_ui_hooks.show_name(text_of(psid->name));
    psid_ui_hooks.show_author(text_of(psid->author));
    psid_ui_hooks.show_copyright(text_of(psid->copyright));
    psid_ui_hooks.show_sync(standard);
    psid_ui_hooks.show_model(model);
    psid_ui_hooks.show_irq(irq);
    psid_ui_hooks.show_tune(song);
    psid_ui_hooks.show_default_tune(start_song);
    psid_ui_hooks.show_tune_count(psid->songs);
    psid_ui_hooks.show_time(0);
  }

  // The nine saved bytes fill driver offsets 3 to 11 and end just below the song number at offset
  // 12.
  psid_write_reset_stub(driver, driver + PSID_DRV_SAVE);
  c64mem_ram[driver + PSID_DRV_SONG] = static_cast<uint8_t>(song);
}

void psid_select_tune(int n) {
  if (n == -1) {
    psid.reset();
    installed = false;
    selected_song = 0;
    return;
  }
  selected_song = n;
}

int psid_restart_with_tune(int n) {
  // psid_select_tune takes -1 as the order to forget the tune, so the start song has to reach it
  // as 0.
  if (n == -1) n = 0;
  psid_select_tune(n);
  // The song is selected before the reset is requested, because psid_init_tune reads it during
  // that reset. With no driver in RAM the selection just waits.
  if (installed) {
    psid_ui_hooks.suspend_speed_evaluation();
    maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_SOFT);
  }
  return 0;
}

int psid_tune_count(int *start_song) {
  if (!psid) {
    if (start_song) *start_song = 0;
    return 0;
  }
  if (start_song) *start_song = psid->start_song;
  return psid->songs;
}

// psid_init_tune sets the count back to 0, so it counts frames since the last reset.
unsigned int psid_frame_tick(void) { return psid ? ++psid->frames_played : 0; }

int psid_tune_loaded(void) { return psid ? 1 : 0; }

unsigned int psid_driver_address(void) { return driver_address(); }

int psid_write_reset_stub(unsigned int driver, unsigned int save) {
  static const uint8_t signature[5] = {0xc3, 0xc2, 0xcd, 0x38, 0x30};
  // Start address in the first two bytes, two zero bytes, then the signature from $8004 on.
  uint8_t stub[9] = {static_cast<uint8_t>(driver), static_cast<uint8_t>(driver >> 8), 0, 0};
  std::memcpy(stub + 4, signature, sizeof signature);
  for (unsigned int i = 0; i < 9; i++) {
    // Each byte is saved before the stub overwrites it.
    c64mem_ram[(save + i) & 0xffff] = c64mem_ram[0x8000 + i];
    c64mem_ram[0x8000 + i] = stub[i];
  }
  return 9;
}

// ---------------------------------------------------------------------------------------
// o65 relocation

namespace {

// Bounds-checked reader over the image. The ok flag stays false after the first overrun and later
// reads return 0, so callers may do several reads before testing it, but must test it before
// trusting a 0 as an end mark.
struct o65_cursor_t {
  uint8_t *image;
  size_t size;
  size_t at;
  bool ok = true;

  bool has(size_t n) {
    if (at + n > size) ok = false;
    return ok;
  }
  unsigned int byte() { return has(1) ? image[at++] : 0; }
  unsigned int word() {
    if (!has(2)) return 0;
    const unsigned int v = image[at] | image[at + 1] << 8;
    at += 2;
    return v;
  }
  void skip_name() {
    while (has(1) && image[at] != 0) at++;
    if (ok) at++;
  }
};

unsigned int le_word(const uint8_t *p) { return p[0] | p[1] << 8; }

// One relocation table over the segment at [seg, seg + length): false when the table
// runs out of the image or points outside its segment.
bool relocate_segment(o65_cursor_t &c, size_t seg, size_t length, int text_delta) {
  // Steps count from the byte before the segment, so a first step of 1 reaches its first byte.
  long pos = static_cast<long>(seg) - 1;
  for (;;) {
    const unsigned int step = c.byte();
    if (!c.ok) return false;
    if (step == 0) return true;
    if (step == 255) {
      // 255 only moves on by 254 and carries no entry. Offset 300 is thus coded as 255, 47: -1 +
      // 254 + 47.
      pos += 254;
      continue;
    }
    pos += step;
    const unsigned int type = c.byte();
    const unsigned int segment = type & 7;
    // Only references into the text segment move; those to other segments keep their values.
    const int delta = segment == 2 ? text_delta : 0;
    // An undefined reference has a two-byte symbol index after its type, which must be skipped to
    // stay in step with the table.
    if (segment == 0) c.word();
    if (!c.ok || pos < static_cast<long>(seg)) return false;
    const size_t p = static_cast<size_t>(pos);
    switch (type & 0xe0) {
      case 0x80: {
        if (p + 2 > seg + length) return false;
        const unsigned int v = le_word(c.image + p) + delta;
        c.image[p] = static_cast<uint8_t>(v);
        c.image[p + 1] = static_cast<uint8_t>(v >> 8);
        break;
      }
      case 0x40: {
        if (p + 1 > seg + length || !c.has(1)) return false;
        // The segment holds just the high byte; the low byte comes from the table so that a carry
        // is not lost. With $12, $F0 and a delta of $0180 the sum is $1470, so $14 is stored,
        // where adding high bytes alone would give $13.
        const unsigned int v = (c.image[p] << 8 | c.image[c.at]) + delta;
        c.image[p] = static_cast<uint8_t>(v >> 8);
        c.image[c.at++] = static_cast<uint8_t>(v);
        break;
      }
      case 0x20:
        if (p + 1 > seg + length) return false;
        c.image[p] = static_cast<uint8_t>(c.image[p] + delta);
        break;
      default:
        break;
    }
  }
}

}  // namespace

int o65_relocate(uint8_t *image, size_t size, unsigned int target, uint8_t **text, size_t *text_length) {
  static const uint8_t magic[5] = {0x01, 0x00, 'o', '6', '5'};
  if (size < 26 || std::memcmp(image, magic, 5) != 0) return 0;
  // Refuses the 32-bit and page-wise relocatable modes, which the 16-bit header offsets and
  // byte-exact delta here do not cover.
  if (le_word(image + 6) & 0x6000) return 0;
  const unsigned int text_base = le_word(image + 8);
  const size_t text_len = le_word(image + 10);
  const size_t data_len = le_word(image + 14);
  const int delta = static_cast<int>(target) - static_cast<int>(text_base);

  o65_cursor_t c{image, size, 26};
  for (;;) {
    const unsigned int len = c.byte();
    if (!c.ok) return 0;
    if (len == 0) break;
    // An option's length counts its own length byte, already read: a length of 6 leaves 5 to skip.
    if (!c.has(len - 1)) return 0;
    c.at += len - 1;
  }
  const size_t text_at = c.at;
  if (!c.has(text_len + data_len)) return 0;
  const size_t data_at = text_at + text_len;
  c.at = data_at + data_len;
  const unsigned int undefined = c.word();
  for (unsigned int i = 0; i < undefined && c.ok; i++) c.skip_name();
  if (!c.ok) return 0;
  // The tables follow each other, text then data, and the cursor finds the second only by reading
  // the first to its end.
  if (!relocate_segment(c, text_at, text_len, delta)) return 0;
  if (!relocate_segment(c, data_at, data_len, delta)) return 0;
  const unsigned int globals = c.word();
  for (unsigned int i = 0; i < globals && c.ok; i++) {
    c.skip_name();
    const unsigned int segment = c.byte();
    if (!c.has(2)) return 0;
    // Exported text addresses move too, so the image stays consistent as a whole.
    const unsigned int v = le_word(image + c.at) + (segment == 2 ? delta : 0);
    image[c.at] = static_cast<uint8_t>(v);
    image[c.at + 1] = static_cast<uint8_t>(v >> 8);
    c.at += 2;
  }
  if (!c.ok) return 0;
  // The header takes the new base, so relocating the same image again would compute its delta from
  // where the text now is.
  image[8] = static_cast<uint8_t>(target);
  image[9] = static_cast<uint8_t>(target >> 8);
  *text = image + text_at;
  *text_length = text_len;
  return 1;
}
