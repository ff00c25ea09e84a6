// Text screen in the window; see text_screen.hpp.
#include "host/text_screen.hpp"

#include <allegro.h>

namespace {

// Row-major, so column 5 of row 2 is entry 2 * 80 + 5 = 165. Until the first clear or put, each
// cell holds code 0 with attribute 0, black on black.
text_cell_t cells[TEXT_SCREEN_ROWS * TEXT_SCREEN_COLUMNS];
const uint8_t *font_glyphs = nullptr;
bool active = false;
// Starts true so that the first refresh draws; only a redraw that reached the window resets it, so
// changes made while nothing is shown stay pending.
bool dirty = true;
int cursor_column = 0, cursor_row = 0;
int cursor_shape = TEXT_CURSOR_NORMAL;
BITMAP *frame = nullptr;  // the rendered picture, blitted to the window

// The 16 text colours as 6-bit palette values.
const uint8_t text_colours[16][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},  {42, 21, 0},  {42, 42, 42},
    {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63}, {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63},
};

bool inside(int column, int row) {
  return column >= 0 && column < TEXT_SCREEN_COLUMNS && row >= 0 && row < TEXT_SCREEN_ROWS;
}

}  // namespace

// Writing through this pointer does not set dirty, so a later refresh may not show the change.
text_cell_t *text_screen_cells(void) { return cells; }

void text_screen_clear(uint8_t attribute) {
  for (text_cell_t &c : cells) c = {' ', attribute};
  dirty = true;
}

void text_screen_put(int column, int row, uint8_t code, uint8_t attribute) {
  if (!inside(column, row)) return;
  cells[row * TEXT_SCREEN_COLUMNS + column] = {code, attribute};
  dirty = true;
}

text_cell_t text_screen_get(int column, int row) {
  if (!inside(column, row)) return {' ', 0};
  return cells[row * TEXT_SCREEN_COLUMNS + column];
}

void text_screen_set_font(const uint8_t *glyphs) {
  font_glyphs = glyphs;
  dirty = true;
}
const uint8_t *text_screen_font(void) { return font_glyphs; }

// The position is stored unclipped: one outside the screen matches no cell while rendering, so no
// cursor appears.
void text_screen_set_cursor(int column, int row) {
  cursor_column = column;
  cursor_row = row;
  dirty = true;
}
void text_screen_set_cursor_shape(int shape) {
  cursor_shape = shape;
  dirty = true;
}
int text_screen_cursor_shape(void) { return cursor_shape; }

void text_screen_render(uint8_t *pixels, int pitch) {
  static const uint8_t blank[TEXT_SCREEN_GLYPH_ROWS] = {};
  for (int row = 0; row < TEXT_SCREEN_ROWS; row++) {
    for (int col = 0; col < TEXT_SCREEN_COLUMNS; col++) {
      const text_cell_t c = cells[row * TEXT_SCREEN_COLUMNS + col];
      // Attribute 0x1e gives foreground 14 on background 1. Bit 7 is masked off, so a blinking
      // cell is drawn steady and the background stays within 0-7.
      const uint8_t fg = c.attribute & 15, bg = (c.attribute >> 4) & 7;
      const uint8_t *glyph = font_glyphs ? font_glyphs + c.code * TEXT_SCREEN_GLYPH_ROWS : blank;
      const bool cursor_here = cursor_shape != TEXT_CURSOR_HIDDEN && col == cursor_column && row == cursor_row;
      // Top left pixel of the cell: with a pitch of 640, row 2 and column 3 start at 2 * 16 * 640
      // + 3 * 8 = 20504.
      uint8_t *out = pixels + static_cast<long>(row) * TEXT_SCREEN_GLYPH_ROWS * pitch + col * 8;
      for (int y = 0; y < TEXT_SCREEN_GLYPH_ROWS; y++, out += pitch) {
        unsigned int bits = glyph[y];
        // The cursor is drawn in the cell's foreground colour: two lines at the bottom,
        // or the whole cell.
        if (cursor_here && (cursor_shape == TEXT_CURSOR_BLOCK || y >= TEXT_SCREEN_GLYPH_ROWS - 2)) bits = 0xff;
        for (int x = 0; x < 8; x++) out[x] = (bits & (0x80u >> x)) ? fg : bg;
      }
    }
  }
}

int text_screen_enter(void) {
  if (system_driver == nullptr || system_driver->id == SYSTEM_NONE) return -1;
  // Allegro applies the depth to the next mode set, so this has to come before set_gfx_mode.
  set_color_depth(8);
  if (set_gfx_mode(GFX_AUTODETECT_WINDOWED, TEXT_SCREEN_WIDTH, TEXT_SCREEN_HEIGHT, 0, 0) != 0) return -1;
  PALETTE pal;
  for (int i = 0; i < 256; i++) {
    // The 16 colours repeat through all 256 entries; rendering uses only indices 0-15.
    const uint8_t *c = text_colours[i & 15];
    pal[i].r = c[0];
    pal[i].g = c[1];
    pal[i].b = c[2];
    pal[i].filler = 0;
  }
  set_palette(pal);
  // Created on the first entry and reused on later ones.
  if (!frame) frame = create_bitmap_ex(8, TEXT_SCREEN_WIDTH, TEXT_SCREEN_HEIGHT);
  active = true;
  // Drawn regardless of dirty, because the newly set window does not hold the picture yet.
  text_screen_redraw();
  return 0;
}

// Only stops the drawing: the cells, the frame and the graphics mode stay as they are.
void text_screen_leave(void) { active = false; }

void text_screen_redraw(void) {
  if (!active || !screen || !frame) return;
  // The distance between two line pointers serves as the pitch.
  text_screen_render(frame->line[0], static_cast<int>(frame->line[1] - frame->line[0]));
  acquire_screen();
  blit(frame, screen, 0, 0, 0, 0, TEXT_SCREEN_WIDTH, TEXT_SCREEN_HEIGHT);
  release_screen();
  dirty = false;
}

void text_screen_refresh(void) {
  if (dirty) text_screen_redraw();
}
