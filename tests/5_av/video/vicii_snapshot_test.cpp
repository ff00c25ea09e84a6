// The VIC-II snapshot module on the running machine: a snapshot taken mid-frame and read
// back replays the same frames; bad modules are refused and the chip runs on unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "app/machine.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"
#include "video/canvas.hpp"
#include "video/vicii.hpp"
#include "video/vicii_types.hpp"

namespace {

namespace h = c64_harness;

const std::string c64_roms = okra_test::c64_rom_dir();

// File header, then the module header: name (16), major, minor, size (4).
constexpr size_t module_at = 37;
constexpr size_t body_at = module_at + 22;

using c64_harness::ram_copy;

// The frame buffer from raster line `first` down (its rows are the raster lines).
std::vector<uint8_t> frame_copy(unsigned int first = 0) {
  const canvas_draw_buffer_t *d = vicii_get_canvas()->draw_buffer;
  return std::vector<uint8_t>(d->draw_buffer + d->draw_buffer_pitch * first,
                              d->draw_buffer + d->draw_buffer_pitch * d->draw_buffer_height);
}

// Only the "VIC-II" module in a file of its own.
std::string write_module(const char *name) {
  const std::string path = okra_test::scratch_path(name);
  EXPECT_EQ(okra_test::snapshot_write(path, vicii_snapshot_write), 0);
  return okra_test::read_file(path);
}

int read_module(const std::string &bytes) {
  const std::string path = okra_test::scratch_path("in.osn");
  EXPECT_TRUE(okra_test::write_file(path, bytes));
  return okra_test::snapshot_read(path, [](snapshot_file_t *s) {
    vicii_snapshot_prepare();
    return vicii_snapshot_read(s);
  });
}

void set_body_size(std::string &file, size_t body) { okra_test::snapshot_set_module_size(file, module_at, body); }

class ViciiSnapshot : public testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(h::start(c64_roms), 0);
    h::run_seconds(3.0);
    ASSERT_TRUE(h::screen_has("READY.")) << h::screen_text();
    // Two expanded sprites, one multicolour, a scrolled screen and some text; two more
    // sprites still fetching their data at line 260, one of them Y-expanded, so their
    // counters and expansion toggles are mid-way there.
    for (int i = 0; i < 63; i++) c64mem_ram[0x3000 + i] = static_cast<uint8_t>(0x55 ^ i);
    for (int n = 0; n < 8; n++) c64mem_ram[0x7f8 + n] = 0xc0;
    const uint8_t stores[][2] = {{0x00, 100}, {0x01, 90},  {0x02, 180}, {0x03, 140}, {0x04, 60},  {0x05, 250},
                                 {0x0a, 200}, {0x0b, 245}, {0x15, 0x27}, {0x17, 0x05}, {0x1d, 0x02}, {0x1c, 0x02},
                                 {0x27, 7},   {0x28, 2},   {0x29, 5},   {0x2c, 14},  {0x16, 0xcb}, {0x20, 6}};
    for (const auto &st : stores) vicii_store(static_cast<uint16_t>(0xd000 + st[0]), st[1]);
    for (int i = 0; i < 200; i++) c64mem_ram[0x400 + 200 + i] = static_cast<uint8_t>(i);
    // A raster interrupt at line 260 whose handler acknowledges it and steps the border
    // colour, so each frame differs from the one before (the timer interrupts of the
    // Kernal pass the handler by).
    const uint8_t handler[] = {0xad, 0x19, 0xd0, 0x29, 0x01, 0xf0, 0x06, 0x8d, 0x19, 0xd0,
                               0xee, 0x20, 0xd0, 0x4c, 0x31, 0xea};
    for (size_t i = 0; i < sizeof handler; i++) c64mem_ram[irq_handler + i] = handler[i];
    c64mem_ram[0x314] = irq_handler & 0xff;
    c64mem_ram[0x315] = irq_handler >> 8;
    vicii_store(0xd012, 260 - 256);
    vicii_store(0xd011, 0x9b);
    vicii_store(0xd01a, 0x01);
    // Mid-frame, below the character rows: the row counter is not part of the module,
    // so a snapshot inside a row would draw that row's remaining lines from the counter
    // the chip holds when the snapshot is read.
    h::run_cycles(2 * 19656 - maincpu_clock % 19656 + 260 * 63 + 30);
  }
  static constexpr uint16_t irq_handler = 0xc100;
};

}  // namespace

TEST_F(ViciiSnapshot, MidFrameSnapshotReplaysTheSameFrames) {
  // The raster interrupt is raised and not yet acknowledged; sprites 2 and 5 are in the
  // middle of their data, sprite 2 on the second of a doubled line pair or the first.
  ASSERT_EQ(vicii_line_of(maincpu_clock), 260u);
  ASSERT_EQ(vicii.irq_status & 0x81, 0x81);
  const raster_sprite_status_t *ss = vicii.raster.sprite_status;
  ASSERT_EQ(ss->dma_msk & 0x24, 0x24);
  EXPECT_GT(ss->sprites[2].sprite_data_counter, 0);
  EXPECT_LT(ss->sprites[2].sprite_data_counter, 63);
  EXPECT_GT(ss->sprites[5].sprite_data_counter, 0);
  EXPECT_LT(ss->sprites[5].sprite_data_counter, 63);
  EXPECT_EQ(ss->sprites[2].y_expanded, 1);
  const uint8_t border_before = static_cast<uint8_t>(vicii.regs[0x20]);
  const std::string a = okra_test::scratch_path("a.osn");
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 0, 0), 0);
  const cpu_clock_t at = maincpu_clock;
  // The rest of this frame (drawn from the restored state; the lines above were drawn
  // before the snapshot and differ, the border colour having moved on since), then two
  // whole frames.
  const cpu_clock_t rest = 19656 - at % 19656 - 100;
  h::run_cycles(rest);
  const cpu_clock_t clk0 = maincpu_clock;
  const auto frame0 = frame_copy(261);
  h::run_cycles(19656 * 2);
  const cpu_clock_t clk1 = maincpu_clock;
  const auto frame1 = frame_copy();
  const auto ram1 = ram_copy();

  auto replay = [&] {
    ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
    ASSERT_EQ(maincpu_clock, at);
    h::run_cycles(clk0 - at);
    ASSERT_EQ(maincpu_clock, clk0);
    EXPECT_TRUE(frame_copy(261) == frame0);
    h::run_cycles(clk1 - clk0);
    ASSERT_EQ(maincpu_clock, clk1);
    EXPECT_TRUE(frame_copy() == frame1);
    EXPECT_TRUE(ram_copy() == ram1);
    // The pending interrupt was taken after the read, then once in each of the two frames.
    EXPECT_EQ(static_cast<uint8_t>(vicii.regs[0x20] - border_before) & 0x0f, 3);
  };
  replay();

  // Read into a chip in the middle of other work: changes of its own queued for the line
  // (border, background, a sprite moved, 38 columns), another display mode. None of it
  // may reach the restored picture.
  {
    SCOPED_TRACE("read into another state");
    h::run_cycles(19656 / 2);
    const uint8_t stores[][2] = {{0x11, 0x3b}, {0x21, 9}, {0x20, 3}, {0x04, 20}, {0x16, 0xc0}, {0x1b, 0x24}};
    h::run_cycles(63 - vicii_cycle_of(maincpu_clock) + 30);
    for (const auto &st : stores) vicii_store(static_cast<uint16_t>(0xd000 + st[0]), st[1]);
    replay();
  }
}

TEST_F(ViciiSnapshot, WriteReadWriteGivesTheSameBytes) {
  const std::string first = write_module("a.osn");
  ASSERT_EQ(first.size(), body_at + 1229);
  EXPECT_EQ(first[module_at + 16], 1);
  EXPECT_EQ(first[module_at + 17], 1);
  ASSERT_EQ(read_module(first), 0);
  EXPECT_TRUE(write_module("b.osn") == first);
}

// A 1.0 body has no phase-2 block: both phases come from the single one.
TEST_F(ViciiSnapshot, Version10BodyIsRead) {
  std::string file = write_module("a.osn");
  const std::string full = file;
  file.resize(body_at + 1223);
  file[module_at + 17] = 0;
  set_body_size(file, 1223);
  ASSERT_EQ(read_module(file), 0);
  EXPECT_TRUE(write_module("b.osn") == full);
}

TEST_F(ViciiSnapshot, BadModulesAreRefusedAndTheChipRunsOn) {
  const std::string machine = okra_test::scratch_path("machine.osn");
  ASSERT_EQ(c64_machine_snapshot_write(machine.c_str(), 0, 0, 0), 0);
  const cpu_clock_t at = maincpu_clock;
  const std::string good = write_module("good.osn");
  struct row {
    const char *what;
    size_t offset;  // in the body, or the version bytes below 0x10000 when module-relative
    int value;
    size_t cut;     // body length kept, 0 none
  };
  const row rows[] = {
      {"major 2", SIZE_MAX - 16, 2, 0},      {"minor 2", SIZE_MAX - 17, 2, 0},
      {"major 0", SIZE_MAX - 16, 0, 0},      {"short body", 0, -1, 1100},
      {"1.1 body cut to 1.0", 0, -1, 1223},  {"raster cycle", 1116, -2, 0},
      {"raster line", 1117, -2, 0},          {"phase-1 block", 1112, 1, 0},
      {"phase-1 bank base", 1186, 0x10, 0},  {"phase-1 bank base high", 1187, 0x50, 0},
      {"video counter", 1189, 0x04, 0},      {"counter base", 1192, 0x04, 0},
      {"counter step", 1190, 41, 0},         {"irq bits", 1193, 0x10, 0},
      {"sprite counter", 1194 + 3 * 5, 64, 0}, {"expand toggle", 1194 + 2, 2, 0},
      {"fetch kind", 1222, 3, 0},            {"fetch distance", 1221, 0x80, 0},
      {"phase-2 block", 1223, 1, 0},         {"phase-2 bank base", 1227, 0x01, 0},
      {"idle state", 1067, 2, 0},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    std::string bad = good;
    if (r.offset >= SIZE_MAX - 17) {
      bad[module_at + (SIZE_MAX - r.offset)] = static_cast<char>(r.value);
    } else if (r.cut) {
      bad.resize(body_at + r.cut);
      set_body_size(bad, r.cut);
    } else if (r.value == -2) {
      bad[body_at + r.offset] = static_cast<char>(bad[body_at + r.offset] + 1);
    } else {
      bad[body_at + r.offset] = static_cast<char>(r.value);
    }
    EXPECT_EQ(read_module(bad), -1);
    // Nothing changed: the chip writes the same module, and runs on.
    EXPECT_TRUE(write_module("again.osn") == good);
  }
  // The next two frames are those of the machine that never saw the bad modules.
  h::run_cycles(19656 * 2);
  const cpu_clock_t clk1 = maincpu_clock;
  const auto frame1 = frame_copy();
  const auto ram1 = ram_copy();
  ASSERT_EQ(c64_machine_snapshot_read(machine.c_str(), 0), 0);
  h::run_cycles(clk1 - at);
  ASSERT_EQ(maincpu_clock, clk1);
  EXPECT_TRUE(frame_copy() == frame1);
  EXPECT_TRUE(ram_copy() == ram1);
}

// The three refusals name their cause on the chip's log channel.
TEST_F(ViciiSnapshot, RefusalsNameTheirCause) {
  const std::string good = write_module("good.osn");
  const unsigned int cycle = vicii_cycle_of(maincpu_clock), line = vicii_line_of(maincpu_clock);
  char text[96];

  for (const int version : {0x0102, 0x0200}) {
    std::string bad = good;
    bad[module_at + 16] = static_cast<char>(version >> 8);
    bad[module_at + 17] = static_cast<char>(version & 0xff);
    EXPECT_EQ(read_module(bad), -1);
    std::snprintf(text, sizeof text, "Snapshot module version (%d.%d) newer than 1.1.", version >> 8, version & 0xff);
    EXPECT_NE(h::log_text().find(text), std::string::npos) << text;
  }

  // A few cycles on, the same line.
  h::run_cycles(3);
  ASSERT_EQ(vicii_line_of(maincpu_clock), line);
  EXPECT_EQ(read_module(good), -1);
  std::snprintf(text, sizeof text, "Not matching raster cycle (%u) in snapshot; should be %u.", cycle,
                vicii_cycle_of(maincpu_clock));
  EXPECT_NE(h::log_text().find(text), std::string::npos) << text;

  // The same cycle of a later line.
  int steps = 0;
  do h::run_cycles(1);
  while ((vicii_cycle_of(maincpu_clock) != cycle || vicii_line_of(maincpu_clock) == line) && ++steps < 100000);
  ASSERT_EQ(vicii_cycle_of(maincpu_clock), cycle);
  EXPECT_EQ(read_module(good), -1);
  std::snprintf(text, sizeof text, "VIC-II: Not matching raster line (%u) in snapshot; should be %u.", line,
                vicii_line_of(maincpu_clock));
  EXPECT_NE(h::log_text().find(text), std::string::npos) << text;
}

namespace {

// A loop that neither writes nor takes interrupts, so every cycle the chip steals is the
// whole group's.
void run_quiet_loop() {
  const uint8_t loop[] = {0x78, 0xe8, 0x4c, 0x01, 0xc2};  // SEI; INX; JMP *-1
  for (size_t i = 0; i < sizeof loop; i++) c64mem_ram[0xc200 + i] = loop[i];
  maincpu_regs.pc = 0xc200;
  maincpu_import_registers();
}

// What the machine does from here: the cycles stolen by the next fetch group, then two
// frames later the clock, the picture and the RAM.
struct run_on_t {
  cpu_clock_t stolen, stolen_end, clock;
  std::vector<uint8_t> frame, ram;
};

run_on_t run_on(cpu_clock_t past_fetch) {
  run_on_t r;
  h::run_cycles(past_fetch);
  r.stolen = maincpu_interrupts->last_stolen_cycles;
  r.stolen_end = maincpu_interrupts->last_stolen_end_clk;
  h::run_cycles(2 * 19656);
  r.clock = maincpu_clock;
  r.frame = frame_copy();
  r.ram = ram_copy();
  return r;
}

}  // namespace

// A snapshot taken while a sprite fetch group is still to come resumes exactly that group:
// sprite 7's fetch begun by the previous line's DMA check and falling at cycle 5, and the
// second group of sprites 0 and 3 still pending at cycle 59 of the line whose check began
// their fetches.
TEST_F(ViciiSnapshot, PendingSpriteFetchResumes) {
  struct row_t {
    const char *what;
    uint8_t sprites;
    unsigned int at_cycle, fetch_cycle;
  };
  const row_t rows[] = {{"sprite 7 at cycle 2", 0x80, 2, 5}, {"sprites 0 and 3 at cycle 59", 0x09, 59, 60}};
  run_quiet_loop();
  for (int n = 0; n < 8; n++) {
    vicii_store(static_cast<uint16_t>(0xd001 + 2 * n), 20);  // lines 20-40: no bad lines
    vicii_store(static_cast<uint16_t>(0xd000 + 2 * n), static_cast<uint8_t>(40 + 20 * n));
  }
  vicii_store(0xd017, 0);
  vicii_store(0xd01a, 0);
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    vicii_store(0xd015, r.sprites);
    // To line 22 of the next frame, then instruction by instruction to the wanted cycle.
    h::run_cycles(19656 - maincpu_clock % 19656 + 22 * 63);
    int steps = 0;
    auto pending_here = [&] {
      const cpu_clock_t line_start = maincpu_clock - vicii_cycle_of(maincpu_clock);
      return vicii_cycle_of(maincpu_clock) == r.at_cycle && vicii_line_of(maincpu_clock) < 38 &&
             vicii.fetch_step == VICII_FETCH_SPRITE && vicii.fetch_clock == line_start + r.fetch_cycle;
    };
    while (!pending_here() && ++steps < 100000) h::run_cycles(1);
    ASSERT_TRUE(pending_here());
    const cpu_clock_t at = maincpu_clock;
    const cpu_clock_t fetch_at = at - r.at_cycle + r.fetch_cycle;
    const std::string path = okra_test::scratch_path("fetch.osn");
    ASSERT_EQ(c64_machine_snapshot_write(path.c_str(), 0, 0, 0), 0);
    const run_on_t straight = run_on(8);
    EXPECT_EQ(straight.stolen, 5u);
    EXPECT_EQ(straight.stolen_end, fetch_at + 5);

    ASSERT_EQ(c64_machine_snapshot_read(path.c_str(), 0), 0);
    ASSERT_EQ(maincpu_clock, at);
    const run_on_t resumed = run_on(8);
    EXPECT_EQ(resumed.stolen, 5u);
    EXPECT_EQ(resumed.stolen_end, fetch_at + 5);
    EXPECT_EQ(resumed.clock, straight.clock);
    EXPECT_TRUE(resumed.frame == straight.frame);
    EXPECT_TRUE(resumed.ram == straight.ram);
  }
}

// A compare line beyond the last line of the frame (300 on a 263-line NTSC machine) is
// never reached: the read leaves no raster interrupt pending and none comes. Line 200 of
// the same body, for comparison, latches its flag within a frame.
TEST_F(ViciiSnapshot, CompareLineBeyondTheFrameNeverFires) {
  ASSERT_EQ(resources_set_int("MachineVideoStandard", -2), 0);
  ASSERT_EQ(vicii.screen_height, 263u);
  h::run_seconds(1.0);
  struct row_t {
    unsigned int line;
    bool fires;
  };
  for (const row_t r : {row_t{300, false}, row_t{200, true}}) {
    SCOPED_TRACE(r.line);
    // The chip's own compare line is pending at line 100 before the read.
    vicii_store(0xd01a, 0);
    vicii_store(0xd011, 0x1b);
    vicii_store(0xd012, 100);
    vicii_store(0xd019, 0x0f);
    ASSERT_NE(vicii.raster_compare_clock, CLOCK_MAX);
    std::string file = write_module("ntsc.osn");
    file[body_at + 1119 + 0x11] = static_cast<char>(0x1b | ((r.line >> 1) & 0x80));
    file[body_at + 1119 + 0x12] = static_cast<char>(r.line & 0xff);
    ASSERT_EQ(read_module(file), 0);
    EXPECT_EQ(vicii.raster_compare_line, r.line);
    EXPECT_EQ(vicii.raster_compare_clock == CLOCK_MAX, !r.fires);
    h::run_cycles(3 * 263 * 65);
    EXPECT_EQ((vicii.irq_status & 0x01) != 0, r.fires);
  }
}

// Compare line 0 raises its interrupt at cycle 1: a snapshot taken at cycle 0 of line 0
// still has it to come in that frame, as the uninterrupted run does.
TEST_F(ViciiSnapshot, CompareLineZeroAtCycleZeroStillFires) {
  run_quiet_loop();
  vicii_store(0xd01a, 0);
  vicii_store(0xd011, 0x1b);
  vicii_store(0xd012, 0);
  int frames = 0;
  while (++frames < 50) {
    h::run_cycles(19656 - maincpu_clock % 19656 - 30);
    while (vicii_line_of(maincpu_clock) != 0) h::run_cycles(1);
    if (vicii_cycle_of(maincpu_clock) == 0) break;
  }
  ASSERT_EQ(vicii_cycle_of(maincpu_clock), 0u);
  ASSERT_EQ(vicii_line_of(maincpu_clock), 0u);
  vicii_store(0xd019, 0x0f);
  const std::string path = okra_test::scratch_path("line0.osn");
  ASSERT_EQ(c64_machine_snapshot_write(path.c_str(), 0, 0, 0), 0);
  const cpu_clock_t at = maincpu_clock;
  h::run_cycles(10);
  EXPECT_EQ(vicii.irq_status & 0x01, 0x01);
  const cpu_clock_t compare = vicii.raster_compare_clock;
  ASSERT_EQ(c64_machine_snapshot_read(path.c_str(), 0), 0);
  ASSERT_EQ(maincpu_clock, at);
  EXPECT_EQ(vicii.irq_status & 0x01, 0x00);
  h::run_cycles(10);
  EXPECT_EQ(vicii.irq_status & 0x01, 0x01);
  EXPECT_EQ(vicii.raster_compare_clock, compare);
}

// In every display mode a module read back into the chip leaves what the mode implies
// (the x-scroll gap and idle colours, the black outer background) as the running chip
// had it, also when the chip is in that mode with other colours derived from it.
TEST_F(ViciiSnapshot, ModeStateComesFromTheRegisters) {
  vicii_store(0xd01a, 0);
  vicii_store(0xd021, 6);
  for (int mode = 0; mode < 8; mode++) {
    SCOPED_TRACE(mode);
    vicii_store(0xd011, static_cast<uint8_t>(0x1b | ((mode & 4) << 4) | ((mode & 2) << 4)));
    vicii_store(0xd016, static_cast<uint8_t>(0xcb | ((mode & 1) << 4)));
    h::run_cycles(19656 + 40);
    const raster_t &r = vicii.raster;
    const int gap = r.scroll_gap_colour, idle = r.idle_background, black = vicii.black_outer_background;
    const int raster_mode = r.video_mode;
    const std::string module = write_module("mode.osn");
    // The chip in the same mode, with other colours derived from it, before the read.
    vicii.raster.scroll_gap_colour = vicii.raster.idle_background = 9;
    vicii.black_outer_background = !black;
    ASSERT_EQ(read_module(module), 0);
    EXPECT_EQ(r.scroll_gap_colour, gap);
    EXPECT_EQ(r.idle_background, idle);
    EXPECT_EQ(vicii.black_outer_background, black);
    EXPECT_EQ(r.video_mode, raster_mode);
  }
}
