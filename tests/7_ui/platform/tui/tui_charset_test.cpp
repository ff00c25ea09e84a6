// The two fonts: the letter A of each as designed, frames that join from cell to cell,
// and the choice of a set.
#include "platform/tui/tui_charset.hpp"

#include <cstring>

#include <gtest/gtest.h>

#include "host/text_screen.hpp"

namespace {

TEST(TuiCharset, LetterAOfBothSets) {
  const uint8_t set1_a[16] = {0x18, 0x18, 0x3c, 0x3c, 0x66, 0x66, 0x7e, 0x7e,
                              0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00};
  const uint8_t set2_a[16] = {0x00, 0x00, 0x18, 0x3c, 0x66, 0x66, 0x66, 0x7e,
                              0x66, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(tui_charset_glyphs(1) + 'A' * 16, set1_a, 16), 0);
  EXPECT_EQ(std::memcmp(tui_charset_glyphs(2) + 'A' * 16, set2_a, 16), 0);
}

// Every printable character has a glyph; the frame characters reach the cell's edges
// where their lines leave it.
TEST(TuiCharset, GlyphsAndFrames) {
  for (int set : {1, 2}) {
    const uint8_t *g = tui_charset_glyphs(set);
    for (int c = '!'; c <= '~'; c++) {
      bool ink = false;
      for (int y = 0; y < 16; y++) ink |= g[c * 16 + y] != 0;
      EXPECT_TRUE(ink) << "set " << set << " character " << c;
    }
    const uint8_t *vertical = g + 0xba * 16, *horizontal = g + 0xcd * 16, *corner = g + 0xc9 * 16;
    EXPECT_EQ(vertical[0], 0x24);
    EXPECT_EQ(vertical[15], 0x24);
    EXPECT_EQ(horizontal[6], 0xff);
    EXPECT_EQ(horizontal[9], 0xff);
    EXPECT_EQ(corner[6], 0x3f);   // the outer line from its corner to the right edge
    EXPECT_EQ(corner[15], 0x24);  // and down to the bottom edge beside the inner one
  }
}

TEST(TuiCharset, SelectingASet) {
  EXPECT_EQ(tui_charset_select(2), 0);
  EXPECT_EQ(text_screen_font(), tui_charset_glyphs(2));
  EXPECT_EQ(tui_charset_select(1), 0);
  EXPECT_EQ(text_screen_font(), tui_charset_glyphs(1));
  EXPECT_EQ(tui_charset_select(0), -1);
  EXPECT_EQ(tui_charset_select(3), -1);
  EXPECT_EQ(text_screen_font(), tui_charset_glyphs(1));
}

}  // namespace
