// Snapshot files for component tests: one module written by a component's hook, read
// back through its reader, damaged on purpose, and compared byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct snapshot_file_s snapshot_file_t;

namespace okra_test {

// Where the first module starts and where a module's data starts after its header.
constexpr size_t snapshot_first_module = 37;
constexpr size_t snapshot_module_header = 22;

// Creates `path` (version 1.0, machine "C64"), lets `write` add its modules and closes
// it: the writer's result, or -1 when the file could not be created or closed.
int snapshot_write(const std::string &path, const std::function<int(snapshot_file_t *)> &write);
// Opens `path` as a "C64" snapshot and hands it to `read`: the reader's result, or -2 when
// the file does not open.
int snapshot_read(const std::string &path, const std::function<int(snapshot_file_t *)> &read);

// A file holding one module with the given header and data (the size field agrees).
bool snapshot_write_raw(const std::string &path, const char *name, uint8_t major, uint8_t minor,
                        const std::vector<uint8_t> &data);

// The offset of module `name`'s header in a snapshot file's bytes, or npos.
size_t snapshot_module_offset(const std::string &file, const char *name);
// Module `name`'s data (without its header) from a snapshot file's bytes; empty when absent.
std::vector<uint8_t> snapshot_module_data(const std::string &file, const char *name);
// Sets the size field of the module whose header starts at `offset` to header + `data_size`.
void snapshot_set_module_size(std::string &file, size_t offset, size_t data_size);

// Little-endian bytes put together by hand: the expected contents of a module, written
// down field by field independently of the component's own list.
struct module_bytes_t {
  std::vector<uint8_t> bytes;
  module_bytes_t &byte(unsigned int v) {
    bytes.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  module_bytes_t &word(unsigned int v) { return byte(v).byte(v >> 8); }
  module_bytes_t &dword(uint32_t v) { return word(v & 0xffff).word(v >> 16); }
  template <class T>
  module_bytes_t &words(const T *v, size_t n) {
    for (size_t i = 0; i < n; i++) word(v[i]);
    return *this;
  }
  template <class T>
  module_bytes_t &dwords(const T *v, size_t n) {
    for (size_t i = 0; i < n; i++) dword(v[i]);
    return *this;
  }
  module_bytes_t &raw(const uint8_t *v, size_t n) {
    bytes.insert(bytes.end(), v, v + n);
    return *this;
  }
};

// Bytes from hex digits ("a9 00 8d"; blanks and line breaks are skipped), and back, for
// fixtures and readable failures.
std::vector<uint8_t> from_hex(const std::string &hex);
std::string to_hex(const std::vector<uint8_t> &bytes);

}  // namespace okra_test
