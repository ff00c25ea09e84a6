// Program start-up. The mode flags console_mode and sid_player_mode live with the
// command line (core/cmdline.hpp).
#pragma once

// The whole start-up; returns -1 when it fails, else does not return while the machine
// runs.
int program_start(int argc, char **argv);
