// The calculated VIC-II palette with the colour settings, and the PAL tables.
#include "video/video_color.hpp"

#include <gtest/gtest.h>

#include "platform/vga.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/vicii_color.hpp"
#include "video_test_env.hpp"

namespace {

// Checks the colour calculation by its results: a canvas gets the newer luminances, and its
// palette and lookup tables are read back as settings change. The canvas is attached first, so a
// setting assigned by name reaches its palette with no further call. Replacing the chip
// description is different: the test then asks for the update itself.
class VideoColor : public video_test::Env {
 protected:
  void RegisterMore() override { ASSERT_EQ(video_color_resources_register(), 0); }
  void SetUp() override {
    video_test::Env::SetUp();
    canvas = canvas_create();
    video_color_attach_canvas(canvas);
    video_color_set_chip_colors(canvas, &vicii_color_description_new);
    ASSERT_EQ(video_color_update_palette(canvas), 0);
  }
  // Detaching comes first, so the colour code no longer refers to the canvas when it is destroyed;
  // the palette goes while its pointer can still be read.
  void TearDown() override {
    video_color_attach_canvas(nullptr);
    palette_free(canvas->palette);
    vga_canvas_destroy(canvas);
  }
  // Follows canvas->palette at each call, because a setting can change the palette, even its size
  // from 16 to 256 entries.
  const palette_entry_t &entry(unsigned int i) { return canvas->palette->entries[i]; }

  canvas_t *canvas = nullptr;
};

// The factory palette, from an independent double-precision evaluation of the colour
// formula (gamma 0.88, contrast 1, brightness offset 0, saturation 1).
TEST_F(VideoColor, FactoryPaletteOfTheNewLuminances) {
  const uint8_t expected[16][3] = {
      {0, 0, 0},       {255, 255, 255}, {137, 64, 54},   {122, 191, 199}, {138, 70, 174},  {104, 169, 65},
      {62, 49, 162},   {208, 220, 113}, {144, 95, 37},   {92, 71, 0},     {187, 119, 109}, {85, 85, 85},
      {128, 128, 128}, {172, 234, 136}, {124, 112, 218}, {171, 171, 171},
  };
  // Stops the test on a wrong size, since the loop reads up to entry 15.
  ASSERT_EQ(canvas->palette->num_entries, 16u);
  for (unsigned int i = 0; i < 16; i++) {
    SCOPED_TRACE(vicii_color_description_new.entries[i].name);
    EXPECT_EQ(entry(i).red, expected[i][0]);
    EXPECT_EQ(entry(i).green, expected[i][1]);
    EXPECT_EQ(entry(i).blue, expected[i][2]);
    EXPECT_EQ(entry(i).dither, 0);
    EXPECT_EQ(entry(i).name, nullptr);
  }
}

TEST_F(VideoColor, NeutralSettingsAreTheIdentity) {
  // Settings count in thousandths, so 1000 is gamma 1.0: entry 12 shows its plain luminance 117,
  // where the factory gamma 0.88 gives 128.
  ASSERT_EQ(resources_set_int("ColorGamma", 1000), 0);
  EXPECT_EQ(entry(12).red, 117);  // Medium Grey, luminance 117
  EXPECT_EQ(entry(12).blue, 117);
  video_color_set_chip_colors(canvas, &vicii_color_description_old);
  ASSERT_EQ(video_color_update_palette(canvas), 0);
  EXPECT_EQ(entry(12).green, 128);  // the old luminance 128
  EXPECT_EQ(entry(11).green, 56);
  EXPECT_FLOAT_EQ(video_color_gamma(128.0f, 1.0f, 0.0f, 1.0f), 128.0f);
  // A negative input must give exactly 0; raising it to the power 0.88 would give NaN.
  EXPECT_EQ(video_color_gamma(-3.0f, 0.88f, 0.0f, 1.0f), 0.0f);
}

TEST_F(VideoColor, DirectionAndSaturation) {
  ASSERT_EQ(resources_set_int("ColorGamma", 1000), 0);
  // Red (+1) and Cyan (-1) share the angle: opposite hues around their luminances.
  const int red_y = 74, cyan_y = 163;
  // If red lies d above its luminance 74, cyan must lie d below its 163, so the two offsets
  // cancel; the tolerance of 1 covers conversion to whole bytes.
  EXPECT_NEAR((entry(2).red - red_y) + (entry(3).red - cyan_y), 0, 1);
  EXPECT_NEAR((entry(2).blue - red_y) + (entry(3).blue - cyan_y), 0, 1);
  EXPECT_GT(entry(2).red, entry(2).blue);
  EXPECT_LT(entry(3).red, entry(3).blue);
  ASSERT_EQ(resources_set_int("ColorSaturation", 0), 0);
  for (unsigned int i = 0; i < 16; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entry(i).red, entry(i).green);
    EXPECT_EQ(entry(i).green, entry(i).blue);
    // A luminance of 256 does not fit a byte, so the expected grey is capped at 255.
    EXPECT_EQ(entry(i).red, static_cast<int>(vicii_color_description_new.entries[i].luminance) > 255
                                 ? 255
                                 : static_cast<int>(vicii_color_description_new.entries[i].luminance));
  }
}

TEST_F(VideoColor, SettingsAreClamped) {
  struct Case {
    const char *name;
    int value, stored;
  };
  // Out-of-range values are accepted with result 0 and stored at the nearest limit; PALBlur is
  // tried beyond both ends.
  const Case cases[] = {
      {"ColorContrast", 5000, 2000}, {"ColorSaturation", -5, 0},  {"ColorBrightness", 2001, 2000},
      {"ColorGamma", -1, 0},         {"PALBlur", 1001, 1000},     {"PALScanLineShade", 99999, 1000},
      {"PALBlur", -7, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resources_set_int(c.name, c.value), 0);
    int v = -1;
    ASSERT_EQ(resources_get_int(c.name, &v), 0);
    EXPECT_EQ(v, c.stored);
  }
}

TEST_F(VideoColor, PalEmulationBlendsAndBuildsTables) {
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  ASSERT_EQ(canvas->palette->num_entries, 256u);
  // Entry 16 i + j: colour j under colour i. A grey under a grey stays that grey.
  EXPECT_EQ(canvas->palette->entries[16 * 11 + 11].red, 85);
  EXPECT_EQ(canvas->palette->entries[16 * 0 + 1].green, 255);
  const video_render_color_tables_t &t = canvas->videoconfig->color_tables;
  const int32_t white_y = 256 * 256;
  // The weights keep their sum of 256: full blur gives 64 + 128 + 64 with the side counted twice,
  // no blur gives 256 for the centre alone.
  ASSERT_EQ(resources_set_int("PALBlur", 1000), 0);
  EXPECT_EQ(t.pal_side[1], white_y * 64);
  EXPECT_EQ(t.pal_centre[1], white_y * 128);
  ASSERT_EQ(resources_set_int("PALBlur", 0), 0);
  EXPECT_EQ(t.pal_side[1], 0);
  EXPECT_EQ(t.pal_centre[1], white_y * 256);
  EXPECT_EQ(t.pal_u[11], 0);  // greys carry no chroma
  EXPECT_NE(t.pal_u[6], 0);
  ASSERT_EQ(resources_set_int("PALEmulation", 0), 0);
  EXPECT_EQ(canvas->palette->num_entries, 16u);
}

TEST_F(VideoColor, GammaTablesFollowTheRawColours) {
  for (unsigned int i = 0; i < 256; i++) render_set_raw_rgb(i, i << 16, i << 8, i);
  ASSERT_EQ(resources_set_int("ColorGamma", 1000), 0);
  ASSERT_EQ(resources_set_int("PALScanLineShade", 500), 0);
  video_color_refresh_tables();
  // Index 256 stands for colour value 0, so the tables accept sums from -256 to 511 without a
  // range check. Value 100 stays 100 at gamma 1.0, and a shade of 500 thousandths halves it to 50.
  EXPECT_EQ(video_color_gamma_red[256 + 100], 100u << 16);
  EXPECT_EQ(video_color_gamma_green_shade[256 + 100], 50u << 8);
  EXPECT_EQ(video_color_gamma_blue[0], 0u);          // -256 clamps to 0
  EXPECT_EQ(video_color_gamma_blue[767], 255u);      // 511 clamps to 255
}

TEST_F(VideoColor, NoCanvasOrNoDescriptionDoesNothing) {
  EXPECT_EQ(video_color_update_palette(nullptr), 0);
  canvas_t *bare = canvas_create();
  EXPECT_EQ(video_color_update_palette(bare), 0);
  EXPECT_EQ(bare->palette, nullptr);
  vga_canvas_destroy(bare);
}

}  // namespace
