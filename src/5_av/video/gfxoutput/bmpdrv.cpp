// The BMP screenshot writer: 1, 4 or 8 bits per pixel by palette size, rows padded to
// 4 bytes and stored bottom-up, so the picture is packed in memory and written at close.
#include "video/gfxoutput/bmpdrv.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

// Saves a screenshot as an uncompressed BMP. Open writes the header and colour table and hangs a
// bmp_data_t on the screenshot; each write fetches one line of palette indexes through
// convert_line and packs it into the image in memory; close writes that image and releases
// everything. The save function runs these steps in order. Write and close return -1 when the
// screenshot carries no such state, which is how bmp_free leaves it.
struct bmp_data_t {
  FILE *fd;
  char *file_name;
  uint8_t *line;  // one palette index per pixel
  unsigned int line_count;
  unsigned int bpp;
  unsigned int row_bytes;
  uint8_t *image;
};

// Closes the file before a failed one is discarded by name, and frees the name only after that
// use. Works on a half-filled record, because its unused pointers are still null.
void bmp_free(screenshot_t *s, bmp_data_t *d, bool failed) {
  if (d->fd) fclose(d->fd);
  if (failed) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d->image);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

const gfxoutputdrv_t bmp_drv = {
    .name = "BMP",
    .displayname = "BMP screenshot",
    .default_extension = "bmp",
    .open = gfxoutput_bmp_open,
    .close = gfxoutput_bmp_close,
    .write = gfxoutput_bmp_write,
    .save = gfxoutput_bmp_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_bmp_open(screenshot_t *s, const char *filename) {
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  if (n > 256) {
    log_error(LOG_CHANNEL_DEFAULT, "Max 256 colors supported.");
    return -1;
  }
  auto *d = static_cast<bmp_data_t *>(mem_calloc(1, sizeof(bmp_data_t)));
  s->gfxoutputdrv_data = d;
  d->bpp = n <= 2 ? 1 : n <= 16 ? 4 : 8;
  // Rounds the bits up to bytes, then the bytes up to a multiple of 4: width 321 at 4 bits is 1284
  // bits, 161 bytes, padded to 164.
  d->row_bytes = ((s->width * d->bpp + 7) / 8 + 3) & ~3u;
  d->file_name = with_extension(filename, "bmp");
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    // No file was opened, so nothing is discarded: a file already under that name is not this
    // writer's to remove.
    bmp_free(s, d, false);
    return -1;
  }

  // A 14-byte file header, a 40-byte info header and 4 bytes per colour; 16 colours put the pixels
  // at offset 118.
  size_t header_size = 54 + 4 * static_cast<size_t>(n);
  auto *h = static_cast<uint8_t *>(mem_calloc(header_size, 1));
  h[0] = 'B';
  h[1] = 'M';
  le32_store(h + 2, static_cast<uint32_t>(header_size + static_cast<size_t>(d->row_bytes) * s->height));
  le32_store(h + 10, static_cast<uint32_t>(header_size));
  le32_store(h + 14, 40);
  le32_store(h + 18, s->width);
  le32_store(h + 22, s->height);
  le16_store(h + 26, 1);
  le16_store(h + 28, static_cast<uint16_t>(d->bpp));
  // Converts dots per inch to dots per metre, as an inch is 0.0254 m: 96 dpi gives 480000 / 127 =
  // 3779.
  le32_store(h + 38, s->dpi_x * 5000 / 127);
  le32_store(h + 42, s->dpi_y * 5000 / 127);
  le32_store(h + 46, n);
  le32_store(h + 50, n);
  // Colour table entries are stored blue, green, red; the fourth byte stays 0.
  for (unsigned int i = 0; i < n; i++) {
    h[54 + 4 * i] = s->palette->entries[i].blue;
    h[55 + 4 * i] = s->palette->entries[i].green;
    h[56 + 4 * i] = s->palette->entries[i].red;
  }
  bool ok = fwrite(h, 1, header_size, d->fd) == header_size;
  mem_free(h);
  if (!ok) {
    bmp_free(s, d, true);
    return -1;
  }
  d->line = static_cast<uint8_t *>(mem_calloc(s->width ? s->width : 1, 1));
  size_t image_size = static_cast<size_t>(d->row_bytes) * s->height;
  d->image = static_cast<uint8_t *>(mem_calloc(image_size ? image_size : 1, 1));
  return 0;
}

int gfxoutput_bmp_write(screenshot_t *s) {
  auto *d = static_cast<bmp_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_PALETTE);
  uint8_t *row = d->image + static_cast<size_t>(s->height - 1 - d->line_count) * d->row_bytes;
  for (unsigned int i = 0; i < s->width; i++) {
    uint8_t p = d->line[i];
    switch (d->bpp) {
      case 8: row[i] = p; break;
      // The even pixel takes the high half of the byte, so indexes 3 and 10 give 0x3A. The OR
      // relies on the image having been zeroed at open.
      case 4: row[i / 2] |= static_cast<uint8_t>((p & 0xf) << ((i & 1) ? 0 : 4)); break;
      default:
        // The leftmost pixel is the top bit, and an index other than 0 counts as 1.
        if (p) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i & 7));
        break;
    }
  }
  d->line_count++;
  return 0;
}

int gfxoutput_bmp_close(screenshot_t *s) {
  auto *d = static_cast<bmp_data_t *>(s->gfxoutputdrv_data);
  if (!d) return -1;
  size_t image_size = static_cast<size_t>(d->row_bytes) * s->height;
  // The full image is written however many lines were delivered; missing ones are rows of index 0.
  bool ok = fwrite(d->image, 1, image_size, d->fd) == image_size;
  // A write error shows up at the latest when the buffered data leaves at fclose.
  if (fclose(d->fd) != 0) ok = false;
  // Keeps bmp_free from closing the stream a second time.
  d->fd = nullptr;
  bmp_free(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_bmp_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_bmp_open(s, filename) < 0) return -1;
  // The results can be ignored: write fails only without state or past the last line, and neither
  // happens here. File errors surface in close.
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_bmp_write(s);
  return gfxoutput_bmp_close(s);
}

int gfxoutput_register_bmp(void) { return gfxoutput_register_driver(&bmp_drv); }
