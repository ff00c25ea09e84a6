// ExactSID filter and external filter: cutoff curves at the table points, w0 ceilings,
// 1 / Q, routing and mode rules, the disabled stages.
#include "sound/exactsid/exactsid_filter.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the integer filter arithmetic by comparing fields of a bare filter record with numbers
// worked out by hand. Each filter test takes a fresh record from make_filter, sets it up through
// the same register writes a program would use, clocks it and reads the state or output. Model 0
// gives the 6581 and model 1 the 8580. The external filter tests construct their own records,
// because that stage is separate and has its own model and enable flag.
std::unique_ptr<exactsid_filter_t> make_filter(int model = 0) {
  auto f = std::make_unique<exactsid_filter_t>();
  exactsid_filter_construct(*f);
  exactsid_filter_set_model(*f, model);
  return f;
}

// Splits an 11-bit cutoff over the two registers: 2047 becomes 7 in the low one and 255 in the
// high one.
void set_cutoff(exactsid_filter_t &f, uint32_t cutoff) {
  exactsid_filter_write_fc_lo(f, cutoff & 7);
  exactsid_filter_write_fc_hi(f, cutoff >> 3);
}

TEST(ExactsidFilter, CutoffCurvesPassThroughTheirPoints) {
  auto f = make_filter();
  const struct {
    const int *curve;
    int x, hz;
  } rows[] = {{f->f0_6581, 0, 220},     {f->f0_6581, 1023, 6000}, {f->f0_6581, 1024, 4600},
              {f->f0_6581, 2047, 18000}, {f->f0_6581, 768, 1600},  {f->f0_6581, 1536, 14500},
              {f->f0_8580, 0, 0},        {f->f0_8580, 1024, 6500}, {f->f0_8580, 2047, 12500},
              {f->f0_8580, 512, 3300}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.x);
    EXPECT_NEAR(r.curve[r.x], r.hz, 1);
  }
  EXPECT_EQ(f->f0_6581[0], 220);
  EXPECT_EQ(f->f0_6581[1023], 6000);
  EXPECT_EQ(f->f0_6581[1024], 4600);
  EXPECT_EQ(f->f0_8580[0], 0);
  // Between the points the curves rise smoothly (the 6581's step at 1024 aside).
  for (int x = 1; x < 2048; x++) {
    if (x == 1024) continue;
    ASSERT_GE(f->f0_8580[x], f->f0_8580[x - 1]) << x;
    // Unlike the 8580 curve, this one may dip by up to 2 Hz between neighbours.
    ASSERT_GE(f->f0_6581[x] + 2, f->f0_6581[x - 1]) << x;
  }
}

TEST(ExactsidFilter, W0ClampsToTheCeilingsAndQFollowsResonance) {
  auto f = make_filter();
  set_cutoff(*f, 2047);  // 18 kHz
  // 1.048576 is 2^20 / 1000000, so w0 is radians per microsecond in 20-bit fixed point. It stays
  // unclamped; only the two ceiling fields are limited.
  EXPECT_EQ(f->w0, static_cast<int>(2 * 3.1415926535897932385 * f->f0_6581[2047] * 1.048576));
  EXPECT_EQ(f->w0_ceil_1, 105414);
  EXPECT_EQ(f->w0_ceil_dt, 26353);
  set_cutoff(*f, 0);
  // About 1449, below both ceilings, so w0_ceil_1 must equal w0.
  EXPECT_EQ(f->w0, static_cast<int>(2 * 3.1415926535897932385 * 220 * 1.048576));
  EXPECT_EQ(f->w0_ceil_1, f->w0);
  exactsid_filter_write_res_filt(*f, 0x00);
  // The field is 1024 / Q truncated: Q near 0.707 gives 1448, and 1.707 at resonance 15 gives 599.
  EXPECT_EQ(f->q_1024_div, 1448);
  exactsid_filter_write_res_filt(*f, 0xf0);
  EXPECT_EQ(f->q_1024_div, 599);
}

TEST(ExactsidFilter, Cutoff0OnThe8580HoldsTheIntegrators) {
  auto f = make_filter(1);
  set_cutoff(*f, 0);
  EXPECT_EQ(f->w0, 0);
  exactsid_filter_write_res_filt(*f, 0x01);
  f->vbp = 1234;
  f->vlp = -567;
  // Steps of 128 raise the input by 1 after its shift by 7. The last one counts: 112672 >> 7 =
  // 880, so vhp ends at 1744 + 567 - 880 = 1431.
  for (int i = 0; i < 100; i++) exactsid_filter_clock(*f, 100000 + i * 128, 0, 0, 0);
  EXPECT_EQ(f->vbp, 1234);
  EXPECT_EQ(f->vlp, -567);
  // High-pass = bp / Q - lp - input, following the input.
  EXPECT_EQ(f->vhp, (1234 * 1448 >> 10) + 567 - ((100000 + 99 * 128) >> 7));
}

TEST(ExactsidFilter, RoutingModesVolumeAndVoice3Off) {
  // Voices arrive scaled by 128, so the filter sees 1000, 2000 and 4000. The 454 subtracted in the
  // table is the 6581 mixer's DC, which is multiplied by the volume too.
  const int v1 = 1000 << 7, v2 = 2000 << 7, v3 = 4000 << 7;
  struct Row {
    const char *name;
    uint32_t res_filt, mode_vol;
    bool enabled;
    int expect;  // output with all filter states 0 after one step from rest
  };
  // One cycle from rest: bp and lp stay 0, hp = -filter input.
  const Row rows[] = {
      {"unfiltered", 0x00, 0x0f, true, (7000 - 454) * 15},
      {"mode 0 silences routed voices", 0x01, 0x0f, true, (6000 - 454) * 15},
      {"high-pass of voice 1", 0x01, 0x4f, true, (6000 - 1000 - 454) * 15},
      {"volume 0", 0x07, 0x70, true, 0},
      {"voice 3 off while unrouted", 0x00, 0x8f, true, (3000 - 454) * 15},
      {"voice 3 off while routed", 0x04, 0xcf, true, (3000 - 4000 - 454) * 15},
      {"disabled ignores mode and routing", 0x07, 0x0a, false, (7000 - 454) * 10},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    // A new record per row keeps the integrators at 0, as the expected values assume.
    auto f = make_filter();
    f->enabled = r.enabled;
    exactsid_filter_write_res_filt(*f, r.res_filt);
    exactsid_filter_write_mode_vol(*f, r.mode_vol);
    exactsid_filter_clock(*f, v1, v2, v3, 0);
    EXPECT_EQ(exactsid_filter_output(*f), r.expect);
    exactsid_filter_clock_delta(*f, 0, v1, v2, v3, 0);
  }
}

TEST(ExactsidFilter, SilentVoicesStillGiveTheVolumeStep) {
  for (bool enabled : {true, false}) {
    auto f = make_filter();
    f->enabled = enabled;
    exactsid_filter_write_mode_vol(*f, 0x1f);
    exactsid_filter_clock(*f, 0, 0, 0, 0);
    const int loud = exactsid_filter_output(*f);
    exactsid_filter_write_mode_vol(*f, 0x10);
    // The output applies the volume when it is read, so no clock is needed: -454 * 15 = -6810
    // becomes 0.
    EXPECT_NE(loud, exactsid_filter_output(*f));
  }
}

TEST(ExactsidExtfilter, DisabledPassesTheInputLessTheMixerDc) {
  exactsid_extfilter_t e;
  exactsid_extfilter_construct(e);
  e.enabled = false;
  exactsid_extfilter_clock(e, 300000);
  EXPECT_EQ(e.vo, 300000 - 280065);
  exactsid_extfilter_clock_delta(e, 20, 100);
  EXPECT_EQ(e.vo, 100 - 280065);
  // The 8580 has no mixer DC to take off, so 5 comes through unchanged.
  exactsid_extfilter_set_model(e, 1);
  exactsid_extfilter_clock(e, 5);
  EXPECT_EQ(e.vo, 5);
}

TEST(ExactsidExtfilter, HighPassRemovesMostOfAConstantInput) {
  exactsid_extfilter_t a, b;
  exactsid_extfilter_construct(a);
  exactsid_extfilter_construct(b);
  for (int i = 0; i < 2000000; i++) exactsid_extfilter_clock(a, 300000);
  // Both loops cover 2000000 cycles. Longer steps truncate to 0 later, so b must settle nearer to
  // zero, within 1248 instead of 9986.
  for (int i = 0; i < 250000; i++) exactsid_extfilter_clock_delta(b, 8, 300000);
  // The integer high-pass stops moving once its step truncates to 0: below
  // 2^20 / 105 for one cycle, 2^20 / (105 * 8) for eight.
  EXPECT_LT(std::abs(a.vo), (1 << 20) / 105 + 1);
  EXPECT_LT(std::abs(b.vo), (1 << 20) / (105 * 8) + 1);
}

}  // namespace
