// Text screen operations of the menus; see tui_backend.hpp.
#include "platform/tui/tui_backend.hpp"

#include <cstdarg>
#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "host/text_screen.hpp"
#include "platform/tui/tui_charset.hpp"
#include "platform/tui/tui_keys.hpp"

namespace {

// Draws the menus' text, frames and windows on the character grid behind the text_screen
// functions. Most drawing calls use the attribute held here, which tui_use_colors or
// tui_set_attribute must set beforehand and which stays until changed. Accented letters are
// replaced by plain ones in tui_write_char alone; the other calls write codes unchanged. A window
// can save the cells it will cover, to be put back with tui_restore_rect and released with
// tui_free_rect. The whole screen can also be turned into UTF-8 text.
uint8_t current_attribute = 0x07;
unsigned int clicks = 0;

// Latin letters with accents (Latin-1, and the few Windows extras) become their base
// letter: the fonts have no accented letters.
struct translation_t {
  // Covers the upper half of the byte range: entry 0 is for code 0x80, so the index is the code
  // less 0x80.
  uint8_t to[128];
};

constexpr translation_t make_translation() {
  translation_t t{};
  // Each code first maps to itself, so those without a rule below pass through unchanged.
  for (int i = 0; i < 128; i++) t.to[i] = static_cast<uint8_t>(0x80 + i);
  // Both ends of the range are included and must be 0x80 or more, or the index would be negative.
  // For example, 0xe9 lies in 0xe8 to 0xeb, so entry 0x69 becomes 'e'.
  auto set = [&t](int first, int last, char c) {
    for (int i = first; i <= last; i++) t.to[i - 0x80] = static_cast<uint8_t>(c);
  };
  set(0xc0, 0xc5, 'A');
  set(0xe0, 0xe5, 'a');
  set(0xc7, 0xc7, 'C');
  set(0xe7, 0xe7, 'c');
  set(0xc8, 0xcb, 'E');
  set(0xe8, 0xeb, 'e');
  set(0xcc, 0xcf, 'I');
  set(0xec, 0xef, 'i');
  set(0xd0, 0xd0, 'D');
  set(0xd1, 0xd1, 'N');
  set(0xf1, 0xf1, 'n');
  set(0xd2, 0xd6, 'O');
  set(0xd8, 0xd8, 'O');
  set(0xf2, 0xf6, 'o');
  set(0xd9, 0xdc, 'U');
  set(0xf9, 0xfc, 'u');
  set(0xdd, 0xdd, 'Y');
  set(0xfd, 0xfd, 'y');
  set(0xff, 0xff, 'y');
  set(0x9f, 0x9f, 'Y');
  set(0xa4, 0xa4, 'Y');
  set(0x8a, 0x8a, 'S');
  set(0xa6, 0xa6, 'S');
  set(0x9a, 0x9a, 's');
  set(0x8e, 0x8e, 'Z');
  set(0x9e, 0x9e, 'z');
  set(0x8c, 0x8c, 'E');
  set(0xb5, 0xb5, 'u');
  return t;
}
constexpr translation_t translation = make_translation();

// Code page 437 as Unicode, for the dumps.
const uint16_t cp437_high[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec,
    0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00a2,
    0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf, 0x2310,
    0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c,
    0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df,
    0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229,
    0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2,
    0x25a0, 0x00a0,
};
// The codes below 32 are pictures on the screen, not control characters. Code 0 maps to a blank,
// so cells holding zero do not put a terminator into the dump.
const uint16_t cp437_low[32] = {
    0x0020, 0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640, 0x266a,
    0x266b, 0x263c, 0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221f, 0x2194, 0x25b2, 0x25bc,
};

// Handles values up to 0xffff, which is enough because the tables hold 16-bit entries.
void append_utf8(std::string &s, unsigned int u) {
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    // The two-byte form: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
    s += static_cast<char>(0xc0 | (u >> 6));
    s += static_cast<char>(0x80 | (u & 0x3f));
  } else {
    // The three-byte form takes 4, 6 and 6 bits: 0x2500 becomes 0xe2 0x94 0x80.
    s += static_cast<char>(0xe0 | (u >> 12));
    s += static_cast<char>(0x80 | ((u >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (u & 0x3f));
  }
}

}  // namespace

void tui_backend_init(void) {
  tui_charset_select(1);
  text_screen_clear(0x07);
  tui_normal_cursor();
}

int tui_screen_width(void) { return TEXT_SCREEN_COLUMNS; }
int tui_screen_height(void) { return TEXT_SCREEN_ROWS; }

// Bits 0 to 3 hold the foreground, 4 to 6 the background and 7 the blinking. Colours 7 and 1 with
// blinking give 0x97. A background above 7 loses its top bit, so it cannot switch blinking on by
// accident.
uint8_t tui_attribute(int foreground, int background, int blink) {
  return static_cast<uint8_t>((foreground & 15) | ((background & 7) << 4) | (blink ? 0x80 : 0));
}

void tui_use_colors(int foreground, int background, int blink) {
  current_attribute = tui_attribute(foreground, background, blink);
}
void tui_set_attribute(uint8_t attribute) { current_attribute = attribute; }

int tui_translate_char(int c) {
  // A plain char may be negative where char is signed; the mask turns -23 back into 0xe9 before it
  // is used as an index.
  c &= 0xff;
  return c >= 0x80 ? translation.to[c - 0x80] : c;
}

void tui_write_char(int x, int y, int c) {
  text_screen_put(x, y, static_cast<uint8_t>(tui_translate_char(c)), current_attribute);
}

// Writes the code untranslated, as frames need: 0xc9 is a frame corner here, but tui_write_char
// would turn it into 'E'.
void tui_put_char(int x, int y, int c) { text_screen_put(x, y, static_cast<uint8_t>(c), current_attribute); }

void tui_fill_row(int x, int y, int c, int n) {
  for (int i = 0; i < n; i++) text_screen_put(x + i, y, static_cast<uint8_t>(c), current_attribute);
}

void tui_fill_column(int x, int y, int c, int n) {
  for (int i = 0; i < n; i++) text_screen_put(x, y + i, static_cast<uint8_t>(c), current_attribute);
}

void tui_text_at(int x, int y, int width, const char *text) {
  if (!text) text = "";
  const int length = static_cast<int>(std::strlen(text));
  // Width 0 means the text's own length. Otherwise exactly width cells are written: "abc" in 5
  // cells gets two blanks, which wipe older text, and in 2 cells it is cut to "ab".
  const int n = width == 0 ? length : width;
  for (int i = 0; i < n; i++)
    text_screen_put(x + i, y, static_cast<uint8_t>(i < length ? text[i] : ' '), current_attribute);
}

void tui_printf_at(int x, int y, int width, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Formatted at full length on the heap, so only tui_text_at cuts the text, by its width.
  char *text = mem_vsprintf(format, ap);
  va_end(ap);
  tui_text_at(x, y, width, text);
  mem_free(text);
}

void tui_place_cursor(int x, int y) { text_screen_set_cursor(x, y); }
void tui_hide_cursor(void) { text_screen_set_cursor_shape(TEXT_CURSOR_HIDDEN); }
void tui_normal_cursor(void) { text_screen_set_cursor_shape(TEXT_CURSOR_NORMAL); }
void tui_block_cursor(void) { text_screen_set_cursor_shape(TEXT_CURSOR_BLOCK); }

void tui_drain_keyboard(void) {
  while (tui_key_pending()) tui_read_key();
}

void tui_click(void) { clicks++; }
unsigned int tui_click_count(void) { return clicks; }

// Reuses the area if *area is already set, so the pointer must be null or valid on the first call.
// Negative sizes count as empty.
void tui_save_rect(tui_area_t **area, int x, int y, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  tui_area_t *a = *area;
  if (!a) {
    a = static_cast<tui_area_t *>(mem_calloc(1, sizeof(tui_area_t)));
    *area = a;
  }
  // Two bytes per cell, code and attribute; the extra byte keeps the request above zero for an
  // empty rectangle. The cast comes first so that the product is computed as size_t.
  a->buffer = static_cast<uint8_t *>(mem_realloc(a->buffer, static_cast<size_t>(width) * height * 2 + 1));
  a->width = width;
  a->height = height;
  for (int j = 0; j < height; j++) {
    for (int i = 0; i < width; i++) {
      const text_cell_t c = text_screen_get(x + i, y + j);
      // Cells are stored row by row: in an area 10 wide, column 3 of row 1 starts at byte (10 + 3)
      // * 2 = 26.
      a->buffer[(j * width + i) * 2] = c.code;
      a->buffer[(j * width + i) * 2 + 1] = c.attribute;
    }
  }
}

// The position is given anew and need not be the one saved from. The area stays allocated, so it
// can be restored again.
void tui_restore_rect(const tui_area_t *area, int x, int y) {
  if (!area) return;
  for (int j = 0; j < area->height; j++)
    for (int i = 0; i < area->width; i++)
      text_screen_put(x + i, y + j, area->buffer[(j * area->width + i) * 2],
                      area->buffer[(j * area->width + i) * 2 + 1]);
}

// The caller's pointer is not cleared; it must be set to null before it is passed to tui_save_rect
// again.
void tui_free_rect(tui_area_t *area) {
  if (!area) return;
  mem_free(area->buffer);
  mem_free(area);
}

void tui_draw_shadow(int x, int y, int width, int height) {
  for (int j = 0; j < height; j++)
    for (int i = 0; i < width; i++) {
      const text_cell_t c = text_screen_get(x + i, y + j);
      // Keeps the character and changes just its attribute to 0x08, so the text under the shadow
      // stays readable.
      text_screen_put(x + i, y + j, c.code, 0x08);
    }
}

void tui_draw_window(int x, int y, int width, int height, int foreground, int background, const char *title,
                     tui_area_t **area) {
  // The shadow reaches two columns right of the window and one row below, so that much more is
  // saved. This has to happen before anything is drawn.
  if (area) tui_save_rect(area, x, y, width + 2, height + 1);
  // Drawn first, because the window then covers the part of the shadow that overlaps it.
  tui_draw_shadow(x + 2, y + 1, width, height);
  tui_use_colors(foreground, background, 0);
  tui_put_char(x, y, 0xc9);
  tui_fill_row(x + 1, y, 0xcd, width - 2);
  tui_put_char(x + width - 1, y, 0xbb);
  for (int j = 1; j < height - 1; j++) {
    tui_put_char(x, y + j, 0xba);
    tui_fill_row(x + 1, y + j, ' ', width - 2);
    tui_put_char(x + width - 1, y + j, 0xba);
  }
  tui_put_char(x, y + height - 1, 0xc8);
  tui_fill_row(x + 1, y + height - 1, 0xcd, width - 2);
  tui_put_char(x + width - 1, y + height - 1, 0xbc);
  if (title && *title) {
    const int length = static_cast<int>(std::strlen(title));
    // The 4 stands for an arrow and a blank on each side. In a window 40 wide, a title of 10
    // starts (40 - 10 - 4) / 2 = 13 columns in.
    const int tx = x + (width - length - 4) / 2;
    tui_put_char(tx, y, 0x10);
    tui_put_char(tx + 1, y, ' ');
    tui_text_at(tx + 2, y, 0, title);
    tui_put_char(tx + 2 + length, y, ' ');
    tui_put_char(tx + 3 + length, y, 0x11);
  }
}

void tui_draw_titlebar(void) {
  tui_hide_cursor();
  tui_use_colors(TUI_BLACK, TUI_LIGHT_GREY, 0);
  tui_printf_at(0, 0, tui_screen_width(), "OKRA version %s", TUI_VERSION_TEXT);
  tui_use_colors(TUI_LIGHT_GREY, TUI_BLUE, 0);
  // Starts below the title and stops one row short of the bottom, which is left as it was.
  for (int y = 1; y <= tui_screen_height() - 2; y++) tui_fill_row(0, y, ' ', tui_screen_width());
}

unsigned int tui_cp437_to_unicode(uint8_t code) {
  if (code < 32) return cp437_low[code];
  // Code 0x7f has a picture of its own and lies in neither table, so it is handled before the
  // plain ASCII range.
  if (code == 0x7f) return 0x2302;
  if (code < 0x80) return code;
  return cp437_high[code - 0x80];
}

// Returns a heap string that the caller must free. Colours are left out, and blanks at the end of
// a row are dropped, so an empty row is just a newline.
char *tui_screen_dump(void) {
  std::string s;
  for (int y = 0; y < TEXT_SCREEN_ROWS; y++) {
    std::string line;
    for (int x = 0; x < TEXT_SCREEN_COLUMNS; x++) append_utf8(line, tui_cp437_to_unicode(text_screen_get(x, y).code));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    s += line;
    s += '\n';
  }
  return mem_strdup(s.c_str());
}
