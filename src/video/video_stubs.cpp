// The video side of start-up and shutdown; see video_stubs.hpp.
#include "video/video_stubs.hpp"

int gfxoutput_init(void) {
  gfxoutput_open_log();
  return 0;
}

void gfxoutput_shutdown(void) { gfxoutput_free_drivers(); }
