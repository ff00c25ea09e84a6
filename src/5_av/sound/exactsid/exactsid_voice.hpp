// ExactSID voice: the waveform generator (phase accumulator, noise shift register, the
// basic and combined waveforms) and the envelope generator (rate counter, exponential
// counter, attack / decay-sustain / release) of one SID voice, plus the model constants
// that turn them into the voice's analogue output. Only the chip calls these.
//
// Register-like fields are 32-bit words holding values masked to the register's width;
// flags hold either 0 or the register bit's own value. The one-cycle steps are inline
// because the chip runs them for three voices every emulated cycle.
#pragma once

#include <cstdint>

// --- Waveform generator -------------------------------------------------------------------

struct exactsid_wave_t {
  const exactsid_wave_t *sync_source;  // hard-syncs and ring-modulates this generator
  exactsid_wave_t *sync_dest;          // the generator this one syncs
  bool msb_rising;                     // the last step turned accumulator bit 23 on

  uint32_t accumulator;     // 24 bits
  uint32_t shift_register;  // 23 bits, noise LFSR
  uint32_t noise_output;    // the noise waveform of shift_register, kept with it
  uint32_t freq;            // 16 bits
  uint32_t pw;              // 12 bits
  uint32_t waveform;        // 4 bits: 1 triangle, 2 sawtooth, 4 pulse, 8 noise
  uint32_t test;            // 0 or 8
  uint32_t ring_mod;        // 0 or 4
  uint32_t sync;            // 0 or 2

  // Combined waveforms of the model: 8-bit levels, 4096 entries each.
  const uint32_t *wave_st;   // sawtooth+triangle, by accumulator >> 12
  const uint32_t *wave_pt;   // pulse+triangle, by triangle >> 1
  const uint32_t *wave_ps;   // pulse+sawtooth, by accumulator >> 12
  const uint32_t *wave_pst;  // pulse+sawtooth+triangle, by accumulator >> 12
};

// Shift register bits that drive the noise output (bits 11..4 of the waveform).
inline constexpr uint32_t exactsid_noise_output_bits = 0x512894;  // 22 20 16 13 11 7 4 2
inline constexpr uint32_t exactsid_noise_reset = 0x7ffff8;

void exactsid_wave_construct(exactsid_wave_t &w);
void exactsid_wave_set_model(exactsid_wave_t &w, int model);
void exactsid_wave_set_sync_source(exactsid_wave_t &w, exactsid_wave_t &source);
void exactsid_wave_write_freq_lo(exactsid_wave_t &w, uint32_t value);
void exactsid_wave_write_freq_hi(exactsid_wave_t &w, uint32_t value);
void exactsid_wave_write_pw_lo(exactsid_wave_t &w, uint32_t value);
void exactsid_wave_write_pw_hi(exactsid_wave_t &w, uint32_t value);
void exactsid_wave_write_control(exactsid_wave_t &w, uint32_t value);
void exactsid_wave_reset(exactsid_wave_t &w);
void exactsid_wave_clock_delta(exactsid_wave_t &w, uint32_t n);

// One shift of the noise register. Noise combined with another waveform drives every
// noise output line low, and the chip writes the output lines back into the register
// cells they come from when it shifts; so while such a combination is selected the
// register loses those bits, and a long enough combination leaves it at zero (the noise
// "lock-up" that only the test bit cures).
inline uint32_t exactsid_noise_of(uint32_t sr) {
  return ((sr & 0x400000) >> 11) | ((sr & 0x100000) >> 10) | ((sr & 0x010000) >> 7) | ((sr & 0x002000) >> 5) |
         ((sr & 0x000800) >> 4) | ((sr & 0x000080) >> 1) | ((sr & 0x000010) << 1) | ((sr & 0x000004) << 2);
}

// Loads the noise register; the noise output follows it.
inline void exactsid_wave_set_shift_register(exactsid_wave_t &w, uint32_t value) {
  w.shift_register = value & 0x7fffff;
  w.noise_output = exactsid_noise_of(w.shift_register);
}

inline void exactsid_wave_shift_noise(exactsid_wave_t &w) {
  uint32_t sr = w.shift_register;
  if (w.waveform > 8) sr &= ~exactsid_noise_output_bits;
  const uint32_t bit0 = ((sr >> 22) ^ (sr >> 17)) & 1;
  exactsid_wave_set_shift_register(w, (sr << 1) | bit0);
}

inline void exactsid_wave_clock(exactsid_wave_t &w) {
  if (w.test) return;
  const uint32_t prev = w.accumulator;
  w.accumulator = (prev + w.freq) & 0xffffff;
  w.msb_rising = !(prev & 0x800000) && (w.accumulator & 0x800000);
  if (!(prev & 0x080000) && (w.accumulator & 0x080000)) exactsid_wave_shift_noise(w);
}

// Hard sync of the destination; the chip calls it for every voice after all three
// oscillators have stepped.
inline void exactsid_wave_synchronize(const exactsid_wave_t &w) {
  if (w.msb_rising && w.sync_dest->sync && !(w.sync && w.sync_source->msb_rising)) {
    w.sync_dest->accumulator = 0;
  }
}

inline uint32_t exactsid_wave_triangle(const exactsid_wave_t &w) {
  const uint32_t msb = (w.ring_mod ? w.accumulator ^ w.sync_source->accumulator : w.accumulator) & 0x800000;
  return ((msb ? ~w.accumulator : w.accumulator) >> 11) & 0xfff;
}

inline uint32_t exactsid_wave_pulse(const exactsid_wave_t &w) {
  return (w.test || (w.accumulator >> 12) >= w.pw) ? 0xfff : 0x000;
}

inline uint32_t exactsid_wave_noise(const exactsid_wave_t &w) { return w.noise_output; }

// 12-bit waveform output.
inline uint32_t exactsid_wave_output(const exactsid_wave_t &w) {
  switch (w.waveform) {
    case 1:
      return exactsid_wave_triangle(w);
    case 2:
      return w.accumulator >> 12;
    case 3:
      return w.wave_st[w.accumulator >> 12] << 4;
    case 4:
      return exactsid_wave_pulse(w);
    case 5:
      return (w.wave_pt[exactsid_wave_triangle(w) >> 1] << 4) & exactsid_wave_pulse(w);
    case 6:
      return (w.wave_ps[w.accumulator >> 12] << 4) & exactsid_wave_pulse(w);
    case 7:
      return (w.wave_pst[w.accumulator >> 12] << 4) & exactsid_wave_pulse(w);
    case 8:
      return exactsid_wave_noise(w);
    default:
      return 0;
  }
}

// --- Envelope generator -------------------------------------------------------------------

enum : uint32_t { EXACTSID_ENV_ATTACK = 0, EXACTSID_ENV_DECAY_SUSTAIN = 1, EXACTSID_ENV_RELEASE = 2 };

struct exactsid_envelope_t {
  uint32_t rate_counter;   // 15 bits
  uint32_t rate_period;    // count at which the rate counter fires
  uint32_t exp_counter;    // 8 bits
  uint32_t exp_period;     // 8 bits
  uint32_t counter;        // 8 bits, the envelope's output
  bool hold_zero;          // the counter is frozen at 0
  uint32_t attack, decay, sustain, release;  // 4 bits each
  uint32_t gate;           // 0 or 1
  uint32_t state;          // EXACTSID_ENV_*
};

// Rate counter periods in cycles, by the 4-bit attack, decay or release value.
inline constexpr uint32_t exactsid_rate_periods[16] = {9,   32,  63,   95,   149,  220,   267,   313,
                                                       392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

void exactsid_envelope_write_control(exactsid_envelope_t &e, uint32_t value);
void exactsid_envelope_write_attack_decay(exactsid_envelope_t &e, uint32_t value);
void exactsid_envelope_write_sustain_release(exactsid_envelope_t &e, uint32_t value);
void exactsid_envelope_reset(exactsid_envelope_t &e);
void exactsid_envelope_clock_delta(exactsid_envelope_t &e, uint32_t n);

// One envelope step once the rate counter has fired: the exponential counter (outside
// the attack), then the counter itself, then the exponential period for its new value.
inline void exactsid_envelope_step(exactsid_envelope_t &e) {
  if (e.state != EXACTSID_ENV_ATTACK) {
    e.exp_counter = (e.exp_counter + 1) & 0xff;
    if (e.exp_counter != e.exp_period) return;
    e.exp_counter = 0;
  }
  if (e.hold_zero) return;
  switch (e.state) {
    case EXACTSID_ENV_ATTACK:
      e.counter = (e.counter + 1) & 0xff;
      if (e.counter == 0xff) {
        e.state = EXACTSID_ENV_DECAY_SUSTAIN;
        e.rate_period = exactsid_rate_periods[e.decay];
      }
      break;
    case EXACTSID_ENV_DECAY_SUSTAIN:
      if (e.counter != e.sustain * 0x11) e.counter = (e.counter - 1) & 0xff;
      break;
    default:
      e.counter = (e.counter - 1) & 0xff;
      break;
  }
  switch (e.counter) {
    case 0xff: e.exp_period = 1; break;
    case 0x5d: e.exp_period = 2; break;
    case 0x36: e.exp_period = 4; break;
    case 0x1a: e.exp_period = 8; break;
    case 0x0e: e.exp_period = 16; break;
    case 0x06: e.exp_period = 30; break;
    case 0x00:
      e.exp_period = 1;
      e.hold_zero = true;
      break;
    default: break;
  }
}

inline void exactsid_envelope_clock(exactsid_envelope_t &e) {
  // The 15-bit counter skips 0 when it wraps: 0x7FFF is followed by 1.
  if (++e.rate_counter & 0x8000) e.rate_counter = (e.rate_counter + 1) & 0x7fff;
  if (e.rate_counter != e.rate_period) return;
  e.rate_counter = 0;
  exactsid_envelope_step(e);
}

// --- Voice --------------------------------------------------------------------------------

struct exactsid_voice_t {
  exactsid_wave_t wave;
  exactsid_envelope_t envelope;
  int wave_zero;  // waveform level of the DAC's zero
  int voice_dc;   // DC offset of the voice output
};

void exactsid_voice_construct(exactsid_voice_t &v);
void exactsid_voice_set_model(exactsid_voice_t &v, int model);
void exactsid_voice_set_sync_source(exactsid_voice_t &v, exactsid_voice_t &source);
void exactsid_voice_write_control(exactsid_voice_t &v, uint32_t value);
void exactsid_voice_reset(exactsid_voice_t &v);

inline int exactsid_voice_output(const exactsid_voice_t &v) {
  return (static_cast<int>(exactsid_wave_output(v.wave)) - v.wave_zero) * static_cast<int>(v.envelope.counter) +
         v.voice_dc;
}
