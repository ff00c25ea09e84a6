// The image-backed expansions' RAM and image files; see expansion_image.hpp.
#include "c64/expansions/expansion_image.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"

namespace {

// Gives an expansion its RAM, fills it from the image file and writes it back. The bound flag is
// set only after the file was read or created, and expansion_image_flush writes nothing without
// it, so a file that failed to load is not overwritten. Both switch-offs flush first and let go of
// the RAM only when that succeeds.
bool has_name(const expansion_image_t *x) { return x->file_name && x->file_name[0] != '\0'; }

}  // namespace

int expansion_image_switch_on(expansion_image_t *x, size_t size) {
  // The pointer is overwritten, so any earlier block must have been switched off before.
  x->ram = static_cast<uint8_t *>(mem_calloc(size, 1));
  x->size = size;
  x->bound = 0;
  log_message(x->log, "%dKB unit installed.", static_cast<int>(size / 1024));
  if (!has_name(x)) return 0;
  if (file_is_present(x->file_name)) {
    if (load_file(x->file_name, x->ram, size) == 0) {
      log_message(x->log, "Reading %s image %s.", x->kind, x->file_name);
      x->bound = 1;
      return 0;
    }
    // Another size or unreadable: the file is kept as it is, the RAM is not tied to it.
    std::memset(x->ram, 0, size);
    log_message(x->log, "Reading %s image %s failed.", x->kind, x->file_name);
    log_error(x->log, "Image %s is not a %dKB image; it is left unchanged and not used.", x->file_name,
              static_cast<int>(size / 1024));
    return 0;
  }
  // Writing the zeroed RAM at once gives the file its full size, so the next switch-on can load
  // it.
  if (save_file_replacing(x->file_name, x->ram, size) < 0) {
    log_message(x->log, "Creating %s image %s failed.", x->kind, x->file_name);
    mem_free(x->ram);
    x->ram = nullptr;
    x->size = 0;
    return -1;
  }
  log_message(x->log, "Creating %s image %s.", x->kind, x->file_name);
  x->bound = 1;
  return 0;
}

int expansion_image_flush(const expansion_image_t *x) {
  // Nothing to write counts as success, so a switch-off without an image goes ahead.
  if (!x->ram || !x->bound || !has_name(x)) return 0;
  if (save_file_replacing(x->file_name, x->ram, x->size) < 0) {
    log_message(x->log, "Writing %s image %s failed.", x->kind, x->file_name);
    return -1;
  }
  log_message(x->log, "Writing %s image %s.", x->kind, x->file_name);
  return 0;
}

int expansion_image_switch_off(expansion_image_t *x) {
  if (!x->ram) return 0;
  if (expansion_image_flush(x) < 0) return -1;
  mem_free(x->ram);
  x->ram = nullptr;
  x->size = 0;
  x->bound = 0;
  return 0;
}

int expansion_image_switch_off_retired(expansion_image_t *x, uint8_t **retired) {
  if (!x->ram) return 0;
  if (expansion_image_flush(x) < 0) return -1;
  // Only one old block is kept, so pointers into the block retired before this one end here.
  mem_free(*retired);
  *retired = x->ram;
  x->ram = nullptr;
  x->size = 0;
  x->bound = 0;
  return 0;
}
