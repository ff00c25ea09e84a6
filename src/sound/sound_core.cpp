// The absent sound core, in place until a real one is installed.
#include "sound/sound_core.hpp"

#include "base/log.hpp"

namespace {

// Answers the sound core entries with fixed results and logs, on the first call to whichever entry
// comes first, that no core is available. Callers reach the entries through the sound_core
// pointer, which starts at this table and is changed by sound_core_install.
bool told = false;

void say_absent() {
  if (told) return;
  told = true;
  log_warning(LOG_CHANNEL_DEFAULT, "Sound core is not available.");
}

int absent_open(void) {
  say_absent();
  return 1;
}
void absent_close(void) { say_absent(); }
void absent_reset(void) { say_absent(); }
int absent_read(uint16_t, int) {
  say_absent();
  return -1;
}
void absent_store(uint16_t, uint8_t, int) { say_absent(); }
int absent_pending_samples(void) {
  say_absent();
  return 0;
}
sid_sound_t *absent_engine_state(int) {
  say_absent();
  return nullptr;
}
void absent_request(void) { say_absent(); }

const sound_core_t absent_core = {
    .open = absent_open,
    .close = absent_close,
    .reset = absent_reset,
    .read = absent_read,
    .store = absent_store,
    .pending_samples = absent_pending_samples,
    .engine_state = absent_engine_state,
    .engines_changed = absent_request,
    .state_changed = absent_request,
};

}  // namespace

const sound_core_t *sound_core = &absent_core;

// Null puts the absent core back, so the pointer can be called through after an install with
// either argument.
void sound_core_install(const sound_core_t *core) { sound_core = core ? core : &absent_core; }
