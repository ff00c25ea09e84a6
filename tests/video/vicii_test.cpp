/*
 * Drives the VIC-II on its own, with no CPU: a test writes registers, moves the main clock and
 * checks what the chip reads back or does to the interrupt lines. Time passes only where a test
 * sets the clock itself or calls run_to, which also runs the alarms that come due, so clocks can
 * be checked to the cycle. Each test starts near clock 0 with a fresh alarm context and interrupt
 * status. The frame counter is shared through a hook and is set back to zero before each test.
 */
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "support/test_support.hpp"

namespace {

uint8_t ram[65536];
int frames = 0;
void count_frame() { frames++; }

// Cycles per line, cycles per frame, clock rate, frames per second and lines. The values have to
// agree: 63 x 312 = 19656 here, and 65 x 263 = 17095 for NTSC.
const machine_timing_t pal = {63, 19656, 985248, 985248.0 / 19656, 312};
const machine_timing_t ntsc = {65, 17095, 1022730, 1022730.0 / 17095, 263};

class ViciiChip : public testing::Test {
 protected:
  void SetUp() override {
    maincpu_clock = 6;
    maincpu_alarms = alarm_context_new("MainCPU");
    maincpu_interrupts = interrupt_status_new();
    interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info);
    vicii_set_ram_base(ram);
    vicii_change_timing(&pal, 0);
    ASSERT_NE(vicii_init(0), nullptr);
    vicii_set_chargen_mask(0x7000, 0x1000);
    vicii_set_frame_hook(count_frame);
    // Zeroed last, so a hook call during the setup would not count.
    frames = 0;
  }

  // Advances the main clock to clk, running every alarm on its own clock.
  void run_to(cpu_clock_t clk) {
    while (alarm_context_next_pending_clk(maincpu_alarms) <= clk) {
      // An alarm that is already late runs at the present clock; the clock is not moved back to
      // meet it.
      if (maincpu_clock < alarm_context_next_pending_clk(maincpu_alarms))
        maincpu_clock = alarm_context_next_pending_clk(maincpu_alarms);
      alarm_context_run_due(maincpu_alarms, &maincpu_clock);
    }
    // Sets the exact clock asked for, dropping cycles that alarm handlers added to it. Callers
    // must pass a clock that is not behind the current one.
    maincpu_clock = clk;
  }

  // Looks at the CPU's side, so a latched but masked source gives false.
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
    // The clock jumps without run_to, so the reads must work out the line from the clock alone.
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
    // Writing ones clears the latches, so what is seen later comes from the new compare line.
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
  // The interrupt carries the clock of the line's first cycle.
  EXPECT_EQ(maincpu_interrupts->irq_clk, frame + 100 * 63);
  // Bit 7 says an enabled source is latched, bit 0 is the raster, and the unused bits 4-6 read as
  // ones; after the acknowledge only those remain, $70.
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
}

TEST_F(ViciiChip, CompareLineOutsideTheFrameNeverFires) {
  vicii_store(0xd01a, 0x01);
  vicii_store(0xd011, 0x80);
  // With bit 8 from $D011 the compare line is 400, past the last PAL line, 311.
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
  // Cycle 20 gives (32 + 160 - 136) / 2 + 2 = 30, as the register counts in steps of two pixels.
  EXPECT_EQ(vicii_read(0xd013), (32 + 8 * 20 - 136) / 2 + 2);
  EXPECT_EQ(vicii_read(0xd019) & 0x08, 0x08);
  run_to(frame + 60 * 63);
  vicii_trigger_light_pen(maincpu_clock);
  // The second trigger in the same frame leaves the position of the first.
  EXPECT_EQ(vicii_read(0xd014), 50);
  run_to(frame + 19656 + 70 * 63);
  vicii_trigger_light_pen(maincpu_clock);
  EXPECT_EQ(vicii_read(0xd014), 70);
}

TEST_F(ViciiChip, RegisterReadBackMasks) {
  vicii_store(0xd020, 0xf3);
  // The upper four bits of a colour register are not stored and read as ones.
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

  // Different values, so the checks after the read can pass only if the module restored them.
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
  // The size field counts the 22-byte module header too and is stored low byte first. It is
  // lowered to match the cut, so the module is refused for its short body and not for running past
  // the end of the file.
  uint32_t size = static_cast<uint32_t>(shorter.size() - 37);
  for (int i = 0; i < 4; i++) shorter[37 + 18 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  ASSERT_TRUE(okra_test::write_file(cut, shorter));
  // Differs from the 5 in the file, so a partly applied module would show.
  vicii_store(0xd020, 0x02);
  s = snapshot_file_open(cut.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vicii_snapshot_read(s), -1);
  snapshot_file_close(s);
  EXPECT_EQ(vicii_read(0xd020), 0xf2);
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
