// The sound core; see sound.hpp.
#include "sound/sound.hpp"

#include <cstring>
#include <initializer_list>
#include <ctime>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/machine_hooks.hpp"
#include "c64/maincpu_state.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "sound/sound_core.hpp"
#include "sound/sound_output.hpp"

namespace {

// Capacity in frames at the rate the engines run at. With oversampling a buffered frame is only a
// fraction of an output frame, so the same capacity covers less time.
constexpr int BUFFER_FRAMES = 32768;
constexpr int MAX_DEVICES = 32;

log_channel_t sound_log = LOG_CHANNEL_NONE;

// Each part of the absent form says once that its own part is missing: the application
// fills some of them and leaves others.
bool report_said = false, menus_said = false, volume_said = false, speed_said = false;
void log_error_only(const char *text) {
  log_component_absent(&report_said, "Sound error reports to the user");
  log_error(sound_log, "%s", text);
}
void no_menus(void) { log_component_absent(&menus_said, "Sound menus"); }
void no_volume(int) { log_component_absent(&volume_said, "Volume display"); }
void no_speed(void) { log_component_absent(&speed_said, "Speed control"); }

// ---- Settings
char *device_name = nullptr;
// Both arguments are stored as empty strings when unset; nonempty() turns that into null before a
// device's init sees them.
char *device_arg = nullptr;
char *record_device_name = nullptr;
char *record_device_arg = nullptr;
// Cleared directly by sound_error and sound_off_quietly, so a failed device is not opened again
// until the setting is switched back on.
int sound_on = 1;
// sound_open overwrites this with the rate the device accepted, so after an open it may differ
// from what was asked for.
int sample_rate = 22050;
int buffer_size_ms = 100;
// Seconds the sound stays off after an overload; 0 turns the mechanism off, and overloads then end
// in a refill or an error.
int suspend_time = 0;
int speed_adjustment = 0;
// Power of two, not a factor: 0 to 3 mean 1, 2, 4 or 8 engine samples for one output sample.
int oversample = 0;
int volume = 100;

// ---- Registry
const sound_device_t *sound_devices[MAX_DEVICES];
// Non-null only while sound_init runs its registrations; it collects the device names for one log
// line.
char *device_list = nullptr;

// ---- State
struct sound_state_t {
  // Chips being played, 1 or 2; also the sample count of one frame in every interleaved buffer.
  int channels;
  sid_sound_t *engine_state[2];
  // Main-CPU cycles for one buffered sample, for example 985248 / 22050 = 44.68. A larger step
  // yields fewer samples.
  double clock_step;
  // The step as init_engines computed it, kept so that clock_factor is applied to a fixed base and
  // not to an already corrected step.
  double nominal_clock_step;
  double clock_factor;
  // Time up to which the sample-based path has produced sound. It is a double because a sample
  // rarely ends on a whole cycle; the fraction carries over to the next call.
  double sample_clock;
  // Clock of the last register write handed to a device with a dump operation; such a device is
  // given time differences.
  cpu_clock_t dump_clock;
  // Time up to which a cycle-based engine has run.
  cpu_clock_t run_clock;
  // Interleaved samples not yet written to the device; room for two channels, of which mono uses
  // half.
  int16_t buffer[2 * BUFFER_FRAMES];
  // The frames of one flush averaged down when oversampling; the buffer itself only ever
  // holds samples at the oversampled rate, so nothing is averaged twice.
  int16_t decimated[2 * BUFFER_FRAMES];
  // Counted in frames, not in single samples, and at the engine rate.
  int buffer_fill;
  const sound_device_t *playback_device;
  // Null unless a recorder is open. A recorder also stops the flexible rate correction and the
  // discarding of samples in warp.
  const sound_device_t *record_device;
  int fragment_size;
  int fragment_count;
  int buffer_size;
  // Frames queued in the device at the previous flush, the reference for the adjusting mode.
  int previous_used;
  // Length of the last refill after a drain, or 0. Non-zero makes the next flush ignore the jump
  // in fill that the refill caused.
  int previous_fill;
  int suspended;
  // Last frame written, one value for each channel, from which sound_write_fade builds its fades
  // and fillers.
  int16_t last_sample[2];
};
sound_state_t snddata;

int oversample_factor = 1;
int oversample_shift = 0;
int cycle_based = 0;
unsigned int cycles_per_second = 985248;
unsigned int cycles_per_frame = 19656;
double frames_per_second = 50.0;
int relative_speed = 100;
int sound_warp = 0;
// A request for a full close and reopen, carried out at the start of the next sound_flush.
int state_changed = 0;
// A lighter request than state_changed: the next sound_flush runs init_engines again and the
// device stays open.
int engines_changed = 0;
int sound_open_flag = 0;
// Zero while no suspension is running; otherwise generate_samples and sound_open refuse to work
// for as long as suspend_time is above 0.
time_t suspend_start = 0;
time_t last_drain_second = 0;
time_t last_correction_second = 0;

// The copy is made before the old string is freed, so value may point at the very string being
// replaced. Null is stored as an empty string.
void replace_string(char **var, const char *value) {
  char *copy = mem_strdup(value ? value : "");
  mem_free(*var);
  *var = copy;
}

int set_string(const char *value, void *param) {
  replace_string(static_cast<char **>(param), value);
  state_changed = 1;
  return 0;
}

// The device is not touched here. Switching off is carried out by the next sound_flush, switching
// on by the first generate_samples that finds no open device.
int set_sound(int value, void *) {
  if (value) sound_ui_hooks.sound_setting_changed();
  sound_on = value;
  sid_set_enabled(value);
  return 0;
}

int set_reopen(int value, void *param) {
  *static_cast<int *>(param) = value;
  state_changed = 1;
  return 0;
}

int set_suspend_time(int value, void *) {
  suspend_time = value < 0 ? 0 : value;
  state_changed = 1;
  return 0;
}

// Needs no reopen, because sound_flush looks at the mode anew on every call.
int set_speed_adjustment(int value, void *) {
  speed_adjustment = value;
  return 0;
}

int set_oversample(int value, void *) {
  // The cast turns negative values into large ones, so one comparison catches both ends: -1 as
  // well as 4 becomes 3.
  if (static_cast<unsigned int>(value) > 3) {
    log_warning(sound_log, "Invalid oversampling factor %d.  Forcing 3.", value);
    value = 3;
  }
  oversample = value;
  state_changed = 1;
  return 0;
}

int set_volume(int value, void *) {
  if (value < 0) value = 0;
  if (value > 100) value = 100;
  volume = value;
  sound_ui_hooks.volume_changed(value);
  return 0;
}

const resource_string_row_t string_resources[] = {
    {"SoundDeviceName", "", RESOURCE_EVENT_NONE, nullptr, &device_name, set_string, &device_name},
    {"SoundDeviceArg", "", RESOURCE_EVENT_NONE, nullptr, &device_arg, set_string, &device_arg},
    {"SoundRecordDeviceName", "", RESOURCE_EVENT_STRICT, "", &record_device_name, set_string, &record_device_name},
    {"SoundRecordDeviceArg", "", RESOURCE_EVENT_NONE, nullptr, &record_device_arg, set_string, &record_device_arg},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};

const resource_int_row_t int_resources[] = {
    {"Sound", 1, RESOURCE_EVENT_SHARED, 0, &sound_on, set_sound, nullptr},
    {"SoundSampleRate", 22050, RESOURCE_EVENT_NONE, 0, &sample_rate, set_reopen, &sample_rate},
    {"SoundBufferSize", 100, RESOURCE_EVENT_NONE, 0, &buffer_size_ms, set_reopen, &buffer_size_ms},
    {"SoundSuspendTime", 0, RESOURCE_EVENT_NONE, 0, &suspend_time, set_suspend_time, nullptr},
    {"SoundSpeedAdjustment", 0, RESOURCE_EVENT_NONE, 0, &speed_adjustment, set_speed_adjustment, nullptr},
    {"SoundOversample", 0, RESOURCE_EVENT_NONE, 0, &oversample, set_oversample, nullptr},
    {"SoundVolume", 100, RESOURCE_EVENT_NONE, 0, &volume, set_volume, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};


const cmdline_option_row_t options[] = {
    {"-sound", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "Sound", resource_value_from_int(1), nullptr,
     "Enable sound playback"},
    {"+sound", CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, "Sound", resource_value_from_int(0), nullptr,
     "Disable sound playback"},
    {"-soundrate", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundSampleRate", 0, "<value>",
     "Set sound sample rate to <value> Hz"},
    {"-soundbufsize", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundBufferSize", 0, "<value>",
     "Set sound buffer size to <value> msec"},
    {"-sounddev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundDeviceName", 0, "<name>",
     "Specify sound driver"},
    {"-soundarg", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundDeviceArg", 0, "<args>",
     "Specify initialization parameters for sound driver"},
    {"-soundrecdev", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundRecordDeviceName", 0, "<name>",
     "Specify recording sound driver"},
    {"-soundrecarg", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundRecordDeviceArg", 0, "<args>",
     "Specify initialization parameters for recording sound driver"},
    {"-soundsync", CMDLINE_SET_RESOURCE, CMDLINE_NEED_ARG, nullptr, nullptr, "SoundSpeedAdjustment", 0, "<sync>",
     "Set sound speed adjustment (0: flexible, 1: adjusting, 2: exact)"},
    {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

// Ignores case. The scan may stop at the first empty slot because sound_register_device fills the
// table from the front.
const sound_device_t *find_device(const char *name) {
  for (const sound_device_t *d : sound_devices) {
    if (!d) break;
    if (strcasecmp(d->name, name) == 0) return d;
  }
  return nullptr;
}

const char *nonempty(const char *text) { return text && *text ? text : nullptr; }

// On failure sound_error has already closed the device and the engines opened so far, so the
// caller only passes the 1 on.
int open_engines() {
  for (int c = 0; c < snddata.channels; c++) {
    snddata.engine_state[c] = sid_sound_open(c);
    if (!snddata.engine_state[c]) return sound_error("Cannot open SID engine");
  }
  return 0;
}

// Sets the engines' rate and restarts all clocks at the current time. It runs at each open and
// again when the clock parameters or the relative speed change, so it must not depend on a fresh
// open.
int init_engines() {
  cycle_based = sid_engine_is_cycle_based();
  int rate;
  if (cycle_based) {
    oversample_shift = 0;
    oversample_factor = 1;
    const int speed = relative_speed ? relative_speed : 100;
    // At 200% speed the machine runs two emulated seconds in one real second, so a 44100 Hz device
    // needs only 22050 samples for each emulated second. Speed 0 counts as 100 and keeps the
    // division valid.
    rate = sample_rate * 100 / speed;
  } else {
    oversample_shift = oversample;
    oversample_factor = 1 << oversample_shift;
    rate = sample_rate * oversample_factor;
  }
  for (int c = 0; c < snddata.channels; c++)
    if (!sid_sound_init(snddata.engine_state[c], rate, static_cast<int>(cycles_per_second)))
      return sound_error("Cannot initialize SID engine");
  // Step for the output rate first, then divided for oversampling: 44.68 cycles at 22050 Hz become
  // 22.34 with a factor of 2.
  snddata.clock_step = static_cast<double>(cycles_per_second) / sample_rate;
  if (oversample_factor > 1) {
    snddata.clock_step /= oversample_factor;
    log_message(sound_log, "Using %dx oversampling", oversample_factor);
  }
  snddata.nominal_clock_step = snddata.clock_step;
  snddata.clock_factor = 1.0;
  snddata.sample_clock = static_cast<double>(maincpu_clock);
  snddata.dump_clock = maincpu_clock;
  snddata.run_clock = maincpu_clock;
  return 0;
}

// Clears each pointer after closing, so a second call, as happens when sound_error follows a
// close, finds nothing to do.
void close_engines() {
  for (auto &e : snddata.engine_state)
    if (e) {
      sid_sound_close(e);
      e = nullptr;
    }
}

// Runs after the playback device is open, since the recorder must match its final rate, fragments
// and channels. Any failure here leaves playback running without a recorder.
void open_recording_device() {
  const char *name = nonempty(record_device_name);
  if (!name) return;
  const sound_device_t *d = find_device(name);
  if (!d) {
    char *text = mem_sprintf("Recording device %s doesn't exist!", name);
    sound_ui_hooks.report_error(text);
    mem_free(text);
    return;
  }
  if (d == snddata.playback_device) {
    sound_ui_hooks.report_error("Recording device must be different from playback device");
    resource_assign_string("SoundRecordDeviceName", "");
    return;
  }
  // A device that reports free space is taken to play in real time; this only warns and the device
  // is still tried.
  if (d->bufferspace) {
    char *text = mem_sprintf("Warning! Recording device %s seems to be a realtime device!", d->name);
    sound_ui_hooks.report_error(text);
    mem_free(text);
  }
  if (!d->init) return;
  int rate = sample_rate, fragsize = snddata.fragment_size, fragnr = snddata.fragment_count;
  int channels = snddata.channels;
  if (d->init(nonempty(record_device_arg), &rate, &fragsize, &fragnr, &channels)) {
    char *text = mem_sprintf("Initialization failed for device `%s'.", d->name);
    sound_ui_hooks.report_error(text);
    mem_free(text);
    resource_assign_string("SoundRecordDeviceName", "");
    return;
  }
  // Both devices are given the same sample block in sound_flush, with no conversion between them,
  // so a recorder that altered any parameter is closed again.
  if (rate != sample_rate || fragsize != snddata.fragment_size || fragnr != snddata.fragment_count ||
      channels != snddata.channels) {
    sound_ui_hooks.report_error("The recording device doesn't support current sound parameters");
    if (d->close) d->close();
    resource_assign_string("SoundRecordDeviceName", "");
    return;
  }
  snddata.record_device = d;
  log_message(sound_log, "Opened recording device device `%s'", d->name);
}

// Samples of the new frames of channel c scaled by the volume.
void apply_volume(int c, int first, int n) {
  if (volume >= 100) return;
  // Samples are interleaved, so channel c starts c values into the first frame and advances by the
  // channel count.
  int16_t *p = snddata.buffer + first * snddata.channels + c;
  if (volume == 0) {
    for (int i = 0; i < n; i++) p[i * snddata.channels] = 0;
    return;
  }
  // An integer divisor: volume 25 gives 4 and turns a sample of 8000 into 2000. Volume 0 was
  // handled above and cannot reach this division.
  const int divisor = 100 / volume;
  for (int i = 0; i < n; i++) p[i * snddata.channels] = static_cast<int16_t>(p[i * snddata.channels] / divisor);
}

// Brings the sound up to the current CPU clock, opening the device first if needed. Returns 0 when
// the buffer is up to date and non-zero when there is no sound to work with: off, suspended or
// failed. Reads, stores and flushes all start here, so a register change takes effect at its own
// point in the sample stream.
int generate_samples() {
  if (!sound_on || (suspend_time > 0 && suspend_start)) return 1;
  if (!snddata.playback_device) {
    const int r = sound_open();
    if (r) return r;
  }
  if (cycle_based) {
    int n = 0;
    const int start = snddata.buffer_fill;
    for (int c = 0; c < snddata.channels; c++) {
      // Computed anew for each chip because the engine counts it down while running; every chip
      // must cover the same span of cycles.
      int delta = static_cast<int>(maincpu_clock - snddata.run_clock);
      n = sid_sound_calculate_samples(snddata.engine_state[c], snddata.buffer + start * snddata.channels + c,
                                      BUFFER_FRAMES - start, snddata.channels, &delta);
      apply_volume(c, start, n);
      // Cycles left over mean that the buffer filled up before the engine reached the current
      // clock.
      if (delta) return sound_error("Sound buffer overflow (cycle based)");
    }
    snddata.buffer_fill += n;
  } else {
    // Only whole samples are made. With a step of 44.68 and 100 cycles elapsed, n is 2 and
    // sample_clock moves on by 89.36, leaving the remaining 10.64 cycles for the next call.
    const int n = static_cast<int>((static_cast<double>(maincpu_clock) - snddata.sample_clock) / snddata.clock_step);
    if (n <= 0) return 0;
    if (snddata.buffer_fill + n > BUFFER_FRAMES) return sound_error("Sound buffer overflow.");
    const int start = snddata.buffer_fill;
    for (int c = 0; c < snddata.channels; c++) {
      // A sample-based engine ignores the cycle count; the variable only satisfies the shared
      // signature.
      int delta = 0;
      sid_sound_calculate_samples(snddata.engine_state[c], snddata.buffer + start * snddata.channels + c, n,
                                  snddata.channels, &delta);
      apply_volume(c, start, n);
    }
    snddata.sample_clock += n * snddata.clock_step;
    snddata.buffer_fill += n;
  }
  snddata.run_clock = maincpu_clock;
  return 0;
}

void mark_engines_changed(void) { engines_changed = 1; }
void mark_state_changed(void) { state_changed = 1; }
sid_sound_t *engine_state(int channel) {
  return channel >= 0 && channel < 2 ? snddata.engine_state[channel] : nullptr;
}
int open_for_glue(void) { return sound_open(); }

const sound_core_t real_core = {
    .open = open_for_glue,
    .close = sound_close,
    .reset = sound_reset,
    .read = sound_read,
    .store = sound_store,
    .pending_samples = sound_pending_samples,
    .engine_state = engine_state,
    .engines_changed = mark_engines_changed,
    .state_changed = mark_state_changed,
};

// Like sound_error but without a report to the user: the message goes to the log and the sound
// stays off.
void sound_off_quietly(const char *msg) {
  sound_close();
  log_error(sound_log, "%s", msg);
  sound_on = 0;
  if (!console_mode) sound_ui_hooks.refresh_menu_values();
}

}  // namespace

constexpr sound_ui_hooks_t sound_ui_hooks_absent = {
    .report_error = log_error_only,
    .refresh_menu_values = no_menus,
    .volume_changed = no_volume,
    .suspend_speed_evaluation = no_speed,
    .sound_setting_changed = no_speed,
};
sound_ui_hooks_t sound_ui_hooks = sound_ui_hooks_absent;

const sound_core_t *sound_core = &real_core;
// Null puts the built-in core back.
void sound_core_install(const sound_core_t *core) { sound_core = core ? core : &real_core; }

sound_output_t sound_output = {
    .flush = sound_flush,
    .set_relative_speed = sound_set_relative_speed,
    .set_warp = sound_set_warp,
    .close = sound_close,
};

int sound_resources_register(void) {
  if (resource_add_string_table(string_resources) < 0) return -1;
  return resource_add_int_table(int_resources);
}

void sound_resources_release(void) {
  for (char **s : {&device_name, &device_arg, &record_device_name, &record_device_arg}) {
    mem_free(*s);
    *s = nullptr;
  }
}

int sound_options_register(void) { return cmdline_options_add(options); }

void sound_init(unsigned int cps, unsigned int cpf) {
  if (sound_log == LOG_CHANNEL_NONE) sound_log = log_open("Sound");
  cycles_per_second = cps;
  cycles_per_frame = cpf;
  state_changed = 0;
  engines_changed = 0;
  frames_per_second = static_cast<double>(cps) / cpf;
  if (maincpu_clock_guard) clock_guard_add_callback(maincpu_clock_guard, sound_clock_overflow, nullptr);
  // The table is emptied first, so a repeated call does not register the devices twice. The order
  // of the registrations below matters: slot 0 is the device sound_open takes when no name is set.
  for (auto &d : sound_devices) d = nullptr;
  mem_free(device_list);
  device_list = mem_strdup("");
  sounddev_register_allegro();
  sounddev_register_dummy();
  sounddev_register_fs();
  sounddev_register_speed();
  sounddev_register_dump();
  sounddev_register_wav();
  sounddev_register_voc();
  sounddev_register_iff();
  sounddev_register_aiff();
  sounddev_register_mp3();
  log_message(sound_log, "Available sound devices:%s", device_list);
  mem_free(device_list);
  device_list = nullptr;
}

// Only the figures change here; engines_changed makes the next flush recompute the sample step
// from them.
void sound_set_clock_params(unsigned int cps, unsigned int cpf) {
  cycles_per_second = cps;
  cycles_per_frame = cpf;
  frames_per_second = static_cast<double>(cps) / cpf;
  engines_changed = 1;
}

int sound_register_device(const sound_device_t *device) {
  for (auto &slot : sound_devices) {
    if (slot) continue;
    slot = device;
    if (device_list) {
      char *text = mem_sprintf("%s %s", device_list, device->name);
      mem_free(device_list);
      device_list = text;
    }
    return 0;
  }
  log_error(sound_log, "available sound devices exceed OKRAs storage");
  return 0;
}

// Opens the playback device, the engines and then the recorder. Returns 0, or 1 when suspended or
// failed; apart from the suspended case the sound has then been switched off as well.
int sound_open(void) {
  if (suspend_time > 0 && suspend_start) return 1;
  sound_ui_hooks.suspend_speed_evaluation();
  snddata.channels = sid_sound_channels();
  const char *name = nonempty(device_name);
  const char *param = nonempty(device_arg);
  // A buffer setting outside 100 to 1000 ms falls back to 100 ms, as a rate outside 8000 to 96000
  // falls back to 22050.
  const double seconds = buffer_size_ms >= 100 && buffer_size_ms <= 1000 ? buffer_size_ms / 1000.0 : 0.1;
  int rate = sample_rate >= 8000 && sample_rate <= 96000 ? sample_rate : 22050;
  const int fps = frames_per_second < 1.0 ? 1 : static_cast<int>(frames_per_second);
  const int base = rate / fps;
  // The fragment is the smallest power of two that holds one machine frame of sound: 22050 / 50 =
  // 441 gives 512. A 0.1 s buffer then takes (2205 + 511) / 512 = 5 fragments, 2560 frames, and
  // never fewer than 3.
  int fragsize = 2;
  while (fragsize < base) fragsize *= 2;
  int fragnr = static_cast<int>((rate * seconds + fragsize - 1) / fragsize);
  if (fragnr < 3) fragnr = 3;

  const sound_device_t *d = name ? find_device(name) : sound_devices[0];
  if (!d) {
    char *text = mem_sprintf("device '%s' not found or not supported.", name ? name : "");
    sound_error(text);
    mem_free(text);
    return 1;
  }
  if (d->init) {
    // The device may change the rate, the fragment figures and the channel count through these
    // pointers; the rest of the open uses what it returned.
    int channels = snddata.channels;
    if (d->init(param, &rate, &fragsize, &fragnr, &channels)) {
      char *text = mem_sprintf("initialization failed for device `%s'.", d->name);
      // A host without sound hardware is nothing the user has to acknowledge at every
      // start: the sound goes off with a log line and the emulation runs on.
      if (std::strcmp(d->name, "allegro") == 0)
        sound_off_quietly(text);
      else
        sound_error(text);
      mem_free(text);
      return 1;
    }
    if (channels != snddata.channels) {
      log_warning(sound_log, "sound device lacks stereo capability");
      snddata.channels = 1;
    }
  }
  snddata.suspended = 0;
  snddata.last_sample[0] = snddata.last_sample[1] = 0;
  snddata.playback_device = d;
  snddata.fragment_size = fragsize;
  snddata.fragment_count = fragnr;
  snddata.buffer_size = fragsize * fragnr;
  snddata.buffer_fill = 0;
  log_message(sound_log, "Opened device `%s', speed %dHz, fragment size %dms, buffer size %dms%s", d->name, rate,
              static_cast<int>(1000.0 * fragsize / rate), static_cast<int>(1000.0 * snddata.buffer_size / rate),
              snddata.channels > 1 ? ", stereo" : "");
  // Must come before init_engines, which derives the engines' rate and the sample step from
  // sample_rate.
  sample_rate = rate;
  if (open_engines() || init_engines()) return 1;
  engines_changed = 0;
  // Fills the free space with silence, all but one fragment and rounded down to whole fragments,
  // so that the first flush does not find the device drained. With 2560 free frames and fragments
  // of 512 this writes 2048.
  if (d->bufferspace) {
    const int j = d->bufferspace() - snddata.fragment_size;
    if (j > 0) sound_write_fade(j - j % snddata.fragment_size, 0);
  }
  sound_open_flag = 1;
  // Cleared before the recorder is opened, so that a change request raised there survives until
  // the next flush.
  state_changed = 0;
  open_recording_device();
  return 0;
}

// Leaves sound_on alone: after a close caused by a changed setting, the next generate_samples
// opens everything again with the new values.
void sound_close(void) {
  if (snddata.playback_device) {
    log_message(sound_log, "Closing device `%s'", snddata.playback_device->name);
    if (snddata.playback_device->close) snddata.playback_device->close();
    snddata.playback_device = nullptr;
  }
  if (snddata.record_device) {
    log_message(sound_log, "Closing recording device `%s'", snddata.record_device->name);
    if (snddata.record_device->close) snddata.record_device->close();
    snddata.record_device = nullptr;
  }
  close_engines();
  state_changed = 0;
  snddata.previous_fill = 0;
  snddata.previous_used = 0;
  sound_open_flag = 0;
  sound_ui_hooks.suspend_speed_evaluation();
}

// Closes everything and switches the sound off so that a broken device is not retried on each
// access. Always returns 1, which lets callers return its result directly. Whoever held a device
// pointer must read it again afterwards.
int sound_error(const char *msg) {
  sound_close();
  if (console_mode || sid_player_mode) {
    log_message(sound_log, "%s", msg);
  } else {
    char *text = mem_sprintf("Sound: %s", msg);
    sound_ui_hooks.report_error(text);
    mem_free(text);
  }
  sound_on = 0;
  if (!console_mode) sound_ui_hooks.refresh_menu_values();
  return 1;
}

void sound_begin_suspend_time(const char *reason) {
  suspend_start = time(nullptr);
  log_warning(sound_log, "suspend, disabling sound for %d secs (%s)", suspend_time, reason);
  // Makes the next sound_flush close the device; suspend_start keeps it closed until the time is
  // over.
  state_changed = 1;
}

int sound_suspend_time_elapsed(void) {
  if (!suspend_start) return 0;
  const int elapsed = static_cast<int>(time(nullptr) - suspend_start);
  // A negative difference means the system clock was set back; ending the suspension then avoids a
  // wait of unknown length.
  if (elapsed < 0 || elapsed >= suspend_time) suspend_start = 0;
  return elapsed;
}

// Writes frames derived from the last sample played: negative direction fades out, positive fades
// in, 0 holds the level. For 4 frames the fade-out factors are 1, 0.75, 0.5, 0.25 and the fade-in
// factors 0, 0.25, 0.5, 0.75. last_sample stays as it is, so a later fade-in climbs back to the
// level that was left. A failed write closes the device.
void sound_write_fade(int frames, int direction) {
  const sound_device_t *d = snddata.playback_device;
  if (!d || frames <= 0) return;
  const int channels = snddata.channels;
  int16_t *p = static_cast<int16_t *>(mem_alloc(sizeof(int16_t) * frames * channels));
  for (int i = 0; i < frames; i++)
    for (int c = 0; c < channels; c++) {
      double f = 1.0;
      if (direction < 0) f = static_cast<double>(frames - i) / frames;
      if (direction > 0) f = static_cast<double>(i) / frames;
      p[i * channels + c] = static_cast<int16_t>(snddata.last_sample[c] * f);
    }
  const int r = d->write ? d->write(p, frames * channels) : 0;
  mem_free(p);
  if (r) sound_error("write to sound device failed.");
}

void sound_suspend(void) {
  const sound_device_t *d = snddata.playback_device;
  if (!d) return;
  if (d->write && !snddata.suspended && d->needs_attenuation) sound_write_fade(snddata.fragment_size, -1);
  // Read again because a failed fade has closed the device and cleared the pointer.
  d = snddata.playback_device;
  if (!d) return;
  // A device without a suspend operation is merely marked; one that has it counts as suspended
  // only if the call returned 0.
  if (!d->suspend || snddata.suspended) {
    snddata.suspended = 1;
  } else if (d->suspend() == 0) {
    snddata.suspended = 1;
  }
}

void sound_resume(void) {
  const sound_device_t *d = snddata.playback_device;
  if (!d || !snddata.suspended) return;
  // A non-zero result of resume keeps the device marked as suspended, so the next call tries
  // again.
  snddata.suspended = d->resume ? d->resume() : 0;
  if (d->write && !snddata.suspended && d->needs_attenuation) sound_write_fade(snddata.fragment_size, 1);
}

// Moves finished samples from the buffer to the device and steers the sample step by how full the
// device is. Returns 0 except for the once-a-second timing hint at the end, which is 1 or -1.
int sound_flush(int speed) {
  if (!sound_on) {
    if (sound_open_flag) sound_close();
    return 0;
  }
  // Only the close happens here; generate_samples below does the reopening.
  if (state_changed) {
    if (sound_open_flag) sound_close();
    state_changed = 0;
  }
  if (suspend_time > 0) sound_suspend_time_elapsed();
  if (generate_samples()) return 0;
  // Checked after generate_samples, so the time up to now is still rendered at the old rate before
  // init_engines restarts the clocks.
  if (engines_changed) {
    if (init_engines()) return 0;
    engines_changed = 0;
  }
  const sound_device_t *d = snddata.playback_device;
  // In warp a real-time device could not keep up, so its samples are dropped. Devices without
  // bufferspace, and any recording, still receive all of them.
  if (sound_warp && d->bufferspace && !snddata.record_device) {
    snddata.buffer_fill = 0;
    return 0;
  }
  sound_resume();
  // The fade-in of sound_resume may have failed and closed the device; d would then no longer be
  // the open one.
  if (!snddata.playback_device) return 0;
  if (d->flush) {
    char *text = sid_sound_dump_state(snddata.engine_state[0]);
    const int r = d->flush(text);
    mem_free(text);
    if (r) {
      sound_error("cannot flush.");
      return 0;
    }
  }
  // n counts frames at the output rate; the buffer holds n << oversample_shift of them.
  int n = (snddata.buffer_fill - snddata.buffer_fill % (oversample_factor * snddata.fragment_size)) >> oversample_shift;
  // Less than one whole fragment is ready; the samples stay buffered for a later flush.
  if (n == 0) return 0;
  const int channels = snddata.channels;
  int space = 0;
  if (d->bufferspace) {
    space = d->bufferspace();
    if (space < 0 || space > snddata.buffer_size) {
      log_warning(sound_log, "fragment problems %d %d", space, snddata.buffer_size);
      sound_error("fragment problems.");
      return 0;
    }
    const int used = snddata.buffer_size - space;
    // At most one fragment is left to play. The device is topped up by holding the last sample,
    // and the buffered samples wait for the next flush. With a suspend time set, a second drain
    // within the same second suspends the sound instead.
    if (used <= snddata.fragment_size) {
      const time_t now = time(nullptr);
      if (suspend_time > 0 && now == last_drain_second) {
        sound_begin_suspend_time("buffer overruns");
        return 0;
      }
      last_drain_second = now;
      const int j = snddata.buffer_size - snddata.fragment_size;
      if (j > 0) sound_write_fade(j, 0);
      snddata.previous_fill = j;
      log_warning(sound_log, "Buffer drained");
      sound_ui_hooks.suspend_speed_evaluation();
      return 0;
    }
    if (cycle_based || speed_adjustment != 1) {
      // A speed of 0 leaves the previous factor in force.
      if (speed > 0) snddata.clock_factor = speed / 100.0;
    } else {
      if (snddata.previous_fill) snddata.previous_used = used;
      // A growing queue raises the factor and so lowers the number of samples. With a 2560-frame
      // buffer, going from 1280 to 1536 queued frames gives 1 + 0.9 * 256 / 2560 = 1.09.
      snddata.clock_factor *= 1.0 + 0.9 * (used - snddata.previous_used) / snddata.buffer_size;
    }
    snddata.previous_used = used;
    snddata.previous_fill = 0;
    // Pulls the queue towards about five sixths of the buffer, where this term is 1. With n 512
    // and used 1536 of 2560 it is 0.996, giving slightly more samples. Left out while recording,
    // and in exact mode.
    if (!cycle_based && speed_adjustment != 2 && !snddata.record_device)
      snddata.clock_factor *= 0.9 + 0.12 * (n + used) / snddata.buffer_size;
    snddata.clock_step = snddata.clock_factor * snddata.nominal_clock_step;
    // A single machine frame would yield at least a whole device buffer of samples, which no
    // correction of the step can make up for.
    if (cycles_per_frame / snddata.clock_step >= snddata.buffer_size) {
      if (suspend_time > 0)
        sound_begin_suspend_time("running too slow");
      else
        sound_error("running too slow.");
      return 0;
    }
    // Limits the write to the free space while the device holds more than n frames: with 256 free
    // and 2304 queued, 512 becomes 256 and the rest waits.
    if (n > space && n < used) n = space;
  }
  // A full device (no space at all) takes nothing this frame; the samples wait.
  if (n > 0) {
    int16_t *out = snddata.buffer;
    if (oversample_factor > 1) {
      for (int c = 0; c < channels; c++)
        for (int j = 0; j < n; j++) {
          // At most 8 samples of 16 bits are added, which fits an int easily; the shift then
          // divides by the factor.
          int sum = 0;
          for (int k = 0; k < oversample_factor; k++) sum += snddata.buffer[(j * oversample_factor + k) * channels + c];
          snddata.decimated[j * channels + c] = static_cast<int16_t>(sum >> oversample_shift);
        }
      out = snddata.decimated;
    }
    if ((d->write && d->write(out, n * channels)) ||
        (snddata.record_device && snddata.record_device->write && snddata.record_device->write(out, n * channels))) {
      sound_error("write to sounddevice failed.");
      return 0;
    }
    // Kept for the fades and fillers, taken from the output block and so after averaging.
    for (int c = 0; c < channels; c++) snddata.last_sample[c] = out[(n - 1) * channels + c];
    const int used_frames = n << oversample_shift;
    snddata.buffer_fill -= used_frames;
    // The source and target ranges can overlap, hence memmove.
    memmove(snddata.buffer, snddata.buffer + used_frames * channels, sizeof(int16_t) * snddata.buffer_fill * channels);
  }
  if (d->bufferspace && (cycle_based || speed_adjustment == 2)) {
    const time_t now = time(nullptr);
    if (now != last_correction_second) {
      last_correction_second = now;
      // Compares the free space measured before the write with what is still buffered: 1 when the
      // space exceeds it by more than a fragment, 0 for a smaller surplus, -1 when there is none.
      const int diff = space - snddata.buffer_fill;
      if (diff > snddata.fragment_size) return 1;
      if (diff > 0) return 0;
      return -1;
    }
  }
  return 0;
}

// Returns the byte, or -1 when no engine can answer; the mask keeps real values in 0 to 255, so
// the two cannot be confused.
int sound_read(uint16_t addr, int chip) {
  if (generate_samples() || chip >= snddata.channels) return -1;
  return sid_sound_read(snddata.engine_state[chip], addr) & 0xff;
}

void sound_store(uint16_t addr, uint8_t byte, int chip) {
  // The samples due up to now are made first, with the old register contents; storing first would
  // move the change back in time.
  if (generate_samples() || chip >= snddata.channels) return;
  sid_sound_store(snddata.engine_state[chip], addr, byte);
  const sound_device_t *d = snddata.playback_device;
  if (d && d->dump) {
    // The device gets the cycles since the previous dumped write: stores at clocks 1000 and 1040
    // give 40 for the second.
    const int r = d->dump(addr, byte, maincpu_clock - snddata.dump_clock, chip);
    snddata.dump_clock = maincpu_clock;
    if (r) sound_error("store to sounddevice failed.");
  }
}

int sound_pending_samples(void) {
  // The step is zero until init_engines has run for the first time.
  if (snddata.clock_step <= 0.0) return 0;
  return static_cast<int>((static_cast<double>(maincpu_clock) - snddata.sample_clock) / snddata.clock_step);
}

// Restarts the timing at the current clock and drops samples not yet written. The device stays
// open.
void sound_reset(void) {
  snddata.sample_clock = static_cast<double>(maincpu_clock);
  snddata.dump_clock = maincpu_clock;
  snddata.run_clock = maincpu_clock;
  snddata.buffer_fill = 0;
  for (auto *e : snddata.engine_state)
    if (e) sid_sound_reset(e, maincpu_clock);
}

// All three clocks move down with the CPU clock, so the spans measured from them stay the same:
// 1000100 - 1000000 and, after lowering by 900000, 100100 - 100000 are both 100.
void sound_clock_overflow(cpu_clock_t amount, void *) {
  snddata.sample_clock -= amount;
  snddata.run_clock -= amount;
  snddata.dump_clock -= amount;
  for (auto *e : snddata.engine_state)
    if (e) sid_sound_prevent_clock_overflow(e, amount);
}

void sound_set_relative_speed(int speed) {
  // An unchanged speed is ignored, since running init_engines again would restart the sample
  // clocks for nothing.
  if (speed != relative_speed) engines_changed = 1;
  relative_speed = speed;
}

void sound_set_warp(int flag) {
  sound_warp = flag;
  if (flag)
    sound_suspend();
  else
    sound_resume();
}

int sound_is_open(void) { return snddata.playback_device != nullptr; }
int sound_fragment_size(void) { return snddata.fragment_size; }
int sound_fragment_count(void) { return snddata.fragment_count; }
