// The JPEG screenshot writer: RGB scanlines through libjpeg with its default settings
// (quality 75) into a standard-file destination.
//
// The compressor and its error manager are single objects, so one JPEG file is written
// at a time. The standard error manager would end the program on a fatal library error
// (a failed write, say); its exit hook is replaced by a jump back into the driver
// function that made the call. Each such function arms the jump with a buffer of its own
// and disarms it before it returns, and holds nothing that needs unwinding.
#include "video/gfxoutput/jpegdrv.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

// libjpeg's header needs size_t and FILE declared first.
#include <jpeglib.h>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/screenshot.hpp"

namespace {

struct jpeg_data_t {
  FILE *fd;
  char *file_name;
  uint8_t *line;  // 3 bytes per pixel
  unsigned int line_count;
  bool failed;  // the library reported an error: the compressor may only be destroyed
};

struct jpeg_error_t {
  jpeg_error_mgr mgr;  // first, so the library's pointer to it is one to the whole
  std::jmp_buf *jump;  // the armed return point, none outside driver calls
};

jpeg_compress_struct cinfo;
jpeg_error_t jerr;
bool busy = false;

[[noreturn]] void jpeg_error_exit(j_common_ptr c) {
  auto *e = reinterpret_cast<jpeg_error_t *>(c->err);
  (*c->err->output_message)(c);  // what the standard manager prints before it exits
  // Every library call below is made with the jump armed; a call without one would be
  // a fault of this file, not of the data.
  if (!e->jump) std::abort();
  std::jmp_buf *jump = e->jump;
  e->jump = nullptr;
  std::longjmp(*jump, 1);
}

void jpeg_release(screenshot_t *s, jpeg_data_t *d, bool failed) {
  bool ok = !failed;
  if (d->fd && fclose(d->fd) != 0) ok = false;
  if (!ok) gfxoutput_discard_file(d->file_name);
  mem_free(d->file_name);
  mem_free(d->line);
  mem_free(d);
  s->gfxoutputdrv_data = nullptr;
}

// Finishes the file; false when the library reports an error (a failed flush, say).
bool jpeg_finish(void) {
  std::jmp_buf jump;
  jerr.jump = &jump;
  if (setjmp(jump)) return false;
  jpeg_finish_compress(&cinfo);
  jerr.jump = nullptr;
  return true;
}

const gfxoutputdrv_t jpeg_drv = {
    .name = "JPEG",
    .displayname = "JPEG screenshot",
    .default_extension = "jpg",
    .open = gfxoutput_jpeg_open,
    .close = gfxoutput_jpeg_close,
    .write = gfxoutput_jpeg_write,
    .save = gfxoutput_jpeg_save,
    .record = nullptr,
};

}  // namespace

int gfxoutput_jpeg_open(screenshot_t *s, const char *filename) {
  if (busy) return -1;  // the one compressor is in use
  auto *d = static_cast<jpeg_data_t *>(mem_calloc(1, sizeof(jpeg_data_t)));
  s->gfxoutputdrv_data = d;
  d->file_name = with_extension(filename, "jpg");

  cinfo.err = jpeg_std_error(&jerr.mgr);
  jerr.mgr.error_exit = jpeg_error_exit;
  std::jmp_buf jump;
  jerr.jump = &jump;
  if (setjmp(jump)) {
    jpeg_destroy_compress(&cinfo);
    jpeg_release(s, d, true);
    return -1;
  }
  jpeg_create_compress(&cinfo);  // checks the library version and the structure size
  d->fd = d->file_name ? fopen(d->file_name, "wb") : nullptr;
  if (!d->fd) {
    jerr.jump = nullptr;
    jpeg_destroy_compress(&cinfo);
    jpeg_release(s, d, false);
    return -1;
  }
  jpeg_stdio_dest(&cinfo, d->fd);
  d->line = static_cast<uint8_t *>(mem_alloc(3 * static_cast<size_t>(s->width) + 3));
  cinfo.image_width = s->width;
  cinfo.image_height = s->height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  jerr.jump = nullptr;
  busy = true;
  return 0;
}

int gfxoutput_jpeg_write(screenshot_t *s) {
  auto *d = static_cast<jpeg_data_t *>(s->gfxoutputdrv_data);
  if (!d || d->failed || d->line_count >= s->height) return -1;
  s->convert_line(s, d->line, static_cast<int>(d->line_count), SCREENSHOT_MODE_RGB24);
  d->line_count++;
  JSAMPROW row = d->line;
  std::jmp_buf jump;
  jerr.jump = &jump;
  if (setjmp(jump)) {
    d->failed = true;
    return -1;
  }
  jpeg_write_scanlines(&cinfo, &row, 1);
  jerr.jump = nullptr;
  return 0;
}

int gfxoutput_jpeg_close(screenshot_t *s) {
  auto *d = s ? static_cast<jpeg_data_t *>(s->gfxoutputdrv_data) : nullptr;
  if (!d) return -1;
  // With rows missing the library refuses to finish; that failure is reported too.
  bool ok = !d->failed && jpeg_finish();
  bool closed = fclose(d->fd) == 0;
  d->fd = nullptr;
  ok = ok && closed;
  jpeg_destroy_compress(&cinfo);  // never reports an error
  busy = false;
  jpeg_release(s, d, !ok);
  return ok ? 0 : -1;
}

int gfxoutput_jpeg_save(screenshot_t *s, const char *filename) {
  if (gfxoutput_jpeg_open(s, filename) < 0) return -1;
  for (unsigned int i = 0; i < s->height; i++) gfxoutput_jpeg_write(s);
  // A failed line makes the close fail.
  return gfxoutput_jpeg_close(s);
}

int gfxoutput_register_jpeg(void) { return gfxoutput_register_driver(&jpeg_drv); }
