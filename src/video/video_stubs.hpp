// The video side of start-up and shutdown as the start-up order calls it: the graphics
// output drivers, palettes and screenshots.
#pragma once

#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

// Log channel of the graphics output layer. Result 0.
int gfxoutput_init(void);
// Frees the graphics output driver list.
void gfxoutput_shutdown(void);
