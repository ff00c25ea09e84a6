// Weak stand-ins for services of components not built yet; see event_services_stub.hpp.
#include "core/event_services_stub.hpp"

#include <sys/time.h>

#include <cstdarg>

#include "c64/c64.hpp"
#include "core/lib.hpp"
#include "core/log.hpp"

// A weak definition yields at link time to an ordinary one of the same name, without a
// duplicate-symbol error.
#define OKRA_STAND_IN __attribute__((weak))

// No dialog exists yet: the report goes to the log.
OKRA_STAND_IN void ui_report_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char *text = mem_vsprintf(fmt, ap);
  va_end(ap);
  // The finished text goes through "%s" so that a percent sign in it is not read as another
  // conversion.
  log_error(LOG_CHANNEL_DEFAULT, "%s", text);
  mem_free(text);
}
OKRA_STAND_IN void ui_show_status_text(const char *, int) {}
OKRA_STAND_IN void ui_event_recording_changed(int) {}
OKRA_STAND_IN void ui_event_playback_changed(int, const char *) {}
OKRA_STAND_IN void ui_event_time_mark(unsigned int, unsigned int) {}

OKRA_STAND_IN double speed_refresh_rate(void) {
  // Until the machine timing holds a positive rate, 50.0 keeps the result above zero.
  return c64_machine_timing.frames_per_second > 0 ? c64_machine_timing.frames_per_second : 50.0;
}
OKRA_STAND_IN uint32_t speed_time_usec(void) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  // The product needs 64 bits; the cast keeps the low 32, so 5000 s gives 705032704 and the value
  // wraps about every 71.6 minutes.
  return static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec));
}
OKRA_STAND_IN void speed_reset_sync(void) {}

OKRA_STAND_IN void datasette_replay_command(cpu_clock_t, const void *) {}
OKRA_STAND_IN int tape_apply_event(int, const char *) { return -1; }
OKRA_STAND_IN int attach_apply_event(int, const char *) { return -1; }
