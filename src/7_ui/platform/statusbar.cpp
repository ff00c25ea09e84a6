// The status bar; see statusbar.hpp.
#include "platform/statusbar.hpp"

#include <allegro.h>

#include <algorithm>
#include <cstdio>

#include "base/log.hpp"
#include "platform/vga.hpp"

// Renders the bar into an off-screen bitmap field by field and copies the whole strip to at most
// two registered targets. The tape and drive fields are drawn from this shared state, so a caller
// stores the new values first and then asks for the field to be drawn. Pixel values depend on the
// targets' colour depth, so targets are registered before the colours are allocated. A change of
// depth makes the bitmaps anew and redraws every field from the remembered values.
statusbar_state_t statusbar_state = {0, {1, 1}, {0.0, 0.0}, {0, 0}, 0, -1, -1, -1};

namespace {

// Exists together with empty_bar or not at all; a null bar makes the drawing and show calls return
// early.
BITMAP *bar = nullptr;
BITMAP *empty_bar = nullptr;
// The first target decides the depth of the bitmaps.
BITMAP *targets[2] = {nullptr, nullptr};
int screen_width = STATUSBAR_WIDTH;
int auto_flag = 0;
int show_setting = 2;

// {red, green, blue} in 6-bit palette units, and the pixel value each got.
const uint8_t table[8][3] = {
    {0, 0, 0}, {55, 55, 55}, {31, 31, 31}, {15, 15, 15}, {10, 10, 50}, {63, 63, 0}, {63, 0, 0}, {0, 63, 0},
};
// Drawing goes through this table, so the colour numbers stay the same when the palette position
// or the depth changes.
int pixel[8] = {0, 1, 2, 3, 4, 5, 6, 7};

// Speed field, text of its last drawing (redrawn when the bar is made again).
double shown_percent = -1.0, shown_fps = -1.0;
int shown_warp = 0;

int depth_of_targets() { return targets[0] ? bitmap_color_depth(targets[0]) : 8; }

// Wipes the fields as well, so they have to be drawn again afterwards.
void draw_frame() {
  clear_to_color(bar, pixel[STATUSBAR_BLACK]);
  clear_to_color(empty_bar, pixel[STATUSBAR_BLACK]);
  rect(bar, 0, 0, STATUSBAR_WIDTH - 1, STATUSBAR_HEIGHT - 1, pixel[STATUSBAR_LIGHT_GREY]);
}

// The bitmaps at the targets' depth, so the copy needs no palette.
bool make_bitmaps(int depth) {
  // A bitmap of the right depth is kept with its old contents, even if the pixel values have
  // changed since; that is why statusbar_alloc_colors redraws everything after this call.
  if (bar && bitmap_color_depth(bar) == depth) return true;
  if (bar) destroy_bitmap(bar);
  if (empty_bar) destroy_bitmap(empty_bar);
  bar = create_bitmap_ex(depth, STATUSBAR_WIDTH, STATUSBAR_HEIGHT);
  empty_bar = create_bitmap_ex(depth, STATUSBAR_WIDTH, STATUSBAR_HEIGHT);
  // If just one of the two could be made, it is released again, which keeps the pair complete or
  // absent.
  if (!bar || !empty_bar) {
    if (bar) destroy_bitmap(bar);
    if (empty_bar) destroy_bitmap(empty_bar);
    bar = empty_bar = nullptr;
    log_error(LOG_CHANNEL_NONE, "Cannot allocate statusbar bitmap");
    return false;
  }
  draw_frame();
  return true;
}

// Rows 2 to 9 lie inside the border, which occupies rows 0 and 11. rectfill includes both corners,
// hence the - 1: the speed field, 110 wide from column 2, ends at 111, just before the tape field
// at 112.
void clear_field(int x, int width) { rectfill(bar, x, 2, x + width - 1, 9, pixel[STATUSBAR_BLACK]); }

void text(int x, int y, int colour, const char *s) {
  // Background -1 is transparent in Allegro, so old text would show through unless the field was
  // cleared first.
  textout_ex(bar, font, s, x, y, pixel[colour], -1);
}

// The speed field runs up to the tape field. Each figure keeps its place while it fits;
// a wider one (warp reaches thousands of percent and of frames a second) pushes what
// follows to the right, and when the warp mark would then run into the tape field the
// frame rate, the least telling figure, is left out.
constexpr int SPEED_X = 2, SPEED_WIDTH = 110, SPEED_FPS_X = 44, SPEED_WARP_X = 88, SPEED_GAP = 4;

void draw_speed() {
  const int fy = 2;
  clear_field(SPEED_X, SPEED_WIDTH);
  // No figure yet (the measurement starts again after every stall): the field stays
  // empty but for the warp mark.
  const bool figures = shown_percent >= 0 && shown_fps >= 0;
  int warp_x = 0;
  if (figures) {
    char percent[24], fps[24];
    // Bounded before the conversion: a figure beyond int is no number to convert.
    std::snprintf(percent, sizeof percent, "%4d%%", static_cast<int>(std::min(shown_percent, 99999.0) + 0.5));
    std::snprintf(fps, sizeof fps, "%2dfps", static_cast<int>(std::min(shown_fps, 99999.0) + 0.5));
    const int percent_end = text_length(font, percent);
    // With a font 8 pixels wide, " 100%" ends at 40 and "50fps" keeps its place at 44, ending at
    // 84, with the mark at 88. "12345%" ends at 48, which moves "1000fps" to 52 and its end to
    // 108; the mark would start at 112 and end at 120, beyond the 110 available, so the rate is
    // dropped and the mark returns to 88.
    const int fps_x = std::max(SPEED_FPS_X, percent_end + SPEED_GAP);
    const int fps_end = fps_x + text_length(font, fps);
    warp_x = std::max(SPEED_WARP_X, fps_end + SPEED_GAP);
    // Without warp only the rate itself has to fit, so the same "1000fps" ending at 108 would
    // stay.
    const bool fps_fits = shown_warp ? warp_x + text_length(font, "W") <= SPEED_WIDTH : fps_end <= SPEED_WIDTH;
    if (!fps_fits) warp_x = std::max(SPEED_WARP_X, percent_end + SPEED_GAP);
    text(SPEED_X, fy, STATUSBAR_LIGHT_GREY, percent);
    if (fps_fits) text(SPEED_X + fps_x, fy, STATUSBAR_LIGHT_GREY, fps);
  } else {
    warp_x = SPEED_WARP_X;
  }
  if (shown_warp) text(SPEED_X + warp_x, fy, STATUSBAR_LIGHT_GREY, "W");
}

void draw_tape_field() {
  const int fx = 112, fy = 2;
  clear_field(fx, 54);
  if (!statusbar_state.tape_present) return;
  text(fx, fy, STATUSBAR_BLUE, "T");
  // A motor value of -1, before the first report, looks the same as a stopped motor.
  const int box = statusbar_state.tape_motor > 0 ? STATUSBAR_YELLOW : STATUSBAR_MID_GREY;
  rectfill(bar, fx + 10, fy, fx + 17, fy + 6, pixel[box]);
  const int ink = pixel[STATUSBAR_BLACK];
  auto ln = [&](int x0, int y0, int x1, int y1) { line(bar, fx + x0, fy + y0, fx + x1, fy + y1, ink); };
  switch (statusbar_state.tape_control) {
    case 0: rectfill(bar, fx + 12, fy + 2, fx + 15, fy + 4, ink); break;
    // Play and record share the triangle; the red square drawn to the right of the box tells them
    // apart.
    case 1:
    case 4:
      triangle(bar, fx + 12, fy + 1, fx + 12, fy + 5, fx + 14, fy + 3, ink);
      ln(12, 1, 12, 5);
      break;
    case 2:
      ln(11, 1, 13, 3);
      ln(13, 3, 11, 5);
      ln(14, 1, 16, 3);
      ln(16, 3, 14, 5);
      break;
    case 3:
      ln(13, 1, 11, 3);
      ln(11, 3, 13, 5);
      ln(16, 1, 14, 3);
      ln(14, 3, 16, 5);
      break;
    default: break;
  }
  rectfill(bar, fx + 20, fy + 2, fx + 22, fy + 4,
           statusbar_state.tape_control == 4 ? pixel[STATUSBAR_RED] : pixel[STATUSBAR_BLACK]);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%03d", statusbar_state.tape_counter);
  text(fx + 26, fy, STATUSBAR_LIGHT_GREY, buf);
}

void draw_drive_field(int d) {
  // Drive 0 starts at column 180 and drive 1 at 250; each field is 60 wide, which leaves a gap of
  // 10.
  const int fx = 180 + 70 * d, fy = 2;
  clear_field(fx, 60);
  if (!(statusbar_state.drive_enable & (1 << d))) return;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", 8 + d);
  text(fx + 2, fy, STATUSBAR_BLUE, buf);
  const double track = statusbar_state.drive_track[d];
  std::snprintf(buf, sizeof buf, "%2d", static_cast<int>(track));
  text(fx + 14, fy, STATUSBAR_LIGHT_GREY, buf);
  text(fx + 30, fy, STATUSBAR_LIGHT_GREY, ".");
  // The tenths digit shows half tracks: 17.5 gives 17 above, and here 175 % 10 = 5.
  std::snprintf(buf, sizeof buf, "%01d", static_cast<int>(track * 10) % 10);
  text(fx + 36, fy, STATUSBAR_LIGHT_GREY, buf);
  int led = STATUSBAR_DARK_GREY;
  if (statusbar_state.drive_led[d]) led = statusbar_state.drive_led_color[d] ? STATUSBAR_GREEN : STATUSBAR_RED;
  rectfill(bar, fx + 48, fy + 2, fx + 55, fy + 4, pixel[led]);
}

// Changes the bitmap only; the targets keep the old picture until statusbar_show copies it.
void redraw_all() {
  if (!bar) return;
  draw_frame();
  draw_speed();
  draw_tape_field();
  draw_drive_field(0);
  draw_drive_field(1);
}

}  // namespace

// Starts at 8 bits; statusbar_alloc_colors makes the bitmaps again if the targets turn out deeper.
int statusbar_init(void) { return make_bitmaps(8) ? 0 : -1; }

void statusbar_shutdown(void) {
  if (bar) destroy_bitmap(bar);
  if (empty_bar) destroy_bitmap(empty_bar);
  bar = empty_bar = nullptr;
}

void statusbar_alloc_colors(int first_index, uint8_t (*vga_palette)[4]) {
  const int depth = depth_of_targets();
  for (int i = 0; i < 8; i++) {
    const int index = first_index + i;
    // An 8-bit mode gets palette entries of its own as long as the index fits into the 256;
    // otherwise the colour is asked of Allegro by its components.
    if (depth == 8 && index <= 255) {
      if (vga_palette) {
        vga_palette[index][0] = table[i][0];
        vga_palette[index][1] = table[i][1];
        vga_palette[index][2] = table[i][2];
      }
      RGB rgb = {table[i][0], table[i][1], table[i][2], 0};
      // Allegro's screen is null until a graphics mode is set, and there is then no hardware
      // palette to write.
      if (screen) set_color(index, &rgb);
      pixel[i] = index;
    } else {
      // Times 4 turns the 6-bit components into the 8-bit ones makecol_depth takes: 63 becomes
      // 252.
      pixel[i] = makecol_depth(depth, table[i][0] * 4, table[i][1] * 4, table[i][2] * 4);
    }
  }
  if (bar || targets[0]) {
    make_bitmaps(depth);
    redraw_all();
  }
}

int statusbar_color(int n) { return n >= 0 && n < 8 ? pixel[n] : 0; }

void statusbar_set_setting(int value) { show_setting = value; }

// Any setting other than 0 and 2 counts as on.
int statusbar_enabled(void) { return show_setting == 2 ? auto_flag : (show_setting ? 1 : 0); }

void statusbar_set_width(int width) { screen_width = width; }
// More than 11 free lines means at least the 12 the bar is high.
void statusbar_set_auto(int free_lines) { auto_flag = free_lines > 11 ? 1 : 0; }

void statusbar_clear_targets(void) { targets[0] = targets[1] = nullptr; }

// A third target is ignored, so the list has to be cleared before a new set is registered.
void statusbar_add_target(BITMAP *bitmap) {
  if (!targets[0])
    targets[0] = bitmap;
  else if (!targets[1])
    targets[1] = bitmap;
}

// Targets whose depth differs from the bitmap's are passed over rather than converted.
void statusbar_blit(BITMAP *bitmap, int x, int width) {
  if (!bitmap) return;
  for (BITMAP *t : targets)
    if (t && bitmap_color_depth(t) == bitmap_color_depth(bitmap)) blit(bitmap, t, 0, 0, x, 0, width, STATUSBAR_HEIGHT);
}

void statusbar_show(void) {
  if (!vga_graphics_active() || !statusbar_enabled() || !bar) return;
  statusbar_blit(bar, (screen_width - STATUSBAR_WIDTH) / 2, STATUSBAR_WIDTH);
}

// The setting is not asked, so the strip can still be blanked after the bar has been switched off.
void statusbar_hide(void) {
  if (!vga_graphics_active() || !empty_bar) return;
  statusbar_blit(empty_bar, (screen_width - STATUSBAR_WIDTH) / 2, STATUSBAR_WIDTH);
}

void statusbar_clear_area(void) {
  if (!vga_graphics_active() || !targets[0]) return;
  // The whole screen width is cleared, not just the bar's 320 pixels, so a temporary bitmap of
  // that width is needed.
  BITMAP *cleared = create_bitmap_ex(bitmap_color_depth(targets[0]), screen_width, STATUSBAR_HEIGHT);
  if (!cleared) return;
  clear_to_color(cleared, 0);
  statusbar_blit(cleared, 0, screen_width);
  destroy_bitmap(cleared);
}

// The figures are kept even without a bar, so that a later redraw_all can show them.
void statusbar_show_speed(double percent, double fps, int warp) {
  shown_percent = percent;
  shown_fps = fps;
  shown_warp = warp;
  if (!bar) return;
  draw_speed();
  statusbar_show();
}

void statusbar_draw_tape(void) {
  if (!bar) return;
  draw_tape_field();
  statusbar_show();
}

void statusbar_draw_drive(int drive) {
  if (!bar || drive < 0 || drive > 1) return;
  draw_drive_field(drive);
  statusbar_show();
}

BITMAP *statusbar_bitmap(void) { return bar; }
