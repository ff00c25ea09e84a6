// ExactSID chip; see exactsid_chip.hpp.
#include "sound/exactsid/exactsid_chip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Emulates a sound chip of three voices, a filter and an external output filter, and turns its
// output into 16-bit samples. Register writes go to the part they address; exactsid_chip_generate
// then spends a budget of cycles with the sampler chosen by exactsid_chip_set_sampling, lowering
// the budget by reference as it goes. The position between samples is a 16.16 fixed-point offset
// kept in the chip from call to call. The resamplers also need the FIR table and the ring, which a
// successful exactsid_chip_set_sampling builds. A chip must be constructed before any other use.
constexpr int fixp_shift = 16;
constexpr int fixp_mask = 0xffff;
// Wraps an index with a single AND, which works only while the ring size is a power of two.
constexpr int ring_mask = exactsid_ring_size - 1;
constexpr double pi = 3.1415926535897932385;

// FIR phases per cycle needed for a given table resolution; see set_sampling.
constexpr double fir_res_interpolate = 285.0;
constexpr double fir_res_fast = 51473.0;

// Saturates where a plain cast would wrap: 40000 becomes 32767, not a negative value.
inline int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Runs n cycles of everything, handing each cycle's output to the sink; the hot path of
// every sampler but the fast one. The filter settings cannot change while it runs, so
// they and the integrator states stay in locals: the filters' cycle-to-cycle chains
// then never wait for a store to come back.
template <typename Sink>
inline void clock_run(exactsid_chip_t &c, int n, Sink &&sink) {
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
    // A written value stays readable for a limited number of cycles and then turns to 0. The count
    // is pinned at 0, so a long idle stretch cannot run it down to an overflow.
    if (--c.bus_value_ttl <= 0) {
      c.bus_value = 0;
      c.bus_value_ttl = 0;
    }
    for (exactsid_voice_t &v : c.voice) exactsid_envelope_clock(v.envelope);
    // All oscillators move before any sync is applied, so the outcome of a cycle does not hang on
    // the order of the voices.
    for (exactsid_voice_t &v : c.voice) exactsid_wave_clock(v.wave);
    for (exactsid_voice_t &v : c.voice) exactsid_wave_synchronize(v.wave);
    // The voices are routed first, the filter then advances on the routed sum, and its mix feeds
    // the external filter, so a voice's level passes the whole chain within one cycle.
    const int vi = exactsid_filter_route_values(f_enabled, filt, voice3off, exactsid_voice_output(c.voice[0]),
                                                exactsid_voice_output(c.voice[1]), exactsid_voice_output(c.voice[2]),
                                                ext_in, vhp, vbp, vlp, vnf);
    if (f_enabled) exactsid_filter_integrate(w, q, vi, vhp, vbp, vlp);
    exactsid_extfilter_step(e_enabled, e_mixer_dc, w0lp, w0hp,
                            exactsid_filter_mix(f_enabled, mode, vol, mixer_dc, vhp, vbp, vlp, vnf), evlp, evhp, evo);
    sink(evo);
  }
  // Until this point the chip still holds the states from before the run. That is why a sink gets
  // the level as its argument and must not read it through chip_output.
  f.vhp = vhp;
  f.vbp = vbp;
  f.vlp = vlp;
  f.vnf = vnf;
  e.vlp = evlp;
  e.vhp = evhp;
  e.vo = evo;
}

// The division comes before the clamp: a level of 360448 gives 32768, which is cut to 32767.
inline int output_of(int extfilter_vo) {
  // Scaled so that three voices at full level with the filter's resonance peaks fit
  // into 16 bits.
  return std::clamp(extfilter_vo / 11, -32768, 32767);
}

// The sink drops the level; it stays readable afterwards through chip_output.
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
__attribute__((target("avx2"))) int fir_dot_avx2(const int16_t *sample, const int16_t *fir, int n) {
  __m256i acc0 = _mm256_setzero_si256(), acc1 = _mm256_setzero_si256();
  int k = 0;
  // Two separate sums take 32 products a turn, so the additions of one need not wait for the
  // other. For n = 55 this loop takes 32, the next one 16 and the plain loop at the end the last
  // 7.
  for (; k + 32 <= n; k += 32) {
    // Unaligned loads, since a window may begin at any slot of the ring.
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k + 16));
    const __m256i f1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k + 16));
    // The multiply-add forms sixteen 32-bit products and adds them in neighbouring pairs, leaving
    // eight sums to accumulate.
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(s0, f0));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(s1, f1));
  }
  for (; k + 16 <= n; k += 16) {
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir + k));
    acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(s0, f0));
  }
  acc0 = _mm256_add_epi32(acc0, acc1);
  // Folds eight lanes into one: the upper half onto the lower, then the two 64-bit halves, then
  // the last two neighbours.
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
    // Loaded once and used for both phases, which halves the reads of the ring.
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(sample + k));
    acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir1 + k))));
    acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(s, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(fir2 + k))));
  }
  // A lambda is a function of its own, so it has to carry the target attribute itself to use these
  // intrinsics.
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

using fir_dot_t = int (*)(const int16_t *, const int16_t *, int);
using fir_dot2_t = void (*)(const int16_t *, const int16_t *, const int16_t *, int, int &, int &);
#if defined(__x86_64__)
// Set during start-up in this order, as both pointers read the flag. Resampling from another
// file's static initialiser could come before them.
const bool have_avx2 = __builtin_cpu_supports("avx2");
const fir_dot_t fir_dot = have_avx2 ? fir_dot_avx2 : fir_dot_plain;
const fir_dot2_t fir_dot2 = have_avx2 ? fir_dot2_avx2 : fir_dot2_plain;
#else
constexpr fir_dot_t fir_dot = fir_dot_plain;
constexpr fir_dot2_t fir_dot2 = fir_dot2_plain;
#endif

inline void clock_into_ring(exactsid_chip_t &c, int n) {
  int16_t *ring = c.sample.get();
  int index = c.sample_index;
  clock_run(c, n, [ring, &index](int vo) {
    const int16_t out = static_cast<int16_t>(output_of(vo));
    // Each value is stored twice, one ring length apart, so a window that crosses the ring's end
    // can still be read as one straight run. After the step, index names the oldest value, the
    // next to be overwritten.
    ring[index] = ring[index + exactsid_ring_size] = out;
    index = (index + 1) & ring_mask;
  });
  c.sample_index = index;
}

// Rounds each sample time to the nearest whole cycle, jumps there in one step and takes the output
// as it is. The offset kept is the signed rounding error: with 1464154 per sample (22.34 cycles)
// the first sample comes after 22 cycles and leaves 22362, the second after 23 and leaves -20812.
int sample_fast(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  for (;;) {
    const int next = c.sample_offset + c.cycles_per_sample + (1 << (fixp_shift - 1));
    const int delta_sample = next >> fixp_shift;
    if (delta_sample > delta_t) break;
    // A full buffer returns with the unspent cycles still in delta_t, so the caller can go on with
    // a fresh buffer. The test comes after the one for cycles, so a budget that reaches no further
    // sample is still used up below.
    if (s >= n) return s;
    exactsid_chip_clock_delta(c, delta_sample);
    delta_t -= delta_sample;
    c.sample_offset = (next & fixp_mask) - (1 << (fixp_shift - 1));
    buf[s++ * interleave] = static_cast<int16_t>(chip_output(c));
  }
  exactsid_chip_clock_delta(c, delta_t);
  // Cycles run without a sample bring the next one closer, so the offset may go negative: from 0,
  // 10 leftover cycles make it -655360, and the next sample at 1464154 per sample is due after 12
  // more.
  c.sample_offset -= delta_t << fixp_shift;
  delta_t = 0;
  return s;
}

// Needs the outputs of two neighbouring cycles: it stops one cycle short of the target, keeps that
// output, clocks once more and blends the two by the fraction of the offset.
int sample_interpolate(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  int i;
  for (;;) {
    const int next = c.sample_offset + c.cycles_per_sample;
    const int delta_sample = next >> fixp_shift;
    if (delta_sample > delta_t) break;
    if (s >= n) return s;
    // At more than one sample per cycle the step can be 0; then nothing is clocked and the
    // previous output stays as it was.
    i = std::max(delta_sample - 1, 0);
    clock_run(c, i, [](int) {});
    if (i < delta_sample) {
      c.sample_prev = static_cast<int16_t>(chip_output(c));
      clock_one(c);
    }
    delta_t -= delta_sample;
    c.sample_offset = next & fixp_mask;
    const int16_t now = static_cast<int16_t>(chip_output(c));
    // With 100 before, 200 now and an offset of 22362, the result is 134. The product is 64 bits
    // wide because a full swing times the offset does not fit into 32.
    buf[s++ * interleave] = static_cast<int16_t>(
        c.sample_prev + ((static_cast<int64_t>(c.sample_offset) * (now - c.sample_prev)) >> fixp_shift));
    // Matters when the next sample needs no cycle at all, as that path does not refresh the value.
    c.sample_prev = now;
  }
  // The leftover cycles are split in the same way, so the next call finds the output of the cycle
  // before the last.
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

// Clocks every cycle into the ring and weighs the newest fir_n values with the FIR phase that
// matches the fraction of the sample offset. The interpolating form blends two neighbouring phases
// of a coarse table; the other takes a single phase from a much finer one.
template <bool interpolate>
int sample_resample(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  int s = 0;
  const int fir_n = c.fir_n, fir_res = c.fir_res;
  for (;;) {
    const int next = c.sample_offset + c.cycles_per_sample;
    const int delta_sample = next >> fixp_shift;
    if (delta_sample > delta_t) break;
    if (s >= n) return s;
    clock_into_ring(c, delta_sample);
    delta_t -= delta_sample;
    c.sample_offset = next & fixp_mask;

    // With 16 phases an offset of 22362 gives 357792: phase 5, and a remainder of 30112, about
    // 0.46 of the way to phase 6.
    int fir_offset = static_cast<int>((static_cast<int64_t>(c.sample_offset) * fir_res) >> fixp_shift);
    const int fir_offset_rmd = static_cast<int>((static_cast<int64_t>(c.sample_offset) * fir_res) & fixp_mask);
    // Counted back from the second copy in the ring, so the start is not negative while fir_n is
    // no larger than the ring.
    int start = c.sample_index - fir_n + exactsid_ring_size;
    const int16_t *fir = c.fir.get() + fir_offset * fir_n;
    int v;
    if constexpr (interpolate) {
      // The next FIR phase. Past the last one the point lies a whole value later: phase 0
      // over a window one value on. That window's newest tap would be the ring slot about
      // to be overwritten, which lies outside the phase's own window, so it is left out.
      int v1, v2;
      if (fir_offset + 1 < fir_res) {
        fir_dot2(c.sample.get() + start, fir, fir + fir_n, fir_n, v1, v2);
      } else {
        v1 = fir_dot(c.sample.get() + start, fir, fir_n);
        v2 = fir_dot(c.sample.get() + start + 1, c.fir.get(), fir_n - 1);
      }
      v = v1 + static_cast<int>((static_cast<int64_t>(fir_offset_rmd) * (v2 - v1)) >> fixp_shift);
    } else {
      v = fir_dot(c.sample.get() + start, fir, fir_n);
    }
    // The taps are scaled by 32768, which the shift takes out again. The filter can overshoot its
    // input, hence the clamp.
    buf[s++ * interleave] = clamp16(v >> 15);
  }
  // The leftover cycles must enter the ring too, or the next window would have a gap in time.
  clock_into_ring(c, delta_t);
  c.sample_offset -= delta_t << fixp_shift;
  delta_t = 0;
  return s;
}

}  // namespace

void exactsid_chip_construct(exactsid_chip_t &c) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_construct(v);
  exactsid_filter_construct(c.filter);
  exactsid_extfilter_construct(c.extfilt);
  c.sample.reset();
  c.fir.reset();
  c.fir_n = c.fir_res = 0;
  c.sample_index = 0;
  // Voice 0 is synced by voice 2, voice 1 by voice 0, voice 2 by voice 1.
  exactsid_voice_set_sync_source(c.voice[0], c.voice[2]);
  // Sources are given by reference to voices inside this chip, so the links belong to this object.
  exactsid_voice_set_sync_source(c.voice[1], c.voice[0]);
  exactsid_voice_set_sync_source(c.voice[2], c.voice[1]);
  // Gives cycles_per_sample and the offset their first values; the fast method needs no tables.
  exactsid_chip_set_sampling(c, 985248, EXACTSID_SAMPLE_FAST, 44100);
  c.bus_value = 0;
  c.bus_value_ttl = 0;
  c.ext_in = 0;
}

void exactsid_chip_destruct(exactsid_chip_t &c) {
  c.sample.reset();
  c.fir.reset();
}

void exactsid_chip_set_model(exactsid_chip_t &c, int model) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_set_model(v, model);
  exactsid_filter_set_model(c.filter, model);
  exactsid_extfilter_set_model(c.extfilt, model);
}

// The level is held and fed into every later cycle until it is set again; 32767 becomes 1572816.
void exactsid_chip_set_input(exactsid_chip_t &c, int sample) { c.ext_in = sample * 48; }

void exactsid_chip_enable_filter(exactsid_chip_t &c, bool enable) { c.filter.enabled = enable; }

void exactsid_chip_enable_extfilter(exactsid_chip_t &c, bool enable) { c.extfilt.enabled = enable; }

// Sums the power series whose terms are the squares of (x/2)^k / k!, each made from the one
// before, until a term falls below a millionth of the sum. For x = 2 the sum runs 1, 2, 2.25 and
// on towards 2.28.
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

// All refusals come before the first write to the chip, so a false return leaves the former
// sampling and its tables in force. A success restarts the sample offset at 0.
bool exactsid_chip_set_sampling(exactsid_chip_t &c, double clock_freq, int method, double sample_freq,
                                double pass_freq, double filter_scale) {
  if (sample_freq <= 0 || clock_freq <= 0) return false;
  const bool resample = method == EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE || method == EXACTSID_SAMPLE_RESAMPLE_FAST;
  if (resample) {
    // The FIR window, a few times the order in cycles, must fit into the ring.
    if (125 * clock_freq / sample_freq >= exactsid_ring_size) return false;
    // A negative value asks for the default of 20000, lowered where it would leave too narrow a
    // transition band: at 44100 it becomes 19845.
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
  // 985248 cycles at 44100 samples are 22.34 cycles a sample, stored as 1464154.
  c.cycles_per_sample = static_cast<int>(cps);
  c.sample_offset = 0;
  c.sample_prev = 0;

  if (!resample) {
    c.sample.reset();
    c.fir.reset();
    c.fir_n = c.fir_res = 0;
    return true;
  }

  // Kaiser-windowed sinc low-pass: stop band attenuation of 16 bits, transition band
  // from the pass band to the Nyquist frequency.
  const double A = -20 * std::log10(1.0 / (1 << 16));
  const double dw = (1 - 2 * pass_freq / sample_freq) * pi;
  // The cut-off lies midway between the pass band's edge and the Nyquist frequency: 0.95 pi for a
  // pass band of 0.9.
  const double wc = (2 * pass_freq / sample_freq + 1) * pi / 2;
  const double beta = 0.1102 * (A - 8.7);
  const double I0beta = exactsid_bessel_i0(beta);
  int order = static_cast<int>((A - 7.95) / (2.285 * dw) + 0.5);
  // Made even, so 123 becomes 124. That is the largest order the allowed pass bands give, and the
  // ring test above leaves room for it with its factor of 125.
  order += order & 1;
  const double f_samples_per_cycle = sample_freq / clock_freq;
  const double f_cycles_per_sample = clock_freq / sample_freq;
  // The order counts output samples and the table counts cycles: 124 * 22.34 gives 2771 taps. The
  // length is forced odd so that there is a middle tap with equally many on both sides.
  const int fir_n = (static_cast<int>(order * f_cycles_per_sample) + 1) | 1;
  const double res = method == EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE ? fir_res_interpolate : fir_res_fast;
  const int n_bits = static_cast<int>(std::ceil(std::log(res / f_cycles_per_sample) / std::log(2.0f)));
  // Rounded up to a power of two, with at least one phase. At 22.34 cycles a sample the
  // interpolating method gets 16 phases and the fast one 4096.
  const int fir_res = 1 << std::max(n_bits, 0);

  c.fir_n = fir_n;
  c.fir_res = fir_res;
  c.fir.reset(new int16_t[static_cast<size_t>(fir_n) * fir_res]);
  const int fir_n_half = fir_n / 2;
  // Each phase is one row of fir_n taps, the same curve shifted by i / fir_res of a cycle;
  // sample_resample steps from one phase to the next by adding fir_n.
  for (int i = 0; i < fir_res; i++) {
    const int fir_offset = i * fir_n + fir_n_half;
    const double j_offset = static_cast<double>(i) / fir_res;
    for (int j = -fir_n_half; j <= fir_n_half; j++) {
      const double jx = j - j_offset;
      const double wt = wc * jx / f_cycles_per_sample;
      const double temp = jx / fir_n_half;
      // The shift pushes the first tap of later phases just past the window's edge, where the root
      // would be taken of a negative number; such taps become 0.
      const double kaiser = std::fabs(temp) <= 1 ? exactsid_bessel_i0(beta * std::sqrt(1 - temp * temp)) / I0beta : 0;
      // At the centre the quotient would be 0 / 0, so its limit of 1 is used.
      const double sincwt = std::fabs(wt) >= 1e-6 ? std::sin(wt) / wt : 1;
      const double val = (1 << 15) * filter_scale * f_samples_per_cycle * wc / pi * sincwt * kaiser;
      c.fir[fir_offset + j] = static_cast<int16_t>(val + 0.5);
    }
  }
  // A ring from an earlier setting is used again and cleared, so old output does not sound through
  // the new filter. It holds twice the ring size for the double writes of clock_into_ring.
  if (!c.sample) c.sample.reset(new int16_t[exactsid_ring_size * 2]);
  std::memset(c.sample.get(), 0, sizeof(int16_t) * exactsid_ring_size * 2);
  c.sample_index = 0;
  return true;
}

// Leaves the sampling setup, the ring, the sample offset and the external input as they were.
void exactsid_chip_reset(exactsid_chip_t &c) {
  for (exactsid_voice_t &v : c.voice) exactsid_voice_reset(v);
  exactsid_filter_reset(c.filter);
  exactsid_extfilter_reset(c.extfilt);
  c.bus_value = 0;
  c.bus_value_ttl = 0;
}

uint32_t exactsid_chip_read(const exactsid_chip_t &c, uint32_t offset) {
  // The 32 registers repeat over the whole offset range. Those that cannot be read return the
  // value last on the bus until it expires.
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
  // Any write puts its value on the bus, even one to a register that ignores it, and it lasts for
  // 16384 cycles.
  c.bus_value = static_cast<int>(value);
  c.bus_value_ttl = 0x4000;
  if (offset < 0x15) {
    // Seven registers per voice: offset 0x0b is 11, so voice 1, register 4, its control register.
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

int exactsid_chip_output(const exactsid_chip_t &c) { return chip_output(c); }

void exactsid_chip_clock(exactsid_chip_t &c) { clock_one(c); }

// Trades accuracy for speed against clocking one cycle at a time: the envelopes jump the whole
// way, the oscillators move in pieces between syncs, and both filters run last on the voice
// outputs reached at the end.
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
  // Each turn advances all three voices by the shortest distance found. That distance is at least
  // 1, so the loop ends.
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
      // A standing oscillator never changes bit 23, and a frequency of 0 would divide by zero
      // below.
      if (!w.freq) continue;
      const uint32_t accumulator = w.accumulator;
      // The distance to the next change of bit 23, rounded up to whole cycles: from 0x700000 at a
      // frequency of 0x3000, 0x100000 is left, which takes 86 cycles.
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

// Returns how many samples were written, at most n, each placed interleave elements after the
// last. When delta_t comes back above 0 the buffer filled up first, and another call carries on
// from there.
int exactsid_chip_generate(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave) {
  switch (c.sampling) {
    case EXACTSID_SAMPLE_INTERPOLATE:
      return sample_interpolate(c, delta_t, buf, n, interleave);
    case EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE:
      if (c.fir) return sample_resample<true>(c, delta_t, buf, n, interleave);
      break;
    case EXACTSID_SAMPLE_RESAMPLE_FAST:
      if (c.fir) return sample_resample<false>(c, delta_t, buf, n, interleave);
      break;
    default:
      break;
  }
  // Also reached by the resampling methods when there is no FIR table, as after
  // exactsid_chip_destruct.
  return sample_fast(c, delta_t, buf, n, interleave);
}

void exactsid_chip_state_clear(exactsid_chip_state_t &state) {
  std::memset(&state, 0, sizeof state);
  // These fields get starting values other than zero, so a cleared record describes voices at rest
  // in release.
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
    // The waveform alone is shifted; the other four are kept at their own bit positions in the
    // register and can be joined as they are. The same holds for voice3off in register 0x18.
    r[4] = static_cast<uint8_t>((w.waveform << 4) | w.test | w.ring_mod | w.sync | e.gate);
    r[5] = static_cast<uint8_t>((e.attack << 4) | e.decay);
    r[6] = static_cast<uint8_t>((e.sustain << 4) | e.release);
  }
  const exactsid_filter_t &f = c.filter;
  // The cutoff is split into its low 3 bits and the rest: 0x3ff gives 7 here and 0x7f in the next
  // register.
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
  // The registers go first, because writing them changes the bus value and may disturb the
  // envelopes; the stored internal values are then laid over the result.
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
    // A number past the last known state falls back to release, so the envelope does not start
    // from an undefined one.
    e.state = state.envelope_state[i] <= EXACTSID_ENV_RELEASE ? state.envelope_state[i] : uint32_t{EXACTSID_ENV_RELEASE};
    e.hold_zero = state.hold_zero[i];
  }
}
