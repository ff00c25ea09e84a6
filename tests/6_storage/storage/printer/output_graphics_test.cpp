// The graphics printer output: dot lines into BMP pages read back by netpbm, page names
// counting up past 09, a page closed halfway filled with blank lines, over-long lines;
// and the text output shared by two printers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer.hpp"
#include "support/netpbm.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"

namespace {

class PrinterOutputs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    systemfile_setup("C64");
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(printer_resources_register(), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("Directory", okra_test::scratch_dir().c_str()), 0);
    ASSERT_EQ(gfxoutput_register_drivers(), 0);
    printer_init();
  }
  void TearDown() override { printer_release(); }
  // A small page: 16 x 4 dots.
  static int open_page(unsigned int prnr) {
    output_parameter_t p = {.maxcol = 16, .maxrow = 4, .dpi_x = 72, .dpi_y = 72, .palette = nullptr};
    return printer_output_open(prnr, &p);
  }
  static void line(unsigned int prnr, const std::string &dots) {
    for (char c : dots) printer_output_putc(prnr, static_cast<uint8_t>(c));
    printer_output_putc(prnr, 10);
  }
};

TEST_F(PrinterOutputs, PagesAreNumberedFilesOfThePageSize) {
  if (!okra_test::have_bmptopnm()) GTEST_SKIP() << "netpbm is not installed";
  const std::string base = okra_test::scratch_path("pg");
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", base.c_str()), 0);
  ASSERT_EQ(resource_assign_string("Printer4Output", "graphics"), 0);
  ASSERT_EQ(open_page(0), 0);
  // Eleven pages of four lines; page n has a dot at column n.
  for (int page = 1; page <= 11; page++)
    for (int row = 0; row < 4; row++) line(0, row == 0 ? std::string(static_cast<size_t>(page), ' ') + "*" : "");
  printer_output_close(0);
  for (const char *name : {"01", "09", "10", "11"}) {
    SCOPED_TRACE(name);
    okra_test::dot_picture_t pic;
    ASSERT_TRUE(okra_test::read_bmp_dots(base + name + ".bmp", &pic));
    EXPECT_EQ(pic.width, 16u);
    EXPECT_EQ(pic.height, 4u);
    const unsigned int n = static_cast<unsigned int>(std::stoi(name));
    EXPECT_TRUE(pic.dark(n, 0));
    EXPECT_FALSE(pic.dark(n - 1, 0));
  }
  EXPECT_FALSE(okra_test::file_exists(base + "12.bmp"));
}

TEST_F(PrinterOutputs, ClosingHalfwayFillsThePageAndLongLinesKeepTheLastByte) {
  if (!okra_test::have_bmptopnm()) GTEST_SKIP() << "netpbm is not installed";
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", ""), 0);
  ASSERT_EQ(resource_assign_string("Printer5Output", "graphics"), 0);
  // With no device name the pages are called prngfx in the current directory.
  char *cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(okra_test::scratch_dir().c_str()), 0);
  ASSERT_EQ(open_page(1), 0);
  line(1, "*" + std::string(20, ' ') + "*");  // 22 dots on a 16-dot line
  printer_output_close(1);
  okra_test::dot_picture_t pic;
  const bool read = okra_test::read_bmp_dots(okra_test::scratch_path("prngfx01.bmp"), &pic);
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  ASSERT_TRUE(read);
  ASSERT_EQ(pic.height, 4u);
  EXPECT_TRUE(pic.dark(0, 0));
  EXPECT_TRUE(pic.dark(15, 0));  // the last byte sent lands on the last dot
  for (unsigned int y = 1; y < 4; y++)
    for (unsigned int x = 0; x < 16; x++) EXPECT_FALSE(pic.dark(x, y));
}

TEST_F(PrinterOutputs, TwoPrintersShareATextDeviceUntilBothClose) {
  const std::string path = okra_test::scratch_path("shared.out");
  ASSERT_EQ(resource_assign_string("PrinterTextDevice1", path.c_str()), 0);
  ASSERT_EQ(printer_output_open(0, nullptr), 0);
  ASSERT_EQ(printer_output_open(1, nullptr), 0);
  EXPECT_EQ(printer_output_putc(0, 'a'), 0);
  EXPECT_EQ(printer_output_putc(1, 'b'), 0);
  printer_output_close(0);
  // The other printer still writes.
  EXPECT_EQ(printer_output_putc(1, 'c'), 0);
  EXPECT_EQ(printer_output_putc(0, 'x'), -1);
  printer_output_close(1);
  EXPECT_EQ(okra_test::read_file(path), "abc");
}

TEST_F(PrinterOutputs, TextDeviceThatCannotOpenOrHasNoNameFails) {
  ASSERT_EQ(resource_assign_string("PrinterTextDevice2", ""), 0);
  ASSERT_EQ(resource_assign_int("Printer4TextDevice", 1), 0);
  EXPECT_EQ(printer_output_open(0, nullptr), -1);
  ASSERT_EQ(resource_assign_string("PrinterTextDevice2", okra_test::scratch_path("no/such/dir").c_str()), 0);
  EXPECT_EQ(printer_output_open(0, nullptr), -1);
  EXPECT_EQ(printer_output_putc(0, 'a'), -1);
}

}  // namespace
