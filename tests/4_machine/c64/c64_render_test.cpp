// The machine's video start-up puts renderers behind render modes 1, 2 and 5; without
// them those modes draw nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "c64/c64.hpp"
#include "app/machine.hpp"
#include "core/resources.hpp"
#include "video/render.hpp"

namespace {

// Renders one source pixel in the given mode at depth 32 into a target filled with a
// marker; what comes back is the marker when nothing was drawn.
uint32_t render_one(int mode) {
  render_config_t cfg{};
  render_config_reset(&cfg);
  cfg.render_mode = mode;
  std::vector<uint8_t> src(64, 1);
  std::vector<uint32_t> trg(16, 0xdeadbeefu);
  render_dispatch(&cfg, src.data(), reinterpret_cast<uint8_t *>(trg.data()), 1, 1, 0, 0, 0, 0, 8, 16, 32);
  return trg[0];
}

}  // namespace

TEST(C64VideoRenderInit, InstallsThePalAndPlainDispatchers) {
  for (int mode : {RENDER_MODE_PAL_1X1, RENDER_MODE_PLAIN_2X2}) EXPECT_EQ(render_one(mode), 0xdeadbeefu);
  c64_video_render_init();
  for (int mode : {RENDER_MODE_PAL_1X1, RENDER_MODE_PLAIN_2X2}) {
    SCOPED_TRACE(mode);
    EXPECT_NE(render_one(mode), 0xdeadbeefu);
  }
}

TEST(C64VideoResources, MachineRegistersTheColourAndPalSettings) {
  ASSERT_EQ(resource_registry_create("C64"), 0);
  ASSERT_EQ(c64_machine_resources_register(), 0);
  ASSERT_EQ(resource_assign_factory_all(), 0);
  for (const char *name : {"ColorSaturation", "ColorContrast", "ColorBrightness", "ColorGamma", "PALEmulation",
                           "PALScanLineShade", "PALBlur", "PALMode"}) {
    SCOPED_TRACE(name);
    int value = -1;
    EXPECT_EQ(resource_read_int(name, &value), 0);
  }
  EXPECT_EQ(resource_assign_int("ColorSaturation", 500), 0);
  resource_registry_destroy();
}
