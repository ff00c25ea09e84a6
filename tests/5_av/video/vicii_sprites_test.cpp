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
#include "support/alarm_support.hpp"
#include "vicii_standalone.hpp"

namespace {

uint8_t ram[65536];
void no_frame_hook() {}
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
    ASSERT_TRUE(vicii_standalone::start(ram, no_frame_hook));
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
    okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, clk, [&](cpu_clock_t before) {
      stolen += maincpu_clock - before;
      interrupt_end_instruction(maincpu_interrupts);
    });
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

  // Runs every alarm before `end`, one at a time, keeping where each took cycles.
  struct steal_t {
    unsigned int line, cycle, count;
    bool operator==(const steal_t &) const = default;
  };
  std::vector<steal_t> steals_until(cpu_clock_t end) {
    std::vector<steal_t> seen;
    okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, end - 1, [&](cpu_clock_t before) {
      if (maincpu_clock != before)
        seen.push_back({vicii_line_of(before), vicii_cycle_of(before), static_cast<unsigned int>(maincpu_clock - before)});
      interrupt_end_instruction(maincpu_interrupts);
    });
    return seen;
  }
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

namespace {

// One sprite for the drawer alone: raster x, flags, the line's 24 pattern bits.
struct drawn_sprite_t {
  int n, x, x_expanded, multicolor, mc_phase, in_background;
  uint32_t data;
};
struct drawn_t {
  std::string pixels;  // from the first sprite's x: '.' untouched, else the colour in hex
  uint8_t ss, sb;      // the line's collision bytes
};

}  // namespace

// The drawer on its own: once the sprite DMA check of a line has cleared the sprite
// buffer (all eight sprites active, none drawing), the given sprites' state is set and drawn
// over pixels a to b (relative to the first sprite's x) into a line of our own, with a
// foreground at the pixels given (relative too). Colours: sprite n is n + 1, multicolour
// 1 is 10 and multicolour 2 is 11.
class ViciiSpriteDrawer : public ViciiSprites {
 protected:
  drawn_t draw(std::vector<drawn_sprite_t> sprites, int a, int b, std::vector<int> foreground = {},
               int length = 60) {
    if (!armed) {
      for (int n = 0; n < 8; n++) store(static_cast<uint16_t>(0xd001 + 2 * n), 100);
      store(0xd015, 0xff);
      armed = true;
    }
    raster_sprite_status_t *ss = vicii.raster.sprite_status;
    // The chip's own lines draw no sprite pixel; the next DMA check clears the buffer.
    for (int n = 0; n < 8; n++) ss->sprites[n].x = static_cast<int>(vicii.sprite_wrap_x);
    run_to(frame_start(maincpu_clock) + 110 * 63 + 60);
    EXPECT_EQ(ss->dma_msk, 0xff);
    const int x0 = sprites[0].x;
    for (const drawn_sprite_t &d : sprites) {
      raster_sprite_t &s = ss->sprites[d.n];
      s.x = d.x;
      s.x_shift = 0;
      s.x_expanded = d.x_expanded;
      s.multicolor = d.multicolor;
      s.mc_phase = d.mc_phase;
      s.in_background = d.in_background;
      s.color = d.n + 1;
      ss->sprite_data[d.n] = d.data;
    }
    ss->mc_sprite_color_1 = 10;
    ss->mc_sprite_color_2 = 11;
    ss->sprite_sprite_collisions = ss->sprite_background_collisions = 0;
    uint8_t mask[256] = {};
    for (int f : foreground) {
      const int m = x0 + f - L - vicii.raster.xscroll + 192;
      mask[m >> 3] = static_cast<uint8_t>(mask[m >> 3] | (0x80 >> (m & 7)));
    }
    static uint8_t line[1024];
    std::memset(line, 0xff, sizeof line);
    uint8_t *at = line + 512;
    vicii_sprites_draw_range(at, mask, x0 + a, x0 + b);
    drawn_t r{"", ss->sprite_sprite_collisions, ss->sprite_background_collisions};
    for (int i = 0; i < length; i++) r.pixels += at[x0 + i] == 0xff ? '.' : "0123456789abcdef"[at[x0 + i] & 15];
    while (!r.pixels.empty() && r.pixels.back() == '.') r.pixels.pop_back();
    return r;
  }
  bool armed = false;
};

// The cut at the right edge (K = L + 16n + 331, k = K - x): hires pixels k to k + 6
// repeat pixel k - 1; multicolour data runs to the end of the pair holding pixel k - 1,
// whose second bit counts as 0 when only one of its pixels lies before k, and its colour
// fills on to k + 6.
TEST_F(ViciiSpriteDrawer, RightEdgeCut) {
  constexpr int K0 = L + 331;
  struct row_t {
    const char *name;
    drawn_sprite_t sprite;
    const char *pixels;
  };
  const row_t rows[] = {
      {"hires, 10 before: the tenth pixel set", {0, K0 - 10, 0, 0, 0, 0, 0xb24fff}, "1.11..1..11111111"},
      {"hires, 10 before: the tenth pixel clear", {0, K0 - 10, 0, 0, 0, 0, 0xb20fff}, "1.11..1"},
      {"hires, not cut 25 before", {0, K0 - 25, 0, 0, 0, 0, 0xb20fff}, "1.11..1.....111111111111"},
      {"hires X-expanded, 19 before", {0, K0 - 19, 1, 0, 0, 0, 0xb24fff}, "11..1111....11....11111111"},
      {"hires, sprite 1's cut lies 16 further", {1, K0 + 16 - 10, 0, 0, 0, 0, 0xb24fff}, "2.22..2..22222222"},
      {"hires, at the cut: nothing", {0, K0, 0, 0, 0, 0, 0xffffff}, ""},
      {"multicolour, 5 before: the third pair's second bit 0", {0, K0 - 5, 0, 1, 0, 0, 0x6fffff}, "aa1111111111"},
      {"multicolour, 5 before: third pair 01 becomes clear", {0, K0 - 5, 0, 1, 0, 0, 0x67ffff}, "aa11"},
      {"multicolour, 6 before: the third pair whole", {0, K0 - 6, 0, 1, 0, 0, 0x6fffff}, "aa11bbbbbbbbb"},
      {"multicolour X-expanded, 9 before", {0, K0 - 9, 1, 1, 0, 0, 0x6fffff}, "aaaa111111111111"},
      {"multicolour X-expanded, 10 before", {0, K0 - 10, 1, 1, 0, 0, 0x6fffff}, "aaaa1111bbbbbbbbb"},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const drawn_t d = draw({r.sprite}, -10, 100);
    EXPECT_EQ(d.pixels, r.pixels);
    EXPECT_EQ(d.ss, 0);
    EXPECT_EQ(d.sb, 0);
  }
}

// A mid-sprite multicolour switch leaves phase m for the rest of the line: m >= 2 forms
// the pairs one data bit later (bit 0 unshown, the last pair (bit 23, 0)); an odd m
// clears, in the X-expanded drawer only, the data bit of the doubled pixel after the one
// holding the range's first pixel c (pixels 2 floor(c / 2) + 2 and + 3).
TEST_F(ViciiSpriteDrawer, MulticolourPhase) {
  struct row_t {
    const char *name;
    drawn_sprite_t sprite;
    int a, b;
    std::string pixels;
  };
  const std::string b32(32, 'b'), b36(36, 'b');
  const row_t rows[] = {
      {"m 0", {0, 100, 0, 1, 0, 0, 0xb60001}, 0, 60, "11bbaa11" + std::string(14, '.') + "aa"},
      {"m 2: pairs one bit later", {0, 100, 0, 1, 2, 0, 0xb60001}, 0, 60, ".aa11bb" + std::string(16, '.') + "11"},
      {"m 2, X-expanded", {0, 100, 1, 1, 2, 0, 0xb60001}, 0, 60, "..aaaa1111bbbb" + std::string(32, '.') + "1111"},
      {"m 1, X-expanded: range from pixel 9", {0, 100, 1, 1, 1, 0, 0xffffff}, 9, 60, ".........111" + b36},
      {"m 3, X-expanded: range from pixel 9", {0, 100, 1, 1, 3, 0, 0xffffff}, 9, 60, ".........baaaa" + b32 + "1111"},
      {"m 1, X-expanded: range from pixel -1", {0, 100, 1, 1, 1, 0, 0xffffff}, -1, 60, "aaaa" + std::string(44, 'b')},
      {"m 1, X-expanded: range from pixel -5", {0, 100, 1, 1, 1, 0, 0xffffff}, -5, 60, std::string(48, 'b')},
      {"m 1, unexpanded: no bit cleared", {0, 100, 0, 1, 1, 0, 0xffffff}, 9, 60, "........." + std::string(15, 'b')},
      {"hires ignores the phase", {0, 100, 1, 0, 3, 0, 0xffffff}, 3, 10, "...11111111"},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(draw({r.sprite}, r.a, r.b).pixels, r.pixels);
  }
}

// Both kinds of collision and the priority: hires cut pixels collide like data pixels;
// a multicolour sprite meets the foreground with its whole pattern, uncut and with the
// odd phase's cleared bit; its cut colour ignores the priority; a sprite behind the
// foreground still hides a higher-numbered one there.
TEST_F(ViciiSpriteDrawer, CollisionsAndPriority) {
  constexpr int K0 = L + 331;
  struct row_t {
    const char *name;
    std::vector<drawn_sprite_t> sprites;
    int a;
    std::vector<int> foreground;
    const char *pixels;
    uint8_t ss, sb;
  };
  const row_t rows[] = {
      {"hires: a repeated pixel meets the foreground", {{0, K0 - 10, 0, 0, 0, 0, 0xb24fff}}, -10, {13},
       "1.11..1..11111111", 0, 1},
      {"hires: a cut-away data pixel does not", {{0, K0 - 10, 0, 0, 0, 0, 0xb24fff}}, -10, {20},
       "1.11..1..11111111", 0, 0},
      {"multicolour: a cut-away pair still meets it", {{0, K0 - 5, 0, 1, 0, 0, 0x6fffff}}, -10, {20},
       "aa1111111111", 0, 1},
      {"multicolour: nothing drawn, still meets it", {{0, K0 + 2, 0, 1, 0, 0, 0x6fffff}}, -10, {3}, "", 0, 1},
      {"multicolour behind: the cut colour ignores the priority", {{0, K0 - 5, 0, 1, 0, 1, 0x6fffff}}, -10,
       {2, 8}, "aa.111111111", 0, 1},
      {"m 1: the cleared bit still meets it", {{0, 100, 1, 1, 1, 0, 0x040000}}, 9, {10}, "", 0, 1},
      {"m 1: outside the range it does not", {{0, 100, 1, 1, 1, 0, 0x040000}}, 12, {10}, "", 0, 0},
      {"behind the foreground, still in front of sprite 1",
       {{0, 100, 0, 0, 0, 1, 0xff0000}, {1, 104, 0, 0, 0, 0, 0xff0000}}, -10, {5, 9}, "11111.112222", 3, 3},
      {"sprites 2 and 5 overlap", {{5, 100, 0, 0, 0, 0, 0xf00000}, {2, 102, 0, 0, 0, 0, 0xf00000}}, -10, {},
       "663333", 0x24, 0},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const drawn_t d = draw(r.sprites, r.a, 100, r.foreground);
    EXPECT_EQ(d.pixels, r.pixels);
    EXPECT_EQ(d.ss, r.ss);
    EXPECT_EQ(d.sb, r.sb);
  }
}

// A $D01C store in the middle of an X-expanded sprite (cycle 26, beam pixel 104) on the
// running chip: where the switch lands and the phase it leaves depend on bits 0 and 1 of
// the sprite's x, and the drawer forms the pairs by that phase. All data bits set: hires
// shows the sprite colour (1), pair 11 multicolour 2 (7), the pair with a bit taken as 0
// the sprite colour.
TEST_F(ViciiSprites, MidSpriteMulticolourSwitch) {
  struct row_t {
    int x;
    uint8_t from, to;
    std::string pixels;  // raster pixels x to x + 50
  };
  auto run = [](char c, int count) { return std::string(static_cast<size_t>(count), c); };
  const row_t rows[] = {
      {100, 0, 1, run('1', 10) + run('7', 36) + run('1', 4) + "6"},  // phase 2 at 110
      {101, 0, 1, run('1', 12) + run('7', 36) + "666"},              // phase 1 at 109
      {102, 0, 1, run('1', 8) + run('7', 40) + "666"},               // phase 0 at 110
      {103, 0, 1, run('1', 10) + run('7', 36) + run('1', 4) + "6"},  // phase 3 at 109
      {101, 1, 0, run('7', 10) + run('1', 38) + "666"},              // to hires at 111
  };
  display_on();
  store(0xd025, 2);
  store(0xd026, 7);
  std::memset(ram + 0x2000, 0xff, 63);
  store(0xd015, 0x01);
  constexpr unsigned int line = 101;
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.x);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame - 10 * 63);
    sprite_setup_t s[8] = {};
    s[0] = {r.x - L + 24, line - 1, 1, 0, r.from, 1};
    place(s);
    run_to(frame + line * 63 + 26);
    ASSERT_EQ(vicii_cycle_of(maincpu_clock), 26u);
    vicii_store(0xd01c, r.to);
    run_to(frame + (line + 2) * 63);
    std::string got;
    for (int x = r.x; x <= r.x + 50; x++) got += "0123456789abcdef"[pixel(line, x) & 15];
    EXPECT_EQ(got, r.pixels);
  }
}

// Switching the Y expansion off at cycle 15 takes the crunch table's step for the data
// counter; before cycle 15 the step becomes 3, after it only the flip-flop is set. The
// sprite (rows whose first byte is their counter) first gets counter 1 from a crunch at
// counter 0 with the expansion set again later in that line; the next line's switch
// then acts on counter 1 (crunch step 4).
TEST_F(ViciiSprites, YExpansionCrunch) {
  struct row_t {
    unsigned int cycle;
    int counters[5];  // first byte shown on lines 101-105
  };
  const row_t rows[] = {{15, {0, 1, 5, 8, 11}}, {14, {0, 1, 4, 7, 10}}, {16, {0, 1, 1, 4, 7}}};
  display_on();
  for (int i = 0; i < 64; i++) ram[0x2000 + i] = static_cast<uint8_t>(i);
  store(0xd015, 0x01);
  constexpr unsigned int first = 100;
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.cycle);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame - 10 * 63);
    sprite_setup_t s[8] = {};
    s[0] = {100 - L + 24, first, 0, 1, 0, 1};
    place(s);
    auto store_at = [&](unsigned int line, unsigned int cycle, uint8_t v) {
      run_to(frame + line * 63 + cycle);
      ASSERT_EQ(vicii_cycle_of(maincpu_clock), cycle);
      vicii_store(0xd017, v);
    };
    store_at(first + 1, 15, 0x00);  // counter 0: step 1
    store_at(first + 1, 30, 0x01);  // expanded again: counter 1 with the flip-flop clear
    store_at(first + 2, r.cycle, 0x00);
    run_to(frame + (first + 8) * 63);
    for (int i = 0; i < 5; i++) {
      int byte = 0;
      for (int b = 0; b < 8; b++) byte = (byte << 1) | (pixel(first + 1 + static_cast<unsigned int>(i), 100 + b) == 1);
      EXPECT_EQ(byte, r.counters[i]) << "line " << first + 1 + static_cast<unsigned int>(i);
    }
  }
}

// Which cycles the fetches of a line take: each group of sprites from its start (the
// sprite fetch cycle 54 plus twice its first sprite) for 3 + 2 per sprite cycles.
TEST_F(ViciiSprites, FetchGroupsStartAtTheirCycles) {
  struct row_t {
    uint8_t mask;
    std::vector<steal_t> steals;
  };
  const row_t rows[] = {{0xff, {{110, 54, 19}}},
                        {0x05, {{110, 54, 9}}},
                        {0x09, {{110, 54, 5}, {110, 60, 5}}},
                        {0x18, {{110, 60, 7}}},
                        {0xc0, {{111, 3, 7}}},
                        {0xaa, {{110, 56, 17}}},
                        {0x81, {{110, 54, 5}, {111, 5, 5}}}};
  for (int n = 0; n < 8; n++) store(static_cast<uint16_t>(0xd001 + 2 * n), 100);
  for (const row_t &r : rows) {
    SCOPED_TRACE(static_cast<int>(r.mask));
    store(0xd015, r.mask);
    const cpu_clock_t start = frame_start(maincpu_clock) + 110 * 63 + 20;
    run_to(start);
    EXPECT_EQ(steals_until(start + 63), r.steals);
  }
}

// A sprite enabled, or its Y matched, in the cycle after the DMA check runs the check
// again then, and its fetches keep their cycles; enabling the first sprite later in a
// line before the check moves the check to this line, outside the DMA lines to the next.
TEST_F(ViciiSprites, LateStoresRunTheCheck) {
  struct row_t {
    const char *name;
    unsigned int line, cycle;
    uint16_t reg;
    uint8_t value, enabled_before, y;
    std::vector<steal_t> steals;  // from the store to cycle 20 of the next line
  };
  const row_t rows[] = {
      {"$D015 in the cycle after the check", 110, 55, 0xd015, 0x09, 0x00, 110, {{110, 55, 10}}},
      {"$D015 two cycles after the check", 110, 56, 0xd015, 0x09, 0x00, 110, {}},
      {"Y in the cycle after the check", 110, 55, 0xd001, 110, 0x01, 110, {{110, 55, 5}}},
      {"Y two cycles after the check", 110, 56, 0xd001, 110, 0x01, 110, {}},
      {"$D015 at cycle 30, no sprite on", 110, 30, 0xd015, 0x01, 0x00, 110, {{110, 54, 5}}},
      {"$D015 at cycle 30, a sprite on: the check comes anyway", 110, 30, 0xd015, 0x03, 0x02, 110, {{110, 54, 5}}},
      {"$D015 after the check, below the DMA lines", 260, 60, 0xd015, 0x01, 0x00, 261 & 0xff, {{261, 54, 5}}},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    store(0xd015, 0);
    for (int n = 0; n < 8; n++) store(static_cast<uint16_t>(0xd001 + 2 * n), r.y);
    store(0xd003, 0);  // sprite 1 never starts
    if (r.reg == 0xd001) store(0xd001, 0);
    store(0xd015, r.enabled_before);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame + r.line * 63 + r.cycle);
    ASSERT_EQ(vicii_cycle_of(maincpu_clock), r.cycle);
    vicii_store(r.reg, r.value);
    const unsigned int until = r.steals.empty() ? r.line + 1 : r.steals.back().line + 1;
    EXPECT_EQ(steals_until(frame + until * 63 + 20), r.steals);
  }
}

// A sprite enabled in the cycle after the DMA check starts at once, and the sprites
// already fetching go on as if nothing happened: the same rows shown, the same counters,
// one fetch group for both.
TEST_F(ViciiSprites, LateEnableLeavesTheOtherSpritesAlone) {
  display_on();
  for (int i = 0; i < 64 * 4; i++) ram[0x2000 + i] = static_cast<uint8_t>(i * 37 + 11);
  for (int n = 0; n < 8; n++) ram[0x7f8 + n] = static_cast<uint8_t>(0x80 + n);
  sprite_setup_t s[8] = {};
  s[2] = {60, 100, 0, 0, 0, 1};
  s[3] = {250, 110, 0, 0, 0, 2};
  place(s);
  struct run_t {
    std::vector<uint8_t> rows;  // sprite 2's pixels, lines 101-121
    std::vector<steal_t> steals;
    int counter2, counter3;
  };
  auto run = [&](bool late) {
    store(0xd015, 0x04);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame + 110 * 63 + 55);
    if (late) vicii_store(0xd015, 0x0c);
    run_t r;
    r.steals = steals_until(frame + 111 * 63);
    r.counter2 = vicii.raster.sprite_status->sprites[2].sprite_data_counter;
    r.counter3 = vicii.raster.sprite_status->sprites[3].sprite_data_counter;
    run_to(frame + 125 * 63);
    for (unsigned int line = 101; line <= 121; line++)
      for (int x = s[2].x + L - 24; x < s[2].x + L; x++) r.rows.push_back(pixel(line, x));
    store(0xd015, 0);
    run_to(frame_start(maincpu_clock) + frame_cycles);
    return r;
  };
  const run_t plain = run(false), late = run(true);
  EXPECT_TRUE(late.rows == plain.rows);
  EXPECT_EQ(late.counter2, plain.counter2);
  EXPECT_EQ(late.counter3, 0);
  EXPECT_EQ(plain.steals, (std::vector<steal_t>{{110, 58, 5}}));
  EXPECT_EQ(late.steals, (std::vector<steal_t>{{110, 58, 7}}));
}

// Collision interrupts come with the line cache on as with it off: lines reused from the
// cache bring their collisions, and the first of them after the latch was read raises
// the interrupt. Two sprites overlap on lines 103-121 over a static screen with a solid
// character row on lines 107-114; each frame the latches are read and the interrupts
// acknowledged at line 105, so lines after it raise both again.
TEST_F(ViciiSprites, CollisionInterruptsFromCachedLines) {
  display_on();
  for (int r = 0; r < 8; r++) ram[0x3000 + 8 + r] = 0xff;  // glyph 1: solid
  for (int i = 0; i < 40; i++) ram[0x400 + 40 * 7 + i] = 1;  // row 7 (lines 107-114)
  std::memset(ram + 0x2000, 0xff, 128);
  sprite_setup_t s[8] = {};
  s[0] = {100, 100, 0, 0, 0, 1};
  s[1] = {110, 102, 0, 0, 0, 2};
  place(s);
  store(0xd01a, 0x06);
  store(0xd015, 0x03);
  for (int cached = 0; cached < 2; cached++) {
    SCOPED_TRACE(cached ? "cache on" : "cache off");
    raster_set_cache_enabled(&vicii.raster, cached);
    for (int frame = 0; frame < 4; frame++) {
      SCOPED_TRACE(frame);
      run_to(frame_start(maincpu_clock) + 105 * 63 + 30);
      vicii_read(0xd01e);
      vicii_read(0xd01f);
      store(0xd019, 0x0f);
      EXPECT_EQ(vicii_peek(0xd019) & 0x06, 0);
      run_to(frame_start(maincpu_clock) - 20 * 63);
      EXPECT_EQ(vicii_peek(0xd019) & 0x86, 0x86);
      EXPECT_EQ(vicii_peek(0xd01e), 0x03);
      EXPECT_EQ(vicii_peek(0xd01f), 0x03);
    }
  }
}

// Sprite data comes from the character ROM where the chip sees it (banks 0 and 2 at
// $1000-$1FFF of the bank), else from RAM.
TEST_F(ViciiSprites, DataFromCharacterRomOrRam) {
  struct row_t {
    int bank;
    bool rom;
  };
  const row_t rows[] = {{0, true}, {1, false}, {2, true}, {3, false}};
  display_on();
  for (int i = 0; i < 64; i++) c64mem_chargen_rom[0x100 + i] = static_cast<uint8_t>(0xa5 ^ i);
  store(0xd015, 0x01);
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.bank);
    const unsigned int base = static_cast<unsigned int>(r.bank) * 0x4000;
    for (int i = 0; i < 1000; i++) ram[base + 0x400 + i] = 0x20;
    ram[base + 0x7f8] = 0x44;  // $1100 of the bank
    for (int i = 0; i < 64; i++) ram[base + 0x1100 + i] = static_cast<uint8_t>(0x3c + i);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame - 10 * 63);
    vicii_set_vbank(r.bank);
    sprite_setup_t s[8] = {};
    s[0] = {100 - L + 24, 100, 0, 0, 0, 1};
    place(s);
    run_to(frame + 110 * 63);
    const uint8_t *block = r.rom ? &c64mem_chargen_rom[0x100] : &ram[base + 0x1100];
    for (int b = 0; b < 24; b++)
      EXPECT_EQ(pixel(101, 100 + b) == 1, ((block[b / 8] >> (7 - b % 8)) & 1) != 0) << "pixel " << b;
  }
}

// Where an X store puts the sprite: past raster x L + W - 136 the position wraps to the
// line start ($188-$1F7 at X - 504) and from $1F8 on it is hidden (x = 504). In mid-line
// the new position acts at once only where the beam (q = p + L - 24 for beam pixel p) has
// reached neither position; a sprite moved left past the beam is gone for the rest of
// the line; the next line always has the new position.
TEST_F(ViciiSprites, XStores) {
  struct row_t {
    const char *name;
    int old_reg, new_reg;
    unsigned int cycle;  // of the store on line 100 (0: cycle 1, beam pixel -96)
    int now, next_line;  // raster x after the store and on the next line
  };
  const row_t rows[] = {
      {"$187: the last unwrapped position", 0, 0x187, 0, 399, 399},
      {"$188 wraps to the line start, left of the beam", 0, 0x188, 0, 504, -104},
      {"$1F7", 0, 0x1f7, 0, 7, 7},
      {"$1F8 is hidden", 0, 0x1f8, 0, 504, 504},
      {"$1FF is hidden", 0, 0x1ff, 0, 504, 504},
      {"left, the beam before both", 192, 142, 25, 150, 150},
      {"left, the beam between them: gone", 192, 142, 31, 504, 150},
      {"left, the beam past both", 192, 142, 43, 200, 150},
      {"right, the beam before both", 142, 192, 25, 200, 200},
      {"right, the beam past the old one", 142, 192, 37, 150, 200},
  };
  raster_sprite_t &s = vicii.raster.sprite_status->sprites[0];
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.name);
    const cpu_clock_t frame = frame_start(maincpu_clock);
    run_to(frame - 10 * 63);
    store(0xd000, static_cast<uint8_t>(r.old_reg));
    store(0xd010, static_cast<uint8_t>(r.old_reg >> 8));
    run_to(frame + 100 * 63 + (r.cycle ? r.cycle : 1));
    ASSERT_EQ(vicii_cycle_of(maincpu_clock), r.cycle ? r.cycle : 1);
    vicii_store(0xd000, static_cast<uint8_t>(r.new_reg));
    vicii_store(0xd010, static_cast<uint8_t>(r.new_reg >> 8));
    EXPECT_EQ(s.x, r.now);
    run_to(frame + 101 * 63 + 10);
    EXPECT_EQ(s.x, r.next_line);
  }
}

// Sprites on lines outside the displayed area (16-287 here) still collide: their lines
// are drawn into a scratch line. Y = 40 shows the sprites on lines 41-61 and again from
// line 297 to line 5 of the next frame; they overlap only from a move made at line 280.
TEST_F(ViciiSprites, CollisionsBelowTheDisplayedArea) {
  display_on();
  std::memset(ram + 0x2000, 0xff, 128);
  sprite_setup_t s[8] = {};
  s[0] = {100, 40, 0, 0, 0, 1};
  s[1] = {200, 40, 0, 0, 0, 2};
  place(s);
  store(0xd015, 0x03);
  for (int frame = 0; frame < 2; frame++) {
    SCOPED_TRACE(frame);
    const cpu_clock_t start = frame_start(maincpu_clock);
    run_to(start + 10 * 63);
    store(0xd002, 200);
    vicii_read(0xd01e);
    run_to(start + 70 * 63);
    EXPECT_EQ(vicii_read(0xd01e), 0);  // apart on lines 41-61
    run_to(start + 280 * 63);
    store(0xd002, 110);
    run_to(start + 296 * 63);
    EXPECT_EQ(vicii_read(0xd01e), 0);
    run_to(start + frame_cycles + 2 * 63);
    EXPECT_EQ(vicii_read(0xd01e), 0x03);
  }
}
