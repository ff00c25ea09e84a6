// The text screen operations, read back from the cell buffer: texts cut and padded,
// translation of accented letters, windows with frame, title and shadow restored to the
// cell, and writes outside the screen clipped.
#include "platform/tui/tui_backend.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/text_screen.hpp"
#include "support/tui_script.hpp"

namespace {

// Each test draws with the tui_* calls and then reads the text screen back as single cells, as
// rows of text, as a whole copied buffer or, for the font, as rendered pixels. Coordinates are
// column first, then row, counted from zero. An attribute byte holds the background in its high
// half and the foreground in its low half, so black on light grey is 0x70.
std::vector<text_cell_t> snapshot() {
  return std::vector<text_cell_t>(text_screen_cells(), text_screen_cells() + TEXT_SCREEN_COLUMNS * TEXT_SCREEN_ROWS);
}

// The length of the first snapshot drives the loop, so the second must be at least as long; two
// full-screen snapshots are.
bool same(const std::vector<text_cell_t> &a, const std::vector<text_cell_t> &b) {
  for (size_t i = 0; i < a.size(); i++)
    if (a[i].code != b[i].code || a[i].attribute != b[i].attribute) return false;
  return true;
}

class TuiBackend : public ::testing::Test {
 protected:
  void SetUp() override { okra_test::tui_script_start({}); }
};

TEST_F(TuiBackend, PrintfCutsAndPads) {
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_fill_row(0, 3, 'x', 20);
  // The third argument is a field width: 5 cuts the text to columns 2 to 6, 12 pads ten letters up
  // to column 13, and 0 neither cuts nor pads.
  tui_printf_at(2, 3, 5, "%s", "abcdefghij");
  tui_printf_at(2, 4, 12, "%s", "abcdefghij");
  tui_printf_at(2, 5, 0, "%d%%", 100);
  const std::string screen = okra_test::tui_screen_text();
  EXPECT_EQ(okra_test::tui_row(screen, 3), "xxabcdexxxxxxxxxxxxx");
  EXPECT_EQ(text_screen_get(13, 4).code, ' ');
  EXPECT_EQ(text_screen_get(11, 4).code, 'j');
  EXPECT_EQ(okra_test::tui_row(screen, 5), "  100%");
  EXPECT_EQ(text_screen_get(2, 3).attribute, 0x70);
}

TEST_F(TuiBackend, AccentsGoButLineCharactersStay) {
  tui_write_char(0, 0, 0xe9);
  tui_write_char(1, 0, 0xc5);
  tui_write_char(2, 0, 0xc4);  // a Latin-1 letter: its base letter
  tui_fill_row(3, 0, 0xc4, 2);  // the code page's horizontal line, as it is
  tui_put_char(5, 0, 0xe1);     // a graphic character of the font, as it is
  EXPECT_EQ(text_screen_get(0, 0).code, 'e');
  EXPECT_EQ(text_screen_get(1, 0).code, 'A');
  EXPECT_EQ(text_screen_get(2, 0).code, 'A');
  EXPECT_EQ(text_screen_get(3, 0).code, 0xc4);
  EXPECT_EQ(text_screen_get(4, 0).code, 0xc4);
  EXPECT_EQ(text_screen_get(5, 0).code, 0xe1);
  EXPECT_EQ(tui_translate_char(0x41), 0x41);
  EXPECT_EQ(tui_translate_char(0xb3), 0xb3);
}

TEST_F(TuiBackend, WindowRestoredLeavesTheScreenAsBefore) {
  tui_draw_titlebar();
  // Text inside the window's later area gives the restore something to bring back besides
  // background.
  tui_printf_at(10, 10, 0, "%s", "under the window");
  const std::vector<text_cell_t> before = snapshot();
  tui_area_t *area = nullptr;
  tui_draw_window(8, 8, 20, 6, TUI_WHITE, TUI_LIGHT_GREY, "Title", &area);
  const std::string screen = okra_test::tui_screen_text();
  // Of the 18 columns between the corners the title takes 9; the odd one left over goes to the
  // right, giving 4 and 5.
  EXPECT_EQ(okra_test::tui_row(screen, 8).substr(8), "╔════► Title ◄═════╗") << screen;
  // Three bytes are one frame character in UTF-8.
  EXPECT_EQ(okra_test::tui_row(screen, 9).substr(8, 3), "║");
  EXPECT_EQ(text_screen_get(8, 8).attribute, 0x7f);
  // The shadow: two columns to the right, one row below, dark grey on black.
  EXPECT_EQ(text_screen_get(28, 9).attribute, 0x08);
  EXPECT_EQ(text_screen_get(29, 13).attribute, 0x08);
  EXPECT_EQ(text_screen_get(10, 14).attribute, 0x08);
  // The bottom shadow starts two columns in from the window's left edge at 8, so column 9 keeps
  // the background.
  EXPECT_EQ(text_screen_get(9, 14).attribute, 0x17);
  EXPECT_FALSE(same(before, snapshot()));
  // The restore reads the saved area, so freeing comes after it. The full comparison also proves
  // that the shadow's cells were saved.
  tui_restore_rect(area, 8, 8);
  tui_free_rect(area);
  EXPECT_TRUE(same(before, snapshot()));
}

TEST_F(TuiBackend, EmptyTitleLeavesTheFramePlain) {
  tui_draw_window(0, 0, 10, 3, TUI_WHITE, TUI_LIGHT_GREY, "", nullptr);
  EXPECT_EQ(okra_test::tui_row(okra_test::tui_screen_text(), 0), "╔════════╗");
}

TEST_F(TuiBackend, WindowsAndTextsBeyondTheScreenAreClipped) {
  tui_area_t *area = nullptr;
  tui_draw_window(70, 20, 30, 20, TUI_WHITE, TUI_LIGHT_GREY, "A title far too long for it", &area);
  tui_printf_at(75, 24, 40, "%s", "0123456789");
  tui_fill_column(79, 0, 'x', 100);
  tui_fill_row(-5, -1, 'x', 100);
  tui_restore_rect(area, -3, -3);
  tui_free_rect(area);
  // The text had put its '4' here; the later column fill replaced it, clipped at the last row.
  EXPECT_EQ(text_screen_get(79, 24).code, 'x');
  EXPECT_EQ(text_screen_get(100, 100).code, ' ');
}

TEST_F(TuiBackend, TitleBarAndHelpLine) {
  tui_draw_titlebar();
  const std::string screen = okra_test::tui_screen_text();
  EXPECT_EQ(okra_test::tui_row(screen, 0), "OKRA version v1.0-1.22");
  EXPECT_EQ(text_screen_get(79, 0).attribute, 0x70);
  EXPECT_EQ(text_screen_get(0, 1).attribute, 0x17);
  EXPECT_EQ(text_screen_get(79, 23).attribute, 0x17);
  EXPECT_EQ(text_screen_cursor_shape(), TEXT_CURSOR_HIDDEN);
}

// The cells drawn into pixels with the font: the first set's A, its colours, and the
// block cursor.
TEST_F(TuiBackend, CellsAreDrawnWithTheFont) {
  tui_use_colors(TUI_YELLOW, TUI_RED, 0);
  tui_write_char(1, 1, 'A');
  tui_place_cursor(2, 1);
  tui_block_cursor();
  std::vector<uint8_t> pixels(TEXT_SCREEN_WIDTH * TEXT_SCREEN_HEIGHT);
  text_screen_render(pixels.data(), TEXT_SCREEN_WIDTH);
  const uint8_t rows[16] = {0x18, 0x18, 0x3c, 0x3c, 0x66, 0x66, 0x7e, 0x7e,
                            0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x00, 0x00};
  for (int y = 0; y < 16; y++) {
    uint8_t bits = 0;
    for (int x = 0; x < 8; x++) {
      // Cells are 8 by 16 pixels, so cell (1, 1) starts at pixel (8, 16).
      const uint8_t p = pixels[(16 + y) * TEXT_SCREEN_WIDTH + 8 + x];
      EXPECT_TRUE(p == TUI_YELLOW || p == TUI_RED);
      // The leftmost pixel becomes bit 7: yellow at x 3 and 4 gives 0x18.
      if (p == TUI_YELLOW) bits |= static_cast<uint8_t>(0x80 >> x);
    }
    EXPECT_EQ(bits, rows[y]) << "row " << y;
  }
  EXPECT_EQ(pixels[(16 + 5) * TEXT_SCREEN_WIDTH + 16 + 3], TUI_LIGHT_GREY);  // the cursor's block
}

}  // namespace
