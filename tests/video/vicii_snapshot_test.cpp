// The VIC-II snapshot module on the running machine: a snapshot taken mid-frame and read
// back replays the same frames; bad modules are refused and the chip runs on unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/snapshot.hpp"
#include "support/test_support.hpp"
#include "video/canvas.hpp"
#include "video/vicii.hpp"

namespace {

namespace h = c64_harness;

const std::string c64_roms = okra_test::shared_path("roms/C64");

// File header, then the module header: name (16), major, minor, size (4).
constexpr size_t module_at = 37;
constexpr size_t body_at = module_at + 22;

std::string scratch(const char *name) { return okra_test::scratch_dir() + "/" + name; }

std::vector<uint8_t> ram_copy() { return std::vector<uint8_t>(c64mem_ram, c64mem_ram + 0x10000); }

std::vector<uint8_t> frame_copy() {
  const canvas_draw_buffer_t *d = vicii_get_canvas()->draw_buffer;
  return std::vector<uint8_t>(d->draw_buffer, d->draw_buffer + d->draw_buffer_pitch * d->draw_buffer_height);
}

// Only the "VIC-II" module in a file of its own.
std::string write_module(const char *name) {
  const std::string path = scratch(name);
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(vicii_snapshot_write(s), 0);
  EXPECT_EQ(snapshot_file_close(s), 0);
  return okra_test::read_file(path);
}

int read_module(const std::string &bytes) {
  const std::string path = scratch("in.osn");
  EXPECT_TRUE(okra_test::write_file(path, bytes));
  uint8_t major = 0, minor = 0;
  snapshot_file_t *s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  if (s == nullptr) return -2;
  vicii_snapshot_prepare();
  const int result = vicii_snapshot_read(s);
  snapshot_file_close(s);
  return result;
}

void set_body_size(std::string &file, size_t body) {
  const uint32_t size = static_cast<uint32_t>(body + 22);
  for (int i = 0; i < 4; i++) file[module_at + 18 + i] = static_cast<char>((size >> (8 * i)) & 0xff);
}

class ViciiSnapshot : public testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_FILE(c64_roms + "/kernal");
    OKRA_REQUIRE_FILE(c64_roms + "/basic");
    OKRA_REQUIRE_FILE(c64_roms + "/chargen");
    ASSERT_EQ(h::start(c64_roms), 0);
    h::run_seconds(3.0);
    ASSERT_TRUE(h::screen_has("READY.")) << h::screen_text();
    // Two expanded sprites, one multicolour, a scrolled screen and some text.
    for (int i = 0; i < 63; i++) c64mem_ram[0x3000 + i] = static_cast<uint8_t>(0x55 ^ i);
    c64mem_ram[0x7f8] = c64mem_ram[0x7f9] = 0xc0;
    const uint8_t stores[][2] = {{0x00, 100}, {0x01, 90}, {0x02, 180}, {0x03, 140}, {0x15, 0x03}, {0x17, 0x01},
                                 {0x1d, 0x02}, {0x1c, 0x02}, {0x27, 7},   {0x28, 2},   {0x16, 0xcb}, {0x20, 6}};
    for (const auto &st : stores) vicii_store(static_cast<uint16_t>(0xd000 + st[0]), st[1]);
    for (int i = 0; i < 200; i++) c64mem_ram[0x400 + 200 + i] = static_cast<uint8_t>(i);
    // Mid-frame, below the character rows: the row counter is not part of the module,
    // so a snapshot inside a row would draw that row's remaining lines from the counter
    // the chip holds when the snapshot is read.
    h::run_cycles(2 * 19656 - maincpu_clock % 19656 + 260 * 63 + 30);
  }
};

}  // namespace

TEST_F(ViciiSnapshot, MidFrameSnapshotReplaysTheSameFrames) {
  const std::string a = scratch("a.osn");
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 0, 0), 0);
  const cpu_clock_t at = maincpu_clock;
  // The rest of this frame (drawn from the restored state), then two whole frames.
  const cpu_clock_t rest = 19656 - at % 19656 - 100;
  h::run_cycles(rest);
  const cpu_clock_t clk0 = maincpu_clock;
  const auto frame0 = frame_copy();
  h::run_cycles(19656 * 2);
  const cpu_clock_t clk1 = maincpu_clock;
  const auto frame1 = frame_copy();
  const auto ram1 = ram_copy();

  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  ASSERT_EQ(maincpu_clock, at);
  h::run_cycles(clk0 - at);
  ASSERT_EQ(maincpu_clock, clk0);
  EXPECT_TRUE(frame_copy() == frame0);
  h::run_cycles(clk1 - clk0);
  ASSERT_EQ(maincpu_clock, clk1);
  EXPECT_TRUE(frame_copy() == frame1);
  EXPECT_TRUE(ram_copy() == ram1);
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
  const std::string machine = scratch("machine.osn");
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
