// The VIC-II's state record and the operations its parts (core, registers, memory fetch,
// interrupts, drawing, sprites, snapshot) share; not for use outside the chip.
#pragma once

#include <cstdint>

#include "core/alarm.hpp"
#include "core/cpu_clock.hpp"
#include "base/log.hpp"
#include "video/raster.hpp"
#include "video/vicii.hpp"

struct alarm_t;

// Lines of the frame where the chip may fetch the video matrix.
constexpr unsigned int VICII_FIRST_DMA_LINE = 0x30;
constexpr unsigned int VICII_LAST_DMA_LINE = 0xf7;
// Vertical display windows of 25 and 24 rows.
constexpr unsigned int VICII_25ROW_START_LINE = 51;
constexpr unsigned int VICII_25ROW_STOP_LINE = 251;
constexpr unsigned int VICII_24ROW_START_LINE = 55;
constexpr unsigned int VICII_24ROW_STOP_LINE = 247;
constexpr unsigned int VICII_NUM_VMODES = 9;
constexpr unsigned int VICII_IDLE_MODE = 8;
// Cycle of the video matrix fetch and of the bad line's bus takeover.
constexpr unsigned int VICII_FETCH_CYCLE = 11;
constexpr int VICII_BAD_LINE_CYCLES = 43;

// Video modes: ($D011 AND $60 OR $D016 AND $10) >> 4.
enum {
  VICII_NORMAL_TEXT_MODE,
  VICII_MULTICOLOR_TEXT_MODE,
  VICII_HIRES_BITMAP_MODE,
  VICII_MULTICOLOR_BITMAP_MODE,
  VICII_EXTENDED_TEXT_MODE,
  VICII_ILLEGAL_TEXT_MODE,
  VICII_ILLEGAL_BITMAP_MODE_1,
  VICII_ILLEGAL_BITMAP_MODE_2,
};

// What the fetch alarm does next.
enum { VICII_FETCH_MATRIX = 0, VICII_CHECK_SPRITE_DMA = 1, VICII_FETCH_SPRITE = 2 };

// A store into $3FFF of the bank while sprites are on: the byte a sprite starting at the
// right end of its first line shows between its two $FF bytes.
struct vicii_idle_store_t {
  cpu_clock_t clock;
  uint8_t byte;
};
constexpr unsigned int VICII_IDLE_STORE_LOG_SIZE = 64;

struct vicii_light_pen_t {
  int triggered;
  int x;
  int y;
};

struct vicii_t {
  int initialized;
  raster_t raster;

  // Registers as stored.
  int regs[64];

  // Interrupts: $D019 latch (bit 7 = line active), compare line and its clock.
  int irq_status;
  unsigned int raster_compare_line;
  cpu_clock_t raster_compare_clock;  // CLOCK_MAX when the line lies outside the frame
  uint8_t last_read_byte;            // last read of $D011, $D012 or $D019
  unsigned int irq_source_number;
  vicii_light_pen_t light_pen;

  // The computer's RAM (the block the phase views start in unless an expansion gives
  // the chip one of its own), and the memory view of each clock phase.
  uint8_t *ram_base;
  uint8_t *phi1_ram, *phi2_ram;
  unsigned int phi1_address_mask, phi2_address_mask;
  unsigned int phi1_address_offset, phi2_address_offset;
  unsigned int phi1_charrom_mask, phi2_charrom_mask;
  unsigned int phi1_charrom_match, phi2_charrom_match;
  unsigned int phi1_bank_base, phi2_bank_base;
  // Drawer pointers (changed through the raster's change lists) and the fetch bases.
  uint8_t *matrix_ptr, *charset_ptr, *bitmap_lower_half, *bitmap_upper_half;
  uint8_t *phi1_matrix_base, *phi2_matrix_base;
  // Previous values, so that only real changes are queued.
  uint8_t *old_matrix_ptr, *old_charset_ptr, *old_bitmap_lower, *old_bitmap_upper;
  unsigned int old_phi1_bank_base, old_phi2_bank_base;

  // Row fetched on the last bad line.
  uint8_t matrix_row[40];
  uint8_t colour_row[40];
  int row_fill_start;

  // Display and idle state.
  int bad_lines_enabled;
  int bad_line;
  int idle_state;
  int display_state_forced;
  int matrix_fetch_stage;  // 0 line start, 1 looked at, 2 fetched
  int row_counter_reset_seen;
  unsigned int video_counter_base;
  unsigned int video_counter;
  unsigned int video_counter_step;

  // Colours and modes.
  int ecm_background_colours[3];  // $D022-$D024
  int video_mode;                 // -1 until the first update
  int background_from_matrix;     // 0, 2 (hires bitmap) or 4 (extended colour text)
  int background_source;          // matrix byte the background comes from
  int black_outer_background;

  // Idle state data: 0 none, 1 $3FFF of the bank, 2 $39FF.
  int idle_byte;
  int idle_byte_source;

  // Collisions (latched as the CPU reads them) and their switches.
  uint8_t ss_collision_latch, sb_collision_latch;
  int check_ss_collisions, check_sb_collisions;
  // Settings: the luminance table in use, and whether the settings exist (else the
  // chip keeps its factory choices).
  int new_luminances;
  int settings_registered;
  const video_chip_info_t *chip_info;

  // Lines still to start with the sprites' mid-line shifts and multicolour phases put back
  // to 0: a store into $D01C or $D01D may queue them up to the end of the next line.
  int sprite_shift_lines;
  // Bit n set while sprite n fetches its data (its dma_active): the busy test of every
  // line reads this instead of the eight sprites.
  uint8_t sprites_dma_active;

  // Alarms and their clocks.
  alarm_t *fetch_alarm, *draw_alarm, *compare_alarm;
  int fetch_step;
  int sprite_fetch_step;
  int sprite_fetch_mask;
  cpu_clock_t fetch_clock, draw_clock, last_line_clock, sprite_fetch_clock;
  // Where the draw alarm is set: draw_clock, or later while the lines drawn meanwhile read
  // nothing the CPU could change without catching the chip up first (see the draw event).
  cpu_clock_t draw_alarm_clock;
  // Where the fetch alarm is set: fetch_clock, or the next line's fetch that does more
  // than step the counters while the lines in between are quiet (see the matrix event).
  cpu_clock_t fetch_alarm_clock;
  // The raster line of fetch_line_clock (whatever that clock is): the matrix event of a
  // line that is not bad finds the line of the next one here instead of dividing again.
  cpu_clock_t fetch_line_clock;
  unsigned int fetch_line;

  // A RAM store that coincided with a sprite DMA check.
  cpu_clock_t store_clock;  // CLOCK_MAX when none
  uint16_t store_address;
  uint8_t store_byte;

  // Stores into $3FFF of the bank during this line and the previous one (from one sprite
  // DMA check to the next); a full log drops further stores.
  unsigned int idle_store_count, prev_idle_store_count;
  vicii_idle_store_t *idle_store_log, *prev_idle_store_log;

  // Geometry of the current standard and border mode.
  unsigned int screen_height;  // lines per frame
  unsigned int cycles_per_line;
  unsigned int draw_cycle;
  unsigned int sprite_fetch_cycle;
  unsigned int sprite_wrap_x;
  int screen_leftborderwidth, screen_rightborderwidth;
  unsigned int first_displayed_line, last_displayed_line;
  int border_mode;

  // VIC-IIe (never on this computer).
  int vicii_e_flag, vicii_e_fast_mode, vicii_e_half_cycles;

  vicii_frame_hook_t frame_hook;
  log_channel_t log;
};

extern vicii_t vicii;

// Raster position from a clock.
// A division by a number known at compile time is a multiply; the three standards' line
// lengths and frame heights are spelt out for that (these run several times a line).
inline unsigned int vicii_cycle_of(cpu_clock_t clock) {
  switch (vicii.cycles_per_line) {
    case 63: return clock % 63;
    case 65: return clock % 65;
    case 64: return clock % 64;
    default: return clock % vicii.cycles_per_line;
  }
}
inline unsigned int vicii_line_of(cpu_clock_t clock) {
  const unsigned int cpl = vicii.cycles_per_line, lines = vicii.screen_height;
  if (cpl == 63 && lines == 312) return (clock / 63) % 312;
  if (cpl == 65 && lines == 263) return (clock / 65) % 263;
  if (cpl == 64 && lines == 262) return (clock / 64) % 262;
  return (clock / cpl) % lines;
}
// Pixel of the line where the beam is in cycle c.
inline int vicii_pixel_of_cycle(int cycle) { return vicii.screen_leftborderwidth + 8 * cycle - 136; }

// Core (vicii.cpp).
void vicii_raster_draw_handler(cpu_clock_t offset, void *data);
// Draws every line that ended by `clock`, in order.
inline void vicii_draw_lines_to(cpu_clock_t clock) {
  while (clock >= vicii.draw_clock) vicii_raster_draw_handler(clock - vicii.draw_clock, nullptr);
}
// Puts the draw and fetch alarms back on their own clocks: after anything that may make
// the current line's drawing read what a later store could change, or a fetch do more.
inline void vicii_draw_alarm_on_time(void) {
  if (!vicii.draw_alarm) return;
  if (vicii.draw_alarm_clock != vicii.draw_clock) {
    vicii.draw_alarm_clock = vicii.draw_clock;
    alarm_set(vicii.draw_alarm, vicii.draw_clock);
  }
  if (vicii.fetch_alarm_clock != vicii.fetch_clock) {
    vicii.fetch_alarm_clock = vicii.fetch_clock;
    alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  }
}
// Reads the idle byte of the bank for its source (1: $3FFF, 2: $39FF).
int vicii_idle_byte_of(int source);

// Memory fetch, bad lines (vicii_mem.cpp).
void vicii_update_memory_pointers(unsigned int cycle);
void vicii_fetch_alarm_handler(cpu_clock_t offset, void *data);
// The fetch alarm: the quiet steps that waited for it run first.
void vicii_fetch_alarm_due(cpu_clock_t offset, void *data);
// Tells the memory map where plain RAM stores land; after every change of phi2_ram or of
// the running state.
void vicii_store_ram_changed(void);
void vicii_bad_line_recheck(uint8_t value, unsigned int cycle, unsigned int line, int previous_permission);
void vicii_matrix_fetch_now(int first_column, int count, int num_0xff);
// Next clock of the video matrix event after the line of `clock`'s fetch clock.
cpu_clock_t vicii_next_matrix_clock(cpu_clock_t fetch_clock);
// The upper 4 KB of the current ROMH bank that the chip sees in phase 1 or 2 while the
// cartridge port holds the Ultimax lines for that phase; null otherwise.
uint8_t *vicii_ultimax_romh(int phase);

// Registers (vicii_regs.cpp).
void vicii_update_video_mode(unsigned int cycle);

// Interrupts (vicii_irq.cpp).
void vicii_irq_init(void);
void vicii_irq_set_line(void);
void vicii_irq_raster_set(cpu_clock_t clock);
void vicii_irq_raster_clear(cpu_clock_t clock);
void vicii_irq_sscoll_set(void);
void vicii_irq_sbcoll_set(void);
void vicii_irq_sscoll_clear(void);
void vicii_irq_sbcoll_clear(void);
void vicii_irq_lightpen_set(cpu_clock_t clock);
void vicii_irq_lightpen_clear(cpu_clock_t clock);
void vicii_irq_set_raster_line(unsigned int line);
void vicii_irq_check_state(uint8_t value, int high);
void vicii_irq_next_frame(void);
void vicii_irq_acknowledge(uint8_t value);
uint8_t vicii_irq_read_status(void);
void vicii_raster_irq_alarm_handler(cpu_clock_t offset, void *data);

// Drawing modes (vicii_draw.cpp).
void vicii_draw_init(void);

// Sprites (vicii_sprites.cpp).
void vicii_sprites_init(void);
// Puts the sprites' mid-line shifts and multicolour phases back to 0 (one of the lines
// sprite_shift_lines counts).
void vicii_sprites_reset_shifts(raster_sprite_status_t *ss);
// Inline: both run every line.
inline void vicii_sprites_reset_line(void) {
  raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (!ss) return;
  if (vicii.sprite_shift_lines > 0) [[unlikely]]
    vicii_sprites_reset_shifts(ss);
  ss->sprite_sprite_collisions = 0;
  ss->sprite_background_collisions = 0;
}
// True while any sprite is enabled or fetching: the matrix event then hands over to
// the sprite DMA check of the line.
inline bool vicii_sprites_busy(void) {
  const raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (!ss) return false;
  return (ss->visible_msk | ss->dma_msk | ss->new_dma_msk | vicii.sprites_dma_active) != 0;
}
// Fetch events of the sprite kinds; the result is the write offset, and *stop tells
// whether the event set the alarm for the next one.
int vicii_check_sprite_dma(cpu_clock_t offset, cpu_clock_t write_overlap, bool *stop);
int vicii_fetch_sprites(cpu_clock_t offset, cpu_clock_t write_overlap, bool *stop);
void vicii_sprites_store_x(int sprite, unsigned int cycle);
void vicii_sprites_store_y(int sprite, uint8_t value, unsigned int cycle);
void vicii_sprites_store_enable(uint8_t value, unsigned int cycle);
void vicii_sprites_store_flags(int reg, uint8_t value, unsigned int cycle);
void vicii_sprites_store_colour(int reg, uint8_t value, unsigned int cycle);
// Moves sprite n to register X (9 bits) with the beam at pixel p of the line.
void vicii_sprites_set_x_position(int sprite, int x, int p);
// The raster engine's sprite hooks: draw a line, draw a pixel span of it, and latch the
// collisions of a line the line cache reuses.
void vicii_sprites_draw_line(uint8_t *line_ptr, uint8_t *gfx_msk);
void vicii_sprites_draw_range(uint8_t *line_ptr, uint8_t *gfx_msk, int first_pixel, int last_pixel);
void vicii_sprites_cache_collisions(raster_cache_t *cache);
// Every sprite's state from the registers after a snapshot was read.
void vicii_sprites_restore(uint8_t new_dma_mask);
// Entry of the fetch list of `mask` that starts at `at` when the list is based at `base`
// (its sprite DMA check), or -1 when none does.
int vicii_sprites_fetch_entry_at(uint8_t mask, cpu_clock_t base, cpu_clock_t at);
// Leading entries of the list of `mask` that lie within one line from the fetch cycle.
int vicii_sprites_fetch_entries_in_line(uint8_t mask);
