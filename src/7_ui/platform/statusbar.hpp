// The status bar: a strip of 320 x 12 pixels at the top of the emulated screen showing
// the speed and frame rate, warp, the datasette (motor, control, counter) and the first
// two disk drives (track and LED). It is drawn into a bitmap of its own and copied to
// every target (the screen, or both flip pages) whenever a field changes; the picture
// keeps out of its 12 lines while it is shown.
#pragma once

#include <cstdint>

struct BITMAP;

#define STATUSBAR_WIDTH 320
#define STATUSBAR_HEIGHT 12

// Colours of the bar.
enum {
  STATUSBAR_BLACK = 0,
  STATUSBAR_LIGHT_GREY = 1,
  STATUSBAR_MID_GREY = 2,
  STATUSBAR_DARK_GREY = 3,
  STATUSBAR_BLUE = 4,
  STATUSBAR_YELLOW = 5,
  STATUSBAR_RED = 6,
  STATUSBAR_GREEN = 7,
};

// 0, or -1 ("Cannot allocate statusbar bitmap", to no log) without bitmaps.
int statusbar_init(void);
void statusbar_shutdown(void);
// The bar's colours from palette index first_index on (written into the palette, whose
// entries hold red, green, blue 0-63 and a filler), or packed colours in deeper modes.
void statusbar_alloc_colors(int first_index, uint8_t (*vga_palette)[4]);
int statusbar_color(int n);
// ShowStatusbar (0 off, 1 on, 2 automatic), kept here for statusbar_enabled.
void statusbar_set_setting(int value);
// ShowStatusbar, 2 (automatic) giving whether the mode leaves room.
int statusbar_enabled(void);
void statusbar_set_width(int width);
void statusbar_set_auto(int free_lines);
void statusbar_clear_targets(void);
void statusbar_add_target(BITMAP *bitmap);
void statusbar_blit(BITMAP *bitmap, int x, int width);
void statusbar_show(void);
void statusbar_hide(void);
void statusbar_clear_area(void);

void statusbar_show_speed(double percent, double fps, int warp);

// Indicator state the UI hooks keep (drawn with the fields below).
typedef struct statusbar_state_s {
  int drive_enable;           // bit 0 unit 8, bit 1 unit 9
  int drive_led_color[2];     // 0 red, otherwise green
  double drive_track[2];
  int drive_led[2];           // bit 0 first LED, bit 1 second LED
  int tape_present;
  int tape_motor;             // -1 before the first report
  int tape_control;           // 0 stop, 1 play, 2 forward, 3 rewind, 4 record
  int tape_counter;
} statusbar_state_t;
extern statusbar_state_t statusbar_state;

void statusbar_draw_tape(void);
void statusbar_draw_drive(int drive);

// The bar itself (tests), none without bitmaps.
BITMAP *statusbar_bitmap(void);
