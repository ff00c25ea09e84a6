// Weak stand-ins for services of components not built yet; see event_services_stub.hpp.
#include "app/event_services_stub.hpp"

#define OKRA_STAND_IN __attribute__((weak))

OKRA_STAND_IN void ui_show_status_text(const char *, int) {}
OKRA_STAND_IN void ui_event_recording_changed(int) {}
OKRA_STAND_IN void ui_event_playback_changed(int, const char *) {}
OKRA_STAND_IN void ui_event_time_mark(unsigned int, unsigned int) {}

OKRA_STAND_IN void datasette_replay_command(cpu_clock_t, const void *) {}
OKRA_STAND_IN int tape_apply_event(int, const char *) { return -1; }
OKRA_STAND_IN int attach_apply_event(int, const char *) { return -1; }
