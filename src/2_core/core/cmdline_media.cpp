// The storage layer and the tune loader as far as the command line needs them, reached
// through the record of entries; an entry nobody filled fails.
#include "core/cmdline_media.hpp"

#include <sys/stat.h>

#include "base/charset.hpp"
#include "base/log.hpp"

namespace {

// Forwards the command line's attach, autostart and tune requests through one replaceable record
// of function pointers. The record starts as the absent form, whose entries share one flag for
// their message and return -1.
bool said = false;
int absent(void) {
  log_component_absent(&said, "Command-line media");
  return -1;
}

}  // namespace

constexpr cmdline_media_recorder_t cmdline_media_entries_absent = {
    .autostart = [](const char *, const char *, unsigned int, int) { return absent(); },
    .attach_disk = [](int, const char *) { return absent(); },
    .attach_tape = [](const char *) { return absent(); },
    .load_psid = [](const char *) { return absent(); },
};
// Copied from a constant, so the entries are usable even during static initialisation of other
// code.
cmdline_media_recorder_t cmdline_media_entries = cmdline_media_entries_absent;

// Any path that stat can reach counts, directories included.
int cmdline_media_file_exists(const char *name) {
  struct stat st;
  return stat(name, &st) == 0 ? 1 : 0;
}

void cmdline_media_petscii_convert(char *text) { petscii_convert_string(text, CONVERT_TO_PETSCII); }

int cmdline_media_autostart(const char *image, const char *file, unsigned int index, int mode) {
  return cmdline_media_entries.autostart(image, file, index, mode);
}

int cmdline_media_attach_disk(int unit, const char *name) {
  return cmdline_media_entries.attach_disk(unit, name);
}

int cmdline_media_attach_tape(const char *name) {
  return cmdline_media_entries.attach_tape(name);
}

int cmdline_media_load_psid(const char *name) {
  return cmdline_media_entries.load_psid(name);
}

// Copies the whole record, so the caller's need not outlive the call; all four pointers must be
// set, since the wrappers call them without a check.
void cmdline_media_set_recorder(const cmdline_media_recorder_t *r) {
  cmdline_media_entries = r ? *r : cmdline_media_entries_absent;
}
