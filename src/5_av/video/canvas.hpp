// The canvas: the drawing surface of one video chip. The chip's raster engine draws
// palette indices into the canvas's frame buffer; the platform's display asks the canvas
// to render rectangles of it into bitmaps of the screen's colour depth. The canvas also
// works out which part of the chip's screen the window shows (the viewport).
#pragma once

#include <cstdint>

#include "video/render.hpp"

typedef struct palette_s palette_t;
struct video_chip_settings_s;
struct video_canvas_platform_s;

// A chip's screen geometry, filled by the raster engine (raster_set_geometry).
typedef struct raster_geometry_s {
  unsigned int screen_width;   // pixels of a whole chip line, borders included
  unsigned int screen_height;  // lines of a frame
  unsigned int gfx_width;      // graphics window (320 x 200 on the VIC-II)
  unsigned int gfx_height;
  unsigned int text_columns;   // graphics window in characters
  unsigned int text_rows;
  unsigned int gfx_x;          // position of the graphics window on the screen
  unsigned int gfx_y;
  unsigned int gfx_area_moves;  // the viewport centres the screen, not the graphics window
  unsigned int first_displayed_line;
  unsigned int last_displayed_line;  // may lie beyond the frame end (continued next frame)
  unsigned int extra_offscreen_border_left;  // frame-buffer pixels left and right of the screen
  unsigned int extra_offscreen_border_right;
} raster_geometry_t;

// Which part of the chip's screen the window shows, and where.
typedef struct raster_viewport_s {
  char *title;
  unsigned int x_offset;  // margins in the window before the picture starts
  unsigned int y_offset;
  unsigned int first_line;  // chip screen lines and first column shown
  unsigned int last_line;
  unsigned int first_x;
  int update_canvas;  // canvas-refresh flag: while clear nothing is refreshed
} raster_viewport_t;

typedef struct canvas_draw_buffer_s {
  uint8_t *draw_buffer;  // one palette index per pixel
  unsigned int draw_buffer_width;
  unsigned int draw_buffer_height;
  unsigned int draw_buffer_pitch;
  unsigned int visible_width;  // the window on the screen, in chip pixels
  unsigned int visible_height;
} canvas_draw_buffer_t;

// Screen-mode values filled by the platform (the display's canvas_fit_mode).
typedef struct canvas_platform_mode_s {
  unsigned int width;
  unsigned int height;
  unsigned int depth;
  unsigned int bytes_per_line;
} canvas_platform_mode_t;

typedef struct canvas_s {
  int initialized;  // set by raster_init; viewport updates wait for it
  int created;      // the platform has made its canvas
  canvas_platform_mode_t mode;
  render_config_t *videoconfig;
  canvas_draw_buffer_t *draw_buffer;
  raster_viewport_t *viewport;
  raster_geometry_t *geometry;
  palette_t *palette;  // owned
  struct video_chip_settings_s *chip_settings;
  struct video_canvas_platform_s *platform;  // the platform's part
} canvas_t;

canvas_t *canvas_create(void);
void canvas_destroy(canvas_t *canvas);
void canvas_get_viewport(canvas_t *canvas, raster_viewport_t **viewport, raster_geometry_t **geometry);
void canvas_set_title(canvas_t *canvas, const char *text);
void canvas_mark_created(canvas_t *canvas);

// Centres the picture in the visible size, lets the platform fit its mode, refreshes.
void canvas_update_viewport(canvas_t *canvas);
// Refreshes the whole visible window through the platform.
void canvas_refresh(canvas_t *canvas);
// Renders a rectangle of the frame buffer into a target bitmap (platform refresh).
void canvas_render(canvas_t *canvas, uint8_t *target, int width, int height, unsigned int xs,
                   unsigned int ys, unsigned int xt, unsigned int yt, unsigned int pitcht,
                   unsigned int depth);
// Takes ownership of the palette (none is ignored, 0). Before creation it is only
// stored; afterwards the platform installs it (-1 when refused) and the canvas is
// refreshed. The previous palette is freed.
int canvas_set_palette(canvas_t *canvas, palette_t *palette);
