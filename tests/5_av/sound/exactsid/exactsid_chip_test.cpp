// ExactSID chip: sampling set-up figures, the data bus, state records, many-cycle
// clocking against single cycles, and rendered sound checked by its spectrum for every
// sampling method.
#include "sound/exactsid/exactsid_chip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "support/spectrum.hpp"

namespace {

constexpr double pal_clock = 985248;

struct Chip {
  std::unique_ptr<exactsid_chip_t> c = std::make_unique<exactsid_chip_t>();
  Chip() { exactsid_chip_construct(*c); }
  ~Chip() { exactsid_chip_destruct(*c); }
  exactsid_chip_t &operator*() { return *c; }
  exactsid_chip_t *operator->() { return c.get(); }
};

void write_regs(exactsid_chip_t &c, std::initializer_list<std::pair<uint32_t, uint32_t>> regs) {
  for (const auto &[r, v] : regs) exactsid_chip_write(c, r, v);
}

// Renders the cycles in chunks the way the sound core hands them over.
std::vector<int16_t> render(exactsid_chip_t &c, int cycles, int chunk = 19656) {
  std::vector<int16_t> out;
  int16_t buf[4096];
  while (cycles > 0) {
    int delta = std::min(cycles, chunk);
    cycles -= delta;
    while (delta > 0) {
      const int n = exactsid_chip_generate(c, delta, buf, 4096, 1);
      out.insert(out.end(), buf, buf + n);
    }
  }
  return out;
}

TEST(ExactsidChip, SamplingSetUpFigures) {
  Chip c;
  ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_FAST, 44100));
  EXPECT_EQ(c->cycles_per_sample, 1464154);
  EXPECT_FALSE(c->sample);
  const struct {
    int method;
    double rate;
    int n, r;
  } rows[] = {{EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, 2771, 16},
              {EXACTSID_SAMPLE_RESAMPLE_FAST, 44100, 2771, 4096},
              {EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 22050, 5541, 8}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.rate);
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, row.method, row.rate, row.rate * 90 / 200, 0.97));
    EXPECT_EQ(c->fir_n, row.n);
    EXPECT_EQ(c->fir_res, row.r);
    ASSERT_TRUE(c->sample);
    // The filter's DC gain is the scale: the taps of one phase sum to 0.97 * 32768, plus
    // up to half a step for each tap that rounding by truncation lifts.
    long sum = 0;
    for (int k = 0; k < c->fir_n; k++) sum += exactsid_chip_fir_tap(*c, 0, k);
    EXPECT_GT(sum, 0.97 * 32768 - 20);
    EXPECT_LT(sum, 0.97 * 32768 + c->fir_n / 2);
  }
  // Too many cycles per sample for the ring, a pass band or a scale out of range.
  EXPECT_FALSE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_RESAMPLE_FAST, 5512, 2480, 0.97));
  EXPECT_FALSE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_RESAMPLE_FAST, 44100, 20000, 0.97));
  EXPECT_FALSE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_RESAMPLE_FAST, 44100, 19845, 0.89));
  // The fast methods accept what the resampler cannot and drop its buffers.
  EXPECT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_INTERPOLATE, 5512));
  EXPECT_FALSE(c->sample);
  EXPECT_FALSE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_FAST, 0));
}

TEST(ExactsidChip, WrittenValueFadesFromTheBusAfter16384Cycles) {
  for (bool delta : {false, true}) {
    SCOPED_TRACE(delta);
    Chip c;
    exactsid_chip_write(*c, 0x04, 0x5a);
    EXPECT_EQ(exactsid_chip_read(*c, 0x00), 0x5au);
    EXPECT_EQ(exactsid_chip_read(*c, 0x18), 0x5au);
    if (delta) {
      exactsid_chip_clock_delta(*c, 16383);
    } else {
      for (int i = 0; i < 16383; i++) exactsid_chip_clock(*c);
    }
    EXPECT_EQ(exactsid_chip_read(*c, 0x04), 0x5au);
    exactsid_chip_clock(*c);
    EXPECT_EQ(exactsid_chip_read(*c, 0x04), 0u);
    EXPECT_EQ(exactsid_chip_read(*c, 0x19), 0xffu);
    EXPECT_EQ(exactsid_chip_read(*c, 0x1a), 0xffu);
  }
}

TEST(ExactsidChip, Osc3AndEnv3ReadVoice3) {
  Chip c;
  write_regs(*c, {{0x0f, 0x10}, {0x13, 0x00}, {0x14, 0xf0}, {0x12, 0x21}});
  for (int i = 0; i < 9 * 20; i++) exactsid_chip_clock(*c);
  EXPECT_EQ(exactsid_chip_read(*c, 0x1c), 20u);
  EXPECT_EQ(exactsid_chip_read(*c, 0x1b), c->voice[2].wave.accumulator >> 16);
}

exactsid_chip_state_t state_of(const exactsid_chip_t &c) {
  exactsid_chip_state_t s;
  exactsid_chip_state_clear(s);
  exactsid_chip_get_state(c, s);
  return s;
}

void expect_same_state(const exactsid_chip_state_t &a, const exactsid_chip_state_t &b) {
  EXPECT_EQ(0, std::memcmp(a.sid_register, b.sid_register, 32));
  EXPECT_EQ(a.bus_value, b.bus_value);
  EXPECT_EQ(a.bus_value_ttl, b.bus_value_ttl);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(a.accumulator[i], b.accumulator[i]);
    EXPECT_EQ(a.shift_register[i], b.shift_register[i]);
    EXPECT_EQ(a.rate_counter[i], b.rate_counter[i]);
    EXPECT_EQ(a.rate_counter_period[i], b.rate_counter_period[i]);
    EXPECT_EQ(a.exponential_counter[i], b.exponential_counter[i]);
    EXPECT_EQ(a.exponential_counter_period[i], b.exponential_counter_period[i]);
    EXPECT_EQ(a.envelope_counter[i], b.envelope_counter[i]);
    EXPECT_EQ(a.envelope_state[i], b.envelope_state[i]);
    EXPECT_EQ(a.hold_zero[i], b.hold_zero[i]);
  }
}

// Clocking n cycles at once gives the voices the state of n single cycles, over random
// register writes (sync and ring modulation, test bits, combined and noise waveforms
// included); the filters integrate in larger steps and are left out.
TEST(ExactsidChip, ManyCycleClockEqualsSingleCycles) {
  std::mt19937 rng(5107);
  for (int round = 0; round < 40; round++) {
    Chip a, b;
    exactsid_chip_set_model(*a, round & 1);
    exactsid_chip_set_model(*b, round & 1);
    for (int op = 0; op < 300; op++) {
      const uint32_t reg = rng() % 0x19, value = rng() & 0xff;
      // Frequent gate, sync and test changes on the control registers.
      exactsid_chip_write(*a, reg, value);
      exactsid_chip_write(*b, reg, value);
      const int n = (rng() % 8 == 0) ? static_cast<int>(rng() % 40000) : static_cast<int>(rng() % 64);
      exactsid_chip_clock_delta(*a, n);
      for (int i = 0; i < n; i++) exactsid_chip_clock(*b);
      const exactsid_chip_state_t sa = state_of(*a), sb = state_of(*b);
      SCOPED_TRACE(testing::Message() << "round " << round << " op " << op << " n " << n);
      expect_same_state(sa, sb);
      for (int v = 0; v < 3; v++) {
        ASSERT_EQ(exactsid_voice_output(a->voice[v]), exactsid_voice_output(b->voice[v]));
        ASSERT_EQ(a->voice[v].wave.msb_rising, b->voice[v].wave.msb_rising);
      }
      if (testing::Test::HasFailure()) return;
    }
  }
}

TEST(ExactsidChip, StateRoundTripsIntoAFreshChip) {
  Chip a;
  write_regs(*a, {{0x00, 0x34}, {0x01, 0x12}, {0x03, 0x07}, {0x05, 0x4a}, {0x06, 0xc3}, {0x04, 0x41},
                  {0x0e, 0x99}, {0x12, 0x83}, {0x15, 0x05}, {0x16, 0x9c}, {0x17, 0xe5}, {0x18, 0x9f}});
  exactsid_chip_clock_delta(*a, 123457);
  exactsid_chip_write(*a, 0x0b, 0x40);
  const exactsid_chip_state_t s = state_of(*a);
  Chip b;
  exactsid_chip_set_state(*b, s);
  expect_same_state(state_of(*b), s);
  for (int i = 0; i < 5000; i++) {
    exactsid_chip_clock(*a);
    exactsid_chip_clock(*b);
  }
  expect_same_state(state_of(*a), state_of(*b));
}

TEST(ExactsidChip, FullBufferReturnsTheCyclesLeft) {
  for (int method = 0; method < 4; method++) {
    SCOPED_TRACE(method);
    Chip c;
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, method, 44100));
    int16_t buf[2 * 10];
    int delta = 1000;
    EXPECT_EQ(exactsid_chip_generate(*c, delta, buf, 10, 2), 10);
    // Ten samples use about 223 cycles; the rest stays for the next call.
    EXPECT_NEAR(delta, 1000 - 10 * 22.34, 1.5);
    int16_t rest[100];
    const int n = exactsid_chip_generate(*c, delta, rest, 100, 1);
    EXPECT_EQ(delta, 0);
    EXPECT_NEAR(n + 10, 1000 / 22.34, 1);
  }
}

// Long runs take a faster path than short ones (the voices a block of cycles at a time
// when nothing is synced, many sample points per batch); both must give the same
// values. A chip fed a few cycles per call, which runs each cycle on its own and makes at
// most one sample per call, against one fed whole frames, over settings that reach every
// waveform, ring modulation, sync, the test bit, noise lock-up, each filter route and
// mode, both filters off, both models; with register writes and gate changes between the
// stretches. Samples, the chip state, the filters and the ring's newest values agree.
TEST(ExactsidChip, FrameSizedRunsMatchCycleByCycleRuns) {
  using regs_t = std::vector<std::pair<uint32_t, uint32_t>>;
  const struct {
    const char *name;
    regs_t regs;
    bool filter = true, extfilter = true;
  } cases[] = {
      {"saw, pulse, noise through the low-pass",
       {{0x00, 0x44}, {0x01, 0x1d}, {0x05, 0x09}, {0x06, 0xf4}, {0x04, 0x21}, {0x07, 0x28}, {0x08, 0x43},
        {0x0a, 0x08}, {0x0d, 0xf0}, {0x0b, 0x41}, {0x0e, 0x00}, {0x0f, 0x90}, {0x14, 0xa0}, {0x12, 0x81},
        {0x16, 0x50}, {0x17, 0xf3}, {0x18, 0x1f}}},
      {"ring-modulated triangles, voice 2 held by its test bit",
       {{0x00, 0x00}, {0x01, 0x11}, {0x06, 0xf0}, {0x04, 0x15}, {0x07, 0x77}, {0x08, 0x05}, {0x0d, 0xf0},
        {0x0b, 0x19}, {0x0e, 0x31}, {0x0f, 0x2e}, {0x14, 0xf0}, {0x12, 0x11}, {0x16, 0x20}, {0x17, 0x57},
        {0x18, 0x6f}}},
      {"hard sync and ring modulation together",
       {{0x00, 0x00}, {0x01, 0x31}, {0x06, 0xf0}, {0x04, 0x23}, {0x07, 0x00}, {0x08, 0x07}, {0x0d, 0xf0},
        {0x0b, 0x17}, {0x0e, 0x80}, {0x0f, 0x13}, {0x14, 0xf0}, {0x12, 0x43}, {0x10, 0x00}, {0x11, 0x08},
        {0x17, 0x27}, {0x18, 0x4f}}},
      {"combined waveforms, ring bit on pulse-triangle",
       {{0x00, 0x10}, {0x01, 0x27}, {0x02, 0x00}, {0x03, 0x08}, {0x06, 0xf0}, {0x04, 0x31}, {0x07, 0x90},
        {0x08, 0x0b}, {0x09, 0x00}, {0x0a, 0x04}, {0x0d, 0xf0}, {0x0b, 0x55}, {0x0e, 0x33}, {0x0f, 0x03},
        {0x10, 0xff}, {0x11, 0x0a}, {0x14, 0xf0}, {0x12, 0x71}, {0x17, 0x05}, {0x18, 0x2f}}},
      {"noise locked up by a combination, pulse-saw, high-pass and band-pass",
       {{0x00, 0x00}, {0x01, 0x40}, {0x06, 0xf0}, {0x04, 0x91}, {0x07, 0x00}, {0x08, 0x22}, {0x0a, 0x06},
        {0x0d, 0xf0}, {0x0b, 0x61}, {0x0e, 0x00}, {0x0f, 0x90}, {0x14, 0xf0}, {0x12, 0xc1}, {0x15, 0x07},
        {0x16, 0xff}, {0x17, 0xf2}, {0x18, 0x6f}}},
      {"voice 3 off and unrouted, external input routed, all modes",
       {{0x00, 0x00}, {0x01, 0x08}, {0x06, 0xf0}, {0x04, 0x41}, {0x0e, 0x00}, {0x0f, 0x50}, {0x14, 0xf0},
        {0x12, 0x21}, {0x16, 0x80}, {0x17, 0x39}, {0x18, 0xff}}},
      {"both filters off, short attack and release",
       {{0x00, 0x00}, {0x01, 0x22}, {0x05, 0x00}, {0x06, 0x80}, {0x04, 0x21}, {0x07, 0x00}, {0x08, 0x09},
        {0x0c, 0x11}, {0x0d, 0x51}, {0x0b, 0x81}, {0x17, 0x07}, {0x18, 0x1f}},
       false, false},
  };
  const int stretches[] = {23456, 19656, 60001, 777};
  for (int method : {EXACTSID_SAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_FAST}) {
    // The FIR set-up once per method: the cases follow each other on the same two chips.
    Chip fine, coarse;
    for (Chip *c : {&fine, &coarse})
      ASSERT_TRUE(exactsid_chip_set_sampling(**c, pal_clock, method, 44100, 19845, 0.97));
    for (int model = 0; model < 2; model++)
      for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << ", model " << model << ", method " << method);
        for (Chip *c : {&fine, &coarse}) {
          exactsid_chip_reset(**c);
          exactsid_chip_set_model(**c, model);
          exactsid_chip_enable_filter(**c, k.filter);
          exactsid_chip_enable_extfilter(**c, k.extfilter);
          exactsid_chip_set_input(**c, 300);
          for (const auto &[r, v] : k.regs) exactsid_chip_write(**c, r, v);
        }
        std::vector<int16_t> a, b;
        for (int i = 0; i < 4; i++) {
          const std::vector<int16_t> sa = render(*fine, stretches[i], 7), sb = render(*coarse, stretches[i]);
          a.insert(a.end(), sa.begin(), sa.end());
          b.insert(b.end(), sb.begin(), sb.end());
          // Gates flip, voice 1 changes frequency and waveform bits between stretches.
          for (Chip *c : {&fine, &coarse}) {
            exactsid_chip_write(**c, 0x01, 0x10 + 0x17 * i);
            for (uint32_t ctl : {0x04u, 0x0bu, 0x12u})
              exactsid_chip_write(**c, ctl, static_cast<uint32_t>(state_of(**c).sid_register[ctl]) ^ 0x01);
          }
        }
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i], b[i]) << "sample " << i;
        expect_same_state(state_of(*fine), state_of(*coarse));
        for (int v = 0; v < 3; v++) {
          EXPECT_EQ(exactsid_voice_output(fine->voice[v]), exactsid_voice_output(coarse->voice[v]));
          EXPECT_EQ(fine->voice[v].wave.msb_rising, coarse->voice[v].wave.msb_rising);
        }
        EXPECT_EQ(fine->filter.vhp, coarse->filter.vhp);
        EXPECT_EQ(fine->filter.vbp, coarse->filter.vbp);
        EXPECT_EQ(fine->filter.vlp, coarse->filter.vlp);
        EXPECT_EQ(fine->filter.vnf, coarse->filter.vnf);
        EXPECT_EQ(fine->extfilt.vo, coarse->extfilt.vo);
        EXPECT_EQ(fine->extfilt.vlp, coarse->extfilt.vlp);
        EXPECT_EQ(fine->extfilt.vhp, coarse->extfilt.vhp);
        if (fine->sample) {
          ASSERT_EQ(fine->sample_index, coarse->sample_index);
          for (int j = 0; j < 2 * exactsid_ring_size; j++) ASSERT_EQ(fine->sample[j], coarse->sample[j]) << j;
        }
        if (testing::Test::HasFailure()) return;
      }
  }
}

// Long calls of the resamplers take their FIR sums on a worker thread while the calling
// thread runs the voices and the filters into the ring; the samples, the chip state and
// the ring must be those the calling thread makes alone. Tiny calls (which stay on the
// calling thread), frame-sized calls, frame-sized calls into a buffer that fills before
// the cycles run out, and calls of seconds, with register writes between the calls, over
// a filtered voice and over synced, ring-modulated voices; the sampler that never shares
// is left as it was.
TEST(ExactsidChip, FirWorkerGivesTheSamplesOfTheCallingThreadAlone) {
  const struct {
    const char *name;
    int method;
    int stretch, stretches;  // cycles between register writes
    int call;                // cycles handed over per call
    int buffer, interleave;  // room for samples per call
    bool shared;             // whether calls go to the worker
  } rows[] = {
      {"resample, tiny calls", EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 3001, 3, 7, 4096, 1, false},
      {"resample, frames", EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 60001, 4, 19656, 4096, 1, true},
      {"resample, frames into a small buffer", EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 60001, 3, 19656, 300, 2, true},
      {"resample, seconds", EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 2 * 985248, 2, 2 * 985248, 100000, 1, true},
      {"fast resample, tiny calls", EXACTSID_SAMPLE_RESAMPLE_FAST, 3001, 3, 7, 4096, 1, false},
      {"fast resample, frames", EXACTSID_SAMPLE_RESAMPLE_FAST, 60001, 4, 19656, 4096, 2, true},
      {"fast resample, frames into a small buffer", EXACTSID_SAMPLE_RESAMPLE_FAST, 60001, 3, 19656, 300, 1, true},
      {"fast resample, seconds", EXACTSID_SAMPLE_RESAMPLE_FAST, 2 * 985248, 2, 2 * 985248, 100000, 1, true},
      {"interpolate, frames", EXACTSID_SAMPLE_INTERPOLATE, 60001, 2, 19656, 4096, 1, false},
  };
  using regs_t = std::vector<std::pair<uint32_t, uint32_t>>;
  const struct {
    const char *name;
    int model;
    regs_t regs;
  } voices[] = {
      {"pulse through the low-pass, sawtooth beside it", 0,
       {{0x00, 0x44}, {0x01, 0x1d}, {0x05, 0x09}, {0x06, 0xf4}, {0x04, 0x21}, {0x07, 0x28}, {0x08, 0x43},
        {0x0a, 0x08}, {0x0d, 0xf0}, {0x0b, 0x41}, {0x16, 0x50}, {0x17, 0xf2}, {0x18, 0x1f}}},
      {"hard sync and ring modulation", 1,
       {{0x00, 0x00}, {0x01, 0x31}, {0x06, 0xf0}, {0x04, 0x23}, {0x07, 0x00}, {0x08, 0x07}, {0x0d, 0xf0},
        {0x0b, 0x17}, {0x0e, 0x80}, {0x0f, 0x13}, {0x14, 0xf0}, {0x12, 0x43}, {0x17, 0x07}, {0x18, 0x4f}}},
  };
  static constexpr int16_t untouched = 0x5a5a;
  // All samples of the stretch, each call's buffer filled as far as the chip fills it.
  auto render_calls = [](exactsid_chip_t &c, int cycles, int call, int buffer, int interleave, bool shared) {
    std::vector<int16_t> out, buf(static_cast<size_t>(buffer) * interleave);
    while (cycles > 0) {
      int delta = std::min(cycles, call);
      cycles -= delta;
      while (delta > 0) {
        std::fill(buf.begin(), buf.end(), untouched);
        exactsid_fir_worker_enabled = shared;
        const int n = exactsid_chip_generate(c, delta, buf.data(), buffer, interleave);
        exactsid_fir_worker_enabled = true;
        for (int k = 0; k < n; k++) out.push_back(buf[static_cast<size_t>(k) * interleave]);
        // Only every interleave-th value is the chip's.
        for (size_t k = 0; k < buf.size(); k++) {
          if (k % interleave != 0) {
            EXPECT_EQ(buf[k], untouched) << k;
          }
        }
      }
    }
    return out;
  };
  // The FIR set-up once per method: the cases follow each other on the same two chips.
  for (int method : {EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_FAST, EXACTSID_SAMPLE_INTERPOLATE}) {
    Chip worker, alone;
    for (Chip *c : {&worker, &alone})
      ASSERT_TRUE(exactsid_chip_set_sampling(**c, pal_clock, method, 44100, 19845, 0.97));
    for (const auto &row : rows)
      for (const auto &v : voices) {
        if (row.method != method) continue;
        SCOPED_TRACE(testing::Message() << row.name << ", " << v.name);
        for (Chip *c : {&worker, &alone}) {
          exactsid_chip_reset(**c);
          exactsid_chip_set_model(**c, v.model);
          for (const auto &[r, value] : v.regs) exactsid_chip_write(**c, r, value);
        }
        const unsigned long jobs = exactsid_fir_worker_jobs;
        std::vector<int16_t> a, b;
        for (int i = 0; i < row.stretches; i++) {
          const std::vector<int16_t> sa = render_calls(*worker, row.stretch, row.call, row.buffer, row.interleave, true);
          const std::vector<int16_t> sb = render_calls(*alone, row.stretch, row.call, row.buffer, row.interleave, false);
          a.insert(a.end(), sa.begin(), sa.end());
          b.insert(b.end(), sb.begin(), sb.end());
          // Gates flip, voice 1's frequency and the cutoff change between the stretches.
          for (Chip *c : {&worker, &alone}) {
            exactsid_chip_write(**c, 0x01, 0x10 + 0x17 * i);
            exactsid_chip_write(**c, 0x16, 0x30 + 0x21 * i);
            for (uint32_t ctl : {0x04u, 0x0bu, 0x12u})
              exactsid_chip_write(**c, ctl, static_cast<uint32_t>(state_of(**c).sid_register[ctl]) ^ 0x01);
          }
        }
        if (row.shared) {
          EXPECT_GT(exactsid_fir_worker_jobs, jobs);
        } else {
          EXPECT_EQ(exactsid_fir_worker_jobs, jobs);
        }
        ASSERT_EQ(a.size(), b.size());
        EXPECT_GT(a.size(), static_cast<size_t>(row.stretch) * row.stretches / 23);
        for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i], b[i]) << "sample " << i;
        expect_same_state(state_of(*worker), state_of(*alone));
        EXPECT_EQ(worker->sample_offset, alone->sample_offset);
        EXPECT_EQ(worker->extfilt.vo, alone->extfilt.vo);
        if (worker->sample) {
          ASSERT_EQ(worker->sample_index, alone->sample_index);
          for (int j = 0; j < 2 * exactsid_ring_size; j++) ASSERT_EQ(worker->sample[j], alone->sample[j]) << j;
        }
        if (testing::Test::HasFailure()) return;
      }
  }
}

// An envelope that no rate event can move (held at zero, or at its sustain level) takes a
// block of cycles in one count of its events; loaded states put its exponential counter
// anywhere, beyond its period too, and it must end where single cycles leave it.
TEST(ExactsidChip, StillEnvelopesFromLoadedStatesMatchSingleCycles) {
  const struct {
    const char *name;
    uint8_t state, counter, sustain;
    bool hold_zero;
    uint16_t rate_counter, rate_period, exp_counter, exp_period;
  } cases[] = {
      {"sustain, counter inside its period", EXACTSID_ENV_DECAY_SUSTAIN, 0x88, 8, false, 3, 9, 1, 2},
      {"sustain, counter beyond its period", EXACTSID_ENV_DECAY_SUSTAIN, 0x44, 4, false, 5, 32, 200, 4},
      {"sustain at 0xff with a stale period", EXACTSID_ENV_DECAY_SUSTAIN, 0xff, 15, false, 0, 9, 7, 30},
      {"sustain 0 reaches the hold", EXACTSID_ENV_DECAY_SUSTAIN, 0x00, 0, false, 8, 9, 0, 16},
      {"release held at zero", EXACTSID_ENV_RELEASE, 0x00, 15, true, 30000, 63, 17, 8},
      {"attack held", EXACTSID_ENV_ATTACK, 0x00, 15, true, 100, 9, 250, 1},
      {"rate counter past its period", EXACTSID_ENV_DECAY_SUSTAIN, 0x66, 6, false, 400, 95, 0, 2},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    exactsid_chip_state_t s;
    exactsid_chip_state_clear(s);
    for (int v = 0; v < 3; v++) {
      s.sid_register[v * 7 + 1] = static_cast<uint8_t>(0x11 * (v + 1));
      s.sid_register[v * 7 + 4] = static_cast<uint8_t>(v == 1 ? 0x40 : 0x20);
      s.sid_register[v * 7 + 6] = static_cast<uint8_t>(k.sustain << 4);
      s.envelope_state[v] = k.state;
      s.envelope_counter[v] = k.counter;
      s.hold_zero[v] = k.hold_zero;
      s.rate_counter[v] = static_cast<uint16_t>(k.rate_counter + 7 * v);
      s.rate_counter_period[v] = k.rate_period;
      s.exponential_counter[v] = static_cast<uint16_t>(k.exp_counter + v);
      s.exponential_counter_period[v] = k.exp_period;
    }
    s.sid_register[0x18] = 0x0f;
    Chip fine, coarse;
    for (Chip *c : {&fine, &coarse}) {
      ASSERT_TRUE(exactsid_chip_set_sampling(**c, pal_clock, EXACTSID_SAMPLE_INTERPOLATE, 44100));
      exactsid_chip_set_state(**c, s);
    }
    for (int cycles : {1000, 19656, 70001}) {
      EXPECT_EQ(render(*fine, cycles, 7), render(*coarse, cycles));
      expect_same_state(state_of(*fine), state_of(*coarse));
    }
  }
}

// Every resampled value equals the FIR sum taken one tap at a time over the ring
// (the chip's sums run many taps at once where the host allows).
TEST(ExactsidChip, ResampledValuesAreTheFirSumsOverTheRing) {
  for (int method : {EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_FAST}) {
    SCOPED_TRACE(method);
    Chip c;
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, method, 44100, 19845, 0.97));
    write_regs(*c, {{0x00, 0x44}, {0x01, 0x2d}, {0x06, 0xf0}, {0x0e, 0x00}, {0x0f, 0x77}, {0x14, 0xf0},
                    {0x18, 0x0f}, {0x12, 0x81}, {0x04, 0x21}});
    render(*c, 30000);
    int16_t buf[1];
    const int n = c->fir_n, r = c->fir_res;
    for (int k = 0; k < 300; k++) {
      // Exactly the cycles up to the next sample point.
      int d = (c->sample_offset + c->cycles_per_sample) >> 16;
      ASSERT_EQ(exactsid_chip_generate(*c, d, buf, 1, 1), 1);
      ASSERT_EQ(d, 0);
      const int o = c->sample_offset;
      int phase = static_cast<int>((static_cast<int64_t>(o) * r) >> 16);
      const int rmd = static_cast<int>((static_cast<int64_t>(o) * r) & 0xffff);
      int start = c->sample_index - n + exactsid_ring_size;
      auto sum = [&](int st, int ph, int taps) {
        int64_t v = 0;
        for (int j = 0; j < taps; j++) v += c->sample[st + j] * exactsid_chip_fir_tap(*c, ph, j);
        return static_cast<int>(v);
      };
      int v = sum(start, phase, n);
      if (method == EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE) {
        int taps = n;
        if (++phase == r) {
          phase = 0;
          ++start;
          --taps;
        }
        const int v2 = sum(start, phase, taps);
        v = v + static_cast<int>((static_cast<int64_t>(rmd) * (v2 - v)) >> 16);
      }
      ASSERT_EQ(buf[0], std::clamp(v >> 15, -32768, 32767)) << k;
    }
  }
}

// The fast resampler keeps its table packed (differences to a few whole phases); every
// tap it gives back is the Kaiser-windowed sinc of the set-up, over phases near and at
// the base phases, the middle one and the mirrored upper half, at two rates whose
// packings differ.
TEST(ExactsidChip, FastResamplingTableGivesBackEveryTap) {
  for (double rate : {44100.0, 22050.0}) {
    SCOPED_TRACE(rate);
    Chip c;
    const double pass = rate * 90 / 200, scale = 0.97;
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, EXACTSID_SAMPLE_RESAMPLE_FAST, rate, pass, scale));
    const double pi = 3.1415926535897932385;
    const double a = -20 * std::log10(1.0 / (1 << 16));
    const double wc = (2 * pass / rate + 1) * pi / 2;
    const double beta = 0.1102 * (a - 8.7);
    const double i0beta = exactsid_bessel_i0(beta);
    const double samples_per_cycle = rate / pal_clock, cycles_per_sample = pal_clock / rate;
    const int n = c->fir_n, r = c->fir_res, half = n / 2;
    auto expected = [&](int phase, int k) {
      const double jx = (k - half) - static_cast<double>(phase) / r;
      const double wt = wc * jx / cycles_per_sample;
      const double t = jx / half;
      const double kaiser = std::fabs(t) <= 1 ? exactsid_bessel_i0(beta * std::sqrt(1 - t * t)) / i0beta : 0;
      const double sinc = std::fabs(wt) >= 1e-6 ? std::sin(wt) / wt : 1;
      return static_cast<int16_t>((1 << 15) * scale * samples_per_cycle * wc / pi * sinc * kaiser + 0.5);
    };
    std::vector<int> phases = {0, 1, 255, 256, 257, 511, 512, 513, r / 2 - 1, r / 2, r / 2 + 1, r - 256, r - 1};
    for (int phase = 3; phase < r; phase += 211) phases.push_back(phase);
    for (int phase : phases) {
      SCOPED_TRACE(phase);
      for (int k = 0; k < n; k++) ASSERT_EQ(exactsid_chip_fir_tap(*c, phase, k), expected(phase, k)) << "tap " << k;
    }
  }
}

// Resampling with interpolation between 16 phases against the fast method's 4096 phases on
// the same chip input: both approximate the same band-limited signal, so they agree at
// every sample, the phase wrap included (a wrong neighbour there put one sample in 16 off
// by hundreds).
TEST(ExactsidChip, InterpolatedResamplingAgreesWithTheFineTableAtEveryPhase) {
  Chip a, b;
  ASSERT_TRUE(exactsid_chip_set_sampling(*a, pal_clock, EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, 44100, 19845, 0.97));
  ASSERT_TRUE(exactsid_chip_set_sampling(*b, pal_clock, EXACTSID_SAMPLE_RESAMPLE_FAST, 44100, 19845, 0.97));
  // A bright sawtooth and a pulse, loud enough that a misplaced window shows.
  for (Chip *c : {&a, &b})
    write_regs(**c, {{0x00, 0x44}, {0x01, 0x2d}, {0x06, 0xf0}, {0x07, 0x11}, {0x08, 0x09}, {0x09, 0x00},
                     {0x0a, 0x08}, {0x0d, 0xf0}, {0x18, 0x0f}, {0x04, 0x21}, {0x0b, 0x41}});
  const std::vector<int16_t> sa = render(*a, 985248), sb = render(*b, 985248);
  ASSERT_EQ(sa.size(), sb.size());
  ASSERT_GT(sa.size(), 40000u);
  // Per phase of the 16-phase table: the largest and the rms difference. The phase of
  // sample k is that of its sample offset, which both chips step alike.
  const int r = a->fir_res;
  ASSERT_EQ(r, 16);
  std::vector<double> sq(r, 0.0), worst(r, 0.0);
  std::vector<int> count(r, 0);
  uint32_t o = 0;
  for (size_t k = 0; k < sa.size(); k++) {
    o = (o + static_cast<uint32_t>(a->cycles_per_sample)) & 0xffff;
    if (k < 2000) continue;  // both filters settled
    const int phase = static_cast<int>((static_cast<uint64_t>(o) * r) >> 16);
    const double d = static_cast<double>(sa[k]) - sb[k];
    sq[phase] += d * d;
    worst[phase] = std::max(worst[phase], std::abs(d));
    count[phase]++;
  }
  for (int ph = 0; ph < r; ph++) {
    SCOPED_TRACE(ph);
    ASSERT_GT(count[ph], 100);
    EXPECT_LT(std::sqrt(sq[ph] / count[ph]), 2.0);
    EXPECT_LE(worst[ph], 12.0);
  }
}

struct Method {
  int method;
  const char *name;
};
const Method methods[] = {{EXACTSID_SAMPLE_FAST, "fast"},
                          {EXACTSID_SAMPLE_INTERPOLATE, "interpolate"},
                          {EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, "resample"},
                          {EXACTSID_SAMPLE_RESAMPLE_FAST, "fast resample"}};

TEST(ExactsidChip, Sawtooth440HzPeaksAt440HzInEverySamplingMethod) {
  for (const Method &m : methods) {
    SCOPED_TRACE(m.name);
    Chip c;
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, m.method, 44100, 19845, 0.97));
    const uint32_t freq = static_cast<uint32_t>(440.0 * (1 << 24) / pal_clock + 0.5);
    write_regs(*c, {{0x00, freq & 0xff}, {0x01, freq >> 8}, {0x05, 0x00}, {0x06, 0xf0}, {0x18, 0x0f}, {0x04, 0x21}});
    render(*c, 20000);
    const std::vector<int16_t> s = render(*c, 67000 * 23);
    ASSERT_GE(s.size(), 65536u);
    EXPECT_NEAR(okra_test::peak_frequency(s, 44100, 50, 20000), 440, 1.0);
  }
}

TEST(ExactsidChip, Pulse1kHzUnderAFilterSweepPeaksAt1kHz) {
  for (const Method &m : methods) {
    SCOPED_TRACE(m.name);
    Chip c;
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, m.method, 44100, 19845, 0.97));
    const uint32_t freq = static_cast<uint32_t>(1000.0 * (1 << 24) / pal_clock + 0.5);
    write_regs(*c, {{0x00, freq & 0xff}, {0x01, freq >> 8}, {0x02, 0x00}, {0x03, 0x08}, {0x05, 0x00},
                    {0x06, 0xf0}, {0x17, 0x81}, {0x18, 0x1f}, {0x04, 0x41}});
    std::vector<int16_t> s;
    // Low-pass cutoff from the top down to about 3.5 kHz on the 6581 curve, a step per
    // 1/50 s.
    for (int step = 0; step < 75; step++) {
      const uint32_t cutoff = 2047 - static_cast<uint32_t>(step) * (2047 - 900) / 74;
      write_regs(*c, {{0x15, cutoff & 7}, {0x16, cutoff >> 3}});
      const std::vector<int16_t> part = render(*c, 19656);
      s.insert(s.end(), part.begin(), part.end());
    }
    ASSERT_GE(s.size(), 65536u);
    EXPECT_NEAR(okra_test::peak_frequency(s, 44100, 50, 20000), 1000, 2.0);
  }
}

std::vector<int16_t> noise_through(bool filtered, int method) {
  Chip c;
  exactsid_chip_set_model(*c, 1);
  EXPECT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, method, 44100, 19845, 0.97));
  // Noise at the highest rate, low-pass at cutoff 1024 (6.5 kHz on the 8580).
  write_regs(*c, {{0x00, 0xff}, {0x01, 0xff}, {0x05, 0x00}, {0x06, 0xf0}, {0x15, 0x00}, {0x16, 0x80},
                  {0x17, filtered ? 0x01u : 0x00u}, {0x18, 0x1f}, {0x04, 0x81}});
  render(*c, 20000);
  return render(*c, 67000 * 23);
}

TEST(ExactsidChip, LowPassAttenuatesAboveItsCutoff) {
  for (int method : {EXACTSID_SAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE}) {
    SCOPED_TRACE(method);
    const std::vector<int16_t> open = noise_through(false, method), low = noise_through(true, method);
    const double open_13k = okra_test::band_energy(open, 44100, 12500, 13500);
    const double low_13k = okra_test::band_energy(low, 44100, 12500, 13500);
    const double open_2k = okra_test::band_energy(open, 44100, 1500, 2500);
    const double low_2k = okra_test::band_energy(low, 44100, 1500, 2500);
    // An octave above the cutoff a two-pole low-pass is about 12 dB down; well below the
    // cutoff it passes.
    EXPECT_GT(10 * std::log10(open_13k / low_13k), 12.0);
    EXPECT_LT(std::fabs(10 * std::log10(open_2k / low_2k)), 3.0);
  }
}

// A 3 kHz sawtooth's ninth harmonic (27 kHz) folds back to 17.1 kHz when sampled at
// 44.1 kHz without a low-pass; the resamplers' FIR removes it.
TEST(ExactsidChip, ResamplingRemovesAliases) {
  double alias_db[4];
  for (const Method &m : methods) {
    Chip c;
    exactsid_chip_enable_filter(*c, false);
    ASSERT_TRUE(exactsid_chip_set_sampling(*c, pal_clock, m.method, 44100, 19845, 0.97));
    const uint32_t freq = static_cast<uint32_t>(3000.0 * (1 << 24) / pal_clock + 0.5);
    write_regs(*c, {{0x00, freq & 0xff}, {0x01, freq >> 8}, {0x05, 0x00}, {0x06, 0xf0}, {0x18, 0x0f}, {0x04, 0x21}});
    render(*c, 20000);
    const std::vector<int16_t> s = render(*c, 67000 * 23);
    const double tone = okra_test::band_energy(s, 44100, 2900, 3100);
    const double alias = okra_test::band_energy(s, 44100, 16900, 17300);
    alias_db[m.method] = 10 * std::log10(tone / (alias + 1e-9));
  }
  // What is left at 17.1 kHz after resampling is mostly the 12-bit staircase of the
  // waveform itself, not the fold.
  EXPECT_LT(alias_db[EXACTSID_SAMPLE_FAST], 30);
  for (int method : {EXACTSID_SAMPLE_RESAMPLE_INTERPOLATE, EXACTSID_SAMPLE_RESAMPLE_FAST}) {
    EXPECT_GT(alias_db[method], 50) << method;
    EXPECT_GT(alias_db[method], alias_db[EXACTSID_SAMPLE_FAST] + 30) << method;
  }
  std::printf("alias suppression dB: fast %.1f interpolate %.1f resample %.1f fast resample %.1f\n", alias_db[0],
              alias_db[1], alias_db[2], alias_db[3]);
}

}  // namespace
