// ExactSID chip: three voices, the filter and the external filter, the data bus, and the
// sampler that turns the per-cycle output into samples at the output rate (fast,
// interpolating, resampling with interpolation between FIR phases, fast resampling).
#pragma once

#include <cstdint>
#include <memory>

#include "sound/exactsid/exactsid_filter.hpp"
#include "sound/exactsid/exactsid_voice.hpp"

enum {
  EXACTSID_SAMPLE_FAST = 0,
  EXACTSID_SAMPLE_INTERPOLATE = 1,
  EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE = 2,
  EXACTSID_SAMPLE_RESAMPLE_FAST = 3,
};

// The sample ring holds every value twice, at i and i + ring_size, so that any FIR
// window of consecutive values reads without wrapping.
inline constexpr int exactsid_ring_size = 16384;

// The chip's own state record (the engine glue converts it to the engine-neutral one).
struct exactsid_chip_state_t {
  uint8_t sid_register[32];
  uint8_t bus_value;
  uint32_t bus_value_ttl;
  uint32_t accumulator[3];
  uint32_t shift_register[3];
  uint16_t rate_counter[3];
  uint16_t rate_counter_period[3];
  uint16_t exponential_counter[3];
  uint16_t exponential_counter_period[3];
  uint8_t envelope_counter[3];
  uint8_t envelope_state[3];
  bool hold_zero[3];
};

// The thread that takes the resampler's FIR sums while the calling thread runs the voices
// and the filters; defined with the sampler.
struct exactsid_fir_worker_t;
struct exactsid_fir_worker_deleter_t {
  void operator()(exactsid_fir_worker_t *w) const;
};

struct exactsid_chip_t {
  exactsid_voice_t voice[3];
  exactsid_filter_t filter;
  exactsid_extfilter_t extfilt;

  int bus_value;
  int bus_value_ttl;  // cycles until the written value fades from the bus

  double clock_frequency;
  int ext_in;  // external input sample * 48

  int sampling;
  int cycles_per_sample;  // 16.16 fixed point
  int sample_offset;      // 16.16 fixed point
  int16_t sample_prev;
  int sample_index;

  int fir_n;    // taps, odd
  int fir_res;  // phases, a power of two
  int fir_first, fir_last;  // taps outside [fir_first, fir_last) are 0 in every phase
  bool fir_mirrored;  // phase R - i is phase i backwards (set_sampling checks it)
  std::unique_ptr<int16_t[]> sample;  // 2 * exactsid_ring_size, and a tail the sums may read
  std::unique_ptr<int16_t[]> fir;     // fir_n * fir_res, unless packed

  // The fast resampler's table packed: its thousands of phases are too many for the
  // caches, but neighbouring phases differ by a few steps. Every phase kept (the lower
  // half and the middle one when mirrored) holds the taps [fir_first, fir_first +
  // fir_row), fir_row a multiple of 32, as 4-bit differences to the nearest of a few
  // base phases 2^fir_base_shift apart, each difference plus 8. Of each 32 taps, byte j
  // holds tap j in its low half and tap j + 16 in its high half. The base phases are
  // kept whole, less 8, so that a base tap plus a half byte is the tap; after them the
  // same rows backwards, for the mirrored phases.
  int fir_row;
  int fir_base_shift;
  int fir_bases;
  std::unique_ptr<int16_t[]> fir_base;   // 2 * fir_bases * fir_row
  std::unique_ptr<uint8_t[]> fir_packed;  // fir_row / 2 per phase kept

  // Started by the first call of a resampler long enough to share; only busy inside a
  // call to exactsid_chip_generate, so nothing else waits for it. Stopped by destruct.
  std::unique_ptr<exactsid_fir_worker_t, exactsid_fir_worker_deleter_t> fir_worker;
};

// Tests compare resampling with the FIR sums on the worker thread against all of it on
// the calling thread (false); calls made with the worker, since start-up.
extern bool exactsid_fir_worker_enabled;
extern unsigned long exactsid_fir_worker_jobs;

void exactsid_chip_construct(exactsid_chip_t &c);
void exactsid_chip_destruct(exactsid_chip_t &c);
void exactsid_chip_set_model(exactsid_chip_t &c, int model);
void exactsid_chip_set_input(exactsid_chip_t &c, int sample);
void exactsid_chip_enable_filter(exactsid_chip_t &c, bool enable);
void exactsid_chip_enable_extfilter(exactsid_chip_t &c, bool enable);
bool exactsid_chip_set_sampling(exactsid_chip_t &c, double clock_freq, int method, double sample_freq,
                                double pass_freq = -1, double filter_scale = 0.97);
void exactsid_chip_reset(exactsid_chip_t &c);
uint32_t exactsid_chip_read(const exactsid_chip_t &c, uint32_t offset);
void exactsid_chip_write(exactsid_chip_t &c, uint32_t offset, uint32_t value);
void exactsid_chip_clock(exactsid_chip_t &c);
void exactsid_chip_clock_delta(exactsid_chip_t &c, int delta_t);
// Steps the chip through up to delta_t cycles, writing one sample every interleave
// values; returns the samples written, and leaves in delta_t the cycles not used
// because the buffer was full.
int exactsid_chip_generate(exactsid_chip_t &c, int &delta_t, int16_t *buf, int n, int interleave);
void exactsid_chip_get_state(const exactsid_chip_t &c, exactsid_chip_state_t &state);
void exactsid_chip_set_state(exactsid_chip_t &c, const exactsid_chip_state_t &state);
// A cleared state record: everything 0 but the noise register, periods, release, hold.
void exactsid_chip_state_clear(exactsid_chip_state_t &state);

// FIR set-up figures, for the sampling checks: filter order, taps N, phases R.
double exactsid_bessel_i0(double x);
// Tap k of FIR phase i as the resampler uses it, from the table in whichever form it is
// kept.
int exactsid_chip_fir_tap(const exactsid_chip_t &c, int phase, int k);
