// CRC-32, table-driven.
#include "base/crc32.hpp"

#include <array>
#include <cstdio>

#include "base/hostfile.hpp"

namespace {

// Builds the 256-entry table at compile time, then folds data into a running value one byte at a
// time; buffers and files both start from all ones and end with an inversion.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<uint32_t, 256> crc_table = make_table();
static_assert(crc_table[1] == 0x77073096u);
static_assert(crc_table[255] == 0x2d02ef8du);

uint32_t crc32_update(uint32_t crc, const uint8_t *p, size_t n) {
  while (n--) crc = crc_table[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return crc;
}

}  // namespace

uint32_t crc32_buffer(const void *data, size_t length) {
  return ~crc32_update(0xffffffffu, static_cast<const uint8_t *>(data), length);
}

uint32_t crc32_file(const char *name) {
  if (name == nullptr || *name == '\0') return 0;
  FILE *f = hostfs_fopen(name, "rb");
  if (f == nullptr) return 0;
  uint32_t crc = 0xffffffffu;
  uint8_t buf[16384];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) crc = crc32_update(crc, buf, n);
  // fread also returns 0 on an error, so ferror decides, and it must be asked before fclose. An
  // empty file gives 0 too, since the start value inverted is 0.
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok ? ~crc : 0;
}
