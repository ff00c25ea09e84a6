// The PPM writer: the exact text, and the pixels as netpbm reads them.
#include "video/gfxoutput/ppmdrv.hpp"

#include <gtest/gtest.h>

#include "shot_support.hpp"
#include "support/test_support.hpp"

namespace {

// Saves a 2 x 2 picture to pin down the text byte for byte, then a larger one whose pixels and
// size are read back by netpbm.
TEST(PpmWriter, ExactTextAndDecodedPixels) {
  shot_test::Picture pic(2, 2, 4);
  pic.at(0, 0) = 0;
  pic.at(1, 0) = 1;
  pic.at(0, 1) = 2;
  pic.at(1, 1) = 3;
  const std::string base = okra_test::scratch_dir() + "/tiny";
  ASSERT_EQ(gfxoutput_ppm_save(&pic.shot, base.c_str()), 0);
  // Components are padded to three columns and follow the test palette: index 3 gives 3*37+5 =
  // 116, 255-33 = 222 and 290, which wraps to 34 in a byte.
  EXPECT_EQ(okra_test::read_file(base + ".ppm"),
            "P3\n# OKRA generated PPM screenshot\n2 2\n255\n"
            "  5 255  17\n 42 244 108\n 79 233 199\n116 222  34\n");

  shot_test::Picture big(384, 9, 16);
  ASSERT_EQ(gfxoutput_ppm_save(&big.shot, (base + "big").c_str()), 0);
  shot_test::expect_pixels(shot_test::decode("pnmtoplainpnm", base + "big.ppm"), big);
  EXPECT_NE(shot_test::run("pnmfile '" + base + "big.ppm'").find("384 by 9"), std::string::npos);
}

}  // namespace
