// The PPM screenshot writer: plain "P3" text, one "r g b" line per pixel.
#include "video/gfxoutput/ppmdrv.hpp"

#include <cstdio>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/screenshot.hpp"

namespace {

// Writes a screenshot as a text PPM file, with its state hung on the screenshot between calls.
// Open prints the header, each write fetches the next row as RGB bytes and prints its pixels, and
// close decides whether the file is kept. A failed print is remembered in this structure, so save
// can ignore the result of single rows and rely on close.
struct ppm_data_t {
  FILE *fd;
  char *file_name;
  uint8_t *line;  // 3 bytes per pixel
  unsigned int line_count;
  bool failed;
};

// Discards the file only when asked to; a file that could not be opened is released with failed
// unset.
void ppm_free(screenshot_t *s, ppm_data_t *d, bool failed) {
  if (d->fd) fclose(d->fd);
  if (failed) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

const gfxoutputdrv_t ppm_drv = {
    .name = "PPM",
    .displayname = "PPM screenshot",
    .default_extension = "ppm",
    .open = gfxoutput_ppm_open,
    .close = gfxoutput_ppm_close,
    .write = gfxoutput_ppm_write,
    .save = gfxoutput_ppm_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_ppm_open(screenshot_t *s, const char *filename) {
  auto *d = static_cast<ppm_data_t *>(mem_calloc(1, sizeof(ppm_data_t)));
  s->gfxoutputdrv_data = d;
  d->file_name = with_extension(filename, "ppm");
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    ppm_free(s, d, false);
    return -1;
  }
  if (fprintf(d->fd, "P3\n# OKRA generated PPM screenshot\n%u %u\n255\n", s->width, s->height) < 0) {
    ppm_free(s, d, true);
    return -1;
  }
  d->line = static_cast<uint8_t *>(mem_calloc(3 * static_cast<size_t>(s->width) + 1, 1));
  return 0;
}

int gfxoutput_ppm_write(screenshot_t *s) {
  auto *d = static_cast<ppm_data_t *>(s->gfxoutputdrv_data);
  // Refuses rows past the picture's height, as the header has already fixed the size.
  if (!d || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_RGB24);
  d->line_count++;
  for (unsigned int i = 0; i < s->width; i++) {
    if (fprintf(d->fd, "%3d %3d %3d\n", d->line[3 * i], d->line[3 * i + 1], d->line[3 * i + 2]) < 0) {
      d->failed = true;
      return -1;
    }
  }
  return 0;
}

int gfxoutput_ppm_close(screenshot_t *s) {
  auto *d = static_cast<ppm_data_t *>(s->gfxoutputdrv_data);
  if (!d) return -1;
  bool ok = !d->failed && !ferror(d->fd);
  // Output is buffered, so a full disk may show up only when fclose flushes the rest; its result
  // therefore counts too.
  if (fclose(d->fd) != 0) ok = false;
  d->fd = nullptr;
  ppm_free(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_ppm_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_ppm_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_ppm_write(s);
  return gfxoutput_ppm_close(s);
}

int gfxoutput_register_ppm(void) { return gfxoutput_register_driver(&ppm_drv); }
