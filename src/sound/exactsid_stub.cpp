// Stand-in for the ExactSID engine until it is built: opening says once that the engine
// is not available and gives no state, so the sound core reports that it cannot open
// the SID engine. The other operations are never reached without a state.
#include "base/log.hpp"
#include "sound/sid_engine.hpp"

namespace {

sid_sound_t *absent_open(uint8_t *) {
  static bool told = false;
  if (!told) log_warning(LOG_CHANNEL_DEFAULT, "ExactSID engine is not available.");
  told = true;
  return nullptr;
}
int absent_init(sid_sound_t *, int, int) { return 0; }
void absent_close(sid_sound_t *) {}
uint8_t absent_read(sid_sound_t *, uint16_t) { return 0; }
void absent_store(sid_sound_t *, uint16_t, uint8_t) {}
void absent_reset(sid_sound_t *, cpu_clock_t) {}
int absent_calculate_samples(sid_sound_t *, int16_t *, int, int, int *) { return 0; }
void absent_prevent_clock_overflow(sid_sound_t *, cpu_clock_t) {}
char *absent_dump_state(sid_sound_t *) { return nullptr; }
void absent_get_state(sid_sound_t *, sid_engine_state_t *) {}
void absent_set_state(sid_sound_t *, const sid_engine_state_t *) {}

}  // namespace

const sid_engine_t exactsid_engine = {
    .open = absent_open,
    .init = absent_init,
    .close = absent_close,
    .read = absent_read,
    .store = absent_store,
    .reset = absent_reset,
    .calculate_samples = absent_calculate_samples,
    .prevent_clock_overflow = absent_prevent_clock_overflow,
    .dump_state = absent_dump_state,
    .get_state = absent_get_state,
    .set_state = absent_set_state,
};
