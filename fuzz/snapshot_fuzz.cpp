// Fuzz target for the snapshot reader: the header check, the module search and every
// bounded get helper, on arbitrary file contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "fuzz_snapshot.hpp"
#include "fuzz_work_dir.hpp"

namespace {

// The input goes to one file (the reader opens files by name), created once.
const std::string &input_path() {
  static std::string path = [] {
    return okra_fuzz::work_dir("snapshot") + "/input.osn";
  }();
  return path;
}

// Reads a module with a sequence of helpers chosen by its own bytes, until one fails.
void read_module(snapshot_module_handle_t *m) {
  for (int step = 0; step < 64; step++) {
    uint8_t op;
    if (snapshot_module_get_byte(m, &op) < 0) return;
    uint8_t b[300];
    uint16_t w[40];
    uint32_t d[20];
    char *s = nullptr;
    int i;
    unsigned u;
    long l;
    int r = 0;
    switch (op % 10) {
      case 0: r = snapshot_module_get_word(m, w); break;
      case 1: r = snapshot_module_get_dword(m, d); break;
      case 2: r = snapshot_module_get_bytes(m, b, op); break;
      case 3: r = snapshot_module_get_words(m, w, op % 40); break;
      case 4: r = snapshot_module_get_dwords(m, d, op % 20); break;
      case 5:
        r = snapshot_module_get_string(m, &s);
        mem_free(s);
        break;
      case 6: r = snapshot_module_get_byte_to_int(m, &i); break;
      case 7: r = snapshot_module_get_word_to_int(m, &i); break;
      case 8: r = snapshot_module_get_dword_to_uint(m, &u); break;
      default: r = snapshot_module_get_dword_to_long(m, &l); break;
    }
    if (r < 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = input_path();
  if (!okra_fuzz::write_bytes(path, data, size)) abort();

  uint8_t major, minor;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (!s) return 0;
  static const char *const names[] = {"MAINCPU", "C64MEM", "CIA1", "CIA2", "SID", "VIC-II",
                                      "EVENT", "KEYBOARD", "JOYSTICK", "ABCDEFGHIJKLMNOP"};
  for (const char *name : names) {
    snapshot_module_handle_t *m = snapshot_module_find(s, name, &major, &minor);
    if (!m) continue;
    read_module(m);
    snapshot_module_finish(m);
  }
  snapshot_file_close(s);
  return 0;
}
