// Stand-ins for core components not built yet; see core_stubs.hpp.
#include "core/core_stubs.hpp"

