// Every test, benchmark and fuzzer program draws on the platform's display, as start-up
// installs it: without a window system that is the headless screen in memory the tests
// read back. A test of the absent display puts video_display_absent in itself.
#include "platform/vga.hpp"
#include "video/video_display.hpp"

namespace {

const bool installed = (video_display = vga_display, true);

}  // namespace
