// The 80x25 text screen of the menus and dialogs: a buffer of character cells (CP437
// code and CGA attribute) drawn into the window with an 8x16 font, in place of the PC's
// text mode. Entering switches the window to 640x400; the graphics mode is set again
// when the display leaves text mode.
#pragma once

#include <cstdint>

#define TEXT_SCREEN_COLUMNS 80
#define TEXT_SCREEN_ROWS 25

typedef struct text_cell_s {
  uint8_t code;
  uint8_t attribute;  // foreground colour in bits 0-3, background in bits 4-6
} text_cell_t;

// The cells (row-major); writes are clipped by text_screen_put.
text_cell_t *text_screen_cells(void);
void text_screen_clear(uint8_t attribute);
void text_screen_put(int column, int row, uint8_t code, uint8_t attribute);

// Sets the 640x400 window and shows the cells: 0, or -1 when the window cannot be set.
int text_screen_enter(void);
// 1 while the text screen is shown.
int text_screen_active(void);
void text_screen_leave(void);
// Draws the cells into the window.
void text_screen_redraw(void);
