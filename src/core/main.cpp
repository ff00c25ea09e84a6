// Start-up and shutdown order of the program.
#include "core/main.hpp"
