// Shared by the snapshot fuzzers: each input becomes a snapshot file holding one module,
// which the fuzzer then hands to the reader under test.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "core/snapshot.hpp"
#include "fuzz_work_dir.hpp"

namespace okra_fuzz {

// A scratch file in the process's own directory, so parallel fuzzing workers never share
// one and nothing is left behind.
inline std::string snapshot_scratch_path(const char *tag) { return work_dir(tag) + "/" + tag + ".osn"; }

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

inline bool write_bytes(const std::string &path, const void *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && written;
}

inline std::string read_bytes(const std::string &path) {
  std::string s;
  FILE *f = std::fopen(path.c_str(), "rb");
  for (int c; f && (c = std::fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  if (f) std::fclose(f);
  return s;
}

// A ROM set for fuzzers that run the whole machine: a Kernal that only loops on itself
// (SEI; JMP $E001) and blank BASIC and character ROMs, written into `dir`.
inline void write_idle_rom_set(const std::string &dir) {
  uint8_t rom[8192] = {};
  rom[0] = 0x78;  // SEI
  rom[1] = 0x4c;  // JMP $E001
  rom[2] = 0x01;
  rom[3] = 0xe0;
  rom[0x1ffc] = 0x00;
  rom[0x1ffd] = 0xe0;
  write_bytes(dir + "/kernal", rom, sizeof rom);
  const std::string basic(8192, '\0'), chargen(4096, '\0');
  write_bytes(dir + "/basic", basic.data(), basic.size());
  write_bytes(dir + "/chargen", chargen.data(), chargen.size());
}

}  // namespace okra_fuzz
