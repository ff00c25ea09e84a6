// The VIC-II's settings and options on the machine: border modes through the option's
// words and the setting (with the canvas width of each), the collision switches and what
// $D01E/$D01F read with them off, the luminance choice and the video cache option.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/screenshot.hpp"
#include "video/vicii_ppm.hpp"
#include "video/vicii_types.hpp"

namespace {

namespace h = c64_harness;
const std::string c64_roms = okra_test::c64_rom_dir();

int setting(const char *name) {
  int v = -100;
  resource_read_int(name, &v);
  return v;
}

int run_option(std::vector<std::string> words) {
  words.insert(words.begin(), "okra");
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  testing::internal::CaptureStdout();
  const int rc = cmdline_process_args(&argc, argv.data());
  testing::internal::GetCapturedStdout();
  return rc;
}

// Whether a reset is pending; the CPU then runs on a little, carrying it out.
bool reset_requested() {
  const bool r = (maincpu_interrupts->pending & INTERRUPT_FLAG_RESET) != 0;
  h::run_cycles(100);
  return r;
}

// Width of a PPM screenshot of the chip's canvas.
int screenshot_width() {
  const std::string base = okra_test::scratch_dir() + "/shot";
  if (screenshot_save("PPM", base.c_str(), vicii_get_canvas()) != 0) return -1;
  vicii_ppm::ppm_t pic;
  return vicii_ppm::read_ppm(base + ".ppm", &pic) ? pic.width : -1;
}

class ViciiSettings : public testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(h::start(c64_roms), 0);
    ASSERT_EQ(cmdline_options_create(), 0);
    ASSERT_EQ(c64_machine_options_register(), 0);
  }
};

}  // namespace

TEST_F(ViciiSettings, FactoryValues) {
  EXPECT_EQ(setting("VICIIBorderMode"), 0);
  EXPECT_EQ(setting("VICIICheckSsColl"), 1);
  EXPECT_EQ(setting("VICIICheckSbColl"), 1);
  EXPECT_EQ(setting("VICIINewLuminances"), 1);
  EXPECT_EQ(setting("VICIIVideoCache"), 0);
  EXPECT_EQ(vicii.raster.geometry->screen_width, 384u);
}

TEST_F(ViciiSettings, BorderModeOptionWords) {
  struct row_t {
    const char *word;
    int mode;
    unsigned int width;
    int result;
  };
  // Words other than the modes' (a capital letter, a number above 2) are refused and
  // change nothing.
  const row_t rows[] = {{"full", 1, 404, 0},  {"0", 0, 384, 0},     {"2", 2, 504, 0},  {"Full", 2, 504, -1},
                        {"debug", 2, 504, 0}, {"3", 2, 504, -1},    {"1", 1, 404, 0},  {"normal", 0, 384, 0},
                        {"-1", 0, 384, -1},   {"", 0, 384, -1}};
  ASSERT_EQ(gfxoutput_register_drivers(), 0);
  reset_requested();
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(run_option({"-VICIIborders", r.word}), r.result);
    EXPECT_EQ(vicii_border_mode(), r.mode);
    EXPECT_EQ(vicii.raster.geometry->screen_width, r.width);
    // The option re-times the machine every time it is taken, changed or not.
    EXPECT_EQ(reset_requested(), r.result == 0);
    h::run_cycles(2 * 19656);
    EXPECT_EQ(screenshot_width(), static_cast<int>(r.width));
  }
}

// Through the setting: a new value re-times and resets the machine, the same value does
// nothing, and values outside 0-2 are refused with nothing changed.
TEST_F(ViciiSettings, BorderModeSettingChangesOnlyOnNewValues) {
  reset_requested();
  struct row_t {
    int value, result, mode;
    bool reset;
    unsigned int width;
  };
  const row_t rows[] = {{1, 0, 1, true, 404},   {1, 0, 1, false, 404},  {3, -1, 1, false, 404},
                        {-1, -1, 1, false, 404}, {2, 0, 2, true, 504},   {0, 0, 0, true, 384},
                        {0, 0, 0, false, 384},   {4096, -1, 0, false, 384}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(resources_set_int("VICIIBorderMode", r.value), r.result);
    EXPECT_EQ(setting("VICIIBorderMode"), r.mode);
    EXPECT_EQ(reset_requested(), r.reset);
    EXPECT_EQ(vicii.raster.geometry->screen_width, r.width);
    EXPECT_EQ(vicii.cycles_per_line, 63u);
  }
}

TEST_F(ViciiSettings, BorderModeSettingKeepsTheStandard) {
  ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
  ASSERT_EQ(resources_set_int("VICIIBorderMode", 1), 0);
  EXPECT_EQ(vicii.cycles_per_line, 65u);
  EXPECT_EQ(vicii.raster.geometry->screen_width, 420u);
  // Outside 0-2: refused, nothing changes.
  EXPECT_LT(resources_set_int("VICIIBorderMode", 3), 0);
  EXPECT_EQ(setting("VICIIBorderMode"), 1);
  EXPECT_EQ(vicii.raster.geometry->screen_width, 420u);
}

TEST_F(ViciiSettings, CollisionSwitchesAndOptions) {
  struct row_t {
    const char *word;
    const char *setting;
    int value;
  };
  const row_t rows[] = {{"+VICIIcheckss", "VICIICheckSsColl", 0}, {"-VICIIcheckss", "VICIICheckSsColl", 1},
                        {"+VICIIchecksb", "VICIICheckSbColl", 0}, {"-VICIIchecksb", "VICIICheckSbColl", 1},
                        {"+newluminance", "VICIINewLuminances", 0}, {"-newluminance", "VICIINewLuminances", 1},
                        {"-VICIIvcache", "VICIIVideoCache", 1}, {"+VICIIvcache", "VICIIVideoCache", 0}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(run_option({r.word}), 0);
    EXPECT_EQ(setting(r.setting), r.value);
  }
  int ambiguous = 0;
  EXPECT_NE(cmdline_option_lookup("-saturation", &ambiguous), nullptr);
  const cmdline_option_row_t *o = cmdline_option_lookup("-VICIIborders", &ambiguous);
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->description, "Set VIC-II border display mode (0: normal, 1: full, 2: debug)");

  // With a switch off the register reads 0, and the latch is cleared all the same.
  ASSERT_EQ(resources_set_int("VICIICheckSsColl", 0), 0);
  vicii.ss_collision_latch = 0x03;
  EXPECT_EQ(vicii_read(0xd01e), 0);
  EXPECT_EQ(vicii.ss_collision_latch, 0);
  ASSERT_EQ(resources_set_int("VICIICheckSsColl", 1), 0);
  vicii.ss_collision_latch = 0x05;
  EXPECT_EQ(vicii_read(0xd01e), 0x05);
  ASSERT_EQ(resources_set_int("VICIICheckSbColl", 0), 0);
  vicii.sb_collision_latch = 0x01;
  EXPECT_EQ(vicii_read(0xd01f), 0);
  EXPECT_EQ(vicii.sb_collision_latch, 0);
}

TEST_F(ViciiSettings, LuminanceChoiceChangesThePalette) {
  const palette_t *before = vicii.raster.canvas->palette;
  ASSERT_NE(before, nullptr);
  const int grey_new = before->entries[12].red;
  ASSERT_EQ(resources_set_int("VICIINewLuminances", 0), 0);
  EXPECT_NE(vicii.raster.canvas->palette->entries[12].red, grey_new);
}
