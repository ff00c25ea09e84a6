// Stand-ins for the C64 machine glue; see c64_stubs.hpp. Without a machine there are
// no settings, the initialisation succeeds and resets change nothing.
#include "c64/c64_stubs.hpp"

void c64_bus_set_virtual_devices(int flag) { (void)flag; }

int c64_machine_resources_register(void) { return 0; }
int c64_machine_options_register(void) { return 0; }
void c64_machine_resources_release(void) {}
void c64_chips_setup(void) {}
int c64_machine_init(void) { return 0; }
void c64_machine_reset(void) {}
void c64_machine_shutdown(void) {}
void c64_vicii_powerup(void) {}

void c64mem_power_on_fill(void) {}
void c64mem_build_tables(void) {}
void c64_video_render_init(void) {}
