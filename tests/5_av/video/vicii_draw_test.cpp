// The VIC-II's drawing modes, borders, scrolling and mid-line bus tricks, checked on the
// frame buffer against pictures computed here from the memory the chip reads. The chip
// runs alone: the main clock is moved by hand and every alarm runs on its own clock.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/canvas.hpp"
#include "video/vicii_types.hpp"
#include "vicii_standalone.hpp"

namespace {

using vicii_standalone::pal;
const machine_timing_t ntsc = {65, 17095, 1022730, 1022730.0 / 17095, 263};
const machine_timing_t ntsc_old = {64, 16768, 1022730, 1022730.0 / 16768, 262};

constexpr int L = 32;          // left border width (PAL, normal borders)
constexpr int border = 14;     // light blue
constexpr int background = 6;  // blue

std::vector<cpu_clock_t> frame_clocks;
void count_frame() { frame_clocks.push_back(maincpu_clock); }

// A glyph pattern nobody would draw by accident.
uint8_t glyph_byte(int code, int row) { return static_cast<uint8_t>((code * 37 + row * 11 + 5) ^ (code >> 3)); }

class ViciiDraw : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(c64mem_ram, 0, sizeof c64mem_ram);
    for (int c = 0; c < 256; c++)
      for (int r = 0; r < 8; r++) c64mem_chargen_rom[8 * c + r] = glyph_byte(c, r);
    ASSERT_TRUE(vicii_standalone::start(c64mem_ram, count_frame));
    frame_clocks.clear();
    // Screen at $0400, characters from the character ROM, bitmap at $2000.
    for (int i = 0; i < 1000; i++) {
      c64mem_ram[0x400 + i] = static_cast<uint8_t>(i * 7 + 3);
      c64mem_color_ram[i] = static_cast<uint8_t>((i * 5 + 1) & 0x0f);
    }
    for (int i = 0; i < 0x2000; i++) c64mem_ram[0x2000 + i] = static_cast<uint8_t>(i * 13 + (i >> 5));
    vicii_store(0xd020, border);
    vicii_store(0xd021, background);
    vicii_store(0xd022, 2);
    vicii_store(0xd023, 5);
    vicii_store(0xd024, 8);
    vicii_store(0xd018, 0x14);
    vicii_store(0xd016, 0x08);
    vicii_store(0xd011, 0x1b);
  }

  void run_to(cpu_clock_t clk) { vicii_standalone::run_to(clk); }

  // Clock of cycle c of line l in PAL frame f.
  static cpu_clock_t at(unsigned int frame, unsigned int line, unsigned int cycle) {
    return frame * 19656u + line * 63u + cycle;
  }

  // Runs until line l of frame f has been drawn (its draw event is at cycle 0 of l + 1).
  void draw_through(unsigned int frame, unsigned int line) { run_to(at(frame, line + 1, 1)); }

  static const uint8_t *line_pixels(unsigned int line) {
    const canvas_t *c = vicii_get_canvas();
    return c->draw_buffer->draw_buffer + line * c->draw_buffer->draw_buffer_pitch +
           c->geometry->extra_offscreen_border_left;
  }
};

// The colour of pixel x (0-319) of the display window in text row 0, pixel row rc, as the
// mode's rules give it (screen $0400, colour RAM, bitmap $2000, $D021-$D024 6, 2, 5, 8).
int expected_row0(int mode, int x, int rc) {
  const int col = x / 8, bit = 7 - (x & 7);
  const uint8_t m = c64mem_ram[0x400 + col];
  const uint8_t colour = c64mem_color_ram[col];
  const int bg[4] = {background, 2, 5, 8};
  auto pair_of = [&](uint8_t v) { return (v >> (bit & ~1)) & 3; };
  const unsigned int a = static_cast<unsigned int>(8 * col + rc);
  switch (mode) {
    case 0: return (glyph_byte(m, rc) >> bit) & 1 ? colour : background;
    case 1: {
      const uint8_t g = glyph_byte(m, rc);
      if (!(colour & 8)) return (g >> bit) & 1 ? colour & 7 : background;
      const int p = pair_of(g);
      return p == 3 ? colour & 7 : bg[p];
    }
    case 2: {
      const uint8_t b = c64mem_ram[0x2000 + (a & 0xfff)];
      return (b >> bit) & 1 ? m >> 4 : m & 15;
    }
    case 3: {
      const int p = pair_of(c64mem_ram[0x2000 + (a & 0xfff)]);
      return p == 0 ? background : p == 1 ? m >> 4 : p == 2 ? m & 15 : colour;
    }
    case 4: return (glyph_byte(m & 0x3f, rc) >> bit) & 1 ? colour : bg[m >> 6];
    default: return 0;  // the invalid modes are black
  }
}

}  // namespace

// Every mode's pixels over the eight pixel rows of the first text row.
TEST_F(ViciiDraw, ModesDrawTheirRulesPixelForPixel) {
  c64mem_ram[0x400 + 3] = 0xc1;  // both top bits (extended colour)
  c64mem_ram[0x400 + 4] = 0x41;
  c64mem_color_ram[5] = 0x0b;    // a multicolour character
  const struct {
    int mode;
    uint8_t d011, d016, d018;
  } rows[] = {
      {0, 0x1b, 0x08, 0x14}, {1, 0x1b, 0x18, 0x14}, {2, 0x3b, 0x08, 0x18}, {3, 0x3b, 0x18, 0x18},
      {4, 0x5b, 0x08, 0x14}, {5, 0x5b, 0x18, 0x14}, {6, 0x7b, 0x08, 0x18}, {7, 0x7b, 0x18, 0x18},
  };
  unsigned int frame = 1;
  for (const auto &r : rows) {
    SCOPED_TRACE("mode " + std::to_string(r.mode));
    run_to(at(frame, 10, 0));
    vicii_store(0xd011, r.d011);
    vicii_store(0xd016, r.d016);
    vicii_store(0xd018, r.d018);
    draw_through(frame, 58);
    for (int rc = 0; rc < 8; rc++) {
      const uint8_t *p = line_pixels(51 + rc);
      for (int x = 0; x < 320; x++) ASSERT_EQ(p[L + x], expected_row0(r.mode, x, rc)) << "x " << x << " rc " << rc;
      for (int x = 0; x < L; x++) ASSERT_EQ(p[x], border);
    }
    frame++;
  }
}

// A text line drawn the same way as in the frame before may keep its pixels, but only
// while nothing the picture depends on has changed and nothing else painted over it:
// each change below comes after a frame drawn before it and must show in the next.
TEST_F(ViciiDraw, TextLinesShowWhatChangedSinceTheFrameBefore) {
  // Sprite 0 over the first text row: block 13 ($0340), all set, colour 1.
  for (int i = 0; i < 63; i++) c64mem_ram[0x340 + i] = 0xff;
  c64mem_ram[0x7f8] = 13;
  vicii_store(0xd000, 60);
  vicii_store(0xd001, 45);
  vicii_store(0xd027, 1);
  const struct {
    const char *what;
    void (*before)();  // the frame before (undone by `change`)
    void (*change)();
  } cases[] = {
      {"glyph bytes",
       [] {},
       [] {
         const uint16_t a = static_cast<uint16_t>(8 * c64mem_ram[0x405] + 2);
         c64mem_rom_store(static_cast<uint16_t>(0xd000 + a), c64mem_chargen_rom[a] ^ 0x5a);  // as a ROM patch writes
       }},
      {"glyph bytes in RAM", [] { vicii_store(0xd018, 0x18); },
       [] { c64mem_ram[0x2000 + 8 * c64mem_ram[0x405] + 2] ^= 0x5a; }},
      {"colour RAM", [] {}, [] { c64mem_color_ram[7] ^= 0x09; }},
      {"background", [] {}, [] { vicii_store(0xd021, 3); }},
      {"40 columns after 38", [] { vicii_store(0xd016, 0x00); }, [] { vicii_store(0xd016, 0x08); }},
      {"sprite gone", [] { vicii_store(0xd015, 1); }, [] { vicii_store(0xd015, 0); }},
      {"X scroll", [] {}, [] { vicii_store(0xd016, 0x0a); }},
  };
  unsigned int frame = 1;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    run_to(at(frame, 10, 0));
    c.before();
    draw_through(frame, 58);
    run_to(at(frame + 1, 10, 0));
    draw_through(frame + 1, 58);  // drawn once more as it was
    run_to(at(frame + 2, 10, 0));
    c.change();
    draw_through(frame + 2, 58);
    const int scroll = vicii_peek(0xd016) & 7;
    const int bg = vicii_peek(0xd021) & 15;
    const uint8_t *chars = (vicii_peek(0xd018) & 0x0e) == 0x08 ? c64mem_ram + 0x2000 : c64mem_chargen_rom;
    for (int rc = 0; rc < 8; rc++) {
      const uint8_t *p = line_pixels(51 + rc);
      for (int x = scroll; x < 320; x++) {
        const int col = (x - scroll) / 8, bit = 7 - ((x - scroll) & 7);
        const uint8_t g = chars[8 * c64mem_ram[0x400 + col] + rc];
        ASSERT_EQ(p[L + x], (g >> bit) & 1 ? c64mem_color_ram[col] & 15 : bg) << "x " << x << " rc " << rc;
      }
    }
    vicii_store(0xd016, 0x08);
    vicii_store(0xd018, 0x14);
    vicii_store(0xd021, background);
    frame += 3;
  }
}

// A bitmap whose upper half falls on $1000-$1FFF of bank 0 shows the character ROM.
TEST_F(ViciiDraw, BitmapUpperHalfInBankZeroIsTheCharacterRom) {
  run_to(at(1, 10, 0));
  vicii_store(0xd011, 0x3b);
  vicii_store(0xd018, 0x10);  // screen $0400, bitmap $0000
  // Text row 13 begins at video counter 520: bitmap address $1040 on.
  draw_through(1, 51 + 13 * 8);
  const uint8_t *p = line_pixels(51 + 13 * 8);
  for (int x = 0; x < 320; x++) {
    const int col = x / 8;
    const uint8_t m = c64mem_ram[0x400 + 520 + col];
    const uint8_t b = c64mem_chargen_rom[(8 * (520 + col)) & 0xfff];
    ASSERT_EQ(p[L + x], (b >> (7 - (x & 7))) & 1 ? m >> 4 : m & 15) << x;
  }
}

// 38 columns and 24 rows narrow the window with the border colour; the X scroll moves the
// picture right and fills the gap with the background.
TEST_F(ViciiDraw, BorderWindowsAndScroll) {
  run_to(at(1, 10, 0));
  vicii_store(0xd016, 0x03);  // 38 columns, X scroll 3
  vicii_store(0xd011, 0x13);  // 24 rows, Y scroll 3
  draw_through(1, 250);
  const uint8_t *p = line_pixels(56);
  for (int x = 0; x < L + 7; x++) ASSERT_EQ(p[x], border) << x;
  for (int x = L + 311; x < 384; x++) ASSERT_EQ(p[x], border) << x;
  // Line 56 is pixel row 5 of text row 0; the picture starts 3 pixels to the right.
  for (int x = 7; x < 311; x++) ASSERT_EQ(p[L + x], x < 3 ? background : expected_row0(0, x - 3, 5)) << x;
  for (unsigned int line : {51u, 54u, 247u, 250u}) {
    const uint8_t *q = line_pixels(line);
    for (int x = 0; x < 384; x++) ASSERT_EQ(q[x], border) << "line " << line << " x " << x;
  }
  EXPECT_NE(line_pixels(55)[L + 100], border);
  EXPECT_NE(line_pixels(246)[L + 100], border);
}

// Switching to 24 rows between lines 247 and 251 leaves the lower border open: the lines
// below it show the idle pattern ($3FFF) in black on the background.
TEST_F(ViciiDraw, OpenLowerBorderShowsTheIdlePattern) {
  c64mem_ram[0x3fff] = 0x81;
  run_to(at(1, 249, 30));
  vicii_store(0xd011, 0x13);
  run_to(at(1, 262, 30));
  vicii_store(0xd011, 0x1b);
  draw_through(1, 270);
  const uint8_t *p = line_pixels(260);
  for (int x = 0; x < 320; x++) ASSERT_EQ(p[L + x], (x & 7) == 0 || (x & 7) == 7 ? 0 : background) << x;
  // Closed again, the same line is border in the next frame.
  draw_through(2, 270);
  EXPECT_EQ(line_pixels(260)[L + 100], border);
}

// In idle state with $D011 bit 6 set the idle byte comes from $39FF.
TEST_F(ViciiDraw, IdleStateShowsThe39FFByteInExtendedColourMode) {
  c64mem_ram[0x3fff] = 0xf0;
  c64mem_ram[0x39ff] = 0x0f;
  // The display switched off at line 48 allows no bad line in the frame; switched on
  // again before line 51, the window opens on idle state.
  run_to(at(1, 10, 0));
  vicii_store(0xd011, 0x4b);
  run_to(at(1, 49, 30));
  vicii_store(0xd011, 0x5b);
  draw_through(1, 60);
  const uint8_t *p = line_pixels(60);
  for (int x = 0; x < 320; x++) ASSERT_EQ(p[L + x], (x & 7) >= 4 ? 0 : background) << x;
}

// A line is drawn with its character set as it was at the line's end, however late the
// drawing runs: the set switched from the character ROM to RAM in mid-line, the RAM set
// then cleared by plain stores just before or just after that line's end.
TEST_F(ViciiDraw, RamCharacterSetAsAtTheLineEnd) {
  const struct {
    const char *name;
    unsigned int line, cycle;  // of the stores that clear the set
    bool line_sees_them;
  } rows[] = {
      {"cleared before the line ends", 53, 60, true},
      {"cleared at the next line's cycle 2", 54, 2, false},
      {"cleared two lines later", 55, 40, false},
  };
  unsigned int frame = 1;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    for (int i = 0; i < 0x800; i++) c64mem_ram[0x2000 + i] = static_cast<uint8_t>(i * 13 + (i >> 5));
    run_to(at(frame, 10, 0));
    vicii_store(0xd018, 0x14);
    run_to(at(frame, 53, 30));
    vicii_store(0xd018, 0x18);
    run_to(at(frame, r.line, r.cycle));
    std::memset(c64mem_ram + 0x2000, 0, 0x800);
    draw_through(frame, 56);
    const int rc = 53 - 51;
    const uint8_t *p = line_pixels(53);
    for (int x = 160; x < 320; x++) {
      const int col = x / 8, code = c64mem_ram[0x400 + col];
      const uint8_t g = r.line_sees_them ? 0 : static_cast<uint8_t>((code * 8 + rc) * 13 + ((code * 8 + rc) >> 5));
      ASSERT_EQ(p[L + x], (g >> (7 - (x & 7))) & 1 ? c64mem_color_ram[col] : background) << "x " << x;
    }
    // The lines after the stores show the cleared set.
    for (int x = 0; x < 320; x++) ASSERT_EQ(line_pixels(56)[L + x], background) << "x " << x;
    frame++;
  }
}

// A mid-line background change takes effect at the beam's pixel: cycle 30 is pixel 136.
TEST_F(ViciiDraw, BackgroundChangeAtTheBeamPixel) {
  std::memset(c64mem_ram + 0x400, 0x20, 1000);
  for (int r = 0; r < 8; r++) c64mem_chargen_rom[0x20 * 8 + r] = 0;
  run_to(at(1, 60, 30));
  vicii_store(0xd021, 1);
  draw_through(1, 60);
  const uint8_t *p = line_pixels(60);
  const int split = L + 8 * 30 - 136;
  for (int x = L; x < L + 320; x++) ASSERT_EQ(p[x], x < split ? background : 1) << x;
}

// A bad line with no sprites steals 43 cycles at cycle 11; the cycles of a store's write
// that overlap the fetch are not stolen.
TEST_F(ViciiDraw, BadLineStealsFortyThreeCyclesLessTheOverlappingWrites) {
  const struct {
    const char *name;
    unsigned int opcode;
    cpu_clock_t late;  // the instruction's end, past the fetch clock
    cpu_clock_t stolen;
  } rows[] = {
      {"NOP across the fetch", 0xea, 1, 43},
      {"STA writing on the fetch cycle", 0x8d, 1, 42},
      {"INC writing on the fetch cycle and the next", 0xee, 2, 41},
      {"INC writing from the cycle before the fetch", 0xee, 1, 42},
  };
  unsigned int line = 51;
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    run_to(at(1, line, 0));
    ASSERT_EQ(vicii.fetch_clock, at(1, line, 11));
    maincpu_opcode_info = r.opcode;
    maincpu_clock = at(1, line, 11) + r.late;
    alarm_context_run_due(maincpu_alarms, &maincpu_clock);
    EXPECT_EQ(maincpu_clock, at(1, line, 11) + r.late + r.stolen);
    interrupt_end_instruction(maincpu_interrupts);
    line += 8;
  }
  // A good line steals nothing.
  run_to(at(1, line + 1, 0));
  maincpu_opcode_info = 0xea;
  maincpu_clock = at(1, line + 1, 12);
  alarm_context_run_due(maincpu_alarms, &maincpu_clock);
  EXPECT_EQ(maincpu_clock, at(1, line + 1, 12));
}

// $D011 making line 52 bad at cycle 20 in display state: 34 characters fetched (3 of
// $FF coloured from the byte at the CPU's PC, from column 6, then 31 from memory) and
// 34 cycles stolen; at cycle 60 only display state is forced for the next line.
TEST_F(ViciiDraw, LateBadLineByD011) {
  maincpu_regs.pc = 0xc000;
  c64mem_ram[0xc000] = 0x07;
  run_to(at(1, 52, 20));
  vicii_store(0xd011, 0x1c);  // Y scroll 4 = line 52 AND 7
  EXPECT_EQ(maincpu_clock, at(1, 52, 20) + 34);
  for (int i = 6; i < 9; i++) {
    EXPECT_EQ(vicii.matrix_row[i], 0xff);
    EXPECT_EQ(vicii.colour_row[i], 7);
  }
  for (int i = 9; i < 40; i++) EXPECT_EQ(vicii.matrix_row[i], c64mem_ram[0x400 + i]) << i;  // text row 0
  run_to(at(1, 100, 60));
  vicii_store(0xd011, 0x1c);  // same value: nothing happens
  vicii_store(0xd011, 0x1b);
  run_to(at(1, 108, 60));
  vicii_store(0xd011, 0x1c);  // 108 AND 7 = 4, too late for this line
  EXPECT_EQ(maincpu_clock, at(1, 108, 60));
  EXPECT_EQ(vicii.display_state_forced, 1);
}

// The byte of the first clock phase: at cycle 20 of a text line the character generator
// byte of column 5; a refresh byte at 10-14; $40 in NTSC cycles 63 and 64.
TEST_F(ViciiDraw, FirstPhaseBusByte) {
  run_to(at(1, 53, 20));
  EXPECT_EQ(vicii_read_phi1(), glyph_byte(c64mem_ram[0x405], 2));
  run_to(at(1, 54, 12));
  c64mem_ram[0x3f00 + (0xff ^ ((5 * 54 + 2) & 0xff))] = 0x5a;
  EXPECT_EQ(vicii_read_phi1(), 0x5a);
  vicii_change_timing(&ntsc, 0);
  maincpu_clock = 17095 * 10 + 65 * 20 + 63;
  EXPECT_EQ(vicii_phi1_value(), 0x40);
  maincpu_clock += 1;
  EXPECT_EQ(vicii_phi1_value(), 0x40);
}

// After reset: the first fetch at clock 11, the first draw event at 63 and the raster
// event of line 0 at 1.
TEST_F(ViciiDraw, ResetPutsTheEventsAtTheirFirstClocks) {
  maincpu_clock = 6;
  vicii_reset();
  EXPECT_EQ(vicii.fetch_clock, 11u);
  EXPECT_EQ(vicii.draw_clock, 63u);
  EXPECT_EQ(alarm_context_next_pending_clk(maincpu_alarms), 1u);
}

// Canvas sizes and frame ends of every standard and border mode.
TEST_F(ViciiDraw, GeometryAndFrameEndPerStandard) {
  const struct {
    const machine_timing_t *t;
    int border_mode;
    unsigned int width, height;
    unsigned int frame_end_line;
  } rows[] = {
      {&pal, 0, 384, 272, 0},      {&pal, 1, 404, 293, 0},       {&pal, 2, 504, 312, 0},
      {&ntsc, 0, 384, 227, 0},     {&ntsc, 1, 420, 242, 9},      {&ntsc, 2, 520, 263, 20},
      {&ntsc_old, 0, 384, 227, 0}, {&ntsc_old, 1, 420, 242, 10}, {&ntsc_old, 2, 512, 262, 20},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(std::to_string(r.t->lines_per_frame) + " lines, border mode " + std::to_string(r.border_mode));
    vicii_change_timing(r.t, r.border_mode);
    maincpu_clock = 6;
    vicii_reset();
    EXPECT_EQ(vicii_get_canvas()->draw_buffer->visible_width, r.width);
    EXPECT_EQ(vicii_get_canvas()->draw_buffer->visible_height, r.height);
    frame_clocks.clear();
    run_to(4 * r.t->cycles_per_frame + 10);
    ASSERT_GE(frame_clocks.size(), 3u);
    for (size_t i = 1; i < frame_clocks.size(); i++)
      EXPECT_EQ(frame_clocks[i] - frame_clocks[i - 1], r.t->cycles_per_frame);
    EXPECT_EQ(frame_clocks[0] % r.t->cycles_per_frame, r.frame_end_line * r.t->cycles_per_line);
  }
}
