// The canvas: records between a chip's raster engine and the platform's display.
#include "video/canvas.hpp"

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "video/video_display.hpp"
#include "video/palette.hpp"

namespace {

// Keeps the records of a canvas and works out which part of the chip's screen is visible.
// canvas_update_viewport derives the viewport from the geometry and the visible size, then calls
// canvas_refresh, which clips that window and passes it to the platform's display. canvas_render
// serves the opposite direction: it turns a requested rectangle into frame-buffer coordinates for
// render_dispatch. In console or SID player mode display_off holds back the fit and refresh calls,
// while the viewport numbers are still computed.
bool display_off(void) { return console_mode || sid_player_mode; }

unsigned int min_u(unsigned int a, unsigned int b) { return a < b ? a : b; }

}  // namespace

// The records start zeroed, so initialized and created are 0 and there is no palette yet. All four
// sub-records are in place before canvas_init receives the canvas.
canvas_t *canvas_create(void) {
  auto *c = static_cast<canvas_t *>(mem_calloc(1, sizeof(canvas_t)));
  c->videoconfig = static_cast<render_config_t *>(mem_calloc(1, sizeof(render_config_t)));
  c->draw_buffer = static_cast<canvas_draw_buffer_t *>(mem_calloc(1, sizeof(canvas_draw_buffer_t)));
  c->viewport = static_cast<raster_viewport_t *>(mem_calloc(1, sizeof(raster_viewport_t)));
  c->geometry = static_cast<raster_geometry_t *>(mem_calloc(1, sizeof(raster_geometry_t)));
  video_display.canvas_init(c);
  return c;
}

void canvas_destroy(canvas_t *canvas) {
  if (!canvas) return;
  mem_free(canvas->videoconfig);
  mem_free(canvas->draw_buffer);
  // The title hangs on the viewport record, so it has to be freed before that record goes.
  if (canvas->viewport) mem_free(canvas->viewport->title);
  mem_free(canvas->viewport);
  mem_free(canvas->geometry);
  mem_free(canvas);
}

void canvas_get_viewport(canvas_t *canvas, raster_viewport_t **viewport, raster_geometry_t **geometry) {
  *viewport = canvas->viewport;
  *geometry = canvas->geometry;
}

void canvas_set_title(canvas_t *canvas, const char *text) {
  mem_free(canvas->viewport->title);
  // A null text is stored as an empty title.
  canvas->viewport->title = mem_strdup(text ? text : "");
}

void canvas_mark_created(canvas_t *canvas) { canvas->created = 1; }

void canvas_update_viewport(canvas_t *canvas) {
  if (!canvas->initialized) return;
  raster_viewport_t *vp = canvas->viewport;
  const raster_geometry_t *g = canvas->geometry;
  unsigned int w = canvas->draw_buffer->visible_width;
  unsigned int h = canvas->draw_buffer->visible_height;

  if (w < g->screen_width) {
    vp->x_offset = 0;
    if (g->gfx_area_moves) {
      vp->first_x = (g->screen_width - w) / 2;
    } else {
      vp->first_x = g->gfx_x;
      // Splits the border evenly around the graphics window: with gfx_x 136, gfx_width 320 and w
      // 384 the excess is 64, so first_x becomes 136 - 32 = 104.
      if (w > g->gfx_width) vp->first_x -= (w - g->gfx_width) / 2;
    }
  } else {
    vp->first_x = 0;
    // The whole line fits, so the spare width becomes equal margins: w 800 and screen_width 504
    // give 148.
    vp->x_offset = (w - g->screen_width) / 2;
  }

  if (h < g->screen_height) {
    vp->y_offset = 0;
    if (g->gfx_area_moves) {
      vp->first_line = (g->screen_height - h) / 2;
    } else if (h > g->gfx_height) {
      unsigned int excess = h - g->gfx_height;
      vp->first_line = excess > g->gfx_y ? 0 : g->gfx_y - excess / 2;
    } else {
      vp->first_line = g->gfx_y;
    }
    // last_line is inclusive, hence the - 1.
    vp->last_line = vp->first_line + h - 1;
  } else {
    vp->first_line = 0;
    vp->y_offset = (h - g->screen_height) / 2;
    vp->last_line = g->screen_height - 1;
  }

  // A window that straddles an end of the displayed range is moved onto it.
  if ((vp->first_line < g->first_displayed_line && vp->last_line < g->last_displayed_line) ||
      (vp->first_line > g->first_displayed_line && vp->last_line > g->last_displayed_line)) {
    // For a displayed range of 16 to 287 and h 240, a window of 0 to 239 meets the first condition
    // and becomes 16 to 255. A window that lies inside the range, or reaches past both ends, is
    // left alone.
    vp->first_line = g->first_displayed_line;
    vp->last_line = h + g->first_displayed_line - 1;
  }

  if (!display_off()) video_display.canvas_fit_mode(canvas);
  canvas_refresh(canvas);
}

void canvas_refresh(canvas_t *canvas) {
  if (display_off()) return;
  const raster_viewport_t *vp = canvas->viewport;
  const raster_geometry_t *g = canvas->geometry;
  unsigned int w = canvas->draw_buffer->visible_width;
  unsigned int h = canvas->draw_buffer->visible_height;
  // Clips to what remains of the line right of first_x. The comparison comes first because the
  // unsigned subtraction would wrap to a huge width if first_x lay beyond the screen.
  unsigned int width = g->screen_width > vp->first_x ? min_u(g->screen_width - vp->first_x, w) : 0;
  unsigned int height = vp->last_line >= vp->first_line ? min_u(vp->last_line - vp->first_line + 1, h) : 0;
  // first_x counts from the screen's left edge, but a frame-buffer row starts with the offscreen
  // border, so that border is added here.
  video_display.canvas_refresh(canvas, vp->first_x + g->extra_offscreen_border_left, vp->first_line, vp->x_offset,
                     vp->y_offset, width, height);
}

void canvas_render(canvas_t *canvas, uint8_t *target, int width, int height, unsigned int xs, unsigned int ys,
                   unsigned int xt, unsigned int yt, unsigned int pitcht, unsigned int depth) {
  render_config_t *config = canvas->videoconfig;
  // The source position arrives in doubled pixels, so xs = 100 means frame-buffer column 50.
  // Target position, width and height are passed on unchanged.
  if (config->double_size_enabled) xs /= 2;
  if (config->double_scan_enabled) ys /= 2;
  render_dispatch(config, canvas->draw_buffer->draw_buffer, target, width, height, xs, ys, xt, yt,
                  canvas->draw_buffer->draw_buffer_width, pitcht, depth);
}

int canvas_set_palette(canvas_t *canvas, palette_t *palette) {
  if (!palette) return 0;
  if (canvas->created && video_display.canvas_set_palette(canvas, palette) < 0) {
    palette_free(palette);
    return -1;
  }
  // Setting the palette that is already installed must not free it, since the same pointer is
  // stored again below.
  if (canvas->palette != palette) palette_free(canvas->palette);
  canvas->palette = palette;
  if (canvas->created) canvas_refresh(canvas);
  return 0;
}
