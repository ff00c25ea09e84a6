// Reading back the VIC-II's PPM screenshots in tests: a plain "P3" picture and the
// palette index of one of its pixels.
#pragma once

#include <cctype>
#include <string>
#include <vector>

#include "support/test_support.hpp"
#include "video/canvas.hpp"
#include "video/palette.hpp"
#include "video/vicii.hpp"

namespace vicii_ppm {

struct ppm_t {
  int width = 0, height = 0;
  std::vector<int> rgb;  // 3 per pixel
  int r(int x, int y) const { return rgb[3 * (y * width + x)]; }
  int g(int x, int y) const { return rgb[3 * (y * width + x) + 1]; }
  int b(int x, int y) const { return rgb[3 * (y * width + x) + 2]; }
};

inline bool read_ppm(const std::string &path, ppm_t *out) {
  const std::string text = okra_test::read_file(path);
  size_t pos = 0;
  auto next_token = [&]() -> std::string {
    for (;;) {
      while (pos < text.size() && isspace(static_cast<unsigned char>(text[pos]))) pos++;
      if (pos < text.size() && text[pos] == '#') {
        while (pos < text.size() && text[pos] != '\n') pos++;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < text.size() && !isspace(static_cast<unsigned char>(text[pos]))) pos++;
    return text.substr(start, pos - start);
  };
  if (next_token() != "P3") return false;
  out->width = std::stoi(next_token());
  out->height = std::stoi(next_token());
  if (std::stoi(next_token()) != 255) return false;
  out->rgb.resize(static_cast<size_t>(out->width) * out->height * 3);
  for (int &v : out->rgb) {
    const std::string t = next_token();
    if (t.empty()) return false;
    v = std::stoi(t);
  }
  return true;
}

// Palette index of a screenshot pixel, by the VIC-II canvas palette; -1 when none matches.
inline int colour_index(const ppm_t &p, int x, int y) {
  const palette_t *pal = vicii_get_canvas()->palette;
  for (unsigned int i = 0; i < pal->num_entries; i++) {
    const palette_entry_t &e = pal->entries[i];
    if (e.red == p.r(x, y) && e.green == p.g(x, y) && e.blue == p.b(x, y)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace vicii_ppm
