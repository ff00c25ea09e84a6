// Shared set-up of the video tests: a settings registry, the option registry, a log
// file whose text the tests read back, and the system-file path pointed at a scratch
// directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "platform/vga.hpp"
#include "video/raster.hpp"
#include "video/render.hpp"
#include "video/video_chip.hpp"
#include "video/video_color.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace video_test {

class Env : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(), 0);
    ASSERT_EQ(systemfile_setup("C64"), 0);
    ASSERT_EQ(systemfile_resources_register(), 0);
    RegisterMore();
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    dir = okra_test::scratch_dir();
    log_path = okra_test::log_file();
    ASSERT_EQ(resource_assign_string("Directory", dir.c_str()), 0);
  }
  // Further registrations before the factory values are set.
  virtual void RegisterMore() {}

  std::string log() {
    std::fflush(nullptr);
    return okra_test::read_file(log_path);
  }

  std::string dir;
  std::string log_path;
};

// Settings of a synthetic chip named "VICII" drawing single size through render mode 1,
// with the colour settings: what the raster engine tests register before the factory
// values are set.
inline void register_synthetic_chip(raster_t *raster, video_chip_info_t *chip_info) {
  std::memset(raster, 0, sizeof *raster);
  std::memset(chip_info, 0, sizeof *chip_info);
  chip_info->ext_palette = 1;
  chip_info->palette_file_default = "default";
  chip_info->single_size_x = chip_info->single_size_y = 1;
  chip_info->single_size_render_mode = RENDER_MODE_PAL_1X1;
  vga_chip_info_init(chip_info);
  ASSERT_EQ(video_color_resources_register(), 0);
  ASSERT_EQ(raster_resources_register("VICII", raster, chip_info), 0);
  ASSERT_EQ(raster_options_register("VICII", chip_info), 0);
}

}  // namespace video_test
