// Stand-ins for the video side of start-up; see video_stubs.hpp.
#include "video/video_stubs.hpp"

int gfxoutput_resources_register(void) { return 0; }
int gfxoutput_options_register(void) { return 0; }
int gfxoutput_register_drivers(void) { return 0; }
int gfxoutput_init(void) { return 0; }
void palette_init(void) {}
void screenshot_init(void) {}
void gfxoutput_shutdown(void) {}
