// Start-up and shutdown order of the program.
#include "core/main.hpp"

int console_mode = 0;
int sid_player_mode = 0;
