// Stand-ins for core components not built yet whose hooks start-up, resets and shutdown
// call: ROM sets, event recording, net play registration. Each goes away with its component.
#pragma once

#include <cstddef>

#include "core/romset.hpp"  // ROM sets exist now; kept for the callers of these stand-ins

int event_resources_register(void);
int event_options_register(void);
void event_setup(void);
// 1 while an event history is replayed.
int event_replay_on(void);
// Records a user event (type, data) while recording.
void event_capture(unsigned int type, const void *data, size_t size);
void event_machine_reset_hook(void);
void event_release(void);

int netplay_resources_register(void);
// Disconnects a peer first, then frees the settings.
void netplay_shutdown(void);
