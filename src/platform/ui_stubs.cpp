// Stand-ins for the text UI, display and console hooks; see ui_stubs.hpp.
#include "platform/ui_stubs.hpp"

int ui_resources_register(void) { return 0; }
int ui_options_register(void) { return 0; }

int ui_init_late(int argc, char **argv) {
  (void)argc;
  (void)argv;
  return 0;
}
int ui_init(void) { return 0; }
int doscon_init(void) { return 0; }
void ui_init_finish(void) {}

int ui_ask_jam_action(const char *fmt, ...) {
  (void)fmt;
  return 1;
}

void doscon_close_all(void) {}
void ui_shutdown(void) {}
void ui_resources_release(void) {}
