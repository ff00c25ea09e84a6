// Fuzz target for the keymap reader: arbitrary contents as a keymap file (which may
// INCLUDE itself), then host keys pressed and released through the table it built, and
// the keymap written out and read back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "c64/keyboard.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "fuzz_work_dir.hpp"

namespace {

const std::string &work_dir() {
  static const std::string dir = [] {
    std::string tmpl = okra_fuzz::work_dir("keymap");
    resource_registry_create("C64");
    systemfile_setup("C64");
    systemfile_resources_register();
    resource_assign_factory_all();
    resource_assign_string("Directory", tmpl.c_str());
    return tmpl;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string path = work_dir() + "/fuzz.okb";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  // Only a file that defines no key at all is refused; the working keymap then stays.
  if (keymap_load("fuzz.okb") < 0) return 0;
  // Every key number the file could have named, pressed and released in a row.
  for (size_t i = 0; i + 1 < size && i < 64; i += 2) {
    const int key = data[i] | (data[i + 1] << 8);
    keyboard_press_keysym(key);
    keyboard_release_keysym(key);
  }
  // Not always the same table again: UNDEF can leave a key's two definitions in the
  // order that makes the reader merge them.
  if (keymap_write_file((work_dir() + "/out.okb").c_str()) == 0 && keymap_load("out.okb") < 0 &&
      keymap_entry_count() > 0)
    abort();
  return 0;
}
