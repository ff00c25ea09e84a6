// The SID glue; see sid.hpp.
#include "sound/sid.hpp"

#include <cstring>

#include "c64/expansions/digimax.hpp"
#include "c64/c64mem.hpp"
#include "c64/ioarea.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "c64/mouse.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "sound/sound_core.hpp"
#include "video/screenshot.hpp"
#include "video/vicii.hpp"

// Connects CPU accesses to the SID address range with the chosen sound engine. An access picks its
// chip by address, and stores are kept in a register file per chip before they go on through a
// pair of function pointers, which lead to the sound core or, with sound off, to silent
// replacements. The sound core in turn calls the sid_sound functions, which forward to the engine
// copied at open and add the Digimax to the first chip. Setting changes make the core reinitialise
// or reopen, and snapshots save the first chip. The function pointers must be chosen before the
// first access, which sid_install_io ensures.
int sid_stereo = 0;
int sid_stereo_start = 0xde00;
// The end is exclusive: 0xde00 to 0xde1f are the 32 registers.
int sid_stereo_end = 0xde20;

namespace {

// ---------------------------------------------------------------------------------------
// State

uint8_t sid_register_files[2][32];
// Kept for read-modify-write instructions, whose first write puts this old value back.
uint8_t sid_last_read = 0;

// The access pair in use: a register read gives the byte or -1 when no samples could be
// made.
int (*sid_read_function)(uint16_t reg, int chip);
void (*sid_store_function)(uint16_t reg, uint8_t byte, int chip);

// A copy of the record taken at open, so a running state keeps being served by the engine that
// created it even after the setting changes.
sid_engine_t sid_active_engine;
// Differs from sid_engine_setting between a change of the setting and the next open.
int engine_opened = -1;       // the engine chosen at the last open
sid_sound_t *first_chip_state = nullptr;  // chip 0's engine state, which the Digimax mixes into
// While this is -1 no engine matches and accesses are answered silently.
int engine_copy = -1;         // `SidEngine` as the access pair was chosen with it
int sound_enabled = 0;

// Settings
int sid_engine_setting = SID_ENGINE_EXACTSID;
int sid_filters = 1;
int sid_model = 0;
int sid_exact_sampling = 0;
int sid_exact_passband = 90;
int sid_exact_gain = 97;

// What a chip answers when no engine does: the paddles read released, OSC3 and ENV3
// the clock's low byte (so that polling loops see the value change), the rest 0.
uint8_t silent_value(uint16_t reg) {
  switch (reg) {
    case 0x19:
    case 0x1a: return 0xff;
    case 0x1b:
    case 0x1c: return static_cast<uint8_t>(maincpu_clock & 0xff);
    default: return 0;
  }
}

int sid_silent_read(uint16_t reg, int) { return silent_value(reg); }
void sid_silent_store(uint16_t, uint8_t, int) {}

int sound_core_read(uint16_t reg, int chip) { return sound_core->read(reg, chip); }
void sound_core_store(uint16_t reg, uint8_t byte, int chip) { sound_core->store(reg, byte, chip); }

uint8_t sid_read_chip(uint16_t addr, int chip) {
  const uint16_t reg = addr & 0x1f;
  // Brings the video chip up to the current clock before the access takes effect.
  vicii_catch_up_for_access(0);
  int value;
  // The mouse replaces the paddle registers of the first chip only; a second chip still answers
  // for its own.
  if (chip == 0 && mouse_enabled && reg == 0x19) {
    value = mouse_pot_x();
  } else if (chip == 0 && mouse_enabled && reg == 0x1a) {
    value = mouse_pot_y();
  } else {
    // The engine sees the read one cycle later than the clock stands. The clock is put back before
    // the fallback value is worked out, so silent OSC3 and ENV3 use the unshifted time.
    maincpu_clock++;
    value = sid_read_function(reg, chip);
    maincpu_clock--;
    if (value < 0) value = silent_value(reg);
  }
  sid_last_read = static_cast<uint8_t>(value);
  return sid_last_read;
}

void sid_store_chip(uint16_t addr, uint8_t byte, int chip) {
  const uint16_t reg = addr & 0x1f;
  // Recorded even while sound is off, so that an engine opened later starts from the registers the
  // program has set.
  sid_register_files[chip][reg] = byte;
  vicii_catch_up_for_access(maincpu_rmw_active + 1);
  // A read-modify-write instruction writes the old value in the cycle before the new one.
  if (maincpu_rmw_active) {
    // An INC of a register that read 0x00 thus stores 0x00 at the earlier clock and 0x01 at the
    // current one. The clock must be back in place before the second store.
    maincpu_clock--;
    sid_store_function(reg, sid_last_read, chip);
    maincpu_clock++;
  }
  sid_store_function(reg, byte, chip);
}

bool in_stereo_window(uint16_t addr) { return sid_stereo && addr >= sid_stereo_start && addr < sid_stereo_end; }

// The second SID outside the SID area sits in I/O1 or I/O2, where the I/O area polls it
// with the other expansion-port devices.
uint8_t stereo_io_read(uint16_t addr) {
  const uint8_t v = sid_stereo_read(addr);
  // Tells the I/O area that the second SID drove the bus for this read.
  io_bus_driver = IO_SOURCE_STEREO_SID;
  return v;
}

void update_io_slots() {
  ioarea_devices_t &d = ioarea_devices;
  // Only a window on page 0xde or above is polled as an I/O device. A window at 0xd420 has page
  // 0xd4 and is told apart by in_stereo_window in the normal SID handlers.
  d.sid_enabled = sid_stereo && (sid_stereo_start >> 8) >= 0xde ? 1 : 0;
  d.sid_start = static_cast<unsigned int>(sid_stereo_start);
  d.sid_end = static_cast<unsigned int>(sid_stereo_end);
  d.sid_read = stereo_io_read;
  d.sid_store = sid_stereo_store;
}

// ---------------------------------------------------------------------------------------
// Settings

void reinit() { sound_core->engines_changed(); }
void reopen() { sound_core->state_changed(); }

// Unknown engine numbers are refused with -1 and change nothing. The access functions are chosen
// again before the sound is reopened with the new engine.
int set_sid_engine(int value, void *) {
  if (value != SID_ENGINE_FASTSID && value != SID_ENGINE_EXACTSID) return -1;
  sid_engine_setting = value;
  sid_engine_set(value);
  reopen();
  return 0;
}

// Needs no reopening, because the engine reads this setting again when it is initialised.
int set_sid_filters(int value, void *) {
  sid_filters = value;
  reinit();
  return 0;
}

int set_sid_model(int value, void *) {
  sid_model = value;
  reinit();
  return 0;
}

// The number of sound channels follows this setting, so the sound has to be reopened and not
// merely reinitialised.
int set_sid_stereo(int value, void *) {
  sid_stereo = value ? 1 : 0;
  update_io_slots();
  reopen();
  return 0;
}

int set_exact_sampling(int value, void *) {
  sid_exact_sampling = value;
  reinit();
  return 0;
}

int clamp(int value, int low, int high) { return value < low ? low : (value > high ? high : value); }

int set_exact_passband(int value, void *) {
  // Values out of range are pulled in instead of refused: 95 becomes 90 and -5 becomes 0.
  sid_exact_passband = clamp(value, 0, 90);
  reinit();
  return 0;
}

int set_exact_gain(int value, void *) {
  sid_exact_gain = clamp(value, 90, 100);
  reinit();
  return 0;
}

// The machine owns `SidStereoAddressStart` and checks it; the window follows its value.
void stereo_address_changed(const char *, void *) {
  int start = 0;
  // If the address cannot be read, the window stays where it was.
  if (resource_read_int("SidStereoAddressStart", &start) < 0) return;
  sid_stereo_start = start;
  sid_stereo_end = start + 0x20;
  // The I/O area holds its own copy of the window, so it has to be told after each move.
  update_io_slots();
}

// In these setting tables a row with a null name marks the end.
const resource_int_row_t engine_resources[] = {
    {"SidEngine", SID_ENGINE_EXACTSID, RESOURCE_EVENT_STRICT, SID_ENGINE_EXACTSID, &sid_engine_setting,
     set_sid_engine, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_int_row_t exactsid_resources[] = {
    {"SidExactSampling", 0, RESOURCE_EVENT_NONE, 0, &sid_exact_sampling, set_exact_sampling, nullptr},
    {"SidExactPassband", 90, RESOURCE_EVENT_NONE, 0, &sid_exact_passband, set_exact_passband, nullptr},
    {"SidExactGain", 97, RESOURCE_EVENT_NONE, 0, &sid_exact_gain, set_exact_gain, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const resource_int_row_t chip_resources[] = {
    {"SidFilters", 1, RESOURCE_EVENT_SHARED, 0, &sid_filters, set_sid_filters, nullptr},
    {"SidModel", 0, RESOURCE_EVENT_SHARED, 0, &sid_model, set_sid_model, nullptr},
    {"SidStereo", 0, RESOURCE_EVENT_SHARED, 0, &sid_stereo, set_sid_stereo, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t engine_options[] = {
    {"-sidengine", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidEngine", 0, "<engine>",
     "Specify SID engine (0: FastSID, 1: ExactSID)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

const cmdline_option_row_t exactsid_options[] = {
    {"-exactsamp", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidExactSampling", 0, "<method>",
     "ExactSID sampling method (0: fast, 1: interpolating, 2: resampling, 3: fast resampling)"},
    {"-exactpass", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidExactPassband", 0, "<percent>",
     "ExactSID resampling passband in percentage of total bandwidth (0 - 90)"},
    {"-exactgain", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidExactGain", 0, "<percent>",
     "ExactSID gain in percent (90 - 100)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// Options without an argument carry their value in the row, so -sidfilters and +sidfilters set the
// same resource to 1 and 0.
const cmdline_option_row_t chip_options[] = {
    {"-sidstereo", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "SidStereo", resource_value_from_int(1), nullptr,
     "Enable second SID"},
    {"-sidstereoaddress", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidStereoAddressStart", 0,
     "<base address>", "Specify base address for 2nd SID"},
    {"-sidmodel", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SidModel", 0, "<model>",
     "Specify SID model (0: 6581, 1: 8580, 2: 8580 + digi boost)"},
    {"-sidfilters", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "SidFilters", resource_value_from_int(1), nullptr,
     "Emulate SID filters"},
    {"+sidfilters", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "SidFilters", resource_value_from_int(0), nullptr,
     "Do not emulate SID filters"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

}  // namespace

// Returns -1 at the first table or watch that fails; tables registered before that stay
// registered.
int sid_resources_register(void) {
  if (resource_add_int_table(engine_resources) < 0) return -1;
  if (resource_add_int_table(exactsid_resources) < 0) return -1;
  if (resource_add_int_table(chip_resources) < 0) return -1;
  // The machine registers the address setting in its own table; without it the window
  // stays at its factory place.
  if (resource_lookup("SidStereoAddressStart")) {
    if (resource_watch("SidStereoAddressStart", stereo_address_changed, nullptr) < 0) return -1;
    // Called once directly so that the window takes over the present address without waiting for a
    // change.
    stereo_address_changed(nullptr, nullptr);
  }
  return 0;
}

int sid_options_register(void) {
  if (cmdline_options_add(engine_options) < 0) return -1;
  if (cmdline_options_add(exactsid_options) < 0) return -1;
  return cmdline_options_add(chip_options);
}

// ---------------------------------------------------------------------------------------
// Machine side

uint8_t sid_read(uint16_t addr) { return sid_read_chip(addr, in_stereo_window(addr) ? 1 : 0); }

void sid_store(uint16_t addr, uint8_t byte) { sid_store_chip(addr, byte, in_stereo_window(addr) ? 1 : 0); }

// Goes to chip 1 without looking at the window; the I/O area has already matched the address when
// it calls.
uint8_t sid_stereo_read(uint16_t addr) { return sid_read_chip(addr, 1); }

namespace {
// The monitor's view: the byte a read would give, without the glue remembering it for a
// later read-modify-write.
uint8_t sid_peek(uint16_t addr) {
  const uint8_t last = sid_last_read;
  const uint8_t value = sid_read(addr);
  sid_last_read = last;
  return value;
}
}  // namespace

void sid_stereo_store(uint16_t addr, uint8_t byte) { sid_store_chip(addr, byte, 1); }

void sid_install_io(void) {
  // Keeps an earlier choice of access functions; otherwise the pointers would still be null at the
  // first access.
  if (!sid_read_function) sid_select_access_functions();
  c64mem_set_io_slot(C64MEM_IO_SID, sid_read, sid_peek, sid_store);
  update_io_slots();
}

// Clears the register files of both chips as well, so that an engine opened after the reset does
// not start from old values.
void sid_reset(void) {
  sound_core->reset();
  std::memset(sid_register_files, 0, sizeof sid_register_files);
}

// Nothing to do here: the engines get the clock rate as an argument of sid_sound_init.
void sid_set_clock_rate(int) {}

uint8_t *sid_register_file(int chip) { return sid_register_files[chip ? 1 : 0]; }

// Has to run after every change of sound_enabled or engine_copy, since an access does not look at
// either again.
void sid_select_access_functions(void) {
  if (sound_enabled && (engine_copy == SID_ENGINE_FASTSID || engine_copy == SID_ENGINE_EXACTSID)) {
    sid_read_function = sound_core_read;
    sid_store_function = sound_core_store;
  } else {
    sid_read_function = sid_silent_read;
    sid_store_function = sid_silent_store;
  }
}

void sid_set_enabled(int flag) {
  sound_enabled = flag;
  sid_select_access_functions();
}

// Accepts any number and returns 0; a number that is no known engine leads to the silent
// functions.
int sid_engine_set(int engine) {
  engine_copy = engine;
  sid_select_access_functions();
  return 0;
}

// ---------------------------------------------------------------------------------------
// Sound-core side

sid_sound_t *sid_sound_open(int chip) {
  int engine = 0;
  if (resource_read_int("SidEngine", &engine) < 0) return nullptr;
  // Recorded together with the copy below, so that both describe the same engine until the next
  // open.
  engine_opened = engine;
  // Anything other than ExactSID opens FastSID.
  sid_active_engine = engine == SID_ENGINE_EXACTSID ? exactsid_engine : fastsid_engine;
  // The engine is handed the chip's register file and so takes up the registers as the program
  // left them.
  sid_sound_t *state = sid_active_engine.open(sid_register_file(chip));
  // The first chip's register space holds the Digimax at $20-$3F; it mixes into that chip.
  if (chip == 0) first_chip_state = state;
  return state;
}

// The Digimax belongs to the first chip's state and is prepared once, along with that chip; the
// result is the engine's own.
int sid_sound_init(sid_sound_t *state, int rate, int cycles_per_second) {
  if (state == first_chip_state) digimax_sound_init();
  return sid_active_engine.init(state, rate, cycles_per_second);
}

void sid_sound_close(sid_sound_t *state) {
  // Forgotten before the engine closes the state, so that no later call can match the old pointer
  // and reach the Digimax.
  if (state == first_chip_state) first_chip_state = nullptr;
  sid_active_engine.close(state);
}

uint8_t sid_sound_read(sid_sound_t *state, uint16_t addr) {
  if (addr >= 0x20 && addr < 0x40 && state == first_chip_state) return digimax_sound_read(addr & 3);
  return static_cast<uint8_t>(sid_active_engine.read(state, static_cast<uint16_t>(addr & 0xffff)));
}

void sid_sound_store(sid_sound_t *state, uint16_t addr, uint8_t byte) {
  if (addr >= 0x20 && addr < 0x40) {
    // Only the first chip passes the store on, but the return holds for the second chip too:
    // FastSID would cut $20 down to register 0 and change a voice.
    if (state == first_chip_state) digimax_sound_store(addr & 3, byte);
    return;
  }
  sid_active_engine.store(state, addr, byte);
}

void sid_sound_reset(sid_sound_t *state, cpu_clock_t clock) {
  if (state == first_chip_state) digimax_sound_reset();
  sid_active_engine.reset(state, clock);
}

int sid_sound_calculate_samples(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *cycles) {
  // The engine may make a different number of samples than asked for, so the Digimax is mixed over
  // n and not over count, after the engine has filled the buffer.
  const int n = sid_active_engine.calculate_samples(state, buffer, count, interleave, cycles);
  if (state == first_chip_state)
    digimax_sound_mix(buffer, n, interleave, engine_opened == SID_ENGINE_EXACTSID ? 1 : 0);
  return n;
}

void sid_sound_prevent_clock_overflow(sid_sound_t *state, cpu_clock_t amount) {
  sid_active_engine.prevent_clock_overflow(state, amount);
}

char *sid_sound_dump_state(sid_sound_t *state) { return sid_active_engine.dump_state(state); }

// Judged by the engine opened last and not by the setting, which may already name another one.
int sid_engine_is_cycle_based(void) { return engine_opened == SID_ENGINE_EXACTSID ? 1 : 0; }

int sid_sound_channels(void) { return sid_stereo ? 2 : 1; }

// Returns -1 when the chip has no open state or the engine has no such function. With FastSID it
// returns 0 and leaves the record as it was, so callers should clear the record first.
int sid_engine_get_state(int chip, sid_engine_state_t *record) {
  sid_sound_t *state = sound_core->engine_state(chip);
  if (!state || !sid_active_engine.get_state) return -1;
  sid_active_engine.get_state(state, record);
  return 0;
}

// A result of 0 means the engine was called, not that it used the record: FastSID ignores it.
int sid_engine_set_state(int chip, const sid_engine_state_t *record) {
  sid_sound_t *state = sound_core->engine_state(chip);
  if (!state || !sid_active_engine.set_state) return -1;
  sid_active_engine.set_state(state, record);
  return 0;
}

// ---------------------------------------------------------------------------------------
// Snapshots

namespace {

constexpr uint8_t sid_major = 1, sid_minor = 0;
constexpr uint8_t extended_major = 1, extended_minor = 0;

// `Sound` belongs to the sound core; the glue's copy of it is the flag the setter gave.
int sound_setting() {
  // Without a readable "Sound" resource the flag last given to sid_set_enabled is used.
  int value = 0;
  if (resource_read_int("Sound", &value) < 0) return sound_enabled;
  return value;
}

void assign_sound_setting(int value) {
  if (resource_lookup("Sound"))
    resource_assign_int("Sound", value);
  else
    sid_set_enabled(value);
}

// Module "SID" as written: the Sound flag; with sound on, the engine and the registers.
struct sid_body_t {
  uint8_t sound, engine;
  uint8_t registers[32];
};

// Reading and writing share this one field list, so the two layouts cannot drift apart. The sound
// flag must come first because it decides whether the rest follows: 1 + 1 + 32 = 34 bytes with
// sound on, 1 byte with it off.
template <class IO>
void sid_fields(IO &io, sid_body_t &b) {
  io.byte(b.sound);
  if (b.sound) {
    io.byte(b.engine);
    io.bytes(b.registers, 32);
  }
}

// Saves the registers of the first chip only.
int sid_snapshot_write_sid(snapshot_file_t *s) {
  sid_body_t b = {};
  b.sound = static_cast<uint8_t>(sound_setting());
  b.engine = static_cast<uint8_t>(sid_engine_setting);
  std::memcpy(b.registers, sid_register_files[0], 32);
  return snapshot_write_module(s, "SID", sid_major, sid_minor, [&](snapshot_writer_t &io) { sid_fields(io, b); });
}

// Shared exit for the failures of the read below; m is null when the module was not found.
int fail_sid_read(snapshot_module_handle_t *m) {
  if (m) snapshot_module_finish(m);
  log_error(LOG_CHANNEL_DEFAULT, "Failed reading SID snapshot");
  return -1;
}

void close_sound_keeping_recording() {
  // The mark has to be set before the sound is closed, since the call after the close acts on it.
  screenshot_mark_for_reopen();
  sound_core->close();
  screenshot_reopen_if_marked();
}

int sid_snapshot_read_sid(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "SID", &major, &minor);
  if (!m) return fail_sid_read(nullptr);
  // Older major versions are let through and told apart by size below; a minor version other than
  // 0 is refused.
  if (major > sid_major || minor != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major, minor,
              sid_major, sid_minor);
    return fail_sid_read(m);
  }
  // The layout follows from the size: 34 bytes now, 32 (registers only) before, 1 when
  // sound was off. Anything else is damaged.
  const unsigned int left = snapshot_module_bytes_left(m);
  sid_body_t b = {};
  snapshot_reader_t io(m, major, minor);
  if (left >= 34) {
    sid_fields(io, b);
    // A short or broken module ends here, while settings, registers and sound are still untouched.
    if (!io.ok()) return fail_sid_read(m);
    // A damaged engine number is refused before anything changes.
    if (b.sound && b.engine != SID_ENGINE_FASTSID && b.engine != SID_ENGINE_EXACTSID) return fail_sid_read(m);
    // The sound is closed before the settings change, so that the engine is not left running on
    // half-restored values.
    close_sound_keeping_recording();
    assign_sound_setting(b.sound);
    if (b.sound) {
      resource_assign_int("SidEngine", b.engine);
      // Has to come before the open, which hands this register file to the new engine.
      std::memcpy(sid_register_files[0], b.registers, 32);
      sound_core->open();
    }
  } else if (left >= 32) {
    // The registers-only layout changes neither the sound setting nor the engine.
    io.bytes(b.registers, 32);
    if (!io.ok()) return fail_sid_read(m);
    std::memcpy(sid_register_files[0], b.registers, 32);
  } else if (left == 1) {
    // The single byte is not read; its size alone says that sound was off.
    sound_core->close();
  } else {
    return fail_sid_read(m);
  }
  return snapshot_module_finish(m) < 0 ? -1 : 0;
}

// Decides for writing and reading alike. On reading, the first module has been restored by then,
// so this sees the sound flag and engine from the snapshot.
bool engine_state_saved() {
  return sound_setting() && (sid_engine_setting == SID_ENGINE_FASTSID || sid_engine_setting == SID_ENGINE_EXACTSID);
}

// Module "SIDEXTENDED": the engine's chip state.
template <class IO>
void extended_fields(IO &io, sid_engine_state_t &st) {
  io.bytes(st.registers, 32);
  io.byte(st.bus_value);
  io.dword(st.bus_value_ttl);
  io.dwords(st.accumulator, 3);
  io.dwords(st.noise_register, 3);
  io.words(st.rate_counter, 3);
  io.words(st.exp_counter, 3);
  io.bytes(st.envelope_counter, 3);
  io.bytes(st.envelope_state, 3);
  io.bytes(st.hold_zero, 3);
  // The periods came later: older modules end before them and keep them zero.
  if (io.trailing_words(st.rate_period, 3)) io.trailing_words(st.exp_period, 3);
}

int sid_snapshot_write_extended(snapshot_file_t *s) {
  // Leaving the module out counts as success.
  if (!engine_state_saved()) return 0;
  sid_engine_state_t st;
  // FastSID does not fill the record, so without this the module would contain whatever was on the
  // stack.
  std::memset(&st, 0, sizeof st);
  sid_engine_get_state(0, &st);
  return snapshot_write_module(s, "SIDEXTENDED", extended_major, extended_minor,
                               [&](snapshot_writer_t &io) { extended_fields(io, st); });
}

// A chip state no SID can be in: counters and registers wider than the hardware's, an
// envelope state that does not exist, a bus value held longer than the chip holds it.
bool engine_state_plausible(const sid_engine_state_t &st) {
  // The limits follow the hardware widths: 24 bits for the accumulator, 23 for the noise register,
  // 15 for the rate counter and its period. An accumulator of 0x1000000 is refused.
  if (st.bus_value_ttl > 0x4000) return false;
  for (int v = 0; v < 3; v++) {
    if (st.accumulator[v] > 0xffffff || st.noise_register[v] > 0x7fffff) return false;
    if (st.rate_counter[v] > 0x7fff || st.rate_period[v] > 0x7fff) return false;
    if (st.envelope_state[v] > SID_ENVELOPE_RELEASE) return false;
  }
  return true;
}

int sid_snapshot_read_extended(snapshot_file_t *s) {
  if (!engine_state_saved()) return 0;
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "SIDEXTENDED", &major, &minor);
  if (!m) return -1;
  if (major > extended_major || minor != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SID: Snapshot module version (%d.%d) newer than %d.%d.\n", major, minor,
              extended_major, extended_minor);
    snapshot_module_finish(m);
    return -1;
  }
  sid_engine_state_t st;
  // Fields that an older module lacks keep this zero.
  std::memset(&st, 0, sizeof st);
  snapshot_reader_t io(m, major, minor);
  extended_fields(io, st);
  snapshot_module_finish(m);
  // The values are already in st, so the module can be finished first; the engine gets them only
  // after this test and the plausibility check.
  if (!io.ok()) return -1;
  if (!engine_state_plausible(st)) {
    log_error(LOG_CHANNEL_DEFAULT, "SID: Snapshot module SIDEXTENDED holds an impossible chip state.");
    return -1;
  }
  return sid_engine_set_state(0, &st);
}

}  // namespace

// The order matters for files read front to back and matches the reader: the basic module first,
// the engine's chip state second.
int sid_snapshot_write(snapshot_file_t *s) {
  if (sid_snapshot_write_sid(s) < 0) return -1;
  return sid_snapshot_write_extended(s);
}

int sid_snapshot_read(snapshot_file_t *s) {
  if (sid_snapshot_read_sid(s) < 0) return -1;
  // The result is dropped on purpose of the format: a snapshot with a missing or refused extended
  // module still loads, with the chip started from its registers alone.
  sid_snapshot_read_extended(s);
  return 0;
}
