// The PAL emulation renderers. Each family is one template over the bytes per pixel; a
// pixel is stored as the low bytes of its value (little-endian host) through memcpy.
//
// The YUV members keep two line buffers of filtered {luma, U sum, V sum} per window
// position in the render tables (scratch space, so nothing is allocated per call): one
// for the current source line, one for the line above; they swap for every new source
// line. A line of the buffers holds RENDER_PAL_LINE_PIXELS positions, which is five more
// than the source pixels of a span; wider spans are rendered in strips that fit.
#include "video/render_pal.hpp"

#include "video/render_pixel.hpp"

#include <cstring>

#include "video/video_color.hpp"

namespace {

using render_pixel::put;

// Blend index: the colour one line up and one column left picks the row of 16 mixes.
// Frame-buffer bytes are colours 0-15; the masks keep any other byte inside the table.
// `above_left` points one column left of the span on the line above.
inline uint32_t blend(const uint32_t *pc, const uint8_t *cur, const uint8_t *above_left, unsigned int x) {
  return pc[((above_left[x] & 0x0fu) << 4) | (cur[x] & 0x0fu)];
}

// The source line above the given one (the line itself at source line 0).
inline const uint8_t *line_above(const uint8_t *line, unsigned int sy, unsigned int pitchs) {
  return sy == 0 ? line : line - pitchs;
}

template <unsigned BPP>
void pal_1x1(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
             unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
             unsigned int pitchs, unsigned int pitcht) {
  const uint32_t *pc = ct->physical_colors;
  const uint8_t *s = src + ys * pitchs + xs;
  uint8_t *t = trg + yt * pitcht + xt * BPP;
  for (unsigned int y = 0; y < height; y++, s += pitchs, t += pitcht) {
    const uint8_t *a = line_above(s, ys + y, pitchs) - 1;
    uint8_t *p = t;
    for (unsigned int x = 0; x < width; x++, p += BPP) put<BPP>(p, blend(pc, s, a, x));
  }
}

template <unsigned BPP>
void pal_2x2(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
             unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
             unsigned int pitchs, unsigned int pitcht, unsigned int doublescan) {
  if (width == 0) return;
  const uint32_t *pc = ct->physical_colors;
  const uint8_t *s_line = src + ys * pitchs + xs;
  uint8_t *t_line = trg + yt * pitcht + xt * BPP;
  unsigned int sy = ys;
  unsigned int line = 2 * ys + (yt & 1);
  for (unsigned int y = 0; y < height; y++, line++, t_line += pitcht) {
    uint8_t *t = t_line;
    if ((line & 1) || doublescan) {
      const uint8_t *a = line_above(s_line, sy, pitchs) - 1;
      unsigned int x = 0;
      unsigned int w = width;
      if (xt & 1) {  // right half of the first source pixel
        put<BPP>(t, blend(pc, s_line, a, x++));
        t += BPP;
        w--;
      }
      for (; w >= 2; w -= 2, t += 2 * BPP) {
        uint32_t c = blend(pc, s_line, a, x++);
        put<BPP>(t, c);
        put<BPP>(t + BPP, c);
      }
      if (w) put<BPP>(t, blend(pc, s_line, a, x));
    } else {
      uint32_t c = pc[0];
      for (unsigned int x = 0; x < width; x++, t += BPP) put<BPP>(t, c);
    }
    if (line & 1) {
      s_line += pitchs;
      sy++;
    }
  }
}

// YUV family.

// Window positions beyond the source pixels of a span.
constexpr unsigned int extra_positions = 5;
constexpr unsigned int max_span = RENDER_PAL_LINE_PIXELS - extra_positions;

// Chroma only: what the line above contributes (its luma is never read).
void fill_chroma(const video_render_color_tables_t *ct, const uint8_t *win, unsigned int n, int32_t *buf) {
  const int32_t *U = ct->pal_u, *V = ct->pal_v;
  for (unsigned int i = 0; i < n; i++, buf += 3) {
    const uint8_t *p = win + i;
    buf[0] = 0;
    buf[1] = U[p[0]] + U[p[1]] + U[p[2]] + U[p[3]];
    buf[2] = V[p[0]] + V[p[1]] + V[p[2]] + V[p[3]];
  }
}

// Position i filters the source pixels p0..p3 = win[i .. i + 3]; the pixel itself is p2.
void fill_line(const video_render_color_tables_t *ct, const uint8_t *win, unsigned int n, int32_t *buf) {
  const int32_t *A = ct->pal_side, *B = ct->pal_centre, *U = ct->pal_u, *V = ct->pal_v;
  for (unsigned int i = 0; i < n; i++, buf += 3) {
    const uint8_t *p = win + i;
    buf[0] = (B[p[2]] + A[p[1]] + A[p[3]]) >> 8;
    buf[1] = U[p[0]] + U[p[1]] + U[p[2]] + U[p[3]];
    buf[2] = V[p[0]] + V[p[1]] + V[p[2]] + V[p[3]];
  }
}

struct rgb_index_t {
  int32_t r, g, b;
};

// Gamma-table entry of a component value; the tables cover -256 to 511, and a value
// outside (tables built from extreme settings) takes the nearest end.
inline int32_t entry(int32_t v) { return v < -256 ? 0 : v > 511 ? 767 : v + 256; }

inline rgb_index_t indices(const int32_t *cur, const int32_t *above) {
  int32_t y = cur[0];
  int32_t u = (above[1] + cur[1]) >> 3;
  int32_t v = (above[2] + cur[2]) >> 3;
  return {entry((y + v) >> 8), entry((256 * y - 50 * u - 130 * v) >> 16), entry((y + u) >> 8)};
}

struct gamma_t {
  const uint32_t *r, *g, *b;
};
const gamma_t gamma_plain = {video_color_gamma_red, video_color_gamma_green, video_color_gamma_blue};
const gamma_t gamma_shade = {video_color_gamma_red_shade, video_color_gamma_green_shade,
                             video_color_gamma_blue_shade};

inline uint32_t pixel(const gamma_t &gt, rgb_index_t i) { return gt.r[i.r] | gt.g[i.g] | gt.b[i.b]; }

// The pair of line buffers, swapped per source line.
struct line_buffers_t {
  int32_t *cur, *above;
  void swap() {
    int32_t *t = cur;
    cur = above;
    above = t;
  }
};

line_buffers_t buffers_of(const video_render_color_tables_t *ct) {
  return {ct->line_yuv_0, ct->line_yuv_1};
}

template <unsigned BPP>
void palyuv_1x1_strip(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                      unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                      unsigned int pitchs, unsigned int pitcht) {
  const unsigned int n = width + extra_positions;
  const uint8_t *win = src + ys * pitchs + xs - 2;
  uint8_t *t_line = trg + yt * pitcht + xt * BPP;
  line_buffers_t lb = buffers_of(ct);
  fill_chroma(ct, line_above(win, ys, pitchs), n, lb.cur);
  for (unsigned int y = 0; y < height; y++, win += pitchs, t_line += pitcht) {
    lb.swap();
    fill_line(ct, win, n, lb.cur);
    uint8_t *t = t_line;
    for (unsigned int i = 0; i < width; i++, t += BPP) put<BPP>(t, pixel(gamma_plain, indices(lb.cur + 3 * i, lb.above + 3 * i)));
  }
}

template <unsigned BPP>
void palyuv_1x1(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                unsigned int pitchs, unsigned int pitcht) {
  for (unsigned int done = 0; done < width;) {
    unsigned int w = width - done < max_span ? width - done : max_span;
    palyuv_1x1_strip<BPP>(ct, src, trg, w, height, xs + done, ys, xt + done, yt, pitchs, pitcht);
    done += w;
  }
}

// One target line of the double-size YUV renderer from the filled buffers.
template <unsigned BPP>
void palyuv_2x2_draw(const line_buffers_t &lb, const gamma_t &gt, uint8_t *t, unsigned int width, unsigned int xt) {
  const int32_t *cur = lb.cur, *above = lb.above;
  rgb_index_t a = indices(cur, above);
  unsigned int w = width;
  bool second = xt & 1;  // an odd target x starts with the second pixel of the first source pixel
  while (w) {
    if (!second) {
      put<BPP>(t, pixel(gt, a));
      t += BPP;
      w--;
      second = true;
      continue;
    }
    cur += 3;
    above += 3;
    rgb_index_t b = indices(cur, above);
    put<BPP>(t, pixel(gt, {(a.r + b.r) >> 1, (a.g + b.g) >> 1, (a.b + b.b) >> 1}));
    t += BPP;
    w--;
    a = b;
    second = false;
  }
}

template <unsigned BPP>
void palyuv_2x2_strip(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                      unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                      unsigned int pitchs, unsigned int pitcht, unsigned int doublescan) {
  // Source pixels the span covers, plus the window's extra positions.
  const unsigned int n = (width + (xt & 1) + 1) / 2 + extra_positions;
  const uint8_t *win = src + ys * pitchs + xs - 2;
  uint8_t *t_line = trg + yt * pitcht + xt * BPP;
  const uint32_t black = ct->physical_colors[0];
  unsigned int line = 2 * ys + (yt & 1);
  line_buffers_t lb = buffers_of(ct);
  fill_chroma(ct, line_above(win, ys, pitchs), n, lb.cur);
  if (line & 1) {
    // Starting on the second line of a pair: the pair's first line was filtered.
    lb.swap();
    fill_line(ct, win, n, lb.cur);
  }
  for (unsigned int y = 0; y < height; y++, line++, t_line += pitcht) {
    if (!(line & 1)) {
      lb.swap();
      fill_line(ct, win, n, lb.cur);
      palyuv_2x2_draw<BPP>(lb, gamma_plain, t_line, width, xt);
      continue;
    }
    if (doublescan) {
      palyuv_2x2_draw<BPP>(lb, gamma_shade, t_line, width, xt);
    } else {
      uint8_t *t = t_line;
      for (unsigned int x = 0; x < width; x++, t += BPP) put<BPP>(t, black);
    }
    win += pitchs;
  }
}

template <unsigned BPP>
void palyuv_2x2(const video_render_color_tables_t *ct, const uint8_t *src, uint8_t *trg, unsigned int width,
                unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                unsigned int pitchs, unsigned int pitcht, unsigned int doublescan) {
  // Strips end on an even target x, so the next one starts on a whole source pixel.
  while (width) {
    unsigned int w = 2 * max_span - (xt & 1);
    if (w > width) w = width;
    palyuv_2x2_strip<BPP>(ct, src, trg, w, height, xs, ys, xt, yt, pitchs, pitcht, doublescan);
    xs += (w + (xt & 1)) / 2;
    xt += w;
    width -= w;
  }
}

}  // namespace

void render_pal_1x1_8(RENDER_PARAMS) { pal_1x1<1>(RENDER_PASS); }
void render_pal_1x1_16(RENDER_PARAMS) { pal_1x1<2>(RENDER_PASS); }
void render_pal_1x1_24(RENDER_PARAMS) { pal_1x1<3>(RENDER_PASS); }
void render_pal_1x1_32(RENDER_PARAMS) { pal_1x1<4>(RENDER_PASS); }

void render_pal_2x2_8(RENDER_PARAMS, unsigned int doublescan) { pal_2x2<1>(RENDER_PASS, doublescan); }
void render_pal_2x2_16(RENDER_PARAMS, unsigned int doublescan) { pal_2x2<2>(RENDER_PASS, doublescan); }
void render_pal_2x2_24(RENDER_PARAMS, unsigned int doublescan) { pal_2x2<3>(RENDER_PASS, doublescan); }
void render_pal_2x2_32(RENDER_PARAMS, unsigned int doublescan) { pal_2x2<4>(RENDER_PASS, doublescan); }

void render_palyuv_1x1_16(RENDER_PARAMS) { palyuv_1x1<2>(RENDER_PASS); }
void render_palyuv_1x1_32(RENDER_PARAMS) { palyuv_1x1<4>(RENDER_PASS); }
void render_palyuv_2x2_16(RENDER_PARAMS, unsigned int doublescan) { palyuv_2x2<2>(RENDER_PASS, doublescan); }
void render_palyuv_2x2_32(RENDER_PARAMS, unsigned int doublescan) { palyuv_2x2<4>(RENDER_PASS, doublescan); }

const render_pal_family_t render_pal_family = {
    .blend_1x1 = {render_pal_1x1_8, render_pal_1x1_16, render_pal_1x1_24, render_pal_1x1_32},
    .blend_2x2 = {render_pal_2x2_8, render_pal_2x2_16, render_pal_2x2_24, render_pal_2x2_32},
    .yuv_1x1 = {nullptr, render_palyuv_1x1_16, nullptr, render_palyuv_1x1_32},
    .yuv_2x2 = {nullptr, render_palyuv_2x2_16, nullptr, render_palyuv_2x2_32},
};
