// Stand-ins for the sound core; see sound_stubs.hpp.
#include "sound/sound_stubs.hpp"

void sound_close(void) {}
