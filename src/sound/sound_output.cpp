// The absent form of the record; see sound_output.hpp.
#include "sound/sound_output.hpp"

#include "base/log.hpp"

namespace {

bool said = false;

// Says once, at the first frame end, that there is no sound output.
void say_absent() {
  if (!said) log_message(LOG_CHANNEL_DEFAULT, "Sound: output not available.");
  said = true;
}

int absent_flush(int) {
  say_absent();
  return 0;
}

void absent_set_relative_speed(int) {
}

void absent_set_warp(int) {
}

void absent_close(void) {
}

}  // namespace

constexpr sound_output_t sound_output_absent = {
    .flush = absent_flush,
    .set_relative_speed = absent_set_relative_speed,
    .set_warp = absent_set_warp,
    .close = absent_close,
};

sound_output_t sound_output = sound_output_absent;
