// Per-chip video settings: which exist, the external palette choice with its file, and
// the double-size rules of a chip that offers them.
#include "video/video_chip.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/vga.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/vicii_color.hpp"
#include "video/video_color.hpp"
#include "video_test_env.hpp"

namespace {

raster_t raster;
video_chip_info_t info;

// The VIC-II's description on this platform: only the palette choice.
void vicii_info(video_chip_info_t *i) {
  std::memset(i, 0, sizeof *i);
  i->ext_palette = 1;
  i->pal_emulation = 1;
  i->palette_file_default = "default";
  i->single_size_x = i->single_size_y = 1;
  i->single_size_render_mode = RENDER_MODE_PAL_1X1;
  i->double_size_x = i->double_size_y = 2;
  i->double_size_render_mode = RENDER_MODE_PAL_2X2;
  vga_chip_info_init(i);
}

class VideoChip : public video_test::Env {
 protected:
  virtual void describe(video_chip_info_t *i) { vicii_info(i); }
  void RegisterMore() override {
    std::memset(&raster, 0, sizeof raster);
    describe(&info);
    ASSERT_EQ(video_color_resources_register(), 0);
    ASSERT_EQ(raster_resources_register("VICII", &raster, &info), 0);
    ASSERT_EQ(raster_options_register("VICII", &info), 0);
  }
  void SetUp() override {
    video_test::Env::SetUp();
    palette_init();
    video_color_attach_canvas(raster.canvas);
    ASSERT_EQ(raster_init(&raster, 1), 0);
    raster_set_geometry(&raster, 384, 272, 384, 312, 320, 200, 40, 25, 32, 51, 0, 16, 287, 104, 16);
    video_color_set_chip_colors(raster.canvas, &vicii_color_description_new);
    ASSERT_EQ(video_color_update_palette(raster.canvas), 0);
    ASSERT_EQ(raster_realize(&raster), 0);
  }
  void TearDown() override {
    video_color_attach_canvas(nullptr);
    raster_shutdown(&raster);
  }
  int get(const char *name) {
    int v = -99;
    EXPECT_EQ(resources_get_int(name, &v), 0);
    return v;
  }
  const palette_entry_t &colour(unsigned int i) { return raster.canvas->palette->entries[i]; }
  // Applies an option word as the command line would.
  int option(const char *word, const char *arg = nullptr) {
    int ambiguous = 0;
    const cmdline_option_row_t *o = cmdline_option_lookup(word, &ambiguous);
    if (!o) return -100;
    if (o->need_arg) return resource_assign_text(o->resource_name, arg);
    return resource_assign_value(o->resource_name, o->resource_value);
  }
};

TEST_F(VideoChip, OnlyThePaletteChoiceExistsForTheVicII) {
  for (const char *absent : {"VICIIDoubleSize", "VICIIDoubleScan", "VICIIHwScale", "VICIIScale2x",
                             "VICIIDoubleBuffer", "VICIIFullscreen"})
    EXPECT_EQ(resource_lookup(absent), nullptr) << absent;
  int ambiguous = 0;
  for (const char *absent : {"-VICIIdsize", "-VICIIdscan", "+VICIIscale2x", "-VICIIhwscale", "-VICIIfull"})
    EXPECT_EQ(cmdline_option_lookup(absent, &ambiguous), nullptr) << absent;
  const char *value = nullptr;
  ASSERT_EQ(resources_get_string("VICIIPaletteFile", &value), 0);
  EXPECT_STREQ(value, "default");
  EXPECT_EQ(get("VICIIExternalPalette"), 0);
  EXPECT_STREQ(cmdline_option_lookup("-VICIIextpal", &ambiguous)->description, "Use an external palette (file)");
  EXPECT_STREQ(cmdline_option_lookup("-VICIIintpal", &ambiguous)->description, "Use an internal calculated palette");
  EXPECT_STREQ(cmdline_option_lookup("-VICIIpalette", &ambiguous)->description,
               "Specify name of file of external palette");
  EXPECT_EQ(raster.canvas->videoconfig->render_mode, RENDER_MODE_PAL_1X1);
}

TEST_F(VideoChip, ExternalPaletteWithoutItsFileFailsAndKeepsTheCalculatedOne) {
  const uint8_t red = colour(2).red;
  EXPECT_LT(option("-VICIIextpal"), 0);  // no "default.opa" on the system path
  EXPECT_EQ(get("VICIIExternalPalette"), 0);
  EXPECT_EQ(colour(2).red, red);

  std::string text;
  for (int i = 0; i < 16; i++) text += "10 20 " + std::string(1, "0123456789ABCDEF"[i]) + "0 0\n";
  ASSERT_TRUE(okra_test::write_file(dir + "/default.opa", text));
  EXPECT_EQ(option("-VICIIextpal"), 0);
  EXPECT_EQ(get("VICIIExternalPalette"), 1);
  EXPECT_EQ(colour(2).red, 0x10);
  EXPECT_EQ(colour(15).blue, 0xf0);
  // The headless screen got the file's colours too.
  EXPECT_EQ(raster.canvas->videoconfig->color_tables.physical_colors[15], 0x1020f0u);

  // A palette file name that does not load keeps the previous name and colours.
  EXPECT_LT(option("-VICIIpalette", "missing"), 0);
  const char *value = nullptr;
  ASSERT_EQ(resources_get_string("VICIIPaletteFile", &value), 0);
  EXPECT_STREQ(value, "default");
  EXPECT_EQ(colour(15).blue, 0xf0);
  ASSERT_TRUE(okra_test::write_file(dir + "/other.opa", std::string(16 * 0, 'x') + [] {
    std::string s;
    for (int i = 0; i < 16; i++) s += "FF 00 00 0\n";
    return s;
  }()));
  EXPECT_EQ(option("-VICIIpalette", "other"), 0);
  EXPECT_EQ(colour(3).red, 0xff);
  EXPECT_EQ(option("-VICIIintpal"), 0);
  EXPECT_EQ(colour(3).red, 122);  // the calculated Cyan
}

// A chip that offers everything but fullscreen, with a double-size width limit.
class FullChip : public VideoChip {
 protected:
  void RegisterMore() override {
    // Without the palette choice the file is always used: give it one.
    std::string text;
    for (int i = 0; i < 16; i++) text += "01 02 03 0\n";
    ASSERT_TRUE(okra_test::write_file(okra_test::scratch_dir() + "/default.opa", text));
    VideoChip::RegisterMore();
  }
  void describe(video_chip_info_t *i) override {
    vicii_info(i);
    i->dsize_allowed = i->dscan_allowed = i->scale2x_allowed = i->hwscale_allowed = i->double_buffer_allowed = 1;
    i->ext_palette = 0;
    i->dsize_limit_width = 320;
    i->double_size_render_mode = RENDER_MODE_PLAIN_2X2;
  }
};

TEST_F(FullChip, SettingsFollowTheDescription) {
  EXPECT_EQ(get("VICIIDoubleScan"), 1);
  EXPECT_EQ(get("VICIIScale2x"), 0);
  EXPECT_EQ(get("VICIIDoubleSize"), 0);
  // No palette choice: the external palette is always used and no setting exists.
  EXPECT_EQ(resource_lookup("VICIIExternalPalette"), nullptr);
  EXPECT_EQ(raster.canvas->videoconfig->external_palette, 1);
  EXPECT_EQ(colour(9).blue, 3);
  int ambiguous = 0;
  EXPECT_NE(cmdline_option_lookup("+VICIIdsize", &ambiguous), nullptr);
  EXPECT_EQ(cmdline_option_lookup("-VICIIextpal", &ambiguous), nullptr);
  EXPECT_EQ(option("-VICIIscale2x"), 0);
  EXPECT_EQ(raster.canvas->videoconfig->scale2x, 1);
  EXPECT_EQ(option("+VICIIdscan"), 0);
  EXPECT_EQ(raster.canvas->videoconfig->doublescan, 0);
}

TEST_F(FullChip, DoubleSizeFallsBackWhenTheCanvasIsTooWide) {
  render_config_t *cfg = raster.canvas->videoconfig;
  // The canvas is 384 wide, above the limit of 320: render mode 5 becomes 4 (the double
  // scan flag is still on: no height limit), the double-size flag stays off.
  EXPECT_EQ(option("-VICIIdsize"), 0);
  EXPECT_EQ(cfg->double_size_enabled, 0);
  EXPECT_EQ(cfg->double_scan_enabled, 1);
  EXPECT_EQ(cfg->render_mode, RENDER_MODE_DOUBLE_SCAN);
  info.dscan_limit_height = 100;
  EXPECT_EQ(option("+VICIIdsize"), 0);
  EXPECT_EQ(option("-VICIIdsize"), 0);
  EXPECT_EQ(cfg->render_mode, RENDER_MODE_PLAIN_1X1);
  raster.canvas->draw_buffer->visible_width = 320;
  raster.canvas->draw_buffer->visible_height = 100;
  EXPECT_EQ(option("+VICIIdsize"), 0);
  EXPECT_EQ(option("-VICIIdsize"), 0);
  EXPECT_EQ(cfg->render_mode, RENDER_MODE_PLAIN_2X2);
  EXPECT_EQ(cfg->double_size_enabled, 1);
  EXPECT_EQ(option("+VICIIdsize"), 0);
  EXPECT_EQ(cfg->render_mode, RENDER_MODE_PAL_1X1);
  EXPECT_EQ(cfg->double_size_enabled, 0);
}

}  // namespace

namespace {

// A colour setting whose palette cannot be made (the external file went away) is
// refused and keeps its previous value.
TEST_F(VideoChip, RefusedColourChangeKeepsTheOldValue) {
  std::string text;
  for (int i = 0; i < 16; i++) text += "80 80 80 0\n";
  ASSERT_TRUE(okra_test::write_file(dir + "/default.opa", text));
  ASSERT_EQ(option("-VICIIextpal"), 0);
  ASSERT_EQ(resources_set_int("PALEmulation", 1), 0);
  EXPECT_EQ(raster.canvas->palette->num_entries, 256u);  // the file, converted and blended
  ASSERT_EQ(std::remove((dir + "/default.opa").c_str()), 0);
  EXPECT_LT(resources_set_int("ColorSaturation", 500), 0);
  EXPECT_EQ(get("ColorSaturation"), 1000);
  EXPECT_LT(resources_set_int("PALEmulation", 0), 0);
  EXPECT_EQ(get("PALEmulation"), 1);
  EXPECT_EQ(raster.canvas->palette->num_entries, 256u);
}

}  // namespace
