// Combined waveforms; see exactsid_wavetables.hpp.
//
// The model. Each waveform drives the twelve DAC lines through its own selector
// transistors, so with several waveforms selected every line is tied to all of them:
//  - a line reads high only when every selected waveform drives it high (the outputs
//    form a wired AND);
//  - a line that some waveforms drive low also drags its neighbours down through the
//    shared selector network, the more the larger the share of waveforms pulling it low
//    (its low fraction L, 0..1). The drag on line i is
//        D(i) = sum over lower lines j of below_fall^(i-j-1) * L(j)
//             + above * sum over higher lines j of above_fall^(j-i-1) * L(j),
//    and line i reads low once D(i) reaches the threshold. A line read low only by
//    drag drags its neighbours in turn, with the low fraction `cascade`.
//  - the pulse, when selected, drives every line high (a low pulse zeroes the output
//    outside the tables); it still counts in each line's share, so it softens the drag;
//  - with the sawtooth selected the triangle does not fold at the top of the accumulator:
//    its lines carry the accumulator shifted up by one, sawtooth line i - 1 on line i;
//  - on the 6581 the sawtooth's top line stays low whenever it is combined, which halves
//    every combination with the sawtooth (no level above 127) and makes both halves of
//    the sawtooth+triangle tables equal;
//  - the pulse+triangle table is read by the triangle's top eleven bits; its upper half
//    mirrors the lower half, as the folding triangle does over the accumulator.
// The table keeps lines 11..4, the top eight bits the waveform output takes from it.
//
// The five parameters of every combination of each model were fitted by a search
// against the known behaviour of the chips: how many entries of each table are not
// zero (the 6581's pulse+triangle and pulse+sawtooth, whose counts were not at hand,
// kept well below the 8580's), where each table reaches full scale, and single levels
// of the 6581 such as the sawtooth+triangle at the middle of the ramp.
#include "sound/exactsid/exactsid_wavetables.hpp"

#include <array>

namespace {

constexpr int table_size = 4096;

// Fitted model parameters, by model and combination.
struct model_params_t {
  exactsid_combined_params_t st, pt, ps, pst;
};

constexpr model_params_t params_6581 = {
    .st = {0.870482, 1.430385, 0.716767, 2.232911, 0},
    .pt = {0.931221, 0.930422, 0.930693, 1.420576, 0},
    .ps = {0.839223, 0.418764, 0.197855, 0.295158, 0},
    .pst = {0.703443816, 1.424437604, 0.845970134, 0.580154019, 0.003677875},
};

constexpr model_params_t params_8580 = {
    .st = {0.907294, 1.371769, 0.978512, 3.057161, 0},
    .pt = {0.872138, 1.805350, 0.827430, 1.906008, 0},
    .ps = {1.000000, 0.775469, 0.934458, 2.177430, 0},
    .pst = {0.930142, 1.736555, 0.613917, 1.774703, 0},
};

// Two single levels of the 6581's pulse+sawtooth+triangle that the line model does not
// reach (it reads both lines below a low top line as low); they are set as measured.
struct measured_level_t {
  uint32_t index, level;
};
constexpr measured_level_t pst_6581_measured[] = {{1023, 63}, {2031, 32}, {1023 + 2048, 63}, {2031 + 2048, 32}};

uint32_t line_model(uint32_t saw, uint32_t tri, int model, int waveforms, const exactsid_combined_params_t &p) {
  const bool has_tri = waveforms & 1, has_saw = waveforms & 2, has_pulse = waveforms & 4;
  if (has_saw && model == 0) saw &= 0x7ff;
  const int selected = has_tri + has_saw + has_pulse;
  double low[12];
  for (int i = 0; i < 12; i++) {
    int lows = 0;
    if (has_tri && !((tri >> i) & 1)) lows++;
    if (has_saw && !((saw >> i) & 1)) lows++;
    low[i] = static_cast<double>(lows) / selected;
  }
  // Lines read low by drag drag their neighbours in turn (as a low fraction of
  // `cascade`); more lines can only fall, so this settles within twelve rounds.
  uint32_t out = 0;
  for (int round = 0; round < 12; round++) {
    uint32_t next = 0;
    double source[12];
    for (int i = 0; i < 12; i++) source[i] = low[i] > 0 ? low[i] : (round && !((out >> i) & 1) ? p.cascade : 0);
    for (int i = 0; i < 12; i++) {
      if (low[i] > 0) continue;
      double drag = 0, w = 1;
      for (int j = i - 1; j >= 0; j--, w *= p.below_fall) drag += w * source[j];
      w = p.above;
      for (int j = i + 1; j < 12; j++, w *= p.above_fall) drag += w * source[j];
      if (drag < p.threshold) next |= 1u << i;
    }
    if (round && next == out) break;
    out = next;
  }
  return out >> 4;
}

struct tables_t {
  std::array<uint32_t, table_size> st, pt, ps, pst;
};

tables_t build_tables(int model, const model_params_t &mp) {
  tables_t t{};
  exactsid_combined_build(t.st.data(), model, 3, mp.st);
  exactsid_combined_build(t.pt.data(), model, 5, mp.pt);
  exactsid_combined_build(t.ps.data(), model, 6, mp.ps);
  exactsid_combined_build(t.pst.data(), model, 7, mp.pst);
  if (model == 0) {
    for (const measured_level_t &m : pst_6581_measured) t.pst[m.index] = m.level;
  }
  return t;
}

}  // namespace

void exactsid_combined_build(uint32_t *table, int model, int waveforms, const exactsid_combined_params_t &p) {
  if (!(waveforms & 2)) {
    // Triangle without sawtooth: index = triangle >> 1, mirrored over the upper half.
    for (uint32_t x = 0; x < table_size / 2; x++) {
      table[x] = line_model(0, (x << 1) & 0xfff, model, waveforms, p);
      table[table_size - 1 - x] = table[x];
    }
    return;
  }
  for (uint32_t x = 0; x < table_size; x++) table[x] = line_model(x, (x << 1) & 0xfff, model, waveforms, p);
}

const exactsid_combined_tables_t &exactsid_combined_tables(int model) {
  static const tables_t tables[2] = {build_tables(0, params_6581), build_tables(1, params_8580)};
  static const exactsid_combined_tables_t views[2] = {
      {tables[0].st.data(), tables[0].pt.data(), tables[0].ps.data(), tables[0].pst.data()},
      {tables[1].st.data(), tables[1].pt.data(), tables[1].ps.data(), tables[1].pst.data()},
  };
  return views[model == 1 ? 1 : 0];
}
