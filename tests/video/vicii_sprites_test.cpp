// VIC-II sprites on the chip alone (alarms run on the main clock, no CPU): the cycles
// their fetches steal, the pixels of eight moving, expanded and multicolour sprites
// against pixels computed from the sprite data, priority, X wrap, the collision latches
// with their interrupts, and the fetch table against its examples.
#include "video/vicii.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/raster.hpp"
#include "video/vicii_types.hpp"

namespace {

uint8_t ram[65536];
void no_frame_hook() {}
const machine_timing_t pal = {63, 19656, 985248, 985248.0 / 19656, 312};
constexpr cpu_clock_t frame_cycles = 19656;
constexpr int L = 32;  // left border width (normal borders)

struct sprite_setup_t {
  int x, y;
  int x_expanded, y_expanded, multicolor, colour;
};

class ViciiSprites : public testing::Test {
 protected:
  void SetUp() override {
    std::memset(ram, 0, sizeof ram);
    std::memset(c64mem_color_ram, 0, C64_COLOR_RAM_SIZE);
    maincpu_clock = 6;
    maincpu_alarms = alarm_context_new("MainCPU");
    maincpu_interrupts = interrupt_status_new();
    interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info);
    vicii_set_ram_base(ram);
    vicii_change_timing(&pal, 0);
    ASSERT_NE(vicii_init(0), nullptr);
    vicii_set_ram_base(ram);  // power-up points the chip at the computer's RAM
    vicii_set_chargen_mask(0x7000, 0x1000);
    vicii_set_frame_hook(no_frame_hook);
    // Screen at $0400 of bank 0, characters from RAM at $3000; every cell shows code
    // $20, whose glyph is empty. Sprite n's data block is at $2000 + 64 n.
    for (int i = 0; i < 1000; i++) ram[0x400 + i] = 0x20;
    for (int n = 0; n < 8; n++) {
      ram[0x7f8 + n] = static_cast<uint8_t>(0x80 + n);
      for (int i = 0; i < 63; i++) ram[0x2000 + 64 * n + i] = static_cast<uint8_t>(n * 37 + i * 11 + (i / 3) * 5);
    }
  }

  // Runs every alarm up to clk on its own clock; counts the cycles DMA takes from the CPU.
  void run_to(cpu_clock_t clk) {
    while (alarm_context_next_pending_clk(maincpu_alarms) <= clk) {
      if (maincpu_clock < alarm_context_next_pending_clk(maincpu_alarms))
        maincpu_clock = alarm_context_next_pending_clk(maincpu_alarms);
      const cpu_clock_t before = maincpu_clock;
      alarm_context_run_due(maincpu_alarms, &maincpu_clock);
      stolen += maincpu_clock - before;
      interrupt_end_instruction(maincpu_interrupts);
    }
    if (maincpu_clock < clk) maincpu_clock = clk;
  }
  cpu_clock_t frame_start(cpu_clock_t clk) { return (clk / frame_cycles + 1) * frame_cycles; }
  void store(uint16_t a, uint8_t v) {
    vicii_store(a, v);
    maincpu_clock += 4;
  }
  void display_on() {
    store(0xd011, 0x1b);
    store(0xd016, 0x08);
    store(0xd018, 0x1c);
    store(0xd020, 14);
    store(0xd021, 6);
  }
  void place(const sprite_setup_t *s) {
    int msb = 0, xe = 0, ye = 0, mc = 0;
    for (int n = 0; n < 8; n++) {
      store(static_cast<uint16_t>(0xd000 + 2 * n), static_cast<uint8_t>(s[n].x));
      store(static_cast<uint16_t>(0xd001 + 2 * n), static_cast<uint8_t>(s[n].y));
      store(static_cast<uint16_t>(0xd027 + n), static_cast<uint8_t>(s[n].colour));
      msb |= ((s[n].x >> 8) & 1) << n;
      xe |= s[n].x_expanded << n;
      ye |= s[n].y_expanded << n;
      mc |= s[n].multicolor << n;
    }
    store(0xd010, static_cast<uint8_t>(msb));
    store(0xd017, static_cast<uint8_t>(ye));
    store(0xd01c, static_cast<uint8_t>(mc));
    store(0xd01d, static_cast<uint8_t>(xe));
  }
  uint8_t pixel(unsigned int line, int x) {
    const canvas_draw_buffer_t *db = vicii.raster.canvas->draw_buffer;
    return db->draw_buffer[line * db->draw_buffer_pitch + vicii.raster.geometry->extra_offscreen_border_left +
                           static_cast<unsigned int>(x)];
  }
  // The colour sprite n shows at raster pixel x of screen line `line`, -1 if none.
  static int sprite_colour(const sprite_setup_t &s, int n, unsigned int line, int x, int mc1, int mc2) {
    const int rows = s.y_expanded ? 42 : 21;
    const int dy = static_cast<int>(line) - s.y - 1;
    if (dy < 0 || dy >= rows) return -1;
    const int row = s.y_expanded ? dy / 2 : dy;
    const int dx = x - (s.x + L - 24);
    const int scale = s.x_expanded ? 2 : 1;
    if (dx < 0 || dx >= 24 * scale) return -1;
    const int bit = dx / scale;
    const uint8_t *d = &ram[0x2000 + 64 * n + 3 * row];
    const uint32_t bits = (static_cast<uint32_t>(d[0]) << 16) | (d[1] << 8) | d[2];
    if (!s.multicolor) return ((bits >> (23 - bit)) & 1) ? s.colour : -1;
    const int pair = (bits >> (22 - 2 * (bit / 2))) & 3;
    const int colours[4] = {-1, mc1, s.colour, mc2};
    return colours[pair];
  }

  cpu_clock_t stolen = 0;
};

}  // namespace

// Eight sprites over 21 lines steal 21 x 19 cycles a frame more than none; with Y
// expansion twice as many.
TEST_F(ViciiSprites, FetchesStealTheirCycles) {
  struct row_t {
    uint8_t enable, y_expand;
    cpu_clock_t cycles;
  };
  const row_t rows[] = {{0x00, 0, 0}, {0xff, 0, 399}, {0xff, 0xff, 798}, {0x05, 0, 21 * 9}, {0x09, 0, 21 * 10},
                        {0x01, 0, 21 * 5}, {0xaa, 0, 21 * 17}};
  for (const row_t &r : rows) {
    SCOPED_TRACE(static_cast<int>(r.enable));
    for (int n = 0; n < 8; n++) store(static_cast<uint16_t>(0xd001 + 2 * n), 100);
    store(0xd017, r.y_expand);
    store(0xd015, r.enable);
    run_to(frame_start(maincpu_clock) + 2 * frame_cycles);  // the settings take hold
    const cpu_clock_t start = frame_start(maincpu_clock);
    run_to(start);
    stolen = 0;
    run_to(start + frame_cycles);
    EXPECT_EQ(stolen, r.cycles);
    store(0xd015, 0);
    run_to(frame_start(maincpu_clock) + frame_cycles);
  }
}

// Eight sprites, some X- or Y-expanded, some multicolour, moving a little every frame:
// each frame's pixels equal those computed from the sprite data, the lower sprite in front.
TEST_F(ViciiSprites, MovingSpritesShowTheirData) {
  display_on();
  store(0xd025, 2);
  store(0xd026, 7);
  sprite_setup_t s[8];
  for (int n = 0; n < 8; n++)
    s[n] = {30 + 37 * n, 60 + 19 * n, n & 1, (n >> 1) & 1, (n >> 2) & 1, 8 + n};
  store(0xd015, 0xff);
  for (int frame = 0; frame < 6; frame++) {
    SCOPED_TRACE(frame);
    // New positions at line 300 (below the display); the next frame shows them.
    run_to(frame_start(maincpu_clock) + 300 * 63);
    for (int n = 0; n < 8; n++) {
      s[n].x += 3 + n;
      s[n].y += 1;
    }
    place(s);
    run_to(frame_start(maincpu_clock) + 290 * 63);
    int mismatches = 0, sprite_pixels = 0;
    for (unsigned int line = 59; line <= 250; line++)
      for (int x = L; x < L + 320; x++) {
        int expect = 6;
        for (int n = 7; n >= 0; n--)
          if (int c = sprite_colour(s[n], n, line, x, 2, 7); c >= 0) expect = c;
        if (expect != 6) sprite_pixels++;
        if (pixel(line, x) != expect && mismatches++ < 5)
          ADD_FAILURE() << "line " << line << " x " << x << ": " << int(pixel(line, x)) << " not " << expect;
      }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(sprite_pixels, 2000);
  }
}

// A sprite behind a foreground pixel is hidden there but still hides a higher sprite.
TEST_F(ViciiSprites, PriorityBehindTheForeground) {
  display_on();
  for (int r = 0; r < 8; r++) ram[0x3000 + 8 + r] = 0xff;  // glyph 1: all set
  ram[0x400 + 40 * 5 + 4] = 1;  // row 5 (lines 91-98), column 4 (raster pixels 64-71)
  c64mem_color_ram[40 * 5 + 4] = 1;
  for (int i = 0; i < 63; i++) ram[0x2000 + i] = ram[0x2040 + i] = 0xff;
  sprite_setup_t s[8] = {};
  s[0] = {60 - L + 24, 85, 0, 0, 0, 3};  // raster pixels 60-83
  s[1] = {s[0].x, 85, 0, 0, 0, 5};
  for (int n = 2; n < 8; n++) s[n] = {0, 0, 0, 0, 0, 0};
  store(0xd01b, 0x01);  // sprite 0 behind the foreground
  place(s);
  store(0xd015, 0x03);
  run_to(frame_start(maincpu_clock) + frame_cycles);
  run_to(frame_start(maincpu_clock) + 200 * 63);
  const int x0 = s[0].x + L - 24;
  EXPECT_EQ(pixel(92, x0), 3);         // background there: sprite 0
  EXPECT_EQ(pixel(92, 64), 1);  // the character in front of sprite 0
  EXPECT_EQ(pixel(92, 71), 1);  // ... and sprite 1 stays hidden behind sprite 0
  EXPECT_EQ(pixel(92, 72), 3);
  EXPECT_EQ(vicii_read(0xd01f) & 1, 1);  // sprite 0 met the character
}

// Collisions latch, raise their interrupt once, and again only after the latch was read.
TEST_F(ViciiSprites, CollisionLatchesAndInterrupts) {
  display_on();
  std::memset(ram + 0x2000, 0xff, 128);
  sprite_setup_t s[8] = {};
  s[0] = {100, 100, 0, 0, 0, 1};
  s[1] = {110, 105, 0, 0, 0, 2};
  place(s);
  store(0xd01a, 0x04);
  store(0xd015, 0x03);
  run_to(frame_start(maincpu_clock) + frame_cycles);
  EXPECT_EQ(vicii_peek(0xd019) & 0x84, 0x84);
  EXPECT_TRUE(maincpu_interrupts->pending & INTERRUPT_FLAG_IRQ);
  store(0xd019, 0x04);  // acknowledged, latch not read: no new interrupt
  run_to(frame_start(maincpu_clock) + frame_cycles);
  EXPECT_EQ(vicii_peek(0xd019) & 0x04, 0);
  EXPECT_EQ(vicii_read(0xd01e), 0x03);
  EXPECT_EQ(vicii_read(0xd01e), 0x00);  // read-clear
  run_to(frame_start(maincpu_clock) + frame_cycles);
  EXPECT_EQ(vicii_peek(0xd019) & 0x04, 0x04);
  EXPECT_EQ(vicii_peek(0xd01e), 0x03);
  EXPECT_EQ(vicii_read(0xd01f), 0x00);  // no foreground on an empty screen
}

// X positions past the line wrap to its start; $1F8 and beyond never show or collide.
TEST_F(ViciiSprites, XWrapsAtTheLineEnd) {
  struct row_t {
    int x0, x1;
    uint8_t collision;
  };
  const row_t rows[] = {{0x1f0, 0x000, 0x03}, {0x188, 0x1a0, 0x03}, {0x1f8, 0x1f8, 0x00}, {0x1ff, 0x1f8, 0x00}};
  display_on();
  std::memset(ram + 0x2000, 0xff, 128);
  store(0xd015, 0x03);
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.x0);
    sprite_setup_t s[8] = {};
    s[0] = {r.x0, 120, 0, 0, 0, 1};
    s[1] = {r.x1, 120, 0, 0, 0, 2};
    if (r.x0 == 0x188) s[0].x_expanded = 1;
    place(s);
    run_to(frame_start(maincpu_clock) + frame_cycles);
    vicii_read(0xd01e);
    run_to(frame_start(maincpu_clock) + frame_cycles);
    EXPECT_EQ(vicii_read(0xd01e), r.collision);
  }
  EXPECT_EQ(vicii.raster.sprite_status->sprites[0].x, static_cast<int>(vicii.sprite_wrap_x));
}

// A sprite that starts at the right end of its first line shows $FF, the byte of $3FFF as
// its fetch (cycle 2n + 57) saw it, and $FF. Sprite 1 at raster pixel L + 332 shows data
// pixels 0-14 there; sprite 4's single pixel over its pixel 8 (bit 7 of the $3FFF byte)
// collides exactly when that bit was set. A store after the fetch (in cycle 61, between
// the two sprites' fetches) does not count, and a full log keeps its first 64 stores.
// The stores go straight to the chip at the handler clock given (one past the write).
TEST_F(ViciiSprites, RightEndStartShowsTheLoggedByteOf3FFF) {
  struct store_t {
    int line_offset;  // 0: the sprite's first line, -1: the line before
    unsigned int clock_cycle;
    uint8_t value;
  };
  struct row_t {
    const char *name;
    uint8_t ram_before;
    std::vector<store_t> stores;
    int repeat_first;  // the first store is made this many times
    bool collides;
  };
  const row_t rows[] = {
      {"no store: the RAM byte", 0x80, {}, 1, true},
      {"no store, bit clear", 0x7f, {}, 1, false},
      {"set before the check, cleared after the fetch", 0x00, {{0, 40, 0x80}, {0, 62, 0x00}}, 1, true},
      {"cleared before the check, set after the fetch", 0x80, {{0, 40, 0x00}, {0, 62, 0x80}}, 1, false},
      {"the newest store before the fetch", 0x00, {{0, 30, 0x00}, {0, 45, 0x80}, {0, 62, 0x00}}, 1, true},
      {"after the line before's check", 0x00, {{-1, 58, 0x80}, {0, 62, 0x00}}, 1, true},
      {"after the check, before the fetch", 0x00, {{0, 40, 0x00}, {0, 56, 0x80}, {0, 62, 0x00}}, 1, true},
      {"after the check, before the fetch, clear", 0x80, {{0, 40, 0x80}, {0, 55, 0x00}, {0, 62, 0x80}}, 1, false},
      {"a full log drops further stores", 0x00, {{0, 30, 0x80}, {0, 45, 0x00}, {0, 62, 0x00}}, 64, true},
  };
  constexpr unsigned int first_line = 100;
  std::memset(ram + 0x2000 + 64, 0, 64);  // sprite 1: no data of its own
  for (int r = 0; r < 21; r++) {
    ram[0x2000 + 256 + 3 * r] = 0x80;  // sprite 4: its first pixel only
    ram[0x2000 + 256 + 3 * r + 1] = ram[0x2000 + 256 + 3 * r + 2] = 0;
  }
  sprite_setup_t s[8] = {};
  s[1] = {L + 332 - L + 24, first_line, 0, 0, 0, 1};
  s[4] = {s[1].x + 8, first_line - 5, 0, 0, 0, 2};
  store(0xd018, 0x1c);  // sprite pointers at $07F8; the display stays off
  place(s);
  store(0xd015, 0x12);
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame + (first_line - 2) * 63);
    ram[0x3fff] = r.ram_before;
    vicii_read(0xd01e);
    for (const store_t &st : r.stores)
      for (int i = 0; i < (&st == &r.stores[0] ? r.repeat_first : 1); i++) {
        const cpu_clock_t line_start = frame + (first_line + st.line_offset) * 63;
        const cpu_clock_t at = line_start + st.clock_cycle;
        run_to(std::min(at, line_start + 53));
        ASSERT_LE(maincpu_clock, at);
        maincpu_clock = at;
        vicii_ram_store_idle(0x3fff, st.value);
      }
    run_to(frame + (first_line + 30) * 63);
    EXPECT_EQ(vicii_read(0xd01e), r.collides ? 0x12 : 0x00);
  }
}
