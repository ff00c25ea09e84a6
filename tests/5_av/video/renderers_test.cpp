// Byte-exact checks of the plain renderers at every depth on small buffers.
#include "video/renderers.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

const unsigned int depths[] = {8, 16, 24, 32};

// Distinct pixel values per depth, so a wrong index or a short store shows.
uint32_t pixel_value(unsigned int depth, unsigned int index) {
  switch (depth) {
    case 8: return 0x40 + index;
    case 16: return 0x1200 + index * 0x101;
    case 24: return 0x102030 + index * 0x010101;
    default: return 0x80102030u + index * 0x01010101u;
  }
}

struct Tables {
  explicit Tables(unsigned int depth) : depth(depth) {
    std::memset(&cfg, 0, sizeof cfg);
    for (unsigned int i = 0; i < 256; i++) render_set_physical_color(&cfg, i, pixel_value(depth, i), depth);
  }
  render_config_t cfg;
  unsigned int depth;
};

// A source frame with a one-pixel margin all round (Scale2x and the 2x2 half pixels read
// beside the rectangle). Pixel (x, y) of the picture is at column x + 1, row y + 1.
struct Source {
  Source(unsigned int w, unsigned int h) : w(w), h(h), pitch(w + 2), bytes(pitch * (h + 2), 0) {}
  void set(unsigned int x, unsigned int y, uint8_t v) { bytes[(y + 1) * pitch + x + 1] = v; }
  uint8_t get(int x, int y) const { return bytes[(y + 1) * pitch + x + 1]; }
  unsigned int w, h, pitch;
  std::vector<uint8_t> bytes;
};

constexpr uint8_t sentinel = 0xee;

// Expected target: for each target pixel the palette index it must show, or -1 for
// "untouched".
using Expect = std::function<int(unsigned int x, unsigned int y)>;

void check_target(unsigned int depth, const std::vector<uint8_t> &target, unsigned int tw, unsigned int th,
                  const Expect &expect) {
  unsigned int bpp = depth / 8;
  for (unsigned int y = 0; y < th; y++)
    for (unsigned int x = 0; x < tw; x++) {
      int idx = expect(x, y);
      uint8_t want[4];
      if (idx < 0) {
        std::memset(want, sentinel, 4);
      } else {
        uint32_t v = pixel_value(depth, static_cast<unsigned int>(idx));
        std::memcpy(want, &v, 4);
      }
      ASSERT_EQ(std::memcmp(&target[(y * tw + x) * bpp], want, bpp), 0)
          << "depth " << depth << " pixel " << x << "," << y << " expected index " << idx;
    }
}

template <typename F>
std::vector<uint8_t> run(unsigned int depth, unsigned int tw, unsigned int th, F &&render) {
  std::vector<uint8_t> target(tw * th * (depth / 8), sentinel);
  render(target.data(), tw * (depth / 8));
  return target;
}

render_func_t one_by_one(unsigned int depth) {
  switch (depth) {
    case 8: return render_1x1_8;
    case 16: return render_1x1_16;
    case 24: return render_1x1_24;
    default: return render_1x1_32;
  }
}
render_scan_func_t two_by_two(unsigned int depth) {
  switch (depth) {
    case 8: return render_2x2_8;
    case 16: return render_2x2_16;
    case 24: return render_2x2_24;
    default: return render_2x2_32;
  }
}
render_func_t scale2x(unsigned int depth) {
  switch (depth) {
    case 8: return render_scale2x_8;
    case 16: return render_scale2x_16;
    case 24: return render_scale2x_24;
    default: return render_scale2x_32;
  }
}

Source numbered(unsigned int w, unsigned int h) {
  Source s(w, h);
  for (unsigned int y = 0; y < h; y++)
    for (unsigned int x = 0; x < w; x++) s.set(x, y, static_cast<uint8_t>(1 + y * w + x));
  return s;
}

TEST(Render1x1, CopiesARectangleAtEveryDepth) {
  Source src = numbered(5, 3);
  for (unsigned int depth : depths) {
    Tables t(depth);
    // A 3 x 2 rectangle from picture (1, 1) to target (1, 0) in a 5 x 3 target.
    auto target = run(depth, 5, 3, [&](uint8_t *trg, unsigned int pitch) {
      one_by_one(depth)(&t.cfg.color_tables, src.bytes.data(), trg, 3, 2, 2, 2, 1, 0, src.pitch, pitch);
    });
    check_target(depth, target, 5, 3, [&](unsigned int x, unsigned int y) {
      if (x < 1 || x > 3 || y > 1) return -1;
      return static_cast<int>(src.get(static_cast<int>(x), static_cast<int>(y + 1)));
    });
  }
}

// The double-size rule written out: target pixel x of a rectangle starting at target x
// xt shows source pixel (xt + x) / 2 - xt / 2 of the rectangle's source row; target line
// y is line counter 2 * ys + yt % 2 + y, odd counters drawn, even ones drawn only with
// double scan (else colour 0).
int double_size_expect(const Source &s, unsigned int xs, unsigned int ys, unsigned int xt, unsigned int yt,
                       unsigned int x, unsigned int y, bool doublescan) {
  unsigned int line = 2 * ys + (yt & 1) + y;
  if (!(line & 1) && !doublescan) return 0;
  unsigned int sx = xs + (xt + x) / 2 - xt / 2;
  unsigned int sy = line / 2;
  return s.get(static_cast<int>(sx) - 1, static_cast<int>(sy) - 1);
}

TEST(Render2x2, HalfPixelsScanLinesAndOddOrigins) {
  Source src = numbered(6, 4);
  struct Case {
    const char *name;
    unsigned int width, height, xs, ys, xt, yt, doublescan;
  };
  const Case cases[] = {
      {"odd target x, width 3", 3, 2, 2, 1, 1, 0, 1},
      {"scan lines off, even target y", 4, 4, 1, 1, 0, 0, 0},
      {"scan lines off, odd target y", 4, 3, 1, 1, 0, 1, 0},
      {"height 1, even y, no double scan: only the scan line", 4, 1, 1, 1, 0, 0, 0},
      {"height 1, even y, double scan: first line of the pair", 4, 1, 1, 1, 0, 0, 1},
      {"odd x and odd width", 5, 2, 1, 2, 1, 1, 1},
  };
  for (const Case &c : cases)
    for (unsigned int depth : depths) {
      SCOPED_TRACE(c.name);
      Tables t(depth);
      const unsigned int tw = 8, th = 5;
      auto target = run(depth, tw, th, [&](uint8_t *trg, unsigned int pitch) {
        two_by_two(depth)(&t.cfg.color_tables, src.bytes.data(), trg, c.width, c.height, c.xs, c.ys, c.xt, c.yt,
                          src.pitch, pitch, c.doublescan);
      });
      check_target(depth, target, tw, th, [&](unsigned int x, unsigned int y) {
        if (x < c.xt || x >= c.xt + c.width || y < c.yt || y >= c.yt + c.height) return -1;
        return double_size_expect(src, c.xs, c.ys, c.xt, c.yt, x - c.xt, y - c.yt, c.doublescan != 0);
      });
    }
}

TEST(Render2x2, OddTargetXWidthThreeIsHalfThenDoubled) {
  // The literal case: one half pixel of source pixel a, then b twice; c is not drawn.
  Source src(4, 1);
  src.set(0, 0, 7);
  src.set(1, 0, 8);
  src.set(2, 0, 9);
  Tables t(8);
  std::vector<uint8_t> target(12, sentinel);
  // Source line 0 of the picture is row 1 of the buffer: ys 1, and line counter 3 is odd.
  render_2x2_8(&t.cfg.color_tables, src.bytes.data(), target.data(), 3, 1, 1, 1, 1, 1, src.pitch, 6, 0);
  const uint8_t s_ = sentinel;
  EXPECT_EQ(target, (std::vector<uint8_t>{s_, s_, s_, s_, s_, s_, s_, 0x47, 0x48, 0x48, s_, s_}));
}

// Independent AdvMAME2x reference: E0..E3 from B (above), D (left), F (right), H (below).
int scale2x_reference(const Source &s, int sx, int sy, unsigned int qx, unsigned int qy) {
  int e = s.get(sx, sy);
  int b = s.get(sx, sy - 1), h = s.get(sx, sy + 1);
  int d = s.get(sx - 1, sy), f = s.get(sx + 1, sy);
  if (qx == 0 && qy == 0) return (d == b && b != f && d != h) ? d : e;
  if (qx == 1 && qy == 0) return (b == f && b != d && f != h) ? f : e;
  if (qx == 0 && qy == 1) return (d == h && d != b && h != f) ? d : e;
  return (h == f && d != h && b != f) ? f : e;
}

TEST(RenderScale2x, FlatAreaStaysAndDiagonalStepsAreFilled) {
  Source flat(6, 6);
  for (unsigned int y = 0; y < 6; y++)
    for (unsigned int x = 0; x < 6; x++) flat.set(x, y, 3);
  Source diag(6, 6);
  for (unsigned int y = 0; y < 6; y++)
    for (unsigned int x = 0; x < 6; x++) diag.set(x, y, x >= y ? 5 : 2);
  for (const Source *src : {&flat, &diag})
    for (unsigned int depth : depths)
      for (unsigned int odd : {0u, 1u}) {
        SCOPED_TRACE(odd ? "odd target origin" : "even target origin");
        Tables t(depth);
        const unsigned int tw = 9, th = 9;
        // Picture pixels 1..4 on lines 1..4 into a target rectangle at (odd, odd).
        const unsigned int w = 8 - odd, h = 8 - odd;
        auto target = run(depth, tw, th, [&](uint8_t *trg, unsigned int pitch) {
          scale2x(depth)(&t.cfg.color_tables, src->bytes.data(), trg, w, h, 2 + odd / 2, 2, odd, odd, src->pitch, pitch);
        });
        check_target(depth, target, tw, th, [&](unsigned int x, unsigned int y) {
          if (x < odd || x >= odd + w || y < odd || y >= odd + h) return -1;
          // Target (x, y) covers doubled picture pixel x, y of the origin (2, 2) in target units.
          unsigned int px = x + 2 * 1, py = y + 2 * 1;
          if (odd) {
            px = x - odd + 3;
            py = y - odd + 3;
          }
          return scale2x_reference(*src, static_cast<int>(px / 2), static_cast<int>(py / 2), px & 1, py & 1);
        });
      }
  // The reference does fill the inner corners of the diagonal steps.
  EXPECT_EQ(scale2x_reference(diag, 1, 2, 1, 0), 5);
  EXPECT_EQ(scale2x_reference(diag, 2, 2, 0, 1), 2);
}

}  // namespace
