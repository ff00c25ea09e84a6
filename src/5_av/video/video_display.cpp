// The absent form of the record; see video_display.hpp.
#include "video/video_display.hpp"

#include "base/log.hpp"
#include "video/video_chip.hpp"

namespace {

// Answers for the display until a real one is installed, so that callers need no null checks on
// the entries. The calls that expect something of a display go through say_absent, which shares
// this flag so that the message is logged once, and then report failure where they have a result.
bool said = false;

// Says once, at the first use, that no display is installed.
void say_absent() {
  if (!said) log_message(LOG_CHANNEL_DEFAULT, "Video: no display installed.");
  said = true;
}

void absent_canvas_init(canvas_t *) { say_absent(); }

canvas_t *absent_canvas_create(canvas_t *, unsigned int *, unsigned int *) {
  say_absent();
  return nullptr;
}

// Silent, since no canvas was ever created through this record.
void absent_canvas_destroy(canvas_t *) {}

void absent_canvas_fit_mode(canvas_t *) { say_absent(); }

int absent_canvas_set_palette(canvas_t *, palette_t *) {
  say_absent();
  return -1;
}

int absent_canvas_refresh(canvas_t *, unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                          unsigned int) {
  say_absent();
  return -1;
}

int absent_resize_active_canvas(void) {
  say_absent();
  return -1;
}

int absent_set_border_color(canvas_t *, int) {
  say_absent();
  return -1;
}

// Without a display there are no fullscreen devices.
void absent_chip_info_init(video_chip_info_t *info) {
  say_absent();
  info->platform.num_fullscreen_devices = 0;
  info->platform.default_fullscreen_device = nullptr;
}

// Returns success without a message, so that registering settings can go on without a display.
int absent_resources_register(void) { return 0; }

}  // namespace

constexpr video_display_t video_display_absent = {
    .canvas_init = absent_canvas_init,
    .canvas_create = absent_canvas_create,
    .canvas_destroy = absent_canvas_destroy,
    .canvas_fit_mode = absent_canvas_fit_mode,
    .canvas_set_palette = absent_canvas_set_palette,
    .canvas_refresh = absent_canvas_refresh,
    .resize_active_canvas = absent_resize_active_canvas,
    .set_border_color = absent_set_border_color,
    .chip_info_init = absent_chip_info_init,
    .resources_register = absent_resources_register,
};

// A changeable copy: entries replaced here leave video_display_absent intact, so the absent form
// can be put back by assignment.
video_display_t video_display = video_display_absent;
