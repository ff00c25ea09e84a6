// The user-event sink; see event_sink.hpp.
#include "core/event_sink.hpp"

#include "base/log.hpp"

namespace {

bool recording_said = false;
bool netplay_said = false;
int no_replay(void) {
  log_component_absent(&recording_said, "Event recording");
  return 0;
}
void no_capture(unsigned int, const void *, size_t) { log_component_absent(&recording_said, "Event recording"); }
void no_capture_image(unsigned int, const char *, int) { log_component_absent(&recording_said, "Event recording"); }
int no_netplay(void) {
  log_component_absent(&netplay_said, "Net play");
  return 0;
}
void no_netplay_queue(unsigned int, const void *, size_t) { log_component_absent(&netplay_said, "Net play"); }
void no_netplay_image(unsigned int, const char *) { log_component_absent(&netplay_said, "Net play"); }

}  // namespace

constexpr event_sink_t event_sink_absent = {
    .replay_on = no_replay,
    .capture = no_capture,
    .capture_image = no_capture_image,
    .netplay_active = no_netplay,
    .netplay_connected = no_netplay,
    .netplay_queue = no_netplay_queue,
    .netplay_queue_image = no_netplay_image,
};
event_sink_t event_sink = event_sink_absent;

void event_sink_install(const event_sink_t *entries) {
  if (entries->replay_on != nullptr) event_sink.replay_on = entries->replay_on;
  if (entries->capture != nullptr) event_sink.capture = entries->capture;
  if (entries->capture_image != nullptr) event_sink.capture_image = entries->capture_image;
  if (entries->netplay_active != nullptr) event_sink.netplay_active = entries->netplay_active;
  if (entries->netplay_connected != nullptr) event_sink.netplay_connected = entries->netplay_connected;
  if (entries->netplay_queue != nullptr) event_sink.netplay_queue = entries->netplay_queue;
  if (entries->netplay_queue_image != nullptr) event_sink.netplay_queue_image = entries->netplay_queue_image;
}
