// Snapshot module "VIC-II" 1.1: the fetched row, colour RAM, counters, latches, sprite
// counters and the pending fetch event, with every clock and the raster state rebuilt
// from them and the main clock. The reader checks every value against what the chip can
// hold and changes nothing until the whole body is read.
#include "video/vicii.hpp"

#include <cstring>

#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "base/log.hpp"
#include "core/snapshot.hpp"
#include "core/snapshot_io.hpp"
#include "video/vicii_types.hpp"

namespace {

constexpr uint8_t snap_major = 1;
constexpr uint8_t snap_minor = 1;

// The body as stored.
struct body_t {
  uint8_t bad_lines_enabled, bad_line, blanking_on;
  uint8_t colour_row[40];
  uint8_t color_ram[C64_COLOR_RAM_SIZE];
  uint8_t idle_state, lp_triggered, lp_x, lp_y;
  uint8_t matrix_row[40];
  uint8_t new_dma_msk;
  uint32_t phi1_distance;
  uint8_t cycle;
  uint16_t line;
  uint8_t regs[64];
  uint8_t sb_latch, dma_msk, ss_latch;
  uint16_t phi1_bank_base, video_counter;
  uint8_t video_counter_step;
  uint16_t video_counter_base;
  uint8_t irq_status;
  uint8_t sprite[8][3];
  uint32_t fetch_distance;
  uint8_t fetch_step;
  uint32_t phi2_distance;
  uint16_t phi2_bank_base;
};

// The clocks as they were before a read: a refused module puts the chip back on them.
struct kept_clocks_t {
  int valid;
  cpu_clock_t fetch, draw, compare;
};
kept_clocks_t kept = {};

int refuse(snapshot_module_handle_t *m) {
  if (m) snapshot_module_finish(m);
  if (kept.valid) {
    vicii.fetch_clock = kept.fetch;
    vicii.draw_clock = kept.draw;
    vicii.raster_compare_clock = kept.compare;
    kept.valid = 0;
  }
  if (vicii.fetch_clock != CLOCK_MAX) alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  vicii.draw_alarm_clock = vicii.draw_clock;
  vicii.fetch_alarm_clock = vicii.fetch_clock;
  if (vicii.draw_clock != CLOCK_MAX) alarm_set(vicii.draw_alarm, vicii.draw_clock);
  if (vicii.raster_compare_clock != CLOCK_MAX) alarm_set(vicii.compare_alarm, vicii.raster_compare_clock);
  return -1;
}

uint32_t distance_of(const uint8_t *block) {
  return static_cast<uint32_t>(block - vicii.ram_base);
}

bool bank_ok(uint16_t base) { return (base & 0x3fff) == 0; }

// Where the beam stood when the module was written must be where it stands now: the
// clocks are rebuilt from the main clock, so a body from another raster position is
// refused before the rest is read.
bool position_matches(const body_t &b) {
  const uint8_t cycle = static_cast<uint8_t>(vicii_cycle_of(maincpu_clock));
  const uint16_t line = static_cast<uint16_t>(vicii_line_of(maincpu_clock));
  if (b.cycle != cycle) {
    log_error(vicii.log, "Not matching raster cycle (%d) in snapshot; should be %d.", b.cycle, cycle);
    return false;
  }
  if (b.line != line) {
    log_error(vicii.log, "VIC-II: Not matching raster line (%d) in snapshot; should be %d.", b.line, line);
    return false;
  }
  return true;
}

// The module's fields, for writing and reading alike.
template <class IO>
void body_fields(IO &io, body_t &b) {
  io.byte(b.bad_lines_enabled);
  io.byte(b.bad_line);
  io.byte(b.blanking_on);
  io.bytes(b.colour_row, 40);
  io.bytes(b.color_ram, C64_COLOR_RAM_SIZE);
  io.byte(b.idle_state);
  io.byte(b.lp_triggered);
  io.byte(b.lp_x);
  io.byte(b.lp_y);
  io.bytes(b.matrix_row, 40);
  io.byte(b.new_dma_msk);
  io.dword(b.phi1_distance);
  io.byte(b.cycle);
  io.word(b.line);
  if constexpr (IO::reading) {
    if (!io.ok()) return;
    if (!position_matches(b)) {
      io.fail();
      return;
    }
  }
  io.bytes(b.regs, 64);
  io.byte(b.sb_latch);
  io.byte(b.dma_msk);
  io.byte(b.ss_latch);
  io.word(b.phi1_bank_base);
  io.word(b.video_counter);
  io.byte(b.video_counter_step);
  io.word(b.video_counter_base);
  io.byte(b.irq_status);
  io.bytes(&b.sprite[0][0], 24);
  io.dword(b.fetch_distance);
  io.byte(b.fetch_step);
  // 1.0 has one memory view for both phases.
  if (io.minor >= 1) {
    io.dword(b.phi2_distance);
    io.word(b.phi2_bank_base);
  } else {
    b.phi2_distance = b.phi1_distance;
    b.phi2_bank_base = b.phi1_bank_base;
  }
}

// Every value within what the chip can hold. Only the computer's own RAM is a block the
// chip may be given here, so both distances must be 0.
bool body_valid(const body_t &b) {
  if (b.bad_lines_enabled > 1 || b.bad_line > 1 || b.blanking_on > 1 || b.idle_state > 1 || b.lp_triggered > 1)
    return false;
  if (b.phi1_distance != 0 || b.phi2_distance != 0) return false;
  if (!bank_ok(b.phi1_bank_base) || !bank_ok(b.phi2_bank_base)) return false;
  if (b.video_counter > 0x3ff || b.video_counter_base > 0x3ff || b.video_counter_step > 40) return false;
  if (b.irq_status & 0x70) return false;
  for (const auto &s : b.sprite)
    if (s[0] > 63 || s[2] > 1) return false;
  if (b.fetch_step > VICII_FETCH_SPRITE) return false;
  // The pending fetch event lies at most a frame and a line ahead (the matrix event of
  // the first DMA line of the next frame, when no sprite is busy).
  if (b.fetch_distance > (vicii.screen_height + 1) * vicii.cycles_per_line) return false;
  return true;
}

// The sprite fetch list that a pending sprite fetch event belongs to: the list started by
// the DMA check of the previous line or, once the beam has passed this line's check, of
// this one, whichever has an entry starting at the event; the event resumes that entry.
// Counting the entries that fit into the previous line instead would take a group still
// pending in the line of its own check (sprites 0 and 3 at cycle 59) as done. -1 when no
// list has such an entry (the body is refused).
int sprite_fetch_state(const body_t &b, cpu_clock_t line_start, cpu_clock_t fetch_clock, cpu_clock_t *base,
                       int *step) {
  const cpu_clock_t this_check = line_start + vicii.sprite_fetch_cycle;
  const bool has_previous = this_check >= vicii.cycles_per_line;
  *base = has_previous ? this_check - vicii.cycles_per_line : 0;
  *step = vicii_sprites_fetch_entries_in_line(b.new_dma_msk);
  if (b.fetch_step != VICII_FETCH_SPRITE) return 0;
  int k = has_previous ? vicii_sprites_fetch_entry_at(b.new_dma_msk, *base, fetch_clock) : -1;
  if (k < 0 && maincpu_clock >= this_check) {
    *base = this_check;
    k = vicii_sprites_fetch_entry_at(b.new_dma_msk, *base, fetch_clock);
  }
  if (k < 0) return -1;
  *step = k;
  return 0;
}

void commit(const body_t &b, cpu_clock_t sprite_base, int sprite_step) {
  raster_t &r = vicii.raster;
  raster_sprite_status_t *ss = r.sprite_status;
  const cpu_clock_t clock = maincpu_clock;
  const unsigned int line = vicii_line_of(clock);
  const cpu_clock_t line_start = clock - vicii_cycle_of(clock);
  raster_changes_t *ch = r.changes;

  // What the chip had queued for its line and the next belongs to the state being
  // replaced, as do a sprite's mid-line position and shifts: dropped, so that only the
  // restored values reach the picture.
  raster_changes_clear(ch);
  if (ss)
    for (int n = 0; n < 8; n++) {
      raster_sprite_t &s = ss->sprites[n];
      s.x = s.x_shift = s.x_shift_total = s.mc_phase = 0;
    }

  vicii.bad_lines_enabled = b.bad_lines_enabled;
  vicii.bad_line = b.bad_line;
  r.blanking_on = b.blanking_on;
  std::memcpy(vicii.colour_row, b.colour_row, 40);
  vicii.idle_state = b.idle_state;
  vicii.light_pen = {b.lp_triggered, b.lp_x, b.lp_y};
  std::memcpy(vicii.matrix_row, b.matrix_row, 40);
  if (ss) ss->new_dma_msk = b.new_dma_msk;
  c64mem_color_ram_copy_in(b.color_ram);

  for (int i = 0; i < 64; i++) vicii.regs[i] = b.regs[i];
  vicii.sb_collision_latch = b.sb_latch;
  if (ss) ss->dma_msk = b.dma_msk;
  vicii.ss_collision_latch = b.ss_latch;
  vicii.video_counter = b.video_counter;
  vicii.video_counter_step = b.video_counter_step;
  vicii.video_counter_base = b.video_counter_base;
  vicii.irq_status = b.irq_status;
  if (ss)
    for (int n = 0; n < 8; n++) {
      ss->sprites[n].sprite_data_counter = b.sprite[n][0];
      // Steps below zero come from switching the Y expansion off mid-line.
      ss->sprites[n].sprite_data_step = static_cast<int8_t>(b.sprite[n][1]);
      ss->sprites[n].y_expand_toggle = b.sprite[n][2];
    }

  vicii.raster_compare_clock = CLOCK_MAX;
  vicii_irq_set_raster_line(static_cast<unsigned int>(((b.regs[0x11] & 0x80) << 1) | b.regs[0x12]));

  vicii.phi1_ram = vicii.phi2_ram = vicii.ram_base;
  vicii_store_ram_changed();
  vicii.phi1_bank_base = vicii.phi2_bank_base = b.phi1_bank_base;
  vicii_update_memory_pointers(vicii_cycle_of(clock));

  vicii_sprites_restore(b.new_dma_msk);
  vicii.sprite_fetch_mask = b.new_dma_msk;
  vicii.sprite_fetch_clock = sprite_base;
  vicii.sprite_fetch_step = sprite_step;

  r.xscroll = b.regs[0x16] & 7;
  r.yscroll = b.regs[0x11] & 7;
  r.current_line = line;
  r.border_color = b.regs[0x20] & 0x0f;
  r.background_color = b.regs[0x21] & 0x0f;
  for (int i = 0; i < 3; i++) vicii.ecm_background_colours[i] = b.regs[0x22 + i] & 0x0f;
  r.display_disabled = (b.regs[0x11] & 0x10) ? 0 : 1;
  r.window_y_start = (b.regs[0x11] & 0x08) ? VICII_25ROW_START_LINE : VICII_24ROW_START_LINE;
  r.window_y_stop = (b.regs[0x11] & 0x08) ? VICII_25ROW_STOP_LINE : VICII_24ROW_STOP_LINE;
  const int L = vicii.screen_leftborderwidth;
  r.window_x_start = (b.regs[0x16] & 0x08) ? L : L + 7;
  r.window_x_stop = (b.regs[0x16] & 0x08) ? L + 320 : L + 311;

  // The line's matrix event is behind once the beam has passed it.
  vicii.matrix_fetch_stage = clock > line_start + VICII_FETCH_CYCLE ? 1 : 0;
  // The mode and what follows from it (the x-scroll gap and idle colours, the black outer
  // background, where the background comes from) from the restored registers alone, never
  // from the mode the chip had before.
  vicii.video_mode = -1;
  vicii_update_video_mode(vicii_cycle_of(clock));

  vicii.draw_clock = line_start + vicii.draw_cycle;
  vicii.last_line_clock = vicii.draw_clock - vicii.cycles_per_line;
  vicii.draw_alarm_clock = vicii.draw_clock;
  alarm_set(vicii.draw_alarm, vicii.draw_clock);
  vicii.fetch_clock = clock + b.fetch_distance;
  vicii.fetch_step = b.fetch_step;
  vicii.fetch_alarm_clock = vicii.fetch_clock;
  alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  vicii.store_clock = CLOCK_MAX;
  if (b.irq_status & 0x80) interrupt_restore_irq(maincpu_interrupts, vicii.irq_source_number, 1);

  vicii.phi2_ram = vicii.ram_base;
  vicii_store_ram_changed();
  vicii.phi2_bank_base = b.phi2_bank_base;
  vicii_update_memory_pointers(vicii_cycle_of(clock));

  // What the restore itself queued holds for the whole of this line: it takes effect now.
  raster_changes_apply_all(&ch->background);
  raster_changes_apply_all(&ch->foreground);
  raster_changes_apply_all(&ch->sprites);
  raster_changes_apply_all(&ch->border);
  raster_changes_apply_all(&ch->next_line);
  ch->have_on_this_line = 0;
  raster_force_repaint(&r);
}

}  // namespace

void vicii_snapshot_prepare(void) {
  if (!vicii.initialized) return;
  vicii_draw_due_lines();
  kept = {1, vicii.fetch_clock, vicii.draw_clock, vicii.raster_compare_clock};
  vicii.fetch_clock = vicii.draw_clock = vicii.raster_compare_clock = CLOCK_MAX;
  alarm_unset(vicii.fetch_alarm);
  alarm_unset(vicii.draw_alarm);
  alarm_unset(vicii.compare_alarm);
}

int vicii_snapshot_write(snapshot_file_t *s) {
  vicii_draw_due_lines();
  const raster_t &r = vicii.raster;
  const raster_sprite_status_t *ss = r.sprite_status;
  const cpu_clock_t clock = maincpu_clock;
  const auto b8 = [](int v) { return static_cast<uint8_t>(v); };
  const auto w16 = [](unsigned int v) { return static_cast<uint16_t>(v); };
  static body_t b;
  b = {};
  b.bad_lines_enabled = b8(vicii.bad_lines_enabled);
  b.bad_line = b8(vicii.bad_line);
  b.blanking_on = b8(r.blanking_on);
  std::memcpy(b.colour_row, vicii.colour_row, 40);
  c64mem_color_ram_copy_out(b.color_ram);
  b.idle_state = b8(vicii.idle_state);
  b.lp_triggered = b8(vicii.light_pen.triggered);
  b.lp_x = b8(vicii.light_pen.x);
  b.lp_y = b8(vicii.light_pen.y);
  std::memcpy(b.matrix_row, vicii.matrix_row, 40);
  b.new_dma_msk = ss ? ss->new_dma_msk : 0;
  b.phi1_distance = distance_of(vicii.phi1_ram);
  b.cycle = b8(static_cast<int>(vicii_cycle_of(clock)));
  b.line = w16(vicii_line_of(clock));
  for (int i = 0; i < 64; i++) b.regs[i] = static_cast<uint8_t>(vicii.regs[i]);
  b.sb_latch = vicii.sb_collision_latch;
  b.dma_msk = ss ? ss->dma_msk : 0;
  b.ss_latch = vicii.ss_collision_latch;
  b.phi1_bank_base = w16(vicii.phi1_bank_base);
  b.video_counter = w16(vicii.video_counter);
  b.video_counter_step = b8(static_cast<int>(vicii.video_counter_step));
  b.video_counter_base = w16(vicii.video_counter_base);
  b.irq_status = b8(vicii.irq_status);
  if (ss)
    for (int n = 0; n < 8; n++) {
      b.sprite[n][0] = static_cast<uint8_t>(ss->sprites[n].sprite_data_counter);
      b.sprite[n][1] = static_cast<uint8_t>(ss->sprites[n].sprite_data_step);
      b.sprite[n][2] = static_cast<uint8_t>(ss->sprites[n].y_expand_toggle);
    }
  b.fetch_distance = static_cast<uint32_t>(vicii.fetch_clock - clock);
  b.fetch_step = b8(vicii.fetch_step);
  b.phi2_distance = distance_of(vicii.phi2_ram);
  b.phi2_bank_base = w16(vicii.phi2_bank_base);
  return snapshot_write_module(s, "VIC-II", snap_major, snap_minor,
                               [&](snapshot_writer_t &io) { body_fields(io, b); });
}

int vicii_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "VIC-II", &major, &minor);
  if (m == nullptr) return refuse(nullptr);
  if (major != snap_major || minor > snap_minor) {
    if (major > snap_major || minor > snap_minor)
      log_error(vicii.log, "Snapshot module version (%d.%d) newer than %d.%d.", major, minor, snap_major, snap_minor);
    return refuse(m);
  }
  static body_t b;
  b = {};
  snapshot_reader_t io(m, major, minor);
  body_fields(io, b);
  if (!io.ok() || !body_valid(b)) return refuse(m);
  const cpu_clock_t line_start = maincpu_clock - vicii_cycle_of(maincpu_clock);
  const cpu_clock_t fetch_clock = maincpu_clock + b.fetch_distance;
  cpu_clock_t sprite_base = 0;
  int sprite_step = 0;
  if (sprite_fetch_state(b, line_start, fetch_clock, &sprite_base, &sprite_step) < 0) return refuse(m);
  if (snapshot_module_finish(m) < 0) return refuse(nullptr);
  kept.valid = 0;
  commit(b, sprite_base, sprite_step);
  return 0;
}
