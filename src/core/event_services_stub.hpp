// Stand-ins for the services that event playback and net play call in components not
// built yet: the UI's error box and status hooks, the speed control's clock and pacing,
// the datasette and the attach layer. Every definition is weak, so the real component
// replaces it as soon as it is linked in; each declaration goes away with its component.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// UI.
void ui_report_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void ui_show_status_text(const char *text, int flag);
void ui_event_recording_changed(int on);
void ui_event_playback_changed(int on, const char *version);
void ui_event_time_mark(unsigned int current, unsigned int total);

// Speed control.
double speed_refresh_rate(void);
uint32_t speed_time_usec(void);
void speed_reset_sync(void);

// Storage: playback of a datasette command (4 bytes), of a tape or disk attach (a name)
// or detach (none or an empty name).
void datasette_replay_command(cpu_clock_t lateness, const void *data);
int tape_apply_event(int unit, const char *name);
int attach_apply_event(int unit, const char *name);
