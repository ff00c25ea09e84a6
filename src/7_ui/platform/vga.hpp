// The display: the platform's half of the canvas. It sets the graphics mode of the
// emulated screen (a window of one of the 16 modes below), keeps the off-screen bitmap
// that the renderers draw into, copies finished areas to the screen (directly or through
// two flip pages), turns the machine palette into palette entries or packed pixels,
// paints the border colour and switches between the graphics mode and the 80x25 text
// screen of the menus. Without a window system (tests, before vga_init) a headless
// screen in memory of the canvas's visible size stands in.
#pragma once

#include <cstdint>

#include "video/video_display.hpp"

typedef struct canvas_s canvas_t;
typedef struct palette_s palette_t;
typedef struct video_chip_info_s video_chip_info_t;
struct BITMAP;

#define VGA_NUM_MODES 16

typedef struct vga_mode_s {
  int width;
  int height;
  int depth;
  const char *name;  // for the video menu
} vga_mode_t;

extern const vga_mode_t vga_modes[VGA_NUM_MODES];

// The platform's part of a canvas.
struct video_canvas_platform_s {
  uint8_t vga_palette[256][4];  // red, green, blue (0-63), filler
  int page_flipping;            // two pages of a double-height screen in use
  struct BITMAP *pages[2];
  int next_page;
  // The area of each page that is older than the off-screen bitmap (x0 >= x1: none): a
  // page gets all of it when it is drawn next, so both pages show the same picture.
  struct {
    int x0, y0, x1, y1;
  } stale[2];
  struct BITMAP *offscreen;     // the size of the mode; every render goes here
  uint32_t pixel[256];          // pixel value of each palette entry at the mode's depth
  // Headless screen: visible width x visible height pixels, 32 bits each.
  uint32_t *frame;
  unsigned int width;
  unsigned int height;
  int active;
};

// The display record of these functions, for start-up to install in video_display.
extern const video_display_t vga_display;

int vga_resources_register(void);
int vga_options_register(void);
// Opens the log channel "Video"; picks the window when a window system is running.
// -1 with an error when the program needs a window and no display can be had.
int vga_init(void);
void vga_shutdown(void);
// 1 while a graphics mode is set.
int vga_graphics_active(void);

void vga_canvas_init(canvas_t *canvas);
// The canvas, or none when refused ("Too many colors requested."). A canvas whose mode
// and the default mode both fail ends the program.
canvas_t *vga_canvas_create(canvas_t *canvas, unsigned int *width, unsigned int *height);
void vga_canvas_destroy(canvas_t *canvas);
void vga_canvas_fit_mode(canvas_t *canvas);
int vga_canvas_set_palette(canvas_t *canvas, palette_t *palette);
int vga_canvas_refresh(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                       unsigned int w, unsigned int h);
int vga_resize_active_canvas(void);
// The canvas on show (the one screenshots picture), none before the first is created.
canvas_t *vga_active_canvas(void);
// The border colour (a palette index): painted around the picture.
int vga_set_border_color(canvas_t *canvas, int color);
void vga_chip_info_init(video_chip_info_t *info);

// The 80x25 text screen of every dialog, and back to the emulated screen.
void vga_enter_text_mode(void);
void vga_leave_text_mode(void);

// Window state (tests).
int vga_window_in_use(void);

// What the headless screen saw.
typedef struct vga_headless_refresh_s {
  unsigned int xs, ys, xi, yi, w, h;
} vga_headless_refresh_t;
unsigned int vga_headless_refresh_count(void);
// The last refresh (all zero before the first).
vga_headless_refresh_t vga_headless_last_refresh(void);
void vga_headless_reset_log(void);
