// ExactSID filter stages; see exactsid_filter.hpp.
#include "sound/exactsid/exactsid_filter.hpp"

#include <algorithm>
#include <cmath>

namespace {

// Cutoff curves (register value, Hz); the end points are repeated so that every spline
// segment has a neighbour on both sides. The 6581 curve jumps between 1023 and 1024.
const int f0_points_6581[31][2] = {
    {0, 220},      {0, 220},      {128, 230},    {256, 250},    {384, 300},    {512, 420},    {640, 780},
    {768, 1600},   {832, 2300},   {896, 3200},   {960, 4300},   {992, 5000},   {1008, 5400},  {1016, 5700},
    {1023, 6000},  {1023, 6000},  {1024, 4600},  {1024, 4600},  {1032, 4800},  {1056, 5300},  {1088, 6000},
    {1120, 6600},  {1152, 7200},  {1280, 9500},  {1408, 12000}, {1536, 14500}, {1664, 16000}, {1792, 17100},
    {1920, 17700}, {2047, 18000}, {2047, 18000}};

// Same layout for the 8580, with no jump in the middle. The row count, 19, appears again as
// f0_count in set_model and as the + 18 in construct, so adding a point means changing both.
const int f0_points_8580[19][2] = {
    {0, 0},        {0, 0},        {128, 800},    {256, 1600},   {384, 2500},   {512, 3300},   {640, 4100},
    {768, 4800},   {896, 5600},   {1024, 6500},  {1152, 7500},  {1280, 8400},  {1408, 9200},  {1536, 9800},
    {1664, 10500}, {1792, 11000}, {1920, 11700}, {2047, 12500}, {2047, 12500}};

constexpr double pi = 3.1415926535897932385;

}  // namespace

// --- Filter -------------------------------------------------------------------------------

void exactsid_filter_construct(exactsid_filter_t &f) {
  f.enabled = true;
  f.cutoff = f.res = f.filt = f.voice3off = f.hp_bp_lp = f.vol = 0;
  f.vhp = f.vbp = f.vlp = f.vnf = 0;
  // The last pointer names the repeated end point itself, not one past it: the spline stops when
  // p2 reaches it, having just drawn the segment that ends at 2047. Both curves are filled here
  // once, so set_model only switches between them.
  exactsid_filter_spline_interpolate(f0_points_6581, f0_points_6581 + 30, f.f0_6581, 1.0);
  exactsid_filter_spline_interpolate(f0_points_8580, f0_points_8580 + 18, f.f0_8580, 1.0);
  // Must follow the splines, since set_w0 reads the selected curve.
  exactsid_filter_set_model(f, 0);
}

// Any model other than 1 selects the 6581. The cutoff register is kept, but the same value means
// another frequency on the other curve, so w0 and its ceilings are worked out again.
void exactsid_filter_set_model(exactsid_filter_t &f, int model) {
  if (model == 1) {
    f.mixer_dc = 0;
    f.f0 = f.f0_8580;
    f.f0_points = f0_points_8580;
    f.f0_count = 19;
  } else {
    // The 6581's DC offset at the mixer input.
    f.mixer_dc = -454;
    f.f0 = f.f0_6581;
    f.f0_points = f0_points_6581;
    f.f0_count = 31;
  }
  exactsid_filter_set_w0(f);
  exactsid_filter_set_q(f);
}

// Clears registers and integrators but keeps the model and the enabled flag. The derived w0 and
// q_1024_div must follow the cleared registers.
void exactsid_filter_reset(exactsid_filter_t &f) {
  f.cutoff = f.res = f.filt = f.voice3off = f.hp_bp_lp = f.vol = 0;
  f.vhp = f.vbp = f.vlp = f.vnf = 0;
  exactsid_filter_set_w0(f);
  exactsid_filter_set_q(f);
}

// The cutoff has 11 bits: three from here, eight from write_fc_hi. Writing 0x80 high and 7 low
// gives 0x400 + 7 = 1031. The masks keep it within 0..2047, the range of the curves.
void exactsid_filter_write_fc_lo(exactsid_filter_t &f, uint32_t value) {
  f.cutoff = (f.cutoff & 0x7f8) | (value & 0x007);
  exactsid_filter_set_w0(f);
}

void exactsid_filter_write_fc_hi(exactsid_filter_t &f, uint32_t value) {
  f.cutoff = ((value << 3) & 0x7f8) | (f.cutoff & 0x007);
  exactsid_filter_set_w0(f);
}

void exactsid_filter_write_res_filt(exactsid_filter_t &f, uint32_t value) {
  f.res = (value >> 4) & 0x0f;
  exactsid_filter_set_q(f);
  f.filt = value & 0x0f;
}

void exactsid_filter_write_mode_vol(exactsid_filter_t &f, uint32_t value) {
  // Holds 0 or 0x80, not 0 or 1.
  f.voice3off = value & 0x80;
  f.hp_bp_lp = (value >> 4) & 0x07;
  f.vol = value & 0x0f;
}

void exactsid_filter_set_w0(exactsid_filter_t &f) {
  // 1.048576 is 2^20 / 10^6, so w0 is the angle per microsecond in 20-bit fixed point: 1000 Hz
  // gives 6588.
  f.w0 = static_cast<int>(2 * pi * f.f0[f.cutoff] * 1.048576);
  // Above 16 kHz the one-cycle integrators would turn unstable; the many-cycle steps
  // of up to 8 cycles need the lower ceiling of 4 kHz.
  f.w0_ceil_1 = std::min(f.w0, static_cast<int>(2 * pi * 16000 * 1.048576));
  f.w0_ceil_dt = std::min(f.w0, static_cast<int>(2 * pi * 4000 * 1.048576));
}

// 1024 / Q, so that clock_delta can multiply and shift instead of dividing: 1448 at resonance 0,
// 599 at 15.
void exactsid_filter_set_q(exactsid_filter_t &f) { f.q_1024_div = static_cast<int>(1024.0 / (0.707 + 1.0 * f.res / 0x0f)); }

// Holds the inputs constant for n cycles and integrates in steps of at most 8, so 20 cycles run as
// 8, 8 and 4. Routing happens even when the filter is disabled; only the integration is skipped.
void exactsid_filter_clock_delta(exactsid_filter_t &f, int n, int voice1, int voice2, int voice3, int ext_in) {
  const int vi = exactsid_filter_route(f, voice1, voice2, voice3, ext_in);
  if (!f.enabled) return;
  while (n > 0) {
    const int dt = std::min(n, 8);
    // The 20-bit shift is split into 6 here and 14 below. At the ceiling, 26353 * 8 >> 6 = 3294,
    // about 0.2 of the input per step.
    const int64_t w = (static_cast<int64_t>(f.w0_ceil_dt) * dt) >> 6;
    // Both differences come from the old state before either integrator moves; vhp is then rebuilt
    // from the new values.
    const int dvbp = static_cast<int>((w * f.vhp) >> 14);
    const int dvlp = static_cast<int>((w * f.vbp) >> 14);
    f.vbp -= dvbp;
    f.vlp -= dvlp;
    f.vhp = static_cast<int>((static_cast<int64_t>(f.vbp) * f.q_1024_div) >> 10) - f.vlp - vi;
    n -= dt;
  }
}

// Draws a cubic between p1 and p2 for each window of four points, taking the end slopes from the
// neighbours. curve needs an entry for every x up to the last point.
void exactsid_filter_spline_interpolate(const int (*first)[2], const int (*last)[2], int *curve, double step) {
  const int(*p0)[2] = first;
  const int(*p1)[2] = first + 1;
  const int(*p2)[2] = first + 2;
  const int(*p3)[2] = first + 3;
  for (; p2 != last; ++p0, ++p1, ++p2, ++p3) {
    const double x0 = (*p0)[0], y0 = (*p0)[1], x1 = (*p1)[0], y1 = (*p1)[1];
    const double x2 = (*p2)[0], y2 = (*p2)[1], x3 = (*p3)[0], y3 = (*p3)[1];
    // A repeated point has no width, and would divide by zero below. The repeats also break the
    // curve: 1023 to 1024 on the 6581 has them on both sides and becomes a straight line.
    if (x1 == x2) continue;
    double k1, k2;
    if (x0 == x1 && x2 == x3) {
      k1 = k2 = (y2 - y1) / (x2 - x1);
    } else if (x0 == x1) {
      k2 = (y3 - y1) / (x3 - x1);
      // With no neighbour on the left, this slope makes the second derivative zero at x1; the next
      // case does the same at x2.
      k1 = (3 * (y2 - y1) / (x2 - x1) - k2) / 2;
    } else if (x2 == x3) {
      k1 = (y2 - y0) / (x2 - x0);
      k2 = (3 * (y2 - y1) / (x2 - x1) - k1) / 2;
    } else {
      k1 = (y2 - y0) / (x2 - x0);
      k2 = (y3 - y1) / (x3 - x1);
    }
    const double dx = x2 - x1, dy = y2 - y1;
    // Coefficients of the cubic that meets both points with slopes k1 and k2.
    const double a = ((k1 + k2) - 2 * dy / dx) / (dx * dx);
    const double b = ((k2 - k1) / dx - 3 * (x1 + x2) * a) / 2;
    const double c = k1 - (3 * x1 * a + 2 * b) * x1;
    const double d = y1 - ((x1 * a + b) * x1 + c) * x1;
    // Forward differences of the cubic from x1 to x2.
    const double r = step;
    double y = ((a * x1 + b) * x1 + c) * x1 + d;
    double dy1 = (3 * a * (x1 + r) + 2 * b) * x1 * r + ((a * r + b) * r + c) * r;
    double dy2 = (6 * a * (x1 + r) + 2 * b) * r * r;
    const double dy3 = 6 * a * r * r * r;
    // x2 is included, so the next segment writes the shared point again. A step of 1.0 fills every
    // entry; a larger one would leave gaps.
    for (double x = x1; x <= x2; x += r) {
      // A cubic may dip below zero between points, and a frequency must not.
      curve[static_cast<int>(x)] = y < 0 ? 0 : static_cast<int>(y);
      y += dy1;
      dy1 += dy2;
      dy2 += dy3;
    }
  }
}

// --- External filter ----------------------------------------------------------------------

void exactsid_extfilter_construct(exactsid_extfilter_t &f) {
  f.enabled = true;
  f.vlp = f.vhp = f.vo = 0;
  // Low-pass about 16 kHz, high-pass about 16 Hz.
  f.w0hp = 105;
  // 0.1 per cycle in 20-bit fixed point.
  f.w0lp = 104858;
  exactsid_extfilter_set_model(f, 0);
}

// 0x44601 is 280065, and includes the filter's mixer offset as -454 * 15 = -6810, so the two
// constants must change together.
void exactsid_extfilter_set_model(exactsid_extfilter_t &f, int model) {
  // The 6581's DC at the mixer output that the external filter's high-pass takes away:
  // three voices at zero level plus the mixer DC, times full volume.
  f.mixer_dc = model == 1 ? 0 : 0x44601;
}

void exactsid_extfilter_reset(exactsid_extfilter_t &f) { f.vlp = f.vhp = f.vo = 0; }

void exactsid_extfilter_clock_delta(exactsid_extfilter_t &f, int n, int vi) {
  if (!f.enabled) {
    // Passes the input through with the DC subtracted directly, and clears the state so that the
    // filter starts from zero when enabled again.
    f.vlp = f.vhp = 0;
    f.vo = vi - f.mixer_dc;
    return;
  }
  while (n > 0) {
    const int dt = std::min(n, 8);
    // Taken before the state moves, so the output lags the state by one step.
    f.vo = f.vlp - f.vhp;
    // Eight cycles give 3276 / 4096, about 0.8, so a step approaches vi without overshooting.
    const int64_t wlp = (static_cast<int64_t>(f.w0lp) * dt) >> 8;
    const int dvlp = static_cast<int>((wlp * (vi - f.vlp)) >> 12);
    // Shifted once at the end: 105 * 8 is only 840, and an early shift by 8 would leave 3.
    const int dvhp = static_cast<int>((static_cast<int64_t>(f.w0hp) * dt * (f.vlp - f.vhp)) >> 20);
    f.vlp += dvlp;
    f.vhp += dvhp;
    n -= dt;
  }
}
