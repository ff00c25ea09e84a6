// The tape's part of autostart; see tape_autostart.hpp.
#include "storage/tape/tape_autostart.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"

namespace {

// A tape file's name without the padding that fills it to 16 bytes.
char *trimmed_name(const uint8_t *name) {
  size_t n = 16;
  while (n > 0 && (name[n - 1] == 0x20 || name[n - 1] == 0xa0 || name[n - 1] == 0)) n--;
  char *s = static_cast<char *>(mem_alloc(n + 1));
  std::memcpy(s, name, n);
  s[n] = 0;
  return s;
}

}  // namespace

int tape_autostart_attach(const char *file, const char *program, unsigned int index, char **load_name) {
  *load_name = nullptr;
  if (file == nullptr || tape_attach_by_name(1, file) < 0) return -1;
  tape_image_handle_t *slot = tape_slot();
  if (slot == nullptr || slot->name == nullptr) return -1;  // sent to a network peer
  if (slot->type == TAPE_TYPE_TAP) {
    if (index == 0) {
      tape_image_rewind(slot);
    } else if (tape_image_seek_file(slot, static_cast<int>(index) - 1) < 0) {
      return -1;
    } else {
      return 0;  // a plain LOAD takes the file under the head
    }
  } else if (index > 0) {
    tape_image_rewind(slot);
    slot->t64->current_file = -1;
    for (unsigned int i = 0; i < index; i++)
      if (t64_seek_to_next_file(slot->t64, 0) < 0) return -1;
    const t64_record_t *r = t64_current_record(slot->t64);
    // The traps list from the start again, so the LOAD names its file.
    slot->t64->current_file = -1;
    if (program == nullptr || *program == 0) {
      *load_name = trimmed_name(r->name);
      return 0;
    }
  }
  if (program && *program) *load_name = mem_strdup(program);
  return 0;
}

char *tape_autostart_load_text(const char *load_name) {
  if (load_name == nullptr || *load_name == 0) return mem_strdup("LOAD\r");
  return mem_sprintf("LOAD\"%s\"\r", load_name);
}

int tape_autostart_needs_play(void) { return tape_is_tap_attached(); }

void tape_autostart_press_play(void) { datasette_command(DATASETTE_CONTROL_START); }
