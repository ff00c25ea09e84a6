// VIC-II sprites: when their data is fetched and what the fetches steal from the CPU (a
// table per combination of active sprites), how each sprite's data counter advances line
// by line (Y expansion and the crunch of a mid-line $D017 change), the mid-line effects of
// the sprite registers, and the drawing of a line's sprites with X expansion, multicolour,
// priority, the cut at the right edge and the two kinds of collision.
#include "video/vicii.hpp"

#include <cstring>

#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/vicii_types.hpp"

namespace {

// ---- Tables

// One group of sprite fetches: starts `offset` cycles after the sprite fetch cycle and
// takes the bus for `cycles`; a list ends with offset -1.
struct sprite_fetch_t {
  int offset;
  int cycles;
  int first;
  int last;
};

// Sprite i's fetch begins 2i cycles after the fetch cycle. A sprite joins the group of the
// previous set sprite when at most one sprite between them is missing; a group from a to
// b steals 3 + 2 (b - a + 1) cycles.
struct sprite_fetch_table_t {
  sprite_fetch_t e[256][5];
  constexpr sprite_fetch_table_t() : e() {
    for (int mask = 0; mask < 256; mask++) {
      int n = 0, i = 0;
      while (i < 8) {
        if (!(mask & (1 << i))) {
          i++;
          continue;
        }
        const int a = i;
        int b = i;
        for (int j = i + 1; j < 8; j++) {
          if (!(mask & (1 << j))) continue;
          if (j - b > 2) break;
          b = j;
        }
        e[mask][n++] = {2 * a, 3 + 2 * (b - a + 1), a, b};
        i = b + 1;
      }
      for (; n < 5; n++) e[mask][n] = {-1, 0, 0, 0};
    }
  }
};
constexpr sprite_fetch_table_t fetch_table;
static_assert(fetch_table.e[0x01][0].offset == 0 && fetch_table.e[0x01][0].cycles == 5);
static_assert(fetch_table.e[0x03][0].cycles == 7 && fetch_table.e[0x03][0].last == 1);
static_assert(fetch_table.e[0x05][0].cycles == 9 && fetch_table.e[0x05][0].last == 2);
static_assert(fetch_table.e[0x09][0].cycles == 5 && fetch_table.e[0x09][1].offset == 6 &&
              fetch_table.e[0x09][1].first == 3 && fetch_table.e[0x09][1].cycles == 5);
static_assert(fetch_table.e[0x18][0].offset == 6 && fetch_table.e[0x18][0].cycles == 7);
static_assert(fetch_table.e[0xc0][0].offset == 12 && fetch_table.e[0xc0][0].cycles == 7);
static_assert(fetch_table.e[0xff][0].cycles == 19 && fetch_table.e[0xff][1].offset == -1);
static_assert(fetch_table.e[0xaa][0].offset == 2 && fetch_table.e[0xaa][0].cycles == 17 &&
              fetch_table.e[0xaa][0].first == 1 && fetch_table.e[0xaa][0].last == 7);
static_assert(fetch_table.e[0x00][0].offset == -1);

// New data step of a sprite whose Y expansion is switched off at cycle 15, by its counter.
constexpr int crunch_table[64] = {1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, 8,  7,  8, 1, 4, 3, 4, 1, 0,
                                  -1, 0, 1, 4, 3, 4, 1, -8, -9, -8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4,
                                  1, 8, 7, 8, 1, 4, 3, 4, 1, 0, -1, 0, 1, 4, 3, 4, 1, -40, -41, 0};

// Bit n set where sprite n has put a pixel on this line, one byte per pixel of the line
// (pixel x at x - left border + 136).
constexpr int max_line_pixels = 520;
uint8_t sprite_line[max_line_pixels];

raster_sprite_status_t *status() { return vicii.raster.sprite_status; }
raster_sprite_t *sprite(int n) {
  raster_sprite_status_t *ss = status();
  return ss ? &ss->sprites[n & 7] : nullptr;
}
int left_border() { return vicii.screen_leftborderwidth; }
int wrap_x() { return static_cast<int>(vicii.sprite_wrap_x); }

// ---- Fetch chain

// After the last group of a line: the video matrix of the next line while inside the DMA
// lines (one line either side included), else the sprite DMA check one line later.
void next_event_after_sprites() {
  const unsigned int line = vicii_line_of(vicii.sprite_fetch_clock);
  if (line + 1 >= VICII_FIRST_DMA_LINE && line <= VICII_LAST_DMA_LINE + 1) {
    vicii.fetch_step = VICII_FETCH_MATRIX;
    vicii.fetch_clock =
        vicii.sprite_fetch_clock - vicii.sprite_fetch_cycle + vicii.cycles_per_line + VICII_FETCH_CYCLE;
  } else {
    vicii.fetch_step = VICII_CHECK_SPRITE_DMA;
    vicii.fetch_clock = vicii.sprite_fetch_clock + vicii.cycles_per_line;
  }
}

void start_sprite(raster_sprite_status_t *ss, raster_sprite_t *s, int n) {
  ss->new_dma_msk = static_cast<uint8_t>(ss->new_dma_msk | (1u << n));
  s->dma_active = 1;
  vicii.sprites_dma_active = static_cast<uint8_t>(vicii.sprites_dma_active | (1u << n));
  s->sprite_data_counter = 0;
  s->y_expand_toggle = s->y_expanded ? 0 : 1;
  s->sprite_data_step = s->y_expand_toggle ? 3 : 0;
}

// `starts_only`: the check runs again in the same line, after a late $D015 or Y store;
// the sprites already fetching were stepped by the line's first check.
void sprites_check_dma(bool starts_only) {
  raster_sprite_status_t *ss = status();
  const unsigned int line = vicii_line_of(vicii.sprite_fetch_clock) & 0xff;
  if (!ss->visible_msk && !vicii.sprites_dma_active) return;
  if (starts_only) {
    for (int n = 0; n < 8; n++) {
      raster_sprite_t *s = &ss->sprites[n];
      if (((ss->visible_msk >> n) & 1) && static_cast<unsigned int>(s->y & 0xff) == line && !s->dma_active)
        start_sprite(ss, s, n);
    }
    return;
  }
  ss->new_dma_msk = ss->dma_msk;
  for (int n = 0; n < 8; n++) {
    raster_sprite_t *s = &ss->sprites[n];
    const bool enabled = (ss->visible_msk >> n) & 1;
    const bool y_match = static_cast<unsigned int>(s->y & 0xff) == line;
    if (enabled && y_match && !s->dma_active) {
      start_sprite(ss, s, n);
    } else if (s->dma_active) {
      s->sprite_data_counter = (s->sprite_data_counter + s->sprite_data_step) & 63;
      if (s->y_expanded) s->y_expand_toggle = !s->y_expand_toggle;
      s->sprite_data_step = s->y_expand_toggle ? 3 : 0;
      if (s->sprite_data_counter == 63) {
        s->dma_active = 0;
        vicii.sprites_dma_active = static_cast<uint8_t>(vicii.sprites_dma_active & ~(1u << n));
        ss->new_dma_msk = static_cast<uint8_t>(ss->new_dma_msk & ~(1u << n));
        if (enabled && y_match) start_sprite(ss, s, n);
      }
    }
  }
}

// The 64-byte data block of a sprite pointer in one phase: with the cartridge's Ultimax
// lines for that phase, pointers $C0 and up read the upper 4 KB of ROMH; otherwise the
// character ROM where the address matches that phase's mask, else that phase's RAM.
const uint8_t *sprite_block(unsigned int pointer, int phase, const uint8_t *ram, unsigned int bank_base,
                            unsigned int address_mask, unsigned int address_offset, unsigned int charrom_mask,
                            unsigned int charrom_match) {
  const unsigned int a = ((((bank_base + pointer * 64) & address_mask) | address_offset) & 0xffff) & ~63u;
  if (const uint8_t *romh = vicii_ultimax_romh(phase)) {
    if (pointer >= 0xc0) return romh + (pointer & 0x3f) * 64;
  } else if ((a & charrom_mask) == charrom_match) {
    return c64mem_chargen_rom + (pointer & 0x3f) * 64;
  }
  return ram + a;
}

void fetch_sprite_data(int n) {
  raster_sprite_status_t *ss = status();
  const raster_sprite_t *s = &ss->sprites[n];
  const unsigned int pointer = vicii.phi1_matrix_base[0x3f8 + n];
  const uint8_t *b1 = sprite_block(pointer, 1, vicii.phi1_ram, vicii.phi1_bank_base, vicii.phi1_address_mask,
                                   vicii.phi1_address_offset, vicii.phi1_charrom_mask, vicii.phi1_charrom_match);
  const uint8_t *b2 = sprite_block(pointer, 2, vicii.phi2_ram, vicii.phi2_bank_base, vicii.phi2_address_mask,
                                   vicii.phi2_address_offset, vicii.phi2_charrom_mask, vicii.phi2_charrom_match);
  const unsigned int c = static_cast<unsigned int>(s->sprite_data_counter) & 63;
  ss->new_sprite_data[n] = (static_cast<uint32_t>(b2[c]) << 16) |
                           (static_cast<uint32_t>(b1[(c + 1) & 63]) << 8) | b2[(c + 2) & 63];
}

void become_dma_check(cpu_clock_t clock) {
  vicii.fetch_step = VICII_CHECK_SPRITE_DMA;
  vicii.fetch_clock = clock;
  alarm_set(vicii.fetch_alarm, clock);
}

// ---- Drawing

// A sprite is drawn through 64-bit pixel masks: bit 63 - j stands for pixel X + j of the
// line, X being the sprite's first pixel (48 data pixels, a phase shift of 2 and the 7
// pixels of the right-edge cut all fit).
constexpr uint64_t first_pixel_bit = 1ull << 63;

// Bit k of a byte doubled into bits 2k + 1 and 2k: X expansion.
struct doubling_table_t {
  uint16_t v[256];
  constexpr doubling_table_t() : v() {
    for (unsigned int i = 0; i < 256; i++)
      for (unsigned int k = 0; k < 8; k++)
        if (i & (1u << k)) v[i] = static_cast<uint16_t>(v[i] | (3u << (2 * k)));
  }
};
constexpr doubling_table_t doubling;
static_assert(doubling.v[0x81] == 0xc003 && doubling.v[0x10] == 0x0300);

// Both bits of every non-zero bit pair: the pixels of a multicolour pattern that are not
// transparent.
struct mc_mask_table_t {
  uint8_t v[256];
  constexpr mc_mask_table_t() : v() {
    for (unsigned int i = 0; i < 256; i++)
      for (unsigned int k = 0; k < 8; k += 2)
        if (i & (3u << k)) v[i] = static_cast<uint8_t>(v[i] | (3u << k));
  }
};
constexpr mc_mask_table_t mc_mask;
static_assert(mc_mask.v[0x41] == 0xc3 && mc_mask.v[0x20] == 0x30);

inline uint32_t mc_mask24(uint32_t d) {
  return (static_cast<uint32_t>(mc_mask.v[(d >> 16) & 0xff]) << 16) |
         (static_cast<uint32_t>(mc_mask.v[(d >> 8) & 0xff]) << 8) | mc_mask.v[d & 0xff];
}

// 24 pattern bits (most significant first) as pixels from pixel `offset` on.
inline uint64_t pixels_of(uint32_t d, bool expanded, int offset) {
  uint64_t m;
  if (expanded)
    m = ((static_cast<uint64_t>(doubling.v[(d >> 16) & 0xff]) << 32) |
         (static_cast<uint64_t>(doubling.v[(d >> 8) & 0xff]) << 16) | doubling.v[d & 0xff])
        << 16;
  else
    m = static_cast<uint64_t>(d & 0xffffff) << 40;
  return m >> offset;
}

// Pixels lo to hi.
inline uint64_t pixel_span(int lo, int hi) {
  if (lo < 0) lo = 0;
  if (hi > 63) hi = 63;
  if (lo > hi) return 0;
  return (~0ull >> lo) & (~0ull << (63 - hi));
}

// The foreground mask from pixel x0 on: pixel x has its bit in byte
// (x - L - xscroll + 192) / 8, bit 7 - (x - L - xscroll) mod 8.
inline uint64_t foreground_from(const uint8_t *mask, int x0) {
  const int m = x0 - left_border() - vicii.raster.xscroll + 192;
  const int first = m >> 3, shift = m & 7;
  uint64_t w = 0;
  for (int i = 0; i < 8; i++) {
    const int bi = first + i;
    w = (w << 8) | ((bi >= 0 && bi < 256) ? mask[bi] : 0u);
  }
  const int last = first + 8;
  const uint64_t next = (last >= 0 && last < 256) ? mask[last] : 0u;
  return shift ? (w << shift) | (next >> (8 - shift)) : w;
}

// Draws sprite n at pixel X with its 24 data bits (most significant first), touching only
// pixels a to b (which lie on the line).
void draw_sprite(uint8_t *line, const uint8_t *mask, int n, int X, uint32_t data, int a, int b) {
  raster_sprite_status_t *ss = status();
  const raster_sprite_t *s = &ss->sprites[n];
  const uint64_t range = pixel_span(a - X, b - X);
  if (!range) return;
  const bool expanded = s->x_expanded != 0;
  const int scale = expanded ? 2 : 1;
  const bool mc = s->multicolor != 0;
  const int phase = s->mc_phase;
  const uint64_t fg = foreground_from(mask, X);

  // The cut at the right edge of the line, from the sprite's position without x_shift.
  const int K = left_border() + 16 * n + 331;
  const int k = K - s->x;
  const bool cut = s->x > K - (expanded ? 49 : 25) && s->x < K + 12;

  uint32_t d = data & 0xffffff;
  uint64_t shown, sb_pixels, fill = 0;
  int fill_colour = 0, offset = 0;
  const int colours[4] = {0, ss->mc_sprite_color_1 & 0x0f, s->color & 0x0f, ss->mc_sprite_color_2 & 0x0f};
  if (!mc) {
    shown = pixels_of(d, expanded, 0);
    if (cut) {
      // Pixels k to k + 6 repeat pixel k - 1, exactly like data pixels.
      if (k <= 0)
        shown = 0;
      else
        shown = (shown & pixel_span(0, k - 1)) | (((shown << (k - 1)) & first_pixel_bit) ? pixel_span(k, k + 6) : 0);
    }
    sb_pixels = shown;
  } else {
    // After a mid-sprite switch to multicolour the pairs may be formed one data bit later.
    if (phase >= 2) offset = scale;
    uint32_t pairs = phase >= 2 ? (d << 1) & 0xffffff : d;
    // The background test takes the whole pattern as formed, uncut.
    sb_pixels = pixels_of(mc_mask24(pairs), expanded, offset);
    if (expanded && (phase & 1)) {
      // The data bit of the doubled pixel after the one holding the range's first pixel.
      const int bit = ((a - X) >> 1) + 1;
      if (bit >= 0 && bit < 24) {
        d &= ~(1u << (23 - bit));
        pairs = phase >= 2 ? (d << 1) & 0xffffff : d;
      }
    }
    shown = pixels_of(mc_mask24(pairs), expanded, offset);
    if (cut && k <= 0) {
      shown = 0;
    } else if (cut && k - 1 < offset) {
      shown = 0;  // pixel k - 1 lies before the first pair
    } else if (cut) {
      // Data up to the end of the pair holding pixel k - 1; its second bit counts as 0 when
      // only one of its pixels lies before the cut. The pair's colour runs on to k + 6
      // where no sprite has drawn yet.
      const int pair_pixels = 2 * scale;
      const int pair = (k - 1 - offset) / pair_pixels;
      const int pair_start = offset + pair * pair_pixels;
      if (k - pair_start == 1) {
        pairs &= ~(1u << (22 - 2 * pair));
        shown = pixels_of(mc_mask24(pairs), expanded, offset);
      }
      shown &= pixel_span(0, pair_start + pair_pixels - 1);
      const unsigned int value = (pairs >> (22 - 2 * pair)) & 3;
      if (value) {
        fill_colour = colours[value];
        fill = pixel_span(pair_start + pair_pixels, k + 6);
      }
    }
    d = pairs;
  }

  const unsigned int bit = 1u << n;
  if (sb_pixels & fg & range)
    ss->sprite_background_collisions = static_cast<uint8_t>(ss->sprite_background_collisions | bit);

  // Lower sprites were drawn first: a pixel goes where none of them has one, unless the
  // foreground hides it; the buffer marks it either way.
  const int base = X - left_border() + 136;  // sprite_line byte of pixel X
  const bool behind = s->in_background != 0;
  const int colour = s->color & 0x0f;
  const int pair_shift = expanded ? 2 : 1;
  uint8_t collisions = 0;
  for (uint64_t todo = shown & range; todo;) {
    const int j = __builtin_clzll(todo);
    todo &= ~(first_pixel_bit >> j);
    const uint8_t o = sprite_line[base + j];
    if (!o && !(behind && ((fg << j) & first_pixel_bit)))
      line[X + j] = static_cast<uint8_t>(mc ? colours[(d >> (22 - 2 * ((j - offset) >> pair_shift))) & 3] : colour);
    collisions = static_cast<uint8_t>(collisions | o);
    sprite_line[base + j] = static_cast<uint8_t>(o | bit);
  }
  for (uint64_t todo = fill & range; todo;) {
    const int j = __builtin_clzll(todo);
    todo &= ~(first_pixel_bit >> j);
    const uint8_t o = sprite_line[base + j];
    if (!o) line[X + j] = static_cast<uint8_t>(fill_colour);
    collisions = static_cast<uint8_t>(collisions | o);
    sprite_line[base + j] = static_cast<uint8_t>(o | bit);
  }
  if (collisions)
    ss->sprite_sprite_collisions = static_cast<uint8_t>(ss->sprite_sprite_collisions | collisions | bit);
}

// The newest logged store into $3FFF whose line is not after `line` and whose cycle is
// not after `cycle`; false when there is none.
bool logged_3fff(const vicii_idle_store_t *log, unsigned int count, unsigned int line, unsigned int cycle,
                 uint8_t *byte) {
  if (!log) return false;
  if (count > VICII_IDLE_STORE_LOG_SIZE) count = VICII_IDLE_STORE_LOG_SIZE;
  for (unsigned int i = count; i-- > 0;)
    if (vicii_line_of(log[i].clock) <= line && vicii_cycle_of(log[i].clock) <= cycle) {
      *byte = log[i].byte;
      return true;
    }
  return false;
}

// $3FFF of the bank as sprite n's fetch in cycle 2n + 57 of this line saw it: what the
// sprite shows between two $FF bytes when it starts at the right end of its first line.
uint8_t idle_3fff(int n) {
  const unsigned int line = vicii_line_of(vicii.last_line_clock);
  const unsigned int cycle = static_cast<unsigned int>(2 * n + 57) % vicii.cycles_per_line;
  uint8_t byte;
  if (logged_3fff(vicii.idle_store_log, vicii.idle_store_count, line, cycle, &byte)) return byte;
  if (logged_3fff(vicii.prev_idle_store_log, vicii.prev_idle_store_count, line, cycle, &byte)) return byte;
  return vicii.phi1_ram[(((vicii.phi1_bank_base + 0x3fff) & vicii.phi1_address_mask) | vicii.phi1_address_offset) &
                        0xffff];
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Life cycle

void vicii_sprites_init(void) {
  raster_t *r = &vicii.raster;
  std::memset(sprite_line, 0, sizeof sprite_line);
  if (!r->sprite_status) return;
  raster_sprite_status_draw_hook(r, vicii_sprites_draw_line);
  raster_sprite_status_cache_hook(r, vicii_sprites_cache_collisions);
  raster_sprite_status_partial_hook(r, vicii_sprites_draw_range);
}

// ---------------------------------------------------------------------------------------
// Fetch events

int vicii_check_sprite_dma(cpu_clock_t offset, cpu_clock_t, bool *stop) {
  raster_sprite_status_t *ss = status();
  // A late $D015 or Y store runs the check again in the cycle after it. That only starts
  // the sprites the store let in: the others were stepped, and the data arrays swapped,
  // by the line's first check, and the fetches keep their cycles.
  const cpu_clock_t base = vicii.fetch_clock - vicii_cycle_of(vicii.fetch_clock) + vicii.sprite_fetch_cycle;
  const bool again = vicii.sprite_fetch_clock == base;
  if (!again) {
    uint32_t *t = ss->sprite_data;
    ss->sprite_data = ss->new_sprite_data;
    ss->new_sprite_data = t;
  }
  vicii.sprite_fetch_clock = base;
  sprites_check_dma(again);
  if (ss->dma_msk || ss->new_dma_msk) std::memset(sprite_line, 0, sizeof sprite_line);
  vicii.sprite_fetch_mask = ss->new_dma_msk;

  // The new list starts from its first group again: only a group of sprite 0 could lie
  // before the second check, and a store in that cycle is only possible without its
  // stealing, so fetching that group again reads the same data.
  const sprite_fetch_t &e = fetch_table.e[vicii.sprite_fetch_mask & 0xff][0];
  if (e.offset >= 0) {
    vicii.fetch_step = VICII_FETCH_SPRITE;
    vicii.sprite_fetch_step = 0;
    vicii.fetch_clock = vicii.sprite_fetch_clock + static_cast<cpu_clock_t>(e.offset);
  } else {
    next_event_after_sprites();
  }

  // A RAM store that coincided with the check lands now, unless a fetch comes first.
  if (vicii.store_clock != CLOCK_MAX) {
    if (offset + vicii.store_clock - 3 < vicii.fetch_clock) vicii.phi2_ram[vicii.store_address] = vicii.store_byte;
    vicii.store_clock = CLOCK_MAX;
  }

  // The stores into $3FFF of this line become the previous line's.
  if (!again) {
    if (vicii.idle_store_log && vicii.prev_idle_store_log) {
      std::memcpy(vicii.prev_idle_store_log, vicii.idle_store_log,
                  vicii.idle_store_count * sizeof(vicii_idle_store_t));
      vicii.prev_idle_store_count = vicii.idle_store_count;
    }
    vicii.idle_store_count = 0;
  }

  *stop = vicii.fetch_clock > maincpu_clock || offset == 0;
  if (*stop) alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  return 0;
}

int vicii_fetch_sprites(cpu_clock_t offset, cpu_clock_t write_overlap, bool *stop) {
  const int step = vicii.sprite_fetch_step < 0 || vicii.sprite_fetch_step > 4 ? 4 : vicii.sprite_fetch_step;
  const sprite_fetch_t &e = fetch_table.e[vicii.sprite_fetch_mask & 0xff][step];
  if (e.offset < 0) {
    next_event_after_sprites();
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
    *stop = true;
    return 0;
  }
  for (int i = e.first; i <= e.last; i++)
    if ((vicii.sprite_fetch_mask >> i) & 1) fetch_sprite_data(i);
  if (!vicii.vicii_e_fast_mode)
    dma_steal_cycles(vicii.fetch_clock, e.cycles - static_cast<int>(write_overlap), write_overlap);
  const int moved = offset == 0 ? e.cycles : 0;

  vicii.sprite_fetch_step = step + 1;
  const sprite_fetch_t &next = fetch_table.e[vicii.sprite_fetch_mask & 0xff][vicii.sprite_fetch_step];
  if (next.offset >= 0)
    vicii.fetch_clock = vicii.sprite_fetch_clock + static_cast<cpu_clock_t>(next.offset);
  else
    next_event_after_sprites();

  if (maincpu_clock >= vicii.draw_clock) vicii_raster_draw_handler(maincpu_clock - vicii.draw_clock, nullptr);
  *stop = vicii.fetch_clock > maincpu_clock || offset == 0;
  if (*stop)
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  else if (vicii.raster_compare_clock != CLOCK_MAX && maincpu_clock >= vicii.raster_compare_clock)
    vicii_raster_irq_alarm_handler(0, nullptr);
  return moved;
}

// ---------------------------------------------------------------------------------------
// Register stores

void vicii_sprites_set_x_position(int n, int new_x, int p) {
  raster_sprite_t *s = sprite(n);
  if (!s) return;
  const int l = left_border(), w = wrap_x();
  const int T = l + 16 * n + 342;
  const int q = p + l - 24;
  int x = new_x + l - 24;
  if (x >= l + w - 136) x = x < l + 480 ? x - w : w;
  raster_t *r = &vicii.raster;
  if (x < s->x) {
    if (q <= x && s->x < T)
      s->x = x;
    else if (q < s->x)
      s->x = w;  // gone for the rest of this line
  } else {
    if (x >= T && s->x < T) raster_add_int_change_sprites(r, p, &s->x, x);
    if (q < s->x && s->x < T) s->x = x;
  }
  raster_add_int_change_next_line(r, &s->x, x);
}

void vicii_sprites_store_x(int n, unsigned int cycle) {
  const int x = vicii.regs[2 * n] | (((vicii.regs[0x10] >> n) & 1) ? 0x100 : 0);
  vicii_sprites_set_x_position(n, x, vicii_pixel_of_cycle(static_cast<int>(cycle)));
}

void vicii_sprites_store_y(int n, uint8_t value, unsigned int cycle) {
  raster_sprite_t *s = sprite(n);
  if (!s) return;
  // A Y match written just after the DMA check re-runs the check.
  if (cycle == vicii.sprite_fetch_cycle + 1 && value == (vicii_line_of(maincpu_clock) & 0xff))
    become_dma_check(vicii.last_line_clock + vicii.sprite_fetch_cycle + 1);
  s->y = value;
}

void vicii_sprites_store_enable(uint8_t value, unsigned int cycle) {
  raster_sprite_status_t *ss = status();
  if (ss) {
    const unsigned int S = vicii.sprite_fetch_cycle;
    if (cycle == S + 1 && (value & ~ss->visible_msk)) {
      become_dma_check(vicii.last_line_clock + S + 1);
    } else if (!vicii_sprites_busy() && value) {
      const unsigned int line = vicii_line_of(maincpu_clock);
      const bool matrix_ahead =
          vicii.fetch_step == VICII_FETCH_MATRIX && vicii.fetch_clock > maincpu_clock && cycle > 11 && cycle <= S;
      if (matrix_ahead || line < VICII_FIRST_DMA_LINE || line > VICII_LAST_DMA_LINE) {
        cpu_clock_t check = vicii.last_line_clock + S;
        if (cycle > S) check += vicii.cycles_per_line;
        if (check < vicii.fetch_clock) become_dma_check(check);
      }
    }
    ss->visible_msk = value;
  }
  vicii.regs[0x15] = value;
}

void vicii_sprites_reset_shifts(raster_sprite_status_t *ss) {
  vicii.sprite_shift_lines--;
  for (unsigned int i = 0; i < ss->num_sprites; i++) {
    ss->sprites[i].x_shift = 0;
    ss->sprites[i].x_shift_total = 0;
    ss->sprites[i].mc_phase = 0;
  }
}

void vicii_sprites_store_flags(int reg, uint8_t value, unsigned int cycle) {
  raster_t *r = &vicii.raster;
  const int c = static_cast<int>(cycle);
  const int old = vicii.regs[reg];
  const int p = vicii_pixel_of_cycle(c);
  // Queued into this line or the next: the line starts after both put them back.
  if (reg == 0x1c || reg == 0x1d) vicii.sprite_shift_lines = 2;
  for (int n = 0; n < 8; n++) {
    raster_sprite_t *s = sprite(n);
    if (!s) return;
    const int bit = (value >> n) & 1;
    const bool changed = ((old >> n) & 1) != bit;
    switch (reg) {
      case 0x17:
        s->y_expanded = bit;
        if (!bit && !s->y_expand_toggle) {
          if (c == 15)
            s->sprite_data_step = crunch_table[s->sprite_data_counter & 63];
          else if (c < 15)
            s->sprite_data_step = 3;
          s->y_expand_toggle = 1;
        }
        break;
      case 0x1b:
        if (s->x >= p)
          s->in_background = bit;
        else
          raster_add_int_change_next_line(r, &s->in_background, bit);
        break;
      case 0x1c: {
        if (!changed) break;
        const int x = s->x;
        if (x >= p || x + (s->x_expanded ? 48 : 24) < p) {
          raster_add_int_change_sprites(r, p + 6, &s->multicolor, bit);
          break;
        }
        // Inside the sprite: the switch keeps the pixel pairs in phase.
        int q, phase = 0;
        if (bit && s->x_expanded) {
          q = p + 6 - (x & 1);
          phase = 2 * ((x & 1) == ((x >> 1) & 1) ? 1 : 0) + (x & 1);
        } else if (bit) {
          q = p + 6;
          phase = 2 * (x & 1);
        } else if (s->x_expanded) {
          q = (x & 1) ? p + 7 : p + 8 - (x & 2);
        } else {
          q = p + 6 + (x & 1);
        }
        raster_add_int_change_sprites(r, q, &s->multicolor, bit);
        raster_add_int_change_sprites(r, q, &s->mc_phase, phase);
        break;
      }
      case 0x1d: {
        if (!changed) break;
        const int px = p + 6;  // L + 8c - 130
        raster_add_int_change_sprites(r, px, &s->x_expanded, bit);
        if (px > s->x) {
          s->x_shift_total += bit ? s->x - px : (px - s->x) / 2;
          raster_add_int_change_sprites(r, px, &s->x_shift, s->x_shift_total);
        }
        break;
      }
      default: break;
    }
  }
}

void vicii_sprites_store_colour(int reg, uint8_t value, unsigned int cycle) {
  raster_sprite_status_t *ss = status();
  if (!ss) return;
  raster_t *r = &vicii.raster;
  const int p = vicii_pixel_of_cycle(static_cast<int>(cycle)) + 1;  // L + 8c - 135
  if (reg == 0x25)
    raster_add_int_change_sprites(r, p, &ss->mc_sprite_color_1, value & 0x0f);
  else if (reg == 0x26)
    raster_add_int_change_sprites(r, p, &ss->mc_sprite_color_2, value & 0x0f);
  else if (reg >= 0x27 && reg <= 0x2e)
    raster_add_int_change_sprites(r, p, &ss->sprites[reg - 0x27].color, value & 0x0f);
}

// ---------------------------------------------------------------------------------------
// Drawing

void vicii_sprites_draw_range(uint8_t *line, uint8_t *mask, int a, int b) {
  raster_sprite_status_t *ss = status();
  if (!ss || !(ss->dma_msk | ss->new_dma_msk)) return;
  const int l = left_border(), w = wrap_x();
  if (a < l - 136) a = l - 136;
  if (b > l - 136 + w - 1) b = l - 136 + w - 1;
  if (a > b) return;
  const int K0 = l + 332;
  for (int n = 0; n < 8; n++) {
    raster_sprite_t *s = &ss->sprites[n];
    if (s->x >= w) continue;
    const int X = s->x + s->x_shift;
    const unsigned int bit = 1u << n;
    uint32_t data;
    if ((ss->dma_msk & bit) && X < K0) {
      data = ss->sprite_data[n];
    } else if ((ss->new_dma_msk & bit) && X >= K0) {
      // A sprite that starts at the right end of its first line shows the idle pattern.
      if (!(ss->dma_msk & bit)) ss->sprite_data[n] = 0xff00ffu | (static_cast<uint32_t>(idle_3fff(n)) << 8);
      data = X > l + 16 * n + 342 ? ss->new_sprite_data[n] : ss->sprite_data[n];
    } else {
      continue;
    }
    const int reach = s->x_expanded ? l + 23 : l + 22;
    if (b - X >= 0 && a - X < reach) draw_sprite(line, mask, n, X, data, a, b);
    const int Xw = X - w;  // the part that wraps to the start of the line
    if (b - Xw >= 0 && a - Xw < reach) draw_sprite(line, mask, n, Xw, data, a, b);
    s->mc_phase = 0;
  }
  vicii.ss_collision_latch = static_cast<uint8_t>(vicii.ss_collision_latch | ss->sprite_sprite_collisions);
  vicii.sb_collision_latch = static_cast<uint8_t>(vicii.sb_collision_latch | ss->sprite_background_collisions);
}

void vicii_sprites_draw_line(uint8_t *line, uint8_t *mask) {
  const int l = left_border();
  vicii_sprites_draw_range(line, mask, l - 136, l + 8 * static_cast<int>(vicii.cycles_per_line) - 137);
}

void vicii_sprites_cache_collisions(raster_cache_t *cache) {
  vicii.ss_collision_latch = static_cast<uint8_t>(vicii.ss_collision_latch | cache->sprite_sprite_collisions);
  vicii.sb_collision_latch = static_cast<uint8_t>(vicii.sb_collision_latch | cache->sprite_background_collisions);
}

// After a snapshot: every sprite's fields straight from the registers, its X position
// taking effect at once.
void vicii_sprites_restore(uint8_t new_dma_mask) {
  raster_sprite_status_t *ss = status();
  if (!ss) return;
  const int *regs = vicii.regs;
  for (int n = 0; n < 8; n++) {
    raster_sprite_t *s = &ss->sprites[n];
    vicii_sprites_set_x_position(n, regs[2 * n] | (((regs[0x10] >> n) & 1) ? 0x100 : 0), -65535);
    s->y = regs[2 * n + 1];
    s->x_expanded = (regs[0x1d] >> n) & 1;
    s->y_expanded = (regs[0x17] >> n) & 1;
    s->multicolor = (regs[0x1c] >> n) & 1;
    s->in_background = (regs[0x1b] >> n) & 1;
    s->color = regs[0x27 + n] & 0x0f;
    s->dma_active = (new_dma_mask >> n) & 1;
    s->sprite_data_counter &= 63;
  }
  vicii.sprites_dma_active = new_dma_mask;
  ss->mc_sprite_color_1 = regs[0x25] & 0x0f;
  ss->mc_sprite_color_2 = regs[0x26] & 0x0f;
  ss->visible_msk = static_cast<uint8_t>(regs[0x15]);
  // Stores logged before the state was replaced belong to another run of the machine.
  vicii.idle_store_count = vicii.prev_idle_store_count = 0;
}

int vicii_sprites_fetch_entry_at(uint8_t mask, cpu_clock_t base, cpu_clock_t at) {
  for (int k = 0; k < 5; k++) {
    const sprite_fetch_t &e = fetch_table.e[mask][k];
    if (e.offset < 0) return -1;
    if (base + static_cast<cpu_clock_t>(e.offset) == at) return k;
  }
  return -1;
}

int vicii_sprites_fetch_entries_in_line(uint8_t mask) {
  int k = 0;
  while (k < 5 && fetch_table.e[mask][k].offset >= 0 &&
         vicii.sprite_fetch_cycle + static_cast<unsigned int>(fetch_table.e[mask][k].offset) <= vicii.cycles_per_line)
    k++;
  return k;
}
