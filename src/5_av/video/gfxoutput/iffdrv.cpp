// The IFF ILBM screenshot writer: eight uncompressed bit planes per line.
#include "video/gfxoutput/iffdrv.hpp"

#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

// Saves a screenshot as an IFF ILBM file, line by line. Open writes all chunk headers at once,
// with sizes computed from the picture's dimensions, so the file is never revisited. Each write
// then fetches a line of palette indexes through convert_line, splits it into eight bit planes and
// appends them to the file. A failed write sets a flag in the state kept on the screenshot, and
// close turns that flag into its result and discards the file.
struct iff_data_t {
  FILE *fd;
  char *file_name;
  uint8_t *line;
  uint8_t *plane_row;  // 8 plane rows of one line
  unsigned int row_bytes;  // per plane row: whole 16-bit words
  unsigned int line_count;
  bool failed;
};

// Order matters: the stream is closed, then a failed file is discarded by name, and only then is
// the name freed.
void iff_free(screenshot_t *s, iff_data_t *d, bool failed) {
  if (d->fd) fclose(d->fd);
  if (failed) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d->plane_row);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

const gfxoutputdrv_t iff_drv = {
    .name = "IFF",
    .displayname = "IFF screenshot",
    .default_extension = "iff",
    .open = gfxoutput_iff_open,
    .close = gfxoutput_iff_close,
    .write = gfxoutput_iff_write,
    .save = gfxoutput_iff_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_iff_open(screenshot_t *s, const char *filename) {
  if (s->palette && s->palette->num_entries > 256) {
    log_error(LOG_CHANNEL_DEFAULT, "Max 256 colors supported.");
    return -1;
  }
  auto *d = static_cast<iff_data_t *>(mem_calloc(1, sizeof(iff_data_t)));
  s->gfxoutputdrv_data = d;
  // Rounds up to whole 16-bit words: 320 pixels take 40 bytes, 321 take 42.
  d->row_bytes = 2 * ((s->width + 15) / 16);
  d->file_name = with_extension(filename, "iff");
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    iff_free(s, d, false);
    return -1;
  }
  // For 320 x 200 this is 8 * 40 * 200 = 64000 bytes.
  uint32_t body = 8 * d->row_bytes * s->height;
  // Everything before the pixels: 12 bytes of FORM, 28 of BMHD, 776 of CMAP, 12 of CAMG and the
  // 8-byte BODY header. Fields not set below stay 0.
  uint8_t h[836] = {};
  std::memcpy(h, "FORM", 4);
  // The FORM size leaves out its own 8-byte header, so 836 - 8 = 828 plus the body. IFF numbers
  // are big-endian.
  be32_store(h + 4, 828 + body);
  std::memcpy(h + 8, "ILBM", 4);
  std::memcpy(h + 12, "BMHD", 4);
  be32_store(h + 16, 20);
  be16_store(h + 20, static_cast<uint16_t>(s->width));
  be16_store(h + 22, static_cast<uint16_t>(s->height));
  h[28] = 8;  // planes; masking, compression, pad, transparent colour, aspects stay 0
  be16_store(h + 36, static_cast<uint16_t>(s->width));
  be16_store(h + 38, static_cast<uint16_t>(s->height));
  std::memcpy(h + 40, "CMAP", 4);
  // Room for 256 colours of 3 bytes whatever the palette's size, which keeps the later offsets
  // fixed; unused colours are black.
  be32_store(h + 44, 768);
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  for (unsigned int i = 0; i < n; i++) {
    h[48 + 3 * i] = s->palette->entries[i].red;
    h[49 + 3 * i] = s->palette->entries[i].green;
    h[50 + 3 * i] = s->palette->entries[i].blue;
  }
  std::memcpy(h + 816, "CAMG", 4);
  be32_store(h + 820, 4);
  std::memcpy(h + 828, "BODY", 4);
  be32_store(h + 832, body);
  if (fwrite(h, 1, sizeof h, d->fd) != sizeof h) {
    iff_free(s, d, true);
    return -1;
  }
  d->line = static_cast<uint8_t *>(mem_calloc(s->width ? s->width : 1, 1));
  // The extra byte keeps the allocation from being empty when the width is 0.
  d->plane_row = static_cast<uint8_t *>(mem_calloc(8 * static_cast<size_t>(d->row_bytes) + 1, 1));
  return 0;
}

int gfxoutput_iff_write(screenshot_t *s) {
  auto *d = static_cast<iff_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_PALETTE);
  // Counted before the file write, so a line that fails is not offered again.
  d->line_count++;
  // The loop below only sets bits, so those of the previous line must be cleared first.
  std::memset(d->plane_row, 0, 8 * static_cast<size_t>(d->row_bytes));
  // Plane p collects bit p of each index, lowest first: index 5 sets its pixel in planes 0 and 2.
  // Pixel 9 sits in byte 1 of a plane row under mask 0x40.
  for (unsigned int plane = 0; plane < 8; plane++) {
    uint8_t *row = d->plane_row + plane * d->row_bytes;
    uint8_t mask = static_cast<uint8_t>(1u << plane);
    for (unsigned int i = 0; i < s->width; i++)
      if (d->line[i] & mask) row[i / 8] |= static_cast<uint8_t>(0x80 >> (i & 7));
  }
  size_t bytes = 8 * static_cast<size_t>(d->row_bytes);
  if (fwrite(d->plane_row, 1, bytes, d->fd) != bytes) {
    // Remembered for close, because gfxoutput_iff_save ignores the results of single lines.
    d->failed = true;
    return -1;
  }
  return 0;
}

int gfxoutput_iff_close(screenshot_t *s) {
  auto *d = static_cast<iff_data_t *>(s->gfxoutputdrv_data);
  if (!d) return -1;
  bool ok = !d->failed;
  // Buffered data may reach the disk only now, so a failing fclose also counts as a failed save.
  if (fclose(d->fd) != 0) ok = false;
  // Keeps iff_free from closing the stream again.
  d->fd = nullptr;
  iff_free(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_iff_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_iff_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_iff_write(s);
  return gfxoutput_iff_close(s);
}

int gfxoutput_register_iff(void) { return gfxoutput_register_driver(&iff_drv); }
