// Stand-in for the platform's part of the canvas until the real display exists: a
// headless screen in memory. A canvas made here gets a 32-bit memory bitmap of its
// visible size; refreshes render into it and are counted, so tests can check what the
// raster engine asked for. In console mode no canvas is made at all.
#pragma once

#include <cstdint>

typedef struct canvas_s canvas_t;
typedef struct palette_s palette_t;
typedef struct video_chip_info_s video_chip_info_t;

// The platform's part of a canvas.
struct video_canvas_platform_s {
  uint32_t *frame;  // visible width x visible height pixels, 32 bits each
  unsigned int width;
  unsigned int height;
  int active;
};

void vga_canvas_init(canvas_t *canvas);
// The canvas, or none when refused ("Too many colors requested.").
canvas_t *vga_canvas_create(canvas_t *canvas, unsigned int *width, unsigned int *height);
void vga_canvas_destroy(canvas_t *canvas);
void vga_canvas_fit_mode(canvas_t *canvas);
int vga_canvas_refresh(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                       unsigned int w, unsigned int h);
int vga_canvas_set_palette(canvas_t *canvas, palette_t *palette);
void vga_chip_info_init(video_chip_info_t *info);
int vga_resize_active_canvas(void);
int vga_set_border_color(canvas_t *canvas, int color);
int vga_resources_register(void);
void vga_resources_release(void);

// What the headless screen saw.
typedef struct vga_headless_refresh_s {
  unsigned int xs, ys, xi, yi, w, h;
} vga_headless_refresh_t;
unsigned int vga_headless_refresh_count(void);
// The last refresh (all zero before the first).
vga_headless_refresh_t vga_headless_last_refresh(void);
void vga_headless_reset_log(void);
