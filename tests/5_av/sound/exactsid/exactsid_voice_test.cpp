// ExactSID voice: envelope timing and its delay effects, the oscillator, the noise
// register against an independent bit-array model, waveforms, and the many-cycle steps
// against one-cycle steps.
#include "sound/exactsid/exactsid_voice.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace {

// Reset fills the struct before it is returned by value. Tests that skip the attack/decay write
// count on this leaving attack 0 and the rate counter at 0, so that the first step comes on cycle
// 9 and full level after 2295.
exactsid_envelope_t fresh_envelope() {
  exactsid_envelope_t e;
  exactsid_envelope_reset(e);
  return e;
}

// Steps strictly one cycle at a time, which makes it the reference that the many-cycle step is
// compared with. An n of zero or less does nothing.
void clock_n(exactsid_envelope_t &e, int n) {
  for (int i = 0; i < n; i++) exactsid_envelope_clock(e);
}

// Cycles until the envelope has stepped to the given counter value, at most limit.
int cycles_until(exactsid_envelope_t &e, uint32_t counter, int limit) {
  // The count starts at 1 because the comparison follows the clock, so the result includes the
  // cycle that made the step. A counter that already holds the value at entry is not reported as
  // 0. The -1 on running out matches no expected time.
  for (int t = 1; t <= limit; t++) {
    exactsid_envelope_clock(e);
    if (e.counter == counter) return t;
  }
  return -1;
}

TEST(ExactsidEnvelope, AttackZeroStepsEveryNineCyclesToFullIn2295) {
  exactsid_envelope_t e = fresh_envelope();
  exactsid_envelope_write_attack_decay(e, 0x00);
  // Sustain 15 keeps the decay that follows the attack from pulling the counter away from 255.
  exactsid_envelope_write_sustain_release(e, 0xf0);
  exactsid_envelope_write_control(e, 0x01);
  for (int t = 1; t <= 2295; t++) {
    exactsid_envelope_clock(e);
    // Integer division gives the staircase: cycle 8 expects 0, cycle 9 expects 1, and cycle 2295 =
    // 255 x 9 expects 255.
    ASSERT_EQ(e.counter, static_cast<uint32_t>(t / 9)) << "cycle " << t;
  }
  EXPECT_EQ(e.counter, 255u);
  // The step that reaches 255 also ends the attack, with no extra cycle in between.
  EXPECT_EQ(e.state, EXACTSID_ENV_DECAY_SUSTAIN);
  clock_n(e, 10000);  // sustain 15 holds the counter at full level
  EXPECT_EQ(e.counter, 255u);
}

TEST(ExactsidEnvelope, ReleaseZeroFromFullFreezesAfter756RatePeriods) {
  exactsid_envelope_t e = fresh_envelope();
  exactsid_envelope_write_sustain_release(e, 0xf0);
  exactsid_envelope_write_control(e, 0x01);
  clock_n(e, 2295);
  ASSERT_EQ(e.counter, 255u);
  // The release has to start on a period boundary. A part-used period would shorten its first step
  // and put the exact total below off by a few cycles.
  ASSERT_EQ(e.rate_counter, 0u);
  exactsid_envelope_write_control(e, 0x00);
  // 162 steps of one period to 93, then 39 x 2, 28 x 4, 12 x 8, 8 x 16, 6 x 30.
  int t = 0;
  while (!e.hold_zero && t < 100000) {
    exactsid_envelope_clock(e);
    t++;
  }
  // The terms are steps times exponential period: 255 to 93 is 162 x 1, 93 to 54 is 39 x 2, 54 to
  // 26 is 28 x 4, 26 to 14 is 12 x 8, 14 to 6 is 8 x 16 and 6 to 0 is 6 x 30. That makes 756 rate
  // periods, or 6804 cycles.
  EXPECT_EQ(t, (162 + 78 + 112 + 96 + 128 + 180) * 9);
  EXPECT_EQ(e.counter, 0u);
  clock_n(e, 5000);
  EXPECT_EQ(e.counter, 0u);
}

// Attack and release times against the rate table and the chip's data sheet (ms at
// 1 MHz; the measured rate periods run up to 15 % above the rounded sheet values).
TEST(ExactsidEnvelope, AttackAndReleaseTimesFollowTheRateTable) {
  const double attack_ms[16] = {2, 8, 16, 24, 38, 56, 68, 80, 100, 250, 500, 800, 1000, 3000, 5000, 8000};
  for (uint32_t rate = 0; rate < 16; rate++) {
    SCOPED_TRACE(rate);
    exactsid_envelope_t e = fresh_envelope();
    // The rate goes into the high nibble for the attack and into the low nibble of the other
    // register for the release, so one table entry governs both measurements.
    exactsid_envelope_write_attack_decay(e, rate << 4);
    exactsid_envelope_write_sustain_release(e, 0xf0 | rate);
    exactsid_envelope_write_control(e, 0x01);
    int attack = 0;
    while (e.counter != 255) {
      // Steps of length 1 put the many-cycle function through its shortest case, while the release
      // below uses the plain clock.
      exactsid_envelope_clock_delta(e, 1);
      attack++;
    }
    // The cycle count must match the table exactly; only the comparison in milliseconds has a
    // tolerance. Rate 0 takes 255 x 9 = 2295 cycles, or 2.295 ms against a nominal 2, just inside
    // the 15 %.
    EXPECT_EQ(attack, 255 * static_cast<int>(exactsid_rate_periods[rate]));
    EXPECT_NEAR(attack / 1000.0, attack_ms[rate], attack_ms[rate] * 0.15);
    exactsid_envelope_write_control(e, 0x00);
    int release = 0;
    while (!e.hold_zero) {
      exactsid_envelope_clock(e);
      release++;
    }
    // 756 periods against the 255 of the attack is a ratio of 2.96, which is why three times the
    // attack time serves as the nominal release.
    EXPECT_EQ(release, 756 * static_cast<int>(exactsid_rate_periods[rate]));
    EXPECT_NEAR(release / 1000.0, 3 * attack_ms[rate], 3 * attack_ms[rate] * 0.15);
  }
}

TEST(ExactsidEnvelope, ShorterRateBelowTheCounterWaitsForTheWrap) {
  exactsid_envelope_t e = fresh_envelope();
  exactsid_envelope_write_attack_decay(e, 0xf0);  // attack 15: 31251 cycles per step
  exactsid_envelope_write_control(e, 0x01);
  clock_n(e, 1000);
  ASSERT_EQ(e.rate_counter, 1000u);
  // From 1000 the counter needs 31767 cycles to reach 0x7FFF, one more to wrap to 1 and eight more
  // to reach 9. That is 31776 in all, against the 9 cycles a fresh period would take.
  exactsid_envelope_write_attack_decay(e, 0x00);  // period 9, below the counter
  // The counter runs on to 0x7FFF, wraps to 1 and only then meets 9.
  EXPECT_EQ(cycles_until(e, 1, 40000), 0x7fff - 1000 + 9);
}

TEST(ExactsidEnvelope, ExponentialPeriodSetInTheAttackCarriesIntoTheRelease) {
  exactsid_envelope_t e = fresh_envelope();
  exactsid_envelope_write_control(e, 0x01);
  clock_n(e, 60 * 9);  // attack passes 54, which sets the period to 4
  ASSERT_EQ(e.counter, 60u);
  ASSERT_EQ(e.exp_period, 4u);
  // The falling counter next sets its period at 54, so the 4 stays in force here. Each step takes
  // 36 cycles, where a release coming down from full would pass this level with period 2, in 18.
  exactsid_envelope_write_control(e, 0x00);
  EXPECT_EQ(cycles_until(e, 59, 1000), 4 * 9);
  EXPECT_EQ(cycles_until(e, 58, 1000), 4 * 9);
}

TEST(ExactsidEnvelope, GateOnAtFullLevelWrapsToZeroAndFreezes) {
  exactsid_envelope_t e = fresh_envelope();
  exactsid_envelope_write_sustain_release(e, 0xf0);
  exactsid_envelope_write_control(e, 0x01);
  clock_n(e, 2295);
  exactsid_envelope_write_control(e, 0x00);
  // No cycle runs between the two writes, so the counter is still 255 when the new attack begins.
  // Its first step adds one and overflows the eight bits to 0.
  exactsid_envelope_write_control(e, 0x01);  // before any release step
  clock_n(e, 9);
  EXPECT_EQ(e.counter, 0u);
  EXPECT_TRUE(e.hold_zero);
  clock_n(e, 3000);
  EXPECT_EQ(e.counter, 0u);
  // The freeze lasts until the gate goes off and on again. Nine consecutive cycles contain exactly
  // one match of a nine-cycle period, so the counter reads 1 whatever phase the 3000 frozen cycles
  // left.
  exactsid_envelope_write_control(e, 0x00);
  exactsid_envelope_write_control(e, 0x01);  // the next gate-on attacks again
  clock_n(e, 9);
  EXPECT_EQ(e.counter, 1u);
}

TEST(ExactsidEnvelope, DecayStopsAtTheSustainLevel) {
  exactsid_envelope_t e = fresh_envelope();
  // The sustain nibble fills both halves of the level, so 8 becomes 0x88 = 136. Getting there from
  // 255 takes 119 steps of nine cycles, 1071 in all; the rest of the 200000 cycles shows that the
  // level holds.
  exactsid_envelope_write_sustain_release(e, 0x80);  // level 0x88
  exactsid_envelope_write_control(e, 0x01);
  clock_n(e, 2295 + 200000);
  EXPECT_EQ(e.counter, 0x88u);
}

TEST(ExactsidEnvelope, ManyCycleStepEqualsSingleSteps) {
  std::mt19937 rng(26);
  for (int round = 0; round < 300; round++) {
    exactsid_envelope_t a = fresh_envelope(), b;
    const uint32_t ad = rng() & 0xff, sr = rng() & 0xff;
    exactsid_envelope_write_attack_decay(a, ad);
    exactsid_envelope_write_sustain_release(a, sr);
    // The whole 15-bit range is allowed, so many rounds start with the rate counter already past
    // its period and must go through the wrap.
    a.rate_counter = rng() & 0x7fff;
    a.counter = rng() & 0xff;
    // The copy is taken after the fields are set, so both envelopes start out identical and differ
    // only in how they are stepped.
    b = a;
    for (int op = 0; op < 40; op++) {
      // Roughly one step in four may last up to 69999 cycles, enough for more than two full wraps
      // of the rate counter. The others are 0 to 39 cycles, which includes the empty step.
      const uint32_t n = (rng() % 4 == 0) ? rng() % 70000 : rng() % 40;
      exactsid_envelope_clock_delta(a, n);
      clock_n(b, static_cast<int>(n));
      ASSERT_EQ(a.counter, b.counter) << "round " << round << " op " << op;
      ASSERT_EQ(a.rate_counter, b.rate_counter);
      ASSERT_EQ(a.exp_counter, b.exp_counter);
      ASSERT_EQ(a.exp_period, b.exp_period);
      ASSERT_EQ(a.state, b.state);
      ASSERT_EQ(a.hold_zero, b.hold_zero);
      // Both copies get the same random write after each step, so rates, sustain and gate change
      // at arbitrary phases of the counters.
      const uint32_t v = rng() & 0xff;
      switch (rng() % 3) {
        case 0: exactsid_envelope_write_control(a, v), exactsid_envelope_write_control(b, v); break;
        case 1: exactsid_envelope_write_attack_decay(a, v), exactsid_envelope_write_attack_decay(b, v); break;
        default: exactsid_envelope_write_sustain_release(a, v), exactsid_envelope_write_sustain_release(b, v); break;
      }
    }
  }
}

// Tests rely on a constructed oscillator having frequency 0, pulse width 0 and the noise register
// at 0x7FFFF8, and set only what they need to differ.
exactsid_wave_t fresh_wave() {
  exactsid_wave_t w;
  exactsid_wave_construct(w);
  return w;
}

TEST(ExactsidWave, BasicWaveformsAtTheirPeaks) {
  exactsid_wave_t w = fresh_wave();
  // The sawtooth is the top 12 bits of the 24-bit accumulator, so 0xFFFFFF gives 0xFFF. The
  // triangle takes one bit lower, and 0x7FF800 >> 11 is already 0xFFF.
  w.accumulator = 0xffffff;
  exactsid_wave_write_control(w, 0x20);
  EXPECT_EQ(exactsid_wave_output(w), 0xfffu);
  w.accumulator = 0x7ff800;
  exactsid_wave_write_control(w, 0x10);
  EXPECT_EQ(exactsid_wave_output(w), 0xfffu);
  w.accumulator = 0x800000;  // the triangle folds: 0x800000 gives the same as 0x7FFFFF
  EXPECT_EQ(exactsid_wave_output(w), 0xfffu);
  w.accumulator = 0;
  EXPECT_EQ(exactsid_wave_output(w), 0u);
  // Pulse: high from the pulse width on.
  exactsid_wave_write_pw_lo(w, 0x00);
  // The width becomes 0x800 and is compared with the top 12 accumulator bits: 0x7FF is still low,
  // 0x800 is high.
  exactsid_wave_write_pw_hi(w, 0x08);
  exactsid_wave_write_control(w, 0x40);
  w.accumulator = 0x7fffff;
  EXPECT_EQ(exactsid_wave_output(w), 0u);
  w.accumulator = 0x800000;
  EXPECT_EQ(exactsid_wave_output(w), 0xfffu);
}

TEST(ExactsidWave, TestBitHoldsPulseHighNoiseAndAccumulatorZero) {
  exactsid_wave_t w = fresh_wave();
  exactsid_wave_write_freq_hi(w, 0x40);
  // With the width at 0xF00 an accumulator of 0 would normally give a low pulse, so the high
  // output can only come from the test bit.
  exactsid_wave_write_pw_hi(w, 0x0f);
  w.accumulator = 0x123456;
  exactsid_wave_write_control(w, 0x48);
  for (int i = 0; i < 1000; i++) exactsid_wave_clock(w);
  exactsid_wave_clock_delta(w, 5000);
  EXPECT_EQ(w.accumulator, 0u);
  EXPECT_EQ(exactsid_wave_output(w), 0xfffu);
  exactsid_wave_write_control(w, 0x88);
  EXPECT_EQ(exactsid_wave_output(w), 0u);
  exactsid_wave_write_control(w, 0x80);  // clearing test reloads the noise register
  EXPECT_EQ(w.shift_register, 0x7ffff8u);
}

TEST(ExactsidWave, NoiseCombinedWithAnyOtherWaveformIsSilent) {
  for (uint32_t waveform = 9; waveform < 16; waveform++) {
    exactsid_wave_t w = fresh_wave();
    exactsid_wave_write_control(w, waveform << 4);
    w.accumulator = 0xabcdef;
    // An all-ones register would give noise its largest output, so the 0 must come from combining
    // the waveforms.
    exactsid_wave_set_shift_register(w, 0x7fffff);
    EXPECT_EQ(exactsid_wave_output(w), 0u) << waveform;
  }
}

TEST(ExactsidWave, RingModulationInvertsOnlyTheTriangleWaveforms) {
  exactsid_wave_t source = fresh_wave(), w = fresh_wave();
  exactsid_wave_set_sync_source(w, source);
  source.accumulator = 0x800000;
  w.accumulator = 0x100000;
  exactsid_wave_write_control(w, 0x10);
  // Kept apart from the loop because for waveform 5 the plain output is a table value, from which
  // the triangle index can't be recovered.
  const uint32_t plain_triangle = exactsid_wave_output(w);
  for (uint32_t waveform = 1; waveform < 8; waveform++) {
    exactsid_wave_write_control(w, waveform << 4);
    const uint32_t plain = exactsid_wave_output(w);
    exactsid_wave_write_control(w, (waveform << 4) | 0x04);
    const uint32_t ring = exactsid_wave_output(w);
    if (waveform == 1) {
      EXPECT_EQ(ring, 0xfffu - plain);
    } else if (waveform == 5) {  // pulse width 0: the pulse is high throughout
      // The inversion happens before the table lookup. The plain triangle is 0x200, inverted
      // 0xDFF, so the index is 0x6FF, and the shift by 4 brings the 8-bit entry up to 12 bits.
      EXPECT_EQ(ring, w.wave_pt[(0xfffu - plain_triangle) >> 1] << 4);
    } else {
      EXPECT_EQ(ring, plain) << waveform;
    }
  }
}

// The noise register as 23 separate bits, shifted on every rise of accumulator bit 19,
// with the feedback from bits 22 and 17.
TEST(ExactsidWave, NoiseRegisterFollowsTheBitModelForAMillionCycles) {
  exactsid_wave_t w = fresh_wave();
  exactsid_wave_write_freq_lo(w, 0x37);
  exactsid_wave_write_freq_hi(w, 0x9a);
  exactsid_wave_write_control(w, 0x80);
  std::array<int, 23> bits{};
  for (int i = 0; i < 23; i++) bits[i] = (0x7ffff8 >> i) & 1;
  uint32_t phase = 0;
  const int taps[8] = {22, 20, 16, 13, 11, 7, 4, 2};
  for (int t = 0; t < 1000000; t++) {
    const uint32_t before = phase;
    phase = (phase + 0x9a37) & 0xffffff;
    // The frequency is below 0x80000, so bit 19 can't rise and fall again within one cycle, and
    // comparing before with after catches each rise. It comes about every 26.6 cycles.
    if (!(before & 0x80000) && (phase & 0x80000)) {
      const int feedback = bits[22] ^ bits[17];
      // Runs from the top down so that each bit is read before it is overwritten. The feedback is
      // taken first for the same reason.
      for (int i = 22; i > 0; i--) bits[i] = bits[i - 1];
      bits[0] = feedback;
    }
    exactsid_wave_clock(w);
    uint32_t expect = 0;
    // The eight taps fill output bits 11 down to 4, register bit 22 at the top and bit 2 at the
    // bottom; the low four bits stay 0.
    for (int k = 0; k < 8; k++) expect |= static_cast<uint32_t>(bits[taps[k]]) << (11 - k);
    ASSERT_EQ(exactsid_wave_output(w), expect) << "cycle " << t;
  }
}

TEST(ExactsidWave, CombinedNoiseWritesItsZeroOutputBackAndLocksUp) {
  exactsid_wave_t w = fresh_wave();
  exactsid_wave_write_freq_hi(w, 0xff);
  exactsid_wave_write_control(w, 0x90);  // noise + triangle
  for (int i = 0; i < 100000; i++) exactsid_wave_clock(w);
  EXPECT_EQ(w.shift_register, 0u);
  exactsid_wave_write_control(w, 0x80);  // pure noise stays silent: the register is empty
  for (int i = 0; i < 100000; i++) {
    exactsid_wave_clock(w);
    ASSERT_EQ(exactsid_wave_output(w), 0u);
  }
  exactsid_wave_write_control(w, 0x88);  // only the test bit brings it back
  exactsid_wave_write_control(w, 0x80);
  EXPECT_EQ(w.shift_register, 0x7ffff8u);
  // Pure noise alone never loses bits that way.
  for (int i = 0; i < 100000; i++) exactsid_wave_clock(w);
  EXPECT_NE(w.shift_register, 0u);
}

TEST(ExactsidWave, ManyCycleStepEqualsSingleSteps) {
  std::mt19937 rng(5108);
  for (int round = 0; round < 2000; round++) {
    exactsid_wave_t a = fresh_wave();
    a.accumulator = rng() & 0xffffff;
    exactsid_wave_set_shift_register(a, rng());
    a.freq = (round % 10 == 0) ? 0 : rng() & 0xffff;
    exactsid_wave_write_control(a, (rng() & 0xf0) | (round % 17 == 0 ? 0x08 : 0));
    // A random old flag shows up a step that leaves it standing where single cycles would
    // recompute it.
    a.msb_rising = rng() & 1;
    exactsid_wave_t b = a;
    // At least one cycle, mostly up to 40 and in about a third of the rounds up to 5000.
    const uint32_t n = 1 + ((rng() % 3 == 0) ? rng() % 5000 : rng() % 40);
    exactsid_wave_clock_delta(a, n);
    for (uint32_t i = 0; i < n; i++) exactsid_wave_clock(b);
    ASSERT_EQ(a.accumulator, b.accumulator) << "round " << round;
    ASSERT_EQ(a.shift_register, b.shift_register) << "round " << round;
    ASSERT_EQ(a.msb_rising, b.msb_rising) << "round " << round;
  }
}

TEST(ExactsidWave, FrequencyZeroLeavesStateAndClearsMsbRising) {
  exactsid_wave_t w = fresh_wave();
  w.accumulator = 0x7fffff;
  exactsid_wave_set_shift_register(w, 0x123456);
  w.msb_rising = true;
  exactsid_wave_clock_delta(w, 1000);
  EXPECT_EQ(w.accumulator, 0x7fffffu);
  EXPECT_EQ(w.shift_register, 0x123456u);
  EXPECT_FALSE(w.msb_rising);
}

TEST(ExactsidWave, HardSyncResetsTheDestinationWhenTheSourceMsbRises) {
  exactsid_voice_t v[2];
  exactsid_voice_construct(v[0]);
  exactsid_voice_construct(v[1]);
  exactsid_voice_set_sync_source(v[1], v[0]);  // voice 0 syncs voice 1
  v[0].wave.freq = 0x100;
  // One step of 0x100 takes this to 0x800080, so the top bit rises on the very next clock.
  v[0].wave.accumulator = 0x7fff80;
  v[1].wave.freq = 0x1000;
  v[1].wave.accumulator = 0x400000;
  exactsid_wave_write_control(v[1].wave, 0x22);
  exactsid_wave_clock(v[0].wave);
  exactsid_wave_clock(v[1].wave);
  // Called on the source once both oscillators have been clocked. Were the destination clocked
  // afterwards, it would read 0x1000 instead of 0.
  exactsid_wave_synchronize(v[0].wave);
  EXPECT_TRUE(v[0].wave.msb_rising);
  EXPECT_EQ(v[1].wave.accumulator, 0u);
  // Without the sync bit the destination runs on.
  v[1].wave.accumulator = 0x400000;
  exactsid_wave_write_control(v[1].wave, 0x20);
  v[0].wave.accumulator = 0x7fff80;
  exactsid_wave_clock(v[0].wave);
  exactsid_wave_clock(v[1].wave);
  exactsid_wave_synchronize(v[0].wave);
  EXPECT_EQ(v[1].wave.accumulator, 0x401000u);
}

TEST(ExactsidVoice, OutputUsesTheModelsZeroLevelAndDc) {
  exactsid_voice_t v;
  exactsid_voice_construct(v);
  v.envelope.counter = 0x80;
  exactsid_wave_write_control(v.wave, 0x20);
  v.wave.accumulator = 0x800000;  // sawtooth 0x800
  // The zero level is taken off before the envelope scales the wave, and the DC is added last:
  // 1152 x 128 + 522240 = 669696.
  EXPECT_EQ(exactsid_voice_output(v), (0x800 - 0x380) * 0x80 + 0x7f800);
  exactsid_voice_set_model(v, 1);
  EXPECT_EQ(exactsid_voice_output(v), 0);
}

}  // namespace
