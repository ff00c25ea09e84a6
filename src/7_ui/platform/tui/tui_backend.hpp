// The lowest layer of the text-mode interface: the 80x25 colour text screen, the current
// attribute, characters and texts written into cells, saved and restored rectangles under
// windows, framed windows with a drop shadow, the title bar, the cursor, draining the
// keyboard and the speaker click. Everything above (menus, dialogs, file selector) draws
// through these operations only. Every write is clipped to the screen.
#pragma once

#include <cstdint>

// Text colours.
enum {
  TUI_BLACK = 0,
  TUI_BLUE = 1,
  TUI_CYAN = 3,
  TUI_RED = 4,
  TUI_LIGHT_GREY = 7,
  TUI_DARK_GREY = 8,
  TUI_YELLOW = 14,
  TUI_WHITE = 15,
};

#define TUI_VERSION_TEXT "v1.0-1.22"

typedef struct tui_area_s {
  int width;
  int height;
  uint8_t *buffer;  // width x height pairs of character and attribute
} tui_area_t;

// Sets the text screen up (80 columns, 25 lines) and the first character set.
void tui_backend_init(void);
int tui_screen_width(void);
int tui_screen_height(void);

uint8_t tui_attribute(int foreground, int background, int blink);
void tui_use_colors(int foreground, int background, int blink);
void tui_set_attribute(uint8_t attribute);

// One character with the current attribute; codes 0x80-0xff lose their accents.
void tui_write_char(int x, int y, int c);
// One character with the current attribute as it is (graphic characters of the font).
void tui_put_char(int x, int y, int c);
void tui_fill_row(int x, int y, int c, int n);
void tui_fill_column(int x, int y, int c, int n);
// The formatted text from (x, y), untranslated: width 0 writes it all, a shorter width
// cuts it, a longer one pads with blanks.
void tui_printf_at(int x, int y, int width, const char *format, ...) __attribute__((format(printf, 4, 5)));
// The same for a plain text (never read as a format).
void tui_text_at(int x, int y, int width, const char *text);
// The character the translation writes for c.
int tui_translate_char(int c);

void tui_place_cursor(int x, int y);
void tui_hide_cursor(void);
void tui_normal_cursor(void);
void tui_block_cursor(void);

void tui_drain_keyboard(void);
// The speaker click: counted (tests), a bell of the window system where there is one.
void tui_click(void);
unsigned int tui_click_count(void);

// Saves the cells into *area (allocated, or resized when *area exists).
void tui_save_rect(tui_area_t **area, int x, int y, int width, int height);
void tui_restore_rect(const tui_area_t *area, int x, int y);
void tui_free_rect(tui_area_t *area);

void tui_draw_shadow(int x, int y, int width, int height);
// A window with a double frame in the colours, the title (none or empty: plain frame) and,
// when area is given, the cells under it and its shadow saved there first.
void tui_draw_window(int x, int y, int width, int height, int foreground, int background, const char *title,
                     tui_area_t **area);
// "OKRA version ..." on the top line, blue below it, the last line free for help texts.
void tui_draw_titlebar(void);

// The screen as text, one line per row, code-page characters as UTF-8 (tests and dumps).
char *tui_screen_dump(void);
// The code-page character as Unicode.
unsigned int tui_cp437_to_unicode(uint8_t code);
