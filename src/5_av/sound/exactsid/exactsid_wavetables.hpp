// Combined waveforms of the SID: the levels the chip's waveform DAC sees when more than
// one of triangle, sawtooth and pulse is selected, for both chip models. Built once, at
// first use, from the line model in exactsid_wavetables.cpp.
#pragma once

#include <cstdint>

struct exactsid_combined_tables_t {
  const uint32_t *st;   // sawtooth+triangle, by accumulator >> 12
  const uint32_t *pt;   // pulse+triangle, by triangle >> 1 (the upper half mirrors it)
  const uint32_t *ps;   // pulse+sawtooth, by accumulator >> 12
  const uint32_t *pst;  // pulse+sawtooth+triangle, by accumulator >> 12
};

// The four tables of model 0 (6581) or 1 (8580); 4096 entries of 8-bit levels each.
const exactsid_combined_tables_t &exactsid_combined_tables(int model);

// Parameters of the line model for one combination.
struct exactsid_combined_params_t {
  double below_fall;  // drag of a low line on the lines above it: 1 on the next, times this per line
  double above;       // drag of a low line on the line just below it
  double above_fall;  // fall of that drag per further line down
  double threshold;   // a line whose drag reaches this reads low
  double cascade;     // low fraction of a line read low only by drag, as a drag source
};

// One table of the model: waveforms is a mask of 1 triangle, 2 sawtooth, 4 pulse.
void exactsid_combined_build(uint32_t *table, int model, int waveforms, const exactsid_combined_params_t &p);
