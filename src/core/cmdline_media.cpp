// The storage layer and the tune loader as far as the command line needs them, reached
// through the installed recorder record; with none (they are not built) the calls fail.
#include "core/cmdline_media.hpp"

#include <sys/stat.h>

#include "base/charset.hpp"

namespace {
const cmdline_media_recorder_t *recorder = nullptr;
}  // namespace

int cmdline_media_file_exists(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 ? 1 : 0;
}

void cmdline_media_petscii_convert(char *text) { petscii_convert_string(text, CONVERT_TO_PETSCII); }

int cmdline_media_autostart(const char *image, const char *file, unsigned int index, int mode) {
  return recorder && recorder->autostart ? recorder->autostart(image, file, index, mode) : -1;
}

int cmdline_media_attach_disk(int unit, const char *name) {
  return recorder && recorder->attach_disk ? recorder->attach_disk(unit, name) : -1;
}

int cmdline_media_attach_tape(const char *name) {
  return recorder && recorder->attach_tape ? recorder->attach_tape(name) : -1;
}

int cmdline_media_load_psid(const char *name) {
  return recorder && recorder->load_psid ? recorder->load_psid(name) : -1;
}

void cmdline_media_set_recorder(const cmdline_media_recorder_t *r) { recorder = r; }
