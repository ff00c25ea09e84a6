// The PCX screenshot writer: 8 bits per pixel, each line run-length coded by itself,
// the palette after the picture.
#include "video/gfxoutput/pcxdrv.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

// Writes a screenshot as a PCX file, with its state hung on the screenshot between calls. Open
// stores the header and allocates the line buffers, each write fetches the next row as palette
// indices and run-length codes it, and close appends the palette. A failed row write is only
// remembered here, and close then discards the file and reports the error. Save runs the whole
// sequence and so can ignore the result of single rows.
struct pcx_data_t {
  FILE *fd;
  char *file_name;
  uint8_t *line;
  uint8_t *coded;  // twice the width: the longest a coded line can get
  unsigned int line_count;
  bool failed;  // a write went wrong: close reports it
};

// The caller closes the file itself when it needs the result of fclose, and clears fd so that it
// is not closed twice here.
void pcx_free(screenshot_t *s, pcx_data_t *d, bool failed) {
  if (d->fd) fclose(d->fd);
  if (failed) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d->coded);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

// Appends one run at out[n] and returns the new length; a count of 0 adds nothing. Three bytes of
// 5 become c3 05.
size_t emit_run(uint8_t *out, size_t n, unsigned int count, uint8_t value) {
  if (count > 1) {
    out[n++] = static_cast<uint8_t>(0xc0 + count);
    out[n++] = value;
  } else if (count == 1) {
    // Bytes from c0 up would read as a run count, so a single c8 is stored as c1 c8.
    if (value >= 0xc0) out[n++] = 0xc1;
    out[n++] = value;
  }
  return n;
}

const gfxoutputdrv_t pcx_drv = {
    .name = "PCX",
    .displayname = "PCX screenshot",
    .default_extension = "pcx",
    .open = gfxoutput_pcx_open,
    .close = gfxoutput_pcx_close,
    .write = gfxoutput_pcx_write,
    .save = gfxoutput_pcx_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_pcx_open(screenshot_t *s, const char *filename) {
  if (s->palette && s->palette->num_entries > 256) {
    log_error(LOG_CHANNEL_DEFAULT, "Max 256 colors supported.");
    return -1;
  }
  auto *d = static_cast<pcx_data_t *>(mem_calloc(1, sizeof(pcx_data_t)));
  s->gfxoutputdrv_data = d;
  d->file_name = with_extension(filename, "pcx");
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    pcx_free(s, d, false);
    return -1;
  }
  uint8_t h[128] = {};
  h[0] = 0x0a;
  h[1] = 5;
  h[2] = 1;
  h[3] = 8;
  // The header holds the last column and row, not the size: 320 by 200 gives 319 and 199.
  le16_store(h + 8, static_cast<uint16_t>(s->width - 1));
  le16_store(h + 10, static_cast<uint16_t>(s->height - 1));
  le16_store(h + 12, 100);
  le16_store(h + 14, 100);
  h[65] = 1;
  le16_store(h + 66, static_cast<uint16_t>(s->width));
  if (fwrite(h, 1, sizeof h, d->fd) != sizeof h) {
    pcx_free(s, d, true);
    return -1;
  }
  d->line = static_cast<uint8_t *>(mem_calloc(s->width ? s->width : 1, 1));
  d->coded = static_cast<uint8_t *>(mem_calloc(2 * static_cast<size_t>(s->width) + 2, 1));
  return 0;
}

int gfxoutput_pcx_write(screenshot_t *s) {
  auto *d = static_cast<pcx_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_PALETTE);
  d->line_count++;
  if (s->width == 0) return 0;
  size_t n = 0;
  uint8_t current = d->line[0];
  unsigned int count = 1;
  for (unsigned int i = 1; i < s->width; i++) {
    if (d->line[i] == current) {
      // A run count has six bits, so 63 is the most one pair can hold. A row of 65 equal pixels
      // becomes ff and the value, then c2 and the value.
      if (++count == 63) {
        d->coded[n++] = 0xff;
        d->coded[n++] = current;
        count = 0;
      }
    } else {
      n = emit_run(d->coded, n, count, current);
      current = d->line[i];
      count = 1;
    }
  }
  n = emit_run(d->coded, n, count, current);
  if (fwrite(d->coded, 1, n, d->fd) != n) {
    d->failed = true;
    return -1;
  }
  return 0;
}

int gfxoutput_pcx_close(screenshot_t *s) {
  auto *d = static_cast<pcx_data_t *>(s->gfxoutputdrv_data);
  if (!d) return -1;
  uint8_t pal[769] = {};
  pal[0] = 0x0c;
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  // The palette block has a fixed size, so entries beyond the palette's own count stay black.
  for (unsigned int i = 0; i < n && i < 256; i++) {
    pal[1 + 3 * i] = s->palette->entries[i].red;
    pal[2 + 3 * i] = s->palette->entries[i].green;
    pal[3 + 3 * i] = s->palette->entries[i].blue;
  }
  bool ok = !d->failed && fwrite(pal, 1, sizeof pal, d->fd) == sizeof pal;
  if (fclose(d->fd) != 0) ok = false;
  d->fd = nullptr;
  pcx_free(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_pcx_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_pcx_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_pcx_write(s);
  return gfxoutput_pcx_close(s);
}

int gfxoutput_register_pcx(void) { return gfxoutput_register_driver(&pcx_drv); }
