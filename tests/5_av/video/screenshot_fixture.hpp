// Shared by the screenshot writer tests: a frame in a frame buffer of the raster engine's
// shape, a machine filler that pictures it, the driver registry and a log file to read
// back, and the netpbm decoders run on the written files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace shot_test {

// The VIC-II screen of a PAL frame: 384 visible pixels (the machine reports 386 to show
// the rounding to a multiple of 4), lines 16 to 287, frame-buffer lines of 504 bytes.
constexpr unsigned int pitch = 504;
constexpr unsigned int fb_lines = 313;
constexpr unsigned int first_column = 104;
constexpr unsigned int max_width = 386;
constexpr unsigned int first_line = 16;
constexpr unsigned int last_line = 287;
constexpr unsigned int width = 384;
constexpr unsigned int height = 272;

// A decoded picture: width x height pixels of 1 (grey) or 3 (RGB) samples.
struct image_t {
  unsigned int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};

struct frame_t {
  std::vector<uint8_t> buffer = std::vector<uint8_t>(pitch * fb_lines, 0);
  palette_t *palette = nullptr;
};

inline frame_t *the_frame = nullptr;
inline int the_canvas_marker = 0;
inline canvas_t *const the_canvas = reinterpret_cast<canvas_t *>(&the_canvas_marker);

inline int fill_screenshot(screenshot_t *s, canvas_t *canvas) {
  if (canvas != the_canvas || !the_frame) return -1;
  s->palette = the_frame->palette;
  s->draw_buffer = the_frame->buffer.data();
  s->draw_buffer_line_size = pitch;
  s->max_width = max_width;
  s->max_height = fb_lines - 1;
  s->first_displayed_line = first_line;
  s->last_displayed_line = last_line;
  s->x_offset = first_column;
  s->size_width = 1;
  s->size_height = 1;
  s->dpi_x = 100;
  s->dpi_y = 100;
  return 0;
}

// The 16 colours of a C64-like palette.
inline palette_t *make_palette(unsigned int entries) {
  static const uint8_t rgb[16][3] = {{0, 0, 0},       {255, 255, 255}, {137, 64, 54},   {122, 191, 199},
                                     {138, 70, 174},  {104, 169, 65},  {62, 49, 162},   {208, 220, 113},
                                     {144, 95, 37},   {92, 71, 0},     {187, 119, 109}, {85, 85, 85},
                                     {128, 128, 128}, {172, 234, 136}, {124, 112, 218}, {171, 171, 171}};
  palette_t *p = palette_create(entries, nullptr);
  for (unsigned int i = 0; i < entries; i++)
    palette_set_entry(p, i, rgb[i % 16][0] ^ static_cast<uint8_t>(i & 0xf0), rgb[i % 16][1],
                      rgb[i % 16][2], 0);
  return p;
}

// A picture like the start-up text screen: light blue border, blue background, rows of
// characters with strokes two pixels wide (light blue, some rows white or yellow) and a
// few raster bars in the border.
inline void paint_picture(frame_t &f) {
  for (unsigned int y = 0; y < fb_lines; y++) {
    uint8_t *row = f.buffer.data() + y * pitch;
    for (unsigned int x = 0; x < pitch; x++) {
      unsigned int sx = x - first_column, sy = y - first_line;
      uint8_t c = 14;  // border
      if (y < first_line || y > last_line || x < first_column || sx >= 384) {
        c = 14;
      } else if (sx >= 32 && sx < 352 && sy >= 35 && sy < 235) {
        unsigned int cx = (sx - 32) / 8, cy = (sy - 35) / 8;
        unsigned int px = (sx - 32) & 7, py = (sy - 35) & 7;
        uint32_t glyph = (cx * 2654435761u) ^ (cy * 40503u);
        bool blank = (cy % 3 == 1) || ((glyph >> 7) % 5 == 0);
        // Four stroke columns of two pixels, six glyph rows, an empty row and column.
        bool dot = !blank && py < 7 && px < 8 && ((glyph >> ((py % 6) * 4 + px / 2)) & 1);
        uint8_t fg = cy % 6 == 0 ? 1 : cy % 6 == 3 ? 7 : 14;
        c = dot ? fg : 6;
      } else if ((sy / 4) % 9 == 0) {
        c = static_cast<uint8_t>((sy / 36) % 16);
      }
      row[x] = c;
    }
  }
}

// Colour indexes from a fixed pseudo-random sequence: a picture that hardly compresses.
inline void paint_noise(frame_t &f, unsigned int colours) {
  uint32_t seed = 12345;
  for (uint8_t &b : f.buffer) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>((seed >> 16) % colours);
  }
}

class ScreenshotFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(okra_test::settings_begin(false), 0);
    ASSERT_EQ(okra_test::settings_finish_with_log(), 0);
    dir = okra_test::scratch_dir();
    log_path = okra_test::log_file();
    gfxoutput_open_log();
    screenshot_init();
    ASSERT_EQ(gfxoutput_register_drivers(), 0);
    frame.palette = make_palette(16);
    paint_picture(frame);
    the_frame = &frame;
    screenshot_set_fill_func(fill_screenshot);
  }
  void TearDown() override {
    screenshot_set_fill_func(nullptr);
    the_frame = nullptr;
    palette_free(frame.palette);
    gfxoutput_free_drivers();
  }

  std::string log() { return okra_test::read_file(log_path); }

  // A path in the scratch directory that writes to /dev/full.
  std::string full_device(const std::string &name) {
    std::string path = dir + "/" + name;
    EXPECT_EQ(symlink("/dev/full", path.c_str()), 0);
    return path;
  }

  // A screenshot record of the frame as the save operation completes it, for driving a
  // driver's open, write and close directly.
  screenshot_t record() {
    screenshot_t s;
    std::memset(&s, 0, sizeof s);
    fill_screenshot(&s, the_canvas);
    s.width = s.max_width & ~3u;
    s.y_offset = s.first_displayed_line;
    s.height = s.last_displayed_line - s.first_displayed_line + 1;
    for (unsigned int i = 0; i < 256; i++) color_map[i] = static_cast<uint8_t>(i);
    s.color_map = color_map;
    s.convert_line = screenshot_convert_line;
    return s;
  }

  frame_t frame;
  uint8_t color_map[256];
  std::string dir, log_path;
};

inline bool have_tool(const char *tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

#define SHOT_REQUIRE_TOOL(tool) \
  do {                          \
    if (!shot_test::have_tool(tool)) GTEST_SKIP() << "missing " << (tool); \
  } while (0)

// Reads a binary PNM (P5 or P6, maxval 255), or a plain P3 file.
inline image_t parse_pnm(const std::string &data) {
  image_t img;
  std::istringstream in(data);
  std::string magic;
  in >> magic;
  auto next_number = [&in]() {
    while (in >> std::ws && in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
    }
    unsigned int v = 0;
    in >> v;
    return v;
  };
  img.width = next_number();
  img.height = next_number();
  unsigned int maxval = next_number();
  if (maxval != 255) return image_t{};
  img.channels = magic == "P5" ? 1 : 3;
  size_t n = static_cast<size_t>(img.width) * img.height * img.channels;
  img.samples.resize(n);
  if (magic == "P3") {
    for (size_t i = 0; i < n; i++) img.samples[i] = static_cast<uint8_t>(next_number());
  } else if (magic == "P5" || magic == "P6") {
    in.get();  // the single white-space character before the samples
    in.read(reinterpret_cast<char *>(img.samples.data()), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(in.gcount()) != n) return image_t{};
  } else {
    return image_t{};
  }
  return img;
}

// Runs a netpbm decoder on a file (with its extra arguments) and parses what it prints.
inline image_t decode(const std::string &tool, const std::string &file, const std::string &args = "") {
  std::string out = file + ".decoded.pnm";
  std::string cmd = tool + " " + args + " '" + file + "' > '" + out + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return image_t{};
  return parse_pnm(okra_test::read_file(out));
}

inline double psnr(const image_t &a, const image_t &b) {
  double se = 0;
  for (size_t i = 0; i < a.samples.size(); i++) {
    double d = static_cast<double>(a.samples[i]) - static_cast<double>(b.samples[i]);
    se += d * d;
  }
  double mse = se / static_cast<double>(a.samples.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace shot_test
