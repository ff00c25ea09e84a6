// FastSID engine; see fastsid.hpp.
#include "sound/fastsid.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "c64/maincpu_state.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "sound/sid_engine.hpp"
#include "sound/sound_core.hpp"

// Produces SID sound one output sample at a time from precomputed tables. Register stores only
// keep the byte and mark its voice or the chip as changed; the next sample calculation turns
// marked registers into phase steps, table pointers, envelope steps and filter coefficients, then
// runs oscillators, envelopes, filter and mix in that order. The wave and filter tables are shared
// by the chips and refilled at init, so the chip initialised last sets the model and rate they are
// built for. A chip must be opened and then initialised before samples are calculated, because
// init fills the step tables.
const int fastsid_env_times[16] = {1, 4, 8, 12, 19, 28, 34, 40, 50, 125, 250, 400, 500, 1500, 2500, 4000};
// Descending and ending in 0, so the search in set_envelope_mode stops at a valid index, which is
// also the right shift of the envelope step. A level of 0x20000000 is below 0x30000000 but not
// below 0x1c000000, so it gets index 1 and falls at half speed.
const uint32_t fastsid_exp_thresholds[6] = {0x30000000, 0x1c000000, 0x0e000000, 0x08000000, 0x04000000, 0};

namespace {

// ---------------------------------------------------------------------------------------
// Tables shared by every FastSID chip, rebuilt at every init.

// 4096-entry tables are indexed by the accumulator's top 12 bits; the pulse tables have
// 8192 entries, the first half zero, and are entered pw entries before their second half.
uint16_t wave_triangle[4096];
uint16_t wave_sawtooth[4096];
uint16_t wave_tri_saw[4096];
uint16_t wave_pulse[8192];
uint16_t wave_pulse_tri[8192];
uint16_t wave_pulse_saw[8192];
uint16_t wave_pulse_tri_saw[8192];
// Two entries are enough: a voice using this table shifts its phase by 31, so the index is 0 or 1.
const uint16_t wave_zero[2] = {0, 0};

// The noise register's output bits (register bits 2, 4, 7, 11, 13, 16, 20, 22) by byte.
uint8_t noise_low[256], noise_mid[256], noise_high[256];

constexpr uint32_t fade_clocks = 13;  // a written byte loses one bit per 13 cycles

float lowpass_param[2048];
float bandpass_param[2048];
float filter_res_table[16];
// Turns the top 8 bits of a 30-bit voice output into the signed sample the filter works on.
int8_t ampmod1x8[256];

// ---- The combined waveforms.
//
// A combined waveform drives several waveform outputs onto the same bit lines of the
// oscillator's DAC at once. A line reads high only where every selected waveform drives
// it high, so the starting point is the bitwise AND of the 12-bit outputs. On the real
// chips the lines also load each other: a high bit next to low bits is pulled down. Our
// model of that, applied to the AND:
//   - 8580: a bit stays high only when at least one of its two neighbours is high too
//     (weak coupling; the top bit counts the line above it as high);
//   - 6581: a bit stays high only when both neighbours are high (strong coupling), which
//     leaves the 6581's combined waveforms much quieter, as the chip is known to be.
// The triangle+sawtooth table is the same for both models and uses the 6581 rule. The
// tables hold the top 8 bits of the result, scaled by 128 when a wave table is built.
uint32_t osc_triangle12(uint32_t i) { return (i & 0x800 ? ~i : i) << 1 & 0xffe; }

// Example: 0x00e keeps only its middle bit, 0x004, under the strong rule and stays 0x00e under the
// weak one. Bit 0 has no line below it, so the strong rule clears it whatever the input.
uint32_t pull_down(uint32_t v, bool strong) {
  // Without the forced 0x800 the strong rule would clear bit 11 for every input.
  const uint32_t above = (v >> 1) | 0x800;  // bit b sees bit b+1
  const uint32_t below = v << 1;            // bit b sees bit b-1
  return (strong ? (above & below) : (above | below)) & v & 0xfff;
}

// The mask uses 1 for triangle and 2 for sawtooth; pulse needs no term, so pulse+triangle is asked
// for as 1. Dropping the low 4 bits leaves the top 8 of 12.
uint8_t combined_byte(int waveform, uint32_t i, bool strong) {
  uint32_t v = 0xfff;
  if (waveform & 1) v &= osc_triangle12(i);
  if (waveform & 2) v &= i;
  // The pulse output is high over the part of the table that is read (the second half).
  return static_cast<uint8_t>(pull_down(v, strong) >> 4);
}

// Stored-data equivalents: 6581 pulse+triangle (512 bytes, indexed by i / 8), and for
// the 8580 pulse+triangle, pulse+sawtooth and pulse+triangle+sawtooth (4096 each), plus
// triangle+sawtooth (4096, both models).
uint8_t data_tri_saw[4096];
uint8_t data_6581_pulse_tri[512];
uint8_t data_8580_pulse_tri[4096];
uint8_t data_8580_pulse_saw[4096];
uint8_t data_8580_pulse_tri_saw[4096];
bool combined_data_built = false;

// The result depends on neither model nor rate, so one pass serves every later init;
// build_wave_tables picks the model's share.
void build_combined_data() {
  if (combined_data_built) return;
  for (uint32_t i = 0; i < 4096; i++) {
    data_tri_saw[i] = combined_byte(3, i, true);
    data_8580_pulse_tri[i] = combined_byte(1, i, false);
    data_8580_pulse_saw[i] = combined_byte(2, i, false);
    data_8580_pulse_tri_saw[i] = combined_byte(3, i, false);
  }
  // One entry stands for 8 table positions: entry 3 is computed at position 24 and later read for
  // positions 24 to 31.
  for (uint32_t k = 0; k < 512; k++) data_6581_pulse_tri[k] = combined_byte(1, k * 8, true);
  combined_data_built = true;
}

void build_wave_tables(bool model_8580) {
  build_combined_data();
  for (int i = 0; i < 4096; i++) {
    // Rises to 0x7ff0 at entry 2047, jumps to 0x7fff at entry 2048 and falls to 15 at entry 4095,
    // so it stays within 15 bits.
    wave_triangle[i] = static_cast<uint16_t>(i < 2048 ? i * 16 : 0xffff - i * 16);
    wave_sawtooth[i] = static_cast<uint16_t>(i * 8);
    // Times 128 lifts a byte to the 15-bit range of the other tables: 255 becomes 0x7f80.
    wave_tri_saw[i] = static_cast<uint16_t>(data_tri_saw[i] * 128);
    wave_pulse[i] = 0;
    wave_pulse[i + 4096] = 0x7fff;
    wave_pulse_tri[i] = wave_pulse_saw[i] = wave_pulse_tri_saw[i] = 0;
    if (model_8580) {
      wave_pulse_tri[i + 4096] = static_cast<uint16_t>(data_8580_pulse_tri[i] * 128);
      wave_pulse_saw[i + 4096] = static_cast<uint16_t>(data_8580_pulse_saw[i] * 128);
      wave_pulse_tri_saw[i + 4096] = static_cast<uint16_t>(data_8580_pulse_tri_saw[i] * 128);
    } else {
      wave_pulse_tri[i + 4096] = static_cast<uint16_t>(data_6581_pulse_tri[i / 8] * 128);
      // On the 6581 model these two combinations are silent.
      wave_pulse_saw[i + 4096] = 0;
      wave_pulse_tri_saw[i + 4096] = 0;
    }
  }
  // The three tables fill separate output bits (0-2, 3-4 and 5-7), so noise_bits can OR them
  // together without masking.
  for (int b = 0; b < 256; b++) {
    noise_low[b] = static_cast<uint8_t>(((b >> 2) & 1) | (((b >> 4) & 1) << 1) | (((b >> 7) & 1) << 2));
    noise_mid[b] = static_cast<uint8_t>((((b >> 3) & 1) << 3) | (((b >> 5) & 1) << 4));
    noise_high[b] = static_cast<uint8_t>((((b >> 0) & 1) << 5) | (((b >> 4) & 1) << 6) | (((b >> 6) & 1) << 7));
  }
}

void build_filter_tables(fastsid_state_t *s, int rate) {
  // The coefficients are applied once per sample, so a lower rate needs larger ones: at 22050 Hz
  // they double.
  const double rate_factor = 44100.0 / rate;
  for (int k = 0; k < 2048; k++) {
    // At 44100 Hz this runs from about 0.067 at k = 0 up to the limit of 1, reached near k = 1380;
    // higher cutoffs then sound the same.
    double h = (std::pow(400.0, k / 2048.0) / 60.0 + 0.05) * rate_factor;
    if (h < 0.01) h = 0.01;
    if (h > 1.0) h = 1.0;
    lowpass_param[k] = static_cast<float>(h);
    bandpass_param[k] = static_cast<float>((0.002 + k * (0.22 - 0.002) / 2048.0) * rate_factor);
  }
  // This is damping, so it falls as the resonance nibble rises: 2.0 for 0, 1.0 for 15.
  for (int i = 0; i < 16; i++) filter_res_table[i] = static_cast<float>(2.0 - i / 15.0);
  filter_res_table[0] = 2.0f;
  filter_res_table[15] = 1.0f;
  // With filters on, samples span -89 to 88 instead of -128 to 127, which leaves the filter some
  // room before its signed byte result wraps.
  const double amp = s->emulatefilter ? 0.7 : 1.0;
  for (int i = 0; i < 256; i++) ampmod1x8[i] = static_cast<int8_t>(static_cast<int>((i - 128) * amp));
  s->filter_dy = 0.0f;
  s->filter_res_dy = 0.0f;
  s->filter_type = 0;
  s->filter_curr_type = 0;
  s->filter_value = 0;
}

// ---------------------------------------------------------------------------------------
// Noise and envelope

// The noise register shifted by n steps (n <= 16) at once.
inline uint32_t noise_shift(uint32_t v, uint32_t n) {
  // For n = 1 the new low bit is bit 22 xor bit 17; a larger n takes n such neighbouring pairs
  // from v in one go. Bits pushed above 22 stay in the word but are not used by noise_bits or by
  // later feedback.
  return (v << n) | (((v >> (23 - n)) ^ (v >> (18 - n))) & ((1u << n) - 1));
}

inline uint32_t noise_bits(uint32_t v) {
  return noise_low[v & 0xff] | noise_mid[(v >> 8) & 0xff] | noise_high[(v >> 16) & 0xff];
}

inline int32_t as_signed(uint32_t v) { return static_cast<int32_t>(v); }

// Sets step and target for a mode, and moves on to another mode when the level already rules the
// first one out. Decay and sustain test the same condition in opposite senses, so the loop cannot
// bounce between them.
void set_envelope_mode(fastsid_voice_t *pv, int mode) {
  const fastsid_state_t *s = pv->s;
  for (;;) {
    pv->adsrm = static_cast<uint8_t>(mode);
    int i = 0;
    while (i < 5 && fastsid_exp_thresholds[i] > pv->adsr) i++;
    switch (mode) {
      case FASTSID_ENV_ATTACK:
        // Attack ends by overflow: going past 0x7fffffff makes the level negative as a signed
        // value, which is below the target of 0.
        pv->adsrs = static_cast<int32_t>(s->adrs[pv->attack]);
        pv->adsrz = 0;
        return;
      case FASTSID_ENV_DECAY:
        if (pv->adsr > s->sz[pv->sustain]) {
          // The minus applies before the shift, so the step is a negative number divided by 2^i.
          pv->adsrs = -static_cast<int32_t>(s->adrs[pv->decay]) >> i;
          // Decay stops at whichever comes first, the sustain level or the next segment border.
          // From full level with sustain 2 (0x11111110) the first target is 0x30000000, where the
          // slope changes; with sustain 8 it is 0x44444440 directly.
          const uint32_t z = s->sz[pv->sustain] > fastsid_exp_thresholds[i] ? s->sz[pv->sustain]
                                                                             : fastsid_exp_thresholds[i];
          pv->adsrz = static_cast<int32_t>(z);
          return;
        }
        mode = FASTSID_ENV_SUSTAIN;
        continue;
      case FASTSID_ENV_SUSTAIN:
        // Lowering the sustain level restarts the decay; raising it leaves the envelope where it
        // is, since only attack goes up.
        if (pv->adsr > s->sz[pv->sustain]) {
          mode = FASTSID_ENV_DECAY;
          continue;
        }
        pv->adsrs = 0;
        pv->adsrz = 0;
        return;
      case FASTSID_ENV_RELEASE:
        if (pv->adsr) {
          pv->adsrs = -static_cast<int32_t>(s->adrs[pv->release]) >> i;
          pv->adsrz = static_cast<int32_t>(fastsid_exp_thresholds[i]);
          return;
        }
        mode = FASTSID_ENV_IDLE;
        continue;
      default:
        pv->adsrm = FASTSID_ENV_IDLE;
        pv->adsrs = 0;
        pv->adsrz = 0;
        return;
    }
  }
}

// Called when the level has passed below its target as a signed number. Decay and release enter
// their own mode again to pick up the next, slower segment or to end in sustain or idle.
void envelope_reached(fastsid_voice_t *pv) {
  switch (pv->adsrm) {
    case FASTSID_ENV_ATTACK:
      pv->adsr = 0x7fffffff;
      set_envelope_mode(pv, FASTSID_ENV_DECAY);
      break;
    case FASTSID_ENV_DECAY:
    case FASTSID_ENV_RELEASE:
      // Must come before the mode is set again: a level below zero would otherwise compare as a
      // huge unsigned value and pick the fastest segment.
      if (as_signed(pv->adsr) < 0) pv->adsr = 0;
      set_envelope_mode(pv, pv->adsrm);
      break;
    default: break;
  }
}

// ---------------------------------------------------------------------------------------
// Register changes

void update_chip(fastsid_state_t *s) {
  if (!s->update) return;
  s->update = 0;
  s->vol = s->d[0x18] & 0x0f;
  // Bit 7 of $18 mutes voice 3 only while that voice is not routed through the filter.
  s->has3 = ((s->d[0x18] & 0x80) == 0 || (s->d[0x17] & 0x04)) ? 1 : 0;
  if (!s->emulatefilter) {
    // Clearing the routing bits here means no voice counts as filtered while filters are off.
    for (auto &v : s->v) v.filter = 0;
    return;
  }
  for (int i = 0; i < 3; i++) s->v[i].filter = (s->d[0x17] >> i) & 1;
  s->filter_type = s->d[0x18] & 0x70;
  if (s->filter_type != s->filter_curr_type) {
    s->filter_curr_type = s->filter_type;
    // The integrators hold values built up under the old filter type, so they start again from
    // zero.
    for (auto &v : s->v) v.filt_low = v.filt_ref = 0.0f;
  }
  // Register $15 gives the low 3 bits and $16 the upper 8: 5 and 0x40 make 0x205.
  s->filter_value = static_cast<uint16_t>((s->d[0x15] & 7) | (s->d[0x16] << 3));
  s->filter_dy = s->filter_type == 0x20 ? bandpass_param[s->filter_value] : lowpass_param[s->filter_value];
  float res = filter_res_table[s->d[0x17] >> 4] - s->filter_dy;
  if (res < 1.0f) res = 1.0f;
  s->filter_res_dy = res;
}

// Derives the voice's working values from its seven registers. It must run before samples are made
// from new register values, and it clears both change marks at the end.
void update_voice(fastsid_voice_t *pv) {
  if (!pv->update) return;
  const fastsid_state_t *s = pv->s;
  const uint8_t *d = pv->d;
  pv->attack = d[5] >> 4;
  pv->decay = d[5] & 0x0f;
  pv->sustain = d[6] >> 4;
  pv->release = d[6] & 0x0f;
  pv->sync = (d[4] & 0x02) ? 1 : 0;
  // The 32-bit phase makes one period per 2^32. At 985248 Hz and 44100 samples per second speed1
  // is 5719, so register value 0x1000 steps by 23425024, about 240 Hz.
  pv->fs = (d[0] + 256u * d[1]) * s->speed1;
  // The test bit holds the phase at zero and refills the noise register, which also revives noise
  // after the register was cleared to zero below.
  if (d[4] & 0x08) {
    pv->fs = 0;
    pv->f = 0;
    pv->rv = 0x7ffff8;
  }
  pv->noise = 0;
  // A shift of 20 leaves the top 12 phase bits as table index.
  pv->wtl = 20;
  pv->wtpf = 0;
  pv->wtr[1] = 0;
  const uint32_t pw = d[2] + 256u * (d[3] & 0x0f);
  const int waveform = d[4] >> 4;
  switch (waveform) {
    case 0:
      pv->wt = wave_zero;
      pv->wtl = 31;
      break;
    case 1: pv->wt = wave_triangle; break;
    case 2: pv->wt = wave_sawtooth; break;
    case 3: pv->wt = wave_tri_saw; break;
    // Starting pw entries before the high half makes position n read high from n = pw on; pw 0x800
    // gives a square wave. With the test bit the output is held high.
    case 4: pv->wt = (d[4] & 0x08) ? &wave_pulse[4096] : &wave_pulse[4096 - pw]; break;
    case 5:
    case 6:
    case 7: {
      const uint16_t *table = waveform == 5 ? wave_pulse_tri : (waveform == 6 ? wave_pulse_saw : wave_pulse_tri_saw);
      pv->wt = &table[4096 - pw];
      pv->wtpf = 0u - (pw << 20);
      break;
    }
    case 8:
      // The null table is never read for noise, because wave_value tests the noise flag first.
      pv->noise = 1;
      pv->wt = nullptr;
      pv->wtl = 0;
      break;
    default:
      pv->wt = wave_zero;
      pv->wtl = 31;
      // Noise combined with another waveform empties the register. Zero shifted with its own
      // feedback stays zero, so plain noise stays silent until the register is refilled.
      pv->rv = 0;
      break;
  }
  if (d[4] & 0x04) {
    // Only combinations with triangle can be ring modulated. Pulse+sawtooth+triangle is left out
    // on the older model, whose table is zero: the xor would turn that silence into a full-level
    // square wave.
    if (waveform == 1 || waveform == 3 || waveform == 5 || (waveform == 7 && s->newsid)) pv->wtr[1] = 0x7fff;
  }
  const bool gate = d[4] & 0x01;
  int mode = pv->adsrm;
  // A set gateflip with the gate on means the gate went off and on again between two updates, so
  // the attack must restart even though the final gate bit looks unchanged.
  switch (pv->adsrm) {
    case FASTSID_ENV_ATTACK:
    case FASTSID_ENV_DECAY:
    case FASTSID_ENV_SUSTAIN:
      if (!gate)
        mode = FASTSID_ENV_RELEASE;
      else if (pv->gateflip)
        mode = FASTSID_ENV_ATTACK;
      break;
    default:
      if (gate) mode = FASTSID_ENV_ATTACK;
      break;
  }
  // Called even when the mode stays the same, because the attack, decay, sustain or release values
  // may have changed.
  set_envelope_mode(pv, mode);
  pv->update = 0;
  pv->gateflip = 0;
}

// ---------------------------------------------------------------------------------------
// Sample generation

inline void reset_oscillator(fastsid_voice_t *pv) {
  // Makes up the noise steps already taken in the unfinished period before the phase that counts
  // them is lost.
  pv->rv = noise_shift(pv->rv, pv->f >> 28);
  pv->f = 0;
}

// The voice's waveform value 0..0x7FFF before the envelope.
inline uint32_t wave_value(const fastsid_voice_t *pv) {
  // The register advances 16 steps per period but is stored only at phase wrap; the steps in
  // between come from the top 4 phase bits.
  if (pv->noise) return noise_bits(noise_shift(pv->rv, pv->f >> 28)) << 7;
  return pv->wtr[pv->vprev->f >> 31] ^ pv->wt[(pv->wtpf + pv->f) >> pv->wtl];
}

// Truncation toward zero; the clamp keeps the conversion defined for values a runaway
// filter state could reach.
inline int trunc_int(float x) {
  // Written as a negated test so that a NaN is caught too and becomes -1e9.
  if (!(x > -1e9f)) x = -1e9f;
  if (x > 1e9f) x = 1e9f;
  return static_cast<int>(x);
}

// Runs one sample through the voice's own filter, taking input from filt_io and leaving the result
// there. filt_low and filt_ref carry the state to the next sample.
void filter_voice(const fastsid_state_t *s, fastsid_voice_t *pv) {
  const float dy = s->filter_dy, r = s->filter_res_dy;
  int x = pv->filt_io;
  switch (s->filter_type) {
    // A voice routed to the filter with no filter type selected gives the middle level.
    case 0x00: x = 0; break;
    case 0x20:
      pv->filt_low += pv->filt_ref * dy;
      pv->filt_ref += (static_cast<float>(x) - pv->filt_low) - pv->filt_ref * r * dy;
      x = trunc_int(pv->filt_ref - pv->filt_low / 4.0f);
      break;
    case 0x40:
      pv->filt_low += static_cast<float>(pv->filt_ref * dy * 0.1);
      pv->filt_ref += (static_cast<float>(x) - pv->filt_low) - pv->filt_ref * r * dy;
      x = trunc_int(pv->filt_ref - static_cast<float>(x / 8));
      if (x < -128) x = -128;
      if (x > 127) x = 127;
      break;
    default: {
      pv->filt_low += pv->filt_ref * dy;
      const float t = static_cast<float>(x) - pv->filt_low;
      pv->filt_ref += (t - pv->filt_ref * r) * dy;
      // With low-pass on and no high-pass (0x10, 0x30) the low part is the output. With low-pass
      // and high-pass (0x50, 0x70) half of the remainder is taken off the input; 0x60 gives the
      // remainder itself.
      if (s->filter_type == 0x10 || s->filter_type == 0x30)
        x = trunc_int(pv->filt_low);
      else if (s->filter_type == 0x50 || s->filter_type == 0x70)
        x = x - (trunc_int(t) >> 1);
      else
        x = trunc_int(t);
      break;
    }
  }
  // Stored as a signed byte: values out of range wrap.
  pv->filt_io = static_cast<int8_t>(x);
}

// A phase smaller than before the addition has wrapped, which ends a period, moves the noise on by
// 16 steps and triggers sync in the next voice.
inline void step_oscillators(fastsid_state_t *s) {
  fastsid_voice_t *v = s->v;
  bool mark1 = false, mark2 = false;
  uint32_t old = v[0].f;
  v[0].f += v[0].fs;
  if (v[0].f < old) {
    v[0].rv = noise_shift(v[0].rv, 16);
    if (v[1].sync) mark1 = true;
  }
  old = v[1].f;
  v[1].f += v[1].fs;
  if (v[1].f < old) {
    v[1].rv = noise_shift(v[1].rv, 16);
    if (v[2].sync) mark2 = true;
  }
  old = v[2].f;
  v[2].f += v[2].fs;
  if (v[2].f < old) {
    v[2].rv = noise_shift(v[2].rv, 16);
    if (v[0].sync) reset_oscillator(&v[0]);
  }
  // Voices 1 and 2 are reset only after stepping; an earlier reset would be followed by their own
  // step and hide their own wrap.
  if (mark2) reset_oscillator(&v[2]);
  if (mark1) reset_oscillator(&v[1]);
}

// Two 15-bit factors keep the product below 2^30, so three voices add up without overflowing 32
// bits.
inline uint32_t voice_output(fastsid_voice_t *pv, bool audible) {
  const uint32_t e = pv->adsr >> 16;
  if (e == 0 || !audible) return 0;
  return wave_value(pv) * e;
}

// ---------------------------------------------------------------------------------------
// Engine operations

fastsid_state_t *chip(sid_sound_t *state) { return reinterpret_cast<fastsid_state_t *>(state); }

// The voices point into their own chip's memory, so the links must be set for every new state. A
// zeroed voice also gets the silent table in place of its null pointer.
void link_voices(fastsid_state_t *s) {
  for (int i = 0; i < 3; i++) {
    fastsid_voice_t &v = s->v[i];
    v.s = s;
    v.nr = i;
    v.vprev = &s->v[(i + 2) % 3];
    v.vnext = &s->v[(i + 1) % 3];
    v.d = s->d + i * 7;
    if (!v.wt && !v.noise) {
      v.wt = wave_zero;
      v.wtl = 31;
    }
  }
}

sid_sound_t *fastsid_open(uint8_t *registers) {
  fastsid_state_t *s = static_cast<fastsid_state_t *>(mem_calloc(1, sizeof(fastsid_state_t)));
  std::memcpy(s->d, registers, 32);
  link_voices(s);
  return reinterpret_cast<sid_sound_t *>(s);
}

// Returns 1 on success, and 0 for a rate that is not positive or a setting that cannot be read.
int fastsid_init(sid_sound_t *state, int rate, int cycles_per_second) {
  fastsid_state_t *s = chip(state);
  if (rate <= 0) return 0;
  s->speed1 = static_cast<uint32_t>((static_cast<int64_t>(cycles_per_second) << 8) / rate);
  for (int i = 0; i < 16; i++) {
    // Nibble 15 gives 0x7ffffff8, just under the envelope's maximum.
    s->sz[i] = 0x8888888u * i;
    s->adrs[i] = static_cast<uint32_t>((static_cast<uint64_t>(s->speed1) * 4000u) / fastsid_env_times[i]);
  }
  s->update = 1;
  int filters = 0, model = 0;
  if (resource_read_int("SidFilters", &filters) < 0) return 0;
  s->emulatefilter = filters;
  build_filter_tables(s, rate);
  if (resource_read_int("SidModel", &model) < 0) return 0;
  s->newsid = (model == 1 || model == 2) ? 1 : 0;
  build_wave_tables(s->newsid);
  // Needs the filter tables built above, and the cleared filter type they leave behind.
  update_chip(s);
  link_voices(s);
  for (auto &v : s->v) {
    v.rv = 0x7ffff8;
    v.update = 1;
    v.filt_io = 0;
    v.filt_low = v.filt_ref = 0.0f;
    update_voice(&v);
  }
  return 1;
}

void fastsid_close(sid_sound_t *state) { mem_free(chip(state)); }

void fastsid_store(sid_sound_t *state, uint16_t reg, uint8_t byte) {
  fastsid_state_t *s = chip(state);
  reg &= 0x1f;
  if (reg < 21) {
    fastsid_voice_t &v = s->v[reg / 7];
    v.update = 1;
    // Compares with the old register byte, so it has to run before the new byte is stored below.
    if (reg % 7 == 4 && ((s->d[reg] ^ byte) & 1)) v.gateflip = 1;
  } else {
    s->update = 1;
  }
  s->laststore = byte;
  s->laststorebit = 8;
  s->laststoreclk = maincpu_clock;
  s->d[reg] = byte;
}

uint8_t fastsid_read(sid_sound_t *state, uint16_t reg) {
  fastsid_state_t *s = chip(state);
  switch (reg & 0x1f) {
    case 0x19:
    case 0x1a: return 0xff;
    case 0x1b: {
      fastsid_voice_t &v = s->v[2];
      const uint32_t f = v.f, rv = v.rv;
      // Moves voice 3 ahead for the samples still pending, reads its waveform, then puts phase and
      // noise register back so that the read does not alter the sound.
      const uint32_t d = (static_cast<uint32_t>(sound_core->pending_samples()) * v.fs) & 0xffff;
      if (v.noise && v.f + d < v.f) v.rv = noise_shift(v.rv, 16);
      v.f += d;
      const uint8_t value = static_cast<uint8_t>(wave_value(&v) >> 7);
      v.f = f;
      v.rv = rv;
      return value;
    }
    case 0x1c: return static_cast<uint8_t>(s->v[2].adsr >> 23);
    default:
      // Write-only registers give back the last stored byte as it fades, lowest bit first: 0xff
      // reads 0xfe after more than 13 cycles and 0xfc after more than 26.
      while (s->laststorebit && s->laststoreclk + fade_clocks < maincpu_clock) {
        s->laststoreclk += fade_clocks;
        s->laststore = static_cast<uint8_t>(s->laststore & ~(1u << (8 - s->laststorebit)));
        s->laststorebit--;
      }
      return s->laststore;
  }
}

void fastsid_reset(sid_sound_t *state, cpu_clock_t clock) {
  for (uint16_t reg = 0; reg < 32; reg++) fastsid_store(state, reg, 0);
  chip(state)->laststoreclk = clock;
}

int fastsid_calculate_samples(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *) {
  fastsid_state_t *s = chip(state);
  update_chip(s);
  for (auto &v : s->v) update_voice(&v);
  fastsid_voice_t *v = s->v;
  const bool filters = s->emulatefilter != 0;
  for (int i = 0; i < count; i++) {
    step_oscillators(s);
    for (int k = 0; k < 3; k++) {
      fastsid_voice_t &pv = v[k];
      pv.adsr += static_cast<uint32_t>(pv.adsrs);
      // Also true when an attack overflows or a release passes zero, since both turn the level
      // negative.
      if (as_signed(pv.adsr) < pv.adsrz) envelope_reached(&pv);
    }
    uint32_t o0 = voice_output(&v[0], true);
    uint32_t o1 = voice_output(&v[1], true);
    uint32_t o2 = voice_output(&v[2], s->has3 != 0);
    if (filters) {
      uint32_t *outs[3] = {&o0, &o1, &o2};
      for (int k = 0; k < 3; k++) {
        v[k].filt_io = ampmod1x8[*outs[k] >> 22];
        if (v[k].filter) filter_voice(s, &v[k]);
        *outs[k] = static_cast<uint32_t>(v[k].filt_io + 128) << 22;
      }
    }
    // The sum of three voices shifted down lies in 0 to 3071; taking off 1536 centres it, and at
    // volume 15 the extremes are -23040 and 23025, within 16 bits.
    const int sample = (static_cast<int>((o0 + o1 + o2) >> 20) - 1536) * s->vol;
    buffer[i * interleave] = static_cast<int16_t>(sample);
  }
  return count;
}

// The fade time is compared with the main clock, so it must move back by the same amount.
void fastsid_prevent_clock_overflow(sid_sound_t *state, cpu_clock_t amount) { chip(state)->laststoreclk -= amount; }

char *fastsid_dump_state(sid_sound_t *state) {
  const fastsid_state_t *s = chip(state);
  static const char hex[] = "0123456789abcdef";
  static const char modes[] = "ADSRI";
  char text[512];
  int n = std::snprintf(text, sizeof text, "#SID: clk=%ld v=%d s3=%d\n", static_cast<long>(maincpu_clock), s->vol,
                        s->has3);
  // snprintf reports the length it wanted, so the loop stops once the text no longer fits.
  for (int i = 0; i < 3 && n > 0 && n < static_cast<int>(sizeof text); i++) {
    const fastsid_voice_t &v = s->v[i];
    const double freq = s->speed1 ? v.fs / (s->speed1 * 16.0) : 0.0;
    const unsigned pw = v.d[2] + 256u * (v.d[3] & 0x0f);
    n += std::snprintf(text + n, sizeof text - n, "#SID: V%d: e=%5.1f%%(%c) w=%6.1fHz(%c) f=%5.1f%% p=%5.1f%%\n", i,
                       v.adsr * 100.0 / 2147483647.0, modes[v.adsrm < 5 ? v.adsrm : 4], freq, hex[v.d[4] >> 4],
                       v.f * 100.0 / 4294967295.0, pw / 40.95);
  }
  return mem_strdup(text);
}

// This engine gives no chip state: the caller's record is left as it was.
void fastsid_get_state(sid_sound_t *, sid_engine_state_t *) {}
void fastsid_set_state(sid_sound_t *, const sid_engine_state_t *) {}

}  // namespace

// The arrays live as long as the program, but their contents change at the next init.
const uint16_t *fastsid_wave_table(int waveform) {
  switch (waveform) {
    case 1: return wave_triangle;
    case 2: return wave_sawtooth;
    case 3: return wave_tri_saw;
    case 4: return wave_pulse;
    case 5: return wave_pulse_tri;
    case 6: return wave_pulse_saw;
    case 7: return wave_pulse_tri_saw;
    default: return wave_zero;
  }
}

const sid_engine_t fastsid_engine = {
    .open = fastsid_open,
    .init = fastsid_init,
    .close = fastsid_close,
    .read = fastsid_read,
    .store = fastsid_store,
    .reset = fastsid_reset,
    .calculate_samples = fastsid_calculate_samples,
    .prevent_clock_overflow = fastsid_prevent_clock_overflow,
    .dump_state = fastsid_dump_state,
    .get_state = fastsid_get_state,
    .set_state = fastsid_set_state,
};
