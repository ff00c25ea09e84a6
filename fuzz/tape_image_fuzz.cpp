// Fuzz target for the tape image layer: arbitrary bytes as a file, opened as a T64 archive
// or a TAP image, every file listed and read (with and without wrap), then seeking by
// number. Whatever the bytes, the readers stay inside their buffers and every search ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/lib.hpp"
#include "storage/tape/tapeimage.hpp"
#include "fuzz_work_dir.hpp"

namespace {

const std::string &input_path() {
  static const std::string path = [] {
    return okra_fuzz::work_dir("tape-image") + "/input";
  }();
  return path;
}

void read_current(tape_image_handle_t *h) {
  uint8_t buf[4096];
  for (int i = 0; i < 64 && tape_image_read(h, buf, sizeof buf) > 0; i++) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *f = fopen(input_path().c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  tape_image_handle_t h = {};
  h.name = mem_strdup(input_path().c_str());
  h.read_only = 1;
  if (tape_image_open(&h) < 0) {
    mem_free(h.name);
    return 0;
  }
  for (int i = 0; i < 16 && tape_image_seek_next(&h, 0) == 0; i++) {
    tape_image_current_file(&h);
    read_current(&h);
  }
  for (int i = 0; i < 4 && tape_image_seek_next(&h, 1) == 0; i++) read_current(&h);
  tape_image_rewind(&h);
  if (tape_image_seek_file(&h, 1) == 0) read_current(&h);
  if (tape_image_close(&h) < 0) abort();
  return 0;
}
