// The VIC-II's drawing modes through the line cache: a long run of frames that change
// characters, colours, bitmap bytes, modes, scroll and a sprite gives frame buffers
// byte-identical to the same run with the cache off, and a static screen with the cache
// on draws and refreshes no line. The chip runs alone with the real character ROM: the
// main clock is moved by hand and every alarm runs on its own clock.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "platform/vga.hpp"
#include "support/test_support.hpp"
#include "vicii_standalone.hpp"
#include "video/canvas.hpp"
#include "video/raster.hpp"
#include "video/vicii_types.hpp"

namespace {

constexpr cpu_clock_t frame_cycles = 19656;

// Draw statistics, counted by wrappers around the chip's own mode functions.
raster_mode_def_t original[VICII_NUM_VMODES];
unsigned int whole_lines, cached_lines, cached_columns;

template <unsigned int M>
void count_whole() {
  whole_lines++;
  original[M].draw_whole_line();
}
template <unsigned int M>
void count_cached(raster_cache_t *e, unsigned int first, unsigned int last) {
  cached_lines++;
  cached_columns += last - first + 1;
  original[M].draw_cached_line(e, first, last);
}

template <unsigned int... M>
void wrap(std::integer_sequence<unsigned int, M...>) {
  ((vicii.raster.modes->modes[M].draw_whole_line = count_whole<M>), ...);
  ((vicii.raster.modes->modes[M].draw_cached_line = count_cached<M>), ...);
}

void frame_end() {}

class ViciiLineCache : public testing::Test {
 protected:
  void SetUp() override {
    const std::string rom = okra_test::shared_path("roms/C64/chargen");
    OKRA_REQUIRE_FILE(rom);
    const std::string chargen = okra_test::read_file(rom);
    ASSERT_EQ(chargen.size(), 4096u);
    std::memset(c64mem_ram, 0, sizeof c64mem_ram);
    std::memcpy(c64mem_chargen_rom, chargen.data(), 4096);
    ASSERT_TRUE(vicii_standalone::start(c64mem_ram, frame_end));
    for (unsigned int m = 0; m < VICII_NUM_VMODES; m++) {
      original[m] = vicii.raster.modes->modes[m];
      ASSERT_NE(original[m].cache_fill, nullptr) << "mode " << m;
      ASSERT_NE(original[m].draw_cached_line, nullptr) << "mode " << m;
    }
    wrap(std::make_integer_sequence<unsigned int, VICII_NUM_VMODES>());
    initial_screen();
  }

  // Screen at $0400, characters from the ROM ($D018 $14) or bitmap at $2000 ($D018 $18),
  // sprite 0 data at $0340.
  static void initial_screen() {
    for (int i = 0; i < 1000; i++) {
      c64mem_ram[0x400 + i] = static_cast<uint8_t>(i * 7 + 3);
      c64mem_color_ram[i] = static_cast<uint8_t>((i * 5 + 1) & 0x0f);
    }
    for (int i = 0; i < 0x2000; i++) c64mem_ram[0x2000 + i] = static_cast<uint8_t>(i * 13 + (i >> 5));
    for (int i = 0; i < 63; i++) c64mem_ram[0x340 + i] = static_cast<uint8_t>(0x5a ^ (i * 9));
    c64mem_ram[0x7f8] = 0x340 / 64;
    vicii_store(0xd020, 14);
    vicii_store(0xd021, 6);
    vicii_store(0xd022, 2);
    vicii_store(0xd023, 5);
    vicii_store(0xd024, 8);
    vicii_store(0xd018, 0x14);
    vicii_store(0xd016, 0x08);
    vicii_store(0xd011, 0x1b);
    vicii_store(0xd015, 0x00);
    vicii_store(0xd000, 100);
    vicii_store(0xd001, 80);
    vicii_store(0xd027, 7);
  }

  void run_to(cpu_clock_t clk) { vicii_standalone::run_to(clk); }

  // Runs to a point in the vertical border (line 4 of the next frame), where changes
  // made between frames take effect for the whole of the next picture.
  void run_frame() { run_to((maincpu_clock / frame_cycles + 1) * frame_cycles + 4 * 63); }

  static std::vector<uint8_t> frame_buffer() {
    const canvas_draw_buffer_t *db = vicii_get_canvas()->draw_buffer;
    return std::vector<uint8_t>(db->draw_buffer, db->draw_buffer + db->draw_buffer_pitch * db->draw_buffer_height);
  }

  // The changes before frame f of the run: every few frames another kind.
  static void change_before(unsigned int f, std::mt19937 &rng) {
    auto rnd = [&](unsigned int n) { return static_cast<unsigned int>(rng() % n); };
    switch (f % 12) {
      case 0:  // a few characters
        for (int k = 0; k < 5; k++) c64mem_ram[0x400 + rnd(1000)] = static_cast<uint8_t>(rng());
        break;
      case 1:  // colours
        for (int k = 0; k < 7; k++) c64mem_color_ram[rnd(1000)] = static_cast<uint8_t>(rnd(16));
        break;
      case 2:  // nothing: the whole picture comes from the cache
        break;
      case 3:  // bitmap bytes and the mode
        for (int k = 0; k < 9; k++) c64mem_ram[0x2000 + rnd(0x2000)] = static_cast<uint8_t>(rng());
        vicii_store(0xd018, rnd(2) ? 0x18 : 0x14);
        break;
      case 4: {  // one of the eight display modes
        const unsigned int mode = rnd(8);
        vicii_store(0xd011, static_cast<uint8_t>(0x1b | ((mode & 4) << 4) | ((mode & 2) << 4)));
        vicii_store(0xd016, static_cast<uint8_t>(0x08 | ((mode & 1) << 4)));
        break;
      }
      case 5:  // colours of the background registers
        vicii_store(static_cast<uint16_t>(0xd021 + rnd(4)), static_cast<uint8_t>(rnd(16)));
        break;
      case 6:  // horizontal and vertical scroll, 38 columns and 24 rows
        vicii_store(0xd016, static_cast<uint8_t>((vicii_peek(0xd016) & 0xf0) | rnd(16)));
        vicii_store(0xd011, static_cast<uint8_t>((vicii_peek(0xd011) & 0xf0) | rnd(16)));
        break;
      case 7:  // the sprite: on, moved, expanded, multicolour, behind the foreground
        vicii_store(0xd015, 1);
        vicii_store(0xd000, static_cast<uint8_t>(rnd(256)));
        vicii_store(0xd001, static_cast<uint8_t>(50 + rnd(200)));
        vicii_store(0xd01d, static_cast<uint8_t>(rnd(2)));
        vicii_store(0xd01c, static_cast<uint8_t>(rnd(2)));
        vicii_store(0xd01b, static_cast<uint8_t>(rnd(2)));
        break;
      case 8:  // a whole row of characters and the border
        for (int k = 0; k < 40; k++) c64mem_ram[0x400 + 40 * rnd(25) + k] = static_cast<uint8_t>(rng());
        vicii_store(0xd020, static_cast<uint8_t>(rnd(16)));
        break;
      case 9:  // back to plain text now and then, the sprite off
        if (rnd(2)) {
          vicii_store(0xd011, 0x1b);
          vicii_store(0xd016, 0x08);
          vicii_store(0xd018, 0x14);
        }
        vicii_store(0xd015, static_cast<uint8_t>(rnd(2)));
        break;
      case 10:  // the screen off for a frame or on again
        vicii_store(0xd011, static_cast<uint8_t>(vicii_peek(0xd011) ^ (rnd(4) == 0 ? 0x10 : 0)));
        break;
      default:  // sprite pattern
        c64mem_ram[0x340 + rnd(63)] = static_cast<uint8_t>(rng());
        break;
    }
  }

  // The frame buffers of the run, one per frame, with the cache on or off.
  std::vector<std::vector<uint8_t>> run_sequence(int cache, unsigned int frames) {
    initial_screen();
    run_frame();
    run_frame();
    raster_set_cache_enabled(&vicii.raster, cache);
    run_frame();
    std::mt19937 rng(1234);
    std::vector<std::vector<uint8_t>> out;
    for (unsigned int f = 0; f < frames; f++) {
      change_before(f, rng);
      run_frame();
      out.push_back(frame_buffer());
    }
    return out;
  }
};

}  // namespace

TEST_F(ViciiLineCache, ChangingFramesAreTheSameWithAndWithoutTheCache) {
  constexpr unsigned int frames = 240;
  const auto uncached = run_sequence(0, frames);
  whole_lines = cached_lines = 0;
  const auto cached = run_sequence(1, frames);
  ASSERT_EQ(cached.size(), uncached.size());
  // The cached run really drew through the cache, and not everything every time.
  EXPECT_GT(cached_lines, 0u);
  EXPECT_LT(cached_lines, frames * 200u);
  for (unsigned int f = 0; f < frames; f++) {
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_EQ(cached[f].size(), uncached[f].size());
    size_t diff = 0;
    while (diff < cached[f].size() && cached[f][diff] == uncached[f][diff]) diff++;
    ASSERT_EQ(diff, cached[f].size()) << "first differing byte " << diff << " (pitch "
                                      << vicii_get_canvas()->draw_buffer->draw_buffer_pitch << ")";
  }
}

// Every mode, one after the other: after the first frame with the cache on (drawn whole
// through the cache) a static screen without sprites draws and refreshes no line; one poked
// character then redraws only its column on its eight lines.
TEST_F(ViciiLineCache, StaticScreenRedrawsNoLineInEveryMode) {
  for (unsigned int mode = 0; mode < 8; mode++) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    vicii_store(0xd011, static_cast<uint8_t>(0x1b | ((mode & 4) << 4) | ((mode & 2) << 4)));
    vicii_store(0xd016, static_cast<uint8_t>(0x08 | ((mode & 1) << 4)));
    vicii_store(0xd018, (mode & 2) ? 0x18 : 0x14);
    run_frame();
    raster_set_cache_enabled(&vicii.raster, 0);
    raster_set_cache_enabled(&vicii.raster, 1);
    run_frame();  // the repaint
    run_frame();
    const std::vector<uint8_t> before = frame_buffer();
    whole_lines = cached_lines = cached_columns = 0;
    vga_headless_reset_log();
    run_frame();
    run_frame();
    EXPECT_EQ(whole_lines, 0u);
    EXPECT_EQ(cached_lines, 0u);
    EXPECT_EQ(vga_headless_refresh_count(), 0u);
    EXPECT_EQ(frame_buffer(), before);

    // Column 10 of text row 5: the screen byte (and the bitmap bytes it selects).
    c64mem_ram[0x400 + 5 * 40 + 10] ^= 0x5a;
    for (int b = 0; b < 8; b++) c64mem_ram[0x2000 + 5 * 320 + 80 + b] ^= 0xff;
    run_frame();
    // Only the column is redrawn, on the lines whose glyph row or bitmap byte changed
    // (in text modes glyph rows that both characters share stay as they are).
    EXPECT_EQ(cached_columns, cached_lines);
    if (mode < 5) {
      EXPECT_NE(frame_buffer(), before);
      if (mode == 2 || mode == 3) {
        EXPECT_EQ(cached_lines, 8u);
      }
      EXPECT_GE(cached_lines, 1u);
      EXPECT_LE(cached_lines, 8u);
      EXPECT_EQ(vga_headless_refresh_count(), 1u);
    } else {
      // The invalid modes are black: only the hidden foreground may change.
      EXPECT_LE(cached_lines, 8u);
    }
    EXPECT_EQ(whole_lines, 0u);
  }
}

// Lines taken whole from the cache still report their sprite collisions: two overlapping
// sprites over text give the same $D01E and $D01F every frame, with the cache on as off.
TEST_F(ViciiLineCache, ReusedLinesReportTheirCollisions) {
  c64mem_ram[0x7f9] = 0x340 / 64;
  vicii_store(0xd002, 108);
  vicii_store(0xd003, 84);
  vicii_store(0xd015, 3);
  auto collisions = [&]() {
    vicii_read(0xd01e);
    vicii_read(0xd01f);
    run_frame();
    return std::pair<int, int>(vicii_read(0xd01e), vicii_read(0xd01f));
  };
  run_frame();
  const std::pair<int, int> uncached = collisions();
  EXPECT_EQ(uncached.first, 3);
  EXPECT_EQ(uncached.second, 3);
  raster_set_cache_enabled(&vicii.raster, 1);
  run_frame();
  run_frame();
  for (int f = 0; f < 4; f++) {
    SCOPED_TRACE("frame " + std::to_string(f));
    cached_lines = whole_lines = 0;
    EXPECT_EQ(collisions(), uncached);
    EXPECT_EQ(whole_lines, 0u);
    EXPECT_LE(cached_lines, 2u);  // at most the lines where the sprites' display starts
  }
}

// A key of the line (the border colour, the vertical scroll) redraws every display line
// whole through the cache; the frame after it is reused again.
TEST_F(ViciiLineCache, KeyChangesRedrawEveryLineWhole) {
  raster_set_cache_enabled(&vicii.raster, 1);
  run_frame();
  run_frame();
  const struct {
    uint16_t reg;
    uint8_t value;
  } rows[] = {{0xd020, 2}, {0xd011, 0x1c}, {0xd016, 0x09}};
  for (const auto &row : rows) {
    SCOPED_TRACE("register " + std::to_string(row.reg));
    vicii_store(row.reg, row.value);
    cached_lines = cached_columns = whole_lines = 0;
    run_frame();
    EXPECT_EQ(whole_lines, 0u);
    EXPECT_GE(cached_lines, 199u);
    EXPECT_EQ(cached_columns, 40u * cached_lines);
    cached_lines = 0;
    run_frame();
    EXPECT_EQ(cached_lines, 0u);
  }
}

// The right border opened on a few lines (38 columns at cycle 56, 40 again early in the
// next line, whose left border is then open too): those lines are drawn without the
// cache, and once the border stays closed they are redrawn whole through the cache and
// look as before. Every frame is the same with the cache off.
TEST_F(ViciiLineCache, LinesDrawnWithAnOpenBorderAreRedrawnWholeOnceClosed) {
  constexpr unsigned int first = 100, count = 4;
  auto open_border_frame = [&]() {
    const cpu_clock_t frame = (maincpu_clock / frame_cycles + 1) * frame_cycles;
    for (unsigned int l = first; l < first + count; l++) {
      run_to(frame + l * 63 + 56);
      vicii_store(0xd016, 0x00);
      run_to(frame + (l + 1) * 63 + 5);
      vicii_store(0xd016, 0x08);
    }
    run_frame();
  };
  struct run_t {
    std::vector<uint8_t> before, open, closed;
    unsigned int open_whole, closed_whole, closed_lines, closed_columns, after_lines;
  };
  auto run = [&](int cache) {
    run_t out;
    raster_set_cache_enabled(&vicii.raster, cache);
    run_frame();
    run_frame();
    out.before = frame_buffer();
    whole_lines = cached_lines = cached_columns = 0;
    open_border_frame();
    out.open = frame_buffer();
    out.open_whole = whole_lines;
    if (cache) {
      for (unsigned int l = first; l <= first + count; l++) {
        SCOPED_TRACE("line " + std::to_string(l));
        const raster_cache_t &e = vicii.raster.cache[l];
        EXPECT_TRUE(e.open_left_border || e.open_right_border);
      }
    }
    whole_lines = cached_lines = cached_columns = 0;
    run_frame();
    out.closed = frame_buffer();
    out.closed_whole = whole_lines;
    out.closed_lines = cached_lines;
    out.closed_columns = cached_columns;
    cached_lines = 0;
    run_frame();
    out.after_lines = cached_lines;
    return out;
  };
  const run_t off = run(0);
  const run_t on = run(1);
  // With the cache: the open lines drawn whole without it, then every one of them (and
  // only they) through it, all 40 columns.
  EXPECT_EQ(on.open_whole, count + 1);
  EXPECT_EQ(on.closed_whole, 0u);
  EXPECT_EQ(on.closed_lines, count + 1);
  EXPECT_EQ(on.closed_columns, 40u * (count + 1));
  EXPECT_EQ(on.after_lines, 0u);
  EXPECT_NE(on.open, on.before);
  EXPECT_TRUE(on.closed == on.before);
  EXPECT_TRUE(on.open == off.open);
  EXPECT_TRUE(on.closed == off.closed);
}
