// VIC-II chip core: timing per video standard, the draw event that ends every line and
// the frame, catch-up before CPU accesses, RAM stores in step with the fetches, the
// memory-view setters and the life cycle.
#include "video/vicii.hpp"

#include <algorithm>
#include <cstring>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/cmdline.hpp"
#include "base/lib.hpp"
#include "video/canvas.hpp"
#include "video/vicii_color.hpp"
#include "video/video_color.hpp"
#include "video/vicii_types.hpp"
#include "video/video_display.hpp"

vicii_t vicii;

namespace {

// Geometry per standard and border mode.
struct vicii_borders_t {
  int left, right;
  unsigned int first_line, last_line;
};
struct vicii_standard_t {
  unsigned int lines_per_frame, cycles_per_line, draw_cycle, sprite_fetch_cycle, sprite_wrap_x;
  vicii_borders_t borders[3];  // normal, full, debug
};
constexpr vicii_standard_t standard_pal = {312, 63, 63, 54, 504, {{32, 32, 16, 287}, {48, 36, 8, 300}, {136, 48, 0, 311}}};
constexpr vicii_standard_t standard_ntsc = {263, 65, 65, 55, 520, {{32, 32, 32, 258}, {56, 44, 30, 271}, {136, 64, 20, 282}}};
constexpr vicii_standard_t standard_ntsc_old = {262, 64, 64, 54, 512,
                                                {{32, 32, 32, 258}, {56, 44, 30, 271}, {136, 56, 20, 281}}};
// The frame buffer's line holds every pixel of a line: 8 per cycle.
static_assert(standard_pal.cycles_per_line * 8 == standard_pal.sprite_wrap_x);
static_assert(standard_ntsc.cycles_per_line * 8 == standard_ntsc.sprite_wrap_x);
static_assert(standard_ntsc_old.cycles_per_line * 8 == standard_ntsc_old.sprite_wrap_x);
static_assert(standard_pal.borders[2].left + 320 + standard_pal.borders[2].right == 504);

constexpr unsigned int text_columns = 40;

void timing_set(const vicii_standard_t &st, int border_mode) {
  if (border_mode < 0 || border_mode > 2) border_mode = 0;
  const vicii_borders_t &b = st.borders[border_mode];
  vicii.screen_height = st.lines_per_frame;
  vicii.cycles_per_line = st.cycles_per_line;
  vicii.draw_cycle = st.draw_cycle;
  vicii.sprite_fetch_cycle = st.sprite_fetch_cycle;
  vicii.sprite_wrap_x = st.sprite_wrap_x;
  vicii.fetch_line = vicii_line_of(vicii.fetch_line_clock);  // that clock's line in the new timing
  vicii.screen_leftborderwidth = b.left;
  vicii.screen_rightborderwidth = b.right;
  vicii.first_displayed_line = b.first_line;
  vicii.last_displayed_line = b.last_line;
  vicii.border_mode = border_mode;
  raster_t &r = vicii.raster;
  r.window_x_start = b.left;
  r.window_x_stop = b.left + 320;
}

const vicii_standard_t &standard_of(const machine_timing_t *timing) {
  if (timing && timing->cycles_per_line == 65) return standard_ntsc;
  if (timing && timing->cycles_per_line == 64) return standard_ntsc_old;
  return standard_pal;
}

void set_geometry() {
  const unsigned int width = static_cast<unsigned int>(vicii.screen_leftborderwidth + vicii.screen_rightborderwidth) + 320;
  const unsigned int height = vicii.last_displayed_line - vicii.first_displayed_line + 1;
  raster_set_geometry(&vicii.raster, width, height, width, vicii.screen_height, 320, 200, text_columns, 25,
                      static_cast<unsigned int>(vicii.screen_leftborderwidth), VICII_25ROW_START_LINE, 0,
                      vicii.first_displayed_line, vicii.last_displayed_line,
                      static_cast<unsigned int>(136 - vicii.screen_leftborderwidth),
                      vicii.sprite_wrap_x - static_cast<unsigned int>(vicii.screen_rightborderwidth) - 456);
  if (!console_mode && !sid_player_mode) video_display.resize_active_canvas();
}


void powerup() {
  std::memset(vicii.regs, 0, sizeof vicii.regs);
  vicii.irq_status = 0;
  vicii.raster_compare_line = 0;
  vicii.raster_compare_clock = 1;
  vicii.ram_base = vicii.phi1_ram = vicii.phi2_ram = c64mem_ram;
  vicii_store_ram_changed();
  vicii.phi1_address_mask = vicii.phi2_address_mask = 0xffff;
  vicii.phi1_address_offset = vicii.phi2_address_offset = 0;
  vicii.bad_lines_enabled = vicii.bad_line = vicii.idle_state = 0;
  vicii.display_state_forced = vicii.matrix_fetch_stage = vicii.row_counter_reset_seen = 0;
  vicii.video_counter_base = vicii.video_counter = 0;
  vicii.video_counter_step = 40;
  vicii.light_pen = {0, 0, 0};
  vicii.phi1_bank_base = vicii.phi2_bank_base = 0;
  vicii.idle_byte = vicii.idle_byte_source = 0;
  vicii.ss_collision_latch = vicii.sb_collision_latch = 0;
  vicii.last_line_clock = 0;
  vicii_reset();
  vicii.raster.yscroll = 0;
  vicii.raster.display_disabled = 1;
  vicii.raster.window_y_start = VICII_24ROW_START_LINE;
  vicii.raster.window_y_stop = VICII_24ROW_STOP_LINE;
}

// Visible area of the frame: a last displayed line past the frame end wraps to the
// first lines of the next frame.
bool line_is_visible(unsigned int line) {
  if (line >= vicii.first_displayed_line && line <= vicii.last_displayed_line) return true;
  return vicii.last_displayed_line >= vicii.screen_height && line <= vicii.last_displayed_line - vicii.screen_height;
}

// Set while the frame hook runs inside the draw event: every line up to the frame's end
// is drawn then, and the event's own clocks are not yet moved on.
bool in_frame_hook = false;

__attribute__((noinline, cold)) void end_of_frame() {
  raster_t &r = vicii.raster;
  canvas_t *canvas = r.canvas;
  // The application's frame hook (the speed control) decides whether the next frame is
  // skipped; without one every frame is drawn.
  in_frame_hook = true;
  const int skip = vicii.frame_hook ? vicii.frame_hook(canvas, r.skip_frame) : 0;
  in_frame_hook = false;
  raster_set_skip_frame(&r, skip);
  if (canvas && canvas->draw_buffer->visible_width <= 320 && canvas->draw_buffer->visible_height <= 200 &&
      r.viewport && r.viewport->update_canvas)
    video_display.set_border_color(canvas, r.border_color);
}

// Whether the lines from here on may be drawn late, at the next event that needs them
// (the next line's fetch, a catch-up, the frame's end), instead of each at its own end:
// a line's drawing then reads only what the chip buffered at the bad line's fetch (codes
// and colours), latched values and the character ROM, never RAM, so no store to RAM in
// between can change it; every store to a register, bank or pointer catches the lines up
// and puts the alarm back on time. No sprite may be enabled or shown (collisions and their
// interrupts come out of drawing), and no cartridge may switch the chip's view of memory
// (that change is not caught up).
bool draw_may_wait() {
  const raster_t &r = vicii.raster;
  if (vicii.regs[0x15] || vicii_sprites_busy() || vicii.sprite_shift_lines) return false;
  if (cart_type != CART_NONE || cart_vic_ultimax_phi1 || cart_vic_ultimax_phi2) return false;
  const int m = r.video_mode;
  if (m != vicii.video_mode || r.changes->have_on_this_line) return false;
  // The idle byte the event reads from RAM for the next line shows outside the vertical
  // border only, and not on a bad line, whose fetch ends the idle state before any pixel.
  // Stores through the chip catch its lines up first, but one that bypasses it (a trap's
  // load is caught up too) could come between the line's end and a late read.
  if (vicii.idle_state && (!r.blanking_on || r.current_line == r.window_y_start)) {
    const unsigned int next = r.current_line;
    const bool bad = next >= VICII_FIRST_DMA_LINE && next <= VICII_LAST_DMA_LINE && vicii.bad_lines_enabled &&
                     (next & 7) == static_cast<unsigned int>(r.yscroll);
    if (!bad) return false;
  }
  if (m != VICII_NORMAL_TEXT_MODE && m != VICII_MULTICOLOR_TEXT_MODE && m != VICII_EXTENDED_TEXT_MODE) return false;
  const uint8_t *const cs = vicii.charset_ptr;
  return cs >= c64mem_chargen_rom && cs < c64mem_chargen_rom + 0x1000 && cs == vicii.old_charset_ptr;
}

// The draw that ends the frame (and the one that starts line 0, if that comes first):
// drawing may wait no longer, the frame hook runs at that clock.
cpu_clock_t draw_wait_limit() {
  const unsigned int h = vicii.screen_height, cur = vicii.raster.current_line;
  const cpu_clock_t cpl = vicii.cycles_per_line;
  cpu_clock_t n = (h - 1 + h - cur) % h;  // lines up to the one before line 0
  if (vicii.last_displayed_line >= h) {
    const unsigned int before_end = vicii.last_displayed_line - h;
    n = std::min<cpu_clock_t>(n, (before_end + h - cur) % h);
  }
  return vicii.draw_clock + n * cpl;
}

// The draw alarm: the lines that waited for it are drawn first, in order.
void draw_alarm_handler(cpu_clock_t, void *) { vicii_draw_lines_to(maincpu_clock); }

// A collision of the line raises its interrupt when its latch held none before.
__attribute__((noinline, cold)) void collisions_seen(const raster_sprite_status_t *ss, uint8_t ss_before,
                                                     uint8_t sb_before) {
  if (vicii.check_ss_collisions && ss->sprite_sprite_collisions && ss_before == 0) vicii_irq_sscoll_set();
  if (vicii.check_sb_collisions && ss->sprite_background_collisions && sb_before == 0) vicii_irq_sbcoll_set();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Raster position

int vicii_update_palette(canvas_t *canvas) {
  video_color_set_chip_colors(canvas,
                              vicii.new_luminances ? &vicii_color_description_new : &vicii_color_description_old);
  return video_color_update_palette(canvas);
}

unsigned int vicii_raster_line(cpu_clock_t clock) { return vicii_line_of(clock); }
unsigned int vicii_raster_cycle(cpu_clock_t clock) { return vicii_cycle_of(clock); }

int vicii_idle_byte_of(int source) {
  const unsigned int a = source == 2 ? 0x39ff : 0x3fff;
  return vicii.phi2_ram[((vicii.phi2_bank_base + a) & vicii.phi2_address_mask) | vicii.phi2_address_offset];
}

// ---------------------------------------------------------------------------------------
// Life cycle

raster_t *vicii_init(int vicii_e_flag) {
  if (vicii.initialized) return &vicii.raster;
  if (vicii.cycles_per_line == 0) timing_set(standard_pal, 0);
  vicii.vicii_e_flag = vicii_e_flag ? 1 : 0;
  vicii.vicii_e_fast_mode = vicii.vicii_e_half_cycles = 0;
  vicii.log = log_open(vicii.vicii_e_flag ? "VIC-IIe" : "VIC-II");
  if (!vicii.settings_registered) vicii.check_ss_collisions = vicii.check_sb_collisions = vicii.new_luminances = 1;

  vicii_irq_init();
  vicii.fetch_alarm = alarm_new(maincpu_alarms, "VicIIRasterFetch", vicii_fetch_alarm_due, nullptr);
  vicii.draw_alarm = alarm_new(maincpu_alarms, "VicIIRasterDraw", draw_alarm_handler, nullptr);

  raster_t &r = vicii.raster;
  raster_sprite_status_create(&r, 8);
  vicii.sprites_dma_active = 0;
  raster_sprite_cache_hooks_install(&r);
  if (raster_init(&r, VICII_NUM_VMODES) < 0) return nullptr;
  if (r.video_cache_setting) raster_set_video_cache(-1, r.video_cache_setting);
  video_color_attach_canvas(r.canvas);
  raster_modes_choose_idle(r.modes, VICII_IDLE_MODE);
  set_geometry();
  if (vicii_update_palette(r.canvas) < 0) {
    // Only the external palette's file can fail: the user chose it, so name it.
    const render_config_t *config = r.canvas ? r.canvas->videoconfig : nullptr;
    const char *file = config && config->external_palette_name ? config->external_palette_name : "";
    log_error(vicii.log, "Cannot load palette `%s'.", file);
    return nullptr;
  }
  raster_set_title(&r, "C64");
  if (raster_realize(&r) < 0) return nullptr;
  r.window_y_start = VICII_25ROW_START_LINE;
  r.window_y_stop = VICII_25ROW_STOP_LINE;
  r.window_x_start = vicii.screen_leftborderwidth;
  r.window_x_stop = vicii.screen_leftborderwidth + 320;

  powerup();
  vicii.video_mode = -1;
  vicii_update_video_mode(0);
  vicii_update_memory_pointers(0);
  vicii_draw_init();
  vicii_sprites_init();
  vicii.idle_store_count = vicii.prev_idle_store_count = 0;
  vicii.idle_store_log =
      static_cast<vicii_idle_store_t *>(mem_alloc(VICII_IDLE_STORE_LOG_SIZE * sizeof(vicii_idle_store_t)));
  vicii.prev_idle_store_log =
      static_cast<vicii_idle_store_t *>(mem_alloc(VICII_IDLE_STORE_LOG_SIZE * sizeof(vicii_idle_store_t)));
  vicii.row_fill_start = 0;
  vicii.initialized = 1;
  vicii_store_ram_changed();
  return &r;
}

void vicii_reset(void) {
  raster_t &r = vicii.raster;
  // Lines that ended before the reset are drawn as they were.
  vicii_draw_due_lines();
  if (r.changes) raster_reset(&r);
  vicii.last_line_clock = 0;
  vicii.draw_clock = vicii.draw_alarm_clock = vicii.draw_cycle;
  alarm_set(vicii.draw_alarm, vicii.draw_clock);
  vicii.fetch_clock = vicii.fetch_alarm_clock = VICII_FETCH_CYCLE;
  alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  vicii.fetch_step = VICII_FETCH_MATRIX;
  vicii.sprite_fetch_step = vicii.sprite_fetch_mask = 0;
  vicii.sprite_fetch_clock = CLOCK_MAX;
  // Line 0's interrupt comes at cycle 1, in this frame and every later one, the same as
  // when the program sets compare line 0 itself.
  vicii.raster_compare_line = 0;
  vicii.raster_compare_clock = 1;
  alarm_set(vicii.compare_alarm, 1);
  vicii.regs[0x11] = vicii.regs[0x12] = vicii.regs[0x1a] = 0;
  vicii.store_clock = CLOCK_MAX;
  vicii.idle_store_count = vicii.prev_idle_store_count = 0;
  vicii.display_state_forced = 0;
  r.window_y_start = VICII_25ROW_START_LINE;
  r.window_y_stop = VICII_25ROW_STOP_LINE;
  vicii.light_pen = {0, 0, 0};
}

void vicii_reset_registers(void) {
  if (!vicii.initialized) return;
  for (uint16_t i = 0; i < 64; i++) vicii_store(static_cast<uint16_t>(0xd000 + i), 0);
  raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (ss) {
    for (unsigned int i = 0; i < ss->num_sprites; i++) raster_sprite_init(&ss->sprites[i]);
    ss->visible_msk = ss->dma_msk = ss->new_dma_msk = 0;
    vicii.sprites_dma_active = 0;
  }
}

void vicii_shutdown(void) {
  if (!vicii.initialized) return;
  alarm_destroy(vicii.fetch_alarm);
  alarm_destroy(vicii.draw_alarm);
  alarm_destroy(vicii.compare_alarm);
  vicii.fetch_alarm = vicii.draw_alarm = vicii.compare_alarm = nullptr;
  mem_free(vicii.idle_store_log);
  mem_free(vicii.prev_idle_store_log);
  vicii.idle_store_log = vicii.prev_idle_store_log = nullptr;
  vicii.idle_store_count = vicii.prev_idle_store_count = 0;
  raster_shutdown(&vicii.raster);
  vicii.initialized = 0;
  vicii_store_ram_changed();
}

void vicii_change_timing(const machine_timing_t *timing, int border_mode) {
  vicii_draw_due_lines();
  timing_set(standard_of(timing), border_mode);
  if (vicii.initialized) {
    set_geometry();
    raster_refresh_all_canvases();
  }
}

void vicii_clock_guard_adjust(cpu_clock_t amount, void *) {
  if (vicii.raster_compare_clock != CLOCK_MAX) vicii.raster_compare_clock -= amount;
  vicii.last_line_clock -= amount;
  vicii.fetch_clock -= amount;
  vicii.draw_clock -= amount;
  vicii.draw_alarm_clock -= amount;
  vicii.fetch_alarm_clock -= amount;
  if (vicii.sprite_fetch_clock != CLOCK_MAX) vicii.sprite_fetch_clock -= amount;
}

void vicii_set_frame_hook(vicii_frame_hook_t hook) { vicii.frame_hook = hook; }

// ---------------------------------------------------------------------------------------
// The draw event: cycle 0 of the next line

void vicii_raster_draw_handler(cpu_clock_t, void *) {
  raster_t &r = vicii.raster;
  // The quiet fetch steps of this line that waited run first: the line goes on from them.
  while (vicii.fetch_clock < vicii.fetch_alarm_clock && vicii.fetch_step == VICII_FETCH_MATRIX &&
         vicii.fetch_clock < vicii.draw_clock)
    vicii_fetch_alarm_handler(0, nullptr);
  const uint8_t ss_before = vicii.ss_collision_latch, sb_before = vicii.sb_collision_latch;
  const unsigned int finished = r.current_line;
  const bool visible = line_is_visible(finished);

  r.xscroll_cut = 0;
  vicii_sprites_reset_line();
  raster_process_line(&r);

  const bool wraps = vicii.last_displayed_line >= vicii.screen_height;
  bool frame_end = false;
  if (r.current_line == 0) [[unlikely]] {
    if (!wraps) frame_end = true;
    vicii.video_counter_base = vicii.video_counter = 0;
    vicii.light_pen.triggered = 0;
    r.display_started = 0;
  }
  if (wraps && r.current_line == vicii.last_displayed_line - vicii.screen_height + 1) [[unlikely]]
    frame_end = true;

  if (visible) {
    if (!vicii.idle_state) vicii.video_counter = (vicii.video_counter + vicii.video_counter_step) & 0x3ff;
    vicii.video_counter_step = 40;
    if (r.row_counter == 7) {
      vicii.idle_state = 1;
      vicii.video_counter_base = vicii.video_counter;
    }
    if (!vicii.idle_state || vicii.bad_line) {
      r.row_counter = (r.row_counter + 1) & 7;
      vicii.idle_state = 0;
    }
    if (vicii.display_state_forced) {
      vicii.idle_state = 0;
      vicii.display_state_forced = 0;
    }
    r.idle_state = vicii.idle_state;
    vicii.bad_line = 0;
  }
  vicii.row_counter_reset_seen = 0;
  vicii.matrix_fetch_stage = 0;
  vicii.row_fill_start = 0;

  if (r.current_line == VICII_FIRST_DMA_LINE) vicii.bad_lines_enabled = !r.display_disabled;

  // Most lines have no collision at all: one test for both kinds.
  const raster_sprite_status_t *ss = r.sprite_status;
  if (ss && (ss->sprite_sprite_collisions | ss->sprite_background_collisions)) [[unlikely]]
    collisions_seen(ss, ss_before, sb_before);

  if (vicii.idle_state) {
    vicii.idle_byte_source = (vicii.regs[0x11] & 0x40) ? 2 : 1;
    vicii.idle_byte = vicii_idle_byte_of(vicii.idle_byte_source);
  } else {
    vicii.idle_byte_source = 0;
  }

  // The frame hook may lower every clock (clock guard); the next line's clocks are taken
  // after it from the lowered values.
  if (frame_end) [[unlikely]]
    end_of_frame();

  vicii.last_line_clock += vicii.cycles_per_line;
  vicii.draw_clock = vicii.last_line_clock + vicii.draw_cycle;
  if (draw_may_wait()) {
    // Lines drawn together wait for the same frame's end: the alarm set there stays.
    const cpu_clock_t limit = draw_wait_limit();
    if (limit != vicii.draw_alarm_clock || vicii.draw_alarm->pending_idx < 0) {
      vicii.draw_alarm_clock = limit;
      alarm_set(vicii.draw_alarm, limit);
    }
  } else {
    // On time again, the fetch alarm too if it waited.
    vicii.draw_alarm_clock = vicii.draw_clock;
    alarm_set(vicii.draw_alarm, vicii.draw_clock);
    vicii_draw_alarm_on_time();
  }
}

void vicii_draw_due_lines(void) {
  if (!vicii.initialized || in_frame_hook) return;
  // Events before this clock ran or waited; of those at this very clock only the ones that
  // waited run here (the others are the alarms' to run, as a snapshot just read leaves them).
  for (;;) {
    const bool fetch_waits = vicii.fetch_clock < vicii.fetch_alarm_clock && vicii.fetch_step == VICII_FETCH_MATRIX;
    const bool draw_waits = vicii.draw_alarm_clock != vicii.draw_clock;
    if (vicii.fetch_clock < maincpu_clock || (fetch_waits && vicii.fetch_clock == maincpu_clock))
      vicii_fetch_alarm_handler(0, nullptr);
    else if (vicii.draw_clock < maincpu_clock || (draw_waits && vicii.draw_clock == maincpu_clock))
      vicii_raster_draw_handler(0, nullptr);
    else
      break;
  }
}

// ---------------------------------------------------------------------------------------
// Catch-up

void vicii_catch_up(int n) {
  if (n == 0) {
    bool ran;
    do {
      ran = false;
      if (maincpu_clock >= vicii.fetch_clock) {
        vicii_fetch_alarm_handler(0, nullptr);
        ran = true;
      }
      if (maincpu_clock >= vicii.draw_clock) {
        vicii_raster_draw_handler(0, nullptr);
        ran = true;
      }
    } while (ran);
    return;
  }
  // The chip can only take the bus up to the instruction's last read.
  const cpu_clock_t back = static_cast<cpu_clock_t>(n);
  maincpu_clock -= back;
  bool ran;
  do {
    ran = false;
    if (maincpu_clock > vicii.fetch_clock) {
      vicii_fetch_alarm_handler(0, nullptr);
      ran = true;
    }
    if (maincpu_clock >= vicii.draw_clock) {
      vicii_raster_draw_handler(maincpu_clock - vicii.draw_clock, nullptr);
      ran = true;
    }
  } while (ran);
  maincpu_clock += back;
}

void vicii_catch_up_for_read(void) {
  if (vicii.initialized) vicii_catch_up(0);
}

void vicii_catch_up_for_store(void) {
  if (vicii.initialized) vicii_catch_up(maincpu_rmw_active + 1);
}

void vicii_catch_up_for_access(int cycles_ahead) {
  if (cycles_ahead > 0)
    vicii_catch_up_for_store();
  else
    vicii_catch_up_for_read();
}

// ---------------------------------------------------------------------------------------
// RAM stores under the chip

void vicii_store_ram_changed(void) { c64mem_vicii_store_ram = vicii.initialized ? vicii.phi2_ram : nullptr; }

namespace {

// The byte must land at its own cycle: fetch and draw events that lie before the store
// run first; a fetch starting exactly on the store's cycle already sees the new byte.
inline void ram_store_synced(uint16_t address, uint8_t value) {
  if (__builtin_expect(!vicii.initialized, 0)) {
    c64mem_ram[address] = value;
    return;
  }
  bool ran;
  do {
    ran = false;
    const cpu_clock_t m = maincpu_clock - static_cast<cpu_clock_t>(maincpu_rmw_active) - 1;
    if (m >= vicii.fetch_clock) {
      if (m == vicii.fetch_clock) vicii.phi2_ram[address] = value;
      if (vicii.fetch_step == VICII_CHECK_SPRITE_DMA) {
        vicii.store_clock = m;
        vicii.store_address = address;
        vicii.store_byte = value;
      }
      vicii_fetch_alarm_handler(maincpu_clock - vicii.fetch_clock, nullptr);
      vicii.store_clock = CLOCK_MAX;
      ran = true;
    }
    if (m >= vicii.draw_clock) {
      vicii_raster_draw_handler(0, nullptr);
      ran = true;
    }
  } while (ran);
  vicii.phi2_ram[address] = value;
}

// A store into the byte the idle state shows takes effect from the beam's column.
void idle_byte_stored(uint8_t value) {
  const int cycle = static_cast<int>(vicii_cycle_of(maincpu_clock));
  if (cycle < 16)
    vicii.idle_byte = value;
  else
    raster_add_int_change_foreground(&vicii.raster, cycle - 15, &vicii.idle_byte, value);
}

__attribute__((noinline)) void ram_store_with_events(uint16_t address, uint8_t value) {
  ram_store_synced(address, value);
}

}  // namespace

// Most stores have no fetch or draw event before them: the byte lands with no frame set up.
void vicii_ram_store(uint16_t address, uint8_t value) {
  const cpu_clock_t m = maincpu_clock - static_cast<cpu_clock_t>(maincpu_rmw_active) - 1;
  if (__builtin_expect(vicii.initialized && m < vicii.fetch_clock && m < vicii.draw_clock, 1)) {
    vicii.phi2_ram[address] = value;
    return;
  }
  ram_store_with_events(address, value);
}

void vicii_ram_store_idle(uint16_t address, uint8_t value) {
  const cpu_clock_t clock = maincpu_clock;  // events run below may steal cycles
  ram_store_synced(address, value);
  if ((address & 0x3fff) != 0x3fff) return;
  if (vicii.idle_byte_source == 1) idle_byte_stored(value);
  // Sprites that start at the right end of their first line show the byte as it was at
  // their fetch cycle, which may lie before this store.
  const raster_sprite_status_t *ss = vicii.raster.sprite_status;
  if (ss && (ss->visible_msk | ss->dma_msk | ss->new_dma_msk) && vicii.idle_store_log &&
      vicii.idle_store_count < VICII_IDLE_STORE_LOG_SIZE)
    vicii.idle_store_log[vicii.idle_store_count++] = {clock, value};
}

void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value) {
  ram_store_synced(address, value);
  if (vicii.idle_byte_source == 2 && (address & 0x3fff) == 0x39ff) idle_byte_stored(value);
}

// ---------------------------------------------------------------------------------------
// Memory view

namespace {

// A bank switch that lands on cycle 0 of a line already belongs to the new line.
void bank_changed() { vicii_draw_lines_to(maincpu_clock); }

void pointers_now() { vicii_update_memory_pointers(vicii_cycle_of(maincpu_clock)); }

}  // namespace

void vicii_cartridge_lines_changed(void) {
  if (vicii.initialized) pointers_now();
}

void vicii_set_vbank(int bank) {
  if (!vicii.initialized) {
    vicii.phi1_bank_base = vicii.phi2_bank_base = static_cast<unsigned int>(bank & 3) * 0x4000;
    return;
  }
  vicii_catch_up(maincpu_rmw_active + 1);
  bank_changed();
  vicii.phi1_bank_base = vicii.phi2_bank_base = static_cast<unsigned int>(bank & 3) * 0x4000;
  pointers_now();
}

void vicii_set_ram_base(uint8_t *ram) {
  if (vicii.initialized) vicii_catch_up(maincpu_rmw_active + 1);
  vicii.ram_base = vicii.phi1_ram = vicii.phi2_ram = ram;
  vicii_store_ram_changed();
  if (vicii.initialized) pointers_now();
}

void vicii_set_chargen_mask(unsigned int mask, unsigned int value) {
  vicii.phi1_charrom_mask = vicii.phi2_charrom_mask = mask & 0xffff;
  vicii.phi1_charrom_match = vicii.phi2_charrom_match = value & 0xffff;
  if (vicii.initialized) pointers_now();
}

// ---------------------------------------------------------------------------------------
// Light pen: latched once per frame

namespace {
// The pen counts the beam's position on the chip, not on our canvas: its X is taken
// with the normal border's width, whatever the border mode shows around the picture.
constexpr int light_pen_left_border = standard_pal.borders[0].left;
static_assert(standard_ntsc.borders[0].left == light_pen_left_border &&
              standard_ntsc_old.borders[0].left == light_pen_left_border);
}  // namespace

void vicii_trigger_light_pen(cpu_clock_t clock) {
  // A trigger at the end of a line comes after it: at the end of a frame the line-0 step
  // re-arms the pen first.
  if (vicii.initialized) vicii_draw_lines_to(clock);
  if (vicii.light_pen.triggered) return;
  vicii.light_pen.triggered = 1;
  int x = light_pen_left_border + 8 * static_cast<int>(vicii_cycle_of(clock)) - 136;
  if (x < 0) x += static_cast<int>(vicii.sprite_wrap_x);
  vicii.light_pen.x = x / 2 + 2;
  vicii.light_pen.y = static_cast<int>(vicii_line_of(clock));
  vicii_irq_lightpen_set(clock);
}

// ---------------------------------------------------------------------------------------
// Canvas

// Who looks at the picture sees every line that has ended.
canvas_t *vicii_get_canvas(void) {
  vicii_draw_due_lines();
  return vicii.raster.canvas;
}

void vicii_fill_screenshot(screenshot_t *screenshot) {
  vicii_draw_due_lines();
  raster_fill_screenshot(&vicii.raster, screenshot);
}
