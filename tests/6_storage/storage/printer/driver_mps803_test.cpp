// The ascii and MPS-803 drivers through the printer framework into an output of the
// test's own that keeps the bytes: the dot lines of characters from a character ROM the
// test makes, bit images with repetition, positioning, double width, the second half of
// the character set, and what happens at the end of the line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer.hpp"
#include "storage/printer/printer_internal.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace {

std::string captured[PRINTER_COUNT];

int capture_open(unsigned int, output_parameter_t *) { return 0; }
void capture_close(unsigned int) {}
int capture_putc(unsigned int prnr, uint8_t b) {
  captured[prnr].push_back(static_cast<char>(b));
  return 0;
}
int capture_flush(unsigned int) { return 0; }

const printer_output_t capture_output = {
    .name = "capture",
    .open = capture_open,
    .close = capture_close,
    .putc = capture_putc,
    .flush = capture_flush,
};

// The test ROM: 'A' (65) is a diagonal over six rows with a full bottom row; 'A' of the
// second half (256 + 65) a full top row; everything else blank.
std::string test_rom() {
  std::string rom(3584, '\0');
  const uint8_t a[7] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0xfc};
  for (int r = 0; r < 7; r++) rom[65 * 7 + r] = static_cast<char>(a[r]);
  rom[(256 + 65) * 7] = static_cast<char>(0xfc);
  return rom;
}

class Mps803 : public testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = okra_test::scratch_dir();
    if (with_rom_) ASSERT_TRUE(okra_test::write_file(dir + "/mps803", test_rom()));
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    systemfile_setup("C64");
    ASSERT_EQ(systemfile_resources_register(), 0);
    ASSERT_EQ(printer_resources_register(), 0);
    ASSERT_EQ(printer_output_register(&capture_output), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    ASSERT_EQ(resource_assign_string("Directory", dir.c_str()), 0);
    printer_init();
    ASSERT_EQ(resource_assign_string("Printer4Output", "capture"), 0);
    ASSERT_EQ(resource_assign_string("Printer4Driver", "mps803"), 0);
  }
  void send(const std::vector<int> &bytes, unsigned int secondary = 0) {
    for (int b : bytes) printer_driver_putc(0, secondary, static_cast<uint8_t>(b));
  }
  void send_text(const std::string &text) {
    for (char c : text) printer_driver_putc(0, 0, static_cast<uint8_t>(c));
  }
  // The dot lines sent so far (each without its newline byte).
  static std::vector<std::string> rows() {
    std::vector<std::string> out;
    std::string line;
    for (char c : captured[0]) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line.push_back(c);
      }
    }
    return out;
  }
  // The dot columns of row r that hold ink.
  static std::vector<int> ink(const std::string &row) {
    std::vector<int> cols;
    for (size_t i = 0; i < row.size(); i++)
      if (row[i] == '*') cols.push_back(static_cast<int>(i));
    return cols;
  }
  bool with_rom_ = true;
};

using cols = std::vector<int>;

TEST_F(Mps803, AsciiAddsALineFeedAfterCarriageReturn) {
  ASSERT_EQ(resource_assign_string("Printer4Driver", "ascii"), 0);
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send({65, 13, 66});
  EXPECT_EQ(captured[0], std::string("A\r\nB"));
}

TEST_F(Mps803, CharacterIsSevenDotRowsAndThreeBlankRows) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send_text("A\r");
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  for (int i = 0; i < 7; i++) EXPECT_EQ(r[i].size(), 480u);
  for (int i = 7; i < 10; i++) EXPECT_EQ(r[i].size(), 0u);
  for (int i = 0; i < 6; i++) EXPECT_EQ(ink(r[i]), cols{i}) << i;
  EXPECT_EQ(ink(r[6]), (cols{0, 1, 2, 3, 4, 5}));
  for (int i = 7; i < 10; i++) EXPECT_TRUE(ink(r[i]).empty());
}

TEST_F(Mps803, PositionsByCharacterAndByDot) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send({16, '1', '0', 'A', 27, 16, 1, 44, 'A', 13});
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(ink(r[0]), (cols{60, 300}));
  EXPECT_EQ(ink(r[6]).size(), 12u);
}

TEST_F(Mps803, BitImageWithRepeatCopiesTheColumns) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send({8, 26, 3, 255, 193, 15, 13});
  auto r = rows();
  // Bit image ended with 15, so the carriage return adds the three blank rows.
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(ink(r[0]), (cols{0, 1, 2, 3, 4, 5, 6, 7}));  // bit 6 of both
  EXPECT_EQ(ink(r[6]), (cols{0, 1, 2, 3, 4, 5, 6, 7}));  // bit 0 of both
  EXPECT_EQ(ink(r[3]), (cols{0, 2, 4, 6}));              // bit 3 of 255 only
  captured[0].clear();
  // The repeat count given after the columns resets the count: nothing repeats.
  send({8, 255, 193, 26, 3, 15, 13});
  r = rows();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(ink(r[0]), (cols{0, 1}));
}

TEST_F(Mps803, DoubleWidthAndTheSecondHalf) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send({14, 'A', 'A', 15, 'A', 13});
  auto r = rows();
  EXPECT_EQ(ink(r[0]), (cols{0, 1, 12, 13, 24}));
  captured[0].clear();
  ASSERT_EQ(printer_driver_open(0, 7), 0);  // secondary address 7: the second half
  send({'A', 13, 'A', 13}, 7);
  r = rows();
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(ink(r[0]), (cols{0, 1, 2, 3, 4, 5}));  // top row: second-half glyph
  EXPECT_EQ(ink(r[10]), cols{0});                   // after CR: first half again
}

TEST_F(Mps803, TheEightyFirstCharacterStartsANewLine) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send_text(std::string(80, 'A'));
  EXPECT_TRUE(rows().empty());
  send_text("A");
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(ink(r[6]).size(), 480u);
  send({13});
  r = rows();
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(ink(r[16]), (cols{0, 1, 2, 3, 4, 5}));
}

TEST_F(Mps803, DotsPastTheLineEndAreDropped) {
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  // Column 474 with a double-width character: 12 dots from 474, only 6 fit.
  send({16, '7', '9', 14, 'A', 13});
  auto r = rows();
  // The line is full, so the carriage return first prints it, then an empty one.
  ASSERT_EQ(r.size(), 20u);
  EXPECT_EQ(ink(r[6]), (cols{474, 475, 476, 477, 478, 479}));
  captured[0].clear();
  // A dot address far past the line, then a bit image repeated from before column 0.
  send({27, 16, 255, 255, 'A', 8, 26, 200, 255, 255, 13, 15, 13});
  for (const auto &row : rows()) EXPECT_TRUE(row.size() == 480u || row.empty());
}

class Mps803WithoutRom : public Mps803 {
 protected:
  void SetUp() override {
    with_rom_ = false;
    Mps803::SetUp();
  }
};

TEST_F(Mps803WithoutRom, MissingRomIsReportedAndCharactersStayBlank) {
  EXPECT_NE(okra_test::log_text().find("Could not load MPS-803 charset 'mps803'."), std::string::npos);
  ASSERT_EQ(printer_driver_open(0, 0), 0);
  send_text("A\r");
  auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  for (const auto &row : r) EXPECT_TRUE(ink(row).empty());
}

}  // namespace
