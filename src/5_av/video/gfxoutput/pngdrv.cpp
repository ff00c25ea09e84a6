// The PNG screenshot writer: 8-bit RGBA rows through libpng, alpha stored opaque.
//
// libpng reports errors by jumping to the return point of the write structure. Every
// function here that calls into libpng sets that point itself and holds nothing that
// needs unwinding, so an error can never land in a frame that has returned; after an
// error the structures are only destroyed.
#include "video/gfxoutput/pngdrv.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdio>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/screenshot.hpp"

namespace {

struct png_data_t {
  FILE *fd;
  char *file_name;
  png_structp png_ptr;
  png_infop info_ptr;
  uint8_t *row;  // 4 bytes per pixel
  unsigned int line_count;
  bool failed;  // libpng reported an error: the structures may only be destroyed
};

// Frees everything; a failed file is removed.
void png_release(screenshot_t *s, png_data_t *d, bool failed) {
  if (d->png_ptr) png_destroy_write_struct(&d->png_ptr, d->info_ptr ? &d->info_ptr : nullptr);
  bool ok = !failed;
  if (d->fd && fclose(d->fd) != 0) ok = false;
  if (!ok) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->row);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

// The end of the image; false when libpng reports an error.
bool png_finish(png_data_t *d) {
  if (setjmp(png_jmpbuf(d->png_ptr))) return false;
  png_write_end(d->png_ptr, d->info_ptr);
  return true;
}

const gfxoutputdrv_t png_drv = {
    .name = "PNG",
    .displayname = "PNG screenshot",
    .default_extension = "png",
    .open = gfxoutput_png_open,
    .close = gfxoutput_png_close,
    .write = gfxoutput_png_write,
    .save = gfxoutput_png_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_png_open(screenshot_t *s, const char *filename) {
  auto *d = static_cast<png_data_t *>(mem_calloc(1, sizeof(png_data_t)));
  s->gfxoutputdrv_data = d;
  d->file_name = with_extension(filename, "png");
  // No error or warning hooks of our own: libpng reports on stderr and jumps back here.
  d->png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!d->png_ptr) {
    png_release(s, d, false);
    return -1;
  }
  d->info_ptr = png_create_info_struct(d->png_ptr);
  if (!d->info_ptr) {
    png_release(s, d, false);
    return -1;
  }
  if (setjmp(png_jmpbuf(d->png_ptr))) {
    png_release(s, d, true);
    return -1;
  }
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    png_release(s, d, false);
    return -1;
  }
  d->row = static_cast<uint8_t *>(mem_alloc(4 * static_cast<size_t>(s->width) + 4));
  png_init_io(d->png_ptr, d->fd);
  png_set_compression_level(d->png_ptr, 9);
  png_set_IHDR(d->png_ptr, d->info_ptr, s->width, s->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(d->png_ptr, d->info_ptr);
  // The line conversion leaves alpha 0; inverted on writing it is fully opaque.
  png_set_invert_alpha(d->png_ptr);
  return 0;
}

int gfxoutput_png_write(screenshot_t *s) {
  auto *d = static_cast<png_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->failed || d->line_count >= s->height) return -1;
  s->convert_line(s, d->row, static_cast<int>(d->line_count), SCREENSHOT_MODE_RGB32);
  d->line_count++;
  if (setjmp(png_jmpbuf(d->png_ptr))) {
    d->failed = true;
    return -1;
  }
  png_write_row(d->png_ptr, d->row);
  return 0;
}

int gfxoutput_png_close(screenshot_t *s) {
  auto *d = s ? static_cast<png_data_t *>(s->gfxoutputdrv_data) : nullptr;
  if (!d) return -1;
  // A picture with missing rows is no valid file either.
  bool ok = !d->failed && d->line_count == s->height && png_finish(d);
  bool closed = fclose(d->fd) == 0;
  d->fd = nullptr;
  ok = ok && closed;
  png_release(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_png_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_png_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_png_write(s);
  // A failed line makes the close fail.
  return gfxoutput_png_close(s);
}

int gfxoutput_register_png(void) { return gfxoutput_register_driver(&png_drv); }
