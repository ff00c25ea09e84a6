// Colour calculation: turns a chip's colour description (luminance, angle, direction per
// colour) into the canvas palette with the user's saturation, contrast, brightness and
// gamma, builds the tables the PAL emulation renderers read, or loads an external
// palette file instead.
#pragma once

#include <cstdint>

typedef struct canvas_s canvas_t;

typedef struct video_color_entry_s {
  float luminance;  // 0 to 256
  float angle;      // degrees
  int direction;    // -1, 0 or +1
  const char *name;
} video_color_entry_t;

typedef struct video_color_description_s {
  unsigned int num_entries;
  const video_color_entry_t *entries;
  float saturation;
  float phase;  // degrees
} video_color_description_t;

// Registers ColorSaturation, ColorContrast, ColorBrightness, ColorGamma, PALEmulation,
// PALScanLineShade, PALBlur and PALMode.
int video_color_resources_register(void);
// The canvas whose palette the colour settings recompute.
void video_color_attach_canvas(canvas_t *canvas);
// Stores the chip's colour description in the canvas's render configuration.
void video_color_set_chip_colors(canvas_t *canvas, const video_color_description_t *description);
// Recomputes the canvas palette and installs it. 0 or -1; 0 without doing anything for
// no canvas or a canvas without a colour description.
int video_color_update_palette(canvas_t *canvas);

// Platform side: the pixel values of pure red, green and blue of each intensity at the
// current depth, then a rebuild of the gamma tables.
void render_set_raw_rgb(unsigned int index, uint32_t r, uint32_t g, uint32_t b);
void video_color_refresh_tables(void);

// Gamma-corrected tables, indexed by a value from -256 to 511 (entry v + 256): plain and
// scan-line shaded red, green and blue pixel values (the PAL YUV renderers OR them).
extern uint32_t video_color_gamma_red[768], video_color_gamma_green[768], video_color_gamma_blue[768];
extern uint32_t video_color_gamma_red_shade[768], video_color_gamma_green_shade[768],
    video_color_gamma_blue_shade[768];

// Current values of the PAL settings, for the renderer choice and the refresh widening.
int video_color_pal_emulation(void);
int video_color_pal_mode(void);
int video_color_pal_scanline_shade(void);

// The colour arithmetic, exposed for checks.
float video_color_gamma(float value, float gamma, float bri, float con);
