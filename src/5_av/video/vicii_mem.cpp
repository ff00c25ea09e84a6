// VIC-II memory fetch: the pointers from $D018 and the bank, the video matrix fetch of a
// bad line at cycle 11 with the cycles it steals, bad lines begun or ended by $D011 in
// mid-line, and the byte the chip leaves on the bus in the first clock phase.
#include "video/vicii.hpp"

#include <algorithm>
#include <cstring>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/vicii_types.hpp"

namespace {

// The cartridge port's Ultimax view of ROMH (upper 4 KB of its current bank) for each
// phase; none while no cartridge claims the chip's bus.
uint8_t *ultimax_romh(int phase) {
  if (!(phase == 1 ? cart_vic_ultimax_phi1 : cart_vic_ultimax_phi2)) return nullptr;
  if (cart_ops.romh_from_roml) return cart_roml_image + ((cart_romh_bank & 63) << 13) + 0x1000;
  return cart_romh_image + ((cart_romh_bank & 15) << 13) + 0x1000;
}

// Screen base of one phase: character ROM where the mask matches, else that phase's RAM.
uint8_t *screen_base(unsigned int s, uint8_t *ram, unsigned int charrom_mask, unsigned int charrom_match,
                     uint8_t *romh) {
  if (romh) return (s & 0x3fff) > 0x2fff ? romh + (s & 0x0fff) : ram + s;
  if ((s & charrom_mask) == charrom_match) return c64mem_chargen_rom + (s & 0xc00);
  return ram + s;
}

void pointer_change(int k, uint8_t **target, uint8_t *value) {
  raster_add_ptr_change_foreground(&vicii.raster, k, target, value);
}

// Pixel position rule for the idle background that a fetched matrix row brings.
void matrix_background_next_line() {
  if (vicii.background_from_matrix == 2)
    raster_add_int_change_next_line(&vicii.raster, &vicii.raster.idle_background, vicii.background_source & 0x0f);
  else if (vicii.background_from_matrix == 4)
    raster_add_int_change_next_line(&vicii.raster, &vicii.raster.idle_background,
                                    vicii.regs[0x21 + (vicii.background_source >> 6)]);
}

}  // namespace

void vicii_update_memory_pointers(unsigned int cycle) {
  const unsigned int d018 = static_cast<unsigned int>(vicii.regs[0x18]);
  const unsigned int s =
      ((((d018 & 0xf0) << 6) + vicii.phi2_bank_base) & vicii.phi2_address_mask) | vicii.phi2_address_offset;
  const unsigned int s1 =
      ((((d018 & 0xf0) << 6) + vicii.phi1_bank_base) & vicii.phi1_address_mask) | vicii.phi1_address_offset;
  const unsigned int g =
      ((((d018 & 0x0e) << 10) + vicii.phi1_bank_base) & vicii.phi1_address_mask) | vicii.phi1_address_offset;
  const unsigned int b = g & 0xe000;
  uint8_t *romh1 = ultimax_romh(1), *romh2 = ultimax_romh(2);

  vicii.phi2_matrix_base = screen_base(s & 0xffff, vicii.phi2_ram, vicii.phi2_charrom_mask,
                                       vicii.phi2_charrom_match, romh2);
  vicii.phi1_matrix_base = screen_base(s1 & 0xffff, vicii.phi1_ram, vicii.phi1_charrom_mask,
                                       vicii.phi1_charrom_match, romh1);
  uint8_t *charset;
  if (romh1)
    charset = (g & 0x3fff) > 0x2fff ? romh1 + (g & 0x0fff) : vicii.phi1_ram + g;
  else if ((g & vicii.phi1_charrom_mask) == vicii.phi1_charrom_match)
    charset = c64mem_chargen_rom + (g & 0x800);
  else
    charset = vicii.phi1_ram + g;
  uint8_t *lower = vicii.phi1_ram + b;
  const unsigned int bh = (b + 0x1000) & 0xffff;
  uint8_t *upper;
  if (romh1)
    upper = (bh & 0x3fff) > 0x2fff ? romh1 : vicii.phi1_ram + bh;
  else if ((bh & vicii.phi1_charrom_mask) == vicii.phi1_charrom_match)
    upper = c64mem_chargen_rom;
  else
    upper = vicii.phi1_ram + bh;

  const int k = static_cast<int>(cycle) - 15;
  if (vicii.idle_byte_source != 0 && vicii.phi2_bank_base != vicii.old_phi2_bank_base)
    raster_add_int_change_foreground(&vicii.raster, k, &vicii.idle_byte, vicii_idle_byte_of(vicii.idle_byte_source));
  if (vicii.phi2_matrix_base != vicii.old_matrix_ptr) pointer_change(k, &vicii.matrix_ptr, vicii.phi2_matrix_base);
  if (lower != vicii.old_bitmap_lower) pointer_change(k, &vicii.bitmap_lower_half, lower);
  if (upper != vicii.old_bitmap_upper) pointer_change(k, &vicii.bitmap_upper_half, upper);
  if (charset != vicii.old_charset_ptr) pointer_change(k, &vicii.charset_ptr, charset);
  vicii.old_matrix_ptr = vicii.phi2_matrix_base;
  vicii.old_bitmap_lower = lower;
  vicii.old_bitmap_upper = upper;
  vicii.old_charset_ptr = charset;
  vicii.old_phi1_bank_base = vicii.phi1_bank_base;
  vicii.old_phi2_bank_base = vicii.phi2_bank_base;
  vicii_draw_alarm_on_time();
}

// ---------------------------------------------------------------------------------------
// Matrix fetch

namespace {

inline uint64_t load_word(const uint8_t *p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline void store_word(uint8_t *p, uint64_t w) { std::memcpy(p, &w, 8); }

}  // namespace

void vicii_matrix_fetch_now(int first_column, int count, int num_0xff) {
  // A bad line's whole row, not wrapping at the end of the matrix: five words of codes and
  // of colours (the library copy and a byte loop cost more than the row).
  if (first_column == 0 && count >= 40 && num_0xff <= 0) {
    const unsigned int i = vicii.video_counter & 0x3ff;
    if (i + 40 <= 0x400) {
      const uint8_t *const matrix = vicii.phi2_matrix_base + i;
      const uint8_t *const colours = c64mem_color_ram + i;
      for (int k = 0; k < 40; k += 8) {
        store_word(vicii.matrix_row + k, load_word(matrix + k));
        store_word(vicii.colour_row + k, load_word(colours + k) & 0x0f0f0f0f0f0f0f0full);
      }
      vicii.background_source = vicii.matrix_row[39];
      matrix_background_next_line();
      return;
    }
  }
  int p = std::clamp(first_column, 0, 40);
  int n = std::clamp(count, 0, 40 - p);
  int f = std::clamp(num_0xff, 0, n);
  if (f > 0) {
    // The bus still holds the CPU's opcode byte: the colour comes from the byte at its PC.
    const uint8_t colour = vicii.phi2_ram[maincpu_regs.pc & 0xffff] & 0x0f;
    for (int i = 0; i < f; i++) {
      vicii.matrix_row[p + i] = 0xff;
      vicii.colour_row[p + i] = colour;
    }
    vicii.background_source = 0xff;
  }
  if (n > f) {
    const uint8_t *matrix = vicii.phi2_matrix_base;
    const int first = p + f, end = p + n;
    const unsigned int index = static_cast<unsigned int>(first) + vicii.video_counter;
    if ((index & 0x3ff) + static_cast<unsigned int>(end - first) <= 0x400) {
      // The usual row, not wrapping at the end of the matrix: straight copies.
      const unsigned int i = index & 0x3ff;
      std::memcpy(vicii.matrix_row + first, matrix + i, static_cast<size_t>(end - first));
      const uint8_t *colours = c64mem_color_ram + i;
      for (int k = 0; k < end - first; k++) vicii.colour_row[first + k] = colours[k] & 0x0f;
    } else {
      for (int col = first; col < end; col++) {
        const unsigned int i = (index + static_cast<unsigned int>(col - first)) & 0x3ff;
        vicii.matrix_row[col] = matrix[i];
        vicii.colour_row[col] = c64mem_color_ram[i] & 0x0f;
      }
    }
    vicii.background_source = vicii.matrix_row[39];
  }
  if (p + n >= 40) matrix_background_next_line();
}

cpu_clock_t vicii_next_matrix_clock(cpu_clock_t fetch_clock) {
  const unsigned int line = vicii_line_of(fetch_clock);
  const cpu_clock_t cpl = vicii.cycles_per_line;
  if (line < VICII_FIRST_DMA_LINE) return fetch_clock + (VICII_FIRST_DMA_LINE - line) * cpl;
  if (line >= VICII_LAST_DMA_LINE) return fetch_clock + (vicii.screen_height - line + VICII_FIRST_DMA_LINE) * cpl;
  return fetch_clock + cpl;
}

namespace {

// The bad-line test of a line inside the fetch lines.
inline bool line_scrolls_bad(unsigned int line) {
  return (line & 7) == static_cast<unsigned int>(vicii.raster.yscroll) && vicii.bad_lines_enabled;
}

// Step a of the matrix event: the line's bad-line test and its fetch. True for a bad line.
bool matrix_look(cpu_clock_t write_overlap) {
  if (vicii.matrix_fetch_stage != 0) return false;
  raster_t &r = vicii.raster;
  vicii.video_counter = vicii.video_counter_base;
  vicii.matrix_fetch_stage = 1;
  const unsigned int line = vicii_line_of(vicii.fetch_clock);
  if (!line_scrolls_bad(line) || line < VICII_FIRST_DMA_LINE || line > VICII_LAST_DMA_LINE) return false;
  vicii_matrix_fetch_now(0, 40, 0);
  r.idle_state = 0;
  r.row_counter = 0;
  vicii.idle_state = 0;
  vicii.idle_byte_source = 0;
  vicii.row_counter_reset_seen = 1;
  vicii.matrix_fetch_stage = 2;
  if (!vicii.vicii_e_fast_mode)
    dma_steal_cycles(vicii.fetch_clock, VICII_BAD_LINE_CYCLES - static_cast<int>(write_overlap), write_overlap);
  vicii.bad_line = 1;
  return true;
}

// The video matrix event at cycle 11. Returns the write offset; *stop when the alarm is set.
int matrix_event(cpu_clock_t offset, cpu_clock_t write_overlap, bool *stop) {
  *stop = true;
  if (!vicii_sprites_busy()) {
    matrix_look(write_overlap);
    vicii.fetch_clock = vicii_next_matrix_clock(vicii.fetch_clock);
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
    return 0;
  }
  const bool fetched = matrix_look(write_overlap);
  vicii.fetch_step = VICII_CHECK_SPRITE_DMA;
  vicii.fetch_clock = vicii.last_line_clock + vicii.sprite_fetch_cycle;
  if (vicii.fetch_clock <= maincpu_clock && offset > 0) {
    *stop = false;
    return (fetched && write_overlap == 0) ? VICII_BAD_LINE_CYCLES : 0;
  }
  alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  return 0;
}

}  // namespace

namespace {

// While the lines are drawn late (no sprite on, nothing drawn from RAM) the steps of the
// lines that are not bad change nothing but the counters, which only the chip reads and
// every catch-up runs first: the alarm may wait for the first line from `line` on whose
// fetch does more (a bad line, or the last fetch line). It comes at that line's start, so
// from there on fetch_clock is that line's fetch, as it would be with a step every line.
cpu_clock_t quiet_fetches_end(unsigned int line) {
  unsigned int k = VICII_LAST_DMA_LINE;
  if (vicii.bad_lines_enabled) k = std::min(k, line + ((static_cast<unsigned int>(vicii.raster.yscroll) - line) & 7));
  if (k == line) return vicii.fetch_clock;
  const cpu_clock_t start = vicii.fetch_clock - vicii_cycle_of(vicii.fetch_clock);
  return start + static_cast<cpu_clock_t>(k - line) * vicii.cycles_per_line;
}

// Every other event: the write cycles of the last opcode count for what it steals.
__attribute__((noinline)) void fetch_events(cpu_clock_t offset) {
  // The CPU does not stop for the chip while it writes: the last opcode's write cycles
  // that overlap a fetch are not stolen.
  bool writes = false;
  cpu_clock_t first = 0, last = 0;
  if (offset > 0) {
    const unsigned int op = maincpu_opcode_info & 0xff;
    if (op == 0x00) {
      writes = true;
      first = maincpu_clock - 5;
      last = maincpu_clock - 3;
    } else if (op == 0x20) {
      writes = true;
      first = maincpu_clock - 3;
      last = maincpu_clock - 2;
    } else if (const unsigned int w = maincpu_write_cycle_counts[op]; w > 0) {
      writes = true;
      first = maincpu_clock - w;
      last = maincpu_clock - 1;
    }
  }
  for (;;) {
    const cpu_clock_t overlap =
        (!writes || vicii.fetch_clock < first || vicii.fetch_clock > last) ? 0 : last - vicii.fetch_clock + 1;
    bool stop = true;
    int moved = 0;
    switch (vicii.fetch_step) {
      case VICII_CHECK_SPRITE_DMA: moved = vicii_check_sprite_dma(offset, overlap, &stop); break;
      case VICII_FETCH_SPRITE: moved = vicii_fetch_sprites(offset, overlap, &stop); break;
      default: moved = matrix_event(offset, overlap, &stop); break;
    }
    first += static_cast<cpu_clock_t>(moved);
    last += static_cast<cpu_clock_t>(moved);
    if (stop) return;
  }
}

}  // namespace

void vicii_fetch_alarm_handler(cpu_clock_t offset, void *) {
  // Lines whose drawing waited are drawn first: the fetch goes on from their counters.
  while (vicii.draw_alarm_clock != vicii.draw_clock && vicii.draw_clock < vicii.fetch_clock)
    vicii_raster_draw_handler(0, nullptr);
  // Most events are the matrix event of a line that is not bad, ahead of the last fetch
  // line, with no sprite busy: it steals nothing and the next one is a line later.
  if (vicii.fetch_step == VICII_FETCH_MATRIX) {
    const unsigned int line =
        vicii.fetch_clock == vicii.fetch_line_clock ? vicii.fetch_line : vicii_line_of(vicii.fetch_clock);
    if (line >= VICII_FIRST_DMA_LINE && line < VICII_LAST_DMA_LINE && !line_scrolls_bad(line) &&
        !vicii_sprites_busy()) {
      if (vicii.matrix_fetch_stage == 0) {
        vicii.video_counter = vicii.video_counter_base;
        vicii.matrix_fetch_stage = 1;
      }
      vicii.fetch_clock += vicii.cycles_per_line;
      // Ahead of the last fetch line: the next line does not wrap to the frame's first.
      vicii.fetch_line_clock = vicii.fetch_clock;
      vicii.fetch_line = line + 1;
      vicii.fetch_alarm_clock = vicii.draw_alarm_clock != vicii.draw_clock ? quiet_fetches_end(line + 1) : vicii.fetch_clock;
      alarm_set(vicii.fetch_alarm, vicii.fetch_alarm_clock);
      return;
    }
  }
  fetch_events(offset);
}

void vicii_fetch_alarm_due(cpu_clock_t offset, void *) {
  const cpu_clock_t due = maincpu_clock - offset;
  while (vicii.fetch_clock < due) vicii_fetch_alarm_handler(0, nullptr);
  vicii.fetch_alarm_clock = vicii.fetch_clock;
  if (vicii.fetch_clock > maincpu_clock) {
    // The alarm came at the start of the line whose fetch does more: that fetch is to come.
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
    return;
  }
  vicii_fetch_alarm_handler(maincpu_clock - vicii.fetch_clock, nullptr);
}

// ---------------------------------------------------------------------------------------
// Bad lines begun or ended by $D011

void vicii_bad_line_recheck(uint8_t value, unsigned int cycle, unsigned int line, int previous_permission) {
  raster_t &r = vicii.raster;
  const int c = static_cast<int>(cycle);
  const bool was = previous_permission && (line & 7) == static_cast<unsigned int>(r.yscroll);
  const bool now = vicii.bad_lines_enabled && (line & 7) == (value & 7u);
  const int pixel = vicii_pixel_of_cycle(c);

  if (was && !now) {
    // The line turns good: display state stays for this line.
    if (c <= 10) vicii.bad_line = 0;
    if (c > 0) {
      raster_add_int_change_foreground(&r, c - 15, &r.idle_state, 0);
      raster_add_int_change_background(&r, pixel, &r.idle_state, 0);
    }
    vicii.idle_state = 0;
    vicii.idle_byte_source = 0;
    if (c > 13 && !vicii.row_counter_reset_seen) {
      r.row_counter = 0;
      vicii.row_counter_reset_seen = 1;
    }
    return;
  }
  if (!now || was) return;

  // The line turns bad.
  if (c >= 11 && c <= 53) {
    vicii.bad_line = 1;
    if (c <= 13) r.row_counter = 0;
    vicii.row_counter_reset_seen = 1;
    const int n = 54 - c;
    if (!vicii.vicii_e_fast_mode) dma_steal_cycles(maincpu_clock, n, 0);
    int first_column, num_0xff, increment;
    if (n > 40) {
      first_column = 0;
      num_0xff = c - 11;
      increment = 40;
    } else {
      num_0xff = 3;
      if (!vicii.idle_state) {
        first_column = std::min(c - 14, 39);
        increment = 40;
      } else {
        first_column = 0;
        increment = std::max(n, 0);
      }
    }
    vicii.video_counter = vicii.video_counter_base;
    if (vicii.idle_state && c > 14) vicii.row_fill_start = c - 14;
    raster_add_int_change_foreground(&r, c - 14, &r.idle_state, 0);
    raster_add_int_change_background(&r, vicii_pixel_of_cycle(c + 1), &r.idle_state, 0);
    vicii.idle_state = 0;
    vicii.idle_byte_source = 0;
    if (n > 0) vicii_matrix_fetch_now(first_column, std::min(n, 40), num_0xff);
    vicii.matrix_fetch_stage = 2;
    vicii.video_counter_step = static_cast<unsigned int>(increment);
    r.display_started = 1;
  } else if (c <= 10 || (c >= 54 && c <= 57)) {
    vicii.bad_line = 1;
    if (vicii.idle_state) vicii.video_counter_step = 0;
    raster_add_int_change_foreground(&r, c - 14, &r.idle_state, 0);
    raster_add_int_change_background(&r, vicii_pixel_of_cycle(c + 1), &r.idle_state, 0);
    vicii.idle_state = 0;
    vicii.idle_byte_source = 0;
  } else {
    // Too late for this line: display state begins at its end.
    vicii.display_state_forced = 1;
  }
}

// ---------------------------------------------------------------------------------------
// First-phase bus byte

uint8_t vicii_phi1_value(void) {
  if (!vicii.initialized) return 0xff;
  const unsigned int c = vicii_cycle_of(maincpu_clock);
  const uint8_t *ram = vicii.phi1_ram;
  auto bank_byte = [&](unsigned int a) -> uint8_t {
    return ram[((vicii.phi1_bank_base + a) & vicii.phi1_address_mask) | vicii.phi1_address_offset];
  };
  if (c >= 63) return 0x40;
  if (c >= 15 && c <= 54) {
    // The line began before this instruction did: its drawing has been done by now.
    vicii_draw_lines_to(maincpu_clock - c);
    const unsigned int k = c - 15;
    const raster_t &r = vicii.raster;
    const unsigned int rc = static_cast<unsigned int>(r.row_counter) & 7;
    auto bitmap_byte = [&](unsigned int offset_mask) -> uint8_t {
      const unsigned int a = (vicii.video_counter_base * 8 + rc + 8 * k) & 0x1fff;
      const uint8_t *half = (a & 0x1000) ? vicii.bitmap_upper_half : vicii.bitmap_lower_half;
      return half[a & offset_mask];
    };
    switch (r.video_mode) {
      case VICII_NORMAL_TEXT_MODE:
      case VICII_MULTICOLOR_TEXT_MODE:
        return vicii.idle_state ? bank_byte(0x3fff) : vicii.charset_ptr[vicii.matrix_row[k] * 8 + rc];
      case VICII_HIRES_BITMAP_MODE:
      case VICII_MULTICOLOR_BITMAP_MODE:
        return vicii.idle_state ? bank_byte(0x3fff) : bitmap_byte(0xfff);
      case VICII_EXTENDED_TEXT_MODE:
      case VICII_ILLEGAL_TEXT_MODE:
        return vicii.idle_state ? bank_byte(0x39ff) : vicii.charset_ptr[(vicii.matrix_row[k] & 0x3f) * 8 + rc];
      case VICII_ILLEGAL_BITMAP_MODE_1:
      case VICII_ILLEGAL_BITMAP_MODE_2:
        return vicii.idle_state ? bank_byte(0x39ff) : bitmap_byte(0x9ff);
      default:
        return bank_byte(0x3fff);
    }
  }
  if (c >= 10 && c <= 14) {
    const unsigned int line = vicii_line_of(maincpu_clock);
    return bank_byte(0x3f00 + (0xff ^ ((5 * line + (c - 10)) & 0xff)));
  }
  // Sprite pointers: sprites 3-7 in cycles 0-8, sprites 0-2 in cycles 57-61 (even cycles).
  if ((c <= 8 && !(c & 1)) || (c >= 57 && c <= 61 && !(c & 1))) {
    const unsigned int sprite = c <= 8 ? 3 + c / 2 : (c - 57) / 2;
    return vicii.phi1_matrix_base[0x3f8 + sprite];
  }
  return bank_byte(0x3fff);
}

uint8_t vicii_read_phi1(void) {
  vicii_catch_up_for_read();
  return vicii_phi1_value();
}

uint8_t *vicii_ultimax_romh(int phase) { return ultimax_romh(phase); }
