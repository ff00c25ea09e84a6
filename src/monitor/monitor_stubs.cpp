// Stand-ins for the machine-code monitor; see monitor_stubs.hpp.
#include "monitor/monitor_stubs.hpp"

void mon_stop_output(void) {}
void mon_shutdown(void) {}
