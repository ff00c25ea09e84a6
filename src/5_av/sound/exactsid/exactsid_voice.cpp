// ExactSID voice; see exactsid_voice.hpp.
#include "sound/exactsid/exactsid_voice.hpp"

#include "sound/exactsid/exactsid_wavetables.hpp"

// --- Waveform generator -------------------------------------------------------------------

void exactsid_wave_construct(exactsid_wave_t &w) {
  // Linked to itself, a generator never hard-syncs: exactsid_wave_synchronize skips a destination
  // whose source is syncing on the same cycle. The pointers refer to this object's address, so a
  // copied struct would still point at the old one.
  w.sync_source = &w;
  w.sync_dest = &w;
  // Cleared here because exactsid_wave_reset leaves the selected waveform alone.
  w.waveform = 0;
  exactsid_wave_set_model(w, 0);
  exactsid_wave_reset(w);
}

void exactsid_wave_set_model(exactsid_wave_t &w, int model) {
  // Any model other than 1 gets the 6581 tables. They are static, so the pointers stay valid.
  const exactsid_combined_tables_t &t = exactsid_combined_tables(model);
  w.wave_st = t.st;
  w.wave_pt = t.pt;
  w.wave_ps = t.ps;
  w.wave_pst = t.pst;
}

void exactsid_wave_set_sync_source(exactsid_wave_t &w, exactsid_wave_t &source) {
  w.sync_source = &source;
  source.sync_dest = &w;
}

void exactsid_wave_write_freq_lo(exactsid_wave_t &w, uint32_t value) { w.freq = (w.freq & 0xff00) | (value & 0xff); }

void exactsid_wave_write_freq_hi(exactsid_wave_t &w, uint32_t value) {
  w.freq = ((value << 8) & 0xff00) | (w.freq & 0xff);
}

void exactsid_wave_write_pw_lo(exactsid_wave_t &w, uint32_t value) { w.pw = (w.pw & 0xf00) | (value & 0xff); }

// Only the low nibble counts: writing 0xF8 sets the top digit to 8.
void exactsid_wave_write_pw_hi(exactsid_wave_t &w, uint32_t value) { w.pw = ((value << 8) & 0xf00) | (w.pw & 0xff); }

void exactsid_wave_write_control(exactsid_wave_t &w, uint32_t value) {
  w.waveform = (value >> 4) & 0x0f;
  w.ring_mod = value & 0x04;
  w.sync = value & 0x02;
  const uint32_t test_next = value & 0x08;
  if (test_next) {
    // The clock functions return early while test is set, so the phase stays at 0.
    w.accumulator = 0;
    exactsid_wave_set_shift_register(w, 0);
  } else if (w.test) {
    // Only the 1-to-0 change of test reloads the register; other writes with test clear leave the
    // noise running.
    exactsid_wave_set_shift_register(w, exactsid_noise_reset);
  }
  w.test = test_next;
}

void exactsid_wave_reset(exactsid_wave_t &w) {
  w.accumulator = 0;
  exactsid_wave_set_shift_register(w, exactsid_noise_reset);
  w.freq = 0;
  w.pw = 0;
  w.test = 0;
  w.ring_mod = 0;
  w.sync = 0;
  w.msb_rising = false;
}

// Matches n calls of exactsid_wave_clock, but applies no hard sync on the way, so the caller must
// end a step where a sync could fall.
void exactsid_wave_clock_delta(exactsid_wave_t &w, uint32_t n) {
  if (w.test) return;
  const uint32_t prev = w.accumulator;
  // 64 bits, because a wrapped product would lose noise shifts counted from the bits above 19.
  uint64_t delta = static_cast<uint64_t>(n) * w.freq;
  w.accumulator = static_cast<uint32_t>((prev + delta) & 0xffffff);
  // Bit 23 rising in the last of the n cycles, as n single steps leave the flag: a rise
  // earlier in the step must not count, or a source stopped by its test bit afterwards
  // would keep syncing its destination.
  const uint32_t before_last = (w.accumulator - w.freq) & 0xffffff;
  w.msb_rising = n && !(before_last & 0x800000) && (w.accumulator & 0x800000);

  // Bit 19 rises once in every 0x100000 of travel; the part left over holds one more
  // rise only if bit 19 turned on within it.
  for (uint64_t shifts = delta >> 20; shifts; --shifts) exactsid_wave_shift_noise(w);
  const uint32_t part = static_cast<uint32_t>(delta & 0xfffff);
  if (part) {
    const uint32_t before = (w.accumulator - part) & 0xffffff;
    // A part of up to half a period rises only if it goes from low to high. A longer one misses a
    // rise only from high to low: 0x080000 + 0x90000 ends at 0x110000, short of the next rise at
    // 0x180000.
    const bool rose = part <= 0x80000 ? ((w.accumulator & 0x80000) && !(before & 0x80000))
                                      : !((before & 0x80000) && !(w.accumulator & 0x80000));
    if (rose) exactsid_wave_shift_noise(w);
  }
}

// --- Envelope generator -------------------------------------------------------------------

void exactsid_envelope_write_control(exactsid_envelope_t &e, uint32_t value) {
  const uint32_t gate_next = value & 0x01;
  // Only gate edges act. The attack climbs from the current level, not from 0.
  if (!e.gate && gate_next) {
    // The rate and exponential counters run on: a gate-on is not aligned with them.
    e.state = EXACTSID_ENV_ATTACK;
    e.rate_period = exactsid_rate_periods[e.attack];
    e.hold_zero = false;
  } else if (e.gate && !gate_next) {
    e.state = EXACTSID_ENV_RELEASE;
    e.rate_period = exactsid_rate_periods[e.release];
  }
  e.gate = gate_next;
}

void exactsid_envelope_write_attack_decay(exactsid_envelope_t &e, uint32_t value) {
  e.attack = (value >> 4) & 0x0f;
  e.decay = value & 0x0f;
  if (e.state == EXACTSID_ENV_ATTACK) {
    e.rate_period = exactsid_rate_periods[e.attack];
  } else if (e.state == EXACTSID_ENV_DECAY_SUSTAIN) {
    e.rate_period = exactsid_rate_periods[e.decay];
  }
}

void exactsid_envelope_write_sustain_release(exactsid_envelope_t &e, uint32_t value) {
  // The decay tests sustain for equality only, so raising it from 4 to 8 at level 0x44 lets the
  // counter fall on to 0.
  e.sustain = (value >> 4) & 0x0f;
  e.release = value & 0x0f;
  if (e.state == EXACTSID_ENV_RELEASE) e.rate_period = exactsid_rate_periods[e.release];
}

void exactsid_envelope_reset(exactsid_envelope_t &e) {
  e.counter = 0;
  e.attack = e.decay = e.sustain = e.release = 0;
  e.gate = 0;
  e.rate_counter = 0;
  e.exp_counter = 0;
  e.exp_period = 1;
  e.state = EXACTSID_ENV_RELEASE;
  e.rate_period = exactsid_rate_periods[0];
  e.hold_zero = true;
}

void exactsid_envelope_clock_delta(exactsid_envelope_t &e, uint32_t n) {
  int rate_step = static_cast<int>(e.rate_period) - static_cast<int>(e.rate_counter);
  // The counter is already at or past the period and must wrap first: from 100 to period 9 takes
  // 32676 cycles.
  if (rate_step <= 0) rate_step += 0x7fff;
  while (n) {
    if (n < static_cast<uint32_t>(rate_step)) {
      e.rate_counter += n;
      // The extra 1 is the skipped 0: 0x7FFE plus 3 gives 2.
      if (e.rate_counter & 0x8000) e.rate_counter = (e.rate_counter + 1) & 0x7fff;
      return;
    }
    e.rate_counter = 0;
    n -= static_cast<uint32_t>(rate_step);
    exactsid_envelope_step(e);
    // Read after the step, which may have switched from the attack to the decay period.
    rate_step = static_cast<int>(e.rate_period);
  }
}

// --- Voice --------------------------------------------------------------------------------

void exactsid_voice_construct(exactsid_voice_t &v) {
  exactsid_wave_construct(v.wave);
  exactsid_envelope_reset(v.envelope);
  exactsid_voice_set_model(v, 0);
}

void exactsid_voice_set_model(exactsid_voice_t &v, int model) {
  exactsid_wave_set_model(v.wave, model);
  if (model == 1) {
    v.wave_zero = 0x800;
    v.voice_dc = 0;
  } else {
    v.wave_zero = 0x380;
    // Equals 0x800 * 0xFF, which keeps the output positive even at waveform 0 and full envelope.
    v.voice_dc = 0x7f800;
  }
}

void exactsid_voice_set_sync_source(exactsid_voice_t &v, exactsid_voice_t &source) {
  exactsid_wave_set_sync_source(v.wave, source.wave);
}

void exactsid_voice_write_control(exactsid_voice_t &v, uint32_t value) {
  // Both generators take the same byte: bit 0 is the gate, the higher bits belong to the waveform.
  exactsid_wave_write_control(v.wave, value);
  exactsid_envelope_write_control(v.envelope, value);
}

void exactsid_voice_reset(exactsid_voice_t &v) {
  exactsid_wave_reset(v.wave);
  exactsid_envelope_reset(v.envelope);
}
