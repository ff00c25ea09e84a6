// Renderer choice per call, from the render mode, the depth, the size settings and the
// PAL emulation settings.
#include "video/render.hpp"

#include <cstring>

#include "video/render_pal.hpp"
#include "video/renderers.hpp"
#include "video/video_color.hpp"

namespace {

// Turns a rectangle of palette-indexed pixels into target pixels in two steps. render_dispatch
// goes by the render mode: it either copies 1x1 itself or calls one of two replaceable function
// pointers. The dispatchers installed there turn the depth into an index and pick a renderer from
// a table. Both pointers start null, so their modes draw nothing until an install or set function
// has run. They and the PAL family are shared by all configurations.
render_mode_func_t pal_function = nullptr;
render_mode_func_t mode5_function = nullptr;
// The PAL emulation renderers (render_pal.cpp) from the start.
render_pal_family_t pal_family = render_pal_family;

// Depth index 0..3 for 8, 16, 24, 32; -1 for any other depth.
int depth_index(unsigned int depth) {
  // The result indexes four-entry tables, so both dispatchers return on -1 before any lookup.
  switch (depth) {
    case 8: return 0;
    case 16: return 1;
    case 24: return 2;
    case 32: return 3;
    default: return -1;
  }
}

// Entries follow the order of depth_index; reordering one without the other would write pixels of
// the wrong size.
const render_func_t plain_1x1[4] = {render_1x1_8, render_1x1_16, render_1x1_24, render_1x1_32};
const render_scan_func_t plain_2x2[4] = {render_2x2_8, render_2x2_16, render_2x2_24, render_2x2_32};
const render_func_t scale2x[4] = {render_scale2x_8, render_scale2x_16, render_scale2x_24, render_scale2x_32};

template <unsigned BPP>
void copy_1x1(const uint32_t *pc, const uint8_t *src, uint8_t *trg, unsigned int width, unsigned int height,
              unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
              unsigned int pitcht) {
  // Source pixels are one byte each, so xs is added as is, while xt is scaled: at 3 bytes per
  // pixel, xt 10 starts 30 bytes into the line.
  const uint8_t *s = src + ys * pitchs + xs;
  uint8_t *t = trg + yt * pitcht + xt * BPP;
  // Copying exactly BPP bytes keeps a 24-bit pixel from spilling into its neighbour and needs no
  // alignment of the target.
  for (unsigned int y = 0; y < height; y++, s += pitchs, t += pitcht)
    for (unsigned int x = 0; x < width; x++) std::memcpy(t + x * BPP, &pc[s[x]], BPP);
}

}  // namespace

// Other fields, such as scale2x and the PAL tables, keep their values. Mode 0 matches no case in
// render_dispatch, so nothing is drawn until a mode is set.
void render_config_reset(render_config_t *config) {
  config->render_mode = 0;
  config->doublescan = 0;
  for (uint32_t &c : config->color_tables.physical_colors) c = 0;
}

void render_set_physical_color(render_config_t *config, unsigned int index, uint32_t color, unsigned int depth) {
  if (index > 255) return;
  switch (depth) {
    case 8:
      // Masking comes first so that stray high bits don't leak into the doubled value: 0x1234
      // becomes 0x34, then 0x3434.
      color &= 0xff;
      color |= color << 8;
      break;
    case 16:
      color &= 0xffff;
      color |= color << 16;
      break;
    case 24:
      color &= 0xffffff;
      break;
    default:
      break;
  }
  config->color_tables.physical_colors[index] = color;
}

void render_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, int width, int height,
                     unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                     unsigned int pitcht, unsigned int depth) {
  // Must precede the casts, since a width of -1 would turn into a huge unsigned count.
  if (width <= 0 || height <= 0) return;
  unsigned int w = static_cast<unsigned int>(width), h = static_cast<unsigned int>(height);
  switch (config->render_mode) {
    case RENDER_MODE_PAL_1X1:
    case RENDER_MODE_PAL_2X2:
      if (pal_function) pal_function(config, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht, depth);
      break;
    // Handled here without a function pointer, so it works before any install and ignores the PAL
    // settings.
    case RENDER_MODE_PLAIN_1X1: {
      const uint32_t *pc = config->color_tables.physical_colors;
      switch (depth) {
        case 8: copy_1x1<1>(pc, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht); break;
        case 16: copy_1x1<2>(pc, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht); break;
        case 24: copy_1x1<3>(pc, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht); break;
        case 32: copy_1x1<4>(pc, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht); break;
        default: break;
      }
      break;
    }
    case RENDER_MODE_PLAIN_2X2:
      if (mode5_function) mode5_function(config, src, trg, w, h, xs, ys, xt, yt, pitchs, pitcht, depth);
      break;
    default:
      break;
  }
}

void render_set_pal_function(render_mode_func_t func) { pal_function = func; }
void render_set_mode5_function(render_mode_func_t func) { mode5_function = func; }
void render_install_pal_dispatch(void) { render_set_pal_function(render_pal_dispatch); }
void render_install_plain_dispatch(void) { render_set_mode5_function(render_plain_dispatch); }
// The family is copied, so the caller's struct need not outlive the call. Null leaves every entry
// empty.
void render_set_pal_family(const render_pal_family_t *family) { pal_family = family ? *family : render_pal_family_t{}; }

void render_pal_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, unsigned int width,
                         unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                         unsigned int pitchs, unsigned int pitcht, unsigned int depth) {
  int d = depth_index(depth);
  if (d < 0) return;
  const video_render_color_tables_t *ct = &config->color_tables;
  // A scanline shade of 0 or less overrides the DoubleScan setting, also for the plain 2x2
  // renderer at the end.
  unsigned int doublescan = video_color_pal_scanline_shade() > 0 ? static_cast<unsigned int>(config->doublescan) : 0;
  int pal = video_color_pal_emulation();
  // The YUV renderers exist for 16 and 32 bits only; 8 and 24 always blend.
  bool yuv = video_color_pal_mode() == 1 && (d == 1 || d == 3);

  if (config->render_mode == RENDER_MODE_PAL_1X1) {
    // The plain renderer stays in place when the family has no entry for this depth.
    render_func_t f = plain_1x1[d];
    if (pal) {
      render_func_t pf = yuv ? pal_family.yuv_1x1[d] : pal_family.blend_1x1[d];
      if (pf) f = pf;
    }
    f(ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht);
  } else if (config->render_mode == RENDER_MODE_PAL_2X2) {
    // scale2x counts only with PAL emulation off; with it on, a missing family entry falls through
    // to plain 2x2.
    if (pal) {
      render_scan_func_t pf = yuv ? pal_family.yuv_2x2[d] : pal_family.blend_2x2[d];
      if (pf) {
        pf(ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht, doublescan);
        return;
      }
    } else if (config->scale2x) {
      scale2x[d](ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht);
      return;
    }
    plain_2x2[d](ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht, doublescan);
  }
}

void render_plain_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, unsigned int width,
                           unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                           unsigned int pitchs, unsigned int pitcht, unsigned int depth) {
  int d = depth_index(depth);
  if (d < 0) return;
  const video_render_color_tables_t *ct = &config->color_tables;
  // Unlike the PAL path, the double-scan setting is passed on whatever the scanline shade; the
  // scale2x renderers take no such flag.
  if (config->scale2x)
    scale2x[d](ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht);
  else
    plain_2x2[d](ct, src, trg, width, height, xs, ys, xt, yt, pitchs, pitcht,
                 static_cast<unsigned int>(config->doublescan));
}
