// Shared by the snapshot fuzzers: each input becomes a snapshot file holding one module,
// which the fuzzer then hands to the reader under test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include <unistd.h>

#include "core/snapshot.hpp"

namespace okra_fuzz {

// One scratch file per process, so parallel fuzzing workers never share one.
inline std::string snapshot_scratch_path(const char *tag) {
  return "/tmp/okra_" + std::string(tag) + "_fuzz_" + std::to_string(getpid()) + ".osn";
}

// Writes `body` as the only module of a new snapshot file at `path`. False when the file
// could not be written; such an input is not worth running.
inline bool write_one_module_file(const std::string &path, const char *module, uint8_t major, uint8_t minor,
                                  const uint8_t *body, size_t size) {
  snapshot_file_t *f = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (!f) return false;
  snapshot_module_handle_t *m = snapshot_module_new(f, module, major, minor);
  if (!m || (size > 0 && snapshot_module_put_bytes(m, body, static_cast<unsigned int>(size)) < 0)) {
    if (m) snapshot_module_finish(m);
    snapshot_file_discard(f);
    return false;
  }
  snapshot_module_finish(m);
  return snapshot_file_close(f) >= 0;
}

}  // namespace okra_fuzz
