// PSID/RSID tune files built by a test around an assembled program: the header fields as
// a struct, the data after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace okra_test {

struct psid_header_t {
  const char *magic = "PSID";
  int version = 2;
  int load = 0x1000, init = 0x1000, play = 0x1003, songs = 3, start = 1;
  uint32_t speed = 0;
  int flags = 0;
  int start_page = 0, pages = 0;
  std::string name = "TEST", author = "ME", copyright = "2024";
};

inline void psid_be16(std::vector<uint8_t> &f, int v) {
  f.push_back(static_cast<uint8_t>(v >> 8));
  f.push_back(static_cast<uint8_t>(v));
}

inline std::vector<uint8_t> psid_file(const psid_header_t &h, const std::string &data) {
  std::vector<uint8_t> f(h.magic, h.magic + 4);
  psid_be16(f, h.version);
  psid_be16(f, h.version == 2 ? 124 : 118);
  psid_be16(f, h.load);
  psid_be16(f, h.init);
  psid_be16(f, h.play);
  psid_be16(f, h.songs);
  psid_be16(f, h.start);
  psid_be16(f, static_cast<int>(h.speed >> 16));
  psid_be16(f, static_cast<int>(h.speed & 0xffff));
  for (std::string t : {h.name, h.author, h.copyright}) {
    t.resize(32, '\0');
    f.insert(f.end(), t.begin(), t.end());
  }
  if (h.version == 2) {
    psid_be16(f, h.flags);
    f.push_back(static_cast<uint8_t>(h.start_page));
    f.push_back(static_cast<uint8_t>(h.pages));
    psid_be16(f, 0);
  }
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// The tune file written to `path`; false on failure.
inline bool write_psid_file(const std::string &path, const psid_header_t &h, const std::string &data) {
  const std::vector<uint8_t> f = psid_file(h, data);
  return write_file(path, std::string(f.begin(), f.end()));
}

}  // namespace okra_test
