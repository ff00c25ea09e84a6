// The raster line engine.
#include "video/raster.hpp"

#include <cstring>

#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "video/video_display.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"

namespace {

// Draws the picture one raster line at a time into the canvas's frame buffer and sends the changed
// rectangle to the display once per frame. raster_process_line picks one of four paths for a
// displayed line: blank, with queued changes, through the line cache, or a plain whole-line draw.
// Changes that act part way along a line wait in lists until it is drawn, and cache entries record
// what each row last held. A raster needs raster_init first, then raster_set_geometry for its
// cache and buffer, then raster_realize, which links it into this list.
raster_t *realized_list = nullptr;

// In either of these modes the lines are still processed, but raster_realize creates no display
// canvas and raster_refresh_changed_area sends nothing.
bool display_off(void) { return console_mode || sid_player_mode; }

// The union members used must match kind, which int_change and ptr_change set. The target is
// written only now, so the variable it points to has to outlive the queue entry.
void apply_change(const raster_change_t &c) {
  if (c.kind == RASTER_CHANGE_PTR)
    *c.target.pointer = c.value.pointer;
  else
    *c.target.integer = c.value.integer;
}


// A 504 pixel screen with 8 hidden pixels on the left and 16 on the right gives rows of 528 bytes.
unsigned int fb_width(const raster_t *r) {
  const raster_geometry_t *g = r->geometry;
  return g->screen_width + g->extra_offscreen_border_left + g->extra_offscreen_border_right;
}

// Frame-buffer row of the current line: a line of the next frame that still belongs to
// this one's displayed range is stored after the frame's last row.
unsigned int fb_line(const raster_t *r) {
  const raster_geometry_t *g = r->geometry;
  unsigned int line = r->current_line;
  if (line < g->first_displayed_line && g->last_displayed_line >= g->screen_height) line += g->screen_height;
  return line;
}

// Points at the first screen pixel of a row, past the hidden left border, so drawing may use
// offsets down to minus extra_offscreen_border_left. Null while there is no buffer;
// raster_process_line then treats the line as not displayed.
uint8_t *row_pointer(const raster_t *r, unsigned int row) {
  if (!r->frame_buffer) return nullptr;
  return r->frame_buffer + row * r->frame_pitch + r->geometry->extra_offscreen_border_left;
}

void update_draw_ptr(raster_t *r) { r->line_draw_ptr = row_pointer(r, fb_line(r)); }

// Drops the record of which draw made each row. After the buffer is cleared or a repaint is
// forced, draw_without_cache would otherwise take the old borders as still there and skip painting
// them.
void forget_whole_line_draws(raster_t *r) {
  if (!r->cache) return;
  for (unsigned int i = 0; i < r->cache_lines; i++) r->cache[i].drawn_whole_by = nullptr;
}

// Replaces the canvas's draw buffer and then renews the address and pitch that the raster keeps of
// it. A pointer into the old buffer is dead afterwards, which is why line_draw_ptr is computed
// again at the end.
void rebuild_frame_buffer(raster_t *r) {
  const raster_geometry_t *g = r->geometry;
  canvas_draw_buffer_t *db = r->canvas->draw_buffer;
  unsigned int width = fb_width(r);
  unsigned int height = g->screen_height;
  // Lines of the next frame that are shown at the bottom need rows of their own: 312 screen lines
  // with last_displayed_line 320 give 321 rows.
  if (g->last_displayed_line + 1 > height) height = g->last_displayed_line + 1;
  mem_free(db->draw_buffer);
  // One spare line below: Scale2x and the PAL filters read a line past the rectangle.
  size_t bytes = static_cast<size_t>(width) * (height + 1);
  db->draw_buffer = static_cast<uint8_t *>(mem_calloc(bytes ? bytes : 1, 1));
  db->draw_buffer_width = width;
  db->draw_buffer_height = height;
  db->draw_buffer_pitch = width;
  r->frame_buffer = db->draw_buffer;
  r->frame_pitch = width;

  forget_whole_line_draws(r);

  // The scratch line is as wide as a full row, hidden borders included, because the sprite hook is
  // given the same offset into it as into a real row.
  mem_free(r->scratch_line);
  r->scratch_line = static_cast<uint8_t *>(mem_calloc(width ? width : 1, 1));
  r->scratch_line_size = width;
  update_draw_ptr(r);
}

// Fills pixels [first, last] of the current line, clipped to the screen width.
void fill_span(raster_t *r, int first, int last, int color) {
  int sw = static_cast<int>(r->geometry->screen_width);
  if (first < 0) first = 0;
  if (last > sw - 1) last = sw - 1;
  // An empty span is normal: window_x_start 0 asks for pixels 0 to -1. A span clipped away
  // entirely could have a negative length, which memset would take as a huge one.
  if (!r->line_draw_ptr || first > last) return;
  std::memset(r->line_draw_ptr + first, color & 0xff, static_cast<size_t>(last - first + 1));
}

// Grows the single pending rectangle to include columns xs to xe of a row, all bounds inclusive.
// Everything between two changes is included as well: columns 10 to 20 on row 50 and 100 to 110 on
// row 60 become 10 to 110 by 50 to 60. Column 0 is the first screen pixel, not the hidden border.
inline __attribute__((always_inline)) void merge_area(raster_t *r, unsigned int line, unsigned int xs,
                                                     unsigned int xe) {
  raster_update_area_t *a = r->update_area;
  if (a->is_null) {
    a->xs = xs;
    a->xe = xe;
    a->ys = line;
    a->ye = line;
    a->is_null = 0;
    return;
  }
  if (xs < a->xs) a->xs = xs;
  if (xe > a->xe) a->xe = xe;
  if (line < a->ys) a->ys = line;
  if (line > a->ye) a->ye = line;
}

void merge_whole_line(raster_t *r) { merge_area(r, fb_line(r), 0, r->geometry->screen_width - 1); }

// In idle state the idle mode takes the place of video_mode. An index beyond the table gives null,
// and a mode may lack single hooks, so callers test both.
const raster_mode_def_t *current_mode(const raster_t *r) {
  unsigned int m = r->idle_state ? r->modes->idle_mode : static_cast<unsigned int>(r->video_mode);
  if (m >= r->modes->num_modes) return nullptr;
  return &r->modes->modes[m];
}

bool has_sprite_draw(const raster_t *r) { return r->sprite_status && r->sprite_status->draw_function; }

// A line with no sprite displayed, now or from the next line's data, has nothing for the
// sprite hooks to draw: they are not called.
bool sprites_on_or_next(const raster_t *r) {
  const raster_sprite_status_t *ss = r->sprite_status;
  return ss && (ss->dma_msk | ss->new_dma_msk);
}

bool sprites_draw_on_line(const raster_t *r) { return sprites_on_or_next(r) && has_sprite_draw(r); }

// Runs the sprite hook for a line whose sprite pixels are not to be seen. They land in the scratch
// line, with the mask that raster_init zeroed, and whatever else the hook does for the line still
// happens.
void draw_sprites_on_scratch(raster_t *r) {
  if (sprites_draw_on_line(r))
    r->sprite_status->draw_function(r->scratch_line + r->geometry->extra_offscreen_border_left,
                                    r->empty_foreground_mask);
}

// The window covers the columns from window_x_start up to, but not including, window_x_stop. The
// borders come after graphics and sprites, so that they hide whatever reaches beyond the window.
__attribute__((noinline)) void draw_borders(raster_t *r) {
  if (!r->left_border_open) fill_span(r, 0, r->window_x_start - 1, r->border_color);
  if (!r->right_border_open)
    fill_span(r, r->window_x_stop, static_cast<int>(r->geometry->screen_width) - 1, r->border_color);
}

// Scrolling moves the graphics to the right and bares xscroll pixels at their left edge: gfx_x 32
// with xscroll 3 fills columns 32 to 34.
void fill_xscroll_gap(raster_t *r) {
  if (r->xscroll) {
    int x = static_cast<int>(r->geometry->gfx_x);
    fill_span(r, x, x + r->xscroll - 1, r->scroll_gap_colour);
  }
}

// Fills the areas beside the graphics when no border will cover them. Both edges move with
// xscroll: gfx_x 32, gfx_width 320 and xscroll 3 fill columns 0 to 34 on the left and those from
// 355 on the right.
__attribute__((noinline, cold)) void paint_open_borders(raster_t *r) {
  const raster_geometry_t *g = r->geometry;
  int colour = r->idle_state ? r->idle_background : r->scroll_gap_colour;
  if (r->left_border_open) fill_span(r, 0, static_cast<int>(g->gfx_x) + r->xscroll - 1, colour);
  if (r->right_border_open)
    fill_span(r, static_cast<int>(g->gfx_x + g->gfx_width) + r->xscroll, static_cast<int>(g->screen_width) - 1,
              colour);
}

// A blank line with changes queued: they act, and border changes paint the line span by
// span. True when it painted the line.
__attribute__((noinline, cold)) bool blank_line_changes(raster_t *r, raster_cache_t *e, unsigned int row) {
  raster_changes_t *ch = r->changes;
  // Only border shows on this line, so these three lists just have to leave their final values
  // behind.
  raster_changes_apply_all(&ch->background);
  raster_changes_apply_all(&ch->foreground);
  raster_changes_apply_all(&ch->sprites);
  const bool painted = ch->border.count != 0;
  if (painted) {
    int p = 0;
    // Each change first closes the span before it in the old colour: changes at 100 and 300 paint
    // 0 to 99, then 100 to 299, and the fill after the loop paints the rest.
    for (unsigned int i = 0; i < ch->border.count; i++) {
      int q = ch->border.actions[i].where;
      if (q > p) {
        fill_span(r, p, q - 1, r->border_color);
        p = q;
      }
      apply_change(ch->border.actions[i]);
    }
    fill_span(r, p, static_cast<int>(r->geometry->screen_width) - 1, r->border_color);
    // The row may now hold several colours, which a single stored one cannot describe. A border
    // colour other than 255 will compare unequal in handle_blank_line, so the next blank pass
    // repaints the row.
    e->border_color = 255;
    e->blank = 1;
    ch->border.count = 0;
    merge_area(r, row, 0, r->geometry->screen_width - 1);
  }
  ch->have_on_this_line = 0;
  return painted;
}

__attribute__((noinline, cold)) void draw_sprites_on_scratch_cold(raster_t *r) { draw_sprites_on_scratch(r); }

// Most lines show no sprite: the sprite hooks and their checks stay out of the line's way.
inline void sprites_on_scratch(raster_t *r) {
  if (sprites_on_or_next(r)) [[unlikely]]
    draw_sprites_on_scratch_cold(r);
}

// Fills the row with the border colour, unless its cache entry shows that it holds just that
// already; an unchanged blank row then adds nothing to the refresh. The sprite hook runs in both
// cases, but on the scratch line.
void handle_blank_line(raster_t *r, raster_cache_t *e, unsigned int row) {
  raster_changes_t *ch = r->changes;
  bool painted = false;
  if (ch->have_on_this_line) [[unlikely]]
    painted = blank_line_changes(r, e, row);
  if (!painted) {
    const unsigned int border = static_cast<unsigned int>(r->border_color);
    if (r->force_repaint || e->is_dirty || e->border_color != border || !e->blank) {
      e->border_color = border;
      e->blank = 1;
      e->is_dirty = 0;
      const unsigned int sw = r->geometry->screen_width;
      if (sw) std::memset(r->line_draw_ptr, static_cast<int>(border & 0xff), sw);
      merge_area(r, row, 0, sw - 1);
    }
  }
  sprites_on_scratch(r);
}

// The mode's whole-line draw, then the borders and the refreshed area; a line its draw
// kept as it was, in the same borders, costs only the checks.
void draw_without_cache(raster_t *r, raster_cache_t *e, unsigned int row, const raster_mode_def_t *m) {
  const raster_geometry_t *g = r->geometry;
  fill_xscroll_gap(r);
  if (r->left_border_open | r->right_border_open) [[unlikely]]
    paint_open_borders(r);
  // Read before the field is overwritten below, because the border test needs to know which draw
  // made the row last time.
  void (*const drawn_before)(void) = e->drawn_whole_by;
  void (*const whole)(void) = m ? m->draw_whole_line : nullptr;
  // Cleared first, so that a nonzero value after the draw belongs to this line and is not left
  // over from an earlier one.
  r->whole_line_kept = 0;
  if (whole) whole();
  raster_sprite_status_t *const ss = r->sprite_status;
  const bool sprites_may_draw = ss && (ss->dma_msk | ss->new_dma_msk) && ss->draw_function;
  // Once sprites may have been drawn into the row, the mode's draw alone no longer accounts for
  // its pixels, so the next pass must not take its borders as kept.
  e->drawn_whole_by = m && !sprites_may_draw ? whole : nullptr;
  if (sprites_may_draw) ss->draw_function(r->line_draw_ptr, r->foreground_mask);
  const unsigned int border = static_cast<unsigned int>(r->border_color);
  const bool border_same = e->border_color == border;
  // The borders are still there when the same draw alone made the line last time and kept
  // it now, in the same colour, and the scroll gap lies inside the window.
  const int gfx_x = static_cast<int>(g->gfx_x), xscroll = r->xscroll;
  const bool borders_kept = r->whole_line_kept && m && drawn_before == whole && !sprites_may_draw && border_same &&
                            (xscroll == 0 || (gfx_x >= r->window_x_start && gfx_x + xscroll <= r->window_x_stop));
  if (!borders_kept) draw_borders(r);

  const bool sprites_on_line = ss && ss->dma_msk;
  const int right_open = r->right_border_open, left_open = r->left_border_open;
  const uint8_t idle_colour = static_cast<uint8_t>(r->idle_background);
  const uint8_t gap_colour = static_cast<uint8_t>(r->scroll_gap_colour);
  // When nothing beside the graphics differs from what the entry records, only the graphics
  // columns are refreshed: gfx_x 32 and gfx_width 320 give columns 32 to 351. Otherwise the entry
  // is brought up to date and the full width is refreshed.
  if (!r->force_repaint && !sprites_on_line && !e->is_dirty && !e->blank && border_same &&
      e->open_right_border == right_open && e->open_left_border == left_open && e->idle_color == idle_colour &&
      e->xscroll_color == gap_colour) {
    merge_area(r, row, g->gfx_x, g->gfx_x + g->gfx_width - 1);
    return;
  }
  e->blank = 0;
  e->is_dirty = 0;
  e->border_color = border;
  e->open_right_border = right_open;
  e->open_left_border = left_open;
  e->idle_color = idle_colour;
  e->xscroll_color = gap_colour;
  merge_area(r, row, 0, g->screen_width - 1);
}

// Draws a line whose state changes part way along. The passes run in painting order, background,
// foreground, sprites, border, and each walks its own list, drawing the span up to a change with
// the old value before applying it. Several changes at one position act together, without an empty
// span between them.
__attribute__((noinline)) void draw_with_changes(raster_t *r) {
  raster_changes_t *ch = r->changes;
  const raster_geometry_t *g = r->geometry;
  int sw = static_cast<int>(g->screen_width);
  int saved_mode = r->video_mode, saved_idle = r->idle_state;

  // Background, span by span in pixels.
  int p = 0;
  // The mode is looked up again for each span, since a change just applied may have switched it.
  // With changes at 40 and 200 on a 504 pixel line the spans are 0 to 39, 40 to 199 and 200 to
  // 503.
  for (unsigned int i = 0; i < ch->background.count; i++) {
    int q = ch->background.actions[i].where;
    if (q > p) {
      if (const raster_mode_def_t *m = current_mode(r); m && m->draw_back_span) m->draw_back_span(p, q - 1);
      p = q;
    }
    apply_change(ch->background.actions[i]);
  }
  if (p <= sw - 1)
    if (const raster_mode_def_t *m = current_mode(r); m && m->draw_back_span) m->draw_back_span(p, sw - 1);

  // A mode change sits in both lists; the foreground pass starts from the line-start mode.
  r->video_mode = saved_mode;
  r->idle_state = saved_idle;

  // Foreground, span by span in character columns.
  int cols = static_cast<int>(g->text_columns);
  p = 0;
  for (unsigned int i = 0; i < ch->foreground.count; i++) {
    int q = ch->foreground.actions[i].where;
    if (q > p) {
      if (const raster_mode_def_t *m = current_mode(r); m && m->draw_front_span) m->draw_front_span(p, q - 1);
      p = q;
    }
    // Cleared ahead of each change, so a cut that was in force for one span does not carry over
    // into the next unless the change sets it again.
    r->xscroll_cut = 0;
    apply_change(ch->foreground.actions[i]);
  }
  if (p <= cols - 1)
    if (const raster_mode_def_t *m = current_mode(r); m && m->draw_front_span) m->draw_front_span(p, cols - 1);
  r->xscroll_cut = 0;

  // Sprites, across the whole frame-buffer line.
  raster_sprite_status_t *ss = sprites_on_or_next(r) ? r->sprite_status : nullptr;
  // Sprites may reach into the hidden borders, so this pass starts below zero: at -8 with 8 hidden
  // pixels on the left.
  p = -static_cast<int>(g->extra_offscreen_border_left);
  int sprite_end = sw + static_cast<int>(g->extra_offscreen_border_right) - 1;
  for (unsigned int i = 0; i < ch->sprites.count; i++) {
    int q = ch->sprites.actions[i].where;
    if (q > p) {
      if (ss && ss->draw_partial_function) ss->draw_partial_function(r->line_draw_ptr, r->foreground_mask, p, q - 1);
      p = q;
    }
    apply_change(ch->sprites.actions[i]);
  }
  if (p <= sprite_end && ss && ss->draw_partial_function)
    ss->draw_partial_function(r->line_draw_ptr, r->foreground_mask, p, sprite_end);

  // Border, left part.
  unsigned int i = 0;
  const raster_change_list_t &bl = ch->border;
  if (r->left_border_open) {
    // An open border is not painted, but its changes still have to act, or the rest of the line
    // and the lines after it would go on with old values.
    for (; i < bl.count && bl.actions[i].where <= r->window_x_start - 1; i++) apply_change(bl.actions[i]);
  } else {
    p = 0;
    for (; i < bl.count && bl.actions[i].where <= r->window_x_start - 1; i++) {
      int q = bl.actions[i].where;
      if (q > p) {
        fill_span(r, p, q - 1, r->border_color);
        p = q;
      }
      apply_change(bl.actions[i]);
    }
    fill_span(r, p, r->window_x_start - 1, r->border_color);
  }
  // Border, right part.
  if (r->right_border_open) {
    for (; i < bl.count; i++) apply_change(bl.actions[i]);
  } else {
    // Changes under the window are covered by the graphics, so they act without painting. The
    // right border then starts in the last colour set at or before window_x_stop.
    for (; i < bl.count && bl.actions[i].where <= r->window_x_stop; i++) apply_change(bl.actions[i]);
    p = r->window_x_stop;
    for (; i < bl.count; i++) {
      int q = bl.actions[i].where;
      if (q > p) {
        fill_span(r, p, q - 1, r->border_color);
        p = q;
      }
      apply_change(bl.actions[i]);
    }
    fill_span(r, p, sw - 1, r->border_color);
  }

  // The lists have been applied in full and must be emptied here; otherwise the same changes would
  // act again on a later line.
  ch->background.count = 0;
  ch->foreground.count = 0;
  ch->border.count = 0;
  ch->sprites.count = 0;
  ch->have_on_this_line = 0;
  // One entry cannot describe a row made of several spans, so it is marked dirty and the next pass
  // over this line does not reuse it.
  r->cache[r->current_line].is_dirty = 1;
  merge_whole_line(r);
}

// ---- Line cache

unsigned int current_mode_index(const raster_t *r) {
  return r->idle_state ? r->modes->idle_mode : static_cast<unsigned int>(r->video_mode);
}

unsigned int sprite_width(int x_expanded) { return x_expanded ? 48u : 24u; }

// Widens [*xs, *xe] by the sprite span [a, b], both ends clamped to 0 at the bottom.
void widen_span(unsigned int *xs, unsigned int *xe, int a, int b) {
  const unsigned int ua = a < 0 ? 0u : static_cast<unsigned int>(a);
  const unsigned int ub = b < 0 ? 0u : static_cast<unsigned int>(b);
  if (ua < *xs) *xs = ua;
  if (ub > *xe) *xe = ub;
}

// Whether the entry still describes the line as it would be drawn now.
bool cache_entry_reusable(const raster_t *r, const raster_cache_t *e, unsigned int n, unsigned int mode) {
  // The counterpart of the fields draw_with_cache stores. A new input to the drawing has to be
  // added in both places, or rows with stale contents would be reused.
  return !e->is_dirty && !r->force_repaint && e->n == n && e->xscroll == static_cast<unsigned int>(r->xscroll) &&
         e->video_mode == mode && !e->blank && e->row_counter == static_cast<unsigned int>(r->row_counter) &&
         e->border_color == static_cast<unsigned int>(r->border_color) &&
         e->display_xstart == static_cast<unsigned int>(r->window_x_start) &&
         e->display_xstop == static_cast<unsigned int>(r->window_x_stop) && !e->open_left_border &&
         !e->open_right_border && e->xscroll_color == static_cast<uint8_t>(r->scroll_gap_colour) &&
         e->idle_color == static_cast<uint8_t>(r->idle_background);
}

// A displayed line without changes and with both side borders closed: an unchanged line
// is neither drawn nor refreshed; a changed one only over its changed columns and sprites.
__attribute__((noinline)) void draw_with_cache(raster_t *r, const raster_mode_def_t *m) {
  const raster_geometry_t *g = r->geometry;
  raster_cache_t *e = &r->cache[r->current_line];
  const unsigned int mode = current_mode_index(r);
  const unsigned int n = r->current_line - g->gfx_y - static_cast<unsigned int>(r->yscroll) - 1;

  if (cache_entry_reusable(r, e, n, mode)) {
    unsigned int xs = 0, xe = 0;
    // The line's general state matches, so fill_cache has only the contents left to compare. When
    // it returns 0 the row stays as it is and is not refreshed at all.
    if (r->fill_cache && r->fill_cache(r, &xs, &xe)) merge_area(r, fb_line(r), xs, xe);
    e->is_dirty = 0;
    return;
  }

  // The entry takes on the new state before anything is drawn, so the mode and sprite hooks that
  // receive it see the values of this line.
  e->n = n;
  e->xscroll = static_cast<unsigned int>(r->xscroll);
  e->video_mode = mode;
  e->blank = 0;
  e->row_counter = static_cast<unsigned int>(r->row_counter);
  e->border_color = static_cast<unsigned int>(r->border_color);
  e->display_xstart = static_cast<unsigned int>(r->window_x_start);
  e->display_xstop = static_cast<unsigned int>(r->window_x_stop);
  e->open_left_border = e->open_right_border = 0;
  e->xscroll_color = static_cast<uint8_t>(r->scroll_gap_colour);
  e->idle_color = static_cast<uint8_t>(r->idle_background);

  fill_xscroll_gap(r);
  // This call brings the entry's sprite record up to date. The column range it yields goes unused,
  // because the whole row is refreshed below.
  if (r->sprite_status && r->fill_sprite_cache) {
    unsigned int sxs = 0, sxe = 0;
    r->fill_sprite_cache(r, e, &sxs, &sxe);
  }
  // The range starts out empty, with first past last. The entry was found not reusable, so
  // cache_fill gets a 1 where raster_fill_cache_with_sprites passes whether sprites changed.
  unsigned int first = g->text_columns, last = 0;
  m->cache_fill(e, &first, &last, 1);
  m->draw_cached_line(e, first, last);
  if (r->sprite_status && r->draw_sprites_cached) r->draw_sprites_cached(r, e);
  draw_borders(r);
  merge_whole_line(r);
  e->is_dirty = 0;
}

// The sprite records and the mask are set up only if sprite_status exists, so
// raster_sprite_status_create belongs before the raster_set_geometry call that makes the cache. An
// entry without a mask makes raster_draw_sprites_cached use the raster's own. New entries start
// dirty, so that nothing is reused before it has been drawn.
void init_cache_entry(raster_t *r, raster_cache_t *e) {
  std::memset(e, 0, sizeof *e);
  if (r->sprite_status) {
    for (raster_cache_sprite_t &s : e->sprites)
      if (r->sprite_status->cache_init_func) r->sprite_status->cache_init_func(&s);
    e->gfx_msk = static_cast<uint8_t *>(mem_calloc(256, 1));
  }
  e->is_dirty = 1;
}

// Each entry owns its mask, and the masks are found through cache_lines, so that count may change
// only after this has run.
void free_cache(raster_t *r) {
  for (unsigned int i = 0; i < r->cache_lines; i++) mem_free(r->cache[i].gfx_msk);
  mem_free(r->cache);
  r->cache = nullptr;
  r->cache_lines = 0;
}

int set_cache_setting(int value, void *param) { return raster_set_video_cache(value, param); }

void add_change(raster_change_list_t *list, const raster_change_t &c) {
  // The chip never queues this many in one line; should it, the change acts at once
  // rather than run past the list.
  if (list->count >= RASTER_CHANGES_MAX) {
    apply_change(c);
    return;
  }
  list->actions[list->count++] = c;
}

raster_change_t int_change(int where, int *ptr, int value) {
  raster_change_t c{};
  c.where = where;
  c.kind = RASTER_CHANGE_INT;
  c.target.integer = ptr;
  c.value.integer = value;
  return c;
}

raster_change_t ptr_change(int where, uint8_t **ptr, uint8_t *value) {
  raster_change_t c{};
  c.where = where;
  c.kind = RASTER_CHANGE_PTR;
  c.target.pointer = ptr;
  c.value.pointer = value;
  return c;
}

// The three-way placement: at once, in the list, or after the line.
void place_change(raster_t *r, raster_change_list_t *list, const raster_change_t &c, int at_once_below_or_eq,
                  int end) {
  // On a 504 pixel line a background change at 0 acts at once, one at 100 is queued for this line
  // and one at 504 waits for the next. The lists are not sorted, so changes must be queued in
  // rising position: a lower one would be applied late, without a span of its own.
  if (c.where <= at_once_below_or_eq) {
    apply_change(c);
  } else if (c.where < end) {
    add_change(list, c);
    r->changes->have_on_this_line = 1;
  } else {
    add_change(&r->changes->next_line, c);
  }
}

}  // namespace

// Change lists.

void raster_changes_apply_all(raster_change_list_t *list) {
  for (unsigned int i = 0; i < list->count; i++) apply_change(list->actions[i]);
  list->count = 0;
}

// Drops the queued changes without applying them, unlike raster_changes_apply_all; the variables
// they target keep their present values.
void raster_changes_clear(raster_changes_t *ch) {
  ch->background.count = 0;
  ch->foreground.count = 0;
  ch->border.count = 0;
  ch->sprites.count = 0;
  ch->next_line.count = 0;
  ch->have_on_this_line = 0;
}

void raster_add_int_change_background(raster_t *r, int where, int *ptr, int value) {
  place_change(r, &r->changes->background, int_change(where, ptr, value), 0,
               static_cast<int>(r->geometry->screen_width));
}

// Positions are character columns here, not pixels as for background and border: with 40 columns a
// change at 40 goes to the next line.
void raster_add_int_change_foreground(raster_t *r, int where, int *ptr, int value) {
  place_change(r, &r->changes->foreground, int_change(where, ptr, value), 0,
               static_cast<int>(r->geometry->text_columns));
}

void raster_add_ptr_change_foreground(raster_t *r, int where, uint8_t **ptr, uint8_t *value) {
  place_change(r, &r->changes->foreground, ptr_change(where, ptr, value), 0,
               static_cast<int>(r->geometry->text_columns));
}

void raster_add_int_change_border(raster_t *r, int where, int *ptr, int value) {
  place_change(r, &r->changes->border, int_change(where, ptr, value), 0, static_cast<int>(r->geometry->screen_width));
}

// The limits are wider than for the other lists, as sprites are drawn across the hidden borders
// too. With 8 hidden pixels on the left, -9 and below act at once, while -8 is still queued.
void raster_add_int_change_sprites(raster_t *r, int where, int *ptr, int value) {
  const raster_geometry_t *g = r->geometry;
  place_change(r, &r->changes->sprites, int_change(where, ptr, value),
               -static_cast<int>(g->extra_offscreen_border_left) - 1,
               static_cast<int>(g->screen_width + g->extra_offscreen_border_right));
}

// The position given is a mere filler: these changes are applied together, in the order they were
// queued, at the end of raster_process_line.
void raster_add_int_change_next_line(raster_t *r, int *ptr, int value) {
  add_change(&r->changes->next_line, int_change(0, ptr, value));
}

// Settings.

int raster_resources_register(const char *chip_name, raster_t *raster, const video_chip_info_t *info) {
  raster->canvas = canvas_create();
  raster->video_cache_setting = static_cast<raster_resource_chip_t *>(mem_calloc(1, sizeof(raster_resource_chip_t)));
  // The record points back at the raster, so that setting the resource later reaches
  // raster_set_cache_enabled through set_cache_setting.
  raster->video_cache_setting->raster = raster;
  char *name = mem_sprintf("%sVideoCache", chip_name);
  const resource_int_row_t rows[] = {
      {name, 0, RESOURCE_EVENT_NONE, 0, &raster->video_cache_setting->video_cache_enabled, set_cache_setting,
       raster->video_cache_setting},
      {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
  };
  int rc = resource_add_int_table(rows);
  mem_free(name);
  if (rc < 0) return -1;
  return video_chip_resources_register(chip_name, &raster->canvas, info);
}

int raster_options_register(const char *chip_name, const video_chip_info_t *info) {
  char *minus = mem_sprintf("-%svcache", chip_name), *plus = mem_sprintf("+%svcache", chip_name);
  char *res = mem_sprintf("%sVideoCache", chip_name);
  // The minus form stores 1 and turns the cache on; the plus form stores 0 and turns it off.
  const cmdline_option_row_t rows[] = {
      {minus, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 1, nullptr, "Enable the video cache"},
      {plus, CMDLINE_SET_RESOURCE, CMDLINE_NO_ARG, nullptr, nullptr, res, 0, nullptr, "Disable the video cache"},
      {nullptr, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
  };
  int rc = cmdline_options_add(rows);
  mem_free(minus);
  mem_free(plus);
  mem_free(res);
  if (rc < 0) return -1;
  return video_chip_options_register(chip_name, info);
}

// A negative value keeps the stored setting and just applies it again. That matters after
// raster_init, which sets cache_enabled to 0 whatever the setting says.
int raster_set_video_cache(int value, void *param) {
  auto *rec = static_cast<raster_resource_chip_t *>(param);
  if (value >= 0) rec->video_cache_enabled = value;
  if (rec->raster) raster_set_cache_enabled(rec->raster, rec->video_cache_enabled);
  return 0;
}

// Life cycle.

int raster_init(raster_t *r, unsigned int num_modes) {
  r->realized = 0;
  if (!r->canvas) r->canvas = canvas_create();  // a chip that registered no settings
  // Each block is released before it is replaced, so a raster can be initialised more than once.
  // On the first call the fields must therefore be null, not indeterminate.
  mem_free(r->modes ? r->modes->modes : nullptr);
  mem_free(r->modes);
  r->modes = static_cast<raster_modes_t *>(mem_calloc(1, sizeof(raster_modes_t)));
  r->modes->num_modes = num_modes;
  r->modes->modes = static_cast<raster_mode_def_t *>(mem_calloc(num_modes ? num_modes : 1, sizeof(raster_mode_def_t)));
  mem_free(r->update_area);
  r->update_area = static_cast<raster_update_area_t *>(mem_calloc(1, sizeof(raster_update_area_t)));
  r->update_area->is_null = 1;
  mem_free(r->changes);
  r->changes = static_cast<raster_changes_t *>(mem_calloc(1, sizeof(raster_changes_t)));
  // The reset clears the change lists, so they have to be allocated by now.
  raster_reset(r);
  r->window_y_start = r->window_y_stop = 0;
  r->window_x_start = r->window_x_stop = 0;
  r->cache_enabled = 0;
  r->force_repaint = 1;
  r->lines_since_repaint = 0;
  r->border_color = r->background_color = r->idle_background = r->scroll_gap_colour = 0;
  std::memset(r->foreground_mask, 0, sizeof r->foreground_mask);
  std::memset(r->empty_foreground_mask, 0, sizeof r->empty_foreground_mask);
  // Viewport and geometry come from the canvas and are not allocated here. raster_set_geometry
  // writes through r->geometry, so it cannot run before this.
  canvas_get_viewport(r->canvas, &r->viewport, &r->geometry);
  r->frame_buffer = r->canvas->draw_buffer->draw_buffer;
  r->frame_pitch = r->canvas->draw_buffer->draw_buffer_pitch;
  r->canvas->initialized = 1;
  r->viewport->update_canvas = 1;
  return 0;
}

// Returns the line state to the top of the frame and drops queued changes. The cache, the frame
// buffer, the colours and force_repaint stay as they are.
void raster_reset(raster_t *r) {
  raster_changes_clear(r->changes);
  r->current_line = 0;
  r->xscroll = r->yscroll = 0;
  r->xscroll_cut = r->xscroll_gap = 0;
  r->skip_frame = 0;
  r->blanking_on = r->line_blanked = 0;
  r->right_border_open = r->left_border_open = 0;
  r->display_started = r->display_disabled = 0;
  r->idle_state = 0;
  r->row_counter = 0;
  r->video_mode = 0;
}

int raster_set_geometry(raster_t *r, unsigned int canvas_width, unsigned int canvas_height, unsigned int screen_width,
                        unsigned int screen_height, unsigned int gfx_width, unsigned int gfx_height,
                        unsigned int text_columns, unsigned int text_rows, unsigned int gfx_x, unsigned int gfx_y,
                        int gfx_area_moves, unsigned int first_displayed_line, unsigned int last_displayed_line,
                        unsigned int extra_offscreen_border_left, unsigned int extra_offscreen_border_right) {
  raster_geometry_t *g = r->geometry;
  // There is one cache entry for each screen line, so a new height needs a new cache. The rows
  // beyond the height that hold lines of the next frame share the entries of those lines.
  if (!r->cache || g->screen_height != screen_height) {
    free_cache(r);
    r->cache = static_cast<raster_cache_t *>(mem_calloc(screen_height ? screen_height : 1, sizeof(raster_cache_t)));
    r->cache_lines = screen_height;
    for (unsigned int i = 0; i < screen_height; i++) init_cache_entry(r, &r->cache[i]);
  }
  // Stored ahead of the rebuild below, which sizes the buffer by last_displayed_line.
  g->first_displayed_line = first_displayed_line;
  g->last_displayed_line = last_displayed_line;
  if (g->screen_width != screen_width || g->screen_height != screen_height ||
      g->extra_offscreen_border_left != extra_offscreen_border_left ||
      g->extra_offscreen_border_right != extra_offscreen_border_right || !r->canvas->draw_buffer->draw_buffer) {
    g->screen_width = screen_width;
    g->screen_height = screen_height;
    g->extra_offscreen_border_left = extra_offscreen_border_left;
    g->extra_offscreen_border_right = extra_offscreen_border_right;
    rebuild_frame_buffer(r);
  }
  g->gfx_width = gfx_width;
  g->gfx_height = gfx_height;
  g->text_columns = text_columns;
  g->text_rows = text_rows;
  g->gfx_x = gfx_x;
  g->gfx_y = gfx_y;
  g->gfx_area_moves = gfx_area_moves ? 1 : 0;
  r->canvas->draw_buffer->visible_width = canvas_width;
  r->canvas->draw_buffer->visible_height = canvas_height;
  // With fewer lines than before, the current one could lie past the end of the new cache.
  if (r->current_line >= screen_height) r->current_line = 0;
  update_draw_ptr(r);
  return 0;
}

int raster_realize(raster_t *r) {
  r->realized = 1;
  if (!display_off()) {
    canvas_draw_buffer_t *db = r->canvas->draw_buffer;
    if (!video_display.canvas_create(r->canvas, &db->visible_width, &db->visible_height)) return -1;
    canvas_mark_created(r->canvas);
    if (r->canvas->palette) video_display.canvas_set_palette(r->canvas, r->canvas->palette);
  }
  rebuild_frame_buffer(r);
  canvas_update_viewport(r->canvas);
  canvas_refresh(r->canvas);
  // Append to the list of realized rasters (once).
  raster_t **slot = &realized_list;
  while (*slot && *slot != r) slot = &(*slot)->next_realized;
  if (!*slot) {
    *slot = r;
    r->next_realized = nullptr;
  }
  return 0;
}

void raster_set_title(raster_t *r, const char *name) {
  char *title = mem_sprintf("Tarnwell: %s emulator", name ? name : "");
  canvas_set_title(r->canvas, title);
  mem_free(title);
}

// Releases what the raster holds and clears each pointer. The draw buffer and the palette are
// freed and cleared while the canvas still exists, because canvas_destroy comes after them.
// Unlinking from the realized list keeps raster_refresh_all_canvases from visiting this raster
// again.
void raster_shutdown(raster_t *r) {
  canvas_t *canvas = r->canvas;
  if (canvas) {
    mem_free(canvas->draw_buffer->draw_buffer);
    canvas->draw_buffer->draw_buffer = nullptr;
  }
  r->frame_buffer = nullptr;
  free_cache(r);
  if (r->modes) mem_free(r->modes->modes);
  mem_free(r->modes);
  r->modes = nullptr;
  mem_free(r->changes);
  r->changes = nullptr;
  mem_free(r->scratch_line);
  r->scratch_line = nullptr;
  mem_free(r->update_area);
  r->update_area = nullptr;
  if (r->sprite_status) {
    mem_free(r->sprite_status->sprites);
    mem_free(r->sprite_status->sprite_data_1);
    mem_free(r->sprite_status->sprite_data_2);
    mem_free(r->sprite_status);
    r->sprite_status = nullptr;
  }
  mem_free(r->video_cache_setting);
  r->video_cache_setting = nullptr;
  if (canvas) {
    video_chip_resources_release(canvas);
    palette_free(canvas->palette);
    canvas->palette = nullptr;
    video_display.canvas_destroy(canvas);
  }
  r->canvas = nullptr;
  r->line_draw_ptr = nullptr;
  raster_t **slot = &realized_list;
  while (*slot && *slot != r) slot = &(*slot)->next_realized;
  if (*slot) *slot = r->next_realized;
  r->next_realized = nullptr;
  r->realized = 0;
}

// Modes.

void raster_modes_set(raster_modes_t *modes, unsigned int index,
                      int (*cache_fill)(raster_cache_t *, unsigned int *, unsigned int *, int),
                      void (*draw_cached_line)(raster_cache_t *, unsigned int, unsigned int),
                      void (*draw_whole_line)(void), void (*draw_back_span)(int, int),
                      void (*draw_front_span)(int, int)) {
  // An index beyond the table is ignored. Hooks may be null, as the drawing code tests them; a
  // mode without both cache hooks is not drawn through the line cache.
  if (index >= modes->num_modes) return;
  modes->modes[index] = {cache_fill, draw_cached_line, draw_whole_line, draw_back_span, draw_front_span};
}

int raster_modes_choose_idle(raster_modes_t *modes, unsigned int index) {
  if (index >= modes->num_modes) return -1;
  modes->idle_mode = index;
  return 0;
}

// Sprites.

void raster_sprite_init(raster_sprite_t *s) {
  std::memset(s, 0, sizeof *s);
  s->x = 8;
}

// Two data arrays exist, one for the line being shown and one for the next. They are freed through
// sprite_data_1 and sprite_data_2, so the two working pointers can be exchanged freely.
void raster_sprite_status_create(raster_t *r, unsigned int num_sprites) {
  auto *ss = static_cast<raster_sprite_status_t *>(mem_calloc(1, sizeof(raster_sprite_status_t)));
  ss->num_sprites = num_sprites;
  ss->sprites = static_cast<raster_sprite_t *>(mem_calloc(num_sprites ? num_sprites : 1, sizeof(raster_sprite_t)));
  for (unsigned int i = 0; i < num_sprites; i++) raster_sprite_init(&ss->sprites[i]);
  ss->sprite_data_1 = static_cast<uint32_t *>(mem_calloc(num_sprites ? num_sprites : 1, sizeof(uint32_t)));
  ss->sprite_data_2 = static_cast<uint32_t *>(mem_calloc(num_sprites ? num_sprites : 1, sizeof(uint32_t)));
  ss->sprite_data = ss->sprite_data_1;
  ss->new_sprite_data = ss->sprite_data_2;
  r->sprite_status = ss;
}

// This and the two setters below write through sprite_status, so raster_sprite_status_create has
// to come first.
void raster_sprite_status_draw_hook(raster_t *r, void (*func)(uint8_t *, uint8_t *)) {
  r->sprite_status->draw_function = func;
}
void raster_sprite_status_cache_hook(raster_t *r, void (*func)(raster_cache_t *)) {
  r->sprite_status->cache_function = func;
}
void raster_sprite_status_partial_hook(raster_t *r, void (*func)(uint8_t *, uint8_t *, int, int)) {
  r->sprite_status->draw_partial_function = func;
}

// Setting fill_cache matters beyond the cached drawing itself: raster_process_line takes the cache
// path only when that hook is present, whatever cache_enabled says.
void raster_sprite_cache_hooks_install(raster_t *r) {
  r->fill_cache = raster_fill_cache_with_sprites;
  r->draw_sprites_cached = raster_draw_sprites_cached;
  r->fill_sprite_cache = raster_fill_sprite_cache;
}

// Compares the sprites of the line with the entry's record, updates the record and returns whether
// anything changed. The range returned covers the changed sprites' columns. Sprites beyond
// RASTER_CACHE_MAX_SPRITES are not looked at.
int raster_fill_sprite_cache(raster_t *r, raster_cache_t *e, unsigned int *first_pixel, unsigned int *last_pixel) {
  const raster_sprite_status_t *ss = r->sprite_status;
  const unsigned int sw = r->geometry->screen_width;
  // An empty range with its ends swapped, so the first widen_span sets both. It stays that way
  // when nothing changed.
  unsigned int xs = sw, xe = 0;
  int changed = 0;
  if (!ss) {
    *first_pixel = xs;
    *last_pixel = xe;
    return 0;
  }
  const unsigned int count = ss->num_sprites < RASTER_CACHE_MAX_SPRITES ? ss->num_sprites : RASTER_CACHE_MAX_SPRITES;
  e->numsprites = count;
  e->visible_sprites = 0;
  for (unsigned int i = 0; i < count; i++) {
    const unsigned int bit = 1u << i;
    const raster_sprite_t *s = &ss->sprites[i];
    raster_cache_sprite_t *c = &e->sprites[i];
    int a = 0, b = 0;
    bool this_changed = false;
    if (ss->dma_msk & bit) {
      e->visible_sprites |= bit;
      a = s->x;
      b = s->x + static_cast<int>(sprite_width(s->x_expanded));
      if (s->x != c->x) {
        this_changed = true;
        // A moved sprite must be refreshed where it was as well as where it is: an unexpanded one
        // going from 100 to 110 gives a = 100 and b = 134.
        if (c->visible) {
          if (c->x < a) a = c->x;
          const int old_end = c->x + static_cast<int>(sprite_width(c->x_expanded));
          if (old_end > b) b = old_end;
        }
      }
      const uint32_t data = ss->sprite_data ? ss->sprite_data[i] : 0;
      if (!c->visible || s->x_expanded != c->x_expanded || s->multicolor != c->multicolor ||
          ss->mc_sprite_color_1 != c->c1 || ss->mc_sprite_color_2 != c->c2 || s->color != c->color ||
          s->in_background != c->in_background || data != c->data)
        this_changed = true;
      c->c1 = ss->mc_sprite_color_1;
      c->c2 = ss->mc_sprite_color_2;
      c->color = s->color;
      c->data = data;
      c->x_expanded = s->x_expanded;
      c->x = s->x;
      c->visible = 1;
      c->in_background = s->in_background;
      c->multicolor = s->multicolor;
    } else if (c->visible) {
      // A sprite that has gone leaves pixels to wipe, so the columns it used to cover count as
      // changed.
      c->visible = 0;
      a = c->x;
      b = c->x + static_cast<int>(sprite_width(c->x_expanded));
      this_changed = true;
    }
    // A sprite the chip may show from the next line's data (one that starts at the
    // right end of this line) is not described by the cache: never trust the line then.
    if (!(ss->dma_msk & bit) && (ss->new_dma_msk & bit)) {
      a = 0;
      b = static_cast<int>(sw) - 1;
      this_changed = true;
    }
    if (this_changed) {
      widen_span(&xs, &xe, a, b);
      changed = 1;
    }
  }
  if (xe > sw - 1) xe = sw - 1;
  *first_pixel = xs;
  *last_pixel = xe;
  return changed;
}

void raster_draw_sprites_cached(raster_t *r, raster_cache_t *e) {
  if (!has_sprite_draw(r)) return;
  raster_sprite_status_t *ss = r->sprite_status;
  ss->draw_function(r->line_draw_ptr, e->gfx_msk ? e->gfx_msk : r->foreground_mask);
  // Kept with the line, so that raster_fill_cache_with_sprites can hand the same collisions back
  // on a later frame when the sprites have not changed.
  e->sprite_sprite_collisions = ss->sprite_sprite_collisions;
  e->sprite_background_collisions = ss->sprite_background_collisions;
}

// Redraws only the changed part of a line whose entry is still reusable. It returns 0 when nothing
// was drawn, and the two results are set only when it returns nonzero.
int raster_fill_cache_with_sprites(raster_t *r, unsigned int *first_pixel, unsigned int *last_pixel) {
  const raster_geometry_t *g = r->geometry;
  raster_cache_t *e = &r->cache[r->current_line];
  const raster_mode_def_t *m = current_mode(r);
  if (!m || !m->cache_fill || !m->draw_cached_line) return 0;
  unsigned int first = g->text_columns, last = 0;
  unsigned int sxs = g->screen_width, sxe = 0;
  int sprites_changed = 0;
  // Sprites are compared first, because cache_fill needs to know whether they changed: a moved
  // sprite uncovers graphics that did not change themselves.
  if (r->sprite_status && r->fill_sprite_cache) sprites_changed = r->fill_sprite_cache(r, e, &sxs, &sxe);
  const int redraw = m->cache_fill(e, &first, &last, sprites_changed);
  if (redraw) {
    m->draw_cached_line(e, first, last);
    fill_xscroll_gap(r);
    if (r->sprite_status && r->draw_sprites_cached) r->draw_sprites_cached(r, e);
    draw_borders(r);
    const unsigned int base = g->gfx_x + static_cast<unsigned int>(r->xscroll);
    // Characters are 8 pixels wide: gfx_x 32, xscroll 3 and columns 2 to 4 give pixels 51 to 74.
    unsigned int xs = base + 8 * first, xe = base + 8 * last + 7;
    // Changed sprites may lie outside the changed characters, so the range grows to hold them. It
    // is then cut back to the window, as the borders hide what is beyond.
    if (sprites_changed) {
      if (sxs < xs) xs = sxs;
      if (sxe > xe) xe = sxe;
      if (static_cast<int>(xs) < r->window_x_start) xs = static_cast<unsigned int>(r->window_x_start);
      if (static_cast<int>(xe) > r->window_x_stop) xe = static_cast<unsigned int>(r->window_x_stop);
    }
    *first_pixel = xs;
    *last_pixel = xe;
  } else if (r->sprite_status && r->sprite_status->cache_function) {
    // Nothing is drawn on this line, so the cache hook, when there is one, gets the entry in place
    // of the sprite draw.
    r->sprite_status->cache_function(e);
  }
  // The sprite hook may not have run for this line, so the collisions recorded when it was last
  // drawn are put back into the sprite status.
  if (!sprites_changed && r->sprite_status) {
    r->sprite_status->sprite_sprite_collisions = e->sprite_sprite_collisions;
    r->sprite_status->sprite_background_collisions = e->sprite_background_collisions;
  }
  return redraw;
}

// The line: what most lines never do is kept out of their way.

namespace {

// A hidden line draws nothing, but its changes must still act, or the next displayed line would
// start from old values.
__attribute__((noinline, cold)) void hidden_line_changes(raster_changes_t *ch) {
  raster_changes_apply_all(&ch->background);
  raster_changes_apply_all(&ch->foreground);
  raster_changes_apply_all(&ch->border);
  raster_changes_apply_all(&ch->sprites);
  ch->have_on_this_line = 0;
}

__attribute__((noinline, cold)) void next_line_changes(raster_changes_t *ch) {
  raster_changes_apply_all(&ch->next_line);
}

__attribute__((noinline, cold)) void frame_done(raster_t *r) { raster_refresh_changed_area(r); }

}  // namespace

// Processes the current line and steps to the next. In order: find the row, update vertical
// blanking, draw, advance and refresh at the end of the frame, then pass state on to the next
// line. The hooks called while drawing rely on line_draw_ptr and current_line as set for this
// line.
void raster_process_line(raster_t *r) {
  const raster_geometry_t *g = r->geometry;
  raster_changes_t *ch = r->changes;
  // The geometry is read once: nothing the line's drawing calls changes it.
  const unsigned int line = r->current_line, height = g->screen_height;
  const unsigned int first = g->first_displayed_line, last = g->last_displayed_line;
  const bool wraps = last >= height;
  const bool before_first = line < first;
  const unsigned int row = before_first && wraps ? line + height : line;
  r->line_draw_ptr = row_pointer(r, row);

  // A disabled display that has not started keeps blanking on at the top of the window. The stop
  // test comes second, so equal start and stop lines leave the picture blanked.
  if (line == r->window_y_start && !(r->display_disabled && !r->display_started)) r->blanking_on = 0;
  if (line == r->window_y_stop) r->blanking_on = 1;

  // With 312 lines, first 16 and last 320, the displayed lines are 16 to 311 and then 0 to 8,
  // which are stored in rows 312 to 320.
  const bool displayed = before_first ? wraps && line <= last - height : line <= last;

  if (displayed && r->line_draw_ptr) {
    raster_cache_t *e = &r->cache[line];
    // A blanked line is plain border only while its left border is closed; with the left border
    // open it goes through the normal drawing paths.
    if ((r->line_blanked || r->blanking_on) && !r->left_border_open) {
      // This path overwrites the row, so an earlier whole-line draw no longer accounts for it. The
      // same holds for the changes and cache paths below.
      e->drawn_whole_by = nullptr;
      handle_blank_line(r, e, row);
    } else {
      const raster_mode_def_t *m = current_mode(r);
      if (ch->have_on_this_line) [[unlikely]] {
        e->drawn_whole_by = nullptr;
        draw_with_changes(r);
      } else if (r->cache_enabled && r->fill_cache && !r->left_border_open && !r->right_border_open && m &&
                 m->cache_fill && m->draw_cached_line) {
        e->drawn_whole_by = nullptr;
        draw_with_cache(r, m);
      } else {
        draw_without_cache(r, e, row, m);
      }
      // This line's gap has been painted already, so the idle background shows in the gap from the
      // next line on.
      if (r->idle_state) r->scroll_gap_colour = r->idle_background;
    }
    // A forced repaint lasts for a full frame's worth of displayed lines, wherever in the frame it
    // began: first 16 and last 320 make 305 lines.
    if (++r->lines_since_repaint >= last - first + 1) {
      r->force_repaint = 0;
      r->lines_since_repaint = 0;
    }
  } else {
    sprites_on_scratch(r);
    if (ch->have_on_this_line) [[unlikely]]
      hidden_line_changes(ch);
  }

  const unsigned int next = line + 1 >= height ? 0 : line + 1;
  r->current_line = next;
  // The frame ends after its last displayed line when that wraps, which for 312 lines and last 320
  // is when the next line is 9. Without wrapping it ends when the count returns to 0.
  if ((next == 0 && height > last) || (wraps && next == last - height + 1)) [[unlikely]]
    frame_done(r);

  // Applied after this line has been drawn and any frame refresh is done, so none of these changes
  // shows on it.
  if (ch->next_line.count) [[unlikely]]
    next_line_changes(ch);
  // A border still open at the right end of this line is open at the left end of the next. The
  // right one closes again unless it is opened anew for that line.
  r->left_border_open = r->right_border_open;
  r->right_border_open = 0;
  // The sprites fetched for the next line become the displayed ones only now, because the drawing
  // above tells the two masks apart.
  if (raster_sprite_status_t *ss = r->sprite_status) ss->dma_msk = ss->new_dma_msk;
  r->line_blanked = 0;
}

void raster_set_skip_frame(raster_t *r, int skip) { r->skip_frame = skip; }

// Draws and refreshes everything for one full frame. Restarting the line count matters when a
// frame is partly done: otherwise the repaint would end before each line had its turn.
void raster_force_repaint(raster_t *r) {
  r->force_repaint = 1;
  forget_whole_line_draws(r);
  r->lines_since_repaint = 0;
}

void raster_set_cache_enabled(raster_t *r, int enable) {
  r->cache_enabled = enable;
  raster_force_repaint(r);
}

void raster_canvas_refresh_enable(raster_t *r, int enable) { r->viewport->update_canvas = enable; }

// To be called when the canvas's palette or size settings have changed. If the display refuses the
// palette it stops there, with no repaint forced.
int raster_canvas_changed(raster_t *r) {
  canvas_t *c = r->canvas;
  if (c->created && c->palette && video_display.canvas_set_palette(c, c->palette) < 0) return -1;
  raster_force_repaint(r);
  if (!display_off()) video_display.canvas_fit_mode(c);
  canvas_update_viewport(c);
  return 0;
}

void raster_refresh_all_canvases(void) {
  for (raster_t *r = realized_list; r; r = r->next_realized) raster_canvas_changed(r);
}

void raster_refresh_changed_area(raster_t *r) {
  // The pending rectangle is kept on these exits, so what changed during a skipped frame is still
  // sent with a later one.
  if (display_off() || r->skip_frame || !r->viewport->update_canvas) return;
  if (r->force_repaint) {
    canvas_refresh(r->canvas);
    return;
  }
  raster_update_area_t *a = r->update_area;
  if (a->is_null) return;
  const raster_viewport_t *vp = r->viewport;
  const canvas_draw_buffer_t *db = r->canvas->draw_buffer;
  int x = static_cast<int>(a->xs), y = static_cast<int>(a->ys);
  // x and y locate the rectangle in the frame buffer, xx and yy on the canvas. The viewport's
  // first_x and first_line are the screen position that the canvas starts with.
  int xx = x - static_cast<int>(vp->first_x), yy = y - static_cast<int>(vp->first_line);
  int w = static_cast<int>(a->xe - a->xs) + 1, h = static_cast<int>(a->ye - a->ys) + 1;
  if (video_color_pal_emulation()) {
    // The PAL filters reach 4 pixels to each side and one line down.
    x -= 4;
    xx -= 4;
    // Columns 100 to 199 become a start of 96 and a width of 108, and a single row becomes two.
    w = static_cast<int>(a->xe - a->xs) + 9;
    h = static_cast<int>(a->ye - a->ys) + 2;
  }
  // What lies left of the canvas is cut from both sides of the copy: xx -4 with w 108 becomes xx 0
  // with w 104, and x moves 4 to the right.
  if (xx < 0) {
    x -= xx;
    w += xx;
    xx = 0;
  }
  if (yy < 0) {
    y -= yy;
    h += yy;
    yy = 0;
  }
  // The hidden left border exists only in the buffer, so it is added to the source position. The
  // viewport offsets belong only to the canvas position.
  x += static_cast<int>(r->geometry->extra_offscreen_border_left);
  xx += static_cast<int>(vp->x_offset);
  yy += static_cast<int>(vp->y_offset);
  int vw = static_cast<int>(db->visible_width), vh = static_cast<int>(db->visible_height);
  if (yy <= vh && xx <= vw) {
    if (h > vh - yy) h = vh - yy;
    if (w > vw - xx) w = vw - xx;
    if (w > 0 && h > 0)
      video_display.canvas_refresh(r->canvas, static_cast<unsigned int>(x), static_cast<unsigned int>(y),
                         static_cast<unsigned int>(xx), static_cast<unsigned int>(yy), static_cast<unsigned int>(w),
                         static_cast<unsigned int>(h));
  }
  // Cleared even when clipping left nothing to send, so the next frame starts collecting from an
  // empty rectangle.
  a->is_null = 1;
}

// Screenshots.

void raster_fill_screenshot(raster_t *r, screenshot_t *s) {
  const raster_geometry_t *g = r->geometry;
  const canvas_draw_buffer_t *db = r->canvas->draw_buffer;
  // The palette and the buffer are borrowed, not copied. The screenshot must be finished with them
  // before the buffer is rebuilt or the raster is shut down.
  s->palette = r->canvas->palette;
  s->draw_buffer = db->draw_buffer;
  s->draw_buffer_line_size = db->draw_buffer_pitch;
  s->max_width = g->screen_width;
  s->max_height = g->screen_height;
  s->first_displayed_line = g->first_displayed_line;
  s->last_displayed_line = g->last_displayed_line;
  s->x_offset = g->extra_offscreen_border_left;
  s->size_width = 1;
  s->size_height = 1;
  s->dpi_x = 100;
  s->dpi_y = 100;
  s->gfx_position = r->viewport->first_x + g->extra_offscreen_border_left;
}

void raster_fill_refresh_info(raster_t *r, raster_refresh_info_t *info) {
  const canvas_draw_buffer_t *db = r->canvas->draw_buffer;
  info->draw_buffer = db->draw_buffer;
  info->draw_buffer_line_size = db->draw_buffer_pitch;
  info->x = r->viewport->first_x + r->geometry->extra_offscreen_border_left;
  info->y = r->geometry->first_displayed_line;
  // With double size an x of 24 becomes 48; y follows double scan separately, as the two can be
  // switched on independently.
  if (r->canvas->videoconfig->double_size_enabled) info->x *= 2;
  if (r->canvas->videoconfig->double_scan_enabled) info->y *= 2;
}
