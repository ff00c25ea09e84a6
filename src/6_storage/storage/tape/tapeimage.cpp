// The tape image layer; see tapeimage.hpp.
#include "storage/tape/tapeimage.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"

namespace {

// One record serves every handle, so asking about a second tape also replaces the entry returned
// for the first.
tape_file_entry_t current_entry;

}  // namespace

int tape_image_open(tape_image_handle_t *handle) {
  // t64_open gets the address of read_only and may change it even when the file is no T64, so the
  // caller's wish is kept and put back before the TAP attempt.
  const int wanted_read_only = handle->read_only;
  handle->t64 = t64_open(handle->name, &handle->read_only);
  if (handle->t64 != nullptr) {
    handle->type = TAPE_TYPE_T64;
    return 0;
  }
  handle->read_only = wanted_read_only;
  handle->tap = tap_open(handle->name, &handle->read_only);
  if (handle->tap != nullptr) {
    handle->type = TAPE_TYPE_TAP;
    return 0;
  }
  return -1;
}

// At most one image is open, so rc is that image's result, or 0 with none. The cleared name is
// what the slot's users test to see whether a tape is attached.
int tape_image_close(tape_image_handle_t *handle) {
  int rc = 0;
  if (handle->t64) rc = t64_close(handle->t64);
  if (handle->tap) rc = tap_close(handle->tap);
  handle->t64 = nullptr;
  handle->tap = nullptr;
  mem_free(handle->name);
  handle->name = nullptr;
  return rc;
}

tape_image_handle_t *tape_image_new(const char *name, int read_only) {
  // Zeroed memory leaves both image pointers null, which the t64 and tap tests throughout this
  // layer depend on.
  tape_image_handle_t *h = static_cast<tape_image_handle_t *>(mem_calloc(1, sizeof(tape_image_handle_t)));
  h->name = mem_strdup(name ? name : "");
  h->read_only = read_only;
  if (tape_image_open(h) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "Cannot open file `%s'", h->name);
    // Neither image was opened, so only the name and the handle are left to free.
    mem_free(h->name);
    mem_free(h);
    return nullptr;
  }
  return h;
}

int tape_image_destroy(tape_image_handle_t *handle) {
  if (handle == nullptr) return 0;
  const int rc = tape_image_close(handle);
  mem_free(handle);
  return rc;
}

void tape_image_get_tape_name(const tape_image_handle_t *handle, uint8_t name[16]) {
  // Cleared first because the TAP magic fills only 12 of the 16 bytes.
  std::memset(name, 0, 16);
  if (handle->t64) std::memcpy(name, handle->t64->header.tape_name, 16);
  if (handle->tap) std::memcpy(name, handle->tap->magic, TAP_MAGIC_LEN);
}

const tape_file_entry_t *tape_image_current_file(const tape_image_handle_t *handle) {
  std::memset(&current_entry, 0, sizeof current_entry);
  if (handle->t64) {
    const t64_image_t *t = handle->t64;
    // A negative index means that no file is current, as after tape_autostart_attach sets it to
    // -1; the entry then stays zero.
    if (t->current_file >= 0) {
      const t64_record_t &r = t->records[t->current_file];
      std::memcpy(current_entry.name, r.name, 16);
      current_entry.type = r.entry_type == 1 ? 1 : 0;
      current_entry.encoding = TAPE_ENCODING_T64;
      current_entry.start_addr = r.start_addr;
      current_entry.end_addr = r.end_addr;
    }
  } else if (handle->tap) {
    current_entry = *tap_current_entry(handle->tap);
    // The TAP entry is copied whole, so the terminator is set here rather than taken from the
    // reader.
    current_entry.name[16] = 0;
  }
  return &current_entry;
}

int tape_image_rewind(tape_image_handle_t *handle) {
  if (handle->t64) return t64_seek_to_file(handle->t64, 0);
  if (handle->tap) return tap_rewind(handle->tap);
  return -1;
}

// File numbers start at 0. A T64 goes straight to its record, but a TAP is rewound and searched
// forward until current_file reaches n, so autostart's index 3 arrives as 2. If the tape ends
// first the result is -1 and the head stays where the search stopped.
int tape_image_seek_file(tape_image_handle_t *handle, int n) {
  if (handle->t64) return t64_seek_to_file(handle->t64, n);
  if (handle->tap) {
    if (n < 0) return -1;
    tap_rewind(handle->tap);
    while (handle->tap->current_file < n)
      if (tap_seek_to_next_file(handle->tap, 0) < 0) return -1;
    return 0;
  }
  return -1;
}

int tape_image_seek_next(tape_image_handle_t *handle, int wrap) {
  if (handle->t64) return t64_seek_to_next_file(handle->t64, wrap);
  if (handle->tap) return tap_seek_to_next_file(handle->tap, wrap);
  return -1;
}

int tape_image_read(tape_image_handle_t *handle, uint8_t *buf, int size) {
  if (handle->t64) return t64_read(handle->t64, buf, size);
  if (handle->tap) return tap_read(handle->tap, buf, size);
  return -1;
}
