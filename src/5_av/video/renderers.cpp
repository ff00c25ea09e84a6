// The plain renderers. Each family is one template over the bytes per pixel; a pixel is
// the low bytes of its physical colour (little-endian host), stored through memcpy so no
// store is type-punned or misaligned.
#include "video/renderers.hpp"

#include "video/render_pixel.hpp"

#include <cstring>

namespace {

using render_pixel::put;

// Copies the rectangle pixel for pixel. The source offset counts one byte per pixel and the target
// offset BPP bytes, while both pitches are bytes per line. Nothing is clipped here, so the caller
// keeps both rectangles inside their buffers.
template <unsigned BPP>
void render_1x1(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                unsigned int pitchs, unsigned int pitcht) {
  const uint32_t *pc = ct->physical_colors;
  const uint8_t *s = src + ys * pitchs + xs;
  uint8_t *t = trg + yt * pitcht + xt * BPP;
  for (unsigned int y = 0; y < height; y++, s += pitchs, t += pitcht) {
    uint8_t *p = t;
    for (unsigned int x = 0; x < width; x++, p += BPP) put<BPP>(p, pc[s[x]]);
  }
}

// Walks the target pixel by pixel and line by line, because the rectangle may begin or end in the
// middle of a doubled pixel or line. The source position follows from the parity of the target
// position.
template <unsigned BPP>
void render_2x2(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                unsigned int pitchs, unsigned int pitcht, unsigned int doublescan) {
  // With an odd xt, a zero width would still store one pixel and then wrap w below zero.
  if (width == 0) return;
  const uint32_t *pc = ct->physical_colors;
  const uint8_t *s_line = src + ys * pitchs + xs;
  uint8_t *t_line = trg + yt * pitcht + xt * BPP;
  unsigned int line = 2 * ys + (yt & 1);
  for (unsigned int y = 0; y < height; y++, line++, t_line += pitcht) {
    uint8_t *t = t_line;
    if ((line & 1) || doublescan) {
      const uint8_t *s = s_line;
      unsigned int w = width;
      // For xt 3 and width 4 this stores one half pixel, the loop stores one full pair, and the
      // last store adds the left half of a third source pixel.
      if (xt & 1) {  // right half of the first source pixel
        put<BPP>(t, pc[*s++]);
        t += BPP;
        w--;
      }
      for (; w >= 2; w -= 2, t += 2 * BPP) {
        uint32_t c = pc[*s++];
        put<BPP>(t, c);
        put<BPP>(t + BPP, c);
      }
      if (w) put<BPP>(t, pc[*s]);
    } else {
      uint32_t c = pc[0];
      for (unsigned int x = 0; x < width; x++, t += BPP) put<BPP>(t, c);
    }
    // The source moves on after the lower half, even if the upper half was drawn dark.
    if (line & 1) s_line += pitchs;
  }
}

// Each target pixel is one quarter of a source pixel. It takes the colour of its side neighbour if
// the vertical neighbour on its own side matches and both opposite neighbours differ; otherwise it
// keeps the source colour.
template <unsigned BPP>
void render_scale2x(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                    unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                    unsigned int pitchs, unsigned int pitcht) {
  const uint32_t *pc = ct->physical_colors;
  uint8_t *t_line = trg + yt * pitcht + xt * BPP;
  unsigned int line = 2 * ys + (yt & 1);
  unsigned int sy = ys;
  for (unsigned int y = 0; y < height; y++, line++, t_line += pitcht) {
    const uint8_t *cur = src + sy * pitchs;
    const uint8_t *above = sy == 0 ? cur : cur - pitchs;
    const uint8_t *below = cur + pitchs;
    const uint8_t *vert = (line & 1) ? below : above;
    const uint8_t *vert_opp = (line & 1) ? above : below;
    unsigned int x = xs;
    unsigned int right_half = xt & 1;
    uint8_t *t = t_line;
    for (unsigned int i = 0; i < width; i++, t += BPP) {
      const uint8_t *c = cur + x;
      // Colours are compared, not indices, so two indices with the same physical colour count as
      // equal.
      uint32_t e = pc[c[0]];
      uint32_t left = pc[c[-1]], right = pc[c[1]];
      uint32_t h = right_half ? right : left;
      uint32_t h_opp = right_half ? left : right;
      uint32_t v = pc[vert[x]], v_opp = pc[vert_opp[x]];
      // With left and above 5, right 2 and below 3, the upper left quarter becomes 5, while the
      // upper right keeps e because 2 differs from 5.
      put<BPP>(t, (h == v && h != h_opp && h != v_opp) ? h : e);
      if (right_half) x++;
      right_half ^= 1;
    }
    if (line & 1) sy++;
  }
}

}  // namespace

void render_1x1_8(RENDER_PARAMS) { render_1x1<1>(RENDER_PASS); }
void render_1x1_16(RENDER_PARAMS) { render_1x1<2>(RENDER_PASS); }
void render_1x1_24(RENDER_PARAMS) { render_1x1<3>(RENDER_PASS); }
void render_1x1_32(RENDER_PARAMS) { render_1x1<4>(RENDER_PASS); }

void render_2x2_8(RENDER_PARAMS, unsigned int doublescan) { render_2x2<1>(RENDER_PASS, doublescan); }
void render_2x2_16(RENDER_PARAMS, unsigned int doublescan) { render_2x2<2>(RENDER_PASS, doublescan); }
void render_2x2_24(RENDER_PARAMS, unsigned int doublescan) { render_2x2<3>(RENDER_PASS, doublescan); }
void render_2x2_32(RENDER_PARAMS, unsigned int doublescan) { render_2x2<4>(RENDER_PASS, doublescan); }

void render_scale2x_8(RENDER_PARAMS) { render_scale2x<1>(RENDER_PASS); }
void render_scale2x_16(RENDER_PARAMS) { render_scale2x<2>(RENDER_PASS); }
void render_scale2x_24(RENDER_PARAMS) { render_scale2x<3>(RENDER_PASS); }
void render_scale2x_32(RENDER_PARAMS) { render_scale2x<4>(RENDER_PASS); }
