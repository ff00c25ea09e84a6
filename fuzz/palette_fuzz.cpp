// Palette files of any content for a palette of 16 entries (the VIC-II's) or of 2 (the
// printer's): a file that is refused leaves the palette as it was; an accepted one gives
// dithers of 0 to 15 and survives being saved and loaded again unchanged.
//
// Input: byte 0 bit 0 picks the palette size; the rest is the file, found through the
// system-file search under its name without the ".opa" the loader adds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "fuzz_quiet_log.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"
#include "video/palette.hpp"

namespace {

std::string dir;

void setup() {
  dir = okra_fuzz::work_dir("palette");
  resource_registry_create("C64");
  log_resources_register();
  systemfile_setup("C64");
  systemfile_resources_register();
  if (resource_assign_factory_all() < 0) std::abort();
  resource_assign_string("Directory", dir.c_str());
  okra_fuzz::quiet_log();
  palette_init();
}

bool same(const palette_t *a, const palette_t *b) {
  for (unsigned int i = 0; i < a->num_entries; i++) {
    const palette_entry_t &x = a->entries[i], &y = b->entries[i];
    if (x.red != y.red || x.green != y.green || x.blue != y.blue || x.dither != y.dither) return false;
  }
  return true;
}

// Every entry set to values no file of ours gives (a dither above 15).
void mark(palette_t *p) {
  for (unsigned int i = 0; i < p->num_entries; i++) palette_set_entry(p, i, 0x11, 0x22, 0x33, 0xee);
}

}  // namespace

OKRA_FUZZ_SETUP(setup)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const unsigned int entries = (data[0] & 1) ? 2 : 16;
  if (!okra_fuzz::write_bytes(dir + "/fuzz.opa", data + 1, size - 1)) std::abort();
  palette_t *p = palette_create(entries, nullptr), *before = palette_create(entries, nullptr);
  mark(p);
  mark(before);
  if (palette_load("fuzz", p) < 0) {
    if (!same(p, before)) std::abort();  // a refused file changed the palette
  } else {
    for (unsigned int i = 0; i < entries; i++)
      if (p->entries[i].dither > 15) std::abort();
    palette_t *again = palette_create(entries, nullptr);
    if (palette_save((dir + "/saved.opa").c_str(), p) < 0 || palette_load("saved", again) < 0 || !same(p, again))
      std::abort();
    palette_free(again);
  }
  palette_free(p);
  palette_free(before);
  return 0;
}
