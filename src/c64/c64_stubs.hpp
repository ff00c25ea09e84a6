// Stand-ins for the C64 machine glue that the core calls before the machine itself is
// built (the machine's life-cycle hooks of c64/c64.hpp and the few below). Each goes
// away when the machine provides the real operation.
#pragma once

#include "c64/c64.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"

// The SID player loader's options ("-sidtune"), registered by the machine in that mode.
int psid_options_register(void);

