// Stand-ins for core components not built yet; see core_stubs.hpp.
#include "core/core_stubs.hpp"

int event_resources_register(void) { return 0; }
int event_options_register(void) { return 0; }
void event_setup(void) {}
int event_replay_on(void) { return 0; }
void event_capture(unsigned int type, const void *data, size_t size) {
  (void)type;
  (void)data;
  (void)size;
}
void event_machine_reset_hook(void) {}
void event_release(void) {}

int netplay_resources_register(void) { return 0; }
void netplay_shutdown(void) {}
