// Stand-ins for core components not built yet; see core_stubs.hpp.
#include "core/core_stubs.hpp"

int netplay_resources_register(void) { return 0; }
void netplay_shutdown(void) {}
