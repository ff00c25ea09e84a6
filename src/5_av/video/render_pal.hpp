// The PAL emulation renderers: the picture as a PAL television shows it. The blend
// family mixes each pixel's colour with the one of the line above through a palette of
// 16 x 16 pre-mixed colours (every depth); the YUV family filters luma and chroma per
// pixel and turns them into RGB through the gamma tables (16 and 32 bits only).
#pragma once

#include <cstdint>

#include "video/render.hpp"

// (tables, source, target, width, height, source x, source y, target x, target y,
//  source pitch, target pitch); width and height count target pixels. Every member
// reads the source line above the span (the span's first line itself at source y 0) and
// one pixel left of it; the YUV members read from two pixels left of the span to six
// pixels right of its last pixel. The caller keeps these reads inside the frame buffer.
#define RENDER_PAL_ARGS                                                                               \
  const video_render_color_tables_t *color_tab, const uint8_t *src, uint8_t *trg, unsigned int width, \
      unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,       \
      unsigned int pitchs, unsigned int pitcht

// Target pixel = physical_colors[16 x (source pixel one line up, one column left) + own].
void render_pal_1x1_8(RENDER_PAL_ARGS);
void render_pal_1x1_16(RENDER_PAL_ARGS);
void render_pal_1x1_24(RENDER_PAL_ARGS);
void render_pal_1x1_32(RENDER_PAL_ARGS);

// The line structure of the plain 2x2 renderers: without the double-scan flag the first
// line of each pair is physical colour 0.
void render_pal_2x2_8(RENDER_PAL_ARGS, unsigned int doublescan);
void render_pal_2x2_16(RENDER_PAL_ARGS, unsigned int doublescan);
void render_pal_2x2_24(RENDER_PAL_ARGS, unsigned int doublescan);
void render_pal_2x2_32(RENDER_PAL_ARGS, unsigned int doublescan);

// Luma blurred over three pixels, chroma averaged over four pixels and two lines.
void render_palyuv_1x1_16(RENDER_PAL_ARGS);
void render_palyuv_1x1_32(RENDER_PAL_ARGS);
// The second line of each pair is drawn again with the scan-line shaded gamma tables
// (with the double-scan flag) or in physical colour 0.
void render_palyuv_2x2_16(RENDER_PAL_ARGS, unsigned int doublescan);
void render_palyuv_2x2_32(RENDER_PAL_ARGS, unsigned int doublescan);

#undef RENDER_PAL_ARGS

// The members by depth index (8, 16, 24, 32), for render_set_pal_family.
extern const render_pal_family_t render_pal_family;
