// The "nl10" printer driver: a Star NL-10 with its Commodore interface. Draft glyphs of
// 9 pins and NLQ glyphs from the printer's ROM, user-defined characters, national sets,
// bit images in six densities and the Commodore graphics modes, on a simulated page of
// 2432 x 3172 dots at 300 dpi: the print head works on a band of 145 dot rows whose top
// row leaves for the output at each line feed step, one row of '*' and ' ' at a time.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/serial.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer_internal.hpp"
#include "video/palette.hpp"

namespace {

// Simulates the print head and the paper. nl10_putc passes each byte to putc_byte, which tries it
// in turn as download data, graphics column, quoted control code, command and finally character.
// Marks go through pin or the underline into the band, and line_feed_units moves its rows out
// through send_row. All of this works on one nl10_t per printer, made by drv_nl10_init, which
// therefore has to run before nl10_open. Macros and quoted codes feed their text back into
// putc_byte.
constexpr int ROM_SIZE = 32768;
constexpr int WIDTH = 2432;
// Just high enough for the tallest mark: the ninth pin at size 4 with double strike lies at row (8
// * 4 + 3) * 4 + 2 = 142, and its dot reaches band row 144.
constexpr int BAND = 145;
constexpr int PAGE_ROWS = 3172;
constexpr int GLYPHS = 200;
constexpr int NLQ_SIZE = 47;
constexpr int DRAFT_SIZE = 12;

// F_DOUBLE_LINE and F_QUOTE last until the next carriage return at most. F_STANDARD, F_LOWER and
// F_SLASHED_ZERO go into the character map, so build_map has to follow a change to one of them.
enum : unsigned int {
  F_NLQ = 0x1, F_ELITE = 0x2, F_CONDENSED = 0x4, F_DOUBLE = 0x8, F_DOUBLE_LINE = 0x10, F_UNDERLINE = 0x20,
  F_SUPER = 0x40, F_SUB = 0x80, F_ITALIC = 0x100, F_STRIKE = 0x200, F_EMPHASIZED = 0x400,
  F_PROPORTIONAL = 0x800, F_DOWNLOAD = 0x1000, F_STANDARD = 0x2000, F_LOWER = 0x4000, F_REVERSE = 0x8000,
  F_QUOTE = 0x10000, F_SLASHED_ZERO = 0x20000,
};

struct nl10_t {
  // The command being collected, its control code first; esc_len 0 means that none is open.
  uint8_t esc[64];
  int esc_len;
  uint8_t band[BAND][WIDTH];
  int band_top;  // the ring index of the top row (the print line)
  // Stops in character columns and in text lines, rising; a 0 ends the list.
  int htab[40], vtab[40];
  uint8_t macro[16];
  int macro_len;
  // The glyph number for each byte, or 255 for a byte that prints nothing.
  uint8_t map[256];
  uint8_t *draft_dl;  // 96 x 12
  uint8_t *nlq_dl;    // 96 x 47
  // size is 1, 2 or 4. half is 0 for whole characters, 1 for their upper and 2 for their lower
  // half, so tall text can be printed in two passes.
  int size, half;
  // In dots of 1/300 inch. The widest line, 16 to 2416, holds 80 characters of 30 dots.
  int left, right, x;
  int top_margin, skip_perf;
  int national;
  // step counts feed units and decides how they round to dot rows, page_row counts rows sent for
  // this page, and line counts text lines from 1.
  int step, page_row, line;
  int column;
  unsigned int flags;
  // Mode 0 is text. In modes 1 to 6 gfx_count is the number of columns still to come; 0x81, 0x82
  // and 0xc1 are the Commodore modes, which run until a code ends them.
  int gfx_mode, gfx_count;
  int spacing;
  bool output_open;
  // A download (ESC &) in progress: the code being defined, bytes of it so far.
  int dl_code, dl_last, dl_pos, dl_size;
  uint8_t dl_glyph[NLQ_SIZE];
  // Set while a macro or a quoted code's text is fed back, so that no second expansion starts
  // inside it.
  bool expanding;
};

uint8_t rom[ROM_SIZE];
uint8_t nlq_upright[GLYPHS][NLQ_SIZE];
uint8_t nlq_italic[GLYPHS][NLQ_SIZE];
palette_t *page_palette;
log_channel_t nl10_log = LOG_CHANNEL_DEFAULT;
nl10_t *state[PRINTER_COUNT];

// National replacements: the 14 bytes, then per set the glyphs for maps A and C, map C's
// own row 0, and map B.
const uint8_t national_bytes[14] = {0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0xdb, 0xdc, 0xdd, 0xde};
const uint8_t national_ac[8][14] = {
    {0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0x81, 0x82, 0x83, 0x84},
    {0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d, 0x7b, 0x7c, 0x7d, 0x7e, 0x7b, 0x7c, 0x7d, 0x7e},
    {0x23, 0x24, 0x10, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x11, 0x1a, 0x1b, 0x1c, 0x11},
    {0x23, 0x24, 0x40, 0x12, 0x14, 0x0d, 0x13, 0x15, 0x0e, 0x7e, 0x13, 0x15, 0x0e, 0x7e},
    {0x23, 0x24, 0x00, 0x05, 0x0f, 0x10, 0x1e, 0x02, 0x01, 0x16, 0x1e, 0x02, 0x01, 0x16},
    {0x23, 0x0b, 0x1d, 0x17, 0x18, 0x0d, 0x1a, 0x1b, 0x0e, 0x1c, 0x1a, 0x1b, 0x0e, 0x1c},
    {0x23, 0x24, 0x40, 0x05, 0x5c, 0x1e, 0x00, 0x03, 0x01, 0x04, 0x00, 0x03, 0x01, 0x04},
    {0x0c, 0x24, 0x40, 0x07, 0x09, 0x08, 0x16, 0x0a, 0x7d, 0x7e, 0x16, 0x0a, 0x7d, 0x7e},
};
const uint8_t national_c0[14] = {0x23, 0x24, 0x40, 0x5b, 0x06, 0x5d, 0x81, 0x82, 0x83, 0x84, 0x81, 0x82, 0x83, 0x84};
const uint8_t national_b[8][6] = {
    {0x23, 0x24, 0x40, 0x5b, 0x06, 0x5d}, {0x23, 0x24, 0x40, 0x5b, 0x5c, 0x5d}, {0x23, 0x24, 0x10, 0x17, 0x18, 0x19},
    {0x23, 0x24, 0x40, 0x12, 0x14, 0x0d}, {0x23, 0x24, 0x00, 0x05, 0x0f, 0x10}, {0x23, 0x0b, 0x1d, 0x17, 0x18, 0x0d},
    {0x23, 0x24, 0x40, 0x05, 0x5c, 0x1e}, {0x0c, 0x24, 0x40, 0x07, 0x09, 0x08},
};

// A1-BF of maps A and C: A1-A8 to A7-AE, A9 to C7, AA onward to B0 onward.
uint8_t graphics_ac(int offset) { return offset < 8 ? 0xa7 + offset : offset == 8 ? 0xc7 : 0xb0 + (offset - 9); }

// Fills the map in layers, where later ones replace earlier ones: common bytes, letters and
// graphics of the map, national characters, slashed zero. F_STANDARD wins over F_LOWER. Byte 0x41
// gives glyph 0x41 in maps 0 and 1 but 0x61 in map 2, where 0xc1 gives 0x41.
void build_map(nl10_t *s) {
  const int map = (s->flags & F_STANDARD) ? 0 : (s->flags & F_LOWER) ? 2 : 1;
  uint8_t *m = s->map;
  std::memset(m, 255, 256);
  for (int b = 0x20; b <= 0x40; b++) m[b] = static_cast<uint8_t>(b);
  m[0xa0] = m[0xe0] = 0x20;
  m[0xc0] = 0x86;
  if (map == 0) {
    for (int b = 0x41; b <= 0x7e; b++) m[b] = static_cast<uint8_t>(b);
    m[0x7f] = 0x20;
  } else {
    const uint8_t mid[5] = {0x5b, 0x06, 0x5d, 0x7f, 0x80};
    for (int i = 0; i < 5; i++) m[0x5b + i] = mid[i];
    m[0x60] = 0x86;
  }
  if (map == 1) {
    for (int b = 0x41; b <= 0x5a; b++) m[b] = static_cast<uint8_t>(b);
    for (int b = 0x61; b <= 0x7a; b++) m[b] = static_cast<uint8_t>(0x87 + b - 0x61);
    for (int b = 0x7b; b <= 0x7f; b++) m[b] = static_cast<uint8_t>(0xa1 + b - 0x7b);
    for (int b = 0xa1; b <= 0xbf; b++) m[b] = static_cast<uint8_t>(0xa7 + b - 0xa1);
    for (int b = 0xc1; b <= 0xda; b++) m[b] = static_cast<uint8_t>(0x87 + b - 0xc1);
    for (int b = 0xdb; b <= 0xdf; b++) m[b] = static_cast<uint8_t>(0xa1 + b - 0xdb);
    for (int b = 0xe1; b <= 0xfe; b++) m[b] = static_cast<uint8_t>(0xa7 + b - 0xe1);
    m[0xff] = 0xa4;
  } else {
    if (map == 2) {
      for (int b = 0x41; b <= 0x5a; b++) m[b] = static_cast<uint8_t>(0x61 + b - 0x41);
      for (int b = 0x61; b <= 0x7a; b++) m[b] = static_cast<uint8_t>(0x41 + b - 0x61);
      for (int b = 0x7b; b <= 0x7f; b++) m[b] = static_cast<uint8_t>(0x81 + b - 0x7b);
    }
    for (int b = 0xa1; b <= 0xbf; b++) m[b] = graphics_ac(b - 0xa1);
    for (int b = 0xc1; b <= 0xda; b++) m[b] = static_cast<uint8_t>(0x41 + b - 0xc1);
    for (int b = 0xdb; b <= 0xdf; b++) m[b] = static_cast<uint8_t>(0x81 + b - 0xdb);
    for (int b = 0xe1; b <= 0xfe; b++) m[b] = graphics_ac(b - 0xe1);
    m[0xff] = 0x84;
  }
  const int n = s->national;
  // Has to come after the ranges above, which it overwrites. In map 1 just the first six bytes
  // depend on the national set; the other eight get the graphics 0xa1 to 0xa4 twice over.
  for (int i = 0; i < 14; i++) {
    uint8_t g;
    if (map == 1)
      g = i < 6 ? national_b[n][i] : static_cast<uint8_t>(0xa1 + (i - 6) % 4);
    else
      g = (map == 2 && n == 0) ? national_c0[i] : national_ac[n][i];
    m[national_bytes[i]] = g;
  }
  if (s->flags & F_SLASHED_ZERO) m[0x30] = 0x1f;
}

// Back to power-on settings, except for page_row, step, output_open, the macro, the national set
// and the downloaded glyphs. Callers deal with the paper position themselves, since the rows
// already sent stay on the page.
void reset_state(nl10_t *s) {
  std::memset(s->band, 0, sizeof(s->band));
  s->band_top = 0;
  s->line = 1;
  s->spacing = 36;
  s->flags = 0;
  s->gfx_mode = 0;
  s->gfx_count = 0;
  s->column = 0;
  s->size = 1;
  s->half = 0;
  s->left = 16;
  s->right = 2416;
  s->x = 16;
  s->top_margin = 0;
  s->skip_perf = 0;
  // Horizontal stops at columns 8, 16, 24 and so on. With no vertical stops, a vertical tab acts
  // as a form feed.
  for (int i = 0; i < 40; i++) {
    s->htab[i] = 8 * (i + 1);
    s->vtab[i] = 0;
  }
  s->esc_len = 0;
  s->dl_code = -1;
  build_map(s);
}

// ---------------------------------------------------------------------------------------
// The band and the paper

uint8_t *band_row(nl10_t *s, int r) { return s->band[(s->band_top + r) % BAND]; }

// Dots off the paper or outside the band are dropped, so callers need not check the edges.
void set_dot(nl10_t *s, int x, int y) {
  if (x < 0 || x >= WIDTH || y < 0 || y >= BAND) return;
  band_row(s, y)[x] = 1;
}

// There are two dot shapes. The cross is centred on x; the block drawn by six covers x and x + 1
// and so stands for a dot centred half a step further right. Together they show columns that lie
// 2.5 or 1.5 dots apart.
void cross(nl10_t *s, int x, int y) {
  set_dot(s, x - 1, y);
  set_dot(s, x, y);
  set_dot(s, x + 1, y);
  set_dot(s, x, y - 1);
  set_dot(s, x, y + 1);
}

void six(nl10_t *s, int x, int y) {
  for (int dx = 0; dx < 2; dx++)
    for (int dy = -1; dy <= 1; dy++) set_dot(s, x + dx, y + dy);
}

// A dot computed for row r is centred on band row r + 1.
void pin(nl10_t *s, int x, int r, bool six_dots) {
  if (six_dots)
    six(s, x, r + 1);
  else
    cross(s, x, r + 1);
}

void send_row(unsigned int prnr, nl10_t *s, const uint8_t *row) {
  // A page starts with two blank rows, which count towards its 3172.
  if (s->page_row == 0) {
    printer_output_putc(prnr, 10);
    printer_output_putc(prnr, 10);
    s->page_row = 2;
  }
  for (int i = 0; i < WIDTH; i++) printer_output_putc(prnr, row && row[i] ? '*' : ' ');
  printer_output_putc(prnr, 10);
  s->page_row++;
}

// The top row leaves the band.
void advance_row(unsigned int prnr, nl10_t *s) {
  uint8_t *top = band_row(s, 0);
  send_row(prnr, s, top);
  // Clear it before the ring moves on, because this memory becomes the new bottom row of the band.
  std::memset(top, 0, WIDTH);
  s->band_top = (s->band_top + 1) % BAND;
}

// Fills the page with empty rows and starts the counters for the next one. The band is left alone,
// so marks still in it go onto the new page.
void end_page(unsigned int prnr, nl10_t *s) {
  while (s->page_row < PAGE_ROWS) {
    printer_output_putc(prnr, 10);
    s->page_row++;
  }
  s->page_row = 0;
  s->step = 0;
  s->line = 1;
}

// Three units make four rows, shared out as 1, 2, 1. The spacing of 36 thus feeds 48 rows, and 21
// feeds 28, the height of seven pins, so that graphics lines touch. step lives on between calls,
// so small feeds add up without rounding loss.
void line_feed_units(unsigned int prnr, nl10_t *s, int units) {
  for (int u = 0; u < units; u++) {
    const int rows = (s->step % 3 == 1) ? 2 : 1;
    s->step++;
    for (int r = 0; r < rows; r++) {
      advance_row(prnr, s);
      // The two blank rows and 3168 printed ones, 66 lines of 48, reach 3170; end_page adds the
      // last two.
      if (s->page_row >= PAGE_ROWS - 2) end_page(prnr, s);
    }
  }
}

void line_feed(unsigned int prnr, nl10_t *s) {
  line_feed_units(prnr, s, s->spacing);
  s->line++;
}

void form_feed(unsigned int prnr, nl10_t *s) {
  // Sends the whole band first, so marks below the print line still land on this page.
  for (int r = 0; r < BAND; r++) advance_row(prnr, s);
  s->step += 108;
  end_page(prnr, s);
}

// ---------------------------------------------------------------------------------------
// Characters

const uint8_t *glyph_draft(nl10_t *s, uint8_t b, int g) {
  // Downloads replace bytes 32 to 127 and are looked up by the byte itself, not by its mapped
  // glyph. Byte 0 of a draft glyph holds the pin shift in bit 7, the first column in bits 4 to 6
  // and the last in bits 0 to 3; eleven columns follow.
  if ((s->flags & F_DOWNLOAD) && b >= 32 && b < 128) return s->draft_dl + (b - 32) * DRAFT_SIZE;
  return rom + DRAFT_SIZE * g;
}

const uint8_t *glyph_nlq(nl10_t *s, uint8_t b, int g) {
  if ((s->flags & F_DOWNLOAD) && b >= 32 && b < 128) return s->nlq_dl + (b - 32) * NLQ_SIZE;
  return (s->flags & F_ITALIC) ? nlq_italic[g] : nlq_upright[g];
}

// The width in dots that putc_byte checks against the right margin. A byte without a glyph has
// width 0, so a control code does not itself cause a wrap. Pass space as true to leave out
// proportional spacing, as margins and tabs do.
double char_width(nl10_t *s, uint8_t b, bool space) {
  const int g = s->map[b];
  if (g == 255) return 0;
  double w;
  if (s->flags & F_NLQ) {
    w = 30;
  } else {
    w = (s->flags & F_ELITE) ? ((s->flags & F_CONDENSED) ? 15 : 25) : (s->flags & F_CONDENSED) ? 17.5 : 30;
    if ((s->flags & F_PROPORTIONAL) && !space) {
      const uint8_t attr = glyph_draft(s, b, g)[0];
      const int end = attr & 0x0f, start = (attr >> 4) & 7;
      // In pica, a glyph from column 0 to 10 gets 30 / 11 * 10 + 1, about 28.3 dots.
      w = w / 11 * (end - start) + 1;
    }
  }
  w *= s->size;
  if (s->flags & (F_DOUBLE | F_DOUBLE_LINE)) w *= 2;
  return w;
}

double space_width(nl10_t *s) { return char_width(s, ' ', true); }

void underline_marks(nl10_t *s, int from, int to, int row) {
  // Testing the absolute x keeps the dots in step from one character to the next.
  for (int x = from; x < to; x++)
    if (x % 4 == 1) six(s, x, row + 1);
}

// Draws one draft glyph and moves the head past it. Pins are 4 rows apart, or 2 for super- and
// subscript, and a subscript starts 16 rows lower. The flags come as an argument so that
// print_char can mask some of them for a single character.
void print_draft(nl10_t *s, const uint8_t *gl, unsigned int flags) {
  const bool super = flags & F_SUPER, sub = flags & F_SUB;
  const int h = (super || sub) ? 2 : 4;
  const int sub_off = sub ? 16 : 0;
  // Eight bits serve nine pins: with bit 7 of byte 0 clear, the glyph sits one pin lower.
  const int shift = (gl[0] & 0x80) ? 0 : 1;
  const bool emph = flags & F_EMPHASIZED;
  enum { PICA, ELITE, CONDENSED } pitch =
      ((flags & F_CONDENSED) && !(flags & (F_EMPHASIZED | F_STRIKE))) ? CONDENSED : (flags & F_ELITE) ? ELITE : PICA;
  const int sf = s->size;
  const int n = sf * ((flags & (F_DOUBLE | F_DOUBLE_LINE)) ? 2 : 1);
  int first = 0, last = 10;
  if (flags & F_PROPORTIONAL) {
    first = (gl[0] >> 4) & 7;
    last = gl[0] & 0x0f;
    // Byte 0 may name column 11, but the glyph's data ends with column 10.
    if (last > 10) last = 10;
  }
  const int spacing = pitch == CONDENSED ? 3 : pitch == ELITE ? 4 : 5;
  const int emph_off = pitch == CONDENSED ? 2 : 3;
  const int start_x = s->x;
  int x = s->x;
  for (int c = first; c <= last; c++) {
    const uint8_t col = gl[1 + c];
    for (int p = 0; p < 8; p++) {
      if (!(col & (0x80 >> p))) continue;
      const int pp = p + shift;
      if (s->half == 1 && pp >= 4) continue;
      // The lower half moves up by four pins below. At size 2, pin 4 lies at row 8 * 4 = 32, less
      // 4 * 4 * 2 = 32, and so prints at row 0.
      if (s->half == 2 && pp < 4) continue;
      for (int copy = 0; copy < sf; copy++) {
        // The underline is drawn on this very row, so the glyph's own dots are left out there.
        if ((flags & F_UNDERLINE) && pp == 8 && copy == 0) continue;
        for (int strike = 0; strike < ((flags & F_STRIKE) ? 2 : 1); strike++) {
          // The second strike falls 2 rows lower, half a pin distance at normal height, and
          // thickens the strokes.
          const int row = (pp * sf + copy) * h + strike * 2 + sub_off - (s->half == 2 ? 4 * h * sf : 0);
          for (int k = 0; k < n; k++) {
            for (int e = 0; e < (emph ? 2 : 1); e++) {
              const int base = x + k * spacing;
              // At single width in pica and condensed, odd columns lie on half dots and need the
              // six-dot shape. The emphasized copy is one column further, which swaps odd and
              // even.
              if (n == 1 && pitch != ELITE && ((c + e) & 1)) {
                const int at = pitch == CONDENSED ? base - 1 + e : base + 2 * e;
                pin(s, at, row, true);
              } else {
                pin(s, base + e * emph_off, row, false);
              }
            }
          }
        }
      }
    }
    if (pitch == CONDENSED)
      x += n == 1 ? ((c & 1) ? 1 : 2) : 3 * (n / 2);
    else if (pitch == ELITE)
      x += 2 * n;
    else
      x += n == 1 ? ((c & 1) ? 3 : 2) : 5 * (n / 2);
  }
  // The gap after the glyph. In pica the eleven columns take 6 * 2 + 5 * 3 = 27 dots, and 3 more
  // make 30; elite gets 22 + 3 = 25. Condensed takes 17 or 18 dots in turn, 88 for five
  // characters, which is why the column counter matters here.
  if (pitch == CONDENSED)
    x += n / 2 + ((s->column % 5) % 2 == 0 ? n : 0);
  else if (pitch == ELITE)
    x += 3 * n;
  else
    x += 3 * n - n / 2;
  if (flags & F_UNDERLINE) underline_marks(s, start_x, x, 8 * h * sf + sub_off);
  s->x = x;
}

// Draws a glyph of 23 columns in 16 rows, two dots apart. Bytes 1 to 23 hold the even rows and 24
// to 46 the odd ones, as if the head passed twice with a half-pin feed between.
void print_nlq(nl10_t *s, const uint8_t *gl) {
  const int shift = (gl[0] & 0x80) ? 0 : 1;
  const int sf = s->size;
  const int n = sf * ((s->flags & (F_DOUBLE | F_DOUBLE_LINE)) ? 2 : 1);
  const int start_x = s->x;
  int x = s->x;
  for (int c = 0; c < 23; c++) {
    for (int k = 0; k < n; k++) {
      const int at = x - n / 2 + k;
      for (int r = 0; r < 16; r++) {
        const uint8_t byte = (r & 1) ? gl[24 + c] : gl[1 + c];
        if (!(byte & (1 << (7 - r / 2)))) continue;
        const int rr = r + shift;
        if (s->half == 1 && rr >= 8) continue;
        if (s->half == 2 && rr < 8) continue;
        for (int copy = 0; copy < sf; copy++) {
          if ((s->flags & F_UNDERLINE) && rr == 16 && copy == 0) continue;
          const int row = 2 * (rr * sf + copy) - (s->half == 2 ? 16 * sf : 0);
          pin(s, at, row, n == 1 && !(c & 2));
        }
      }
      // Four steps make five dots: at single width the 23 columns take 29 dots, and the gap after
      // them makes 30.
      x += ((c * n + k) % 4 == 1) ? 2 : 1;
    }
  }
  x += n;
  if (s->flags & F_UNDERLINE) underline_marks(s, start_x, x, 32 * sf);
  s->x = x;
}

// Prints the background and leaves the character white, in 12 columns that fill the 30-dot cell so
// that neighbours touch. Half sizes and underlining are not applied.
void print_reverse(nl10_t *s, const uint8_t *gl) {
  const int n = s->size * ((s->flags & (F_DOUBLE | F_DOUBLE_LINE)) ? 2 : 1);
  int x = s->x;
  for (int i = 0; i < 12; i++) {
    const uint8_t right = i + 1 <= 11 ? gl[i + 1] : 0;
    const uint8_t left = (i >= 1 && i <= 11) ? gl[i] : 0;
    for (int k = 0; k < n; k++) {
      for (int bit = 7; bit >= 1; bit--) {
        // A background dot is left out if the glyph has a dot in this column or the one before,
        // since printed dots are wider than a column.
        if ((right | left) & (1 << bit)) continue;
        const int row = (7 - bit) * 4;
        if (i == 7) {
          pin(s, x, row, false);
          pin(s, x, row, true);
        } else {
          pin(s, x, row, i & 1);
        }
      }
      x += ((i * n + k) % 2 == 0) ? 2 : 3;
    }
  }
  s->x = x;
}

// Reverse print exists in draft quality outside standard mode. Super- and subscript in NLQ fall
// back to the draft glyphs of the ROM at pica pitch. Each path moves x on; a byte with no glyph
// leaves it alone.
void print_char(nl10_t *s, uint8_t b) {
  const int g = s->map[b];
  if (g == 255) return;
  if ((s->flags & F_REVERSE) && !(s->flags & F_STANDARD) && !(s->flags & F_NLQ)) {
    print_reverse(s, glyph_draft(s, b, g));
  } else if ((s->flags & F_NLQ) && !(s->flags & (F_SUPER | F_SUB))) {
    print_nlq(s, glyph_nlq(s, b, g));
  } else if (s->flags & F_NLQ) {
    print_draft(s, rom + DRAFT_SIZE * g, s->flags & ~(F_NLQ | F_ELITE | F_CONDENSED));
  } else {
    print_draft(s, glyph_draft(s, b, g), s->flags);
  }
}

// ---------------------------------------------------------------------------------------
// Graphics columns

void graphics_column(nl10_t *s, uint8_t b) {
  // Modes 1 to 6 step by 5, 2.5, 1.25, 3.75, 4.17 and 3.33 dots on average, or 60, 120, 240, 80,
  // 72 and 90 columns an inch. The fractions come from whole steps chosen by the remaining count:
  // mode 4 goes 3, 4, 4, 4, which is 15 dots for four columns.
  const int c = s->gfx_count;
  int step = 5;
  bool six_dots = false, double_cross = false;
  switch (s->gfx_mode) {
    case 1: break;
    case 2:
      step = (c % 2 == 0) ? 3 : 2;
      six_dots = c % 2 == 0;
      break;
    case 3:
      step = (c % 4 == 0) ? 2 : 1;
      six_dots = c % 4 == 0;
      break;
    case 4:
      step = (c % 4 == 0) ? 3 : 4;
      six_dots = c % 4 == 3;
      break;
    case 5:
      step = (c % 6 == 0) ? 5 : 4;
      double_cross = c % 6 == 0;
      break;
    case 6:
      step = (c % 3 == 0) ? 4 : 3;
      six_dots = c % 3 != 2;
      break;
    default: break;
  }
  if (s->gfx_mode >= 1 && s->gfx_mode <= 6) {
    for (int p = 0; p < 8; p++) {
      if (!(b & (0x80 >> p))) continue;
      pin(s, s->x, p * 4, six_dots);
      if (double_cross) pin(s, s->x + 1, p * 4, false);
    }
    s->x += step;
    // The mode ends after exactly the announced number of columns, and the next byte is text or a
    // command again.
    if (--s->gfx_count <= 0) s->gfx_mode = 0;
    return;
  }
  // Commodore graphics: 7 pins, bit 0 at the top.
  const bool inverse = s->gfx_mode == 0xc1;
  // Here gfx_count runs upwards and serves to alternate steps of 3 and 2 dots, twice the density
  // of the other Commodore modes.
  if (s->gfx_mode == 0x82) {
    six_dots = s->gfx_count % 2 == 0;
    step = six_dots ? 3 : 2;
    s->gfx_count++;
  }
  for (int p = 0; p < 7; p++) {
    const bool set = (b >> p) & 1;
    if (set != inverse) pin(s, s->x, p * 4, six_dots);
  }
  s->x += step;
}

bool commodore_graphics(const nl10_t *s) { return s->gfx_mode == 0x81 || s->gfx_mode == 0x82 || s->gfx_mode == 0xc1; }

// ---------------------------------------------------------------------------------------
// Commands

int flag01(uint8_t b) { return b == 1 || b == '1' ? 1 : b == 0 || b == '0' ? 0 : -1; }

// An argument that flag01 does not know comes in as -1 and leaves the flag as it was.
void set_flag(nl10_t *s, unsigned int f, int on) {
  if (on == 1) s->flags |= f;
  if (on == 0) s->flags &= ~f;
}

void putc_byte(unsigned int prnr, nl10_t *s, uint8_t b);

// Corrects a finished download and stores it, logging what it changed. Definitions for codes
// outside 32 to 127 are read to their end but not kept.
void download_check(nl10_t *s) {
  uint8_t *g = s->dl_glyph;
  if (s->dl_size == DRAFT_SIZE) {
    const unsigned int end = g[0] & 0x0f, start = (g[0] >> 4) & 7;
    bool bad = false;
    if (end < 4 || end > 11) {
      log_warning(nl10_log, "Illegal prop-end value: %u\n", end);
      bad = true;
    } else if (end < start + 4) {
      log_warning(nl10_log, "Illegal character width: (s=%u, e=%u)\n", start, end);
      bad = true;
    }
    // Falls back to columns 0 to 10 and keeps the pin shift in bit 7.
    if (bad) g[0] = static_cast<uint8_t>((g[0] & 0x80) | 0x0a);
    for (unsigned int c = 2; c <= 11; c++) {
      // No row may have dots in neighbouring columns. The left column is already corrected, so of
      // three dots in a row the first and third remain: 0x40, 0x40, 0x40 becomes 0x40, 0, 0x40.
      const uint8_t clash = g[c] & g[c - 1];
      for (unsigned int r = 0; r < 8; r++)
        if (clash & (0x80 >> r)) {
          log_warning(nl10_log, "Illegal dot col=%u, row=%u\n", c, r + 1);
          g[c] = static_cast<uint8_t>(g[c] & ~(0x80 >> r));
        }
    }
  } else {
    for (int part = 0; part < 2; part++) {
      // The even and the odd rows are separate passes of the head, so each half is checked by
      // itself.
      uint8_t *cols = g + 1 + 23 * part;
      for (unsigned int c = 1; c < 23; c++) {
        const uint8_t clash = cols[c] & cols[c - 1];
        for (unsigned int r = 0; r < 8; r++)
          if (clash & (0x80 >> r)) {
            log_warning(nl10_log, "Illegal dot col=%u, row=%u\n", c + 1, r + 1);
            cols[c] = static_cast<uint8_t>(cols[c] & ~(0x80 >> r));
          }
      }
    }
  }
  if (s->dl_code >= 32 && s->dl_code < 128) {
    if (s->dl_size == DRAFT_SIZE)
      std::memcpy(s->draft_dl + (s->dl_code - 32) * DRAFT_SIZE, g, DRAFT_SIZE);
    else
      std::memcpy(s->nlq_dl + (s->dl_code - 32) * NLQ_SIZE, g, NLQ_SIZE);
  }
}

// A tab list (ESC B, ESC D): true when it has ended.
bool tab_list(nl10_t *s, int *stops) {
  const int count = s->esc_len - 2;
  const int v = s->esc[s->esc_len - 1];
  // The list ends at the first value that does not rise, which is used up but not stored: 10, 20,
  // 0 sets two stops. A 0 at the start clears them all, and a 41st value ends a list of 40.
  if (count > 40 || (count == 1 && v == 0) || (count > 1 && v <= s->esc[s->esc_len - 2])) {
    const int kept = (count == 1 && v == 0) ? 0 : count - 1;
    for (int i = 0; i < 40; i++) stops[i] = i < kept ? s->esc[2 + i] : 0;
    return true;
  }
  return false;
}

// Goes to the next stop below the current line. If there is none, it feeds to a new page and on to
// the first stop below the top margin; without stops the form feed is all that happens.
void vertical_tab(unsigned int prnr, nl10_t *s) {
  for (int i = 0; i < 40 && s->vtab[i]; i++)
    if (s->vtab[i] > s->line) {
      while (s->line < s->vtab[i]) line_feed(prnr, s);
      return;
    }
  form_feed(prnr, s);
  for (int i = 0; i < 40 && s->vtab[i]; i++)
    if (s->vtab[i] > s->top_margin) {
      while (s->line < s->vtab[i]) line_feed(prnr, s);
      return;
    }
}

// Converts character columns to dots at the pitch in force now, so a later change of pitch does
// not move the margin. In pica, 10 gives 10 * 30 + 16 = 316.
int margin_from(nl10_t *s, uint8_t n) { return static_cast<int>(std::lround(n * space_width(s))) + 16; }

// The escape sequence in the buffer, complete or not: true when it is complete (and done).
bool escape(unsigned int prnr, nl10_t *s) {
  // Runs again from the start for each byte added to the sequence. A case must therefore change
  // nothing before its parameters are there, or the change would happen more than once.
  if (s->esc_len < 2) return false;
  const uint8_t cmd = s->esc[1];
  const uint8_t *p = s->esc + 2;
  const int have = s->esc_len - 2;
  auto need = [&](int n) { return have >= n; };
  switch (cmd) {
    case 10:
      log_warning(nl10_log, "Command 'reverse paper one line' (%i %i) not implemented.", 27, cmd);
      return true;
    case 12:
      log_warning(nl10_log, "Command 'reverse paper to top of page' (%i %i) not implemented.", 27, cmd);
      return true;
    case 15: s->flags |= F_DOUBLE; return true;
    case 16:
      if (!need(2)) return false;
      // A dot address, high byte first, in steps of 5 output dots: 1, 44 is dot 300 and puts the
      // head at 1516.
      s->x = std::min(p[0] * 256 + p[1], 479) * 5 + 16;
      return true;
    case 18:
      if (!(s->flags & F_STANDARD)) {
        s->gfx_mode = 0xc1;
        s->gfx_count = 0;
      }
      return true;
    case 25:
      if (!need(1)) return false;
      log_warning(nl10_log, "Command 'auto-feed mode control' (%i %i %i) not implemented.", 27, cmd, p[0]);
      return true;
    case '!':
      if (!need(1)) return false;
      s->flags &= ~(F_ELITE | F_CONDENSED | F_DOUBLE | F_UNDERLINE);
      if (p[0] & 0x01) s->flags |= F_ELITE;
      if (p[0] & 0x02) s->flags |= F_PROPORTIONAL;
      if (p[0] & 0x04) s->flags |= F_CONDENSED;
      if (p[0] & 0x08) s->flags |= F_EMPHASIZED;
      if (p[0] & 0x10) s->flags |= F_STRIKE;
      if (p[0] & 0x20) s->flags |= F_DOUBLE;
      if (p[0] & 0x80) s->flags |= F_UNDERLINE;
      return true;
    case '%':
      if (!need(2)) return false;
      if (p[1] == 0) set_flag(s, F_DOWNLOAD, flag01(p[0]));
      return true;
    case '&':
      if (!need(3)) return false;
      // Starts a download of one glyph per code from p[1] to p[2]; putc_byte takes the raw bytes
      // that follow. Codes 65 to 66 in draft take 2 * 12 = 24 bytes. The glyph size is fixed by
      // the quality set at this moment.
      s->dl_code = p[1];
      s->dl_last = p[2];
      s->dl_pos = 0;
      s->dl_size = (s->flags & F_NLQ) ? NLQ_SIZE : DRAFT_SIZE;
      if (s->dl_code > s->dl_last) s->dl_code = -1;
      return true;
    case '*': {
      if (!need(3)) return false;
      static const int modes[7] = {1, 2, 2, 3, 4, 5, 6};
      s->gfx_mode = p[0] <= 6 ? modes[p[0]] : 0;
      s->gfx_count = p[1] + 256 * p[2];
      // A count of 0 has to end the mode at once, because putc_byte would otherwise take the next
      // byte as a column.
      if (s->gfx_count == 0) s->gfx_mode = 0;
      return true;
    }
    case '+':
      if (have >= 1 && p[0] == 1) {
        if (!need(2)) return false;
        if (!s->expanding) {
          s->expanding = true;
          // Runs from a copy, as the macro may itself contain a new macro definition. esc_len is
          // cleared first because the commands in the macro are collected in the same buffer.
          const uint8_t copy_len = static_cast<uint8_t>(s->macro_len);
          uint8_t copy[16];
          std::memcpy(copy, s->macro, sizeof copy);
          s->esc_len = 0;
          for (int i = 0; i < copy_len && copy[i] != 30; i++) putc_byte(prnr, s, copy[i]);
          s->expanding = false;
        }
        return true;
      }
      if (have == 0) return false;
      // A definition ends with code 30 or when its 16 bytes are full.
      if (p[have - 1] == 30 || have >= 16) {
        s->macro_len = have;
        std::memcpy(s->macro, p, static_cast<size_t>(have));
        return true;
      }
      return false;
    case '-':
      if (!need(1)) return false;
      set_flag(s, F_UNDERLINE, flag01(p[0]));
      return true;
    case '0': s->spacing = 27; return true;
    case '1': s->spacing = 21; return true;
    case '2': s->spacing = 36; return true;
    case '3':
      if (!need(1)) return false;
      s->spacing = p[0];
      return true;
    case '4': s->flags |= F_ITALIC; return true;
    case '5': s->flags &= ~F_ITALIC; return true;
    case ':':
      if (!need(3)) return false;
      for (int b = 32; b < 128; b++) {
        // Copies the ROM glyphs as currently mapped, so national characters come along. Bytes
        // without a glyph get glyph 0.
        const int g = s->map[b] == 255 ? 0 : s->map[b];
        std::memcpy(s->draft_dl + (b - 32) * DRAFT_SIZE, rom + DRAFT_SIZE * g, DRAFT_SIZE);
        std::memcpy(s->nlq_dl + (b - 32) * NLQ_SIZE, nlq_upright[g], NLQ_SIZE);
      }
      return true;
    case '@': {
      // The paper does not move on a reset, so its position is carried over.
      const int page_row = s->page_row, step = s->step;
      reset_state(s);
      s->page_row = page_row;
      s->step = step;
      return true;
    }
    case 'A':
      if (!need(1)) return false;
      // The argument counts pin distances of 3 units: 12 gives the usual 36.
      s->spacing = 3 * p[0];
      return true;
    case 'B': return tab_list(s, s->vtab);
    case 'C':
      if (!need(1)) return false;
      if (p[0] == 0) {
        if (!need(2)) return false;
        log_warning(nl10_log, "Command 'set page length to n inches' (%i %i %i %i) not implemented.", 27, cmd, p[0],
                    p[1]);
      } else {
        log_warning(nl10_log, "Command 'set page length to n lines' (%i %i %i) not implemented.", 27, cmd, p[0]);
      }
      return true;
    case 'D': return tab_list(s, s->htab);
    case 'E': s->flags |= F_EMPHASIZED; return true;
    case 'F': s->flags &= ~F_EMPHASIZED; return true;
    case 'G': s->flags |= F_STRIKE; return true;
    case 'H': s->flags &= ~F_STRIKE; return true;
    case 'J':
      if (!need(1)) return false;
      // Feeds paper without counting a text line, unlike line_feed.
      line_feed_units(prnr, s, p[0]);
      return true;
    case 'K':
    case 'L':
    case 'Y':
    case 'Z':
      if (!need(2)) return false;
      s->gfx_mode = cmd == 'K' ? 1 : cmd == 'Z' ? 3 : 2;
      s->gfx_count = p[0] + 256 * p[1];
      if (s->gfx_count == 0) s->gfx_mode = 0;
      return true;
    case 'M': s->flags |= F_ELITE; return true;
    case 'P': s->flags &= ~F_ELITE; return true;
    case 'N':
      if (!need(1)) return false;
      s->skip_perf = p[0];
      return true;
    case 'O':
      s->top_margin = 0;
      s->skip_perf = 0;
      return true;
    case 'Q':
      if (!need(1)) return false;
      s->right = std::min(margin_from(s, p[0]), 2416);
      return true;
    case 'R':
      if (!need(1)) return false;
      // Only sets 0 to 7 exist.
      if (p[0] <= 7) {
        s->national = p[0];
        build_map(s);
      }
      return true;
    case 'S':
      if (!need(1)) return false;
      // 0 selects superscript and 1 subscript; each switches the other off.
      if (flag01(p[0]) == 0) s->flags = (s->flags & ~F_SUB) | F_SUPER;
      if (flag01(p[0]) == 1) s->flags = (s->flags & ~F_SUPER) | F_SUB;
      return true;
    case 'T': s->flags &= ~(F_SUPER | F_SUB); return true;
    case 'W':
      if (!need(1)) return false;
      set_flag(s, F_DOUBLE, flag01(p[0]));
      return true;
    case ']':
      if (!need(1)) return false;
      set_flag(s, F_STANDARD, flag01(p[0]));
      build_map(s);
      return true;
    case 'a':
      if (!need(1)) return false;
      log_warning(nl10_log, "Command 'set horizontal alignment' (%i %i %i) not implemented.", 27, cmd, p[0]);
      return true;
    case 'h': {
      if (!need(1)) return false;
      // Each pair is a size and a half: 3 gives the upper half of double size, 5 its lower half.
      static const int sizes[7][2] = {{1, 0}, {2, 0}, {4, 0}, {2, 1}, {4, 1}, {2, 2}, {4, 2}};
      if (p[0] <= 6) {
        s->size = sizes[p[0]][0];
        s->half = sizes[p[0]][1];
      }
      return true;
    }
    case 'l':
      if (!need(1)) return false;
      s->left = std::min(margin_from(s, p[0]), WIDTH - 1);
      return true;
    case 'p':
      if (!need(1)) return false;
      set_flag(s, F_PROPORTIONAL, flag01(p[0]));
      return true;
    case 'r':
      if (!need(1)) return false;
      s->top_margin = p[0];
      return true;
    case 'x':
      if (!need(1)) return false;
      set_flag(s, F_NLQ, flag01(p[0]));
      return true;
    case '~':
      if (!need(1)) return false;
      set_flag(s, F_SLASHED_ZERO, flag01(p[0]));
      build_map(s);
      return true;
    default:
      log_warning(nl10_log, "Unsupported escape-sequence: %i %i", 27, cmd);
      return true;
  }
}

// Graphics modes 0x81 and 0x82 were entered with a spacing of 21, so leaving them brings back the
// 36 for text.
void end_commodore_graphics(nl10_t *s) {
  if (commodore_graphics(s)) {
    s->gfx_mode = 0;
    s->spacing = 36;
  }
}

// The byte as a command: true when it was one (or part of one).
bool command(unsigned int prnr, nl10_t *s, uint8_t b) {
  // Keeps the collected bytes inside the 64-byte buffer if a sequence does not come to an end.
  if (s->esc_len > 59) {
    log_warning(nl10_log, "ESC counter overflow");
    s->esc_len = 0;
  }
  // While a command is open, each byte is added to it, and esc[0] picks the case again. Cases
  // still waiting for parameters return true without clearing esc_len; an unknown first byte is
  // given back as a character.
  s->esc[s->esc_len++] = b;
  const bool standard = s->flags & F_STANDARD;
  bool done = true;
  switch (s->esc[0]) {
    case 0:
    case 7: break;
    case 8:
      if (standard) {
        s->x = std::max(0, s->x - static_cast<int>(space_width(s)));
      } else {
        s->gfx_mode = 0x81;
        s->spacing = 21;
      }
      break;
    case 9:
      if (standard) {
        const double sw = space_width(s);
        for (int i = 0; i < 40 && s->htab[i]; i++) {
          // Takes the first stop to the right of the head; if none lies before the margin, the
          // head stays. From x 166 in pica, stop 8 gives 8 * 30 + 16 = 256.
          const int pos = static_cast<int>(s->htab[i] * sw) + s->left;
          if (pos > s->x && pos < s->right) {
            s->x = pos;
            break;
          }
        }
      } else {
        s->gfx_mode = 0x82;
        s->gfx_count = 0;
        s->spacing = 21;
      }
      break;
    case 10: line_feed(prnr, s); break;
    case 11: vertical_tab(prnr, s); break;
    case 12: form_feed(prnr, s); break;
    case 13:
      // A carriage return feeds the paper as well. Commodore graphics go on across it, so a
      // picture can span several lines.
      line_feed(prnr, s);
      s->column = 0;
      s->x = s->left;
      s->flags &= ~(F_DOUBLE_LINE | F_QUOTE);
      break;
    case 14:
      if (standard) {
        s->flags |= F_DOUBLE_LINE;
      } else {
        s->flags |= F_DOUBLE;
        end_commodore_graphics(s);
      }
      break;
    case 15:
      if (standard) {
        s->flags |= F_CONDENSED;
      } else {
        s->flags &= ~F_DOUBLE;
        end_commodore_graphics(s);
      }
      break;
    case 16:
      if (s->esc_len < 3) return true;
      {
        auto digit = [](uint8_t d) { return d >= '0' && d <= '9' ? d - '0' : 0; };
        // Two digits name a pica column whatever the pitch: '1', '2' gives 12 * 30 + 16 = 376.
        s->x = std::min(digit(s->esc[1]) * 10 + digit(s->esc[2]), 79) * 30 + 16;
      }
      break;
    case 17:
      s->flags |= F_LOWER;
      build_map(s);
      break;
    case 18:
      if (standard)
        s->flags &= ~F_ELITE;
      else
        s->flags |= F_REVERSE;
      break;
    case 19:
      if (!standard) s->top_margin = s->skip_perf = 0;
      break;
    case 20:
      if (standard) s->flags |= F_DOUBLE | F_DOUBLE_LINE;
      break;
    case 26:
      if (s->esc_len < 3) return true;
      // Code 26, a count and a column byte print that column count times; outside Commodore
      // graphics the three bytes have no effect.
      if (commodore_graphics(s) && s->esc[2] >= 128) {
        const int saved = s->gfx_count;
        for (int i = 0; i < s->esc[1]; i++) graphics_column(s, s->esc[2]);
        if (s->gfx_mode != 0x82) s->gfx_count = saved;
      }
      break;
    case 27: done = escape(prnr, s); break;
    case 145:
      s->flags &= ~F_LOWER;
      build_map(s);
      break;
    case 146: s->flags &= ~F_REVERSE; break;
    case 147:
      if (!standard) s->skip_perf = 6;
      break;
    default: s->esc_len = 0; return false;
  }
  if (done) s->esc_len = 0;
  return true;
}

// Prints a control code inside quotes as the text the ROM holds for it, instead of obeying it.
// Code 13 is left out, so a carriage return still ends the line and the quote.
bool quote_expansion(unsigned int prnr, nl10_t *s, uint8_t b) {
  if (s->expanding) return false;
  int entry;
  // Both ranges index one table of two-byte entries: 1 to 31 use 0x428e to 0x42ca, and 128 to 159
  // go on at 0x42cc.
  if (b >= 128 && b <= 159)
    entry = 0x41cc + 2 * b;
  else if (b >= 1 && b <= 31 && b != 13)
    entry = 0x41cc + 192 + 2 * b;
  else
    return false;
  if (entry + 1 >= ROM_SIZE) return false;
  // The entry is a ROM offset, high byte first, with its top bit masked off. 0 means no text, and
  // the text itself runs up to a 255.
  const int offset = ((rom[entry] << 8) | rom[entry + 1]) & 0x7fff;
  if (offset == 0) return false;
  s->expanding = true;
  for (int i = offset; i < ROM_SIZE && rom[i] != 255; i++) putc_byte(prnr, s, rom[i]);
  s->expanding = false;
  return true;
}

// The order of the tests matters: binary data must be taken out before a byte can count as a
// command, and margins and page end are dealt with before a mark is made.
void putc_byte(unsigned int prnr, nl10_t *s, uint8_t b) {
  // A download definition in progress takes its bytes first.
  if (s->dl_code >= 0 && s->esc_len == 0) {
    s->dl_glyph[s->dl_pos++] = b;
    if (s->dl_pos == s->dl_size) {
      download_check(s);
      s->dl_pos = 0;
      if (++s->dl_code > s->dl_last) s->dl_code = -1;
    }
    return;
  }
  // Until the count has run out each byte is a column, even ESC or a carriage return.
  if (s->gfx_mode >= 1 && s->gfx_mode <= 6) {
    graphics_column(s, b);
    return;
  }
  // With a command open, a byte from 128 up may be its parameter, such as the column of code 26,
  // and goes to command instead.
  if (commodore_graphics(s) && b >= 128 && s->esc_len == 0) {
    graphics_column(s, b);
    return;
  }
  if ((s->flags & F_QUOTE) && quote_expansion(prnr, s, b)) return;
  while (s->line <= s->top_margin) line_feed(prnr, s);
  if (s->x < s->left) s->x = s->left;
  // Wraps before printing, so a character is not split at the margin.
  if (s->x + char_width(s, b, false) > s->right) {
    line_feed(prnr, s);
    s->column = 0;
    s->x = s->left;
  }
  // A line spacing of 0 gives no page length to count against.
  const int per_line = s->spacing * 4 / 3;
  if (s->skip_perf > 0 && per_line > 0 && 3168 / per_line - s->skip_perf < s->line) form_feed(prnr, s);
  if (command(prnr, s, b)) return;
  if (b == '"') s->flags ^= F_QUOTE;
  print_char(s, b);
  // Counts bytes without a glyph too; condensed print takes its 17 or 18 dots from this counter.
  s->column++;
}

// ---------------------------------------------------------------------------------------
// The driver record

int nl10_open(unsigned int prnr, unsigned int secondary) {
  if (prnr >= PRINTER_COUNT || state[prnr] == nullptr) return -1;
  nl10_t *s = state[prnr];
  int rc = 0;
  // The output is opened once and then stays open, so several open and close calls print on the
  // same page.
  if (!s->output_open) {
    output_parameter_t param = {.maxcol = WIDTH, .maxrow = PAGE_ROWS, .dpi_x = 300, .dpi_y = 300, .palette = page_palette};
    rc = printer_output_open(prnr, &param);
    s->page_row = 0;
    s->step = 0;
    if (rc >= 0) s->output_open = true;
  }
  // Each open chooses the character set afresh: secondary address 7 for lower case, others for
  // graphics.
  if (secondary == 7)
    s->flags |= F_LOWER;
  else
    s->flags &= ~F_LOWER;
  build_map(s);
  return rc;
}

// The page stays in the printer; drv_nl10_shutdown closes the output.
void nl10_close(unsigned int, unsigned int) {}

int nl10_putc(unsigned int prnr, unsigned int, uint8_t b) {
  if (prnr < PRINTER_COUNT && state[prnr]) putc_byte(prnr, state[prnr], b);
  return 0;
}

// Rows still in the band can receive more dots, so nothing is sent early.
void nl10_flush(unsigned int, unsigned int) {}

void nl10_formfeed(unsigned int prnr) {
  if (prnr < PRINTER_COUNT && state[prnr] && state[prnr]->output_open) form_feed(prnr, state[prnr]);
}

const printer_driver_t nl10_driver = {
    .name = "nl10",
    .open = nl10_open,
    .close = nl10_close,
    .putc = nl10_putc,
    .flush = nl10_flush,
    .formfeed = nl10_formfeed,
};

// Joins the two passes of each NLQ glyph into one 47-byte record. Glyphs 0 to 128 come from ROM
// tables with 24 bytes per glyph; in the second-pass tables the first byte is skipped. The ROM has
// to be loaded before this runs.
void build_nlq_tables() {
  for (int g = 0; g < GLYPHS; g++) {
    if (g <= 128) {
      std::memcpy(nlq_upright[g], rom + 0x0960 + 24 * g, 24);
      std::memcpy(nlq_upright[g] + 24, rom + 0x2191 + 24 * g, 23);
      std::memcpy(nlq_italic[g], rom + 0x1578 + 24 * g, 24);
      std::memcpy(nlq_italic[g] + 24, rom + 0x2da9 + 24 * g, 23);
    } else {
      const uint8_t *d = rom + DRAFT_SIZE * g;
      // The remaining glyphs are made from draft ones: six alternate draft columns are each
      // written to two NLQ columns in both passes, so that strokes have no gaps.
      uint8_t n[NLQ_SIZE] = {};
      n[0] = (d[0] & 0x80) ? 0xff : 0;
      for (int c = 0; c < 6; c++) {
        const uint8_t col = d[1 + 2 * c];
        n[1 + 4 * c] = n[3 + 4 * c] = n[24 + 4 * c] = col;
        if (26 + 4 * c < NLQ_SIZE) n[26 + 4 * c] = col;
      }
      std::memcpy(nlq_upright[g], n, NLQ_SIZE);
      std::memcpy(nlq_italic[g], n, NLQ_SIZE);
    }
  }
}

}  // namespace

int drv_nl10_register(void) { return printer_driver_register(&nl10_driver); }

int drv_nl10_init(void) {
  nl10_log = log_open("NL10");
  for (nl10_t *&s : state) {
    // Memory is allocated on the first run only; a later run keeps downloads and macros and resets
    // the rest.
    if (s == nullptr) {
      s = static_cast<nl10_t *>(mem_calloc(1, sizeof(nl10_t)));
      s->draft_dl = static_cast<uint8_t *>(mem_calloc(96, DRAFT_SIZE));
      s->nlq_dl = static_cast<uint8_t *>(mem_calloc(96, NLQ_SIZE));
    }
    reset_state(s);
    s->output_open = false;
    s->page_row = 0;
    s->step = 0;
  }
  int rc = 0;
  if (systemfile_load_rom("nl10-cbm", rom, ROM_SIZE, ROM_SIZE) < 0) {
    if (printer_driver_chosen(nl10_driver.name))
      log_error(nl10_log, "Could not load NL-10 ROM file '%s'.", "nl10-cbm");
    else
      log_error_quiet(nl10_log, "Could not load NL-10 ROM file '%s'.", "nl10-cbm");
    // An empty ROM gives blank glyphs and no texts for quoted codes.
    std::memset(rom, 0, sizeof(rom));
    rc = -1;
  } else if (std::memcmp(rom + 0x3c7c, "STAR NL-10C VER 1.1", 20) != 0) {
    // The ROM is used all the same.
    log_warning(nl10_log, "Invalid NL-10 ROM file.");
  }
  build_nlq_tables();
  if (page_palette) palette_free(page_palette);
  page_palette = printer_page_palette_create("mps803.opa");
  if (rc == 0) log_message(nl10_log, "Printer driver initialized.");
  return rc;
}

// Works like ESC @: the settings return to their defaults, but the paper stays where it is.
void drv_nl10_reset(void) {
  for (nl10_t *s : state)
    if (s) {
      const int page_row = s->page_row, step = s->step;
      reset_state(s);
      s->page_row = page_row;
      s->step = step;
    }
}

void drv_nl10_shutdown(void) {
  if (page_palette) palette_free(page_palette);
  page_palette = nullptr;
  for (unsigned int prnr = 0; prnr < PRINTER_COUNT; prnr++) {
    nl10_t *s = state[prnr];
    if (!s) continue;
    // The close call of the driver leaves the output open, so it ends here, before the state that
    // records it is freed.
    if (s->output_open) printer_output_close(prnr);
    mem_free(s->draft_dl);
    mem_free(s->nlq_dl);
    mem_free(s);
    state[prnr] = nullptr;
  }
}
