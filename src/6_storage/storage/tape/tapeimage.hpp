// The tape image layer: one handle over a T64 archive or a TAP image, with the tape's
// file list, seeking by file number and reading the current file's bytes.
#pragma once

#include <cstdint>

#include "storage/tape/t64.hpp"
#include "storage/tape/tap.hpp"
#include "storage/tape/tape_entry.hpp"

constexpr int TAPE_TYPE_T64 = 0;
constexpr int TAPE_TYPE_TAP = 1;

typedef struct tape_image_handle_s {
  char *name;         // owned; null while nothing is open
  int read_only;      // asked for before opening; set when the file could only be read
  int type;           // TAPE_TYPE_*
  t64_image_t *t64;   // the open image of its type; the other is null
  tap_image_t *tap;
} tape_image_handle_t;

// Opens the handle's named file as a T64 archive, else as a TAP image (with the read-only
// wish the caller gave): 0, or -1 when it is neither.
int tape_image_open(tape_image_handle_t *handle);
// Closes the image and frees the name: 0, or -1 when the stream could not be closed.
int tape_image_close(tape_image_handle_t *handle);
// A new handle with the image open, or null ("Cannot open file `%s'" logged).
tape_image_handle_t *tape_image_new(const char *name, int read_only);
// Closes and frees the handle; -1 when closing failed (the handle is freed all the same).
int tape_image_destroy(tape_image_handle_t *handle);

// 16 bytes: a T64's tape name, or a TAP's 12 magic bytes followed by zeros.
void tape_image_get_tape_name(const tape_image_handle_t *handle, uint8_t name[16]);
// A copy of the current file's entry in a record of the layer's own, overwritten by the
// next call; all zero without an image or current file.
const tape_file_entry_t *tape_image_current_file(const tape_image_handle_t *handle);
int tape_image_rewind(tape_image_handle_t *handle);
int tape_image_seek_file(tape_image_handle_t *handle, int n);
int tape_image_seek_next(tape_image_handle_t *handle, int wrap);
int tape_image_read(tape_image_handle_t *handle, uint8_t *buf, int size);
