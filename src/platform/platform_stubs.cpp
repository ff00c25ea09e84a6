// Weak stand-ins for services of components not built yet; see platform_stubs.hpp.
#include "platform/platform_stubs.hpp"

#include <cstdarg>

#include "base/lib.hpp"
#include "base/log.hpp"

#define OKRA_STAND_IN __attribute__((weak))

OKRA_STAND_IN int statusbar_enabled(void) { return 0; }
OKRA_STAND_IN void statusbar_show_speed(double, double, int) {}
OKRA_STAND_IN void statusbar_set_auto(int) {}
OKRA_STAND_IN void statusbar_forget_targets(void) {}
OKRA_STAND_IN void statusbar_add_target(void *) {}
OKRA_STAND_IN void statusbar_set_width(int) {}
OKRA_STAND_IN void statusbar_alloc_colors(int) {}
OKRA_STAND_IN void statusbar_show(void) {}

OKRA_STAND_IN void ui_main_menu(int) {}
OKRA_STAND_IN void ui_set_warp_led(int) {}
OKRA_STAND_IN void ui_update_keyboard_leds(void) {}
// No dialog exists yet: the report goes to the log.
OKRA_STAND_IN void ui_report_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // The finished text goes through "%s" because a percent sign in it, say from a file name, would
  // otherwise be read as a format.
  log_error(LOG_CHANNEL_DEFAULT, "%s", text);
  mem_free(text);
}

OKRA_STAND_IN void fliplist_attach_step(unsigned int, int) {}
OKRA_STAND_IN void fliplist_append_current(unsigned int) {}
OKRA_STAND_IN void fliplist_drop_entry(unsigned int, const char *) {}
OKRA_STAND_IN void datasette_command(int) {}

OKRA_STAND_IN int sound_flush(int) { return 0; }
OKRA_STAND_IN void sound_set_relative_speed(int) {}
OKRA_STAND_IN void sound_set_warp(int) {}
