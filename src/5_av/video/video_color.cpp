// Colour calculation: chip colour description to YUV to the canvas palette, the gamma
// tables and the PAL tables.
#include "video/video_color.hpp"

#include <cmath>

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"

// Turns a chip's colour description, or an external palette, into a list of YUV entries, and from
// that list into the palette handed to the canvas and the tables for PAL emulation. The colour
// setters share one settings record: they store a value there and call video_color_update_palette
// on the attached canvas, which reads it all back. The gamma tables hold pixel values copied from
// the raw arrays, so those must be filled through render_set_raw_rgb first, and the tables rebuilt
// after each change to them.
uint32_t video_color_gamma_red[768], video_color_gamma_green[768], video_color_gamma_blue[768];
uint32_t video_color_gamma_red_shade[768], video_color_gamma_green_shade[768], video_color_gamma_blue_shade[768];

namespace {

typedef struct video_yuv_entry_s {
  float y, u, v;
} video_yuv_entry_t;

// The two conversion functions allocate the entries; video_color_update_palette, which owns the
// list, frees them.
typedef struct video_yuv_list_s {
  unsigned int num_entries;
  video_yuv_entry_t *entries;
} video_yuv_list_t;

// Values are in thousandths, so 1000 is neutral for saturation, contrast, brightness and gamma.
// The same defaults stand in color_int_rows and must be kept equal to these.
struct color_settings_t {
  int saturation = 1000;
  int contrast = 1000;
  int brightness = 1000;
  int gamma = 880;
  int pal_emulation = 0;
  int pal_scanline_shade = 667;
  int pal_blur = 500;
  int pal_mode = 1;
};
color_settings_t settings;

// Null until a canvas is attached. The setters still succeed then, because the palette update
// returns 0 without a canvas.
canvas_t *attached_canvas = nullptr;
uint32_t raw_red[256], raw_green[256], raw_blue[256];

// Derived factors.
float factor_saturation(void) { return static_cast<float>(settings.saturation) / 1000.0f; }
float factor_contrast(void) { return static_cast<float>(settings.contrast) / 1000.0f; }
// The setting is centred on 1000 and becomes an offset on the 0 to 255 scale: 0 gives -128, 1000
// gives 0, 1500 gives 64 and 2000 gives 128.
float factor_brightness(void) { return static_cast<float>(settings.brightness - 1000) * 0.128f; }
float factor_gamma(void) { return static_cast<float>(settings.gamma) / 1000.0f; }
float factor_shade(void) { return static_cast<float>(settings.pal_scanline_shade) / 1000.0f; }

uint8_t to_byte(float x) {
  int i = static_cast<int>(x);  // truncation toward zero
  if (i < 0) i = 0;
  if (i > 255) i = 255;
  return static_cast<uint8_t>(i);
}

// Keeps the index inside the 256 raw entries, since brightness, contrast or a large input can push
// the gamma result past 255.
unsigned int table_index(float x) {
  int i = static_cast<int>(x);
  if (i < 0) i = 0;
  if (i > 255) i = 255;
  return static_cast<unsigned int>(i);
}

// Covers inputs from -256 to 511, so a sum of luminance and colour parts can be looked up without
// clamping it first. Input 0 sits at entry 256.
void video_color_build_tables(void) {
  float g = factor_gamma(), b = factor_brightness(), c = factor_contrast(), shade = factor_shade();
  for (int i = 0; i < 768; i++) {
    float x = video_color_gamma(static_cast<float>(i - 256), g, b, c);
    unsigned int idx = table_index(x);
    video_color_gamma_red[i] = raw_red[idx];
    video_color_gamma_green[i] = raw_green[idx];
    video_color_gamma_blue[i] = raw_blue[idx];
    // Shading is applied after gamma, to the corrected intensity. With the defaults, input 100
    // (entry 356) gives x of about 111.9, so the plain tables take raw entry 111 and the shaded
    // ones 111.9 * 0.667 = 74.6, entry 74.
    unsigned int idx_shade = table_index(x * shade);
    video_color_gamma_red_shade[i] = raw_red[idx_shade];
    video_color_gamma_green_shade[i] = raw_green[idx_shade];
    video_color_gamma_blue_shade[i] = raw_blue[idx_shade];
  }
}

// Places each colour on a circle by its angle. The divisors scale u and v to the differences blue
// minus y and red minus y, which is what video_color_yuv_to_rgb adds back. At 90 degrees with
// phase 0 and saturation 44, u is about 0 and v about 50.2.
void video_color_to_yuv(const video_color_description_t *d, video_yuv_list_t *list) {
  list->num_entries = d->num_entries;
  // Asks for at least one entry, so an empty description does not lead to a request of size zero.
  list->entries = static_cast<video_yuv_entry_t *>(mem_calloc(d->num_entries ? d->num_entries : 1, sizeof(video_yuv_entry_t)));
  for (unsigned int i = 0; i < d->num_entries; i++) {
    const video_color_entry_t &e = d->entries[i];
    float a = static_cast<float>((e.angle + d->phase) * 0.017453292519943295);
    float u = std::cos(a) * d->saturation / 0.493111f;
    float v = std::sin(a) * d->saturation / 0.877283f;
    // Direction 0 marks a grey, which has no colour part. A negative direction takes the opposite
    // point of the circle, the same as adding 180 degrees.
    if (e.direction == 0) {
      u = v = 0.0f;
    } else if (e.direction < 0) {
      u = -u;
      v = -v;
    }
    list->entries[i] = {e.luminance, u, v};
  }
}

void video_color_rgb_to_yuv(const palette_t *p, video_yuv_list_t *list) {
  list->num_entries = p->num_entries;
  list->entries = static_cast<video_yuv_entry_t *>(mem_calloc(p->num_entries ? p->num_entries : 1, sizeof(video_yuv_entry_t)));
  for (unsigned int i = 0; i < p->num_entries; i++) {
    float r = p->entries[i].red, g = p->entries[i].green, b = p->entries[i].blue;
    // The y weights add up to 1 and those of u and v to 0, so a grey keeps its level as y and gets
    // practically no colour.
    list->entries[i] = {0.2989f * r + 0.5866f * g + 0.1145f * b, -0.168736f * r - 0.331264f * g + 0.5f * b,
                        0.5f * r - 0.418688f * g - 0.081312f * b};
  }
}

// Saturation scales the colour parts before they are mixed with y; brightness, contrast and gamma
// then act on each finished component. A grey has equal components whatever the saturation.
void video_color_yuv_to_rgb(float y, float u, float v, palette_entry_t *e) {
  float s = factor_saturation(), g = factor_gamma(), b = factor_brightness(), c = factor_contrast();
  float us = u * s, vs = v * s;
  e->red = to_byte(video_color_gamma(y + vs, g, b, c));
  e->green = to_byte(video_color_gamma(y - 0.19519264f * us - 0.5095466f * vs, g, b, c));
  e->blue = to_byte(video_color_gamma(y + us, g, b, c));
  e->dither = 0;
}

void video_color_build_pal_tables(canvas_t *canvas, const video_yuv_list_t *list) {
  video_render_color_tables_t *t = &canvas->videoconfig->color_tables;
  // Each side weight is 0 to 64 and the centre gets the rest of 256, so blurring spreads luminance
  // without changing its total. Setting 500 gives 32 + 192 + 32, and 1000 gives 64 + 128 + 64.
  int blur = (settings.pal_blur * 64) / 1000;
  // Saturation is folded into the fixed-point factor: 1000 gives 256, that is, eight fraction
  // bits. Brightness, contrast and gamma are left out here because the gamma tables carry them.
  float k = static_cast<float>(settings.saturation) * 0.256f;
  for (unsigned int i = 0; i < list->num_entries && i < 256; i++) {
    int32_t y = static_cast<int32_t>(list->entries[i].y * 256.0f);
    t->pal_side[i] = y * blur;
    t->pal_centre[i] = y * (256 - 2 * blur);
    t->pal_u[i] = static_cast<int32_t>(list->entries[i].u * k);
    t->pal_v[i] = static_cast<int32_t>(list->entries[i].v * k);
  }
}

palette_t *video_color_yuv_to_palette(const video_yuv_list_t *list) {
  unsigned int n = list->num_entries;
  palette_t *p;
  // With emulation on, up to 16 colours become a table of pairs; 16 * 16 = 256 entries is the
  // largest, as 17 colours would need 289. Entry i * n + j has the luminance of j and the mean
  // colour of i and j, so for 16 colours the pair 2, 5 is entry 37, and equal pairs give the plain
  // colour.
  if (settings.pal_emulation && n < 17) {
    p = palette_create(n * n, nullptr);
    for (unsigned int i = 0; i < n; i++)
      for (unsigned int j = 0; j < n; j++) {
        const video_yuv_entry_t &a = list->entries[i], &b = list->entries[j];
        video_color_yuv_to_rgb(b.y, (a.u + b.u) / 2.0f, (a.v + b.v) / 2.0f, &p->entries[i * n + j]);
      }
  } else {
    p = palette_create(n, nullptr);
    for (unsigned int i = 0; i < n; i++)
      video_color_yuv_to_rgb(list->entries[i].y, list->entries[i].u, list->entries[i].v, &p->entries[i]);
  }
  return p;
}

// Clamps, stores and recomputes; a refused update puts the previous value back, so the
// setting never holds a value the palette does not show.
int set_clamped(int *field, int value, int limit) {
  // Values out of range are pulled to the nearest limit and not refused: with a limit of 2000,
  // 2500 is stored as 2000.
  if (value < 0) value = 0;
  if (value > limit) value = limit;
  int old = *field;
  *field = value;
  // The field must already hold the new value, since the update reads the settings record and
  // takes no value as an argument.
  if (video_color_update_palette(attached_canvas) < 0) {
    *field = old;
    return -1;
  }
  return 0;
}

int set_saturation(int v, void *) { return set_clamped(&settings.saturation, v, 2000); }
int set_contrast(int v, void *) { return set_clamped(&settings.contrast, v, 2000); }
int set_brightness(int v, void *) { return set_clamped(&settings.brightness, v, 2000); }
int set_gamma(int v, void *) { return set_clamped(&settings.gamma, v, 2000); }
int set_scanline_shade(int v, void *) { return set_clamped(&settings.pal_scanline_shade, v, 1000); }
int set_blur(int v, void *) { return set_clamped(&settings.pal_blur, v, 1000); }

// Any nonzero value turns emulation on. The palette is recomputed because its size changes: 16
// colours need 16 entries without emulation and 256 with it.
int set_pal_emulation(int v, void *) {
  int old = settings.pal_emulation;
  settings.pal_emulation = v;
  if (video_color_update_palette(attached_canvas) < 0) {
    settings.pal_emulation = old;
    return -1;
  }
  return 0;
}

// The mode takes no part in the palette or the tables, so nothing is recomputed.
int set_pal_mode(int v, void *) {
  settings.pal_mode = v;
  return 0;
}

const resource_int_row_t color_int_rows[] = {
    {"ColorSaturation", 1000, RESOURCE_EVENT_NONE, 0, &settings.saturation, set_saturation, nullptr},
    {"ColorContrast", 1000, RESOURCE_EVENT_NONE, 0, &settings.contrast, set_contrast, nullptr},
    {"ColorBrightness", 1000, RESOURCE_EVENT_NONE, 0, &settings.brightness, set_brightness, nullptr},
    {"ColorGamma", 880, RESOURCE_EVENT_NONE, 0, &settings.gamma, set_gamma, nullptr},
    {"PALEmulation", 0, RESOURCE_EVENT_NONE, 0, &settings.pal_emulation, set_pal_emulation, nullptr},
    {"PALScanLineShade", 667, RESOURCE_EVENT_NONE, 0, &settings.pal_scanline_shade, set_scanline_shade, nullptr},
    {"PALBlur", 500, RESOURCE_EVENT_NONE, 0, &settings.pal_blur, set_blur, nullptr},
    {"PALMode", 1, RESOURCE_EVENT_NONE, 0, &settings.pal_mode, set_pal_mode, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

}  // namespace

// Brightness is added before contrast multiplies. The power of 255 in front keeps 255 at 255 for
// any gamma when the other two are neutral. Results may exceed 255, and the callers clamp them.
float video_color_gamma(float value, float gamma, float bri, float con) {
  float f = (value + bri) * con;
  // Must come before the power: a negative base with a fractional exponent would give no number.
  if (f <= 0.0f) return 0.0f;
  float r = std::pow(255.0f, 1.0f - gamma) * std::pow(f, gamma);
  return r < 0.0f ? 0.0f : r;
}

int video_color_resources_register(void) { return resource_add_int_table(color_int_rows); }

// Keeps just the pointer, which later setter calls follow, so the canvas must stay valid while it
// is attached.
void video_color_attach_canvas(canvas_t *canvas) { attached_canvas = canvas; }

// Stores the pointer without recomputing anything; the description must outlive its use, and the
// new colours show after the next video_color_update_palette.
void video_color_set_chip_colors(canvas_t *canvas, const video_color_description_t *description) {
  canvas->videoconfig->color_description = description;
}

int video_color_update_palette(canvas_t *canvas) {
  if (!canvas || !canvas->videoconfig->color_description) return 0;
  render_config_t *config = canvas->videoconfig;
  const video_color_description_t *desc = config->color_description;
  video_yuv_list_t list = {0, nullptr};
  palette_t *palette;

  if (!config->external_palette) {
    video_color_build_tables();
    video_color_to_yuv(desc, &list);
    video_color_build_pal_tables(canvas, &list);
    palette = video_color_yuv_to_palette(&list);
  } else {
    palette = palette_create(desc->num_entries, nullptr);
    // In console and SID player mode the file is not read: the palette stays black.
    if (!console_mode && !sid_player_mode && palette_load(config->external_palette_name, palette) < 0) {
      // At this point the list is still empty and the gamma tables are untouched, so the palette
      // is all there is to free.
      palette_free(palette);
      return -1;
    }
    video_color_build_tables();
    video_color_rgb_to_yuv(palette, &list);
    video_color_build_pal_tables(canvas, &list);
    // Without emulation the loaded colours go to the canvas as they are, and the settings act on
    // the gamma tables and PAL tables alone. With it, the palette is rebuilt from the YUV list to
    // get the colour pairs.
    if (settings.pal_emulation) {
      palette_free(palette);
      palette = video_color_yuv_to_palette(&list);
    }
  }
  mem_free(list.entries);
  return canvas_set_palette(canvas, palette);
}

// Indices above 255 are ignored. The new values reach the gamma tables at the next rebuild, so a
// caller sets all of them and then calls video_color_refresh_tables once.
void render_set_raw_rgb(unsigned int index, uint32_t r, uint32_t g, uint32_t b) {
  if (index > 255) return;
  raw_red[index] = r;
  raw_green[index] = g;
  raw_blue[index] = b;
}

void video_color_refresh_tables(void) { video_color_build_tables(); }

int video_color_pal_emulation(void) { return settings.pal_emulation; }
int video_color_pal_mode(void) { return settings.pal_mode; }
int video_color_pal_scanline_shade(void) { return settings.pal_scanline_shade; }
