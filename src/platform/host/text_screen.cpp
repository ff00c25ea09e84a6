// Text screen in the window; see text_screen.hpp.
#include "platform/host/text_screen.hpp"

#include <allegro.h>

namespace {

// Keeps a grid of character cells in memory and paints it into Allegro's window. Clearing and
// putting change only the cells, so a caller sees nothing new until text_screen_redraw runs, and
// that does nothing until text_screen_enter has set the mode. Leaving only drops the active flag;
// the cells and the graphics mode stay as they are.
text_cell_t cells[TEXT_SCREEN_ROWS * TEXT_SCREEN_COLUMNS];
bool active;

// The 16 CGA colours as 6-bit DAC values.
const uint8_t cga_colours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

}  // namespace

text_cell_t *text_screen_cells(void) { return cells; }

void text_screen_clear(uint8_t attribute) {
  for (text_cell_t &c : cells) c = {' ', attribute};
}

void text_screen_put(int column, int row, uint8_t code, uint8_t attribute) {
  if (column < 0 || column >= TEXT_SCREEN_COLUMNS || row < 0 || row >= TEXT_SCREEN_ROWS) return;
  cells[row * TEXT_SCREEN_COLUMNS + column] = {code, attribute};
}

int text_screen_enter(void) {
  // Allegro applies the colour depth at the next mode set, so this has to come first.
  set_color_depth(8);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, TEXT_SCREEN_COLUMNS * 8, TEXT_SCREEN_ROWS * 16, 0, 0) != 0) return -1;
  PALETTE pal;
  for (int i = 0; i < 256; i++) {
    // The 16 colours repeat through all 256 entries, so an attribute's colour number serves
    // directly as a pixel value.
    const uint8_t *c = cga_colours[i & 15];
    pal[i].r = c[0];
    pal[i].g = c[1];
    pal[i].b = c[2];
    pal[i].filler = 0;
  }
  set_palette(pal);
  text_screen_clear(0x07);
  // Set before the redraw, which returns at once while the flag is false.
  active = true;
  text_screen_redraw();
  return 0;
}

int text_screen_active(void) { return active ? 1 : 0; }
void text_screen_leave(void) { active = false; }

void text_screen_redraw(void) {
  if (!active || !screen) return;
  // The library's 8x8 font, each line shown twice: an 8x16 cell.
  BITMAP *glyph = create_bitmap_ex(8, 8, 8);
  if (!glyph) return;
  acquire_screen();
  for (int row = 0; row < TEXT_SCREEN_ROWS; row++) {
    for (int col = 0; col < TEXT_SCREEN_COLUMNS; col++) {
      const text_cell_t &c = cells[row * TEXT_SCREEN_COLUMNS + col];
      // Attribute 0x1E gives foreground 14 (yellow) on background 1 (blue); bit 7 is ignored.
      const int fg = c.attribute & 15, bg = (c.attribute >> 4) & 7;
      clear_to_color(glyph, bg);
      // Codes outside 32-126 are drawn as blanks.
      char s[2] = {static_cast<char>(c.code >= 32 && c.code < 127 ? c.code : ' '), 0};
      textout_ex(glyph, font, s, 0, 0, fg, bg);
      stretch_blit(glyph, screen, 0, 0, 8, 8, col * 8, row * 16, 8, 16);
    }
  }
  release_screen();
  destroy_bitmap(glyph);
}
