// Helpers of the screenshot writer tests: a synthetic picture in a frame buffer, a
// screenshot record over it, and decoding of written files with the netpbm tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace shot_test {

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
};

// A frame buffer with margins (as the raster engine leaves them) holding a picture of
// width x height palette indices, and a screenshot record over it.
struct Picture {
  Picture(unsigned int width, unsigned int height, unsigned int colours)
      : width(width), height(height), pitch(width + 16), buffer(pitch * (height + 4), 0) {
    palette = palette_create(colours, nullptr);
    for (unsigned int i = 0; i < colours; i++)
      palette_set_entry(palette, i, static_cast<uint8_t>(i * 37 + 5), static_cast<uint8_t>(255 - i * 11),
                        static_cast<uint8_t>(i * 91 + 17), 0);
    // Runs of many lengths (up to more than 63), single pixels, every index.
    unsigned int seed = 12345;
    for (unsigned int y = 0; y < height; y++) {
      unsigned int x = 0;
      while (x < width) {
        seed = seed * 1103515245u + 12345u;
        unsigned int run = (seed >> 16) % 5 == 0 ? 70 + (seed >> 8) % 40 : 1 + (seed >> 20) % 4;
        uint8_t v = static_cast<uint8_t>((seed >> 9) % colours);
        for (unsigned int i = 0; i < run && x < width; i++, x++) at(x, y) = v;
      }
    }
    color_map.resize(256);
    for (unsigned int i = 0; i < 256; i++) color_map[i] = static_cast<uint8_t>(i);
    std::memset(&shot, 0, sizeof shot);
    shot.palette = palette;
    shot.color_map = color_map.data();
    shot.draw_buffer = buffer.data();
    shot.draw_buffer_line_size = pitch;
    shot.width = width;
    shot.height = height;
    shot.max_width = width;
    shot.max_height = height;
    shot.x_offset = 8;
    shot.y_offset = 2;
    shot.size_width = shot.size_height = 1;
    shot.dpi_x = shot.dpi_y = 100;
    shot.convert_line = screenshot_convert_line;
  }
  ~Picture() { palette_free(palette); }

  uint8_t &at(unsigned int x, unsigned int y) { return buffer[(y + 2) * pitch + 8 + x]; }
  Rgb rgb(unsigned int x, unsigned int y) {
    const palette_entry_t &e = palette->entries[at(x, y)];
    return {e.red, e.green, e.blue};
  }

  unsigned int width, height, pitch;
  std::vector<uint8_t> buffer;
  std::vector<uint8_t> color_map;
  palette_t *palette;
  screenshot_t shot;
};

// Output of a shell command (stderr dropped); empty on failure.
inline std::string run(const std::string &cmd) {
  std::string out;
  FILE *p = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return "";
  return out;
}

struct Decoded {
  unsigned int width = 0, height = 0;
  std::vector<Rgb> pixels;
};

// Parses plain netpbm text (P1, P2 or P3) into RGB pixels.
inline Decoded parse_plain(const std::string &text) {
  Decoded d;
  std::istringstream in(text);
  std::string magic;
  in >> magic;
  auto next = [&]() {
    std::string tok;
    while (in >> tok) {
      if (tok[0] == '#') {
        std::string rest;
        std::getline(in, rest);
        continue;
      }
      return std::stoi(tok);
    }
    return -1;
  };
  d.width = static_cast<unsigned int>(next());
  d.height = static_cast<unsigned int>(next());
  int maxval = magic == "P1" ? 1 : next();
  for (unsigned int i = 0; i < d.width * d.height; i++) {
    if (magic == "P3") {
      int r = next(), g = next(), b = next();
      d.pixels.push_back({r * 255 / maxval, g * 255 / maxval, b * 255 / maxval});
    } else if (magic == "P2") {
      int v = next() * 255 / maxval;
      d.pixels.push_back({v, v, v});
    } else {
      // Plain PBM digits need not be separated.
      char ch;
      while (in.get(ch) && ch != '0' && ch != '1') {
      }
      int v = ch == '1' ? 0 : 255;  // PBM: 1 is black
      d.pixels.push_back({v, v, v});
    }
  }
  return d;
}

// Decodes a file with a netpbm converter ("bmptopnm", ...) into pixels.
inline Decoded decode(const std::string &tool, const std::string &file) {
  return parse_plain(run(tool + " '" + file + "' | pnmtoplainpnm"));
}

// Every decoded pixel equals the picture's colour.
inline void expect_pixels(const Decoded &d, Picture &pic) {
  ASSERT_EQ(d.width, pic.width);
  ASSERT_EQ(d.height, pic.height);
  for (unsigned int y = 0; y < pic.height; y++)
    for (unsigned int x = 0; x < pic.width; x++) {
      const Rgb &got = d.pixels[y * d.width + x];
      Rgb want = pic.rgb(x, y);
      ASSERT_TRUE(got == want) << "pixel " << x << "," << y << ": " << got.r << " " << got.g << " " << got.b
                               << " instead of " << want.r << " " << want.g << " " << want.b;
    }
}

}  // namespace shot_test
