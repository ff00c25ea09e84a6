// VIC-II registers: what each store does to the chip and to the line being drawn (queued
// in the raster engine's change lists at the beam's pixel or column), and what each read
// returns. The low six address bits select the register.
#include "video/vicii.hpp"

#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "video/vicii_types.hpp"

namespace {

// Raster line as a register read reports it: at cycle 0 of line 0 still the last line.
unsigned int read_line() {
  const cpu_clock_t clock = maincpu_clock;
  unsigned int line = vicii_line_of(clock);
  if (line == 0 && vicii_cycle_of(clock) == 0) line = vicii.screen_height - 1;
  return line;
}

// store_d016 calls this only when bit 3 of $D016 changed, so the new bit also tells the direction
// of the switch. Both window edges are derived from L: with L = 32, 40 columns span 32 to 352, and
// 38 columns span 39 to 343, which is 304 pixels.
void side_border_check(uint8_t value, int c) {
  raster_t &r = vicii.raster;
  const int L = vicii.screen_leftborderwidth;
  // Up to cycle 17 the left edge can still move on the line being drawn. After that the new value
  // waits in the next-line list, so the current line keeps the edge it started with.
  auto set_start = [&](int x) {
    if (c <= 17)
      r.window_x_start = x;
    else
      raster_add_int_change_next_line(&r, &r.window_x_start, x);
  };
  // The right edge has a later limit: up to cycle 56 the change still holds for this line.
  auto set_stop = [&](int x) {
    if (c <= 56)
      r.window_x_stop = x;
    else
      raster_add_int_change_next_line(&r, &r.window_x_stop, x);
  };
  if (value & 0x08) {
    set_start(L);
    set_stop(L + 320);
    if (c == 17) r.line_blanked = 1;
    return;
  }
  set_start(L + 7);
  set_stop(L + 311);
  // Switching to 38 columns exactly when the beam reaches the right edge opens the border.
  if (c == 56 && (!r.blanking_on || r.left_border_open)) {
    // The area past L + 311 now shows background, so its colour is queued from L + 312. In mode 2
    // it is the low nibble of background_source, in mode 4 the top two bits pick one of
    // $D021-$D024: 0xc5 gives colour 5 or register $D024. In mode 0 idle_background already holds
    // the right colour.
    r.right_border_open = 1;
    if (vicii.background_from_matrix == 2)
      raster_add_int_change_background(&r, L + 312, &r.idle_background, vicii.background_source & 0x0f);
    else if (vicii.background_from_matrix == 4)
      raster_add_int_change_background(&r, L + 312, &r.idle_background,
                                       vicii.regs[0x21 + (vicii.background_source >> 6)]);
  }
}

void top_bottom_border_check(uint8_t value, unsigned int line, int c) {
  raster_t &r = vicii.raster;
  if (value & 0x08) {
    r.window_y_start = VICII_25ROW_START_LINE;
    r.window_y_stop = VICII_25ROW_STOP_LINE;
    // The border flag is changed here only when the beam stands on a line where the 24-row window
    // starts or stops, because the limits just stored no longer name that line. Cycle 0 is left
    // out.
    if (line == VICII_24ROW_STOP_LINE && c > 0)
      r.blanking_on = 1;
    else if (!r.display_disabled && line == VICII_24ROW_START_LINE && c > 0)
      r.blanking_on = 0;
    return;
  }
  r.window_y_start = VICII_24ROW_START_LINE;
  r.window_y_stop = VICII_24ROW_STOP_LINE;
  // A switch to 24 rows on the 25-row start line keeps the border closed; on the 25-row
  // stop line it is too late to close it (the open lower border).
  if (!r.display_disabled && line == VICII_25ROW_START_LINE && c > 0)
    r.blanking_on = 0;
  else if (line == VICII_25ROW_STOP_LINE && c > 0)
    r.blanking_on = 1;
}

// The order matters: the comparisons with yscroll and regs[0x11] need the old values, so both are
// replaced only after their tests. display_disabled also changes after the border check, which
// therefore judges by the old display bit. The mode update comes last because it reads the new
// register.
void store_d011(uint8_t value, unsigned int cycle) {
  raster_t &r = vicii.raster;
  const unsigned int line = vicii_line_of(maincpu_clock);
  const int previous_permission = vicii.bad_lines_enabled;
  vicii_irq_check_state(value, 1);
  // The line is taken one cycle back, so a store at cycle 0 of the first DMA line does not count
  // yet, while one at cycle 0 of the line after it still does. This store can only grant the
  // permission, never withdraw it.
  if (vicii_line_of(maincpu_clock - 1) == VICII_FIRST_DMA_LINE && (value & 0x10)) vicii.bad_lines_enabled = 1;
  if (((value & 7u) != static_cast<unsigned int>(r.yscroll) || previous_permission != vicii.bad_lines_enabled) &&
      line >= VICII_FIRST_DMA_LINE && line <= VICII_LAST_DMA_LINE)
    vicii_bad_line_recheck(value, cycle, line, previous_permission);
  r.yscroll = value & 7;
  if ((value ^ vicii.regs[0x11]) & 0x08) top_bottom_border_check(value, line, static_cast<int>(cycle));
  vicii.regs[0x11] = value;
  r.display_disabled = (value & 0x10) ? 0 : 1;
  vicii_update_video_mode(cycle);
}

void store_d016(uint8_t value, unsigned int cycle) {
  raster_t &r = vicii.raster;
  const int c = static_cast<int>(cycle);
  const int s = value & 7, o = vicii.regs[0x16] & 7;
  // A smaller scroll value cuts o - s pixels one column before the new scroll starts. Going from 5
  // to 2 at cycle 20 queues a cut of 3 at column 3 and the scroll of 2 at column 4.
  if (s < o && c <= 55) raster_add_int_change_foreground(&r, c - 17, &r.xscroll_cut, o - s);
  // A larger value leaves a gap of s - o pixels instead, queued in the background list by pixel:
  // going from 2 to 5 gives a gap of 3.
  if (s > o) raster_add_int_change_background(&r, vicii_pixel_of_cycle(c), &r.xscroll_gap, s - o);
  if (s != o) raster_add_int_change_foreground(&r, c - 16, &r.xscroll, s);
  if ((value ^ vicii.regs[0x16]) & 0x08) side_border_check(value, c);
  vicii.regs[0x16] = value;
  vicii_update_video_mode(cycle);
}

void store_background(int reg, uint8_t value, unsigned int cycle) {
  raster_t &r = vicii.raster;
  const int colour = value & 0x0f;
  // Registers hold only the low nibble, so storing 0xf6 over 6 counts as no change and queues
  // nothing.
  if (vicii.regs[reg] == colour) return;
  vicii.regs[reg] = colour;
  const int c = static_cast<int>(cycle);
  const int p = vicii_pixel_of_cycle(c);
  if (reg == 0x21) {
    // With a black outer background the gap and idle colours do not follow $D021, so only
    // background_color changes.
    if (!vicii.black_outer_background) {
      raster_add_int_change_background(&r, p, &r.scroll_gap_colour, colour);
      raster_add_int_change_background(&r, p, &r.idle_background, colour);
    }
    raster_add_int_change_background(&r, p, &r.background_color, colour);
    return;
  }
  // The register is already updated here, so this lookup yields the new colour if
  // background_source selects it, and otherwise queues the colour already in use.
  if (vicii.video_mode == VICII_EXTENDED_TEXT_MODE)
    raster_add_int_change_background(&r, p, &r.idle_background, vicii.regs[0x21 + (vicii.background_source >> 6)]);
  raster_add_int_change_foreground(&r, c - 16, &vicii.ecm_background_colours[reg - 0x22], colour);
}

// A real read acknowledges the collision interrupt and empties the latch even when checking is
// switched off. It then returns 0, and collisions gathered meanwhile cannot surface after checking
// is switched on again. A peek returns the latch whatever the switch says.
uint8_t collision_read(int reg, bool peek) {
  const bool ss = reg == 0x1e;
  uint8_t &latch = ss ? vicii.ss_collision_latch : vicii.sb_collision_latch;
  if (peek) return latch;
  if (ss)
    vicii_irq_sscoll_clear();
  else
    vicii_irq_sbcoll_clear();
  const int enabled = ss ? vicii.check_ss_collisions : vicii.check_sb_collisions;
  uint8_t value = 0;
  if (enabled) {
    vicii.regs[reg] = latch;
    value = latch;
  }
  latch = 0;
  return value;
}

// The value of a register as a read gives it; peek leaves every latch alone.
uint8_t register_value(int reg, bool peek) {
  switch (reg) {
    case 0x11: {
      const unsigned int line = read_line();
      return static_cast<uint8_t>((vicii.regs[0x11] & 0x7f) | ((line & 0x100) >> 1));
    }
    case 0x12: return static_cast<uint8_t>(read_line() & 0xff);
    case 0x13: return static_cast<uint8_t>(vicii.light_pen.x & 0xff);
    case 0x14: return static_cast<uint8_t>(vicii.light_pen.y & 0xff);
    case 0x16: return static_cast<uint8_t>(vicii.regs[0x16] | 0xc0);
    case 0x18: return static_cast<uint8_t>(vicii.regs[0x18] | 0x01);
    case 0x19: return vicii_irq_read_status();
    case 0x1a: return static_cast<uint8_t>(vicii.regs[0x1a] | 0xf0);
    case 0x1e:
    case 0x1f: return collision_read(reg, peek);
    case 0x2f: return (vicii.vicii_e_flag) ? static_cast<uint8_t>(vicii.regs[0x2f] | 0xf8) : 0xff;
    case 0x30: return (vicii.vicii_e_flag) ? static_cast<uint8_t>(vicii.regs[0x30] | 0xfc) : 0xff;
    default:
      // Colour registers are four bits wide and their upper half reads as ones, so a stored 6
      // reads as 0xf6.
      if (reg >= 0x20 && reg <= 0x2e) return static_cast<uint8_t>(vicii.regs[reg] | 0xf0);
      if (reg >= 0x31) return 0xff;
      return static_cast<uint8_t>(vicii.regs[reg]);
  }
}

}  // namespace

void vicii_update_video_mode(unsigned int cycle) {
  raster_t &r = vicii.raster;
  // ECM, BMM and MCM become bits 2, 1 and 0 of the mode: $D011 = 0x3b with $D016 = 0x18 gives 3.
  // Callers must have stored the new register first.
  const int mode = ((vicii.regs[0x11] & 0x60) | (vicii.regs[0x16] & 0x10)) >> 4;
  if (mode == vicii.video_mode) return;
  const int c = static_cast<int>(cycle);
  const int p = vicii_pixel_of_cycle(c);
  // p follows the caller's cycle, pnow the main clock at this moment. They differ if the clock has
  // moved since the caller took its cycle.
  const int pnow = vicii_pixel_of_cycle(static_cast<int>(vicii_cycle_of(maincpu_clock)));
  const int d021 = vicii.regs[0x21];
  switch (mode) {
    case VICII_EXTENDED_TEXT_MODE:
      raster_add_int_change_background(&r, p, &r.scroll_gap_colour, d021);
      raster_add_int_change_background(&r, pnow, &r.idle_background, vicii.regs[0x21 + (vicii.background_source >> 6)]);
      // side_border_check later reads this value to find the colour for an opened right border, so
      // it must change together with the mode.
      vicii.background_from_matrix = 4;
      vicii.black_outer_background = 0;
      break;
    case VICII_ILLEGAL_TEXT_MODE:
    case VICII_ILLEGAL_BITMAP_MODE_1:
    case VICII_ILLEGAL_BITMAP_MODE_2:
      raster_add_int_change_background(&r, p, &r.scroll_gap_colour, 0);
      raster_add_int_change_background(&r, pnow, &r.idle_background, 0);
      vicii.background_from_matrix = 0;
      vicii.black_outer_background = 1;
      break;
    case VICII_HIRES_BITMAP_MODE:
      raster_add_int_change_background(&r, p, &r.scroll_gap_colour, 0);
      raster_add_int_change_background(&r, pnow, &r.idle_background, vicii.background_source & 0x0f);
      vicii.background_from_matrix = 2;
      vicii.black_outer_background = 1;
      break;
    default:
      raster_add_int_change_background(&r, p, &r.scroll_gap_colour, d021);
      raster_add_int_change_background(&r, pnow, &r.idle_background, d021);
      vicii.background_from_matrix = 0;
      vicii.black_outer_background = 0;
      break;
  }
  raster_add_int_change_background(&r, p, &r.video_mode, mode);
  // The foreground switches at a column of its own. A change of the multicolour bit shows one
  // column earlier than other changes: at cycle 20, mode 0 to 1 switches at column 4, mode 0 to 2
  // at column 5. At cycle 0 the later column is used for both.
  const int k = (((mode ^ vicii.video_mode) & 1) && c != 0) ? c - 16 : c - 15;
  raster_add_int_change_foreground(&r, k, &r.video_mode, mode);
  // A source of 0 is left alone. Otherwise the ECM bit selects the source, and the byte changes at
  // the same column as the mode.
  if (vicii.idle_byte_source != 0) {
    vicii.idle_byte_source = (vicii.regs[0x11] & 0x40) ? 2 : 1;
    raster_add_int_change_foreground(&r, k, &vicii.idle_byte, vicii_idle_byte_of(vicii.idle_byte_source));
  }
  // Updated last, since the column choice above compares the new mode with the old one.
  vicii.video_mode = mode;
}

void vicii_store(uint16_t address, uint8_t value) {
  const int reg = address & 0x3f;
  vicii_catch_up_for_store();
  // A line already due is drawn before any register changes, so it is finished with the old
  // values.
  if (maincpu_clock >= vicii.draw_clock) vicii_raster_draw_handler(maincpu_clock - vicii.draw_clock, nullptr);
  vicii_draw_alarm_on_time();
  const unsigned int cycle = vicii_cycle_of(maincpu_clock);
  raster_t &r = vicii.raster;

  if (reg < 0x10) {
    // Odd registers are sprite Y, even ones X, and reg >> 1 is the sprite: $D005 is Y of sprite 2.
    // The Y call runs even for an unchanged value and before the register is replaced. The X call
    // is given no value, so the register is stored first.
    if (reg & 1) {
      vicii_sprites_store_y(reg >> 1, value, cycle);
      vicii.regs[reg] = value;
    } else if (vicii.regs[reg] != value) {
      vicii.regs[reg] = value;
      vicii_sprites_store_x(reg >> 1, cycle);
    }
    return;
  }
  switch (reg) {
    case 0x10:
      if (vicii.regs[reg] != value) {
        vicii.regs[reg] = value;
        // $D010 holds the ninth X bit of all eight sprites, so each one is repositioned.
        for (int n = 0; n < 8; n++) vicii_sprites_store_x(n, cycle);
      }
      return;
    case 0x11: store_d011(value, cycle); return;
    case 0x12:
      if (vicii.regs[reg] != value) {
        vicii.regs[reg] = value;
        vicii_irq_check_state(value, 0);
      }
      return;
    case 0x13:
    case 0x14:
    case 0x1e:
    case 0x1f: return;
    case 0x15: vicii_sprites_store_enable(value, cycle); return;
    case 0x16: store_d016(value, cycle); return;
    case 0x17:
    case 0x1b:
    case 0x1c:
    case 0x1d:
      if (vicii.regs[reg] != value) {
        // Called while the register still holds the old flags.
        vicii_sprites_store_flags(reg, value, cycle);
        vicii.regs[reg] = value;
      }
      return;
    case 0x18:
      if (vicii.regs[reg] != value) {
        vicii.regs[reg] = value;
        vicii_update_memory_pointers(cycle);
      }
      return;
    case 0x19: vicii_irq_acknowledge(value); return;
    case 0x1a:
      // The mask must be in place before the interrupt line is worked out again.
      vicii.regs[reg] = value & 0x0f;
      vicii_irq_set_line();
      return;
    case 0x20:
      if (vicii.regs[reg] != (value & 0x0f)) {
        vicii.regs[reg] = value & 0x0f;
        raster_add_int_change_border(&r, vicii_pixel_of_cycle(static_cast<int>(cycle)), &r.border_color, value & 0x0f);
      }
      return;
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24: store_background(reg, value, cycle); return;
    default:
      if (reg <= 0x2e) {
        if (vicii.regs[reg] != (value & 0x0f)) {
          vicii.regs[reg] = value & 0x0f;
          vicii_sprites_store_colour(reg, value & 0x0f, cycle);
        }
      }
      // $D02F-$D03F: only a VIC-IIe has registers there.
      return;
  }
}

uint8_t vicii_read(uint16_t address) {
  const int reg = address & 0x3f;
  vicii_catch_up(0);
  const uint8_t value = register_value(reg, false);
  if (reg == 0x11 || reg == 0x12 || reg == 0x19) vicii.last_read_byte = value;
  return value;
}

// Runs no catch-up and leaves last_read_byte alone.
uint8_t vicii_peek(uint16_t address) { return register_value(address & 0x3f, true); }
