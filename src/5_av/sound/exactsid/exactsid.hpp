// The ExactSID engine's operations behind the SID glue's engine record
// (`exactsid_engine`, sound/sid_engine.hpp): one chip per sound channel, set up from the
// engine's settings.
#pragma once

#include <cstdint>

#include "sound/sid_engine.hpp"

sid_sound_t *exactsid_open(uint8_t *registers);
int exactsid_init(sid_sound_t *state, int rate, int cycles_per_second);
void exactsid_close(sid_sound_t *state);
uint8_t exactsid_read(sid_sound_t *state, uint16_t reg);
void exactsid_store(sid_sound_t *state, uint16_t reg, uint8_t byte);
void exactsid_reset(sid_sound_t *state, cpu_clock_t clock);
int exactsid_calculate_samples(sid_sound_t *state, int16_t *buffer, int count, int interleave, int *cycles);
void exactsid_prevent_clock_overflow(sid_sound_t *state, cpu_clock_t amount);
char *exactsid_dump_state(sid_sound_t *state);
void exactsid_get_state(sid_sound_t *state, sid_engine_state_t *record);
void exactsid_set_state(sid_sound_t *state, const sid_engine_state_t *record);
