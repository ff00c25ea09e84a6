// Readers that report every line they take (flip lists, palettes, images) would fill the
// fuzzer's output: their log goes to /dev/null. Call after the settings are registered
// and given their factory values.
#pragma once

#include <cstdlib>

#include "base/log.hpp"
#include "core/resources.hpp"

namespace okra_fuzz {

inline void quiet_log() {
  if (resource_assign_string("LogFileName", "/dev/null") < 0 || log_init() < 0) std::abort();
}

}  // namespace okra_fuzz
