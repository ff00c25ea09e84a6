// The GIF screenshot writer: a GIF87a file of palette indexes through giflib, with the
// palette as the global colour map and one image of the whole picture.
//
// The colour-map object is a single object, so one GIF file is written at a time.
// giflib's maps come only in power-of-two sizes; a palette of another size gets the
// next larger map, its extra entries black.
#include "video/gfxoutput/gifdrv.hpp"

#include <gif_lib.h>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

struct gif_data_t {
  GifFileType *gif;
  char *file_name;
  uint8_t *line;  // one palette index per pixel
  unsigned int line_count;
  bool failed;
};

ColorMapObject *gif_colors = nullptr;

void gif_release(screenshot_t *s, gif_data_t *d, bool failed) {
  if (d->gif) {
    int err = 0;
    if (EGifCloseFile(d->gif, &err) == GIF_ERROR) failed = true;
    d->gif = nullptr;
  }
  if (failed) gfxoutput_discard_file(d->file_name);
  if (gif_colors) GifFreeMapObject(gif_colors);
  gif_colors = nullptr;
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

const gfxoutputdrv_t gif_drv = {
    .name = "GIF",
    .displayname = "GIF screenshot",
    .default_extension = "gif",
    .open = gfxoutput_gif_open,
    .close = gfxoutput_gif_close,
    .write = gfxoutput_gif_write,
    .save = gfxoutput_gif_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_gif_open(screenshot_t *s, const char *filename) {
  unsigned int n = s->palette ? s->palette->num_entries : 0;
  if (n > 256) {
    log_error(LOG_CHANNEL_DEFAULT, "Max 256 colors supported.");
    return -1;
  }
  if (gif_colors) return -1;  // the one colour map is in use

  auto *d = static_cast<gif_data_t *>(mem_calloc(1, sizeof(gif_data_t)));
  s->gfxoutputdrv_data = d;
  d->file_name = with_extension(filename, "gif");
  int err = 0;
  d->gif = d->file_name ? EGifOpenFileName(d->file_name, false, &err) : nullptr;
  if (!d->gif) {
    gif_release(s, d, false);
    return -1;
  }
  d->line = static_cast<uint8_t *>(mem_alloc(static_cast<size_t>(s->width) + 1));

  int size = 2;
  while (static_cast<unsigned int>(size) < n) size <<= 1;
  gif_colors = GifMakeMapObject(size, nullptr);
  if (!gif_colors) {
    gif_release(s, d, true);
    return -1;
  }
  for (int i = 0; i < size; i++) {
    GifColorType &c = gif_colors->Colors[i];
    bool used = static_cast<unsigned int>(i) < n;
    c.Red = used ? s->palette->entries[i].red : 0;
    c.Green = used ? s->palette->entries[i].green : 0;
    c.Blue = used ? s->palette->entries[i].blue : 0;
  }

  EGifSetGifVersion(d->gif, false);  // "87a"
  int w = static_cast<int>(s->width), h = static_cast<int>(s->height);
  if (EGifPutScreenDesc(d->gif, w, h, 8, 0, gif_colors) == GIF_ERROR ||
      EGifPutImageDesc(d->gif, 0, 0, w, h, false, nullptr) == GIF_ERROR) {
    gif_release(s, d, true);
    return -1;
  }
  return 0;
}

int gfxoutput_gif_write(screenshot_t *s) {
  auto *d = static_cast<gif_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->failed || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_PALETTE);
  d->line_count++;
  if (EGifPutLine(d->gif, d->line, static_cast<int>(s->width)) == GIF_ERROR) {
    d->failed = true;
    return -1;
  }
  return 0;
}

int gfxoutput_gif_close(screenshot_t *s) {
  auto *d = s ? static_cast<gif_data_t *>(s->gfxoutputdrv_data) : nullptr;
  if (!d) return -1;
  int err = 0;
  bool ok = !d->failed && d->line_count == s->height;
  if (EGifCloseFile(d->gif, &err) == GIF_ERROR) ok = false;  // also when the last flush fails
  d->gif = nullptr;
  gif_release(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_gif_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_gif_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_gif_write(s);
  // A failed line makes the close fail.
  return gfxoutput_gif_close(s);
}

int gfxoutput_register_gif(void) { return gfxoutput_register_driver(&gif_drv); }
