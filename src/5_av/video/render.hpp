// The render configuration of a canvas and the choice of renderer per call: render mode,
// colour depth, size settings and PAL emulation settings pick one function.
#pragma once

#include <cstdint>

struct video_chip_info_s;
struct video_color_description_s;

// Render modes.
#define RENDER_MODE_PAL_1X1 1
#define RENDER_MODE_PAL_2X2 2
#define RENDER_MODE_PLAIN_1X1 3
#define RENDER_MODE_DOUBLE_SCAN 4
#define RENDER_MODE_PLAIN_2X2 5

// Width of the PAL renderers' line buffers, in pixels.
#define RENDER_PAL_LINE_PIXELS 1024

// What every renderer reads: pixel values per palette index and the PAL tables.
typedef struct video_render_color_tables_s {
  // Pixel value per palette index (with PAL emulation, per blend index). At depth 8 the
  // byte twice, at depth 16 the half-word twice, at 24 and 32 one pixel.
  uint32_t physical_colors[256];
  int32_t pal_side[256];    // side blur weight, luma x blur
  int32_t pal_centre[256];  // centre weight, luma x (256 - 2 x blur)
  int32_t pal_u[256];       // chroma, scaled by the saturation
  int32_t pal_v[256];
  // Filtered {luma, U sum, V sum} of the current source line and of the line above:
  // scratch space of the PAL renderers, written through the renderers' const view.
  mutable int32_t line_yuv_0[RENDER_PAL_LINE_PIXELS * 3];
  mutable int32_t line_yuv_1[RENDER_PAL_LINE_PIXELS * 3];
} video_render_color_tables_t;

typedef struct render_config_s {
  const struct video_chip_info_s *chip_info;
  int render_mode;
  int double_size_enabled;  // size factors in force (source coordinates are halved)
  int double_scan_enabled;
  int doublescan;  // the chip's DoubleScan setting, handed to the 2x2 renderers
  int hwscale;
  int scale2x;
  int external_palette;
  char *external_palette_name;  // owned by the chip settings record
  int double_buffer;
  const struct video_color_description_s *color_description;
  video_render_color_tables_t color_tables;
} render_config_t;

// Plain renderer: (tables, source, target, width, height, source x, source y, target x,
// target y, source pitch, target pitch); width and height count target pixels.
typedef void (*render_func_t)(const video_render_color_tables_t *, const uint8_t *, uint8_t *, unsigned int,
                              unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                              unsigned int, unsigned int);
// The 2x2 renderers also take the double-scan flag.
typedef void (*render_scan_func_t)(const video_render_color_tables_t *, const uint8_t *, uint8_t *,
                                   unsigned int, unsigned int, unsigned int, unsigned int, unsigned int,
                                   unsigned int, unsigned int, unsigned int, unsigned int);
// What render modes 1, 2, 4 and 5 call.
typedef void (*render_mode_func_t)(render_config_t *config, const uint8_t *src, uint8_t *trg, unsigned int width,
                                   unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt,
                                   unsigned int yt, unsigned int pitchs, unsigned int pitcht,
                                   unsigned int depth);

// Render mode 0, double-scan setting 0, every physical colour 0.
void render_config_reset(render_config_t *config);
// Depth 8 stores the byte twice, 16 the half-word twice, 24 the low 24 bits, else all.
void render_set_physical_color(render_config_t *config, unsigned int index, uint32_t color, unsigned int depth);

// Renders by the configuration's render mode; a width or height of 0 or less renders
// nothing.
void render_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, int width, int height,
                     unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitchs,
                     unsigned int pitcht, unsigned int depth);

void render_set_pal_function(render_mode_func_t func);
void render_set_mode5_function(render_mode_func_t func);
void render_install_pal_dispatch(void);
void render_install_plain_dispatch(void);

// The functions of render modes 1 and 2, and of render mode 5.
void render_pal_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, unsigned int width,
                         unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                         unsigned int pitchs, unsigned int pitcht, unsigned int depth);
void render_plain_dispatch(render_config_t *config, const uint8_t *src, uint8_t *trg, unsigned int width,
                           unsigned int height, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                           unsigned int pitchs, unsigned int pitcht, unsigned int depth);

// The PAL emulation renderers plug in here (single and double size by depth index
// 0..3 = 8, 16, 24, 32; YUV variants for PALMode 1). The family of render_pal.hpp is in
// place from the start; none makes PAL emulation render with the plain renderers.
typedef struct render_pal_family_s {
  render_func_t blend_1x1[4];
  render_scan_func_t blend_2x2[4];
  render_func_t yuv_1x1[4];
  render_scan_func_t yuv_2x2[4];
} render_pal_family_t;
void render_set_pal_family(const render_pal_family_t *family);
