// The cycle counter type every emulated CPU and chip counts in.
#pragma once

#include <cstdint>

// Unsigned 32-bit cycle count; all comparisons are unsigned. The clock guard keeps the
// counters far below the top, so all ones can mean "never".
typedef uint32_t cpu_clock_t;

constexpr cpu_clock_t CLOCK_MAX = 0xffffffffu;
