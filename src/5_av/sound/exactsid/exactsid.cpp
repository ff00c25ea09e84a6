// The ExactSID engine record; see exactsid.hpp.
#include "sound/exactsid/exactsid.hpp"

#include <cstdio>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "sound/exactsid/exactsid_chip.hpp"

namespace {

// The glue's handle is the chip itself under another type, so only pointers that came from
// exactsid_open may be passed in.
exactsid_chip_t *chip_of(sid_sound_t *state) { return reinterpret_cast<exactsid_chip_t *>(state); }

}  // namespace

const sid_engine_t exactsid_engine = {
    .open = exactsid_open,
    .init = exactsid_init,
    .close = exactsid_close,
    .read = exactsid_read,
    .store = exactsid_store,
    .reset = exactsid_reset,
    .calculate_samples = exactsid_calculate_samples,
    .prevent_clock_overflow = exactsid_prevent_clock_overflow,
    .dump_state = exactsid_dump_state,
    .get_state = exactsid_get_state,
    .set_state = exactsid_set_state,
};

// The caller supplies at least 25 register values, $00 to $18, and owns the result until
// exactsid_close. Construction selects the fast sampler at 44100 Hz, which stays in force until
// exactsid_init succeeds.
sid_sound_t *exactsid_open(uint8_t *registers) {
  exactsid_chip_t *chip = new exactsid_chip_t;
  exactsid_chip_construct(*chip);
  for (uint32_t r = 0; r <= 0x18; r++) exactsid_chip_write(*chip, r, registers[r]);
  return reinterpret_cast<sid_sound_t *>(chip);
}

// Returns 1 on success and 0 on failure. An unreadable setting fails before the chip is touched;
// refused sampling parameters leave the new model and filter switches in place but the old
// sampling. The chip stays allocated either way.
int exactsid_init(sid_sound_t *state, int rate, int cycles_per_second) {
  exactsid_chip_t *chip = chip_of(state);
  int filters_on, model, sampling, passband_percent, gain_percent;
  if (resource_read_int("SidFilters", &filters_on) < 0 || resource_read_int("SidModel", &model) < 0 ||
      resource_read_int("SidExactSampling", &sampling) < 0 ||
      resource_read_int("SidExactPassband", &passband_percent) < 0 ||
      resource_read_int("SidExactGain", &gain_percent) < 0) {
    return 0;
  }
  // The setting is a percentage of half the sampling rate: 80 at 44100 Hz gives 17640 Hz. The
  // resampling methods refuse a pass band above 90 percent of that half.
  const double passband = static_cast<double>(rate) * passband_percent / 200.0;
  // The resampling methods accept only 0.9 to 1.0, that is settings from 90 to 100; the other two
  // ignore both gain and pass band.
  const double gain = gain_percent / 100.0;

  const char *model_text;
  switch (model) {
    case 1:
      exactsid_chip_set_model(*chip, 1);
      // Clears the constant level that an earlier initialisation with the digi boost may have
      // left.
      exactsid_chip_set_input(*chip, 0);
      model_text = "MOS8580";
      break;
    case 2:
      // The 8580's digi boost: a constant level on the external input.
      exactsid_chip_set_model(*chip, 1);
      // The chip scales this by 48 to -1572864, and the mixer's shift by 7 makes it -12288 beside
      // the voices.
      exactsid_chip_set_input(*chip, -32768);
      model_text = "MOS8580 + digi boost";
      break;
    default:
      exactsid_chip_set_model(*chip, 0);
      exactsid_chip_set_input(*chip, 0);
      model_text = "MOS6581";
      break;
  }
  exactsid_chip_enable_filter(*chip, filters_on != 0);
  // One setting switches both filters. When disabled, the external filter still subtracts the
  // mixer's DC.
  exactsid_chip_enable_extfilter(*chip, filters_on != 0);

  char method_text[64];
  int method;
  switch (sampling) {
    case 1:
      method = EXACTSID_SAMPLE_INTERPOLATE;
      std::snprintf(method_text, sizeof method_text, "interpolating");
      break;
    case 2:
    case 3:
      method = sampling == 2 ? EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE : EXACTSID_SAMPLE_RESAMPLE_FAST;
      std::snprintf(method_text, sizeof method_text, "resampling, pass to %dHz", static_cast<int>(passband));
      break;
    default:
      method = EXACTSID_SAMPLE_FAST;
      std::snprintf(method_text, sizeof method_text, "fast");
      break;
  }
  // On success this also restarts the sample position and, for the resampling methods, rebuilds
  // the FIR table and clears the ring.
  if (!exactsid_chip_set_sampling(*chip, cycles_per_second, method, rate, passband, gain)) {
    log_warning(LOG_CHANNEL_DEFAULT, "ExactSID: Out of spec, increase sampling rate or decrease maximum speed");
    return 0;
  }
  log_message(LOG_CHANNEL_DEFAULT, "ExactSID: %s, filter %s, sampling rate %dHz - %s", model_text,
              filters_on ? "on" : "off", rate, method_text);
  return 1;
}

// The destruct step stops and joins the resampler's worker threads, so it must come before the
// memory is released.
void exactsid_close(sid_sound_t *state) {
  exactsid_chip_t *chip = chip_of(state);
  exactsid_chip_destruct(*chip);
  delete chip;
}

// Reading does not advance the chip: the oscillator and envelope values are those of the last
// cycle run. Write-only registers return the value last on the bus, until it fades to 0.
uint8_t exactsid_read(sid_sound_t *state, uint16_t reg) {
  return static_cast<uint8_t>(exactsid_chip_read(*chip_of(state), reg));
}

void exactsid_store(sid_sound_t *state, uint16_t reg, uint8_t byte) { exactsid_chip_write(*chip_of(state), reg, byte); }

// The sampling method, the sample position and the ring survive a reset.
void exactsid_reset(sid_sound_t *state, cpu_clock_t) { exactsid_chip_reset(*chip_of(state)); }

// Runs up to *cycles cycles and returns the number of samples written, each placed interleave
// entries after the one before. The cycles used are subtracted from *cycles, so a remainder is
// left when count samples fill the buffer first.
int exactsid_calculate_samples(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *cycles) {
  return exactsid_chip_generate(*chip_of(state), *cycles, buffer, count, interleave);
}

// The chip keeps no absolute clock.
void exactsid_prevent_clock_overflow(sid_sound_t *, cpu_clock_t) {}

char *exactsid_dump_state(sid_sound_t *) { return mem_strdup(""); }

// The chip rebuilds the register bytes from its decoded fields, so they need not match what was
// last written bit for bit.
void exactsid_get_state(sid_sound_t *state, sid_engine_state_t *record) {
  exactsid_chip_state_t s;
  exactsid_chip_state_clear(s);
  exactsid_chip_get_state(*chip_of(state), s);
  for (int r = 0; r < 32; r++) record->registers[r] = s.sid_register[r];
  record->bus_value = s.bus_value;
  record->bus_value_ttl = s.bus_value_ttl;
  for (int i = 0; i < 3; i++) {
    record->accumulator[i] = s.accumulator[i];
    record->noise_register[i] = s.shift_register[i];
    record->rate_counter[i] = s.rate_counter[i];
    record->rate_period[i] = s.rate_counter_period[i];
    record->exp_counter[i] = s.exponential_counter[i];
    record->exp_period[i] = s.exponential_counter_period[i];
    record->envelope_counter[i] = s.envelope_counter[i];
    record->envelope_state[i] = s.envelope_state[i];
    record->hold_zero[i] = s.hold_zero[i] ? 1 : 0;
  }
}

// Starting from a cleared state gives every field a usable default before the record is copied
// over it.
void exactsid_set_state(sid_sound_t *state, const sid_engine_state_t *record) {
  exactsid_chip_state_t s;
  exactsid_chip_state_clear(s);
  for (int r = 0; r < 32; r++) s.sid_register[r] = record->registers[r];
  s.bus_value = record->bus_value;
  s.bus_value_ttl = record->bus_value_ttl;
  for (int i = 0; i < 3; i++) {
    s.accumulator[i] = record->accumulator[i];
    s.shift_register[i] = record->noise_register[i];
    s.rate_counter[i] = record->rate_counter[i];
    // Older snapshots carry no periods: 0 keeps the defaults.
    if (record->rate_period[i]) s.rate_counter_period[i] = record->rate_period[i];
    s.exponential_counter[i] = record->exp_counter[i];
    // The default here is 1; a stored 0 would otherwise count as a period of 256.
    if (record->exp_period[i]) s.exponential_counter_period[i] = record->exp_period[i];
    s.envelope_counter[i] = record->envelope_counter[i];
    s.envelope_state[i] = record->envelope_state[i];
    s.hold_zero[i] = record->hold_zero[i] != 0;
  }
  // The chip replays registers $00 to $18 first and loads the counters afterwards, so side effects
  // of those writes do not disturb the restored counters.
  exactsid_chip_set_state(*chip_of(state), s);
}
