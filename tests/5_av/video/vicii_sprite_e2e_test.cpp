// Eight moving, X- and Y-expanded multicolour sprites shown by a 6502 program on the
// running machine: every frame's pixels against those computed from the sprite data and
// positions in memory, and the collision latches and interrupts as the program sees them.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "support/test_support.hpp"
#include "vicii_ppm.hpp"
#include "video/canvas.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/raster.hpp"
#include "video/screenshot.hpp"

namespace {

namespace h = c64_harness;

constexpr cpu_clock_t frame_cycles = 19656;
constexpr int L = 32;  // left border width
constexpr int background = 6, foreground = 1, mc1 = 2, mc2 = 7;

// Where the program keeps its results (see the program).
enum : uint16_t {
  ss_frame = 0x02, sb_frame, ss_irq, sb_irq, ss_count, sb_count, frame_no, ready,
  shown_x = 0x20, shown_y = 0x28, ss_line = 0x32, sb_line
};

const uint8_t *frame_line(unsigned int line) {
  const canvas_t *c = vicii_get_canvas();
  return c->draw_buffer->draw_buffer + line * c->draw_buffer->draw_buffer_pitch +
         c->geometry->extra_offscreen_border_left;
}

// Colour of sprite n at raster pixel x of line `line` (all expanded, multicolour), -1 if none.
int sprite_colour(int n, unsigned int line, int x) {
  const int sx = c64mem_ram[shown_x + n], sy = c64mem_ram[shown_y + n];
  const int dy = static_cast<int>(line) - sy - 1;
  const int dx = x - (sx + L - 24);
  if (dy < 0 || dy >= 42 || dx < 0 || dx >= 48) return -1;
  const uint8_t *d = &c64mem_ram[0x2000 + 64 * n + 3 * (dy / 2)];
  const uint32_t bits = (static_cast<uint32_t>(d[0]) << 16) | (d[1] << 8) | d[2];
  const int pair = (bits >> (22 - 2 * (dx / 4))) & 3;
  const int colours[4] = {-1, mc1, 8 + n, mc2};
  return colours[pair];
}

bool foreground_at(unsigned int line, int x) {
  if (line < 51 || line > 250 || x < L || x >= L + 320) return false;
  const int cell = 40 * ((static_cast<int>(line) - 51) / 8) + (x - L) / 8;
  const uint8_t code = c64mem_ram[0x400 + cell];
  return (c64mem_ram[0x3000 + 8 * code + (line - 51) % 8] >> (7 - (x - L) % 8)) & 1;
}

struct frame_check_t {
  int mismatches = 0, sprite_pixels = 0;
  uint8_t ss = 0, sb = 0;  // the collisions the frame must have latched
  unsigned int ss_first = 0, sb_first = 0;  // the first line with each kind, 0 if none
};

// The colour of raster pixel x of `line` computed from the data and positions: the
// lowest-numbered sprite with a pixel there wins, and shows only when it is in front
// or the character pixel is clear. `here` gets the sprites with a pixel there.
int expected_colour(unsigned int line, int x, uint8_t behind, uint8_t *here) {
  const bool fg = foreground_at(line, x);
  int expect = fg ? foreground : background;
  *here = 0;
  for (int n = 7; n >= 0; n--)
    if (const int c = sprite_colour(n, line, x); c >= 0) {
      expect = fg && ((behind >> n) & 1) ? foreground : c;
      *here |= static_cast<uint8_t>(1 << n);
    }
  return expect;
}

// The frame just shown against the pixels computed from the data and positions.
frame_check_t check_frame(uint8_t behind = 0) {
  frame_check_t r;
  for (unsigned int line = 51; line <= 250; line++) {
    const uint8_t *px = frame_line(line);
    for (int x = L; x < L + 320; x++) {
      uint8_t here = 0;
      const int expect = expected_colour(line, x, behind, &here);
      if (here) r.sprite_pixels++;
      if (here & (here - 1)) {
        r.ss |= here;
        if (!r.ss_first) r.ss_first = line;
      }
      if (here && foreground_at(line, x)) {
        r.sb |= here;
        if (!r.sb_first) r.sb_first = line;
      }
      if (px[x] != expect && r.mismatches++ < 5)
        ADD_FAILURE() << "line " << line << " x " << x << ": " << int(px[x]) << " not " << expect;
    }
  }
  return r;
}

using vicii_ppm::colour_index;
using vicii_ppm::ppm_t;
using vicii_ppm::read_ppm;

// Runs to line 262 of the next frame: the raster handler has read the latches and kept
// the positions of the frame, and no line of the display has been drawn again.
void next_frame() {
  h::run_cycles(frame_cycles - maincpu_clock % frame_cycles);
  h::run_cycles(262 * 63);
}

class ViciiSpriteMachine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "vicii_sprite_e2e_test_moving.prg"), 0);
    h::run_cycles(3 * frame_cycles);
    ASSERT_EQ(c64mem_ram[ready], 0xa5);
  }
};

}  // namespace

// Without collision interrupts the program reads each frame's collisions from the
// latches once per frame; they hold every collision of the frame just shown.
TEST_F(ViciiSpriteMachine, MovingSpritesAndLatchedCollisions) {
  int ss_frames = 0, sb_frames = 0;
  for (int i = 0; i < 10; i++) {
    next_frame();
    const int f = c64mem_ram[frame_no];
    SCOPED_TRACE("frame " + std::to_string(f));
    ASSERT_LT(f, 16);
    const frame_check_t r = check_frame();
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_GT(r.sprite_pixels, 4000);
    EXPECT_EQ(c64mem_ram[ss_frame], r.ss);
    EXPECT_EQ(c64mem_ram[sb_frame], r.sb);
    EXPECT_EQ(c64mem_ram[ss_count] + c64mem_ram[sb_count], 0);  // interrupts still off
    ss_frames += r.ss != 0;
    sb_frames += r.sb != 0;
  }
  // The motion brings both kinds of collision (the test means something).
  EXPECT_GT(ss_frames, 0);
  EXPECT_GT(sb_frames, 0);
  // The PPM screenshot of the last frame shows the same computed pixels (the picture
  // starts at line 16 and raster pixel 0).
  ASSERT_EQ(gfxoutput_register_drivers(), 0);
  const std::string base = okra_test::scratch_dir() + "/sprites";
  ASSERT_EQ(screenshot_save("PPM", base.c_str(), vicii_get_canvas()), 0);
  ppm_t pic;
  ASSERT_TRUE(read_ppm(base + ".ppm", &pic));
  ASSERT_EQ(pic.width, 384);
  ASSERT_EQ(pic.height, 272);
  int mismatches = 0;
  for (unsigned int line = 51; line <= 250; line++)
    for (int x = L; x < L + 320; x++) {
      uint8_t here = 0;
      const int expect = expected_colour(line, x, 0, &here);
      if (colour_index(pic, x, static_cast<int>(line) - 16) != expect && mismatches++ < 5)
        ADD_FAILURE() << "picture line " << line << " x " << x;
    }
  EXPECT_EQ(mismatches, 0);
  // Read-clear: the latches read again by the chip alone are empty below the sprites.
  EXPECT_EQ(vicii_read(0xd01e), 0);
  EXPECT_EQ(vicii_read(0xd01f), 0);
}

// With the collision interrupts on, the handler takes one for the first collision of
// each kind after it read the latch; what it read, with what the raster handler finds
// left at line 252, is every collision of the frame.
TEST_F(ViciiSpriteMachine, CollisionInterruptsTakenByTheHandler) {
  while (c64mem_ram[frame_no] < 18) next_frame();
  int ss_frames = 0, sb_frames = 0;
  for (int i = 0; i < 10; i++) {
    next_frame();
    SCOPED_TRACE("frame " + std::to_string(c64mem_ram[frame_no]));
    const frame_check_t r = check_frame();
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_EQ(c64mem_ram[ss_irq] | c64mem_ram[ss_frame], r.ss);
    EXPECT_EQ(c64mem_ram[sb_irq] | c64mem_ram[sb_frame], r.sb);
    EXPECT_EQ(c64mem_ram[ss_count] != 0, r.ss != 0);
    EXPECT_EQ(c64mem_ram[sb_count] != 0, r.sb != 0);
    // Each kind's first interrupt is raised at the end of its first collision line, so
    // the handler begins in the next line (or the one after, when DMA held the CPU).
    if (r.ss) {
      EXPECT_GE(c64mem_ram[ss_line], r.ss_first + 1);
      EXPECT_LE(c64mem_ram[ss_line], r.ss_first + 2);
    }
    if (r.sb) {
      EXPECT_GE(c64mem_ram[sb_line], r.sb_first + 1);
      EXPECT_LE(c64mem_ram[sb_line], r.sb_first + 2);
    }
    // The first interrupt's read found the first collision line's sprites at least.
    if (r.ss) {
      EXPECT_NE(c64mem_ram[ss_irq], 0);
    }
    if (r.sb) {
      EXPECT_NE(c64mem_ram[sb_irq], 0);
    }
    ss_frames += r.ss != 0;
    sb_frames += r.sb != 0;
  }
  EXPECT_GT(ss_frames, 0);
  EXPECT_GT(sb_frames, 0);
}

// Sprites behind the characters are hidden by their set pixels, still hide the higher
// sprites there, and collide as before.
TEST_F(ViciiSpriteMachine, SpritesBehindTheCharacters) {
  while (c64mem_ram[frame_no] < 33) next_frame();
  int hidden = 0;
  for (int i = 0; i < 8; i++) {
    next_frame();
    SCOPED_TRACE("frame " + std::to_string(c64mem_ram[frame_no]));
    const frame_check_t r = check_frame(0x55);
    EXPECT_EQ(r.mismatches, 0);
    EXPECT_EQ(c64mem_ram[ss_irq] | c64mem_ram[ss_frame], r.ss);
    EXPECT_EQ(c64mem_ram[sb_irq] | c64mem_ram[sb_frame], r.sb);
    hidden += (r.sb & 0x55) != 0;
  }
  EXPECT_GT(hidden, 0);  // an even sprite did go behind a character
}

// What sprite DMA takes from the CPU, as a 6502 program measures it with a CIA timer over
// a frame: eight sprites over 21 lines steal 21 x 19 cycles more than none, twice that
// with Y expansion; other masks steal their groups' cycles on each of the 21 lines.
TEST(ViciiSpriteDma, ProgramMeasuresTheStolenCycles) {
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "vicii_sprite_e2e_test_dma.prg"), 0);
  h::run_cycles(40 * frame_cycles);  // about three frames a row
  ASSERT_EQ(c64mem_ram[0x05], 0xa5);  // every row measured
  const auto elapsed = [](int row) {
    return 0xffff - (c64mem_ram[0x10 + 2 * row] | (c64mem_ram[0x11 + 2 * row] << 8));
  };
  struct row_t {
    const char *what;
    int stolen;
  };
  // Rows of the program's table after the first, which has no sprites.
  const row_t rows[] = {{"all eight", 399},          {"all eight, Y-expanded", 798},
                        {"sprites 0 and 2: one group of 9", 21 * 9},
                        {"sprites 0 and 3: two groups of 5", 21 * 10},
                        {"odd sprites: one group of 17", 21 * 17}, {"sprite 7 alone", 21 * 5}};
  const int none = elapsed(0);
  EXPECT_GT(none, 19656) << none;  // the block covers a whole frame
  EXPECT_LT(none, 2 * 19656) << none;
  for (size_t i = 0; i < std::size(rows); i++) {
    SCOPED_TRACE(rows[i].what);
    EXPECT_EQ(elapsed(static_cast<int>(i) + 1) - none, rows[i].stolen);
  }
}
