// The raster line engine: turns a video chip's per-line state into pixels of its
// canvas's frame buffer. A chip embeds one raster_t, supplies five draw functions per
// video mode and calls raster_process_line once per screen line; register changes inside
// the line are queued in change lists at pixel or column positions and applied span by
// span while the line is drawn. The rectangle that changed is refreshed once per frame.
#pragma once

#include <cstdint>

#include "video/canvas.hpp"

typedef struct screenshot_s screenshot_t;
typedef struct video_chip_info_s video_chip_info_t;

// Change lists.

#define RASTER_CHANGES_MAX 512

typedef enum raster_change_kind_e {
  RASTER_CHANGE_INT = 0,  // stores an int into an int variable
  RASTER_CHANGE_PTR = 1,  // stores a host pointer into a pointer variable (never narrowed)
} raster_change_kind_t;

typedef struct raster_change_s {
  int where;  // pixel or character column in the line
  raster_change_kind_t kind;
  union {
    int *integer;
    uint8_t **pointer;
  } target;
  union {
    int integer;
    uint8_t *pointer;
  } value;
} raster_change_t;

typedef struct raster_change_list_s {
  unsigned int count;
  raster_change_t actions[RASTER_CHANGES_MAX];
} raster_change_list_t;

typedef struct raster_changes_s {
  raster_change_list_t background;  // pixels from the line start
  raster_change_list_t foreground;  // character columns
  raster_change_list_t border;      // pixels
  raster_change_list_t sprites;     // pixels, from -extra left border to screen width + extra right
  raster_change_list_t next_line;   // applied after the line
  int have_on_this_line;
} raster_changes_t;

void raster_changes_apply_all(raster_change_list_t *list);
// Drops every queued change of every list.
void raster_changes_clear(raster_changes_t *changes);

// Sprites (the chip defines and writes them; the engine reads x, x_expanded,
// multicolor, in_background and color).

typedef struct raster_sprite_s {
  int x;
  int y;
  int x_expanded;
  int y_expanded;
  int x_shift;
  int x_shift_total;
  int multicolor;
  int mc_phase;
  int in_background;
  int color;
  int sprite_data_counter;
  int sprite_data_step;
  int y_expand_toggle;
  int dma_active;
} raster_sprite_t;

typedef struct raster_cache_sprite_s {
  int c1;  // multicolour colours
  int c2;
  int color;
  uint32_t data;  // pattern of the line
  int x_expanded;
  int x;
  int visible;
  int in_background;
  int multicolor;
} raster_cache_sprite_t;

#define RASTER_CACHE_MAX_SPRITES 8
#define RASTER_CACHE_CHIP_DATA 1280

// One per screen line; the line cache compares the fields marked key. Every displayed
// line reads the fields at the front, so they share a cache line of the host.
typedef struct raster_cache_s {
  // The mode's whole-line draw that alone made the line's pixels when it was last drawn;
  // null when anything else painted there too (sprites, changes within the line, a blank
  // line, the cache) or the frame buffer was made anew.
  void (*drawn_whole_by)(void);
  int is_dirty;
  int blank;
  unsigned int border_color;  // (key); 255 forces the next blank line to be redrawn
  int open_right_border, open_left_border;  // (key)
  uint8_t xscroll_color;  // (key)
  uint8_t idle_color;     // (key)
  unsigned int n;  // graphics line (key)
  unsigned int xscroll;   // (key)
  unsigned int video_mode;  // (key)
  unsigned int row_counter;  // (key)
  unsigned int display_xstart, display_xstop;  // (key)
  unsigned int numsprites;
  unsigned int visible_sprites;
  raster_cache_sprite_t sprites[RASTER_CACHE_MAX_SPRITES];
  uint8_t *gfx_msk;  // 256-byte mask buffer when the chip has sprites
  uint8_t sprite_sprite_collisions;
  uint8_t sprite_background_collisions;
  unsigned int chip_word;
  uint8_t chip_data[RASTER_CACHE_CHIP_DATA];
} raster_cache_t;

// The sprite hooks are called only for a line with a sprite displayed on it or starting
// from the next line's data (dma_msk | new_dma_msk): on any other they have nothing to do.
typedef struct raster_sprite_status_s {
  unsigned int num_sprites;
  raster_sprite_t *sprites;
  void (*draw_function)(uint8_t *line_ptr, uint8_t *gfx_msk);
  void (*cache_function)(raster_cache_t *cache);
  void (*draw_partial_function)(uint8_t *line_ptr, uint8_t *gfx_msk, int first_pixel, int last_pixel);
  uint8_t visible_msk;
  uint8_t dma_msk;      // sprites displayed on the current line
  uint8_t new_dma_msk;  // for the next line
  int mc_sprite_color_1;
  int mc_sprite_color_2;
  uint8_t sprite_sprite_collisions;
  uint8_t sprite_background_collisions;
  uint32_t *sprite_data_1;  // the two pattern arrays (one word per sprite)
  uint32_t *sprite_data_2;
  uint32_t *sprite_data;      // current
  uint32_t *new_sprite_data;  // next
  void (*cache_init_func)(raster_cache_sprite_t *s);
} raster_sprite_status_t;

// Video modes.

typedef struct raster_mode_def_s {
  int (*cache_fill)(raster_cache_t *cache, unsigned int *first_col, unsigned int *last_col, int redraw_all);
  void (*draw_cached_line)(raster_cache_t *cache, unsigned int first_col, unsigned int last_col);
  void (*draw_whole_line)(void);
  void (*draw_back_span)(int first_pixel, int last_pixel);
  void (*draw_front_span)(int first_col, int last_col);
} raster_mode_def_t;

typedef struct raster_modes_s {
  unsigned int num_modes;
  raster_mode_def_t *modes;
  unsigned int idle_mode;
} raster_modes_t;

typedef struct raster_update_area_s {
  unsigned int xs, ys, xe, ye;  // frame-buffer rows: a line past the frame end is screen height + line
  int is_null;
} raster_update_area_t;

typedef struct raster_s raster_t;

typedef struct raster_resource_chip_s {
  raster_t *raster;
  int video_cache_enabled;
} raster_resource_chip_t;

struct raster_s {
  raster_viewport_t *viewport;
  raster_geometry_t *geometry;
  raster_modes_t *modes;
  raster_sprite_status_t *sprite_status;
  raster_changes_t *changes;
  canvas_t *canvas;
  raster_resource_chip_t *video_cache_setting;

  uint8_t *line_draw_ptr;  // first visible pixel of the current line
  // The canvas's frame buffer and its pitch, as the raster made them (null before).
  uint8_t *frame_buffer;
  unsigned int frame_pitch;
  uint8_t *scratch_line;   // as wide as a frame-buffer line
  unsigned int scratch_line_size;

  int xscroll, yscroll;
  int xscroll_cut, xscroll_gap;  // read by the chip's draw functions only
  int skip_frame;
  unsigned int current_line;

  // Palette indices; the low byte is the pixel value.
  int border_color;
  int background_color;
  int idle_background;
  int scroll_gap_colour;

  int blanking_on;
  int line_blanked;
  int right_border_open;
  int left_border_open;
  int display_started;
  int display_disabled;

  unsigned int window_y_start, window_y_stop;
  int window_x_start, window_x_stop;  // relative to the line start

  int idle_state;
  int row_counter;
  int video_mode;
  // Set by a mode's draw_whole_line that found the line's pixels already as it would draw
  // them (cleared by the engine before each call).
  int whole_line_kept;

  raster_cache_t *cache;  // one per screen line
  unsigned int cache_lines;
  int cache_enabled;
  int force_repaint;
  unsigned int lines_since_repaint;
  raster_update_area_t *update_area;

  uint8_t foreground_mask[256];
  uint8_t empty_foreground_mask[256];

  // Line cache hooks (installed by raster_sprite_cache_hooks_install).
  int (*fill_cache)(raster_t *raster, unsigned int *first_pixel, unsigned int *last_pixel);
  void (*draw_sprites_cached)(raster_t *raster, raster_cache_t *cache);
  int (*fill_sprite_cache)(raster_t *raster, raster_cache_t *cache, unsigned int *first_pixel,
                           unsigned int *last_pixel);

  int realized;
  raster_t *next_realized;  // list of realized rasters
};

// Settings and options: "<chip>VideoCache", "-<chip>vcache"/"+<chip>vcache", then the
// per-chip video settings. raster_resources_register creates the canvas.
int raster_resources_register(const char *chip_name, raster_t *raster, const video_chip_info_t *info);
int raster_options_register(const char *chip_name, const video_chip_info_t *info);
int raster_set_video_cache(int value, void *param);

// Life cycle.
int raster_init(raster_t *raster, unsigned int num_modes);
void raster_reset(raster_t *raster);
int raster_set_geometry(raster_t *raster, unsigned int canvas_width, unsigned int canvas_height,
                        unsigned int screen_width, unsigned int screen_height, unsigned int gfx_width,
                        unsigned int gfx_height, unsigned int text_columns, unsigned int text_rows,
                        unsigned int gfx_x, unsigned int gfx_y, int gfx_area_moves,
                        unsigned int first_displayed_line, unsigned int last_displayed_line,
                        unsigned int extra_offscreen_border_left, unsigned int extra_offscreen_border_right);
int raster_realize(raster_t *raster);
void raster_set_title(raster_t *raster, const char *name);
void raster_shutdown(raster_t *raster);

// Video modes.
void raster_modes_set(raster_modes_t *modes, unsigned int index,
                      int (*cache_fill)(raster_cache_t *, unsigned int *, unsigned int *, int),
                      void (*draw_cached_line)(raster_cache_t *, unsigned int, unsigned int),
                      void (*draw_whole_line)(void), void (*draw_back_span)(int, int),
                      void (*draw_front_span)(int, int));
int raster_modes_choose_idle(raster_modes_t *modes, unsigned int index);

// Sprites.
void raster_sprite_status_create(raster_t *raster, unsigned int num_sprites);
void raster_sprite_init(raster_sprite_t *sprite);
void raster_sprite_status_draw_hook(raster_t *raster, void (*func)(uint8_t *, uint8_t *));
void raster_sprite_status_cache_hook(raster_t *raster, void (*func)(raster_cache_t *));
void raster_sprite_status_partial_hook(raster_t *raster, void (*func)(uint8_t *, uint8_t *, int, int));
void raster_sprite_cache_hooks_install(raster_t *raster);

// Line cache (the three hooks the install puts in place). fill_cache redraws a reusable
// line where its data or sprites changed and reports the pixel span; fill_sprite_cache
// compares the line's sprites with the entry and reports the changed span.
int raster_fill_cache_with_sprites(raster_t *raster, unsigned int *first_pixel, unsigned int *last_pixel);
int raster_fill_sprite_cache(raster_t *raster, raster_cache_t *cache, unsigned int *first_pixel,
                             unsigned int *last_pixel);
void raster_draw_sprites_cached(raster_t *raster, raster_cache_t *cache);

// Per line, after the chip has brought its state up to the end of the line.
void raster_process_line(raster_t *raster);

// Queues a change the chip makes while the beam is inside the current line: a position
// before the line start acts at once, one inside goes into the list, one beyond the end
// into the next-line list.
void raster_add_int_change_background(raster_t *raster, int where, int *ptr, int value);
void raster_add_int_change_foreground(raster_t *raster, int where, int *ptr, int value);
void raster_add_ptr_change_foreground(raster_t *raster, int where, uint8_t **ptr, uint8_t *value);
void raster_add_int_change_border(raster_t *raster, int where, int *ptr, int value);
void raster_add_int_change_sprites(raster_t *raster, int where, int *ptr, int value);
void raster_add_int_change_next_line(raster_t *raster, int *ptr, int value);

void raster_set_skip_frame(raster_t *raster, int skip);
void raster_force_repaint(raster_t *raster);
void raster_set_cache_enabled(raster_t *raster, int enable);
void raster_canvas_refresh_enable(raster_t *raster, int enable);
int raster_canvas_changed(raster_t *raster);
void raster_refresh_all_canvases(void);
// Hands the changed rectangle to the platform (once per frame).
void raster_refresh_changed_area(raster_t *raster);

// Screenshots and the platform's refresh-area record.
void raster_fill_screenshot(raster_t *raster, screenshot_t *screenshot);
typedef struct raster_refresh_info_s {
  uint8_t *draw_buffer;
  unsigned int draw_buffer_line_size;
  unsigned int x;
  unsigned int y;
} raster_refresh_info_t;
void raster_fill_refresh_info(raster_t *raster, raster_refresh_info_t *info);
