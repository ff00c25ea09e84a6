// ExactSID filter stages: the chip's programmable filter (routing, a two-integrator
// state-variable filter with cutoff and resonance, mode selection, mixer DC, master
// volume) and the external filter (the fixed low-pass and high-pass of the circuit
// around the chip). Integer fixed point per cycle; only w0 and 1 / Q are computed in
// floating point, when their registers change.
//
// w0 is an angular frequency in radians per second times 1.048576 (2^20 / 10^6), so
// that w0 * V >> 20 is the change of V over the 1 us one cycle lasts.
#pragma once

#include <cstdint>

struct exactsid_filter_t {
  bool enabled;
  uint32_t cutoff;     // 11 bits, $D415-$D416
  uint32_t res;        // 4 bits, $D417
  uint32_t filt;       // 4 bits: voice 1, voice 2, voice 3, external input
  uint32_t voice3off;  // 0 or 0x80, $D418
  uint32_t hp_bp_lp;   // 3 bits: 1 low-pass, 2 band-pass, 4 high-pass
  uint32_t vol;        // 4 bits
  int mixer_dc;

  int vhp, vbp, vlp, vnf;  // high-pass, band-pass, low-pass, unfiltered sum
  int w0, w0_ceil_1, w0_ceil_dt;
  int q_1024_div;          // 1024 / Q

  int f0_6581[2048];  // cutoff curves in Hz by cutoff register value
  int f0_8580[2048];
  const int *f0;
  const int (*f0_points)[2];
  int f0_count;
};

struct exactsid_extfilter_t {
  bool enabled;
  int mixer_dc;
  int vlp, vhp, vo;
  int w0lp, w0hp;
};

void exactsid_filter_construct(exactsid_filter_t &f);
void exactsid_filter_set_model(exactsid_filter_t &f, int model);
void exactsid_filter_reset(exactsid_filter_t &f);
void exactsid_filter_write_fc_lo(exactsid_filter_t &f, uint32_t value);
void exactsid_filter_write_fc_hi(exactsid_filter_t &f, uint32_t value);
void exactsid_filter_write_res_filt(exactsid_filter_t &f, uint32_t value);
void exactsid_filter_write_mode_vol(exactsid_filter_t &f, uint32_t value);
void exactsid_filter_set_w0(exactsid_filter_t &f);
void exactsid_filter_set_q(exactsid_filter_t &f);
void exactsid_filter_clock_delta(exactsid_filter_t &f, int n, int voice1, int voice2, int voice3, int ext_in);
// Fills curve[x] for the points' x range from a cubic spline through the points; the
// first and last points must be repeated.
void exactsid_filter_spline_interpolate(const int (*first)[2], const int (*last)[2], int *curve, double step);

void exactsid_extfilter_construct(exactsid_extfilter_t &f);
void exactsid_extfilter_set_model(exactsid_extfilter_t &f, int model);
void exactsid_extfilter_reset(exactsid_extfilter_t &f);
void exactsid_extfilter_clock_delta(exactsid_extfilter_t &f, int n, int vi);

// The per-cycle arithmetic works on plain values, so that the chip can keep the
// integrator states in registers while it runs many cycles (exactsid_chip.cpp), and the
// one-cycle forms below apply it to the fields.

// Splits the inputs into the filter input (returned) and the unfiltered sum; with the
// filter off everything goes unfiltered and the integrators are cleared.
inline int exactsid_filter_route_values(bool enabled, uint32_t filt, uint32_t voice3off, int voice1, int voice2,
                                        int voice3, int ext_in, int &vhp, int &vbp, int &vlp, int &vnf) {
  voice1 >>= 7;
  voice2 >>= 7;
  voice3 = (voice3off && !(filt & 0x04)) ? 0 : voice3 >> 7;
  ext_in >>= 7;
  if (!enabled) {
    vnf = voice1 + voice2 + voice3 + ext_in;
    vhp = vbp = vlp = 0;
    return 0;
  }
  int vi = 0, nf = 0;
  (filt & 1 ? vi : nf) += voice1;
  (filt & 2 ? vi : nf) += voice2;
  (filt & 4 ? vi : nf) += voice3;
  (filt & 8 ? vi : nf) += ext_in;
  vnf = nf;
  return vi;
}

// One cycle of the two integrators with the one-cycle w0.
inline void exactsid_filter_integrate(int64_t w, int q_1024_div, int vi, int &vhp, int &vbp, int &vlp) {
  const int dvbp = static_cast<int>((w * vhp) >> 20);
  const int dvlp = static_cast<int>((w * vbp) >> 20);
  vbp -= dvbp;
  vlp -= dvlp;
  vhp = static_cast<int>((static_cast<int64_t>(vbp) * q_1024_div) >> 10) - vlp - vi;
}

inline int exactsid_filter_mix(bool enabled, uint32_t hp_bp_lp, int vol, int mixer_dc, int vhp, int vbp, int vlp,
                               int vnf) {
  if (!enabled) return (vnf + mixer_dc) * vol;
  int vf;
  switch (hp_bp_lp) {
    default:
    case 0: vf = 0; break;
    case 1: vf = vlp; break;
    case 2: vf = vbp; break;
    case 3: vf = vlp + vbp; break;
    case 4: vf = vhp; break;
    case 5: vf = vlp + vhp; break;
    case 6: vf = vbp + vhp; break;
    case 7: vf = vlp + vbp + vhp; break;
  }
  return (vnf + vf + mixer_dc) * vol;
}

inline void exactsid_extfilter_step(bool enabled, int mixer_dc, int w0lp, int w0hp, int vi, int &vlp, int &vhp,
                                    int &vo) {
  if (!enabled) {
    vlp = vhp = 0;
    vo = vi - mixer_dc;
    return;
  }
  const int dvlp = static_cast<int>((static_cast<int64_t>(w0lp >> 8) * (vi - vlp)) >> 12);
  const int dvhp = static_cast<int>((static_cast<int64_t>(w0hp) * (vlp - vhp)) >> 20);
  vo = vlp - vhp;
  vlp += dvlp;
  vhp += dvhp;
}

inline int exactsid_filter_route(exactsid_filter_t &f, int voice1, int voice2, int voice3, int ext_in) {
  return exactsid_filter_route_values(f.enabled, f.filt, f.voice3off, voice1, voice2, voice3, ext_in, f.vhp, f.vbp,
                                      f.vlp, f.vnf);
}

inline void exactsid_filter_clock(exactsid_filter_t &f, int voice1, int voice2, int voice3, int ext_in) {
  const int vi = exactsid_filter_route(f, voice1, voice2, voice3, ext_in);
  if (!f.enabled) return;
  exactsid_filter_integrate(f.w0_ceil_1, f.q_1024_div, vi, f.vhp, f.vbp, f.vlp);
}

inline int exactsid_filter_output(const exactsid_filter_t &f) {
  return exactsid_filter_mix(f.enabled, f.hp_bp_lp, static_cast<int>(f.vol), f.mixer_dc, f.vhp, f.vbp, f.vlp, f.vnf);
}

inline void exactsid_extfilter_clock(exactsid_extfilter_t &f, int vi) {
  exactsid_extfilter_step(f.enabled, f.mixer_dc, f.w0lp, f.w0hp, vi, f.vlp, f.vhp, f.vo);
}
