// Stand-ins for core components not built yet whose hooks start-up, resets and shutdown
// call: ROM sets, event recording, net play registration. Each goes away with its component.
#pragma once

#include <cstddef>

#include "app/event.hpp"   // event recording exists now; kept for the callers of these stand-ins
#include "app/netplay.hpp"  // net play exists now; kept for the callers of these stand-ins
#include "core/romset.hpp"  // ROM sets exist now; kept for the callers of these stand-ins

