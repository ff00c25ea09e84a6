/*
 * Writes and reads snapshot files through callbacks that get the open file, and examines or
 * patches the raw bytes of one held in a string. Finding a module means walking from header to
 * header by the size field at offset 18, which snapshot_set_module_size can overwrite.
 */
#include "support/snapshot_support.hpp"

#include <cstdio>
#include <cstring>

#include "core/snapshot.hpp"
#include "support/test_support.hpp"

namespace okra_test {

int snapshot_write(const std::string &path, const std::function<int(snapshot_file_t *)> &write) {
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  if (s == nullptr) return -1;
  const int result = write(s);
  // The file is closed whatever the callback returned, and a failed close turns even a success
  // into -1.
  return snapshot_file_close(s) < 0 ? -1 : result;
}

int snapshot_read(const std::string &path, const std::function<int(snapshot_file_t *)> &read) {
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  // A failed open gives -2, which keeps it apart from a callback's own -1.
  if (s == nullptr) return -2;
  const int result = read(s);
  snapshot_file_close(s);
  return result;
}

bool snapshot_write_raw(const std::string &path, const char *name, uint8_t major, uint8_t minor,
                        const std::vector<uint8_t> &data) {
  return snapshot_write(path, [&](snapshot_file_t *s) {
           snapshot_module_handle_t *m = snapshot_module_new(s, name, major, minor);
           if (m == nullptr) return -1;
           const int put =
               data.empty() ? 0 : snapshot_module_put_bytes(m, data.data(), static_cast<unsigned>(data.size()));
           return snapshot_module_finish(m) < 0 ? -1 : put;
         }) == 0;
}

size_t snapshot_module_offset(const std::string &file, const char *name) {
  size_t off = snapshot_first_module;
  while (off + snapshot_module_header <= file.size()) {
    if (std::strncmp(file.data() + off, name, 16) == 0) return off;
    uint32_t size = 0;
    // Little-endian: bytes 1a 01 00 00 give 0x011a, or 282, header included.
    for (int i = 0; i < 4; i++) size |= static_cast<uint32_t>(static_cast<uint8_t>(file[off + 18 + i])) << (8 * i);
    // A size of 0 would otherwise hold the walk on the same module for ever.
    if (size < snapshot_module_header) break;
    off += size;
  }
  return std::string::npos;
}

std::vector<uint8_t> snapshot_module_data(const std::string &file, const char *name) {
  const size_t off = snapshot_module_offset(file, name);
  if (off == std::string::npos) return {};
  uint32_t size = 0;
  for (int i = 0; i < 4; i++) size |= static_cast<uint32_t>(static_cast<uint8_t>(file[off + 18 + i])) << (8 * i);
  // A size that reaches past the end of the file is cut to what is there.
  const size_t end = off + size < file.size() ? off + size : file.size();
  return std::vector<uint8_t>(file.begin() + static_cast<long>(off + snapshot_module_header),
                              file.begin() + static_cast<long>(end));
}

// Changes the four size bytes and moves no data, so the field can disagree with the contents.
void snapshot_set_module_size(std::string &file, size_t offset, size_t data_size) {
  const uint32_t size = static_cast<uint32_t>(data_size + snapshot_module_header);
  for (int i = 0; i < 4; i++) file[offset + 18 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

std::vector<uint8_t> from_hex(const std::string &hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    // The first digit waits for its partner across skipped characters: "1 2f" gives 0x12 and drops
    // the unpaired f.
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string to_hex(const std::vector<uint8_t> &bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    // Byte 16 starts a new line; the last byte gets no separator after it.
    if (i) out += (i % 16) ? " " : "\n";
    out += buf;
  }
  return out;
}

}  // namespace okra_test
