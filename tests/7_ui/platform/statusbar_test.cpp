// The status bar drawn into its own bitmap: the speed field, the drive field with its
// track and LED colours, the tape field, and the copy centred in a wider target.
#include "platform/statusbar.hpp"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

class Statusbar : public ::testing::Test {
 protected:
  void SetUp() override {
    install_allegro(SYSTEM_NONE, &errno, std::atexit);
    set_color_depth(8);
    ASSERT_EQ(statusbar_init(), 0);
    statusbar_clear_targets();
    statusbar_alloc_colors(16, palette);
    bar = statusbar_bitmap();
    ASSERT_NE(bar, nullptr);
  }
  void TearDown() override { statusbar_shutdown(); }

  // Whether the text in the colour is at (x, y) of the bar, pixel for pixel.
  bool shows(int x, int y, const char *text, int colour) {
    const int w = text_length(font, text);
    BITMAP *expected = create_bitmap_ex(8, w, 8);
    clear_to_color(expected, 0);
    textout_ex(expected, font, text, 0, 0, 1, -1);
    bool same = true;
    for (int j = 0; j < 8; j++)
      for (int i = 0; i < w; i++) {
        const bool ink = getpixel(expected, i, j) == 1;
        const int p = getpixel(bar, x + i, y + j);
        if (ink != (p == statusbar_color(colour))) same = false;
      }
    destroy_bitmap(expected);
    return same;
  }

  uint8_t palette[256][4] = {};
  BITMAP *bar = nullptr;
};

TEST_F(Statusbar, ColoursGoIntoThePalette) {
  EXPECT_EQ(statusbar_color(STATUSBAR_LIGHT_GREY), 17);
  EXPECT_EQ(palette[17][0], 55);
  EXPECT_EQ(palette[23][1], 63);  // green
  EXPECT_EQ(getpixel(bar, 0, 0), 17);  // the frame
  EXPECT_EQ(getpixel(bar, 319, 11), 17);
}

// The speed field pixel for pixel, up to the tape field and a little into it: the texts
// at their places and nothing else, so no figure runs over the next.
TEST_F(Statusbar, SpeedField) {
  struct Row {
    double percent, fps;
    int warp;
    std::vector<std::pair<int, std::string>> texts;  // x within the field, text
  } rows[] = {
      {-1, -1, 0, {}},  // no figure yet: an empty field, not "suspended" while the machine runs
      {-1, -1, 1, {{88, "W"}}},
      {99.6, 50.1, 1, {{0, " 100%"}, {44, "50fps"}, {88, "W"}}},
      {150, 120, 1, {{0, " 150%"}, {44, "120fps"}, {96, "W"}}},
      {2490, 2410, 0, {{0, "2490%"}, {44, "2410fps"}}},
      {2490, 2410, 1, {{0, "2490%"}, {88, "W"}}},  // the frame rate gives way to the warp mark
      {24900, 120, 1, {{0, "24900%"}, {88, "W"}}},
      {24900, 50, 0, {{0, "24900%"}, {52, "50fps"}}},
      {1e12, 50, 0, {{0, "99999%"}, {52, "50fps"}}},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(std::to_string(r.percent) + "% " + std::to_string(r.fps) + "fps" + (r.warp ? " W" : ""));
    statusbar_show_speed(r.percent, r.fps, r.warp);
    BITMAP *expected = create_bitmap_ex(8, 118, 8);
    clear_to_color(expected, 0);
    for (const auto &[x, t] : r.texts) textout_ex(expected, font, t.c_str(), x, 0, 1, -1);
    int wrong = 0;
    for (int y = 0; y < 8; y++)
      for (int x = 0; x < 118; x++) {
        const bool ink = getpixel(expected, x, y) == 1;
        const int p = getpixel(bar, 2 + x, 2 + y);
        if (ink ? p != statusbar_color(STATUSBAR_LIGHT_GREY) : p != statusbar_color(STATUSBAR_BLACK)) wrong++;
      }
    destroy_bitmap(expected);
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(Statusbar, DriveFields) {
  statusbar_state.drive_enable = 3;
  statusbar_state.drive_led_color[0] = 1;
  statusbar_state.drive_led_color[1] = 0;
  statusbar_state.drive_track[0] = 17.5;
  statusbar_state.drive_track[1] = 18.0;
  statusbar_state.drive_led[0] = 1;
  statusbar_state.drive_led[1] = 2;
  statusbar_draw_drive(0);
  statusbar_draw_drive(1);
  EXPECT_TRUE(shows(182, 2, "8", STATUSBAR_BLUE));
  EXPECT_TRUE(shows(194, 2, "17", STATUSBAR_LIGHT_GREY));
  EXPECT_TRUE(shows(216, 2, "5", STATUSBAR_LIGHT_GREY));
  EXPECT_TRUE(shows(286, 2, "0", STATUSBAR_LIGHT_GREY));
  EXPECT_EQ(getpixel(bar, 180 + 48, 4), statusbar_color(STATUSBAR_GREEN));
  EXPECT_EQ(getpixel(bar, 250 + 55, 6), statusbar_color(STATUSBAR_RED));
  statusbar_state.drive_led[0] = 0;
  statusbar_draw_drive(0);
  EXPECT_EQ(getpixel(bar, 180 + 50, 5), statusbar_color(STATUSBAR_DARK_GREY));
  // Switched off, both fields clear.
  statusbar_state.drive_enable = 0;
  statusbar_draw_drive(0);
  statusbar_draw_drive(1);
  for (int x = 180; x < 310; x++)
    for (int y = 2; y < 10; y++) ASSERT_EQ(getpixel(bar, x, y), statusbar_color(STATUSBAR_BLACK)) << x << "," << y;
}

TEST_F(Statusbar, TapeField) {
  statusbar_state.tape_present = 1;
  statusbar_state.tape_motor = 1;
  statusbar_state.tape_control = 4;
  statusbar_state.tape_counter = 7;
  statusbar_draw_tape();
  EXPECT_TRUE(shows(112, 2, "T", STATUSBAR_BLUE));
  EXPECT_TRUE(shows(138, 2, "007", STATUSBAR_LIGHT_GREY));
  EXPECT_EQ(getpixel(bar, 112 + 17, 2 + 6), statusbar_color(STATUSBAR_YELLOW));  // the motor runs
  EXPECT_EQ(getpixel(bar, 112 + 12, 2 + 3), statusbar_color(STATUSBAR_BLACK));   // the play triangle
  EXPECT_EQ(getpixel(bar, 112 + 21, 2 + 3), statusbar_color(STATUSBAR_RED));     // recording
  statusbar_state.tape_present = 0;
  statusbar_draw_tape();
  EXPECT_EQ(getpixel(bar, 112 + 17, 2 + 6), statusbar_color(STATUSBAR_BLACK));
}

TEST_F(Statusbar, CopiedCentredAndShownWhenThereIsRoom) {
  BITMAP *target = create_bitmap_ex(8, 640, 480);
  clear_to_color(target, 0);
  statusbar_add_target(target);
  statusbar_set_width(640);
  statusbar_blit(bar, (640 - STATUSBAR_WIDTH) / 2, STATUSBAR_WIDTH);
  EXPECT_EQ(getpixel(target, 159, 0), 0);
  EXPECT_EQ(getpixel(target, 160, 0), statusbar_color(STATUSBAR_LIGHT_GREY));
  EXPECT_EQ(getpixel(target, 479, 11), statusbar_color(STATUSBAR_LIGHT_GREY));
  statusbar_clear_targets();
  destroy_bitmap(target);

  statusbar_set_setting(2);
  statusbar_set_auto(0);  // 320x200: no room
  EXPECT_EQ(statusbar_enabled(), 0);
  statusbar_set_auto(12);
  EXPECT_EQ(statusbar_enabled(), 1);
  statusbar_set_setting(0);
  EXPECT_EQ(statusbar_enabled(), 0);
}

}  // namespace
