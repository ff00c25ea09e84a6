// The display as the canvas, the raster engine and the chip code reach it: one record of
// entries that the platform fills (vga_display) and start-up installs. Until then the
// record holds its absent form, which says once that no display is installed: a canvas
// cannot be created (none), calls with a result fail (-1), and the settings step passes
// with nothing to register.
#pragma once

typedef struct canvas_s canvas_t;
typedef struct palette_s palette_t;
typedef struct video_chip_info_s video_chip_info_t;

typedef struct video_display_s {
  // The display's part of a new canvas, before it is created.
  void (*canvas_init)(canvas_t *canvas);
  // The canvas, or none when refused; width and height may be changed to what was set.
  canvas_t *(*canvas_create)(canvas_t *canvas, unsigned int *width, unsigned int *height);
  void (*canvas_destroy)(canvas_t *canvas);
  // Picks the screen mode that fits the canvas's visible size.
  void (*canvas_fit_mode)(canvas_t *canvas);
  int (*canvas_set_palette)(canvas_t *canvas, palette_t *palette);
  // Copies the area w x h at (xs, ys) of the draw buffer to (xi, yi) on the screen.
  int (*canvas_refresh)(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                        unsigned int w, unsigned int h);
  // After a geometry change: the active canvas takes its new size.
  int (*resize_active_canvas)(void);
  // The border colour (a palette index), painted around the picture.
  int (*set_border_color)(canvas_t *canvas, int color);
  // The display's part of the chip information (fullscreen devices).
  void (*chip_info_init)(video_chip_info_t *info);
  // The display's settings.
  int (*resources_register)(void);
} video_display_t;

// The record in use, and its absent form (tests put their own entries in and back).
extern video_display_t video_display;
extern const video_display_t video_display_absent;
