// The NL-10 driver through the printer framework into an output of the test's own: a
// synthetic ROM of the printer's layout (identification text, draft glyphs), the paper
// moving in 1/216 inch steps, positions, bit images, Commodore graphics, pages, and
// escape sequences with arguments out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

std::string out;

int cap_open(unsigned int, output_parameter_t *p) { return p && p->maxcol == 2432 && p->maxrow == 3172 ? 0 : -1; }
void cap_close(unsigned int) {}
int cap_putc(unsigned int, uint8_t b) {
  out.push_back(static_cast<char>(b));
  return 0;
}
int cap_flush(unsigned int) { return 0; }
const printer_output_t capture = {
    .name = "capture", .open = cap_open, .close = cap_close, .putc = cap_putc, .flush = cap_flush};

// Draft glyph 0x41: only the top pin in its first column; glyph 0x61: only the lowest pin
// (with the one-pin shift: attribute bit 7 clear).
std::string test_rom(bool ident = true) {
  std::string rom(32768, '\0');
  if (ident) rom.replace(0x3c7c, 20, std::string("STAR NL-10C VER 1.1\0", 20));
  for (int g = 0; g < 200; g++) rom[12 * g] = static_cast<char>(0x80 | 0x0a);
  rom[12 * 0x41 + 1] = static_cast<char>(0x80);
  rom[12 * 0x61] = 0x0a;
  rom[12 * 0x61 + 1] = 0x01;
  return rom;
}

class Nl10 : public testing::Test {
 protected:
  void SetUp() override { start(test_rom()); }
  void start(const std::string &rom) {
    out.clear();
    if (!rom.empty()) ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("nl10-cbm"), rom));
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    systemfile_setup("C64");
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(printer_resources_register(), 0);
    ASSERT_EQ(printer_output_register(&capture), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("Directory", okra_test::scratch_dir().c_str()), 0);
    printer_init();
    ASSERT_EQ(resource_assign_string("Printer4Output", "capture"), 0);
    ASSERT_EQ(resource_assign_string("Printer4Driver", "nl10"), 0);
    ASSERT_EQ(printer_driver_open(0, 0), 0);
  }
  void TearDown() override { printer_release(); }
  static void send(const std::vector<int> &bytes) {
    for (int b : bytes) printer_driver_putc(0, 0, static_cast<uint8_t>(b));
  }
  // The rows sent so far (newline bytes split them).
  static std::vector<std::string> rows() {
    std::vector<std::string> r;
    std::string line;
    for (char c : out) {
      if (c == '\n') {
        r.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return r;
  }
  static std::vector<int> ink(const std::string &row) {
    std::vector<int> cols;
    for (size_t i = 0; i < row.size(); i++)
      if (row[i] == '*') cols.push_back(static_cast<int>(i));
    return cols;
  }
};

using cols = std::vector<int>;

TEST_F(Nl10, UpperCaseMapThenLowerCaseSet) {
  send({'A', 13});
  auto r = rows();
  ASSERT_EQ(r.size(), 2u + 48u);  // two empty rows open the page, then 1/6 inch
  EXPECT_TRUE(r[0].empty());
  EXPECT_EQ(r[2].size(), 2432u);
  // The top pin's cross centred one row down at x 16.
  EXPECT_EQ(ink(r[2]), cols{16});
  EXPECT_EQ(ink(r[3]), (cols{15, 16, 17}));
  EXPECT_EQ(ink(r[4]), cols{16});
  out.clear();
  send({17, 'A', 13});
  r = rows();
  ASSERT_EQ(r.size(), 48u);
  // Glyph 0x61: pin 7 shifted to 8, row 32, centre on 33.
  EXPECT_EQ(ink(r[33]), (cols{15, 16, 17}));
  EXPECT_TRUE(ink(r[1]).empty());
}

TEST_F(Nl10, PositionByCharactersAndByDots) {
  send({16, '2', '5', 'A', 13});
  auto r = rows();
  EXPECT_EQ(ink(r[2]), cols{766});
  out.clear();
  send({27, 16, 0, 100, 'A', 13});  // 100 x 5 + 16
  r = rows();
  EXPECT_EQ(ink(r[0]), cols{516});
}

TEST_F(Nl10, LineSpacingInStepsOf216thInch) {
  send({27, '3', 216, 10});
  EXPECT_EQ(rows().size(), 2u + 288u);
  out.clear();
  send({27, 'J', 3});  // one 1/72 inch feed: 4 rows
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(Nl10, PageHoldsSixtySixLinesAndFormFeedFillsIt) {
  for (int i = 0; i < 66; i++) send({10});
  EXPECT_EQ(rows().size(), 3172u);
  out.clear();
  send({'A', 12});
  auto r = rows();
  ASSERT_EQ(r.size(), 3172u);
  EXPECT_EQ(ink(r[2]), cols{16});
}

TEST_F(Nl10, SkipOverPerforationFeedsBeforeLine61) {
  send({27, 'N', 6});
  for (int i = 0; i < 60; i++) send({10});
  EXPECT_EQ(rows().size(), 2u + 60u * 48u);
  send({'A'});
  EXPECT_EQ(rows().size(), 3172u);
}

TEST_F(Nl10, BitImageColumnsStepByTheirDensity) {
  send({27, '*', 1, 3, 0, 0x80, 0x80, 0x80, 'A', 13});
  auto r = rows();
  // Columns at 16, 18, 21 (steps 2 and 3); the second has the six-dot shape; then "A" at 23.
  EXPECT_EQ(ink(r[2]), (cols{16, 18, 19, 21, 23}));
  EXPECT_EQ(ink(r[3]), (cols{15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
}

TEST_F(Nl10, CommodoreGraphicsUntilFifteen) {
  send({8, 0x81, 0x81, 'A', 0x81, 15, 0x81, 13});
  auto r = rows();
  // Graphics columns 5 dots apart, "A" in between without leaving the mode; after 15
  // the byte 0x81 is a character again (no glyph: map B gives it none).
  EXPECT_EQ(ink(r[2]), (cols{16, 21, 26, 56}));
}

TEST_F(Nl10, RightMarginBreaksTheLine) {
  send({27, 'Q', 2});  // right margin at 2 spaces: 76
  send({'A', 'A', 'A'});
  auto r = rows();
  // The third character would pass the margin: a line feed first.
  ASSERT_EQ(r.size(), 2u + 48u);
  EXPECT_EQ(ink(r[2]), (cols{16, 46}));
}

TEST_F(Nl10, OutOfRangeArgumentsAreSafe) {
  // Line spacing 0 with skip-over-perforation, national set 200, a left margin past the
  // page, a macro that calls itself, quote mode, an overlong escape sequence.
  send({27, '3', 0, 27, 'N', 6, 'A', 10, 27, 'R', 200, 'A', 27, 'l', 255, 'A', 'A', 13});
  send({27, '+', 27, '+', 1, 0, 30, 27, '+', 1, 0, '"', 1, 2, 0x80, '"'});
  send({27, 'B', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,
        29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 11});
  send({27, 'h', 2, 27, 'W', 1, 'A', 27, '*', 3, 255, 255});
  for (int i = 0; i < 2000; i++) send({0xff});
  send({12});
  for (const auto &row : rows()) EXPECT_TRUE(row.empty() || row.size() == 2432u);
}

TEST(Nl10Rom, MissingRomIsRefusedWithItsMessage) {
  ASSERT_EQ(okra_test::settings_begin(false), 0);
  systemfile_setup("C64");
  ASSERT_EQ(systemfile_resources_register(), 0);
  ASSERT_EQ(printer_resources_register(), 0);
  ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
  ASSERT_EQ(resource_assign_string("Directory", okra_test::scratch_dir().c_str()), 0);
  printer_init();
  EXPECT_NE(okra_test::log_text().find("Could not load NL-10 ROM file 'nl10-cbm'."), std::string::npos);
  printer_release();
}

TEST(Nl10Rom, RomWithoutItsIdentificationIsUsedWithAWarning) {
  ASSERT_TRUE(okra_test::write_file(okra_test::scratch_path("nl10-cbm"), test_rom(false)));
  ASSERT_EQ(okra_test::settings_begin(false), 0);
  systemfile_setup("C64");
  ASSERT_EQ(systemfile_resources_register(), 0);
  ASSERT_EQ(printer_resources_register(), 0);
  ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
  ASSERT_EQ(resource_assign_string("Directory", okra_test::scratch_dir().c_str()), 0);
  printer_init();
  EXPECT_NE(okra_test::log_text().find("Invalid NL-10 ROM file."), std::string::npos);
  EXPECT_NE(okra_test::log_text().find("Printer driver initialized."), std::string::npos);
  printer_release();
}

}  // namespace
