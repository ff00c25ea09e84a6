// The plain renderers: single size, double size with an optional dark scan line, and
// Scale2x, each once per target depth. A renderer copies a rectangle of a frame buffer
// (one palette index per byte) into a target bitmap through the physical colours.
#pragma once

#include <cstdint>

#include "video/render.hpp"

// (tables, source, target, width, height, source x, source y, target x, target y,
//  source pitch, target pitch); width and height count target pixels. In the 2x2 and
// Scale2x families the target rectangle is in target pixels and the source origin in
// source pixels; an odd target x or y starts in the middle of a doubled pixel or line.
#define RENDER_ARGS                                                                                 \
  const video_render_color_tables_t *color_tab, const uint8_t *src, uint8_t *trg, unsigned int width, \
      unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,       \
      unsigned int pitchs, unsigned int pitcht

void render_1x1_8(RENDER_ARGS);
void render_1x1_16(RENDER_ARGS);
void render_1x1_24(RENDER_ARGS);
void render_1x1_32(RENDER_ARGS);

// doublescan 0: every first line of a pair (even line counter) is physical colour 0.
void render_2x2_8(RENDER_ARGS, unsigned int doublescan);
void render_2x2_16(RENDER_ARGS, unsigned int doublescan);
void render_2x2_24(RENDER_ARGS, unsigned int doublescan);
void render_2x2_32(RENDER_ARGS, unsigned int doublescan);

// Reads one source pixel left and right of the rectangle and one line below it.
void render_scale2x_8(RENDER_ARGS);
void render_scale2x_16(RENDER_ARGS);
void render_scale2x_24(RENDER_ARGS);
void render_scale2x_32(RENDER_ARGS);

#undef RENDER_ARGS
