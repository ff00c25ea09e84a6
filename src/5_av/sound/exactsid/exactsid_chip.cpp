// ExactSID chip; see exactsid_chip.hpp.
#include "sound/exactsid/exactsid_chip.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int fixp_shift = 16;
constexpr int fixp_mask = 0xffff;
constexpr int ring_mask = exactsid_ring_size - 1;
constexpr double pi = 3.1415926535897932385;

// FIR phases per cycle needed for a given table resolution; see set_sampling.
constexpr double fir_res_interpolate = 285.0;
constexpr double fir_res_fast = 51473.0;

inline int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Runs the filter and the external filter through n cycles, taking each cycle's three
// voice outputs from voices(i, v1, v2, v3) and handing the cycle's output to the sink.
// The filter settings cannot change while it runs, so they and the integrator states
// stay in locals: the filters' cycle-to-cycle chains then never wait for a store to
// come back.
template <typename Voices, typename Sink>
inline void filter_run(exactsid_chip_t &c, int n, Voices &&voices, Sink &&sink) {
  exactsid_filter_t &f = c.filter;
  exactsid_extfilter_t &e = c.extfilt;
  const bool f_enabled = f.enabled, e_enabled = e.enabled;
  const uint32_t filt = f.filt, voice3off = f.voice3off, mode = f.hp_bp_lp;
  const int vol = static_cast<int>(f.vol), mixer_dc = f.mixer_dc, q = f.q_1024_div;
  const int64_t w = f.w0_ceil_1;
  const int e_mixer_dc = e.mixer_dc, w0lp = e.w0lp, w0hp = e.w0hp, ext_in = c.ext_in;
  int vhp = f.vhp, vbp = f.vbp, vlp = f.vlp, vnf = f.vnf;
  int evlp = e.vlp, evhp = e.vhp, evo = e.vo;
  for (int i = 0; i < n; i++) {
    int v1, v2, v3;
    voices(i, v1, v2, v3);
    const int vi = exactsid_filter_route_values(f_enabled, filt, voice3off, v1, v2, v3, ext_in, vhp, vbp, vlp, vnf);
    if (f_enabled) exactsid_filter_integrate(w, q, vi, vhp, vbp, vlp);
    exactsid_extfilter_step(e_enabled, e_mixer_dc, w0lp, w0hp,
                            exactsid_filter_mix(f_enabled, mode, vol, mixer_dc, vhp, vbp, vlp, vnf), evlp, evhp, evo);
    sink(evo);
  }
  f.vhp = vhp;
  f.vbp = vbp;
  f.vlp = vlp;
  f.vnf = vnf;
  e.vlp = evlp;
  e.vhp = evhp;
  e.vo = evo;
}

// The voices run ahead of the filter this many cycles at a time when no voice is
// synced: each voice then depends on the others only through ring modulation, which
// reads the source's accumulator, so every voice can run its cycles on its own, one
// voice after the other, with its waveform chosen once. With a sync bit the voices run
// one cycle at a time and only the filters take the block; a run too short to gain
// from blocks runs everything one cycle at a time.
constexpr int voice_block = 256;
constexpr int voice_block_min = 16;
constexpr int synced_block_min = 64;  // only the filters gain, so a longer run

struct voice_block_t {
  uint32_t accumulator[3][voice_block];
  uint32_t noise[3][voice_block];
  int envelope[3][voice_block];
  int output[3][voice_block];
};

// The exponential counter after k rate events of an envelope whose counter cannot move
// (see envelope_block): each of its periods ends in the step's look at the counter, which
// sets the same period every time, so the first end is stepped as it comes, and after it
// only the place within the period is left to find.
inline void envelope_still_events(exactsid_envelope_t &e, uint32_t k) {
  if (e.state == EXACTSID_ENV_ATTACK) return;  // held at zero: the step does nothing
  const uint32_t first = ((e.exp_period - e.exp_counter - 1) & 0xff) + 1;
  if (k < first) {
    e.exp_counter = (e.exp_counter + k) & 0xff;
    return;
  }
  e.exp_counter = (e.exp_period - 1) & 0xff;  // the event before the first end
  exactsid_envelope_step(e);
  e.exp_counter = (k - first) % (e.exp_period ? e.exp_period : 256);
}

// The envelope counter after each of n cycles; the rate counter is stepped to each of
// its events at once. Held at zero, or at the sustain level in decay-sustain, no event
// can move the counter: the block takes its one value, and the events are counted rather
// than run (the fastest rate fires every 9 cycles, and sustained notes are most of a
// tune). Then the block's counter is e.counter, out is left alone, and the result is
// true.
[[gnu::always_inline]] inline bool envelope_block(exactsid_envelope_t &e, int n, int *out) {
  if (e.hold_zero || (e.state == EXACTSID_ENV_DECAY_SUSTAIN && e.counter == e.sustain * 0x11)) {
    int rate_step = static_cast<int>(e.rate_period) - static_cast<int>(e.rate_counter);
    if (rate_step <= 0) rate_step += 0x7fff;
    uint32_t rest = static_cast<uint32_t>(n), events = 0;
    if (rest >= static_cast<uint32_t>(rate_step)) {
      // From an event on, the counter starts at 0, so the events come a period apart.
      const uint32_t period = e.rate_period ? e.rate_period : 0x7fff;
      rest -= static_cast<uint32_t>(rate_step);
      events = 1 + rest / period;
      rest %= period;
      e.rate_counter = 0;
    }
    e.rate_counter += rest;
    if (e.rate_counter & 0x8000) e.rate_counter = (e.rate_counter + 1) & 0x7fff;
    envelope_still_events(e, events);
    return true;
  }
  int i = 0;
  while (i < n) {
    int rate_step = static_cast<int>(e.rate_period) - static_cast<int>(e.rate_counter);
    if (rate_step <= 0) rate_step += 0x7fff;  // it wraps, skipping 0, before it fires
    const int counter = static_cast<int>(e.counter);
    if (n - i < rate_step) {
      std::fill(out + i, out + n, counter);
      e.rate_counter += static_cast<uint32_t>(n - i);
      if (e.rate_counter & 0x8000) e.rate_counter = (e.rate_counter + 1) & 0x7fff;
      return false;
    }
    std::fill(out + i, out + i + rate_step - 1, counter);
    i += rate_step - 1;
    e.rate_counter = 0;
    exactsid_envelope_step(e);
    out[i++] = static_cast<int>(e.counter);
  }
  return false;
}

// The accumulator after each of n cycles, and the noise output when the noise
// waveform alone is selected (the only one that shows it). When it is not shown, the
// register's shifts, one per rise of accumulator bit 19, can come after the run.
template <bool noise_shown>
[[gnu::always_inline]] inline void wave_block_run(exactsid_wave_t &w, int n, uint32_t *acc_out, uint32_t *noise_out) {
  const uint32_t freq = w.freq;
  uint32_t acc = w.accumulator, prev = acc, noise = w.noise_output;
  if constexpr (!noise_shown) {
    // Each value from the start, so that the cycles do not wait for each other.
    const uint32_t start = acc;
    for (int i = 0; i < n; i++) acc_out[i] = (start + static_cast<uint32_t>(i + 1) * freq) & 0xffffff;
    // Bit 19 rises each time the count, taken without the wrap at 2^24 (a multiple of
    // 2^20), passes 2^19 beyond a multiple of 2^20: once a step at most, since the
    // frequency is below 2^16. So the rises are counted from the run's two ends.
    const uint64_t to = start + static_cast<uint64_t>(n) * freq;
    uint64_t rises = ((to + 0x80000) >> 20) - ((start + uint64_t{0x80000}) >> 20);
    for (; rises; --rises) exactsid_wave_shift_noise(w);
    prev = (start + static_cast<uint32_t>(n - 1) * freq) & 0xffffff;
    acc = (start + static_cast<uint32_t>(n) * freq) & 0xffffff;
  } else {
    for (int i = 0; i < n; i++) {
      prev = acc;
      acc = (acc + freq) & 0xffffff;
      if (~prev & acc & 0x080000) {
        exactsid_wave_shift_noise(w);
        noise = w.noise_output;
      }
      noise_out[i] = noise;
      acc_out[i] = acc;
    }
  }
  w.accumulator = acc;
  w.msb_rising = !(prev & 0x800000) && (acc & 0x800000);
}

[[gnu::always_inline]] inline void wave_block(exactsid_wave_t &w, int n, uint32_t *acc_out, uint32_t *noise_out) {
  if (w.test) {
    std::fill(acc_out, acc_out + n, w.accumulator);
    std::fill(noise_out, noise_out + n, w.noise_output);
    return;
  }
  if (w.waveform == 8) return wave_block_run<true>(w, n, acc_out, noise_out);
  wave_block_run<false>(w, n, acc_out, noise_out);
}

// The voice's output after each of n cycles, by the waveform it has; with a still
// envelope, its level is `level` throughout and `envelope` is not read.
template <uint32_t waveform, bool still>
[[gnu::always_inline]] inline void voice_block_output(const exactsid_voice_t &v, int n, const uint32_t *acc, const uint32_t *source_acc,
                        const uint32_t *noise, const int *envelope, int level, int *out) {
  const exactsid_wave_t &w = v.wave;
  const uint32_t ring_mod = w.ring_mod, pw = w.pw, test = w.test;
  const uint32_t *st = w.wave_st, *pt = w.wave_pt, *ps = w.wave_ps, *pst = w.wave_pst;
  const int wave_zero = v.wave_zero, voice_dc = v.voice_dc;
  for (int i = 0; i < n; i++) {
    const uint32_t a = acc[i];
    auto triangle = [&] {
      const uint32_t msb = (ring_mod ? a ^ source_acc[i] : a) & 0x800000;
      return ((msb ? ~a : a) >> 11) & 0xfff;
    };
    auto pulse = [&]() -> uint32_t { return (test || (a >> 12) >= pw) ? 0xfff : 0x000; };
    uint32_t wave;
    if constexpr (waveform == 1) {
      wave = triangle();
    } else if constexpr (waveform == 2) {
      wave = a >> 12;
    } else if constexpr (waveform == 3) {
      wave = st[a >> 12] << 4;
    } else if constexpr (waveform == 4) {
      wave = pulse();
    } else if constexpr (waveform == 5) {
      wave = (pt[triangle() >> 1] << 4) & pulse();
    } else if constexpr (waveform == 6) {
      wave = (ps[a >> 12] << 4) & pulse();
    } else if constexpr (waveform == 7) {
      wave = (pst[a >> 12] << 4) & pulse();
    } else if constexpr (waveform == 8) {
      wave = noise[i];
    } else {
      wave = 0;
    }
    out[i] = (static_cast<int>(wave) - wave_zero) * (still ? level : envelope[i]) + voice_dc;
  }
}

template <bool still>
[[gnu::always_inline]] inline void voice_block_dispatch(const exactsid_voice_t &v, int n, const uint32_t *acc, const uint32_t *source_acc,
                          const uint32_t *noise, const int *envelope, int level, int *out) {
  switch (v.wave.waveform) {
    case 1: voice_block_output<1, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 2: voice_block_output<2, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 3: voice_block_output<3, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 4: voice_block_output<4, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 5: voice_block_output<5, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 6: voice_block_output<6, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 7: voice_block_output<7, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    case 8: voice_block_output<8, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
    default: voice_block_output<0, still>(v, n, acc, source_acc, noise, envelope, level, out); break;
  }
}

// The voices' part of a block of m cycles. Its loops over the cycles run wider with
// AVX2, so it is built for that as well and the host's form is chosen at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void voices_block(exactsid_chip_t &c, int m, voice_block_t &b, const int *source) {
  bool still[3];
  int level[3];
  for (int k = 0; k < 3; k++) {
    level[k] = static_cast<int>(c.voice[k].envelope.counter);
    still[k] = envelope_block(c.voice[k].envelope, m, b.envelope[k]);
    wave_block(c.voice[k].wave, m, b.accumulator[k], b.noise[k]);
  }
  for (int k = 0; k < 3; k++) {
    if (still[k]) {
      voice_block_dispatch<true>(c.voice[k], m, b.accumulator[k], b.accumulator[source[k]], b.noise[k], nullptr,
                                 level[k], b.output[k]);
    } else {
      voice_block_dispatch<false>(c.voice[k], m, b.accumulator[k], b.accumulator[source[k]], b.noise[k],
                                  b.envelope[k], 0, b.output[k]);
    }
  }
}

int voice_index(const exactsid_chip_t &c, const exactsid_wave_t *w) {
  for (int k = 0; k < 3; k++)
    if (&c.voice[k].wave == w) return k;
  return 0;
}

// The routing of a block's voice outputs into the filter input (envelope[0]) and the
// unfiltered sum plus the mixer's DC (envelope[1]); the envelopes are used up by now.
// Built for AVX2 as well, like voices_block.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void route_block(const exactsid_chip_t &c, int n, voice_block_t &b) {
  const exactsid_filter_t &f = c.filter;
  const uint32_t filt = f.filt;
  const int route[4] = {filt & 1 ? -1 : 0, filt & 2 ? -1 : 0, filt & 4 ? -1 : 0, filt & 8 ? -1 : 0};
  const int voice3_on = (f.voice3off && !(filt & 0x04)) ? 0 : -1;
  const int ext_in = c.ext_in >> 7, mixer_dc = f.mixer_dc;
  int *vi = b.envelope[0], *vnf = b.envelope[1];
  if (f.enabled) {
    for (int i = 0; i < n; i++) {
      const int v1 = b.output[0][i] >> 7, v2 = b.output[1][i] >> 7, v3 = (b.output[2][i] >> 7) & voice3_on;
      vi[i] = (v1 & route[0]) + (v2 & route[1]) + (v3 & route[2]) + (ext_in & route[3]);
      vnf[i] = (v1 & ~route[0]) + (v2 & ~route[1]) + (v3 & ~route[2]) + (ext_in & ~route[3]) + mixer_dc;
    }
  } else {
    for (int i = 0; i < n; i++) {
      const int v1 = b.output[0][i] >> 7, v2 = b.output[1][i] >> 7, v3 = (b.output[2][i] >> 7) & voice3_on;
      vnf[i] = v1 + v2 + v3 + ext_in + mixer_dc;
    }
  }
}

// The filters over a block of voice outputs: the routing, which has no state, for every
// cycle first, then the integrators, the mix and the external filter cycle by cycle,
// with the mode (hp_bp_lp) built in. The same arithmetic as filter_run.
template <bool f_enabled, bool e_enabled, uint32_t mode, typename Sink>
void filter_block_run(exactsid_chip_t &c, int n, voice_block_t &b, Sink &sink) {
  exactsid_filter_t &f = c.filter;
  exactsid_extfilter_t &e = c.extfilt;
  route_block(c, n, b);
  const int *vi = b.envelope[0], *vnf = b.envelope[1];
  const int64_t vol = f.vol, w = f.w0_ceil_1, q = f.q_1024_div;
  const int64_t e_mixer_dc = e.mixer_dc, w0lp = e.w0lp >> 8, w0hp = e.w0hp;
  // The states and their steps stay far inside 32 bits (the filters are stable, their
  // inputs 20-bit), so 64-bit locals give filter_run's values without a sign extension
  // on each cycle's chains.
  int64_t vhp = f.vhp, vbp = f.vbp, vlp = f.vlp, evlp = e.vlp, evhp = e.vhp, evo = e.vo;
  int *out = b.output[0];
  for (int i = 0; i < n; i++) {
    const int64_t nf = vnf[i];  // with the mixer's DC
    int64_t mixed;
    if constexpr (f_enabled) {
      const int64_t dvbp = (w * vhp) >> 20, dvlp = (w * vbp) >> 20;
      vbp -= dvbp;
      vlp -= dvlp;
      // vlp + vi first: it need not wait for the band-pass, which keeps the cycle's
      // chain of multiplies a step shorter.
      vhp = ((vbp * q) >> 10) - (vlp + vi[i]);
      int64_t vf = 0;
      if constexpr ((mode & 1) != 0) vf += vlp;
      if constexpr ((mode & 2) != 0) vf += vbp;
      if constexpr ((mode & 4) != 0) vf += vhp;
      mixed = (nf + vf) * vol;
    } else {
      mixed = nf * vol;
    }
    if constexpr (e_enabled) {
      const int64_t dvlp = (w0lp * (mixed - evlp)) >> 12, dvhp = (w0hp * (evlp - evhp)) >> 20;
      evo = evlp - evhp;
      evlp += dvlp;
      evhp += dvhp;
    } else {
      evo = mixed - e_mixer_dc;
    }
    out[i] = static_cast<int>(evo);
  }
  if constexpr (!f_enabled) vhp = vbp = vlp = 0;
  if constexpr (!e_enabled) evlp = evhp = 0;
  f.vhp = static_cast<int>(vhp);
  f.vbp = static_cast<int>(vbp);
  f.vlp = static_cast<int>(vlp);
  if (n > 0) f.vnf = vnf[n - 1] - f.mixer_dc;
  e.vlp = static_cast<int>(evlp);
  e.vhp = static_cast<int>(evhp);
  e.vo = static_cast<int>(evo);
  if constexpr (requires { sink.block(out, n); }) {
    sink.block(out, n);
  } else {
    for (int i = 0; i < n; i++) sink(out[i]);
  }
}

template <bool e_enabled, typename Sink>
void filter_block_mode(exactsid_chip_t &c, int n, voice_block_t &b, Sink &sink) {
  switch (c.filter.hp_bp_lp & 7) {
    case 0: return filter_block_run<true, e_enabled, 0>(c, n, b, sink);
    case 1: return filter_block_run<true, e_enabled, 1>(c, n, b, sink);
    case 2: return filter_block_run<true, e_enabled, 2>(c, n, b, sink);
    case 3: return filter_block_run<true, e_enabled, 3>(c, n, b, sink);
    case 4: return filter_block_run<true, e_enabled, 4>(c, n, b, sink);
    case 5: return filter_block_run<true, e_enabled, 5>(c, n, b, sink);
    case 6: return filter_block_run<true, e_enabled, 6>(c, n, b, sink);
    default: return filter_block_run<true, e_enabled, 7>(c, n, b, sink);
  }
}

template <typename Sink>
void filter_block(exactsid_chip_t &c, int n, voice_block_t &b, Sink &sink) {
  if (c.filter.enabled) {
    if (c.extfilt.enabled) return filter_block_mode<true>(c, n, b, sink);
    return filter_block_mode<false>(c, n, b, sink);
  }
  if (c.extfilt.enabled) return filter_block_run<false, true, 0>(c, n, b, sink);
  filter_block_run<false, false, 0>(c, n, b, sink);
}

// One cycle of the data bus and the voices, the syncs included; the voices' outputs.
inline void voices_cycle(exactsid_chip_t &c, int &v1, int &v2, int &v3) {
  if (--c.bus_value_ttl <= 0) {
    c.bus_value = 0;
    c.bus_value_ttl = 0;
  }
  for (exactsid_voice_t &v : c.voice) exactsid_envelope_clock(v.envelope);
  for (exactsid_voice_t &v : c.voice) exactsid_wave_clock(v.wave);
  for (exactsid_voice_t &v : c.voice) exactsid_wave_synchronize(v.wave);
  v1 = exactsid_voice_output(c.voice[0]);
  v2 = exactsid_voice_output(c.voice[1]);
  v3 = exactsid_voice_output(c.voice[2]);
}

// Runs n cycles of everything, handing each cycle's output to the sink; the hot path of
// every sampler but the fast one.
template <typename Sink>
inline void clock_run(exactsid_chip_t &c, int n, Sink &&sink) {
  const bool synced = c.voice[0].wave.sync || c.voice[1].wave.sync || c.voice[2].wave.sync;
  if (n < (synced ? synced_block_min : voice_block_min)) {
    filter_run(c, n, [&c](int, int &v1, int &v2, int &v3) { voices_cycle(c, v1, v2, v3); }, sink);
    return;
  }
  alignas(64) voice_block_t b;
  if (synced) {
    // The voices one cycle at a time, since a sync ties them together; the filters
    // still take the block.
    while (n > 0) {
      const int m = std::min(n, voice_block);
      for (int i = 0; i < m; i++) voices_cycle(c, b.output[0][i], b.output[1][i], b.output[2][i]);
      filter_block(c, m, b, sink);
      n -= m;
    }
    return;
  }
  c.bus_value_ttl -= n;
  if (c.bus_value_ttl <= 0) {
    c.bus_value = 0;
    c.bus_value_ttl = 0;
  }
  int source[3];
  for (int k = 0; k < 3; k++) source[k] = voice_index(c, c.voice[k].wave.sync_source);
  while (n > 0) {
    const int m = std::min(n, voice_block);
    voices_block(c, m, b, source);
    filter_block(c, m, b, sink);
    n -= m;
  }
}

inline int output_of(int extfilter_vo) {
  // Scaled so that three voices at full level with the filter's resonance peaks fit
  // into 16 bits.
  return std::clamp(extfilter_vo / 11, -32768, 32767);
}

inline void clock_one(exactsid_chip_t &c) {
  clock_run(c, 1, [](int) {});
}

inline int chip_output(const exactsid_chip_t &c) { return output_of(c.extfilt.vo); }

// Dot product of one FIR phase with the ring; int32 holds it since the taps sum to
// about 32768 and the values are 16-bit. The AVX2 form gives the same sums sixteen
// products at a time; the one to use is chosen once, by what the host offers.
int fir_dot_plain(const int16_t *sample, const int16_t *fir, int n) {
  int v = 0;
  for (int k = 0; k < n; k++) v += sample[k] * fir[k];
  return v;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline int hsum_avx2(__m256i acc) {
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  return _mm_cvtsi128_si32(sum);
}

__attribute__((target("avx2"))) int fir_dot_avx2(const int16_t *sample, const int16_t *fir, int n) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  int k = 0;
  for (; k + 32 <= n; k += 32) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k + 16));
    const __m256i f1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k + 16));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(s0, f0));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(s1, f1));
  }
  for (; k + 16 <= n; k += 16) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(s0, f0));
  }
  acc0 = _mm256_add_epi32(acc0, acc1);
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  int v = _mm_cvtsi128_si32(sum);
  for (; k < n; k++) v += sample[k] * fir[k];
  return v;
}

// Two neighbouring FIR phases over the same ring window in one pass.
__attribute__((target("avx2"))) void fir_dot2_avx2(const int16_t *sample, const int16_t *fir1, const int16_t *fir2,
                                                   int n, int &v1, int &v2) {
  __m256i acc1 = _mm256_setzero_si256(), acc2 = _mm256_setzero_si256();
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir1 + k))));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir2 + k))));
  }
  auto hsum = [](__m256i acc) __attribute__((target("avx2"))) {
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
    return _mm_cvtsi128_si32(sum);
  };
  int a = hsum(acc1), b = hsum(acc2);
  for (; k < n; k++) {
    a += sample[k] * fir1[k];
    b += sample[k] * fir2[k];
  }
  v1 = a;
  v2 = b;
}
#endif

void fir_dot2_plain(const int16_t *sample, const int16_t *fir1, const int16_t *fir2, int n, int &v1, int &v2) {
  v1 = fir_dot_plain(sample, fir1, n);
  v2 = fir_dot_plain(sample, fir2, n);
}

// fir_dot2 for up to fir_group_max windows over the same two phases. Loading each
// group of taps once for all the windows leaves the multiplies, not the loads, to set
// the pace: a lone window's sum waits on three loads for its two multiplies.
constexpr int fir_group_max = 4;

void fir_dot2_group_plain(int g, const int16_t *const *windows, const int16_t *fir1, const int16_t *fir2, int n,
                          int *v1, int *v2) {
  for (int q = 0; q < g; q++) fir_dot2_plain(windows[q], fir1, fir2, n, v1[q], v2[q]);
}

#if defined(__x86_64__)
template <int G>
__attribute__((target("avx2"))) inline void fir_dot2_many_avx2(const int16_t *const *windows, const int16_t *fir1,
                                                               const int16_t *fir2, int n, int *v1, int *v2) {
  __m256i acc1[G], acc2[G];
#pragma GCC unroll 4
  for (int q = 0; q < G; q++) acc1[q] = acc2[q] = _mm256_setzero_si256();
  int k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i f1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir1 + k));
    const __m256i f2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir2 + k));
#pragma GCC unroll 4
    for (int q = 0; q < G; q++) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(windows[q] + k));
      acc1[q] = _mm256_add_epi32(acc1[q], _mm256_madd_epi16(s, f1));
      acc2[q] = _mm256_add_epi32(acc2[q], _mm256_madd_epi16(s, f2));
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < G; q++) {
    int a = hsum_avx2(acc1[q]), b = hsum_avx2(acc2[q]);
    for (int t = k; t < n; t++) {
      a += windows[q][t] * fir1[t];
      b += windows[q][t] * fir2[t];
    }
    v1[q] = a;
    v2[q] = b;
  }
}

__attribute__((target("avx2"))) void fir_dot2_group_avx2(int g, const int16_t *const *windows, const int16_t *fir1,
                                                         const int16_t *fir2, int n, int *v1, int *v2) {
  switch (g) {
    case 1: return fir_dot2_avx2(windows[0], fir1, fir2, n, v1[0], v2[0]);
    case 2: return fir_dot2_many_avx2<2>(windows, fir1, fir2, n, v1, v2);
    case 3: return fir_dot2_many_avx2<3>(windows, fir1, fir2, n, v1, v2);
    default: return fir_dot2_many_avx2<4>(windows, fir1, fir2, n, v1, v2);
  }
}
#endif

// Dot product running backwards through the ring: the sum over k < n of
// sample[-k] * fir[k], for the mirrored phases.
int fir_dot_mirrored_plain(const int16_t *sample, const int16_t *fir, int n) {
  int v = 0;
  for (int k = 0; k < n; k++) v += sample[-k] * fir[k];
  return v;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int fir_dot_mirrored_avx2(const int16_t *sample, const int16_t *fir, int n) {
  // Reverses the sixteen values of a load: the words within each half, then the halves.
  const __m256i reverse = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12, 13, 10,
                                           11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  int k = 0;
  auto reversed = [&](int at) __attribute__((target("avx2"))) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample - at - 15));
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(s, reverse), 0x4e);
  };
  for (; k + 32 <= n; k += 32) {
    acc0 = _mm256_add_epi32(
        acc0, _mm256_madd_epi16(reversed(k), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k))));
    acc1 = _mm256_add_epi32(
        acc1, _mm256_madd_epi16(reversed(k + 16), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k + 16))));
  }
  for (; k + 16 <= n; k += 16)
    acc0 = _mm256_add_epi32(
        acc0, _mm256_madd_epi16(reversed(k), _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k))));
  acc0 = _mm256_add_epi32(acc0, acc1);
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(acc0), _mm256_extracti128_si256(acc0, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4e));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xb1));
  int v = _mm_cvtsi128_si32(sum);
  for (; k < n; k++) v += sample[-k] * fir[k];
  return v;
}
#endif

// Dot products with a packed phase (see exactsid_chip_t): groups of 32 taps, each the
// base row's tap plus its half byte. The mirrored form runs the phase backwards: the
// base row's backward copy, and each group's half bytes from its last byte.
int fir_dot_packed_plain(const int16_t *sample, const int16_t *base, const uint8_t *packed, int groups) {
  int v = 0;
  for (int g = 0; g < groups; g++, sample += 32, base += 32, packed += 16)
    for (int j = 0; j < 16; j++) {
      v += sample[j] * (base[j] + (packed[j] & 0x0f));
      v += sample[j + 16] * (base[j + 16] + (packed[j] >> 4));
    }
  return v;
}

int fir_dot_packed_mirrored_plain(const int16_t *sample, const int16_t *base_backwards, const uint8_t *packed,
                                  int groups) {
  int v = 0;
  packed += (groups - 1) * 16;
  for (int g = 0; g < groups; g++, sample += 32, base_backwards += 32, packed -= 16)
    for (int j = 0; j < 16; j++) {
      v += sample[j] * (base_backwards[j] + (packed[15 - j] >> 4));
      v += sample[j + 16] * (base_backwards[j + 16] + (packed[15 - j] & 0x0f));
    }
  return v;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) int fir_dot_packed_avx2(const int16_t *sample, const int16_t *base,
                                                        const uint8_t *packed, int groups) {
  // Each byte widened to a word, whose low four bits and whose bits above them are the
  // two taps' halves.
  const __m256i nibble = _mm256_set1_epi16(0x0f);
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  for (int g = 0; g < groups; g++, sample += 32, base += 32, packed += 16) {
    const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(packed)));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_srli_epi16(v, 4);
    const __m256i f0 = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(base)), lo);
    const __m256i f1 = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(base + 16)), hi);
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample)), f0));
    acc1 = _mm256_add_epi32(acc1,
                            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + 16)), f1));
  }
  return hsum_avx2(_mm256_add_epi32(acc0, acc1));
}

__attribute__((target("avx2"))) int fir_dot_packed_mirrored_avx2(const int16_t *sample, const int16_t *base_backwards,
                                                                 const uint8_t *packed, int groups) {
  const __m256i nibble = _mm256_set1_epi16(0x0f);
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  packed += (groups - 1) * 16;
  for (int g = 0; g < groups; g++, sample += 32, base_backwards += 32, packed -= 16) {
    const __m256i v = _mm256_cvtepu8_epi16(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(packed)), reverse));
    const __m256i lo = _mm256_and_si256(v, nibble);
    const __m256i hi = _mm256_srli_epi16(v, 4);
    const __m256i f0 = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(base_backwards)), hi);
    const __m256i f1 = _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(base_backwards + 16)), lo);
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample)), f0));
    acc1 = _mm256_add_epi32(acc1,
                            _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + 16)), f1));
  }
  return hsum_avx2(_mm256_add_epi32(acc0, acc1));
}
#endif

using fir_dot_t = int (*)(const int16_t *, const int16_t *, int);
using fir_dot2_t = void (*)(const int16_t *, const int16_t *, const int16_t *, int, int &, int &);
using fir_dot2_group_t = void (*)(int, const int16_t *const *, const int16_t *, const int16_t *, int, int *, int *);
using fir_dot_packed_t = int (*)(const int16_t *, const int16_t *, const uint8_t *, int);
#if defined(__x86_64__)
const bool have_avx2 = __builtin_cpu_supports("avx2");
const fir_dot_t fir_dot = have_avx2 ? fir_dot_avx2 : fir_dot_plain;
const fir_dot2_t fir_dot2 = have_avx2 ? fir_dot2_avx2 : fir_dot2_plain;
const fir_dot2_group_t fir_dot2_group = have_avx2 ? fir_dot2_group_avx2 : fir_dot2_group_plain;
const fir_dot_t fir_dot_mirrored = have_avx2 ? fir_dot_mirrored_avx2 : fir_dot_mirrored_plain;
const fir_dot_packed_t fir_dot_packed = have_avx2 ? fir_dot_packed_avx2 : fir_dot_packed_plain;
const fir_dot_packed_t fir_dot_packed_mirrored =
    have_avx2 ? fir_dot_packed_mirrored_avx2 : fir_dot_packed_mirrored_plain;
#else
constexpr fir_dot_t fir_dot = fir_dot_plain;
constexpr fir_dot2_t fir_dot2 = fir_dot2_plain;
constexpr fir_dot2_group_t fir_dot2_group = fir_dot2_group_plain;
constexpr fir_dot_t fir_dot_mirrored = fir_dot_mirrored_plain;
constexpr fir_dot_packed_t fir_dot_packed = fir_dot_packed_plain;
constexpr fir_dot_packed_t fir_dot_packed_mirrored = fir_dot_packed_mirrored_plain;
#endif

// output_of over a block; built for AVX2 as well, like voices_block.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void outputs_of(const int *vo, int16_t *out, int n) {
  for (int i = 0; i < n; i++) out[i] = static_cast<int16_t>(output_of(vo[i]));
}

// Stores the outputs into the ring. Windows read the upper copy, and the lower one only
// in the fir_n slots below it when they wrap; the rest of the lower copy is not kept,
// which halves the ring's share of the cache.
struct ring_sink_t {
  int16_t *ring;
  int index;
  int lower_from;

  void operator()(int vo) {
    const int16_t out = static_cast<int16_t>(output_of(vo));
    ring[index + exactsid_ring_size] = out;
    if (index >= lower_from) ring[index] = out;
    index = (index + 1) & ring_mask;
  }

  void block(const int *vo, int n) {
    int16_t out[voice_block];
    outputs_of(vo, out, n);
    for (int i = 0; i < n;) {
      const int run = std::min(n - i, exactsid_ring_size - index);
      std::memcpy(ring + exactsid_ring_size + index, out + i, sizeof(int16_t) * run);
      const int lower = std::max(index, lower_from);
      if (lower < index + run) std::memcpy(ring + lower, out + i + (lower - index), sizeof(int16_t) * (index + run - lower));
      index = (index + run) & ring_mask;
      i += run;
    }
  }
};

inline void clock_into_ring(exactsid_chip_t &c, int n) {
  ring_sink_t sink{c.sample.get(), c.sample_index, exactsid_ring_size - c.fir_n};
  clock_run(c, n, sink);
  c.sample_index = sink.index;
}

int sample_fast(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  for (;;) {
    const int next = c.sample_offset + c.cycles_per_sample + (1 << (fixp_shift - 1));
    const int delta_sample = next >> fixp_shift;
    if (delta_sample > delta_t) break;
    if (s >= n) return s;
    exactsid_chip_clock_delta(c, delta_sample);
    delta_t -= delta_sample;
    c.sample_offset = (next & fixp_mask) - (1 << (fixp_shift - 1));
    buf[s++ * interleave] = static_cast<int16_t>(chip_output(c));
  }
  exactsid_chip_clock_delta(c, delta_t);
  c.sample_offset -= delta_t << fixp_shift;
  delta_t = 0;
  return s;
}

int sample_interpolate(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  int i;
  for (;;) {
    const int next = c.sample_offset + c.cycles_per_sample;
    const int delta_sample = next >> fixp_shift;
    if (delta_sample > delta_t) break;
    if (s >= n) return s;
    i = std::max(delta_sample - 1, 0);
    clock_run(c, i, [](int) {});
    if (i < delta_sample) {
      c.sample_prev = static_cast<int16_t>(chip_output(c));
      clock_one(c);
    }
    delta_t -= delta_sample;
    c.sample_offset = next & fixp_mask;
    const int16_t now = static_cast<int16_t>(chip_output(c));
    buf[s++ * interleave] = static_cast<int16_t>(
        c.sample_prev + ((static_cast<int64_t>(c.sample_offset) * (now - c.sample_prev)) >> fixp_shift));
    c.sample_prev = now;
  }
  i = std::max(delta_t - 1, 0);
  clock_run(c, i, [](int) {});
  if (i < delta_t) {
    c.sample_prev = static_cast<int16_t>(chip_output(c));
    clock_one(c);
  }
  c.sample_offset -= delta_t << fixp_shift;
  delta_t = 0;
  return s;
}

// The base row (see exactsid_chip_t) of a phase kept in the packed table.
inline const int16_t *packed_base(const exactsid_chip_t &c, int phase) {
  const int half = (1 << c.fir_base_shift) >> 1;
  const int b = std::min((phase + half) >> c.fir_base_shift, c.fir_bases - 1);
  return c.fir_base.get() + static_cast<size_t>(b) * c.fir_row;
}

// The sum between two neighbouring phases' sums, `rest` (of 1 << fixp_shift) of the way.
inline int fir_between(int v1, int v2, int rest) {
  return v1 + static_cast<int>((static_cast<int64_t>(rest) * (v2 - v1)) >> fixp_shift);
}

// The resampled value at a sample point: the FIR phase of the point's offset over the
// window of values that ends at the point (ring index `index`).
template <bool interpolate>
int resampled_value(const exactsid_chip_t &c, int index, int offset) {
  const int fir_n = c.fir_n, fir_res = c.fir_res;
  // Taps outside [first, last) are 0 in every phase.
  const int first = c.fir_first, last = c.fir_last;
  const int fir_offset = static_cast<int>((static_cast<int64_t>(offset) * fir_res) >> fixp_shift);
  const int start = index - fir_n + exactsid_ring_size;
  const int16_t *window = c.sample.get() + start;
  if constexpr (interpolate) {
    const int fir_offset_rmd = static_cast<int>((static_cast<int64_t>(offset) * fir_res) & fixp_mask);
    const int16_t *fir = c.fir.get() + fir_offset * fir_n;
    // The next FIR phase. Past the last one the point lies a whole value later: phase 0
    // over a window one value on. That window's newest tap would be the ring slot after
    // the point, which lies outside the phase's own window, so it is left out.
    int v1, v2;
    if (fir_offset + 1 < fir_res) {
      fir_dot2(window + first, fir + first, fir + fir_n + first, last - first, v1, v2);
    } else {
      v1 = fir_dot(window + first, fir + first, last - first);
      const int last2 = std::min(last, fir_n - 1);
      v2 = last2 > first ? fir_dot(window + 1 + first, c.fir.get() + first, last2 - first) : 0;
    }
    return fir_between(v1, v2, fir_offset_rmd);
  } else {
    // The upper half of the phases mirrors the lower (see set_sampling), so only the
    // lower half is read and the table's working set halves: phase R - i at tap k is
    // phase i at tap fir_n - k, and its tap 0 is 0.
    if (c.fir_packed) {
      const int groups = c.fir_row / 32;
      if (c.fir_mirrored && fir_offset > fir_res / 2) {
        // Phase i's taps [first, first + row) backwards meet the window from its value
        // fir_n - first - row + 1 on.
        const int i = fir_res - fir_offset;
        return fir_dot_packed_mirrored(window + fir_n - first - c.fir_row + 1, packed_base(c, i) + c.fir_bases * c.fir_row,
                                       c.fir_packed.get() + static_cast<size_t>(i) * (c.fir_row / 2), groups);
      }
      return fir_dot_packed(window + first, packed_base(c, fir_offset),
                            c.fir_packed.get() + static_cast<size_t>(fir_offset) * (c.fir_row / 2), groups);
    }
    if (c.fir_mirrored && fir_offset > fir_res / 2) {
      const int from = std::max(first, 1);
      if (last <= from) return 0;
      return fir_dot_mirrored(window + fir_n - from, c.fir.get() + (fir_res - fir_offset) * fir_n + from, last - from);
    }
    return fir_dot(window + first, c.fir.get() + fir_offset * fir_n + first, last - first);
  }
}

// The fast resampler's table is too large for the caches and the phase of a point is
// all but random, so the row the next point reads is asked for while this point's sum
// runs.
void prefetch_phase(const exactsid_chip_t &c, int offset) {
  int phase = static_cast<int>((static_cast<int64_t>(offset) * c.fir_res) >> fixp_shift);
  if (c.fir_mirrored && phase > c.fir_res / 2) phase = c.fir_res - phase;
  if (c.fir_packed) {
    const char *p = reinterpret_cast<const char *>(c.fir_packed.get() + static_cast<size_t>(phase) * (c.fir_row / 2));
    for (const char *end = p + c.fir_row / 2; p < end; p += 64) __builtin_prefetch(p, 0, 3);
    return;
  }
  const char *p = reinterpret_cast<const char *>(c.fir.get() + static_cast<size_t>(phase) * c.fir_n + c.fir_first);
  const char *end = p + static_cast<size_t>(c.fir_last - c.fir_first) * sizeof(int16_t);
  for (; p < end; p += 64) __builtin_prefetch(p, 0, 3);
}

// Samples are made in batches: the cycles up to a batch's last sample point run into the
// ring in one go, then each point's value is taken over the window that ended at it.
// A batch stops before its newest values would overwrite its first point's window.
// One sample point: the ring position, counted from a base, at which the point's window
// ends, and the point's offset.
struct fir_point_t {
  int end, offset;
};

// The sample points from an offset on, one every cycles_per_sample. Each step adds the
// step to the offset and carries its whole cycles into the position, so point j is the
// start plus j + 1 steps, split into whole cycles and the part left. Worked out where
// needed, no point is written to memory: a table of them would be read by the workers,
// and writing it again for the next call would first take each of its cache lines back
// from their cores.
struct fir_plan_t {
  int64_t start = 0;
  int step = 0;

  fir_point_t operator[](int j) const {
    const int64_t p = start + static_cast<int64_t>(j + 1) * step;
    return {static_cast<int>(p >> fixp_shift), static_cast<int>(p & fixp_mask)};
  }

  // Where the first k points leave the position and the offset.
  fir_point_t after(int k) const { return k > 0 ? (*this)[k - 1] : fir_point_t{0, static_cast<int>(start)}; }
};

// The sum of point j, whose window is in the ring; the phase of the next point, when it
// is below `last`, is fetched ahead.
template <bool interpolate>
inline void fir_sum(const exactsid_chip_t &c, const fir_plan_t &points, int j, int last, int base, int16_t *buf,
                    int interleave) {
  if (!interpolate && j + 1 < last) prefetch_phase(c, points[j + 1].offset);
  buf[j * interleave] =
      clamp16(resampled_value<interpolate>(c, (base + points[j].end) & ring_mask, points[j].offset) >> 15);
}

// The interpolating resampler's sums of points [from, to), the points of each stretch
// of fir_group_span taken by their phase, so that points of the same phase share their
// taps' loads. A phase's points come back every few points (the table has a few dozen
// phases at most), so a stretch holds several of each. The last phase, whose second sum
// runs over the next window, is left to the sums one by one.
constexpr int fir_group_span = 48;

void fir_sums_grouped(const exactsid_chip_t &c, const fir_plan_t &points, int from, int to, int base, int16_t *buf,
                      int interleave) {
  const int fir_n = c.fir_n, fir_res = c.fir_res, first = c.fir_first, last = c.fir_last;
  const int16_t *ring = c.sample.get() + exactsid_ring_size - fir_n + first;
  while (from < to) {
    const int m = std::min(to - from, fir_group_span);
    // Phase above, the point's place in the stretch below.
    uint32_t key[fir_group_span];
    int k = 0;
    for (int i = 0; i < m; i++) {
      const int phase = static_cast<int>((static_cast<int64_t>(points[from + i].offset) * fir_res) >> fixp_shift);
      if (phase + 1 < fir_res) {
        key[k++] = static_cast<uint32_t>(phase) << 8 | static_cast<uint32_t>(i);
      } else {
        fir_sum<true>(c, points, from + i, to, base, buf, interleave);
      }
    }
    std::sort(key, key + k);
    for (int i = 0; i < k;) {
      const uint32_t phase = key[i] >> 8;
      int g = 1;
      while (g < fir_group_max && i + g < k && key[i + g] >> 8 == phase) g++;
      const int16_t *windows[fir_group_max];
      int v1[fir_group_max], v2[fir_group_max];
      for (int q = 0; q < g; q++) windows[q] = ring + ((base + points[from + (key[i + q] & 0xff)].end) & ring_mask);
      const int16_t *fir = c.fir.get() + static_cast<size_t>(phase) * fir_n + first;
      fir_dot2_group(g, windows, fir, fir + fir_n, last - first, v1, v2);
      for (int q = 0; q < g; q++) {
        const int j = from + static_cast<int>(key[i + q] & 0xff);
        const int rmd = static_cast<int>((static_cast<int64_t>(points[j].offset) * fir_res) & fixp_mask);
        buf[j * interleave] = clamp16(fir_between(v1[q], v2[q], rmd) >> 15);
      }
      i += g;
    }
    from += m;
  }
}

// The sums of points [from, to), all of whose windows are in the ring.
template <bool interpolate>
void fir_sums(const exactsid_chip_t &c, const fir_plan_t &points, int from, int to, int base, int16_t *buf,
              int interleave) {
  if constexpr (interpolate) {
    fir_sums_grouped(c, points, from, to, base, buf, interleave);
  } else {
    for (int j = from; j < to; j++) fir_sum<interpolate>(c, points, j, to, base, buf, interleave);
  }
}

constexpr int resample_batch = 512;

template <bool interpolate>
int sample_resample(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  for (;;) {
    const fir_plan_t points{c.sample_offset, c.cycles_per_sample};
    int k = 0;
    bool full = false, last = false;
    for (; k < resample_batch; k++) {
      const int end = points[k].end;
      if (end > delta_t) {
        last = true;
        break;
      }
      if (s + k >= n) {
        full = true;
        break;
      }
      if (end - points[0].end + c.fir_n > exactsid_ring_size) break;
    }
    const fir_point_t done = points.after(k);
    const int base = c.sample_index;
    clock_into_ring(c, done.end);
    delta_t -= done.end;
    c.sample_offset = done.offset;
    fir_sums<interpolate>(c, points, 0, k, base, buf + s * interleave, interleave);
    s += k;
    if (full) return s;
    if (last) break;
  }
  clock_into_ring(c, delta_t);
  c.sample_offset -= delta_t << fixp_shift;
  delta_t = 0;
  return s;
}

}  // namespace

bool exactsid_fir_worker_enabled = true;
unsigned long exactsid_fir_worker_jobs = 0;

namespace {

// Spins until done() or for about `most`; whether done() came true.
template <typename Done>
bool spin_until(Done &&done, std::chrono::microseconds most) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    for (int k = 0; k < 64; k++) {
      if (done()) return true;
#if defined(__x86_64__)
      _mm_pause();
#endif
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

// A count one thread raises while the other waits for it to reach a mark: a short spin,
// since the mark is usually a few microseconds away, then a sleep. Only a sleeper's mark
// costs the raiser a wake-up call.
struct fir_progress_t {
  std::atomic<int> value{0};
  std::atomic<int> wanted{INT_MAX};

  void raise(int v) {
    value.store(v);
    if (v >= wanted.load()) value.notify_one();
  }

  int await(int mark) {
    int v = 0;
    if (spin_until([&] { return (v = value.load(std::memory_order_acquire)) >= mark; }, std::chrono::microseconds{40}))
      return v;
    wanted.store(mark);
    while ((v = value.load()) < mark) value.wait(v);
    wanted.store(INT_MAX);
    return v;
  }
};

}  // namespace

// The calling thread runs the voices and the filters into the ring and raises `produced`
// after each stretch; up to two workers take the points from the front, each sum once
// its window is in the ring, and publish the point they are at. The calling thread
// writes no value over a window still to be read, and returns once every sum is in the
// buffer and the workers are done with the call. A worker that has not woken by the time
// the calling thread would wait for it loses the call, which the others (or the calling
// thread alone) then finish: a busy host costs the call its sharing, not a wait for the
// scheduler.
struct fir_lane_t {
  std::thread thread;
  std::atomic<uint32_t> generation{0};  // one more for each call handed over
  // fir_call_posted when a call is handed over, fir_call_taken once the worker has it;
  // the calling thread takes back a call not yet taken.
  std::atomic<int> state{0};
  // Each on its own cache line: one thread writes it, the other reads it.
  alignas(64) fir_progress_t produced;
  // The first point of what the worker sums or is about to claim, INT_MAX once it has
  // run out: no point below it is left to this worker.
  alignas(64) fir_progress_t at;
  fir_progress_t finished;  // 1 once the worker is done with the call
};

constexpr int fir_lanes_max = 2;

struct exactsid_fir_worker_t {
  std::atomic<bool> stop{false};  // read by a worker woken by a call taken back, too
  int lanes = 0;  // the workers started; with none, every call runs on the caller
  fir_lane_t lane[fir_lanes_max];
  // The workers take the points from the front, and the calling thread, once the ring
  // is filled, shares of what is left from the back: the next point for the workers in
  // the low half, the end of their share in the high half.
  alignas(64) std::atomic<uint64_t> claim{0};
  // The call handed over, set before the generations are raised; the workers read it
  // until they raise finished.
  const exactsid_chip_t *chip = nullptr;
  bool interpolate = false;
  int base_index = 0, total = 0, count = 0, interleave = 1;
  int16_t *buf = nullptr;
  fir_plan_t points;
};

void exactsid_fir_worker_deleter_t::operator()(exactsid_fir_worker_t *w) const {
  w->stop = true;
  for (fir_lane_t &l : w->lane) {
    if (!l.thread.joinable()) continue;
    l.generation.fetch_add(1);
    l.generation.notify_one();
  }
  for (fir_lane_t &l : w->lane)
    if (l.thread.joinable()) l.thread.join();
  delete w;
}

namespace {

// Calls shorter than this many cycles run on the calling thread: handing one over and
// waiting for it costs more than its sums (register writes bring the engine up to the
// clock a few cycles at a time).
constexpr int fir_share_min = 2048;
// Cycles run into the ring between raises of `produced`.
constexpr int fir_share_step = 1024;

// The next points for the lane's worker, up to `most` of them from the one returned
// (their number in `k`), or -1 when none is left. Their windows end within
// fir_share_step cycles of the first one's: the calling thread waits for the first
// point's sum only when it is far further ahead than that, so the worker always has the
// values it waits for. The first point is published in `at` before it is claimed, so
// that the calling thread, reading the claim and then `at`, never misses a point
// claimed but not summed.
int fir_worker_claim(exactsid_fir_worker_t &w, fir_lane_t &l, int most, int &k) {
  const fir_plan_t &points = w.points;
  uint64_t claim = w.claim.load();
  for (;;) {
    const int j = static_cast<int>(claim & 0xffffffff);
    k = std::min(most, static_cast<int>(claim >> 32) - j);
    if (k <= 0) {
      l.at.raise(INT_MAX);
      return -1;
    }
    while (k > 1 && points[j + k - 1].end - points[j].end > fir_share_step) k--;
    l.at.raise(j);
    if (w.claim.compare_exchange_weak(claim, claim + static_cast<uint64_t>(k))) return j;
  }
}

template <bool interpolate>
void fir_worker_sums(exactsid_fir_worker_t &w, fir_lane_t &l) {
  const exactsid_chip_t &c = *w.chip;
  const fir_plan_t &points = w.points;
  const int count = w.count, total = w.total, base = w.base_index, interleave = w.interleave;
  int16_t *buf = w.buf;
  // The interpolating sums take their points a stretch at a time, to group them by phase.
  const int most = interpolate ? fir_group_span : 1;
  int produced = 0, k = 0;
  for (int j = fir_worker_claim(w, l, most, k); j >= 0; j = fir_worker_claim(w, l, most, k)) {
    // The windows, and the values past them that the packed sums read at taps of 0.
    const int need = std::min(points[j + k - 1].end + 32, total);
    if (produced < need) produced = l.produced.await(need);
    if constexpr (interpolate) {
      fir_sums_grouped(c, points, j, j + k, base, buf, interleave);
    } else {
      fir_sum<interpolate>(c, points, j, count, base, buf, interleave);
    }
  }
}

constexpr int fir_call_posted = 1, fir_call_taken = 2;
constexpr std::chrono::microseconds fir_worker_linger{250};

void fir_worker_main(exactsid_fir_worker_t *w, int lane) {
  fir_lane_t &l = w->lane[lane];
  uint32_t seen = 0;
  for (;;) {
    // The next call comes once the machine has run to its next frame: at full speed that
    // is a few tens of microseconds on, less than a sleeping thread takes to wake, and the
    // calling thread would pay for the wake-up too. So the worker looks for it a while
    // before it sleeps.
    spin_until([&] { return l.generation.load(std::memory_order_acquire) != seen; }, fir_worker_linger);
    l.generation.wait(seen, std::memory_order_acquire);
    seen = l.generation.load(std::memory_order_acquire);
    if (w->stop) return;
    int posted = fir_call_posted;
    if (!l.state.compare_exchange_strong(posted, fir_call_taken, std::memory_order_acquire)) continue;
    if (w->interpolate) {
      fir_worker_sums<true>(*w, l);
    } else {
      fir_worker_sums<false>(*w, l);
    }
    l.finished.raise(1);
  }
}

// The chip's workers, started on first use; null when none can run. The sums take more
// than one worker can do while the calling thread runs the voices, so a second one
// shares them where the host has the cores for it.
exactsid_fir_worker_t *fir_worker(exactsid_chip_t &c) {
  if (!c.fir_worker) {
    exactsid_fir_worker_t *w = new (std::nothrow) exactsid_fir_worker_t;
    if (!w) return nullptr;
    c.fir_worker.reset(w);
    const int wanted = std::thread::hardware_concurrency() >= 4 ? fir_lanes_max : 1;
    try {
      while (w->lanes < wanted) {
        w->lane[w->lanes].thread = std::thread(fir_worker_main, w, w->lanes);
        w->lanes++;
      }
    } catch (...) {
      // Runs with the workers that started.
    }
  }
  return c.fir_worker->lanes == 0 ? nullptr : c.fir_worker.get();
}

// sample_resample with the sums on the workers, for calls long enough to share. The
// points are planned first, as the batches would find them; the ring then only limits
// how far the voices may run ahead of the sums.
template <bool interpolate>
int sample_resample_shared(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  exactsid_fir_worker_t *w = nullptr;
  if (delta_t >= fir_share_min && n > 0 && exactsid_fir_worker_enabled &&
      exactsid_ring_size - c.fir_n >= 4 * fir_share_step)
    w = fir_worker(c);
  if (!w) return sample_resample<interpolate>(c, delta_t, buf, n, interleave);

  w->points = {c.sample_offset, c.cycles_per_sample};
  int count = 0;
  while (count < n && w->points[count].end <= delta_t) count++;
  // A full buffer ends the call at its last point; else the call runs all its cycles.
  const bool full = count == n && w->points[count].end <= delta_t;
  const fir_point_t last = w->points.after(count);
  const int cycles = last.end, offset = last.offset;
  const int total = full ? cycles : delta_t;

  w->chip = &c;
  w->interpolate = interpolate;
  w->base_index = c.sample_index;
  w->total = total;
  w->count = count;
  w->interleave = interleave;
  w->buf = buf;
  w->claim.store(static_cast<uint64_t>(count) << 32, std::memory_order_relaxed);
  // The fast resampler's sums are bound by reading its table from memory, which a second
  // worker would compete for rather than share.
  const int lanes = interpolate ? w->lanes : 1;
  // The lanes holding the call: posted and not taken back.
  bool mine[fir_lanes_max] = {};
  for (int k = 0; k < lanes; k++) {
    fir_lane_t &l = w->lane[k];
    l.produced.value.store(0, std::memory_order_relaxed);
    l.at.value.store(0, std::memory_order_relaxed);
    l.finished.value.store(0, std::memory_order_relaxed);
    l.state.store(fir_call_posted, std::memory_order_release);
    mine[k] = true;
  }
  exactsid_fir_worker_jobs++;
  for (int k = 0; k < lanes; k++) {
    w->lane[k].generation.fetch_add(1, std::memory_order_release);
    w->lane[k].generation.notify_one();
  }

  const fir_plan_t &points = w->points;
  const int base = w->base_index;
  // Takes the call back from a lane whose worker has not taken it. With no lane left
  // every sum is the calling thread's, and `consumed` counts its own.
  bool alone = false;
  auto take_back = [&](int k) {
    int posted = fir_call_posted;
    if (w->lane[k].state.compare_exchange_strong(posted, 0, std::memory_order_relaxed)) mine[k] = false;
    alone = true;
    for (int i = 0; i < lanes; i++) alone = alone && !mine[i];
  };
  // The oldest point not summed yet: below the next claim every point is done but those
  // the workers are at. The claim is read first: a point claimed since has been
  // published in `at` before.
  auto oldest = [&] {
    int v = static_cast<int>(w->claim.load() & 0xffffffff);
    for (int k = 0; k < lanes; k++)
      if (mine[k]) v = std::min(v, w->lane[k].at.value.load());
    return v;
  };
  // Value p of the call overwrites value p - ring size, which the oldest point still
  // to be summed may not read: its window starts fir_n before its end.
  auto room = [&](int consumed, int pos) {
    return consumed < count ? points[consumed].end - c.fir_n + exactsid_ring_size - pos : INT_MAX;
  };
  int pos = 0, consumed = 0;
  while (pos < total) {
    const int m = std::min(fir_share_step, total - pos);
    if (!alone && room(consumed, pos) < m) consumed = oldest();
    while (room(consumed, pos) < m) {
      int mark = consumed;
      while (mark < count && room(mark, pos) < m) mark++;
      for (int k = 0; k < lanes && !alone; k++)
        if (mine[k] && w->lane[k].at.value.load() < mark) take_back(k);
      if (alone) {
        fir_sums<interpolate>(c, points, consumed, mark, base, buf, interleave);
        consumed = mark;
      } else {
        for (int k = 0; k < lanes; k++)
          if (mine[k]) w->lane[k].at.await(mark);
        consumed = oldest();
      }
    }
    clock_into_ring(c, m);
    pos += m;
    for (int k = 0; k < lanes; k++)
      if (mine[k]) w->lane[k].produced.raise(pos);
  }
  for (int k = 0; k < lanes && !alone; k++)
    if (mine[k]) take_back(k);
  if (alone) {
    fir_sums<interpolate>(c, points, consumed, count, base, buf, interleave);
  } else {
    // The sums the workers have not begun are shared with them: a quarter of what is
    // left at a time, from the back, until they meet.
    uint64_t claim = w->claim.load(std::memory_order_relaxed);
    for (;;) {
      const int next = static_cast<int>(claim & 0xffffffff), end = static_cast<int>(claim >> 32);
      if (next >= end) break;
      const int from = end - std::max(1, (end - next) / 4);
      if (!w->claim.compare_exchange_weak(claim, static_cast<uint64_t>(from) << 32 | (claim & 0xffffffff),
                                          std::memory_order_relaxed))
        continue;
      fir_sums<interpolate>(c, points, from, end, base, buf, interleave);
      claim = w->claim.load(std::memory_order_relaxed);
    }
    for (int k = 0; k < lanes; k++) {
      if (!mine[k]) continue;
      w->lane[k].finished.await(1);
      w->lane[k].state.store(0, std::memory_order_relaxed);
    }
  }
  delta_t -= total;
  c.sample_offset = full ? offset : offset - ((total - cycles) << fixp_shift);
  return count;
}

// The ring's tail past its two copies: the packed sums run whole groups of 32 taps, and
// the last group of a window at the ring's end reads up to 31 values on (multiplying them
// by 0).
constexpr int ring_alloc = 2 * exactsid_ring_size + 32;

// Packs the full table of the fast resampler (see exactsid_chip_t), with base phases as
// far apart as the differences allow; false when none fit, and the table stays whole.
bool pack_fir(exactsid_chip_t &c) {
  const int n = c.fir_n, first = c.fir_first, last = c.fir_last;
  if (first < 1 || last <= first) return false;  // a mirrored phase's tap 0 is left out
  const int kept = c.fir_mirrored ? c.fir_res / 2 + 1 : c.fir_res;
  const int row = (last - first + 31) & ~31;
  const int16_t *fir = c.fir.get();
  auto tap = [&](int phase, int t) { return first + t < last ? fir[static_cast<size_t>(phase) * n + first + t] : 0; };
  for (int shift = 10; shift >= 1; shift--) {
    const int bases = ((kept - 1) >> shift) + 1;
    auto base_of = [&](int phase) { return std::min((phase + (1 << shift >> 1)) >> shift, bases - 1) << shift; };
    bool fits = true;
    for (int i = 0; i < kept && fits; i++) {
      const int b = base_of(i);
      for (int t = 0; t < row && fits; t++) {
        const int d = tap(i, t) - tap(b, t);
        fits = d >= -8 && d <= 7;
      }
    }
    if (!fits) continue;
    c.fir_row = row;
    c.fir_base_shift = shift;
    c.fir_bases = bases;
    c.fir_base.reset(new int16_t[static_cast<size_t>(2) * bases * row]);
    for (int b = 0; b < bases; b++) {
      int16_t *forward = c.fir_base.get() + static_cast<size_t>(b) * row;
      int16_t *backward = c.fir_base.get() + static_cast<size_t>(bases + b) * row;
      for (int t = 0; t < row; t++) forward[t] = static_cast<int16_t>(tap(b << shift, t) - 8);
      for (int t = 0; t < row; t++) backward[t] = forward[row - 1 - t];
    }
    c.fir_packed.reset(new uint8_t[static_cast<size_t>(kept) * (row / 2)]);
    for (int i = 0; i < kept; i++) {
      const int b = base_of(i);
      uint8_t *p = c.fir_packed.get() + static_cast<size_t>(i) * (row / 2);
      for (int g = 0; g < row; g += 32)
        for (int j = 0; j < 16; j++) {
          const int lo = tap(i, g + j) - tap(b, g + j) + 8, hi = tap(i, g + j + 16) - tap(b, g + j + 16) + 8;
          p[g / 2 + j] = static_cast<uint8_t>(lo | hi << 4);
        }
    }
    return true;
  }
  return false;
}

}  // namespace

void exactsid_chip_construct(exactsid_chip_t &c) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_construct(v);
  exactsid_filter_construct(c.filter);
  exactsid_extfilter_construct(c.extfilt);
  c.sample.reset();
  c.fir.reset();
  c.fir_n = c.fir_res = 0;
  c.fir_first = c.fir_last = 0;
  c.fir_mirrored = false;
  c.fir_row = c.fir_base_shift = c.fir_bases = 0;
  c.fir_base.reset();
  c.fir_packed.reset();
  c.sample_index = 0;
  // Voice 0 is synced by voice 2, voice 1 by voice 0, voice 2 by voice 1.
  exactsid_voice_set_sync_source(c.voice[0], c.voice[2]);
  exactsid_voice_set_sync_source(c.voice[1], c.voice[0]);
  exactsid_voice_set_sync_source(c.voice[2], c.voice[1]);
  exactsid_chip_set_sampling(c, 985248, EXACTSID_SAMPLE_FAST, 44100);
  c.bus_value = 0;
  c.bus_value_ttl = 0;
  c.ext_in = 0;
}

void exactsid_chip_destruct(exactsid_chip_t &c) {
  c.fir_worker.reset();
  c.sample.reset();
  c.fir.reset();
  c.fir_base.reset();
  c.fir_packed.reset();
}

void exactsid_chip_set_model(exactsid_chip_t &c, int model) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_set_model(v, model);
  exactsid_filter_set_model(c.filter, model);
  exactsid_extfilter_set_model(c.extfilt, model);
}

void exactsid_chip_set_input(exactsid_chip_t &c, int sample) { c.ext_in = sample * 48; }

void exactsid_chip_enable_filter(exactsid_chip_t &c, bool enable) { c.filter.enabled = enable; }

void exactsid_chip_enable_extfilter(exactsid_chip_t &c, bool enable) { c.extfilt.enabled = enable; }

double exactsid_bessel_i0(double x) {
  constexpr double i0e = 1e-6;
  double sum = 1, u = 1, halfx = x / 2.0;
  int n = 1;
  do {
    const double temp = halfx / n++;
    u *= temp * temp;
    sum += u;
  } while (u >= i0e * sum);
  return sum;
}

bool exactsid_chip_set_sampling(exactsid_chip_t &c, double clock_freq, int method, double sample_freq,
                                double pass_freq, double filter_scale) {
  if (sample_freq <= 0 || clock_freq <= 0) return false;
  const bool resample = method == EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE || method == EXACTSID_SAMPLE_RESAMPLE_FAST;
  if (resample) {
    // The FIR window, a few times the order in cycles, must fit into the ring.
    if (125 * clock_freq / sample_freq >= exactsid_ring_size) return false;
    if (pass_freq < 0) {
      pass_freq = 20000;
      if (2 * pass_freq / sample_freq >= 0.9) pass_freq = 0.9 * sample_freq / 2;
    } else if (pass_freq > 0.9 * sample_freq / 2) {
      return false;
    }
    if (filter_scale < 0.9 || filter_scale > 1.0) return false;
  }
  // Rates so low that the 16.16 cycles per sample would not fit are refused.
  const double cps = clock_freq / sample_freq * (1 << fixp_shift) + 0.5;
  if (cps >= 2147483647.0) return false;

  c.clock_frequency = clock_freq;
  c.sampling = method;
  c.cycles_per_sample = static_cast<int>(cps);
  c.sample_offset = 0;
  c.sample_prev = 0;

  c.fir_row = c.fir_base_shift = c.fir_bases = 0;
  c.fir_base.reset();
  c.fir_packed.reset();
  if (!resample) {
    c.sample.reset();
    c.fir.reset();
    c.fir_n = c.fir_res = 0;
    c.fir_first = c.fir_last = 0;
    c.fir_mirrored = false;
    return true;
  }

  // Kaiser-windowed sinc low-pass: stop band attenuation of 16 bits, transition band
  // from the pass band to the Nyquist frequency.
  const double A = -20 * std::log10(1.0 / (1 << 16));
  const double dw = (1 - 2 * pass_freq / sample_freq) * pi;
  const double wc = (2 * pass_freq / sample_freq + 1) * pi / 2;
  const double beta = 0.1102 * (A - 8.7);
  const double I0beta = exactsid_bessel_i0(beta);
  int order = static_cast<int>((A - 7.95) / (2.285 * dw) + 0.5);
  order += order & 1;
  const double f_samples_per_cycle = sample_freq / clock_freq;
  const double f_cycles_per_sample = clock_freq / sample_freq;
  const int fir_n = (static_cast<int>(order * f_cycles_per_sample) + 1) | 1;
  const double res = method == EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE ? fir_res_interpolate : fir_res_fast;
  const int n_bits = static_cast<int>(std::ceil(std::log(res / f_cycles_per_sample) / std::log(2.0f)));
  const int fir_res = 1 << std::max(n_bits, 0);

  c.fir_n = fir_n;
  c.fir_res = fir_res;
  c.fir.reset(new int16_t[static_cast<size_t>(fir_n) * fir_res]);
  const int fir_n_half = fir_n / 2;
  for (int i = 0; i < fir_res; i++) {
    const int fir_offset = i * fir_n + fir_n_half;
    const double j_offset = static_cast<double>(i) / fir_res;
    for (int j = -fir_n_half; j <= fir_n_half; j++) {
      const double jx = j - j_offset;
      const double wt = wc * jx / f_cycles_per_sample;
      const double temp = jx / fir_n_half;
      const double kaiser = std::fabs(temp) <= 1 ? exactsid_bessel_i0(beta * std::sqrt(1 - temp * temp)) / I0beta : 0;
      const double sincwt = std::fabs(wt) >= 1e-6 ? std::sin(wt) / wt : 1;
      const double val = (1 << 15) * filter_scale * f_samples_per_cycle * wc / pi * sincwt * kaiser;
      c.fir[fir_offset + j] = static_cast<int16_t>(val + 0.5);
    }
  }
  // The kernel is even, so phase R - i is phase i backwards one tap on, its first tap
  // 0. Rounding is alike on both sides; still the table is checked rather than trusted.
  c.fir_mirrored = true;
  for (int i = 1; i < fir_res && c.fir_mirrored; i++) {
    const int16_t *p = c.fir.get() + static_cast<size_t>(fir_res - i) * fir_n;
    const int16_t *q = c.fir.get() + static_cast<size_t>(i) * fir_n;
    if (p[0] != 0) c.fir_mirrored = false;
    for (int k = 1; k < fir_n && c.fir_mirrored; k++)
      if (p[k] != q[fir_n - k]) c.fir_mirrored = false;
  }
  // The window's ends fall to 0 well before the last taps; the sums skip what is 0 in
  // every phase.
  c.fir_first = fir_n;
  c.fir_last = 0;
  for (int i = 0; i < fir_res; i++) {
    const int16_t *p = c.fir.get() + static_cast<size_t>(i) * fir_n;
    for (int k = 0; k < c.fir_first; k++)
      if (p[k]) c.fir_first = k;
    for (int k = fir_n; k > c.fir_last; k--)
      if (p[k - 1]) c.fir_last = k;
  }
  if (c.fir_last <= c.fir_first) c.fir_first = c.fir_last = 0;
  if (method == EXACTSID_SAMPLE_RESAMPLE_FAST && pack_fir(c)) c.fir.reset();
  if (!c.sample) c.sample.reset(new int16_t[ring_alloc]);
  std::memset(c.sample.get(), 0, sizeof(int16_t) * ring_alloc);
  c.sample_index = 0;
  return true;
}

int exactsid_chip_fir_tap(const exactsid_chip_t &c, int phase, int k) {
  if (phase < 0 || phase >= c.fir_res || k < 0 || k >= c.fir_n) return 0;
  if (!c.fir_packed) return c.fir ? c.fir[static_cast<size_t>(phase) * c.fir_n + k] : 0;
  if (c.fir_mirrored && phase > c.fir_res / 2) {
    if (k == 0) return 0;
    phase = c.fir_res - phase;
    k = c.fir_n - k;
  }
  const int t = k - c.fir_first;
  if (t < 0 || t >= c.fir_row) return 0;
  const uint8_t byte = c.fir_packed[static_cast<size_t>(phase) * (c.fir_row / 2) + t / 32 * 16 + t % 16];
  return packed_base(c, phase)[t] + (t % 32 < 16 ? byte & 0x0f : byte >> 4);
}

void exactsid_chip_reset(exactsid_chip_t &c) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_reset(v);
  exactsid_filter_reset(c.filter);
  exactsid_extfilter_reset(c.extfilt);
  c.bus_value = 0;
  c.bus_value_ttl = 0;
}

uint32_t exactsid_chip_read(const exactsid_chip_t &c, uint32_t offset) {
  switch (offset & 0x1f) {
    case 0x19:
    case 0x1a:
      return 0xff;  // no paddles
    case 0x1b:
      return exactsid_wave_output(c.voice[2].wave) >> 4;
    case 0x1c:
      return c.voice[2].envelope.counter;
    default:
      return static_cast<uint32_t>(c.bus_value);
  }
}

void exactsid_chip_write(exactsid_chip_t &c, uint32_t offset, uint32_t value) {
  offset &= 0x1f;
  value &= 0xff;
  c.bus_value = static_cast<int>(value);
  c.bus_value_ttl = 0x4000;
  if (offset < 0x15) {
    exactsid_voice_t &v = c.voice[offset / 7];
    switch (offset % 7) {
      case 0: exactsid_wave_write_freq_lo(v.wave, value); break;
      case 1: exactsid_wave_write_freq_hi(v.wave, value); break;
      case 2: exactsid_wave_write_pw_lo(v.wave, value); break;
      case 3: exactsid_wave_write_pw_hi(v.wave, value); break;
      case 4: exactsid_voice_write_control(v, value); break;
      case 5: exactsid_envelope_write_attack_decay(v.envelope, value); break;
      default: exactsid_envelope_write_sustain_release(v.envelope, value); break;
    }
    return;
  }
  switch (offset) {
    case 0x15: exactsid_filter_write_fc_lo(c.filter, value); break;
    case 0x16: exactsid_filter_write_fc_hi(c.filter, value); break;
    case 0x17: exactsid_filter_write_res_filt(c.filter, value); break;
    case 0x18: exactsid_filter_write_mode_vol(c.filter, value); break;
    default: break;  // read-only registers
  }
}

void exactsid_chip_clock(exactsid_chip_t &c) { clock_one(c); }

void exactsid_chip_clock_delta(exactsid_chip_t &c, int delta_t) {
  if (delta_t <= 0) return;
  c.bus_value_ttl -= delta_t;
  if (c.bus_value_ttl <= 0) {
    c.bus_value = 0;
    c.bus_value_ttl = 0;
  }
  for (exactsid_voice_t &v : c.voice) exactsid_envelope_clock_delta(v.envelope, static_cast<uint32_t>(delta_t));

  // Oscillators: a voice that syncs another must stop at each change of its bit 23, so
  // that the sync happens at the cycle it would happen one cycle at a time.
  int delta_t_osc = delta_t;
  while (delta_t_osc) {
    int delta_t_min = delta_t_osc;
    for (const exactsid_voice_t &v : c.voice) {
      const exactsid_wave_t &w = v.wave;
      if (!w.sync_dest->sync) continue;
      if (w.test && w.msb_rising) {
        // Held by its test bit, the source keeps the last rise and syncs every cycle.
        delta_t_min = 1;
        continue;
      }
      if (!w.freq) continue;
      const uint32_t accumulator = w.accumulator;
      const uint32_t delta_accumulator = (accumulator & 0x800000 ? 0x1000000 : 0x800000) - accumulator;
      const int delta_t_next = static_cast<int>((delta_accumulator + w.freq - 1) / w.freq);
      if (delta_t_next < delta_t_min) delta_t_min = delta_t_next;
    }
    for (exactsid_voice_t &v : c.voice) exactsid_wave_clock_delta(v.wave, static_cast<uint32_t>(delta_t_min));
    for (exactsid_voice_t &v : c.voice) exactsid_wave_synchronize(v.wave);
    delta_t_osc -= delta_t_min;
  }

  exactsid_filter_clock_delta(c.filter, delta_t, exactsid_voice_output(c.voice[0]), exactsid_voice_output(c.voice[1]),
                              exactsid_voice_output(c.voice[2]), c.ext_in);
  exactsid_extfilter_clock_delta(c.extfilt, delta_t, exactsid_filter_output(c.filter));
}

int exactsid_chip_generate(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  switch (c.sampling) {
    case EXACTSID_SAMPLE_INTERPOLATE:
      return sample_interpolate(c, delta_t, buf, n, interleave);
    case EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE:
      if (c.fir) return sample_resample_shared<true>(c, delta_t, buf, n, interleave);
      break;
    case EXACTSID_SAMPLE_RESAMPLE_FAST:
      if (c.fir || c.fir_packed) return sample_resample_shared<false>(c, delta_t, buf, n, interleave);
      break;
    default:
      break;
  }
  return sample_fast(c, delta_t, buf, n, interleave);
}

void exactsid_chip_state_clear(exactsid_chip_state_t &state) {
  std::memset(&state, 0, sizeof state);
  for (int i = 0; i < 3; i++) {
    state.shift_register[i] = exactsid_noise_reset;
    state.rate_counter_period[i] = static_cast<uint16_t>(exactsid_rate_periods[0]);
    state.exponential_counter_period[i] = 1;
    state.envelope_state[i] = EXACTSID_ENV_RELEASE;
    state.hold_zero[i] = true;
  }
}

void exactsid_chip_get_state(const exactsid_chip_t &c, exactsid_chip_state_t &state) {
  for (int i = 0; i < 3; i++) {
    const exactsid_wave_t &w = c.voice[i].wave;
    const exactsid_envelope_t &e = c.voice[i].envelope;
    uint8_t *r = state.sid_register + i * 7;
    r[0] = w.freq & 0xff;
    r[1] = static_cast<uint8_t>(w.freq >> 8);
    r[2] = w.pw & 0xff;
    r[3] = static_cast<uint8_t>(w.pw >> 8);
    r[4] = static_cast<uint8_t>((w.waveform << 4) | w.test | w.ring_mod | w.sync | e.gate);
    r[5] = static_cast<uint8_t>((e.attack << 4) | e.decay);
    r[6] = static_cast<uint8_t>((e.sustain << 4) | e.release);
  }
  const exactsid_filter_t &f = c.filter;
  state.sid_register[0x15] = f.cutoff & 0x07;
  state.sid_register[0x16] = static_cast<uint8_t>(f.cutoff >> 3);
  state.sid_register[0x17] = static_cast<uint8_t>((f.res << 4) | f.filt);
  state.sid_register[0x18] = static_cast<uint8_t>(f.voice3off | (f.hp_bp_lp << 4) | f.vol);
  for (uint32_t r = 0x19; r <= 0x1c; r++) state.sid_register[r] = static_cast<uint8_t>(exactsid_chip_read(c, r));
  state.sid_register[0x1d] = state.sid_register[0x1e] = state.sid_register[0x1f] = 0;

  state.bus_value = static_cast<uint8_t>(c.bus_value);
  state.bus_value_ttl = static_cast<uint32_t>(c.bus_value_ttl);
  for (int i = 0; i < 3; i++) {
    const exactsid_wave_t &w = c.voice[i].wave;
    const exactsid_envelope_t &e = c.voice[i].envelope;
    state.accumulator[i] = w.accumulator;
    state.shift_register[i] = w.shift_register;
    state.rate_counter[i] = static_cast<uint16_t>(e.rate_counter);
    state.rate_counter_period[i] = static_cast<uint16_t>(e.rate_period);
    state.exponential_counter[i] = static_cast<uint16_t>(e.exp_counter);
    state.exponential_counter_period[i] = static_cast<uint16_t>(e.exp_period);
    state.envelope_counter[i] = static_cast<uint8_t>(e.counter);
    state.envelope_state[i] = static_cast<uint8_t>(e.state);
    state.hold_zero[i] = e.hold_zero;
  }
}

void exactsid_chip_set_state(exactsid_chip_t &c, const exactsid_chip_state_t &state) {
  for (uint32_t r = 0; r <= 0x18; r++) exactsid_chip_write(c, r, state.sid_register[r]);
  c.bus_value = state.bus_value;
  c.bus_value_ttl = static_cast<int>(state.bus_value_ttl);
  for (int i = 0; i < 3; i++) {
    exactsid_wave_t &w = c.voice[i].wave;
    exactsid_envelope_t &e = c.voice[i].envelope;
    // Stored values are masked to the widths of the counters they load.
    w.accumulator = state.accumulator[i] & 0xffffff;
    exactsid_wave_set_shift_register(w, state.shift_register[i]);
    e.rate_counter = state.rate_counter[i] & 0x7fff;
    e.rate_period = state.rate_counter_period[i];
    e.exp_counter = state.exponential_counter[i] & 0xff;
    e.exp_period = state.exponential_counter_period[i] & 0xff;
    e.counter = state.envelope_counter[i];
    e.state = state.envelope_state[i] <= EXACTSID_ENV_RELEASE ? state.envelope_state[i] : uint32_t{EXACTSID_ENV_RELEASE};
    e.hold_zero = state.hold_zero[i];
  }
}
