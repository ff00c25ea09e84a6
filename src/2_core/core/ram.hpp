// RAM power-up pattern: the emulated RAM comes up filled with blocks of alternating
// byte values, as real memory chips do. Settings of the component "RAM".
#pragma once

#include <cstddef>
#include <cstdint>

int ram_resources_register(void);
int ram_options_register(void);

// Fills size bytes with the pattern of RAMInitStartValue, RAMInitValueInvert and
// RAMInitPatternInvert.
void ram_fill_powerup_pattern(uint8_t *memory, size_t size);

// The start of the pattern as text: the rows at the block boundaries, "..." for the
// rows between. One buffer, overwritten by the next call.
const char *ram_pattern_preview_text(void);
