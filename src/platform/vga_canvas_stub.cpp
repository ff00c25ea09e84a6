// Headless stand-in for the platform's part of the canvas; see vga_canvas_stub.hpp.
#include "platform/vga_canvas_stub.hpp"

#include "core/lib.hpp"
#include "core/log.hpp"
#include "core/resources.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/render.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"

namespace {

// Keeps a canvas's picture in plain memory instead of on a display. Init attaches a zeroed
// platform record, create gives it a frame and makes the canvas the active one, and refresh draws
// into that frame. The size in the record, the frame's allocation and the mode copied into the
// canvas must agree, so code that changes the size also replaces the frame and then calls
// vga_canvas_fit_mode. Resizing works on the one active canvas, and the refresh log is shared by
// all canvases.
constexpr unsigned int headless_depth = 32;

canvas_t *active_canvas = nullptr;
unsigned int refresh_count = 0;
vga_headless_refresh_t last_refresh = {};
int vga_mode_setting = 0;
int triple_buffering_setting = 0;

int set_vga_mode(int value, void *) {
  vga_mode_setting = value;
  return 0;
}
int set_triple_buffering(int value, void *) {
  triple_buffering_setting = value;
  return 0;
}

// The row with the null name ends the table.
const resource_int_row_t vga_int_rows[] = {
    {"VGAMode", 0, RESOURCE_EVENT_NONE, 0, &vga_mode_setting, set_vga_mode, nullptr},
    {"TripleBuffering", 0, RESOURCE_EVENT_NONE, 0, &triple_buffering_setting, set_triple_buffering, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

// 32-bit pixels: red in bits 16-23, green 8-15, blue 0-7.
uint32_t pixel_of(unsigned int r, unsigned int g, unsigned int b) { return (r << 16) | (g << 8) | b; }

}  // namespace

void vga_canvas_init(canvas_t *canvas) {
  // Zeroed memory leaves the frame null and active at 0, so a refresh before vga_canvas_create
  // draws and counts nothing.
  canvas->platform = static_cast<video_canvas_platform_s *>(mem_calloc(1, sizeof(video_canvas_platform_s)));
}

canvas_t *vga_canvas_create(canvas_t *canvas, unsigned int *width, unsigned int *height) {
  // Refused before anything is changed, so the canvas keeps its old frame. The limit matches the
  // 256 entries vga_canvas_set_palette loads.
  if (canvas->palette && canvas->palette->num_entries > 256) {
    log_error(LOG_CHANNEL_DEFAULT, "Too many colors requested.");
    return nullptr;
  }
  video_canvas_platform_s *p = canvas->platform;
  mem_free(p->frame);
  // The headless screen is exactly the requested size.
  p->width = *width;
  p->height = *height;
  // The extra pixel keeps the request above zero for an empty canvas, and the cast makes the
  // product size_t wide before it can overflow.
  p->frame = static_cast<uint32_t *>(mem_calloc(static_cast<size_t>(p->width) * p->height + 1, sizeof(uint32_t)));
  p->active = 1;
  active_canvas = canvas;
  vga_canvas_fit_mode(canvas);
  if (canvas->palette) vga_canvas_set_palette(canvas, canvas->palette);
  return canvas;
}

void vga_canvas_destroy(canvas_t *canvas) {
  if (!canvas) return;
  // The frame goes before the record that holds its pointer.
  if (canvas->platform) mem_free(canvas->platform->frame);
  mem_free(canvas->platform);
  // Otherwise a later vga_resize_active_canvas would reach into a destroyed canvas.
  if (active_canvas == canvas) active_canvas = nullptr;
  canvas_destroy(canvas);
}

void vga_canvas_fit_mode(canvas_t *canvas) {
  video_canvas_platform_s *p = canvas->platform;
  canvas->mode.width = p->width;
  canvas->mode.height = p->height;
  canvas->mode.depth = headless_depth;
  // Four bytes a pixel without padding, the same pitch vga_canvas_refresh passes on: 384 pixels
  // make 1536 bytes.
  canvas->mode.bytes_per_line = p->width * 4;
}

int vga_canvas_refresh(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                       unsigned int w, unsigned int h) {
  video_canvas_platform_s *p = canvas->platform;
  if (!p || !p->active) return 0;
  // Logged before clipping, so the log holds the request as it was made, even one that lies wholly
  // outside the frame.
  refresh_count++;
  last_refresh = {xs, ys, xi, yi, w, h};
  // Starts outside the frame leave here, which keeps the unsigned subtractions below from
  // wrapping. With width 320, xi 300 and w 50, w becomes 20.
  if (xi >= p->width || yi >= p->height) return 0;
  if (w > p->width - xi) w = p->width - xi;
  if (h > p->height - yi) h = p->height - yi;
  canvas_render(canvas, reinterpret_cast<uint8_t *>(p->frame), static_cast<int>(w), static_cast<int>(h), xs, ys,
                xi, yi, p->width * 4, headless_depth);
  return 0;
}

int vga_canvas_set_palette(canvas_t *canvas, palette_t *palette) {
  if (!palette) return 0;
  for (unsigned int i = 0; i < palette->num_entries && i < 256; i++) {
    const palette_entry_t &e = palette->entries[i];
    render_set_physical_color(canvas->videoconfig, i, pixel_of(e.red, e.green, e.blue), headless_depth);
  }
  // Each level is placed in every channel in turn: 255 gives 0xff0000, 0x00ff00 and 0x0000ff.
  for (unsigned int i = 0; i < 256; i++) render_set_raw_rgb(i, pixel_of(i, 0, 0), pixel_of(0, i, 0), pixel_of(0, 0, i));
  video_color_refresh_tables();
  return 0;
}

void vga_chip_info_init(video_chip_info_t *info) {
  info->platform.num_fullscreen_devices = 0;
  info->platform.default_fullscreen_device = nullptr;
}

int vga_resize_active_canvas(void) {
  if (!active_canvas) return 0;
  // The headless screen follows the canvas's visible size.
  video_canvas_platform_s *p = active_canvas->platform;
  const canvas_draw_buffer_t *db = active_canvas->draw_buffer;
  // An unchanged size keeps the frame and its pixels; a changed one starts again from a zeroed
  // frame.
  if (db->visible_width != p->width || db->visible_height != p->height) {
    mem_free(p->frame);
    p->width = db->visible_width;
    p->height = db->visible_height;
    p->frame = static_cast<uint32_t *>(mem_calloc(static_cast<size_t>(p->width) * p->height + 1, sizeof(uint32_t)));
  }
  vga_canvas_fit_mode(active_canvas);
  canvas_update_viewport(active_canvas);
  return 0;
}

// No display adapter border here.
int vga_set_border_color(canvas_t *, int color) { return color; }

int vga_resources_register(void) { return resource_add_int_table(vga_int_rows); }
void vga_resources_release(void) {}

unsigned int vga_headless_refresh_count(void) { return refresh_count; }
vga_headless_refresh_t vga_headless_last_refresh(void) { return last_refresh; }
void vga_headless_reset_log(void) {
  refresh_count = 0;
  last_refresh = {};
}
