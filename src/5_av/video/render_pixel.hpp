// What the renderer families share: storing one pixel and the common parameter list of
// their exported entry points.
#pragma once

#include <cstdint>
#include <cstring>

namespace render_pixel {

// A pixel is the low BPP bytes of its value (little-endian host), stored through memcpy
// so no store is type-punned or misaligned.
template <unsigned BPP>
inline void put(uint8_t *t, uint32_t c) {
  std::memcpy(t, &c, BPP);
}

}  // namespace render_pixel

// (tables, source, target, width, height, source x, source y, target x, target y, source
// pitch, target pitch) of every renderer, and passing them on unchanged.
#define RENDER_PARAMS                                                                                  \
  const video_render_color_tables_t *color_tab, const uint8_t *src, uint8_t *trg, unsigned int width,  \
      unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,        \
      unsigned int pitchs, unsigned int pitcht
#define RENDER_PASS color_tab, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht
