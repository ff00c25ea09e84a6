// The 80x25 text screen of the menus and dialogs, in place of the PC's colour text mode:
// a buffer of character cells (code-page character and attribute) drawn into the window
// with an 8x16 font and the 16 text colours. Every write is clipped to the buffer.
// Entering switches the window to 640x400; the graphics mode is set again when the
// display leaves text mode. Without a window the buffer still works (tests read it).
#pragma once

#include <cstdint>

#define TEXT_SCREEN_COLUMNS 80
#define TEXT_SCREEN_ROWS 25
#define TEXT_SCREEN_GLYPH_ROWS 16
#define TEXT_SCREEN_WIDTH (TEXT_SCREEN_COLUMNS * 8)
#define TEXT_SCREEN_HEIGHT (TEXT_SCREEN_ROWS * TEXT_SCREEN_GLYPH_ROWS)

typedef struct text_cell_s {
  uint8_t code;
  uint8_t attribute;  // foreground in bits 0-3, background in bits 4-6, blink in bit 7
} text_cell_t;

// Cursor shapes: hidden, the normal underline, a full block.
enum { TEXT_CURSOR_HIDDEN = 0, TEXT_CURSOR_NORMAL = 1, TEXT_CURSOR_BLOCK = 2 };

// The cells (row-major), to read them.
text_cell_t *text_screen_cells(void);
void text_screen_clear(uint8_t attribute);
void text_screen_put(int column, int row, uint8_t code, uint8_t attribute);
// The cell, or a blank on black outside the screen.
text_cell_t text_screen_get(int column, int row);

// The font the cells are drawn with: 256 glyphs of 16 rows, the leftmost pixel in bit 7
// (kept by pointer). None draws every glyph blank.
void text_screen_set_font(const uint8_t *glyphs);
const uint8_t *text_screen_font(void);

void text_screen_set_cursor(int column, int row);
void text_screen_set_cursor_shape(int shape);
int text_screen_cursor_shape(void);

// Draws the cells into 640x400 pixels of palette indices 0-15 (one byte each, `pitch`
// bytes from one line to the next).
void text_screen_render(uint8_t *pixels, int pitch);

// Sets the 640x400 window and shows the cells: 0, or -1 when the window cannot be set.
int text_screen_enter(void);
void text_screen_leave(void);
// Draws the cells into the window (nothing when not shown).
void text_screen_redraw(void);
// Draws them when they changed since the last drawing.
void text_screen_refresh(void);
