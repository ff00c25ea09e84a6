/*
 * Checks the fill that gives memory its power-up contents, the settings and options that shape it,
 * and the text that previews it. The fixture builds a registry at factory values; tests then
 * change the start value and the two block lengths and look at the bytes or the preview. Both
 * functions under test take the pattern from the registry, so they follow whatever was assigned
 * last.
 */
#include "core/ram.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/cmdline.hpp"
#include "core/resources.hpp"

namespace {

class RamPattern : public testing::Test {
 protected:
  void SetUp() override {
    // The registry has to exist before the RAM settings can be added, and the factory assignment
    // comes last so that it reaches them.
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(cmdline_options_create(), 0);
    ASSERT_EQ(ram_resources_register(), 0);
    ASSERT_EQ(ram_options_register(), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
  }
  void set(int start, int value_invert, int pattern_invert) {
    ASSERT_EQ(resource_assign_int("RAMInitStartValue", start), 0);
    ASSERT_EQ(resource_assign_int("RAMInitValueInvert", value_invert), 0);
    ASSERT_EQ(resource_assign_int("RAMInitPatternInvert", pattern_invert), 0);
  }
  // Allocates one byte more than asked as a guard: the fill must leave m[n] at 0x5a, and the guard
  // is dropped before the caller compares the result.
  std::vector<uint8_t> fill(size_t n) {
    std::vector<uint8_t> m(n + 1, 0x5a);
    ram_fill_powerup_pattern(m.data(), n);
    EXPECT_EQ(m[n], 0x5a) << "wrote past the end";
    m.pop_back();
    return m;
  }
};

TEST_F(RamPattern, FactoryBlocksOf64) {
  std::vector<uint8_t> m = fill(65536);
  for (size_t i = 0; i < m.size(); i++) {
    ASSERT_EQ(m[i], (i / 64) % 2 ? 0xff : 0x00) << "offset " << i;
  }
}

TEST_F(RamPattern, FillRules) {
  set(0x55, 1, 0);
  std::vector<uint8_t> m = fill(6);
  EXPECT_EQ(m, (std::vector<uint8_t>{0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa}));

  // Equal lengths invert twice at each block end: the start value everywhere.
  set(0x12, 16, 16);
  m = fill(1000);
  for (uint8_t b : m) ASSERT_EQ(b, 0x12);

  // Value blocks of 2 inside pattern blocks of 4.
  set(0, 2, 4);
  // Offsets 2, 6 and 10 end a value block alone and flip the byte; at 4 and 8 a pattern block ends
  // too, so the two flips cancel and the value runs on.
  m = fill(12);
  EXPECT_EQ(m, (std::vector<uint8_t>{0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff}));

  // Lengths of 0 or less never invert.
  set(7, 0, -3);
  m = fill(300);
  for (uint8_t b : m) ASSERT_EQ(b, 7);
  fill(0);
}

TEST_F(RamPattern, SettingsAndOptions) {
  int v = 0;
  ASSERT_EQ(resource_read_int("RAMInitValueInvert", &v), 0);
  EXPECT_EQ(v, 64);
  ASSERT_EQ(resource_read_int("RAMInitPatternInvert", &v), 0);
  EXPECT_EQ(v, 0);
  // Start values outside 0..255 are clamped, and the assignment still returns 0.
  ASSERT_EQ(resource_assign_int("RAMInitStartValue", 300), 0);
  ASSERT_EQ(resource_read_int("RAMInitStartValue", &v), 0);
  EXPECT_EQ(v, 255);
  ASSERT_EQ(resource_assign_int("RAMInitStartValue", -4), 0);
  ASSERT_EQ(resource_read_int("RAMInitStartValue", &v), 0);
  EXPECT_EQ(v, 0);

  // The word -2 is taken as the value of the option before it, and a negative length is stored as
  // given.
  char w0[] = "okra", w1[] = "-raminitstartvalue", w2[] = "170", w3[] = "-raminitvalueinvert",
       w4[] = "4", w5[] = "-raminitpatterninvert", w6[] = "-2";
  char *argv[] = {w0, w1, w2, w3, w4, w5, w6, nullptr};
  int argc = 7;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  ASSERT_EQ(resource_read_int("RAMInitStartValue", &v), 0);
  EXPECT_EQ(v, 170);
  ASSERT_EQ(resource_read_int("RAMInitValueInvert", &v), 0);
  EXPECT_EQ(v, 4);
  ASSERT_EQ(resource_read_int("RAMInitPatternInvert", &v), 0);
  EXPECT_EQ(v, -2);
  int ambiguous = 0;
  const cmdline_option_row_t *row = cmdline_option_lookup("-raminitpatterninvert", &ambiguous);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->param_name, "<num of bytes>");
  EXPECT_STREQ(row->description, "Length of memory block initialized with the same pattern");
}

TEST_F(RamPattern, PreviewText) {
  EXPECT_STREQ(ram_pattern_preview_text(),
               "0000  00 00 00 00 00 00 00 00\n"
               "...\n"
               "0040  ff ff ff ff ff ff ff ff\n"
               "...\n");

  set(0x55, 8, 0);
  // Rows 0 and 8 follow each other: no dots between them.
  EXPECT_STREQ(ram_pattern_preview_text(),
               "0000  55 55 55 55 55 55 55 55\n"
               "0008  aa aa aa aa aa aa aa aa\n"
               "...\n");

  set(0, 16, 64);
  // At 0x40 four value flips cancel out and the pattern flip leaves ff; the fifth value flip at
  // 0x50 gives 00.
  EXPECT_STREQ(ram_pattern_preview_text(),
               "0000  00 00 00 00 00 00 00 00\n"
               "...\n"
               "0010  ff ff ff ff ff ff ff ff\n"
               "...\n"
               "0040  ff ff ff ff ff ff ff ff\n"
               "...\n"
               "0050  00 00 00 00 00 00 00 00\n"
               "...\n");

  // A value block that does not start a row: the byte values still change inside.
  set(0, 4, 0);
  EXPECT_STREQ(ram_pattern_preview_text(), "0000  00 00 00 00 ff ff ff ff\n...\n");

  set(0, 0, 0);
  EXPECT_STREQ(ram_pattern_preview_text(), "");

  // Huge blocks: the text is still short and comes at once. The last byte of the row
  // ends the value block and flips back.
  set(1, 0x7fffffff, 0x7ffffff8);
  // Row 7ffffff8 opens the second pattern block, so 01 becomes fe; its eighth byte is offset
  // 0x7fffffff.
  EXPECT_STREQ(ram_pattern_preview_text(),
               "0000  01 01 01 01 01 01 01 01\n"
               "...\n"
               "7ffffff8  fe fe fe fe fe fe fe 01\n"
               "...\n");
}

}  // namespace
