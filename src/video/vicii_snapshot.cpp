// Snapshot module "VIC-II", first stage: the registers, the interrupt latch, the compare
// line and the light pen, with every clock and the raster state rebuilt from them and the
// main clock. The full module of the chip (fetched row, counters, sprites) replaces it
// under a higher major version.
#include "video/vicii.hpp"

#include <cstring>

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/snapshot.hpp"
#include "video/vicii_types.hpp"

namespace {

// Saves the VIC-II as registers, interrupt latch, compare line, light pen and last read byte, and
// restores it from them. A restore begins with vicii_snapshot_prepare, which sets the chip's
// clocks aside and disarms its alarms. vicii_snapshot_read then either accepts a whole module or
// leaves through refuse, which brings those clocks back. Registers change only after the module is
// read and checked; the raster state and clocks are then worked out again from maincpu_clock.
constexpr uint8_t snap_major = 0;
constexpr uint8_t snap_minor = 1;

// Raster state and clocks that follow from the registers and the main clock.
void rebuild_from_registers() {
  raster_t &r = vicii.raster;
  const int *regs = vicii.regs;
  const cpu_clock_t clock = maincpu_clock;
  const unsigned int line = vicii_line_of(clock);
  const cpu_clock_t line_start = clock - vicii_cycle_of(clock);

  r.xscroll = regs[0x16] & 7;
  r.yscroll = regs[0x11] & 7;
  r.current_line = line;
  r.border_color = regs[0x20];
  r.background_color = regs[0x21];
  for (int i = 0; i < 3; i++) vicii.ecm_background_colours[i] = regs[0x22 + i];
  r.display_disabled = (regs[0x11] & 0x10) ? 0 : 1;
  r.window_y_start = (regs[0x11] & 0x08) ? VICII_25ROW_START_LINE : VICII_24ROW_START_LINE;
  r.window_y_stop = (regs[0x11] & 0x08) ? VICII_25ROW_STOP_LINE : VICII_24ROW_STOP_LINE;
  const int L = vicii.screen_leftborderwidth;
  // With bit 3 of register 0x16 clear the window loses 7 pixels on the left and 9 on the right.
  // For a left border of 32 it runs from 39 to 343, 304 pixels, instead of from 32 to 352.
  r.window_x_start = (regs[0x16] & 0x08) ? L : L + 7;
  r.window_x_stop = (regs[0x16] & 0x08) ? L + 320 : L + 311;
  vicii_sprites_restore(r.sprite_status ? r.sprite_status->new_dma_msk : 0);

  vicii.video_mode = -1;
  vicii_update_video_mode(0);
  vicii_update_memory_pointers(0);
  r.scroll_gap_colour = vicii.black_outer_background ? 0 : r.background_color;

  vicii.draw_clock = line_start + vicii.draw_cycle;
  vicii.last_line_clock = vicii.draw_clock - vicii.cycles_per_line;
  alarm_set(vicii.draw_alarm, vicii.draw_clock);
  vicii.fetch_step = VICII_FETCH_MATRIX;
  const cpu_clock_t this_fetch = line_start + VICII_FETCH_CYCLE;
  // The fetch of the current line is still due if its cycle has not passed, the exact cycle
  // included, and the line lies in the DMA range. Otherwise the search for the next matrix fetch
  // starts from this line's fetch clock.
  const bool fetch_ahead = clock <= this_fetch && line >= VICII_FIRST_DMA_LINE && line <= VICII_LAST_DMA_LINE;
  vicii.fetch_clock = fetch_ahead ? this_fetch : vicii_next_matrix_clock(this_fetch);
  vicii.matrix_fetch_stage = clock > this_fetch ? 1 : 0;
  alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  vicii.store_clock = CLOCK_MAX;
  raster_force_repaint(&r);
}

// The clocks as they were before a read: a refused module puts the chip back on them.
struct kept_clocks_t {
  int valid;
  cpu_clock_t fetch, draw, compare;
};
kept_clocks_t kept = {};

// Shared exit of a failed read. It is given null when no module is open, either because none was
// found or because it is already finished, so a module is not finished twice. Clocks at CLOCK_MAX
// have no event pending and their alarms stay unset.
int refuse(snapshot_module_handle_t *m) {
  if (m) snapshot_module_finish(m);
  if (kept.valid) {
    vicii.fetch_clock = kept.fetch;
    vicii.draw_clock = kept.draw;
    vicii.raster_compare_clock = kept.compare;
    kept.valid = 0;
  }
  if (vicii.fetch_clock != CLOCK_MAX) alarm_set(vicii.fetch_alarm, vicii.fetch_clock);
  if (vicii.draw_clock != CLOCK_MAX) alarm_set(vicii.draw_alarm, vicii.draw_clock);
  if (vicii.raster_compare_clock != CLOCK_MAX) alarm_set(vicii.compare_alarm, vicii.raster_compare_clock);
  return -1;
}

}  // namespace

void vicii_snapshot_prepare(void) {
  if (!vicii.initialized) return;
  // The clocks must be copied before the next line overwrites them. A second prepare with no read
  // in between would keep CLOCK_MAX in place of the real clocks.
  kept = {1, vicii.fetch_clock, vicii.draw_clock, vicii.raster_compare_clock};
  vicii.fetch_clock = vicii.draw_clock = vicii.raster_compare_clock = CLOCK_MAX;
  alarm_unset(vicii.fetch_alarm);
  alarm_unset(vicii.draw_alarm);
  alarm_unset(vicii.compare_alarm);
}

int vicii_snapshot_write(snapshot_file_t *s) {
  snapshot_module_handle_t *m = snapshot_module_new(s, "VIC-II", snap_major, snap_minor);
  if (m == nullptr) return -1;
  uint8_t regs[64];
  // The chip holds its registers as int, while the module stores one byte for each.
  for (int i = 0; i < 64; i++) regs[i] = static_cast<uint8_t>(vicii.regs[i]);
  if (snapshot_module_put_bytes(m, regs, sizeof regs) < 0 ||
      snapshot_module_put_byte(m, static_cast<uint8_t>(vicii.irq_status)) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vicii.raster_compare_line)) < 0 ||
      snapshot_module_put_byte(m, static_cast<uint8_t>(vicii.light_pen.triggered)) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vicii.light_pen.x)) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vicii.light_pen.y)) < 0 ||
      snapshot_module_put_byte(m, vicii.last_read_byte) < 0) {
    snapshot_module_finish(m);
    return -1;
  }
  return snapshot_module_finish(m);
}

int vicii_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "VIC-II", &major, &minor);
  if (m == nullptr) return refuse(nullptr);
  // Both numbers must match, so raising even the minor version makes existing snapshots
  // unreadable.
  if (major != snap_major || minor != snap_minor) {
    log_error(vicii.log, "Snapshot module version (%d.%d) not valid: expecting %d.%d.", major, minor, snap_major,
              snap_minor);
    return refuse(m);
  }
  uint8_t regs[64], irq = 0, triggered = 0, last = 0;
  uint16_t line = 0, lx = 0, ly = 0;
  // Fields come in the order vicii_snapshot_write puts them. A compare line above 9 bits or a
  // latch with any of bits 4 to 6 set is refused: 0x81 passes, 0x91 does not.
  if (snapshot_module_get_bytes(m, regs, sizeof regs) < 0 || snapshot_module_get_byte(m, &irq) < 0 ||
      snapshot_module_get_word(m, &line) < 0 || snapshot_module_get_byte(m, &triggered) < 0 ||
      snapshot_module_get_word(m, &lx) < 0 || snapshot_module_get_word(m, &ly) < 0 ||
      snapshot_module_get_byte(m, &last) < 0 || line > 0x1ff || (irq & 0x70))
    return refuse(m);
  if (snapshot_module_finish(m) < 0) return refuse(nullptr);
  // From here on the read cannot fail, so the kept clocks are dropped and new ones are calculated.
  kept.valid = 0;
  // Everything is read: only now does the chip change.
  for (int i = 0; i < 64; i++) vicii.regs[i] = regs[i];
  vicii.regs[0x1a] &= 0x0f;
  for (int r = 0x20; r <= 0x2e; r++) vicii.regs[r] &= 0x0f;
  vicii.irq_status = irq & 0x0f;
  vicii.light_pen = {triggered ? 1 : 0, lx & 0xff, ly & 0x1ff};
  vicii.last_read_byte = last;
  rebuild_from_registers();
  vicii.raster_compare_clock = CLOCK_MAX;
  vicii_irq_set_raster_line(line);
  // Bit 7 was masked off above and is derived again: latch 0x01 with mask 0x01 gives 0x81, with
  // mask 0x02 it stays 0x01.
  if (vicii.irq_status & vicii.regs[0x1a]) vicii.irq_status |= 0x80;
  interrupt_restore_irq(maincpu_interrupts, vicii.irq_source_number, (vicii.irq_status & 0x80) ? 1 : 0);
  return 0;
}
