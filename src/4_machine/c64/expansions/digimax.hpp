// The Digimax: a four-channel 8-bit DAC driven through four registers in I/O-1 or I/O-2
// (base $DE00-$DFE0 in steps of $20) or through the userport (base $DD00: CIA 2 port B
// carries the sample, port A bits 3-2 choose the channel). Its channels are added to the
// first SID's output by the table-driven engine; with ExactSID it is silent.
#pragma once

#include <cstdint>

// ---- Settings `DIGIMAX`, `DIGIMAXbase` and their options
int digimax_resources_register(void);
int digimax_options_register(void);

// How the Digimax reaches the sound core (filled by the application): a read of sound
// register 32 + n brings the sound up to now and answers register n (-1 while sound is
// off); a store of 32 + n sets channel n in step with the samples.
struct digimax_sound_access_t {
  int (*read)(uint16_t addr, int chip);
  void (*store)(uint16_t addr, uint8_t byte, int chip);
};
extern digimax_sound_access_t digimax_sound_access;
extern const digimax_sound_access_t digimax_sound_access_absent;

// ---- The computer's side
uint8_t digimax_read(uint16_t reg);              // register 0-3
void digimax_store(uint16_t reg, uint8_t value); // register 0-3
void digimax_userport_store(uint16_t addr, uint8_t value);  // every CIA 2 store

// ---- The sound side: registers 0-3 as the computer stored them, channels as they sound
void digimax_sound_init(void);
uint8_t digimax_sound_read(uint16_t reg);
void digimax_sound_store(uint16_t reg, uint8_t value);
void digimax_sound_reset(void);
// Adds the channels to n samples at 0, interleave, 2 * interleave, ...; engine_exact
// is 1 when the cycle-based engine computed them (then nothing is added).
void digimax_sound_mix(int16_t *buffer, int n, int interleave, int engine_exact);
