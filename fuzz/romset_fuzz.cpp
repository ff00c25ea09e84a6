// Fuzz target for the ROM set readers: a ROM set file and a ROM set archive (read and
// its first set applied) from arbitrary contents.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/lib.hpp"
#include "core/resources.hpp"
#include "core/romset.hpp"
#include "fuzz_snapshot.hpp"
#include "fuzz_work_dir.hpp"

namespace {

// Two resources backed by plain variables give an applied ROM set something to change. Each input
// overwrites one scratch file, which is then read as a ROM set and as an archive. Registration
// happens once, on the first call; the resource values carry over between inputs, as nothing here
// resets them.
char *kernal = nullptr;
int flag = 0;

// The old string is freed before the copy is made, so value must not point into the slot; null
// leaves the slot null.
int set_string(const char *value, void *param) {
  char **slot = static_cast<char **>(param);
  mem_free(*slot);
  *slot = value ? mem_strdup(value) : nullptr;
  return 0;
}

int set_int(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}

const resource_string_row_t string_rows[] = {
    {"KernalName", "kernal", RESOURCE_EVENT_NONE, nullptr, &kernal, set_string, &kernal},
    {nullptr, nullptr, RESOURCE_EVENT_NONE, nullptr, nullptr, nullptr, nullptr},
};
const resource_int_row_t int_rows[] = {
    {"RomsetKernalName", 1, RESOURCE_EVENT_NONE, 0, &flag, set_int, &flag},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr},
};

const std::string &input_path() {
  static std::string path = [] {
    // The registry must exist before the tables are added, and factory values come last so that
    // they reach both rows.
    resource_registry_create("C64");
    romset_resources_register();
    resource_add_string_table(string_rows);
    resource_add_int_table(int_rows);
    resource_assign_factory_all();
    return okra_fuzz::work_dir("romset") + "/input";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = input_path();
  if (!okra_fuzz::write_bytes(path, data, size)) abort();
  romset_read_file(path.c_str());
  romset_archive_read(path.c_str(), 1);
  // The text belongs to the caller, and is built before the archive is emptied.
  char *text = romset_archive_text();
  mem_free(text);
  romset_archive_empty();
  return 0;
}
