// The life cycle shared by the image-backed RAM expansions (REU, GEORAM, RAMCART): a RAM
// block that exists while the expansion is on and an optional raw image file of exactly
// the RAM's size, read when the expansion is switched on and written when it is switched
// off. An existing file is never replaced by fresh RAM: a file of another size (left by a
// size change, say) stays untouched and the expansion runs without an image until the
// name or the size fits again. A write replaces the image with save_file_replacing: a
// full disk leaves the old image whole, a link's target gets the data and keeps its mode.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/log.hpp"

struct expansion_image_t {
  const char *kind;      // "REU", "GEORAM", ... in the messages
  log_channel_t log;
  uint8_t *ram;          // null while off
  size_t size;           // bytes of the block while on
  char *file_name;       // the setting's value (owned by the setting)
  int bound;             // 1 while the RAM belongs to the file: switch-off writes it
};

// Allocates the zeroed RAM of `size` bytes and reads or creates the image. 0, or -1 when
// a new image could not be created (the RAM is freed again).
int expansion_image_switch_on(expansion_image_t *x, size_t size);
// Writes the image (when bound) and frees the RAM. 0, or -1 when the write failed: the
// RAM is kept and the expansion stays on.
int expansion_image_switch_off(expansion_image_t *x);
// As expansion_image_switch_off, but the block is kept in *retired (the one kept before is
// freed) for readers that may still hold pointers into it: the VIC-II drawing the rest of
// its line, the CPU's handlers until the reset that takes them out.
int expansion_image_switch_off_retired(expansion_image_t *x, uint8_t **retired);
// Writes the RAM to the image now (when bound). 0, or -1 on a failed write.
int expansion_image_flush(const expansion_image_t *x);
