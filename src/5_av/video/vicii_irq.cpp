// VIC-II interrupts: the latch ($D019), the mask ($D01A) and the IRQ line of the source
// "VICII", and the raster compare interrupt with its alarm `VicIIRasterIrq`.
#include "video/vicii.hpp"

#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "video/vicii_types.hpp"

namespace {

cpu_clock_t frame_cycles() { return static_cast<cpu_clock_t>(vicii.screen_height) * vicii.cycles_per_line; }

bool compare_in_frame() {
  return vicii.raster_compare_clock != CLOCK_MAX && vicii.raster_compare_line < vicii.screen_height;
}

void set_line_at(cpu_clock_t clock) {
  if (vicii.irq_status & vicii.regs[0x1a] & 0x0f) {
    vicii.irq_status |= 0x80;
    interrupt_set_irq(maincpu_interrupts, vicii.irq_source_number, 1, clock);
  } else {
    vicii.irq_status &= 0x7f;
    interrupt_set_irq(maincpu_interrupts, vicii.irq_source_number, 0, clock);
  }
}

}  // namespace

void vicii_irq_init(void) {
  vicii.irq_source_number = interrupt_register_source(maincpu_interrupts, "VICII");
  vicii.compare_alarm = alarm_new(maincpu_alarms, "VicIIRasterIrq", vicii_raster_irq_alarm_handler, nullptr);
}

void vicii_irq_set_line(void) { set_line_at(maincpu_clock); }

void vicii_irq_raster_set(cpu_clock_t clock) {
  vicii.irq_status |= 0x01;
  set_line_at(clock);
}

void vicii_irq_raster_clear(cpu_clock_t clock) {
  vicii.irq_status &= ~0x01;
  set_line_at(clock);
}

void vicii_irq_sbcoll_set(void) {
  vicii.irq_status |= 0x02;
  vicii_irq_set_line();
}

void vicii_irq_sbcoll_clear(void) {
  vicii.irq_status &= ~0x02;
  vicii_irq_set_line();
}

void vicii_irq_sscoll_set(void) {
  vicii.irq_status |= 0x04;
  vicii_irq_set_line();
}

void vicii_irq_sscoll_clear(void) {
  vicii.irq_status &= ~0x04;
  vicii_irq_set_line();
}

void vicii_irq_lightpen_set(cpu_clock_t clock) {
  vicii.irq_status |= 0x08;
  set_line_at(clock);
}

void vicii_irq_lightpen_clear(cpu_clock_t clock) {
  vicii.irq_status &= ~0x08;
  set_line_at(clock);
}

void vicii_irq_set_raster_line(unsigned int line) {
  if (line == vicii.raster_compare_line && vicii.raster_compare_clock != CLOCK_MAX) return;
  if (line < vicii.screen_height) {
    const cpu_clock_t f = maincpu_clock / vicii.cycles_per_line;
    const unsigned int l = static_cast<unsigned int>(f % vicii.screen_height);
    cpu_clock_t clock = (f + line - l) * vicii.cycles_per_line;
    // The interrupt of line 0 comes one cycle late, so at cycle 0 of line 0 it is still
    // to come in this frame.
    if (line == 0) clock += 1;
    if (clock <= maincpu_clock) clock += frame_cycles();
    vicii.raster_compare_clock = clock;
    alarm_set(vicii.compare_alarm, clock);
  } else {
    vicii.raster_compare_clock = CLOCK_MAX;
    alarm_unset(vicii.compare_alarm);
  }
  vicii.raster_compare_line = line;
}

void vicii_irq_next_frame(void) {
  vicii.raster_compare_clock += frame_cycles();
  alarm_set(vicii.compare_alarm, vicii.raster_compare_clock);
}

void vicii_raster_irq_alarm_handler(cpu_clock_t, void *) {
  // Raised at the clock it was due, however late the alarm ran.
  vicii_irq_raster_set(vicii.raster_compare_clock);
  vicii_irq_next_frame();
}

void vicii_irq_check_state(uint8_t value, int high) {
  const unsigned int old = vicii.raster_compare_line;
  const unsigned int n = high ? ((old & 0xff) | ((value & 0x80u) << 1)) : ((old & 0x100) | value);
  if (n == old) return;
  const unsigned int l = vicii_line_of(maincpu_clock);
  vicii_irq_set_raster_line(n);
  if (!(vicii.regs[0x1a] & 1)) return;
  bool raise = false;
  if (maincpu_rmw_active) {
    // The first store of the instruction wrote the old value back, a cycle earlier.
    const unsigned int c = vicii_cycle_of(maincpu_clock);
    const unsigned int p = l == 0 ? vicii.screen_height - 1 : l - 1;
    if (high) {
      if (c == 0 && (l & 0xff) == 0)
        raise = p != old && (p & 0xff) == (old & 0xff);
      else
        raise = l != old && (l & 0xff) == (old & 0xff);
    } else if (c == 0) {
      raise = p != old && (p & 0x100) == (old & 0x100);
    } else {
      raise = l != old && (l & 0x100) == (old & 0x100);
    }
  }
  if (n == l && l != old) raise = true;
  if (raise) vicii_irq_raster_set(maincpu_clock);
}

uint8_t vicii_irq_read_status(void) {
  // The raster event may be due but not yet run: its flag shows already.
  if (vicii_line_of(maincpu_clock) == vicii.raster_compare_line && vicii.raster_compare_clock != CLOCK_MAX &&
      maincpu_clock >= vicii.raster_compare_clock)
    return static_cast<uint8_t>(vicii.irq_status | ((vicii.regs[0x1a] & 1) ? 0xf1 : 0x71));
  return static_cast<uint8_t>(vicii.irq_status | 0x70);
}

void vicii_irq_acknowledge(uint8_t value) {
  if (maincpu_rmw_active) {
    // A read-modify-write acknowledges exactly the flags it read.
    vicii.irq_status &= ~(0x80 | (vicii.last_read_byte & 0x0f));
    if (maincpu_clock - 1 > vicii.raster_compare_clock && compare_in_frame()) vicii_irq_next_frame();
  }
  if ((value & 1) && maincpu_clock > vicii.raster_compare_clock && compare_in_frame()) vicii_irq_next_frame();
  vicii.irq_status &= ~(0x80 | (value & 0x0f));
  vicii_irq_set_line();
}
