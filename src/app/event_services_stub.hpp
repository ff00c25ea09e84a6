// Stand-ins for the services that event playback and net play call in components not
// built yet: the UI's status hooks, the datasette and the attach layer. Every definition
// is weak, so the real component replaces it as soon as it is linked in; each declaration
// goes away with its component.
#pragma once

#include "core/cpu_clock.hpp"

// UI (ui_report_error: platform/platform_stubs.hpp).
void ui_show_status_text(const char *text, int flag);
void ui_event_recording_changed(int on);
void ui_event_playback_changed(int on, const char *version);
void ui_event_time_mark(unsigned int current, unsigned int total);

// Storage: playback of a datasette command (4 bytes), of a tape or disk attach (a name)
// or detach (none or an empty name).
void datasette_replay_command(cpu_clock_t lateness, const void *data);
int tape_apply_event(int unit, const char *name);
int attach_apply_event(int unit, const char *name);
