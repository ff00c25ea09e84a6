// FastSID: the table-driven SID engine (`SidEngine` 0). One sample at a time from 32-bit
// phase accumulators stepped at the sample rate, precomputed waveform tables, a 32-bit
// envelope with exponential segments and a floating-point filter per voice. It is not
// cycle-based: it makes as many samples as it is asked for and ignores the cycle count.
// Its record is fastsid_engine (sound/sid_engine.hpp).
#pragma once

#include <cstdint>

struct fastsid_state_t;

// One voice; the three form a ring (previous, next) for sync and ring modulation.
struct fastsid_voice_t {
  fastsid_state_t *s;
  fastsid_voice_t *vprev;
  fastsid_voice_t *vnext;
  int nr;
  uint32_t f;   // phase accumulator: one period is 2^32
  uint32_t fs;  // frequency register x clock ratio, added once per sample
  uint8_t noise;
  uint32_t adsr;  // envelope value 0..0x7FFFFFFF, compared as signed
  int32_t adsrs;  // envelope step
  int32_t adsrz;  // envelope target
  uint8_t sync;
  uint8_t filter;
  uint8_t update;
  uint8_t gateflip;
  uint8_t adsrm;  // FASTSID_ENV_*
  uint8_t attack, decay, sustain, release;
  uint8_t *d;   // the voice's seven registers in the state's register file
  uint32_t rv;  // noise shift register, 23 bits kept in the low bits
  const uint16_t *wt;
  uint32_t wtpf;  // wave position offset
  uint32_t wtl;   // wave shift: 20 for waveforms, 31 for none, 0 for noise
  uint16_t wtr[2];  // ring modulation: 0, and 0 or 0x7FFF
  int8_t filt_io;
  float filt_low;
  float filt_ref;
};

enum { FASTSID_ENV_ATTACK, FASTSID_ENV_DECAY, FASTSID_ENV_SUSTAIN, FASTSID_ENV_RELEASE, FASTSID_ENV_IDLE };

struct fastsid_state_t {
  fastsid_voice_t v[3];
  uint8_t d[32];
  uint8_t has3;  // voice 3 audible
  uint8_t vol;
  uint32_t adrs[16];  // envelope step per attack/decay/release nibble
  uint32_t sz[16];    // sustain level per nibble
  uint32_t speed1;    // clock ratio: cycles per second x 256 / rate
  uint8_t update;
  uint8_t newsid;  // 8580
  uint8_t laststore;
  uint8_t laststorebit;
  uint32_t laststoreclk;
  int emulatefilter;
  float filter_dy;
  float filter_res_dy;
  uint8_t filter_type;
  uint8_t filter_curr_type;
  uint16_t filter_value;  // cutoff, 11 bits
};

// The envelope time table (ms for the full range) and the exponential thresholds.
extern const int fastsid_env_times[16];
extern const uint32_t fastsid_exp_thresholds[6];

// The shared tables, for tests: index 0-4095 (pulse tables 0-8191).
const uint16_t *fastsid_wave_table(int waveform);
