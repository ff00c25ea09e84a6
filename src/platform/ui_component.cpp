// The absent form of the record; see ui_component.hpp.
#include "platform/ui_component.hpp"

#include <cstdarg>

#include "base/lib.hpp"
#include "base/log.hpp"

namespace {

// Fills the table of UI entry points with functions that do nothing, report success or write to
// the log, so callers can go through ui_component without testing an entry for null. The two
// variadic functions at the end format their arguments into a heap string, hand it to whatever
// entry the table holds at that moment, and free it. The table in use is a writable copy of the
// constant one, so entries can be swapped at run time and put back. The flag here is shared by the
// entries that announce the absence, so whichever is called first writes the single log line.
bool said = false;

// Says once that the text UI is not there, when something asks for it: the menu, the JAM
// question or the text UI's own start. Start-up steps, the status bar and the hooks that
// only keep the UI informed have nothing to say.
void say_absent() {
  if (!said) log_message(LOG_CHANNEL_DEFAULT, "Text UI: not available.");
  said = true;
}

int absent_resources_register(void) {
  return 0;
}

int absent_options_register(void) {
  return 0;
}

int absent_init_late(int, char **) {
  return 0;
}

int absent_init(void) {
  say_absent();
  return 0;
}

int absent_console_init(void) {
  return 0;
}

void absent_init_finish(void) {
}

// The question itself is dropped, not logged; the answer is 1 whatever it says.
int absent_ask_jam_action(const char *) {
  say_absent();
  return 1;
}

void absent_console_close_all(void) {
}

void absent_shutdown(void) {
}

void absent_resources_release(void) {
}

int absent_statusbar_enabled(void) {
  return 0;
}

void absent_statusbar_show_speed(double, double, int) {
}

void absent_statusbar_set_auto(int) {
}

void absent_statusbar_forget_targets(void) {
}

void absent_statusbar_add_target(void *) {
}

void absent_statusbar_set_width(int) {
}

void absent_statusbar_alloc_colors(int) {
}

void absent_statusbar_show(void) {
}

void absent_main_menu(int) {
  say_absent();
}

void absent_set_warp_led(int) {
}

void absent_update_keyboard_leds(void) {
}

// The text goes in as an argument, so a percent sign inside it is printed and not read as a
// format.
void absent_report_error(const char *text) {
  log_error(LOG_CHANNEL_DEFAULT, "%s", text);
}

void absent_show_status_text(const char *, int) {
}

void absent_event_recording_changed(int) {
}

void absent_event_playback_changed(int, const char *) {
}

void absent_event_time_mark(unsigned int, unsigned int) {
}

}  // namespace

constexpr ui_component_t ui_component_absent = {
    .resources_register = absent_resources_register,
    .options_register = absent_options_register,
    .init_late = absent_init_late,
    .init = absent_init,
    .console_init = absent_console_init,
    .init_finish = absent_init_finish,
    .ask_jam_action = absent_ask_jam_action,
    .console_close_all = absent_console_close_all,
    .shutdown = absent_shutdown,
    .resources_release = absent_resources_release,
    .statusbar_enabled = absent_statusbar_enabled,
    .statusbar_show_speed = absent_statusbar_show_speed,
    .statusbar_set_auto = absent_statusbar_set_auto,
    .statusbar_forget_targets = absent_statusbar_forget_targets,
    .statusbar_add_target = absent_statusbar_add_target,
    .statusbar_set_width = absent_statusbar_set_width,
    .statusbar_alloc_colors = absent_statusbar_alloc_colors,
    .statusbar_show = absent_statusbar_show,
    .main_menu = absent_main_menu,
    .set_warp_led = absent_set_warp_led,
    .update_keyboard_leds = absent_update_keyboard_leds,
    .report_error = absent_report_error,
    .show_status_text = absent_show_status_text,
    .event_recording_changed = absent_event_recording_changed,
    .event_playback_changed = absent_event_playback_changed,
    .event_time_mark = absent_event_time_mark,
};

// The source is a compile-time constant, so the table is already filled before any static
// initialiser of the program runs.
ui_component_t ui_component = ui_component_absent;

void ui_report_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // The entry only borrows the string, which is freed right after the call; one that wants it
  // later must copy it.
  ui_component.report_error(text);
  mem_free(text);
}

int ui_ask_jam_action(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // Held in a local so that the text can be freed before returning.
  const int answer = ui_component.ask_jam_action(text);
  mem_free(text);
  return answer;
}
