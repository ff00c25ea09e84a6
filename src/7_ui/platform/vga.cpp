// The display and the platform's half of the canvas; see vga.hpp.
#include "platform/vga.hpp"

#include <allegro.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/resources.hpp"
#include "host/console.hpp"
#include "host/text_screen.hpp"
#include "platform/entry.hpp"
#include "platform/kbd.hpp"
#include "platform/statusbar.hpp"
#include "platform/ui_component.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/render.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"

// Sets graphics modes and shows the emulated picture in a window, or renders it to a memory frame
// when vga_init finds no window system. With a window, vga_canvas_fit_mode fills in a canvas's
// mode, vga_canvas_set_mode makes its bitmaps and vga_canvas_build_colors its colours.
// vga_canvas_refresh then renders off screen and copies to the screen, or to one of two pages that
// flip_pages shows in turn. While the menus are up graphics_active is 0 and no picture is drawn;
// vga_leave_text_mode sets the modes again from canvas_slots. vga_init must run before canvases
// are made, since it clears these records.
const vga_mode_t vga_modes[VGA_NUM_MODES] = {
    {320, 200, 8, " 320x200  8Bit"},   {360, 240, 8, " 360x240  8Bit"},   {360, 270, 8, " 360x270  8Bit"},
    {376, 282, 8, " 376x282  8Bit"},   {400, 300, 8, " 400x300  8Bit"},   {640, 480, 8, " 640x480  8Bit"},
    {800, 600, 8, " 800x600  8Bit"},   {1024, 768, 8, "1024x768  8Bit"},  {320, 200, 16, " 320x200 16Bit"},
    {400, 300, 16, " 400x300 16Bit"},  {640, 480, 16, " 640x480 16Bit"},  {800, 600, 16, " 800x600 16Bit"},
    {1024, 768, 16, "1024x768 16Bit"}, {640, 480, 32, " 640x480 32Bit"},  {800, 600, 32, " 800x600 32Bit"},
    {1024, 768, 32, "1024x768 32Bit"},
};

namespace {

constexpr unsigned int headless_depth = 32;

// Index into vga_modes. Changing it does not touch the window: a mode is set only when a canvas is
// created or the menus are left.
int vga_mode_setting = 0;
int triple_buffering_setting = 0;

log_channel_t vga_log = LOG_CHANNEL_DEFAULT;
bool window_in_use = false;  // vga_init found a window system
// Guards the drawing paths: 1 once vga_canvas_set_mode succeeds, 0 from vga_enter_text_mode until
// a mode is set again.
int graphics_active = 0;
// The menus are on the screen (between vga_enter_text_mode and vga_leave_text_mode).
bool text_mode_on = false;
// The canvases whose modes vga_leave_text_mode sets again. Those made without a window are not
// entered, and vga_canvas_destroy takes a canvas out.
canvas_t *canvas_slots[2];
canvas_t *active_canvas = nullptr;
int border_color = -1;

unsigned int refresh_count = 0;
vga_headless_refresh_t last_refresh = {};

// Values outside the table name no mode: refused, so the table is never overrun.
int set_vga_mode(int value, void *) {
  if (value < 0 || value >= VGA_NUM_MODES) return -1;
  vga_mode_setting = value;
  return 0;
}
int set_triple_buffering(int value, void *) {
  triple_buffering_setting = value ? 1 : 0;
  return 0;
}

const resource_int_row_t vga_int_rows[] = {
    {"VGAMode", 0, RESOURCE_EVENT_NONE, 0, &vga_mode_setting, set_vga_mode, nullptr},
    {"TripleBuffering", 0, RESOURCE_EVENT_NONE, 0, &triple_buffering_setting, set_triple_buffering, nullptr},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const cmdline_option_row_t vga_option_rows[] = {
    {.name = "-vgamode", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NEED_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "VGAMode", .resource_value = 0, .param_name = "<mode>",
     .description = "Set VGA mode to <mode>"},
    {.name = "-triplebuf", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "TripleBuffering", .resource_value = 1, .param_name = nullptr,
     .description = "Try to use triple buffering when possible"},
    {.name = "+triplebuf", .kind = CMDLINE_SET_RESOURCE, .need_arg = CMDLINE_NO_ARG, .handler = nullptr,
     .handler_param = nullptr, .resource_name = "TripleBuffering", .resource_value = 0, .param_name = nullptr,
     .description = "Disable usage of triple buffering"},
    {.name = nullptr, .kind = 0, .need_arg = 0, .handler = nullptr, .handler_param = nullptr,
     .resource_name = nullptr, .resource_value = 0, .param_name = nullptr, .description = nullptr},
};

uint32_t headless_pixel(unsigned int r, unsigned int g, unsigned int b) { return (r << 16) | (g << 8) | b; }

const vga_mode_t &current_mode() { return vga_modes[vga_mode_setting]; }

// The first line the picture may use: the status bar owns the top 12 while it is shown.
int first_picture_line() { return statusbar_enabled() ? STATUSBAR_HEIGHT : 0; }

// Grows the stale rectangle of each page to the box around the old and new areas: {10, 20, 30, 40}
// plus a 10x5 area at (50, 10) becomes {10, 10, 60, 40}. Unchanged pixels inside the box are
// simply copied again from the off-screen bitmap.
void mark_stale(video_canvas_platform_s *p, int x, int y, int w, int h) {
  for (auto &r : p->stale) {
    // An empty rectangle is replaced, because joining with {0, 0, 0, 0} would stretch the area to
    // the top left corner.
    if (r.x0 >= r.x1) {
      r = {x, y, x + w, y + h};
      continue;
    }
    r.x0 = std::min(r.x0, x);
    r.y0 = std::min(r.y0, y);
    r.x1 = std::max(r.x1, x + w);
    r.y1 = std::max(r.y1, y + h);
  }
}

// Brings the page drawn next up to the off-screen bitmap and shows it; while the previous
// flip is still pending nothing happens (the areas wait for a later call).
void flip_pages(canvas_t *canvas) {
  video_canvas_platform_s *p = canvas->platform;
  // Allegro answers non-zero while a requested scroll is pending; until it is done, the page to be
  // drawn may still be on show.
  if (poll_scroll()) return;
  auto &r = p->stale[p->next_page];
  if (r.x0 < r.x1) blit(p->offscreen, p->pages[p->next_page], r.x0, r.y0, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  // Only the copied page becomes clean. The other page keeps its area until its own turn.
  r = {0, 0, 0, 0};
  request_scroll(0, static_cast<int>(canvas->mode.height) * p->next_page);
  p->next_page = 1 - p->next_page;
}

void free_bitmaps(video_canvas_platform_s *p) {
  for (BITMAP *&page : p->pages) {
    if (page) destroy_bitmap(page);
    page = nullptr;
  }
  if (p->offscreen) destroy_bitmap(p->offscreen);
  p->offscreen = nullptr;
}

// Loads the canvas's VGA palette into the hardware palette (8-bit modes).
void load_palette(canvas_t *canvas) {
  // Allegro palettes take components from 0 to 63, the range in which vga_canvas_build_colors
  // stores them.
  PALETTE pal;
  for (int i = 0; i < 256; i++) {
    pal[i].r = canvas->platform->vga_palette[i][0];
    pal[i].g = canvas->platform->vga_palette[i][1];
    pal[i].b = canvas->platform->vga_palette[i][2];
    pal[i].filler = 0;
  }
  set_palette(pal);
}

int vga_canvas_set_mode(canvas_t *canvas) {
  video_canvas_platform_s *p = canvas->platform;
  const int w = static_cast<int>(canvas->mode.width), h = static_cast<int>(canvas->mode.height);
  const int depth = static_cast<int>(canvas->mode.depth);
  // Setting a mode destroys the old screen bitmap, so the status bar drops its targets first. It
  // gets new ones once the new screen or its pages exist.
  statusbar_clear_targets();
  // Allegro uses this depth for the following set_gfx_mode and create_bitmap, so it has to come
  // before both.
  set_color_depth(depth);
  p->page_flipping = 0;
  bool ok = false;
  if (triple_buffering_setting) {
    // Two pages one above the other in a screen of twice the height.
    if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, w, 2 * h) == 0) {
      p->page_flipping = 1;
      ok = true;
    }
  }
  // Reached without triple buffering or when the double-height screen was refused: a single page
  // is tried in a window first, then with Allegro's general autodetection.
  if (!ok) ok = set_gfx_mode(GFX_AUTODETECT_WINDOWED, w, h, 0, 0) == 0 || set_gfx_mode(GFX_AUTODETECT, w, h, 0, 0) == 0;
  if (!ok) {
    log_error(vga_log, "Cannot enable %dx%d (%dBit) graphics.", w, h, depth);
    return -1;
  }
  if (!p->page_flipping) statusbar_add_target(screen);
  log_message(vga_log, "Using mode %dx%d (%dBit) (%s)%s.", w, h, depth, is_planar_bitmap(screen) ? "planar" : "linear",
              p->page_flipping ? "; triple buffering possible" : "");
  graphics_active = 1;
  if (canvas->viewport && canvas->viewport->title) set_window_title(canvas->viewport->title);

  free_bitmaps(p);
  p->offscreen = create_bitmap(w, h);
  clear_to_color(p->offscreen, 0);
  clear_to_color(screen, 0);
  if (p->page_flipping) {
    p->pages[0] = create_sub_bitmap(screen, 0, 0, w, h);
    p->pages[1] = create_sub_bitmap(screen, 0, h, w, h);
    // Page 0 is the one on show after the mode is set, so drawing starts with page 1.
    p->next_page = 1;
    // Both pages were cleared with the screen, as the off-screen bitmap was.
    for (auto &r : p->stale) r = {0, 0, 0, 0};
    statusbar_add_target(p->pages[0]);
    statusbar_add_target(p->pages[1]);
  }
  statusbar_set_width(w);
  load_palette(canvas);
  return 0;
}

// Works for the depth in canvas->mode, so vga_canvas_fit_mode has to run first. A null palette
// leaves the canvas's colour entries as they are, and entries past the first 256 are ignored.
void vga_canvas_build_colors(canvas_t *canvas, const palette_t *palette) {
  video_canvas_platform_s *p = canvas->platform;
  const int depth = static_cast<int>(canvas->mode.depth);
  if (palette) {
    for (unsigned int i = 0; i < palette->num_entries && i < 256; i++) {
      const palette_entry_t &e = palette->entries[i];
      uint32_t pixel;
      if (depth == 8) {
        // Eight bits are cut to the six of the hardware palette, so 255 becomes 63. The pixel
        // value in these modes is the palette index itself.
        p->vga_palette[i][0] = static_cast<uint8_t>(e.red >> 2);
        p->vga_palette[i][1] = static_cast<uint8_t>(e.green >> 2);
        p->vga_palette[i][2] = static_cast<uint8_t>(e.blue >> 2);
        pixel = i;
      } else {
        pixel = static_cast<uint32_t>(makecol_depth(depth, e.red, e.green, e.blue));
      }
      p->pixel[i] = pixel;
      render_set_physical_color(canvas->videoconfig, i, pixel, static_cast<unsigned int>(depth));
    }
  }
  if (depth > 8) {
    for (int i = 0; i < 256; i++)
      render_set_raw_rgb(static_cast<unsigned int>(i), static_cast<uint32_t>(makecol_depth(depth, i, 0, 0)),
                         static_cast<uint32_t>(makecol_depth(depth, 0, i, 0)),
                         static_cast<uint32_t>(makecol_depth(depth, 0, 0, i)));
    video_color_refresh_tables();
  }
  // While the menus are up the palette is left alone; vga_leave_text_mode loads the canvas's own
  // afterwards.
  if (graphics_active) load_palette(canvas);
  statusbar_alloc_colors(depth == 8 && palette ? static_cast<int>(palette->num_entries) : 0, p->vga_palette);
}

// The picture's place in the screen: the rest of the screen shows the border colour.
void paint_border(canvas_t *canvas) {
  if (!graphics_active || border_color < 0 || !canvas || !canvas->platform->offscreen) return;
  video_canvas_platform_s *p = canvas->platform;
  const int sw = static_cast<int>(canvas->mode.width), sh = static_cast<int>(canvas->mode.height);
  const int x0 = canvas->viewport ? static_cast<int>(canvas->viewport->x_offset) : 0;
  const int y0 = canvas->viewport ? static_cast<int>(canvas->viewport->y_offset) : 0;
  const int x1 = x0 + static_cast<int>(canvas->draw_buffer->visible_width);
  const int y1 = y0 + static_cast<int>(canvas->draw_buffer->visible_height);
  const int c = static_cast<int>(p->pixel[border_color & 0xff]);
  // The status bar's lines keep the bar.
  const int top = first_picture_line();
  // With page flipping only the off-screen bitmap is painted here; the pages receive the border
  // through mark_stale and flip_pages.
  BITMAP *target = p->page_flipping ? nullptr : screen;
  auto fill = [&](int xa, int ya, int xb, int yb) {  // [xa, xb) x [ya, yb), below the bar
    ya = std::max(ya, top);
    if (xa >= xb || ya >= yb) return;
    for (BITMAP *b : {p->offscreen, target})
      if (b) rectfill(b, xa, ya, xb - 1, yb - 1, c);
  };
  fill(0, 0, sw, y0);
  fill(0, y1, sw, sh);
  fill(0, y0, x0, y1);
  fill(x1, y0, sw, y1);
  if (!p->page_flipping || top >= sh) return;
  mark_stale(p, 0, top, sw, sh - top);
  flip_pages(canvas);
}

// Headless screen: exactly the canvas's visible size, 32 bits per pixel.
void headless_resize(video_canvas_platform_s *p, unsigned int w, unsigned int h) {
  mem_free(p->frame);
  p->width = w;
  p->height = h;
  // Zeroed, so a new frame starts black. The extra element keeps the request above zero for a
  // canvas of no size.
  p->frame = static_cast<uint32_t *>(mem_calloc(static_cast<size_t>(w) * h + 1, sizeof(uint32_t)));
}

int headless_refresh(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                     unsigned int w, unsigned int h) {
  video_canvas_platform_s *p = canvas->platform;
  if (!p || !p->active) return 0;
  // Recorded before clipping, so vga_headless_last_refresh gives the area as it was asked for.
  refresh_count++;
  last_refresh = {xs, ys, xi, yi, w, h};
  // Must come before the subtractions: the values are unsigned, and a start past the edge would
  // wrap to a huge size. Inside the frame, width 384, xi 380 and w 16 leave w at 4.
  if (xi >= p->width || yi >= p->height) return 0;
  if (w > p->width - xi) w = p->width - xi;
  if (h > p->height - yi) h = p->height - yi;
  canvas_render(canvas, reinterpret_cast<uint8_t *>(p->frame), static_cast<int>(w), static_cast<int>(h), xs, ys, xi,
                yi, p->width * 4, headless_depth);
  return 0;
}

// A canvas is entered only once. When the first slot is taken the second is used, whatever it
// held.
void put_in_slot(canvas_t *canvas) {
  if (canvas_slots[0] == canvas || canvas_slots[1] == canvas) return;
  if (!canvas_slots[0])
    canvas_slots[0] = canvas;
  else
    canvas_slots[1] = canvas;
}

}  // namespace

int vga_resources_register(void) { return resource_add_int_table(vga_int_rows); }
int vga_options_register(void) { return cmdline_options_add(vga_option_rows); }

// Allegro must be installed before this, as system_driver is read here. Without a window system
// the result is -1, yet canvases can still be created: window_in_use stays false and they render
// to memory.
int vga_init(void) {
  vga_log = log_open("Video");
  graphics_active = 0;
  active_canvas = nullptr;
  canvas_slots[0] = canvas_slots[1] = nullptr;
  window_in_use = system_driver != nullptr && system_driver->id != SYSTEM_NONE;
  if (!window_in_use) {
    static const char *const text =
        "No display available: cannot open the emulator window (is DISPLAY set?). Use -console to run without one.";
    // Errors of the start-up reach standard error as well as the log.
    log_error(vga_log, "%s", text);
    return -1;
  }
  // Called on the window system's thread: only the request is made there.
  set_close_button_callback(platform_request_quit);
  return 0;
}

void vga_shutdown(void) {}

int vga_graphics_active(void) { return graphics_active; }

// Zeroed memory gives an inactive canvas with no bitmaps, no frame and empty stale rectangles.
void vga_canvas_init(canvas_t *canvas) {
  canvas->platform = static_cast<video_canvas_platform_s *>(mem_calloc(1, sizeof(video_canvas_platform_s)));
}

// The size passes both ways: without a window the caller's width and height shape the frame, with
// one they are overwritten by those of the mode. More than 256 colours gives null.
canvas_t *vga_canvas_create(canvas_t *canvas, unsigned int *width, unsigned int *height) {
  if (canvas->palette && canvas->palette->num_entries > 256) {
    log_error(vga_log, "Too many colors requested.");
    return nullptr;
  }
  video_canvas_platform_s *p = canvas->platform;
  if (!window_in_use) {
    headless_resize(p, *width, *height);
    p->active = 1;
    active_canvas = canvas;
    vga_canvas_fit_mode(canvas);
    if (canvas->palette) vga_canvas_set_palette(canvas, canvas->palette);
    return canvas;
  }
  free_bitmaps(p);
  p->page_flipping = 0;
  // A chip whose video settings were never registered has no renderer chosen: it is
  // shown plainly rather than not at all.
  if (canvas->videoconfig->render_mode == 0) canvas->videoconfig->render_mode = RENDER_MODE_PLAIN_1X1;
  vga_canvas_fit_mode(canvas);
  *width = canvas->mode.width;
  *height = canvas->mode.height;
  if (text_mode_on) {
    // A canvas made while a menu is up (a new video standard chosen there) must not take
    // the window from the menu: its mode is set when the menus are left.
    p->active = 1;
    // A new canvas has no off-screen bitmap yet, so vga_canvas_refresh returns early until leaving
    // the menus sets the mode.
    active_canvas = canvas;
    vga_canvas_set_palette(canvas, canvas->palette);
    p->next_page = 1;
    put_in_slot(canvas);
    return canvas;
  }
  if (vga_canvas_set_mode(canvas) < 0) {
    log_error(vga_log, "Falling back to default VGA mode.");
    // The setting itself goes back to 0, so later calls do not try the failed mode again.
    vga_mode_setting = 0;
    vga_canvas_fit_mode(canvas);
    *width = canvas->mode.width;
    *height = canvas->mode.height;
    if (vga_canvas_set_mode(canvas) < 0) {
      log_error(vga_log, "Even default VGA mode doesn't work. Exiting...");
      std::exit(-1);
    }
  }
  p->active = 1;
  active_canvas = canvas;
  vga_canvas_set_palette(canvas, canvas->palette);
  p->next_page = 1;
  put_in_slot(canvas);
  return canvas;
}

canvas_t *vga_active_canvas(void) { return active_canvas; }

void vga_canvas_destroy(canvas_t *canvas) {
  if (!canvas) return;
  if (canvas->platform) {
    free_bitmaps(canvas->platform);
    mem_free(canvas->platform->frame);
  }
  mem_free(canvas->platform);
  canvas->platform = nullptr;
  // A slot still pointing here would make vga_leave_text_mode set a mode for a destroyed canvas.
  for (canvas_t *&slot : canvas_slots)
    if (slot == canvas) slot = nullptr;
  if (active_canvas == canvas) active_canvas = nullptr;
  canvas_destroy(canvas);
}

// Fills in canvas->mode without changing the display's mode. A 640-pixel line at 16 bits takes 640
// * 16 / 8 = 1280 bytes.
void vga_canvas_fit_mode(canvas_t *canvas) {
  video_canvas_platform_s *p = canvas->platform;
  if (!window_in_use) {
    canvas->mode.width = p->width;
    canvas->mode.height = p->height;
    canvas->mode.depth = headless_depth;
    canvas->mode.bytes_per_line = p->width * 4;
    return;
  }
  const vga_mode_t &m = current_mode();
  canvas->mode.width = static_cast<unsigned int>(m.width);
  canvas->mode.height = static_cast<unsigned int>(m.height);
  canvas->mode.depth = static_cast<unsigned int>(m.depth);
  canvas->mode.bytes_per_line = canvas->mode.width * canvas->mode.depth / 8;
  statusbar_set_auto(m.height > 200 ? 12 : 0);
}

int vga_canvas_set_palette(canvas_t *canvas, palette_t *palette) {
  if (!palette) return 0;
  if (!window_in_use) {
    for (unsigned int i = 0; i < palette->num_entries && i < 256; i++) {
      const palette_entry_t &e = palette->entries[i];
      render_set_physical_color(canvas->videoconfig, i, headless_pixel(e.red, e.green, e.blue), headless_depth);
    }
    for (unsigned int i = 0; i < 256; i++)
      render_set_raw_rgb(i, headless_pixel(i, 0, 0), headless_pixel(0, i, 0), headless_pixel(0, 0, i));
    video_color_refresh_tables();
    return 0;
  }
  vga_canvas_build_colors(canvas, palette);
  return 0;
}

int vga_canvas_refresh(canvas_t *canvas, unsigned int xs, unsigned int ys, unsigned int xi, unsigned int yi,
                       unsigned int w, unsigned int h) {
  if (!window_in_use) return headless_refresh(canvas, xs, ys, xi, yi, w, h);
  video_canvas_platform_s *p = canvas->platform;
  if (!p || !p->offscreen || !graphics_active) return 0;
  if (canvas->videoconfig->double_size_enabled) {
    xs *= 2;
    w *= 2;
    xi /= 2;
  }
  if (canvas->videoconfig->double_scan_enabled) {
    ys *= 2;
    h *= 2;
    yi /= 2;
  }
  // The window shows one canvas at a time, so a refresh from another one brings its palette in and
  // wipes the old picture.
  if (canvas != active_canvas) {
    active_canvas = canvas;
    load_palette(canvas);
    clear_to_color(screen, 0);
  }
  int sw = static_cast<int>(canvas->mode.width), sh = static_cast<int>(canvas->mode.height);
  int x = static_cast<int>(xi), y = static_cast<int>(yi);
  int ww = static_cast<int>(w), hh = static_cast<int>(h);
  int sy = static_cast<int>(ys);
  // Signed arithmetic lets an area that starts past the edge end with a negative size, which the
  // test after the status bar's cut turns away.
  if (ww > sw - x) ww = sw - x;
  if (hh > sh - y) hh = sh - y;
  // The status bar owns the top 12 lines while it is shown.
  const int top = first_picture_line();
  if (y < top) {
    int cut = top - y;
    sy += cut;
    y += cut;
    hh -= cut;
  }
  // An area wholly off the screen or under the bar leaves nothing to show.
  if (ww <= 0 || hh <= 0) return 0;
  // The line pitch is the distance between the first two line pointers. A bitmap of one line has
  // no second pointer, so there it is worked out from width and depth.
  canvas_render(canvas, p->offscreen->line[0], ww, hh, xs, static_cast<unsigned int>(sy), static_cast<unsigned int>(x),
                static_cast<unsigned int>(y),
                static_cast<unsigned int>(p->offscreen->h > 1 ? p->offscreen->line[1] - p->offscreen->line[0]
                                                              : sw * static_cast<int>(canvas->mode.depth) / 8),
                canvas->mode.depth);
  if (!p->page_flipping) {
    blit(p->offscreen, screen, x, y, x, y, ww, hh);
    return 0;
  }
  // Each page gets the area when it is drawn next: a page that missed changes while the
  // other was on show would bring an old picture back at every flip.
  mark_stale(p, x, y, ww, hh);
  flip_pages(canvas);
  return 0;
}

// Sizes flow in opposite directions: without a window the frame follows the draw buffer, with one
// the draw buffer follows the mode. The viewport is updated only after the sizes agree.
int vga_resize_active_canvas(void) {
  if (!active_canvas) return 0;
  if (!window_in_use) {
    video_canvas_platform_s *p = active_canvas->platform;
    const canvas_draw_buffer_t *db = active_canvas->draw_buffer;
    if (db->visible_width != p->width || db->visible_height != p->height)
      headless_resize(p, db->visible_width, db->visible_height);
    vga_canvas_fit_mode(active_canvas);
    canvas_update_viewport(active_canvas);
    return 0;
  }
  vga_canvas_fit_mode(active_canvas);
  active_canvas->draw_buffer->visible_width = active_canvas->mode.width;
  active_canvas->draw_buffer->visible_height = active_canvas->mode.height;
  canvas_update_viewport(active_canvas);
  return 0;
}

int vga_set_border_color(canvas_t *canvas, int color) {
  if (color == border_color) return color;
  border_color = color;
  if (window_in_use) paint_border(canvas);
  return color;
}

void vga_chip_info_init(video_chip_info_t *info) {
  info->platform.num_fullscreen_devices = 0;
  info->platform.default_fullscreen_device = nullptr;
}

// Must be paired with vga_leave_text_mode, which installs the keyboard handler again and gives the
// canvases their modes back.
void vga_enter_text_mode(void) {
  kbd_restore_handler();
  if (window_in_use) text_screen_enter();
  // The graphics screen is gone with the mode: the status bar must not draw on it (or
  // read its depth) until leaving sets a mode and gives the bar its targets again.
  statusbar_clear_targets();
  graphics_active = 0;
  text_mode_on = true;
}

void vga_leave_text_mode(void) {
  text_mode_on = false;
  kbd_install_handler();
  text_screen_leave();
  if (!window_in_use) return;
  if (active_canvas) vga_canvas_fit_mode(active_canvas);
  for (canvas_t *c : canvas_slots) {
    if (!c) continue;
    // The mode setting may have changed in the menus, so each canvas is fitted again before its
    // mode is set.
    vga_canvas_fit_mode(c);
    if (vga_canvas_set_mode(c) < 0) {
      // The default stays in force from here on, so a canvas in the next slot gets mode 0 as well.
      vga_mode_setting = 0;
      vga_canvas_fit_mode(c);
      vga_canvas_set_mode(c);
      ui_report_error("Cannot enable the selected VGA mode, falling back to default.");
    }
    vga_canvas_build_colors(c, c->palette);
    c->draw_buffer->visible_width = c->mode.width;
    c->draw_buffer->visible_height = c->mode.height;
    canvas_update_viewport(c);
  }
  // Each canvas in the loop loaded its own palette, so the active canvas's has to be loaded last.
  if (active_canvas) load_palette(active_canvas);
  graphics_active = 1;
  statusbar_show();
  // The new mode's screen is empty: every line of the picture is drawn again.
  raster_refresh_all_canvases();
}

int vga_window_in_use(void) { return window_in_use ? 1 : 0; }

unsigned int vga_headless_refresh_count(void) { return refresh_count; }
vga_headless_refresh_t vga_headless_last_refresh(void) { return last_refresh; }
void vga_headless_reset_log(void) {
  refresh_count = 0;
  last_refresh = {};
}

// The entries through which the display is driven. Start-up, the options and the text-mode switch
// are not among them; ui.cpp, for one, calls vga_enter_text_mode directly.
const video_display_t vga_display = {
    .canvas_init = vga_canvas_init,
    .canvas_create = vga_canvas_create,
    .canvas_destroy = vga_canvas_destroy,
    .canvas_fit_mode = vga_canvas_fit_mode,
    .canvas_set_palette = vga_canvas_set_palette,
    .canvas_refresh = vga_canvas_refresh,
    .resize_active_canvas = vga_resize_active_canvas,
    .set_border_color = vga_set_border_color,
    .chip_info_init = vga_chip_info_init,
    .resources_register = vga_resources_register,
};
