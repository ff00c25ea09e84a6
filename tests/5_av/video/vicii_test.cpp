#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "video/vicii_types.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"
#include "vicii_standalone.hpp"
#include "vicii_ppm.hpp"

namespace {

uint8_t ram[65536];
int frames = 0;
void count_frame() { frames++; }

using vicii_standalone::pal;
const machine_timing_t ntsc = {65, 17095, 1022730, 1022730.0 / 17095, 263};

class ViciiChip : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(vicii_standalone::start(ram, count_frame));
    frames = 0;
  }

  void run_to(cpu_clock_t clk) { vicii_standalone::run_to(clk); }

  bool irq_asserted() { return (maincpu_interrupts->pending & INTERRUPT_FLAG_IRQ) != 0; }
};

}  // namespace

TEST_F(ViciiChip, RasterRegistersFollowTheClock) {
  struct row { const machine_timing_t *t; cpu_clock_t clk; uint8_t d011, d012; };
  const row rows[] = {
      {&pal, 19656 * 5 + 63 * 10 + 7, 0x00, 10},
      {&pal, 19656 * 5 + 63 * 300 + 62, 0x80, 300 & 0xff},
      {&pal, 19656 * 7, 0x80, 0x37},  // cycle 0 of line 0 still reports line 311
      {&pal, 19656 * 7 + 1, 0x00, 0},
      {&ntsc, 17095 * 5 + 65 * 10 + 7, 0x00, 10},
      {&ntsc, 17095 * 3, 0x80, 262 & 0xff},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.clk);
    vicii_change_timing(r.t, 0);
    maincpu_clock = r.clk;
    EXPECT_EQ(vicii_read(0xd011) & 0x80, r.d011);
    EXPECT_EQ(vicii_read(0xd012), r.d012);
    EXPECT_EQ(vicii_peek(0xd012), r.d012);
  }
}

// The Kernal tells PAL from NTSC by setting the compare line to 311 and looking at the
// raster latch once line 0 comes round: only a PAL frame has a line 311.
TEST_F(ViciiChip, CompareLine311LatchesOnlyOnPal) {
  for (const machine_timing_t *t : {&pal, &ntsc}) {
    SCOPED_TRACE(t->lines_per_frame);
    vicii_change_timing(t, 0);
    vicii_reset();
    run_to(maincpu_clock + 10);
    vicii_store(0xd019, 0x0f);
    vicii_store(0xd011, 0x9b);
    vicii_store(0xd012, 0x37);
    run_to(maincpu_clock + 2 * t->cycles_per_frame);
    EXPECT_EQ(vicii_read(0xd019) & 0x01, t == &pal ? 1 : 0);
    EXPECT_FALSE(irq_asserted());  // the mask is clear: latched, no IRQ
  }
}

TEST_F(ViciiChip, RasterInterruptAtItsLineAndAcknowledge) {
  vicii_store(0xd011, 0x1b);
  vicii_store(0xd012, 100);
  vicii_store(0xd01a, 0x01);
  const cpu_clock_t frame = 0;  // line 100 is still ahead in the first frame
  run_to(frame + 100 * 63 - 1);
  EXPECT_FALSE(irq_asserted());
  run_to(frame + 100 * 63);
  EXPECT_TRUE(irq_asserted());
  EXPECT_EQ(maincpu_interrupts->irq_clk, frame + 100 * 63);
  EXPECT_EQ(vicii_read(0xd019), 0xf1);
  vicii_store(0xd019, 0x01);
  EXPECT_FALSE(irq_asserted());
  EXPECT_EQ(vicii_read(0xd019), 0x70);
  // Once per frame again.
  run_to(frame + 19656 + 100 * 63);
  EXPECT_TRUE(irq_asserted());
}

TEST_F(ViciiChip, CompareLineZeroFiresAtCycleOne) {
  run_to(10 * 63);  // away from line 0: a compare line equal to the current one fires at once
  vicii_store(0xd01a, 0x01);
  vicii_store(0xd019, 0x0f);
  vicii_store(0xd011, 0x00);
  vicii_store(0xd012, 0x05);
  vicii_store(0xd012, 0x00);
  cpu_clock_t frame = (maincpu_clock / 19656 + 1) * 19656;
  run_to(frame);
  EXPECT_FALSE(irq_asserted());
  run_to(frame + 1);
  EXPECT_TRUE(irq_asserted());
  // Set back to line 0 at cycle 0 of line 0: this frame's interrupt is still ahead.
  vicii_store(0xd012, 0x05);
  const cpu_clock_t next = frame + 19656;
  run_to(next);
  vicii_store(0xd012, 0x00);
  EXPECT_EQ(vicii.raster_compare_clock, next + 1);
}

TEST_F(ViciiChip, CompareLineOutsideTheFrameNeverFires) {
  vicii_store(0xd01a, 0x01);
  vicii_store(0xd011, 0x80);
  vicii_store(0xd012, 400 - 256);
  run_to(maincpu_clock + 3 * 19656);
  EXPECT_EQ(vicii_read(0xd019) & 1, 0);
  EXPECT_FALSE(irq_asserted());
}

TEST_F(ViciiChip, FrameHookOncePerFrame) {
  cpu_clock_t start = maincpu_clock;
  run_to(start + 10 * 19656);
  EXPECT_EQ(frames, 10);
}

TEST_F(ViciiChip, LightPenLatchesOncePerFrame) {
  cpu_clock_t frame = (maincpu_clock / 19656 + 1) * 19656;
  run_to(frame + 50 * 63 + 20);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 50);
  EXPECT_EQ(vicii_read(0xd013), (32 + 8 * 20 - 136) / 2 + 2);
  EXPECT_EQ(vicii_read(0xd019) & 0x08, 0x08);
  run_to(frame + 60 * 63);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 50);
  run_to(frame + 19656 + 70 * 63);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 70);
}

// After a reset the compare line is 0 and its interrupt comes at cycle 1 of line 0 in
// every frame, as when a program sets line 0 itself.
TEST_F(ViciiChip, CompareLineZeroAfterResetFiresAtCycleOne) {
  vicii_reset();
  vicii_store(0xd01a, 0x01);
  run_to(10);
  vicii_store(0xd019, 0x0f);  // the first frame's
  for (cpu_clock_t frame = 19656; frame <= 3 * 19656; frame += 19656) {
    SCOPED_TRACE(frame);
    run_to(frame);
    EXPECT_FALSE(irq_asserted());
    run_to(frame + 1);
    EXPECT_TRUE(irq_asserted());
    EXPECT_EQ(maincpu_interrupts->irq_clk, frame + 1);
    vicii_store(0xd019, 0x01);
  }
}

// A trigger on the very clock a frame begins, before the line-0 step has run, is the
// new frame's first; a reset arms the pen again within a frame.
TEST_F(ViciiChip, LightPenAtTheFrameStartAndAfterReset) {
  const cpu_clock_t frame = (maincpu_clock / 19656 + 1) * 19656;
  run_to(frame - 50);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 311 & 0xff);
  run_to(frame - 1);
  maincpu_clock = frame;  // the draw event of line 311 is due, not yet run
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 0);
  EXPECT_EQ(vicii_read(0xd013), (32 - 136 + 504) / 2 + 2);
  vicii_reset();
  maincpu_clock = 6;
  run_to(6 + 30 * 63);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 30);
}

// The pen's X follows the beam, whatever border the canvas shows: cycle 20 gives 30 and
// cycle 5 gives 222 ((-64 + 504) / 2 + 2) in every border mode.
TEST_F(ViciiChip, LightPenXIgnoresTheBorderMode) {
  for (const int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    vicii_change_timing(&pal, mode);
    for (const auto &[cycle, x] : {std::pair{20u, 30}, std::pair{5u, 222}}) {
      const cpu_clock_t frame = (maincpu_clock / 19656 + 1) * 19656;
      run_to(frame + 40 * 63 + cycle);
      vicii_trigger_light_pen(maincpu_clock);
      EXPECT_EQ(vicii_read(0xd013), x);
      EXPECT_EQ(vicii_read(0xd014), 40);
    }
  }
}

// The raster and light-pen clear operations drop their flag; the line follows the
// flags that are left.
TEST_F(ViciiChip, FlagClearsReleaseTheLine) {
  vicii_store(0xd01a, 0x09);
  vicii_store(0xd019, 0x0f);
  vicii_irq_raster_set(maincpu_clock);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_peek(0xd019), 0xf9);
  vicii_irq_raster_clear(maincpu_clock);
  EXPECT_EQ(vicii_peek(0xd019), 0xf8);
  EXPECT_TRUE(irq_asserted());
  vicii_irq_lightpen_clear(maincpu_clock);
  EXPECT_EQ(vicii_peek(0xd019), 0x70);
  EXPECT_FALSE(irq_asserted());
}

TEST_F(ViciiChip, RegisterReadBackMasks) {
  vicii_store(0xd020, 0xf3);
  EXPECT_EQ(vicii_read(0xd020), 0xf3);
  vicii_store(0xd020, 0x03);
  EXPECT_EQ(vicii_read(0xd020), 0xf3);
  vicii_store(0xd016, 0x08);
  EXPECT_EQ(vicii_read(0xd016), 0xc8);
  vicii_store(0xd018, 0x14);
  EXPECT_EQ(vicii_read(0xd018), 0x15);
  EXPECT_EQ(vicii_read(0xd03f), 0xff);
  EXPECT_EQ(vicii_read(0xd060), vicii_read(0xd020));  // registers repeat every 64 bytes
}

TEST_F(ViciiChip, SnapshotRoundTripAndBadModules) {
  const std::string path = okra_test::scratch_dir() + "/vic.osn";
  vicii_store(0xd020, 0x05);
  vicii_store(0xd011, 0x1b);
  vicii_store(0xd012, 0x80);
  vicii_store(0xd01a, 0x01);
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(vicii_snapshot_write(s), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);

  vicii_store(0xd020, 0x07);
  vicii_store(0xd012, 0x10);
  uint8_t major = 0, minor = 0;
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  vicii_snapshot_prepare();
  ASSERT_EQ(vicii_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_EQ(vicii_read(0xd020), 0xf5);
  // The compare line came back: the interrupt fires at line $80.
  cpu_clock_t frame = (maincpu_clock / 19656 + 1) * 19656;
  run_to(frame + 0x80 * 63);
  EXPECT_TRUE(irq_asserted());

  // A truncated module is refused and changes nothing.
  std::string data = okra_test::read_file(path);
  ASSERT_GT(data.size(), 40u);
  const std::string cut = okra_test::scratch_dir() + "/cut.osn";
  std::string shorter = data.substr(0, data.size() - 3);
  okra_test::snapshot_set_module_size(shorter, okra_test::snapshot_first_module,
                                      shorter.size() - okra_test::snapshot_first_module - okra_test::snapshot_module_header);
  ASSERT_TRUE(okra_test::write_file(cut, shorter));
  vicii_store(0xd020, 0x02);
  s = snapshot_file_open(cut.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vicii_snapshot_read(s), -1);
  snapshot_file_close(s);
  EXPECT_EQ(vicii_read(0xd020), 0xf2);
}

// The module of a chip with sprites and an interrupt pending, byte for byte as modules
// 1.1 have always been stored. Colour RAM holds a pattern; the other fields are the fixture.
TEST_F(ViciiChip, SnapshotBytesKeepTheirLayout) {
  uint8_t colours[C64_COLOR_RAM_SIZE];
  for (unsigned int i = 0; i < C64_COLOR_RAM_SIZE; i++) colours[i] = static_cast<uint8_t>((i * 7 + 3) & 0x0f);
  c64mem_color_ram_copy_in(colours);
  const uint8_t stores[][2] = {{0x00, 100}, {0x01, 52}, {0x02, 180}, {0x03, 60}, {0x10, 0x02}, {0x15, 0x03},
                               {0x17, 0x02}, {0x1c, 0x01}, {0x1d, 0x01}, {0x11, 0x1b}, {0x12, 0x40},
                               {0x16, 0xc9}, {0x18, 0x14}, {0x1a, 0x01}, {0x20, 0x06}, {0x21, 0x0e}};
  for (const auto &st : stores) vicii_store(static_cast<uint16_t>(0xd000 + st[0]), st[1]);
  run_to(19656 * 3 + 63 * 70 + 17);
  const std::string path = okra_test::scratch_dir() + "/vic.osn";
  ASSERT_EQ(okra_test::snapshot_write(path, vicii_snapshot_write), 0);
  std::vector<uint8_t> body = okra_test::snapshot_module_data(okra_test::read_file(path), "VIC-II");
  ASSERT_EQ(body.size(), 1229u);
  EXPECT_TRUE(std::equal(colours, colours + C64_COLOR_RAM_SIZE, body.begin() + 43));
  body.erase(body.begin() + 43, body.begin() + 43 + C64_COLOR_RAM_SIZE);
  EXPECT_EQ(okra_test::to_hex(body), okra_test::to_hex(okra_test::from_hex(R"(
01 00 00 03 0a 01 08 0f 06 0d 04 0b 02 09 00 07
0e 05 0c 03 0a 01 08 0f 06 0d 04 0b 02 09 00 07
0e 05 0c 03 0a 01 08 0f 06 0d 04 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 03 00 00 00 00 11 46 00 64
34 b4 3c 00 00 00 00 00 00 00 00 00 00 00 00 02
1b 40 00 00 03 c9 02 14 00 01 00 01 01 00 00 06
0e 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
03 00 00 00 50 00 28 50 00 81 33 03 01 0c 03 01
00 03 01 00 03 01 00 03 01 00 03 01 00 03 01 00
03 01 25 00 00 00 01 00 00 00 00 00 00
)")));
}

// The main clock guard lowers the clock by whole frames; the raster position and the
// next raster interrupt stay where they were.
TEST_F(ViciiChip, ClockGuardShiftKeepsTheRaster) {
  vicii_store(0xd011, 0x1b);
  vicii_store(0xd012, 200);
  vicii_store(0xd01a, 0x01);
  run_to(19656 * 40 + 63 * 100 + 5);
  vicii_store(0xd019, 0x01);  // the last frame's interrupt
  const uint8_t line = vicii_read(0xd012);
  const cpu_clock_t amount = 19656 * 30;
  maincpu_clock -= amount;
  alarm_context_shift_clocks(maincpu_alarms, amount, -1);
  vicii_clock_guard_adjust(amount, nullptr);
  EXPECT_EQ(vicii_read(0xd012), line);
  const cpu_clock_t frame = maincpu_clock - maincpu_clock % 19656;
  run_to(frame + 200 * 63 - 1);
  EXPECT_FALSE(irq_asserted());
  run_to(frame + 200 * 63);
  EXPECT_TRUE(irq_asserted());
  const int before = frames;
  run_to(frame + 19656);
  EXPECT_EQ(frames, before + 1);
}

// ---------------------------------------------------------------------------------------
// The chip in the running machine.

#include <cstdio>
#include <cstring>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "video/canvas.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/palette.hpp"
#include "video/screenshot.hpp"

namespace {

namespace h = c64_harness;

const std::string c64_roms = okra_test::c64_rom_dir();

using vicii_ppm::colour_index;
using vicii_ppm::ppm_t;
using vicii_ppm::read_ppm;

// Frame-buffer pixels of one chip line (the screen width, borders included).
const uint8_t *frame_line(unsigned int line) {
  const canvas_t *c = vicii_get_canvas();
  const raster_geometry_t *g = c->geometry;
  return c->draw_buffer->draw_buffer + line * c->draw_buffer->draw_buffer_pitch + g->extra_offscreen_border_left;
}

// Register stores as the CPU makes them, with their clocks, on the way to the chip.
struct store_log_t {
  cpu_clock_t clock;
  int reg;
  uint8_t value;
};
std::vector<store_log_t> stores;
std::vector<store_log_t> reads;

void spy_store(uint16_t addr, uint8_t value) {
  stores.push_back({maincpu_clock, addr & 0x3f, value});
  vicii_store(addr, value);
}

uint8_t spy_read(uint16_t addr) {
  const uint8_t v = vicii_read(addr);
  reads.push_back({maincpu_clock, addr & 0x3f, v});
  return v;
}

}  // namespace

// After boot the picture is the READY screen: every character cell of the screenshot,
// matched against the character ROM, gives the screen code in screen memory; border and
// background are light blue and blue.
TEST(ViciiMachine, BootScreenScreenshotShowsTheScreenCodes) {
  OKRA_REQUIRE_C64_ROMS();
  const std::string chargen = okra_test::read_file(c64_roms + "/chargen");
  ASSERT_EQ(chargen.size(), 4096u);
  ASSERT_EQ(h::start(c64_roms), 0);
  h::run_seconds(3.0);
  ASSERT_TRUE(h::screen_has("READY.")) << h::screen_text();
  // End exactly at a frame end, so the whole frame was drawn from the screen as it is.
  h::run_cycles(19656 - maincpu_clock % 19656);

  ASSERT_EQ(gfxoutput_register_drivers(), 0);
  const std::string base = okra_test::scratch_dir() + "/boot";
  ASSERT_EQ(screenshot_save("PPM", base.c_str(), vicii_get_canvas()), 0);
  ppm_t pic;
  ASSERT_TRUE(read_ppm(base + ".ppm", &pic));
  ASSERT_EQ(pic.width, 384);
  ASSERT_EQ(pic.height, 272);  // lines 16-287

  EXPECT_EQ(colour_index(pic, 0, 0), 14);
  EXPECT_EQ(colour_index(pic, 383, 271), 14);
  EXPECT_EQ(colour_index(pic, 31, 100), 14);
  // The text window: x 32-351, lines 51-250, that is rows 35-234 of the picture.
  int mismatches = 0;
  std::string decoded;
  for (int row = 0; row < 25; row++) {
    for (int col = 0; col < 40; col++) {
      uint8_t cell[8] = {};
      int fg = -1;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
          const int ci = colour_index(pic, 32 + 8 * col + x, 35 + 8 * row + y);
          if (ci != 6) {
            cell[y] |= static_cast<uint8_t>(0x80 >> x);
            fg = ci;
          }
        }
      int code = -1;
      for (int c = 0; c < 256 && code < 0; c++)
        if (memcmp(cell, chargen.data() + 8 * c, 8) == 0) code = c;
      // Blank cells match the space; the light blue text colour shows on the others.
      if (fg >= 0 && code != 0xa0) {
        EXPECT_EQ(fg, 14) << "row " << row << " col " << col;
      }
      const uint8_t want = c64mem_ram[0x400 + 40 * row + col];
      if (code != want) mismatches++;
      decoded.push_back(code >= 0 && code < 0x40 ? static_cast<char>(code < 0x20 ? code + 0x40 : code) : '.');
    }
    decoded.push_back('\n');
  }
  EXPECT_EQ(mismatches, 0) << decoded;
  EXPECT_NE(decoded.find("READY."), std::string::npos) << decoded;
  EXPECT_NE(decoded.find("BASIC V2"), std::string::npos) << decoded;
}

// A raster interrupt at line 100 reads $D012 = 100 and splits the border: the colour
// changes in the line of the store at pixel L + 8c - 136 (c the cycle of the store).
TEST(ViciiMachine, RasterInterruptAtLine100SplitsTheBorder) {
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "vicii_test_rasterirq.prg"), 0);
  c64mem_set_io_slot(C64MEM_IO_VICII, spy_read, vicii_peek, spy_store);
  h::run_cycles(3 * 19656);
  ASSERT_EQ(c64mem_ram[0x04], 0xa5);
  // Run to line 250 of a frame, so its lines 99-201 are drawn and not yet redrawn.
  stores.clear();
  reads.clear();
  h::run_cycles(19656 - maincpu_clock % 19656);
  h::run_cycles(250 * 63);
  EXPECT_EQ(c64mem_ram[0x02], 100);
  EXPECT_GE(c64mem_ram[0x03], 6);

  // The handler's $D012 read happens in line 100, a few cycles after the line began.
  const store_log_t *read = nullptr;
  for (const auto &r : reads)
    if (r.reg == 0x12 && r.value == 100) read = &r;
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(vicii_raster_line(read->clock), 100u);
  EXPECT_GE(vicii_raster_cycle(read->clock), 2u + 7u + 3u + 3u);
  EXPECT_LE(vicii_raster_cycle(read->clock), 3u + 7u + 3u + 3u + 2u);

  for (const int colour : {2, 14}) {
    const store_log_t *st = nullptr;
    for (const auto &s : stores)
      if (s.reg == 0x20 && s.value == colour) st = &s;
    ASSERT_NE(st, nullptr);
    const unsigned int line = vicii_raster_line(st->clock);
    const int p = 32 + 8 * static_cast<int>(vicii_raster_cycle(st->clock)) - 136;
    SCOPED_TRACE("line " + std::to_string(line) + " pixel " + std::to_string(p));
    EXPECT_EQ(line, colour == 2 ? 100u : 200u);
    const int old_colour = colour == 2 ? 14 : 2;
    const uint8_t *before = frame_line(line - 1), *split = frame_line(line), *after = frame_line(line + 1);
    for (int x = 0; x < 384; x++) {
      ASSERT_EQ(before[x], old_colour) << x;
      ASSERT_EQ(after[x], colour) << x;
      ASSERT_EQ(split[x], x < p ? old_colour : colour) << x;
    }
  }
}

// A bad line takes 43 cycles from a CPU that does not write: a CIA timer counts them.
TEST(ViciiMachine, BadLineStealsFortyThreeCycles) {
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "vicii_test_stolen.prg"), 0);
  h::run_cycles(3 * 19656);
  ASSERT_EQ(c64mem_ram[0x05], 0xa5);
  const uint8_t count = c64mem_ram[0x04];
  h::run_cycles(19656);
  EXPECT_EQ(static_cast<uint8_t>(c64mem_ram[0x04] - count), 1);
  EXPECT_EQ(c64mem_ram[0x03], 84);       // 40 NOPs and the read cycles between the reads
  EXPECT_EQ(c64mem_ram[0x02], 84 + 43);  // the same with the bad line in it
}
