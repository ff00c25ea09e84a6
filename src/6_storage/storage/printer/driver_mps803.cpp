// The "mps803" printer driver: what a Commodore MPS-803 prints. Characters come from the
// printer's character ROM in a 6 x 7 cell; bit-image columns, repetition, positioning,
// double width and reverse; 480 dots a line, each finished line sent to the output as 7
// dot rows (and 3 blank rows after text).
#include <cstring>

#include "base/log.hpp"
#include "core/serial.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer_internal.hpp"
#include "video/palette.hpp"

namespace {

// Builds each print line as a grid of dots and sends it on as rows of '*' and ' '. Bytes enter
// through mps_putc and interpret, which takes each one as an awaited parameter, an image column, a
// code or a character, depending on the mode bits left by earlier bytes. Characters and image
// columns fill the grid from the current column on, and print_line sends and clears it. Each
// printer has its own state; drv_mps803_init clears them all and loads the shared charset, so it
// has to come before printing.
constexpr unsigned int LINE_DOTS = 480;
constexpr unsigned int ROWS = 7;
constexpr int ROM_SIZE = 512 * 7;

constexpr unsigned int MODE_REVERSE = 0x01;
constexpr unsigned int MODE_SECOND_HALF = 0x02;
constexpr unsigned int MODE_BIT_IMAGE = 0x04;
constexpr unsigned int MODE_DOUBLE = 0x08;
constexpr unsigned int MODE_REPEAT = 0x10;
constexpr unsigned int MODE_ESCAPE = 0x20;

struct mps_state_t {
  uint8_t line[LINE_DOTS][ROWS];
  unsigned int gfx_count;
  unsigned int repeat;
  unsigned int column;
  // Position bytes still to come after code 16, from 2 down to 0. Until it is 0, interpret takes
  // whatever arrives as a position.
  unsigned int position_expected;
  uint8_t position[2];
  unsigned int mode;
};

uint8_t charset[ROM_SIZE];
palette_t *page_palette;
log_channel_t mps_log = LOG_CHANNEL_DEFAULT;
mps_state_t state[PRINTER_COUNT];

// Dots outside the line are dropped: a double-width character, a far dot address or a
// repeat can reach past column 479.
void set_column(mps_state_t *s, unsigned int column, uint8_t dots7) {
  if (column >= LINE_DOTS) return;
  for (unsigned int r = 0; r < ROWS; r++) s->line[column][r] = (dots7 >> (6 - r)) & 1;
}

void print_line(unsigned int prnr) {
  mps_state_t *s = &state[prnr];
  uint8_t row[LINE_DOTS + 1];
  row[LINE_DOTS] = 10;
  for (unsigned int r = 0; r < ROWS; r++) {
    for (unsigned int c = 0; c < LINE_DOTS; c++) row[c] = s->line[c][r] ? '*' : ' ';
    for (uint8_t b : row) printer_output_putc(prnr, b);
  }
  // Three blank rows bring a text line to ten rows; image lines get none, so pictures join up from
  // line to line.
  if (!(s->mode & MODE_BIT_IMAGE))
    for (int i = 0; i < 3; i++) printer_output_putc(prnr, 10);
  s->column = 0;
  std::memset(s->line, 0, sizeof(s->line));
}

// Repeats the columns of the image that ends here. With gfx_count 3, column 10 and repeat 4,
// columns 7 to 9 are copied four more times, into 10 to 21. Copying stops at the end of the line.
void end_bit_image(mps_state_t *s) {
  if (s->mode & MODE_BIT_IMAGE) {
    const unsigned int count = s->gfx_count < s->column ? s->gfx_count : s->column;
    const unsigned int from = s->column - count;
    for (unsigned int n = 0; n < s->repeat && count > 0; n++) {
      for (unsigned int i = 0; i < count && s->column < LINE_DOTS; i++) {
        std::memcpy(s->line[s->column], s->line[from + i], ROWS);
        s->column++;
      }
    }
  }
  s->mode &= ~MODE_BIT_IMAGE;
}

void print_char(mps_state_t *s, unsigned int c) {
  // A glyph is 7 bytes, one per row, and bit 7 is the leftmost of its 6 dots.
  const uint8_t *glyph = charset + (c & 511) * 7;
  const bool reverse = s->mode & MODE_REVERSE;
  const unsigned int width = s->mode & MODE_DOUBLE ? 2 : 1;
  for (unsigned int x = 0; x < 6; x++) {
    for (unsigned int copy = 0; copy < width; copy++) {
      const unsigned int column = s->column + x * width + copy;
      if (column >= LINE_DOTS) continue;
      for (unsigned int r = 0; r < ROWS; r++) {
        uint8_t dot = (glyph[r] >> (7 - x)) & 1;
        if (reverse) dot ^= 1;
        s->line[column][r] = dot;
      }
    }
  }
  s->column += 6 * width;
  // Column 480 marks a full line, which interpret prints when the next byte arrives.
  if (s->column > LINE_DOTS) s->column = LINE_DOTS;
}

unsigned int digit(uint8_t b) { return b >= '0' && b <= '9' ? b - '0' : 0; }

void interpret(unsigned int prnr, uint8_t b) {
  mps_state_t *s = &state[prnr];
  if (s->column >= LINE_DOTS) print_line(prnr);
  if (s->position_expected) {
    s->position[2 - s->position_expected] = b;
    if (--s->position_expected == 0) {
      // After ESC the two bytes are a dot address: 1, 44 gives column 300. Without it they are the
      // digits of a character column: '1', '2' gives 12 * 6 = 72.
      unsigned int column = s->mode & MODE_ESCAPE ? s->position[0] * 256u + s->position[1]
                                                   : (digit(s->position[0]) * 10 + digit(s->position[1])) * 6;
      s->column = column > LINE_DOTS ? LINE_DOTS : column;
      s->mode &= ~MODE_ESCAPE;
    }
    return;
  }
  // ESC has an effect only if 16 follows directly.
  if ((s->mode & MODE_ESCAPE) && b != 16) s->mode &= ~MODE_ESCAPE;
  // The byte after 26 is a count whatever its value, so a 13 here does not end the line.
  if (s->mode & MODE_REPEAT) {
    s->repeat = b;
    s->mode &= ~MODE_REPEAT;
    return;
  }
  // Comes before the codes below, so in an image 145 and 146 are dots, while codes under 128 still
  // act as commands.
  if ((s->mode & MODE_BIT_IMAGE) && b >= 128) {
    set_column(s, s->column, b);
    if (s->column < LINE_DOTS) s->column++;
    s->gfx_count++;
    return;
  }
  switch (b) {
    case 8:
      s->mode |= MODE_BIT_IMAGE;
      s->gfx_count = 0;
      break;
    case 10: print_line(prnr); break;
    case 13:
      s->column = 0;
      s->mode &= ~MODE_SECOND_HALF;
      print_line(prnr);
      break;
    case 14:
      s->mode |= MODE_DOUBLE;
      end_bit_image(s);
      break;
    case 15:
      s->mode &= ~MODE_DOUBLE;
      end_bit_image(s);
      break;
    case 16: s->position_expected = 2; break;
    case 17: s->mode &= ~MODE_SECOND_HALF; break;
    case 18: s->mode |= MODE_REVERSE; break;
    case 26:
      s->mode |= MODE_REPEAT;
      s->repeat = 0;
      s->gfx_count = 0;
      break;
    case 27: s->mode |= MODE_ESCAPE; break;
    case 145: s->mode |= MODE_SECOND_HALF; break;
    case 146: s->mode &= ~MODE_REVERSE; break;
    default:
      if (!(s->mode & MODE_BIT_IMAGE)) print_char(s, b + (s->mode & MODE_SECOND_HALF ? 256u : 0u));
      break;
  }
}

int mps_open(unsigned int prnr, unsigned int secondary) {
  if (prnr >= PRINTER_COUNT) return -1;
  // Secondary address 7 selects the second half of the charset, as code 145 does.
  if (secondary == 7) state[prnr].mode |= MODE_SECOND_HALF;
  output_parameter_t param = {.maxcol = LINE_DOTS, .maxrow = 594, .dpi_x = 72, .dpi_y = 72, .palette = page_palette};
  return printer_output_open(prnr, &param);
}

void mps_close(unsigned int prnr, unsigned int) { printer_output_close(prnr); }

int mps_putc(unsigned int prnr, unsigned int, uint8_t b) {
  if (prnr < PRINTER_COUNT) interpret(prnr, b);
  return 0;
}

void mps_flush(unsigned int prnr, unsigned int) { printer_output_flush(prnr); }
void mps_formfeed(unsigned int) {}

const printer_driver_t mps803_driver = {
    .name = "mps803",
    .open = mps_open,
    .close = mps_close,
    .putc = mps_putc,
    .flush = mps_flush,
    .formfeed = mps_formfeed,
};

}  // namespace

int drv_mps803_register(void) { return printer_driver_register(&mps803_driver); }

int drv_mps803_init(void) {
  mps_log = log_open("MPS-803");
  std::memset(state, 0, sizeof(state));
  int rc = 0;
  if (systemfile_load_rom("mps803", charset, ROM_SIZE, ROM_SIZE) < 0) {
    // With an empty charset, normal text comes out blank; bit images do not need the ROM.
    std::memset(charset, 0, sizeof(charset));
    if (printer_driver_chosen(mps803_driver.name))
      log_error(mps_log, "Could not load MPS-803 charset '%s'.", "mps803");
    else
      log_error_quiet(mps_log, "Could not load MPS-803 charset '%s'.", "mps803");
    rc = -1;
  }
  // Lets the function run again without losing the earlier palette.
  if (page_palette) palette_free(page_palette);
  page_palette = printer_page_palette_create("mps803.opa");
  return rc;
}

void drv_mps803_shutdown(void) {
  if (page_palette) palette_free(page_palette);
  page_palette = nullptr;
}
