// Stand-ins for the machine-code monitor's hooks used by start-up, shutdown and the
// platform's Ctrl-C handler, until the monitor is built.
#pragma once

// Ends the listing in progress (called from the SIGINT handler: sets a flag only).
void mon_stop_output(void);
// Frees the monitor at shutdown.
void mon_shutdown(void);
