// The "graphics" printer output: dot lines ('*' ink, anything else paper, each ended by a
// newline byte) collected into pages, each page saved through the BMP screenshot writer
// under the text device's name (or "prngfx") plus a two-digit page number.
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "storage/printer/printer_internal.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

struct graphics_page_t {
  const gfxoutputdrv_t *driver;
  screenshot_t screenshot;
  uint8_t *line;
  char *file_name;
  bool page_open;
  unsigned int column;
  unsigned int lines;
  palette_t *own_palette;  // when the driver gave none
};

graphics_page_t pages[PRINTER_COUNT];

graphics_page_t *page_of_screenshot(screenshot_t *s) {
  for (graphics_page_t &p : pages)
    if (&p.screenshot == s) return &p;
  return nullptr;
}

void convert_line(screenshot_t *s, uint8_t *data, int, int mode) {
  graphics_page_t *p = page_of_screenshot(s);
  if (p == nullptr || p->line == nullptr) return;
  const palette_t *pal = s->palette;
  switch (mode) {
    case SCREENSHOT_MODE_PALETTE:
      for (unsigned int i = 0; i < s->width; i++) data[i] = p->line[i] == '*' ? 0 : 1;
      break;
    case SCREENSHOT_MODE_RGB32:
      for (unsigned int i = 0; i < s->width; i++) {
        const palette_entry_t &e = pal->entries[p->line[i] == '*' ? 0 : 1];
        data[i * 4] = e.red;
        data[i * 4 + 1] = e.green;
        data[i * 4 + 2] = e.blue;
        data[i * 4 + 3] = 0;
      }
      break;
    default: log_error(LOG_CHANNEL_NONE, "Invalid mode %i.", mode); break;
  }
}

void blank_line(graphics_page_t *p) { std::memset(p->line, ' ', p->screenshot.width); }

// The next page number: the last two characters count up.
void next_page_name(char *name) {
  const size_t n = std::strlen(name);
  if (n < 2) return;
  char *tens = name + n - 2, *units = name + n - 1;
  if (++*units > '9') {
    *units = '0';
    if (++*tens > '9') *tens = '0';
  }
}

void write_line(graphics_page_t *p) {
  if (p->driver->write(&p->screenshot) < 0) return;
  blank_line(p);
  p->column = 0;
  if (++p->lines >= p->screenshot.height) {
    p->driver->close(&p->screenshot);
    p->page_open = false;
  }
}

void free_page(graphics_page_t *p) {
  mem_free(p->line);
  p->line = nullptr;
  mem_free(p->file_name);
  p->file_name = nullptr;
  if (p->own_palette) palette_free(p->own_palette);
  p->own_palette = nullptr;
  p->driver = nullptr;
}

void graphics_close(unsigned int prnr);

int graphics_open(unsigned int prnr, output_parameter_t *param) {
  if (prnr >= PRINTER_COUNT || param == nullptr) return -1;
  graphics_page_t *p = &pages[prnr];
  if (p->driver) graphics_close(prnr);
  if (param->maxcol == 0 || param->maxrow == 0) return -1;
  p->driver = gfxoutput_find_driver("BMP");
  if (p->driver == nullptr) return -1;
  const char *base = output_text_device_name(prnr);
  if (base == nullptr || base[0] == '\0') base = "prngfx";
  p->file_name = mem_sprintf("%s00", base);
  std::memset(&p->screenshot, 0, sizeof(p->screenshot));
  p->screenshot.width = param->maxcol;
  p->screenshot.height = param->maxrow;
  p->screenshot.dpi_x = param->dpi_x;
  p->screenshot.dpi_y = param->dpi_y;
  // A driver without colours (ascii, or a dot driver whose palette file is missing) gets
  // black ink on white paper: the writer needs a palette to choose its depth.
  p->screenshot.palette = param->palette;
  if (p->screenshot.palette == nullptr) {
    p->own_palette = printer_page_palette_create(nullptr);
    p->screenshot.palette = p->own_palette;
  }
  p->screenshot.convert_line = convert_line;
  p->line = static_cast<uint8_t *>(mem_alloc(param->maxcol));
  blank_line(p);
  p->column = 0;
  p->lines = 0;
  p->page_open = false;
  return 0;
}

void graphics_close(unsigned int prnr) {
  if (prnr >= PRINTER_COUNT) return;
  graphics_page_t *p = &pages[prnr];
  if (p->driver == nullptr) return;
  if (p->page_open) {
    // The current line, then blank lines to the end of the page.
    while (p->page_open) {
      const unsigned int before = p->lines;
      write_line(p);
      if (p->lines == before) break;  // the writer gave up
    }
    if (p->page_open) {
      p->driver->close(&p->screenshot);
      p->page_open = false;
    }
  }
  free_page(p);
}

int graphics_putc(unsigned int prnr, uint8_t b) {
  if (prnr >= PRINTER_COUNT) return -1;
  graphics_page_t *p = &pages[prnr];
  if (p->driver == nullptr) return -1;
  if (b != 10) {
    p->line[p->column] = b;
    if (p->column < p->screenshot.width - 1) p->column++;
    return 0;
  }
  if (!p->page_open) {
    next_page_name(p->file_name);
    if (p->driver->open(&p->screenshot, p->file_name) < 0) return -1;
    p->page_open = true;
    p->column = 0;
    p->lines = 0;
  }
  write_line(p);
  return 0;
}

int graphics_flush(unsigned int) { return 0; }

const printer_output_t graphics_output = {
    .name = "graphics",
    .open = graphics_open,
    .close = graphics_close,
    .putc = graphics_putc,
    .flush = graphics_flush,
};

}  // namespace

int output_graphics_register(void) { return printer_output_register(&graphics_output); }

void output_graphics_init(void) {
  for (graphics_page_t &p : pages) {
    free_page(&p);
    p = graphics_page_t{};
  }
}

void output_graphics_reset(void) {}

void output_graphics_release(void) {
  for (unsigned int prnr = 0; prnr < PRINTER_COUNT; prnr++) graphics_close(prnr);
}
