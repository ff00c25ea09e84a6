// The user-event sink; see event_sink.hpp.
#include "core/event_sink.hpp"

namespace {

int answer_no(void) { return 0; }
void drop_event(unsigned int, const void *, size_t) {}
void drop_image(unsigned int, const char *, int) {}
void drop_queued_image(unsigned int, const char *) {}

}  // namespace

event_sink_t event_sink = {
    .replay_on = answer_no,
    .capture = drop_event,
    .capture_image = drop_image,
    .netplay_active = answer_no,
    .netplay_connected = answer_no,
    .netplay_queue = drop_event,
    .netplay_queue_image = drop_queued_image,
};

void event_sink_install(const event_sink_t *entries) {
  if (entries->replay_on != nullptr) event_sink.replay_on = entries->replay_on;
  if (entries->capture != nullptr) event_sink.capture = entries->capture;
  if (entries->capture_image != nullptr) event_sink.capture_image = entries->capture_image;
  if (entries->netplay_active != nullptr) event_sink.netplay_active = entries->netplay_active;
  if (entries->netplay_connected != nullptr) event_sink.netplay_connected = entries->netplay_connected;
  if (entries->netplay_queue != nullptr) event_sink.netplay_queue = entries->netplay_queue;
  if (entries->netplay_queue_image != nullptr) event_sink.netplay_queue_image = entries->netplay_queue_image;
}
