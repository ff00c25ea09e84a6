// VIC-II drawing modes: for each of the nine modes (standard, multicolour and extended
// colour text, hires and multicolour bitmap, the three invalid modes and the idle state)
// the functions the raster engine calls to draw a whole line, the background of a pixel
// span and the foreground of a column span. They also mark the line's foreground pixels
// in the raster's foreground mask (column i in byte 24 + i, bit 7 leftmost).
#include "video/vicii.hpp"

#include <cstddef>
#include <cstring>

#include "c64/c64mem.hpp"
#include "video/vicii_types.hpp"

namespace {

// Eight pixels as one word, the leftmost first in memory: byte k of pixel_mask[b] is all
// ones where bit 7 - k of b is set. A column of a hires mode is then a mask and a select.
uint64_t pixel_mask[256];
// The same for multicolour pairs: both pixels of a pair whose high (low) bit is set.
uint64_t pair_high_mask[256];
uint64_t pair_low_mask[256];
// Both bits of a pixel pair set where the pair's high bit is set (pairs 10 and 11 are
// foreground in multicolour).
uint8_t mc_mask_table[256];

constexpr int mask_offset = 24;

uint64_t word_of(const uint8_t bytes[8]) {
  uint64_t w;
  std::memcpy(&w, bytes, 8);
  return w;
}

void build_tables() {
  for (int v = 0; v < 256; v++) {
    uint8_t px[8], hi[8], lo[8];
    for (int k = 0; k < 8; k++) {
      px[k] = (v & (0x80 >> k)) ? 0xff : 0;
      hi[k] = (v & (0x80 >> (k & 6))) ? 0xff : 0;
      lo[k] = (v & (0x40 >> (k & 6))) ? 0xff : 0;
    }
    pixel_mask[v] = word_of(px);
    pair_high_mask[v] = word_of(hi);
    pair_low_mask[v] = word_of(lo);
    int m = 0;
    for (int k = 0; k < 4; k++)
      if (v & (0x80 >> (2 * k))) m |= 0xc0 >> (2 * k);
    mc_mask_table[v] = static_cast<uint8_t>(m);
  }
}

// A colour in every byte of a word.
inline uint64_t spread(uint8_t c) { return c * 0x0101010101010101ull; }
// b where the mask is clear, f where it is set.
inline uint64_t select(uint64_t mask, uint64_t f, uint64_t b) { return b ^ ((f ^ b) & mask); }
inline void put_word(uint8_t *p, uint64_t w) { std::memcpy(p, &w, 8); }

inline raster_t &ras() { return vicii.raster; }

inline uint8_t *column_ptr(int i) {
  const raster_t &r = ras();
  return r.line_draw_ptr + r.geometry->gfx_x + r.xscroll + 8 * i;
}

inline void put_hires(uint8_t *p, int fg, int bg, uint8_t bits) {
  put_word(p, select(pixel_mask[bits], spread(static_cast<uint8_t>(fg & 15)), spread(static_cast<uint8_t>(bg & 15))));
}

inline void put_mc(uint8_t *p, const uint8_t colours[4], uint8_t bits) {
  const uint64_t lo = pair_low_mask[bits];
  const uint64_t low_clear = select(lo, spread(colours[1]), spread(colours[0]));
  const uint64_t low_set = select(lo, spread(colours[3]), spread(colours[2]));
  put_word(p, select(pair_high_mask[bits], low_set, low_clear));
}

inline uint8_t glyph(int code) {
  return vicii.charset_ptr[code * 8 + (ras().row_counter & 7)];
}

// Bitmap byte of column i: address bits 9 and 10 are held low in extended colour mode.
inline uint8_t bitmap_byte(int i, unsigned int offset_mask) {
  const unsigned int a = (static_cast<unsigned int>(ras().row_counter & 7) + 8 * vicii.video_counter_base +
                          8 * static_cast<unsigned int>(i)) &
                         0x1fff;
  const uint8_t *half = (a & 0x1000) ? vicii.bitmap_upper_half : vicii.bitmap_lower_half;
  return half[a & offset_mask];
}

inline uint8_t colour_of(int c) { return static_cast<uint8_t>(c); }

// ---- Whole lines

// What the standard text mode last drew on each line: a line whose glyph bytes, colours,
// background, place and borders are all as they were, with nothing else painted over it
// since (the raster engine's drawn_whole_by), still shows those pixels. With the glyphs
// in the character ROM and the image unwritten since, equal screen codes from the same
// glyph row mean equal glyph bytes: the line is then known unchanged without reading them.
// Narrow fields keep the record to three host cache lines; a value too wide for them
// leaves the record matching no line. Laid out in the order they are read.
struct alignas(64) text_line_memo {
  const uint8_t *gfx;
  const uint8_t *chars;  // the glyph row the codes index
  unsigned int rom_writes;  // c64mem_chargen_rom_writes when the glyphs were read
  int16_t window_x_start, window_x_stop;
  uint8_t background;
  uint8_t left_border_open, right_border_open;
  uint8_t colours[40];
  uint8_t codes[40];
  uint8_t glyphs[40];
};
constexpr unsigned int text_memo_lines = 512;
text_line_memo text_memo[text_memo_lines];

void draw_std_text();

// Forty bytes compared and copied as five words: the library calls cost more than the work.
inline uint64_t word_at(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline bool same40(const uint8_t *a, const uint8_t *b) {
  uint64_t d = 0;
  for (int k = 0; k < 40; k += 8) d |= word_at(a + k) ^ word_at(b + k);
  return d == 0;
}
inline void copy40(uint8_t *to, const uint8_t *from) {
  const uint64_t w0 = word_at(from), w1 = word_at(from + 8), w2 = word_at(from + 16), w3 = word_at(from + 24),
                 w4 = word_at(from + 32);
  put_word(to, w0);
  put_word(to + 8, w1);
  put_word(to + 16, w2);
  put_word(to + 24, w3);
  put_word(to + 32, w4);
}

bool std_text_in_place(const raster_t &r, const text_line_memo &m, const uint8_t *gfx) {
  const unsigned int line = r.current_line;
  return r.cache && line < r.cache_lines && r.cache[line].drawn_whole_by == draw_std_text && m.gfx == gfx &&
         m.background == (r.background_color & 15) && m.window_x_start == r.window_x_start &&
         m.window_x_stop == r.window_x_stop && m.left_border_open == r.left_border_open &&
         m.right_border_open == r.right_border_open;
}

bool in_chargen_rom(const uint8_t *p) {
  const auto a = reinterpret_cast<uintptr_t>(p), rom = reinterpret_cast<uintptr_t>(c64mem_chargen_rom);
  return a >= rom && a - rom < sizeof c64mem_chargen_rom;
}

// The hot loops take the line's pointers into locals first: every pixel store may alias
// the chip's state as far as the compiler knows.
void draw_std_text() {
  raster_t &r = ras();
  uint8_t *const gfx = column_ptr(0);
  uint8_t *const mask = r.foreground_mask + mask_offset;
  const uint8_t *const chars = vicii.charset_ptr + (r.row_counter & 7);
  text_line_memo *const m = r.current_line < text_memo_lines ? &text_memo[r.current_line] : nullptr;
  const bool in_place = m && std_text_in_place(r, *m, gfx);
  const bool colours_same = in_place && same40(m->colours, vicii.colour_row);
  const uint8_t *const codes = vicii.matrix_row;
  const uint8_t *const colours = vicii.colour_row;
  const uint64_t bg = spread(static_cast<uint8_t>(r.background_color & 15));
  // Looks column i's glyph byte up and draws it, unless `keep` and the line shows that
  // byte already; true when it was kept.
  auto column = [&](int i, bool keep) __attribute__((always_inline)) -> bool {
    const uint8_t g = chars[codes[i] * 8];
    mask[i] = g;
    if (keep && g == m->glyphs[i]) return true;
    put_word(gfx + 8 * i, select(pixel_mask[g], spread(colours[i] & 15), bg));
    return false;
  };
  if (colours_same && m->chars == chars && m->rom_writes == c64mem_chargen_rom_writes && in_chargen_rom(chars)) {
    // Equal codes index equal glyph bytes: only the columns of other codes are looked up,
    // and drawn where their glyph byte differs.
    if (same40(m->codes, codes)) {
      copy40(mask, m->glyphs);
      r.whole_line_kept = 1;
      return;
    }
    bool glyphs_same = true;
    for (int k = 0; k < 40; k += 8) {
      if (word_at(codes + k) == word_at(m->codes + k)) {
        put_word(mask + k, word_at(m->glyphs + k));
        continue;
      }
      for (int i = k; i < k + 8; i++) glyphs_same &= column(i, true);
    }
    r.whole_line_kept = glyphs_same;
  } else if (colours_same) {
    // In place with the same colours: a column whose glyph byte is the same still shows
    // it, only the others are drawn.
    bool glyphs_same = true;
    for (int i = 0; i < 40; i++) glyphs_same &= column(i, true);
    r.whole_line_kept = glyphs_same;
  } else {
    r.whole_line_kept = 0;
    for (int i = 0; i < 40; i++) column(i, false);
  }
  if (!m) return;
  // A value the record cannot hold leaves it matching no line.
  const bool fits = r.window_x_start == static_cast<int16_t>(r.window_x_start) &&
                    r.window_x_stop == static_cast<int16_t>(r.window_x_stop) &&
                    r.left_border_open == static_cast<uint8_t>(r.left_border_open) &&
                    r.right_border_open == static_cast<uint8_t>(r.right_border_open);
  m->gfx = fits ? gfx : nullptr;
  m->chars = chars;
  m->rom_writes = c64mem_chargen_rom_writes;
  m->window_x_start = static_cast<int16_t>(r.window_x_start);
  m->window_x_stop = static_cast<int16_t>(r.window_x_stop);
  m->background = static_cast<uint8_t>(r.background_color & 15);
  m->left_border_open = static_cast<uint8_t>(r.left_border_open);
  m->right_border_open = static_cast<uint8_t>(r.right_border_open);
  copy40(m->codes, vicii.matrix_row);
  copy40(m->glyphs, mask);
  copy40(m->colours, vicii.colour_row);
}

void draw_mc_text() {
  uint8_t c[4] = {colour_of(ras().background_color), colour_of(vicii.ecm_background_colours[0]),
                  colour_of(vicii.ecm_background_colours[1]), 0};
  for (int i = 0; i < 40; i++) {
    const uint8_t d = glyph(vicii.matrix_row[i]);
    const uint8_t col = vicii.colour_row[i];
    if (col & 8) {
      c[3] = col & 7;
      put_mc(column_ptr(i), c, d);
      ras().foreground_mask[mask_offset + i] = mc_mask_table[d];
    } else {
      put_hires(column_ptr(i), col & 7, c[0], d);
      ras().foreground_mask[mask_offset + i] = d;
    }
  }
}

void draw_hires_bitmap() {
  for (int i = 0; i < 40; i++) {
    const uint8_t d = bitmap_byte(i, 0xfff);
    const uint8_t m = vicii.matrix_row[i];
    put_hires(column_ptr(i), m >> 4, m & 15, d);
    ras().foreground_mask[mask_offset + i] = d;
  }
}

void draw_mc_bitmap() {
  uint8_t c[4] = {colour_of(ras().background_color), 0, 0, 0};
  for (int i = 0; i < 40; i++) {
    const uint8_t d = bitmap_byte(i, 0xfff);
    const uint8_t m = vicii.matrix_row[i];
    c[1] = m >> 4;
    c[2] = m & 15;
    c[3] = vicii.colour_row[i];
    put_mc(column_ptr(i), c, d);
    ras().foreground_mask[mask_offset + i] = mc_mask_table[d];
  }
}

void draw_ext_text() {
  const int bg = ras().background_color;
  for (int i = 0; i < 40; i++) {
    const uint8_t m = vicii.matrix_row[i];
    const uint8_t d = glyph(m & 0x3f);
    const int top = m >> 6;
    put_hires(column_ptr(i), vicii.colour_row[i], top ? vicii.ecm_background_colours[top - 1] : bg, d);
    ras().foreground_mask[mask_offset + i] = d;
  }
}

// The invalid modes show black but their foreground still hides and collides with sprites.
void draw_illegal_text() {
  std::memset(column_ptr(0), 0, 320);
  for (int i = 0; i < 40; i++) {
    const uint8_t d = glyph(vicii.matrix_row[i] & 0x3f);
    ras().foreground_mask[mask_offset + i] = (vicii.colour_row[i] & 8) ? mc_mask_table[d] : d;
  }
}

void draw_illegal_bitmap_1() {
  std::memset(column_ptr(0), 0, 320);
  for (int i = 0; i < 40; i++) ras().foreground_mask[mask_offset + i] = bitmap_byte(i, 0x9ff);
}

void draw_illegal_bitmap_2() {
  std::memset(column_ptr(0), 0, 320);
  for (int i = 0; i < 40; i++) ras().foreground_mask[mask_offset + i] = mc_mask_table[bitmap_byte(i, 0x9ff)];
}

// Idle state: the idle byte in black over the background rules of the mode in force.
inline uint8_t idle_pattern() { return ras().blanking_on ? 0 : static_cast<uint8_t>(vicii.idle_byte); }

void draw_idle() {
  const raster_t &r = ras();
  const uint8_t pat = idle_pattern();
  uint8_t *p = column_ptr(0);
  uint8_t mask = pat;
  switch (r.video_mode) {
    case VICII_NORMAL_TEXT_MODE:
    case VICII_MULTICOLOR_TEXT_MODE:
    case VICII_EXTENDED_TEXT_MODE:
      for (int i = 0; i < 40; i++) put_hires(p + 8 * i, 0, r.scroll_gap_colour, pat);
      break;
    case VICII_MULTICOLOR_BITMAP_MODE: {
      const uint8_t c[4] = {colour_of(r.background_color), 0, 0, 0};
      for (int i = 0; i < 40; i++) put_mc(p + 8 * i, c, pat);
      mask = mc_mask_table[pat];
      break;
    }
    default:
      std::memset(p, 0, 320);
      if (r.video_mode == VICII_ILLEGAL_BITMAP_MODE_2) mask = mc_mask_table[pat];
      break;
  }
  std::memset(ras().foreground_mask + mask_offset, mask, 40);
}

// ---- Background spans

void fill(int first, int last, int colour) {
  const int width = static_cast<int>(ras().geometry->screen_width);
  if (first < 0) first = 0;
  if (last > width - 1) last = width - 1;
  if (first > last) return;
  std::memset(ras().line_draw_ptr + first, colour & 0xff, static_cast<size_t>(last - first + 1));
}

void back_span(int first, int last, int mode) {
  raster_t &r = ras();
  const int gfx_x = static_cast<int>(r.geometry->gfx_x);
  const int start = gfx_x + r.xscroll, end = start + 320;
  const int inner = mode >= VICII_ILLEGAL_TEXT_MODE ? 0 : r.background_color;
  fill(first, start - 1 < last ? start - 1 : last, r.idle_background);
  fill(first > start ? first : start, end - 1 < last ? end - 1 : last, inner);
  fill(first > end ? first : end, last, r.idle_background);
  if (r.xscroll_gap) {
    const int rel = first - gfx_x;
    const int k = rel >= 0 ? rel / 8 : -1;
    if (k <= 39) {
      int colour = r.background_color;
      if (mode >= VICII_ILLEGAL_TEXT_MODE) {
        colour = 0;
      } else if (k >= 0 && mode == VICII_HIRES_BITMAP_MODE) {
        colour = vicii.matrix_row[k] & 0x0f;
      } else if (k >= 0 && mode == VICII_EXTENDED_TEXT_MODE && (vicii.matrix_row[k] >> 6)) {
        colour = vicii.regs[0x21 + (vicii.matrix_row[k] >> 6)];
      }
      fill(first + 8, first + 8 + r.xscroll_gap - 1, colour);
    }
    r.xscroll_gap = 0;
  }
}

template <int Mode>
void back_span_of(int first, int last) {
  back_span(first, last, Mode);
}

void back_span_idle(int first, int last) { fill(first, last, ras().scroll_gap_colour); }

// ---- Foreground spans: only what lies in front of the background

inline int row_index(int i) { return i - vicii.row_fill_start; }
inline bool valid_row(int j) { return j >= 0 && j < 40; }
inline uint8_t cut(uint8_t v) {
  const int c = ras().xscroll_cut & 7;
  return static_cast<uint8_t>((v >> c) << c);
}

inline void put_set_bits(uint8_t *p, uint8_t bits, uint8_t colour) {
  uint64_t old;
  std::memcpy(&old, p, 8);
  put_word(p, select(pixel_mask[bits], spread(colour), old));
}

// Multicolour pairs 01, 10 and 11; a cut makes the last pixels repeat what pixel 0 held.
inline void put_mc_front(uint8_t *p, const uint8_t colours[4], uint8_t bits) {
  const uint8_t before = p[0];
  for (int k = 0; k < 4; k++) {
    const int v = (bits >> (6 - 2 * k)) & 3;
    if (v) p[2 * k] = p[2 * k + 1] = colours[v];
  }
  const int c = ras().xscroll_cut & 7;
  for (int x = 8 - c; x < 8 && c > 0; x++) p[x] = before;
}

void front_std_text(int first, int last) {
  raster_t &r = ras();
  uint8_t *const gfx = column_ptr(0);
  uint8_t *const mask = r.foreground_mask + mask_offset;
  const uint8_t *const chars = vicii.charset_ptr + (r.row_counter & 7);
  const int c = r.xscroll_cut & 7;
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    const uint8_t d = static_cast<uint8_t>((chars[vicii.matrix_row[j] * 8] >> c) << c);
    put_set_bits(gfx + 8 * i, d, vicii.colour_row[j]);
    mask[i] = d;
  }
}

void front_mc_text(int first, int last) {
  uint8_t c[4] = {0, colour_of(vicii.ecm_background_colours[0]), colour_of(vicii.ecm_background_colours[1]), 0};
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    const uint8_t d = glyph(vicii.matrix_row[j]);
    const uint8_t col = vicii.colour_row[j];
    if (col & 8) {
      c[3] = col & 7;
      put_mc_front(column_ptr(i), c, d);
      ras().foreground_mask[mask_offset + i] = cut(mc_mask_table[d]);
    } else {
      const uint8_t g = cut(d);
      put_set_bits(column_ptr(i), g, col & 7);
      ras().foreground_mask[mask_offset + i] = g;
    }
  }
}

void front_hires_bitmap(int first, int last) {
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    const uint8_t d = bitmap_byte(i, 0xfff);
    const uint8_t m = vicii.matrix_row[j];
    put_hires(column_ptr(i), m >> 4, m & 15, d);
    ras().foreground_mask[mask_offset + i] = d;
  }
}

void front_mc_bitmap(int first, int last) {
  uint8_t c[4] = {0, 0, 0, 0};
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    const uint8_t d = bitmap_byte(i, 0xfff);
    const uint8_t m = vicii.matrix_row[j];
    c[1] = m >> 4;
    c[2] = m & 15;
    c[3] = vicii.colour_row[j];
    put_mc_front(column_ptr(i), c, d);
    ras().foreground_mask[mask_offset + i] = cut(mc_mask_table[d]);
  }
}

void front_ext_text(int first, int last) {
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    const uint8_t m = vicii.matrix_row[j];
    uint8_t *p = column_ptr(i);
    if (m >> 6) std::memset(p, vicii.ecm_background_colours[(m >> 6) - 1] & 0xff, 8);
    const uint8_t d = cut(glyph(m & 0x3f));
    put_set_bits(p, d, vicii.colour_row[j]);
    ras().foreground_mask[mask_offset + i] = d;
  }
}

void front_illegal_text(int first, int last) {
  for (int i = first; i <= last; i++) {
    const int j = row_index(i);
    if (!valid_row(j)) continue;
    std::memset(column_ptr(i), 0, 8);
    const uint8_t d = glyph(vicii.matrix_row[j] & 0x3f);
    ras().foreground_mask[mask_offset + i] = (vicii.colour_row[j] & 8) ? mc_mask_table[d] : d;
  }
}

void front_illegal_bitmap_1(int first, int last) {
  for (int i = first; i <= last; i++) {
    if (!valid_row(row_index(i))) continue;
    std::memset(column_ptr(i), 0, 8);
    ras().foreground_mask[mask_offset + i] = bitmap_byte(i, 0x9ff);
  }
}

void front_illegal_bitmap_2(int first, int last) {
  for (int i = first; i <= last; i++) {
    if (!valid_row(row_index(i))) continue;
    std::memset(column_ptr(i), 0, 8);
    ras().foreground_mask[mask_offset + i] = mc_mask_table[bitmap_byte(i, 0x9ff)];
  }
}

void front_idle(int first, int last) {
  const uint8_t pat = cut(idle_pattern());
  for (int i = first; i <= last; i++) {
    if (i < 0 || i > 39) continue;
    put_set_bits(column_ptr(i), pat, 0);
    ras().foreground_mask[mask_offset + i] = pat;
  }
}

// ---- Line cache: each mode keeps its row data in the entry's chip area; a line is redrawn
// only over the columns whose values differ from what was drawn there last.

// What a line of a mode depends on: a few keys plus up to four values per column.
struct cached_row_t {
  uint8_t charset[sizeof(const uint8_t *)];  // the character set pointer, bytewise
  int key[6];
  uint8_t col[4][40];
};
static_assert(sizeof(cached_row_t) <= RASTER_CACHE_CHIP_DATA, "row record exceeds the cache entry");

template <int Mode>
constexpr int values_per_column() {
  switch (Mode) {
    case VICII_MULTICOLOR_BITMAP_MODE:
    case VICII_ILLEGAL_BITMAP_MODE_2: return 4;
    case VICII_EXTENDED_TEXT_MODE: return 3;
    case VICII_IDLE_MODE: return 0;
    default: return 2;
  }
}

// The live row of the current line as the mode's cache describes it.
template <int Mode>
void live_row(cached_row_t &row) {
  std::memset(&row, 0, sizeof row);
  const raster_t &r = ras();
  switch (Mode) {
    case VICII_NORMAL_TEXT_MODE:
    case VICII_MULTICOLOR_TEXT_MODE:
    case VICII_EXTENDED_TEXT_MODE:
    case VICII_ILLEGAL_TEXT_MODE:
      std::memcpy(row.charset, &vicii.charset_ptr, sizeof row.charset);
      if (Mode != VICII_ILLEGAL_TEXT_MODE) row.key[0] = r.background_color;
      if (Mode == VICII_MULTICOLOR_TEXT_MODE || Mode == VICII_EXTENDED_TEXT_MODE) {
        row.key[1] = vicii.ecm_background_colours[0];
        row.key[2] = vicii.ecm_background_colours[1];
      }
      if (Mode == VICII_EXTENDED_TEXT_MODE) row.key[3] = vicii.ecm_background_colours[2];
      for (int i = 0; i < 40; i++) {
        const uint8_t m = vicii.matrix_row[i];
        const bool six_bit = Mode == VICII_EXTENDED_TEXT_MODE || Mode == VICII_ILLEGAL_TEXT_MODE;
        row.col[0][i] = glyph(six_bit ? (m & 0x3f) : m);
        if (Mode == VICII_EXTENDED_TEXT_MODE) {
          row.col[1][i] = static_cast<uint8_t>(m >> 6);
          row.col[2][i] = vicii.colour_row[i];
        } else {
          row.col[1][i] = vicii.colour_row[i];
        }
      }
      break;
    case VICII_HIRES_BITMAP_MODE:
    case VICII_ILLEGAL_BITMAP_MODE_1: {
      const unsigned int mask = Mode == VICII_HIRES_BITMAP_MODE ? 0xfff : 0x9ff;
      for (int i = 0; i < 40; i++) {
        row.col[0][i] = vicii.matrix_row[i];
        row.col[1][i] = bitmap_byte(i, mask);
      }
      break;
    }
    case VICII_MULTICOLOR_BITMAP_MODE:
    case VICII_ILLEGAL_BITMAP_MODE_2: {
      const unsigned int mask = Mode == VICII_MULTICOLOR_BITMAP_MODE ? 0xfff : 0x9ff;
      if (Mode == VICII_MULTICOLOR_BITMAP_MODE) row.key[0] = r.background_color;
      for (int i = 0; i < 40; i++) {
        row.col[0][i] = static_cast<uint8_t>(vicii.matrix_row[i] >> 4);
        row.col[1][i] = vicii.matrix_row[i] & 15;
        row.col[2][i] = vicii.colour_row[i];
        row.col[3][i] = bitmap_byte(i, mask);
      }
      break;
    }
    default:  // idle
      row.key[0] = idle_pattern();
      row.key[1] = r.background_color;
      row.key[2] = r.scroll_gap_colour;
      row.key[3] = r.video_mode;
      break;
  }
}

inline cached_row_t *stored_row(raster_cache_t *e) {
  static_assert(offsetof(raster_cache_t, chip_data) % alignof(cached_row_t) == 0, "chip area alignment");
  return reinterpret_cast<cached_row_t *>(e->chip_data);
}

template <int Mode>
int cache_fill_of(raster_cache_t *e, unsigned int *first_col, unsigned int *last_col, int redraw_all) {
  constexpr int n = values_per_column<Mode>();
  cached_row_t live;
  live_row<Mode>(live);
  cached_row_t *old = stored_row(e);
  if (redraw_all || std::memcmp(old->charset, live.charset, sizeof live.charset) != 0 || std::memcmp(old->key, live.key, sizeof live.key) != 0) {
    std::memcpy(old, &live, sizeof live);
    *first_col = 0;
    *last_col = 39;
    return 1;
  }
  int changed = 0;
  for (unsigned int i = 0; i < 40; i++) {
    bool differs = false;
    for (int k = 0; k < n; k++) differs |= old->col[k][i] != live.col[k][i];
    if (!differs) continue;
    for (int k = 0; k < n; k++) old->col[k][i] = live.col[k][i];
    if (i < *first_col) *first_col = i;
    if (i > *last_col) *last_col = i;
    changed = 1;
  }
  return changed;
}

inline uint8_t *mask_of(raster_cache_t *e) { return e->gfx_msk ? e->gfx_msk : ras().foreground_mask; }

template <int Mode>
void draw_cached_of(raster_cache_t *e, unsigned int first_col, unsigned int last_col) {
  const cached_row_t *row = stored_row(e);
  uint8_t *msk = mask_of(e) + mask_offset;
  if (last_col > 39) last_col = 39;
  if (Mode == VICII_IDLE_MODE) {
    const uint8_t pat = static_cast<uint8_t>(row->key[0]);
    uint8_t mask = pat;
    for (unsigned int i = first_col; i <= last_col; i++) {
      uint8_t *p = column_ptr(static_cast<int>(i));
      switch (row->key[3]) {
        case VICII_NORMAL_TEXT_MODE:
        case VICII_MULTICOLOR_TEXT_MODE:
        case VICII_EXTENDED_TEXT_MODE: put_hires(p, 0, row->key[2], pat); break;
        case VICII_MULTICOLOR_BITMAP_MODE: {
          const uint8_t c[4] = {colour_of(row->key[1]), 0, 0, 0};
          put_mc(p, c, pat);
          mask = mc_mask_table[pat];
          break;
        }
        default:
          std::memset(p, 0, 8);
          if (row->key[3] == VICII_ILLEGAL_BITMAP_MODE_2) mask = mc_mask_table[pat];
          break;
      }
      msk[i] = mask;
    }
    return;
  }
  uint8_t *const gfx = column_ptr(0);
  for (unsigned int i = first_col; i <= last_col; i++) {
    uint8_t *p = gfx + 8 * i;
    const uint8_t a = row->col[0][i], b = row->col[1][i];
    switch (Mode) {
      case VICII_NORMAL_TEXT_MODE:
        put_hires(p, b, row->key[0], a);
        msk[i] = a;
        break;
      case VICII_MULTICOLOR_TEXT_MODE:
        if (b & 8) {
          const uint8_t c[4] = {colour_of(row->key[0]), colour_of(row->key[1]), colour_of(row->key[2]),
                                static_cast<uint8_t>(b & 7)};
          put_mc(p, c, a);
          msk[i] = mc_mask_table[a];
        } else {
          put_hires(p, b & 7, row->key[0], a);
          msk[i] = a;
        }
        break;
      case VICII_HIRES_BITMAP_MODE:
        put_hires(p, a >> 4, a & 15, b);
        msk[i] = b;
        break;
      case VICII_MULTICOLOR_BITMAP_MODE: {
        const uint8_t c[4] = {colour_of(row->key[0]), a, b, row->col[2][i]};
        put_mc(p, c, row->col[3][i]);
        msk[i] = mc_mask_table[row->col[3][i]];
        break;
      }
      case VICII_EXTENDED_TEXT_MODE:
        put_hires(p, row->col[2][i], b ? row->key[b] : row->key[0], a);
        msk[i] = a;
        break;
      case VICII_ILLEGAL_TEXT_MODE:
        std::memset(p, 0, 8);
        msk[i] = (b & 8) ? mc_mask_table[a] : a;
        break;
      case VICII_ILLEGAL_BITMAP_MODE_1:
        std::memset(p, 0, 8);
        msk[i] = b;
        break;
      default:  // invalid bitmap 2
        std::memset(p, 0, 8);
        msk[i] = mc_mask_table[row->col[3][i]];
        break;
    }
  }
}

struct mode_functions_t {
  int (*fill)(raster_cache_t *, unsigned int *, unsigned int *, int);
  void (*cached)(raster_cache_t *, unsigned int, unsigned int);
  void (*whole)(void);
  void (*back)(int, int);
  void (*front)(int, int);
};

constexpr mode_functions_t mode_functions[VICII_NUM_VMODES] = {
    {cache_fill_of<VICII_NORMAL_TEXT_MODE>, draw_cached_of<VICII_NORMAL_TEXT_MODE>, draw_std_text, back_span_of<VICII_NORMAL_TEXT_MODE>, front_std_text},
    {cache_fill_of<VICII_MULTICOLOR_TEXT_MODE>, draw_cached_of<VICII_MULTICOLOR_TEXT_MODE>, draw_mc_text, back_span_of<VICII_MULTICOLOR_TEXT_MODE>, front_mc_text},
    {cache_fill_of<VICII_HIRES_BITMAP_MODE>, draw_cached_of<VICII_HIRES_BITMAP_MODE>, draw_hires_bitmap, back_span_of<VICII_HIRES_BITMAP_MODE>, front_hires_bitmap},
    {cache_fill_of<VICII_MULTICOLOR_BITMAP_MODE>, draw_cached_of<VICII_MULTICOLOR_BITMAP_MODE>, draw_mc_bitmap, back_span_of<VICII_MULTICOLOR_BITMAP_MODE>, front_mc_bitmap},
    {cache_fill_of<VICII_EXTENDED_TEXT_MODE>, draw_cached_of<VICII_EXTENDED_TEXT_MODE>, draw_ext_text, back_span_of<VICII_EXTENDED_TEXT_MODE>, front_ext_text},
    {cache_fill_of<VICII_ILLEGAL_TEXT_MODE>, draw_cached_of<VICII_ILLEGAL_TEXT_MODE>, draw_illegal_text, back_span_of<VICII_ILLEGAL_TEXT_MODE>, front_illegal_text},
    {cache_fill_of<VICII_ILLEGAL_BITMAP_MODE_1>, draw_cached_of<VICII_ILLEGAL_BITMAP_MODE_1>, draw_illegal_bitmap_1, back_span_of<VICII_ILLEGAL_BITMAP_MODE_1>, front_illegal_bitmap_1},
    {cache_fill_of<VICII_ILLEGAL_BITMAP_MODE_2>, draw_cached_of<VICII_ILLEGAL_BITMAP_MODE_2>, draw_illegal_bitmap_2, back_span_of<VICII_ILLEGAL_BITMAP_MODE_2>, front_illegal_bitmap_2},
    {cache_fill_of<VICII_IDLE_MODE>, draw_cached_of<VICII_IDLE_MODE>, draw_idle, back_span_idle, front_idle},
};

}  // namespace

void vicii_draw_init(void) {
  build_tables();
  for (unsigned int m = 0; m < VICII_NUM_VMODES; m++)
    raster_modes_set(vicii.raster.modes, m, mode_functions[m].fill, mode_functions[m].cached, mode_functions[m].whole, mode_functions[m].back,
                     mode_functions[m].front);
}
