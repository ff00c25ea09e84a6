/*
 * Models the VIC-II's registers, raster position, interrupts and light pen without drawing a
 * picture. Line and cycle are not stored but divided out of the main clock when needed. The
 * compare alarm latches the raster interrupt, and the frame alarm ends the light pen's hold and
 * calls the frame hook. Register stores move the compare line or change the latch and mask, and
 * set_irq_line passes the result to the CPU. vicii_init creates the alarms, and vicii_set_ram_base
 * must come before any RAM store.
 */
#include "video/vicii_stub.hpp"

#include <cstring>

#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/log.hpp"
#include "core/snapshot.hpp"

namespace {

// Largest clock value, meaning that no compare is pending. Test for it before doing arithmetic,
// since adding a frame would wrap it round to a small clock.
constexpr cpu_clock_t clock_never = ~static_cast<cpu_clock_t>(0);

struct vicii_stub_t {
  int initialized;
  uint8_t regs[64];
  uint8_t irq_status;            // $D019: bits 0-3 latched, bit 7 line active
  unsigned int compare_line;     // 9 bits
  cpu_clock_t compare_clock;     // clock_never when the line lies outside the frame
  uint8_t last_read_byte;
  int light_pen_triggered;
  unsigned int light_pen_x, light_pen_y;
  cpu_clock_t frame_clock;       // next line 0 cycle 0
  unsigned int cycles_per_line, lines_per_frame;
  unsigned int left_border, sprite_wrap;
  int vbank;
  // Borrowed through vicii_set_ram_base; vicii_shutdown does not free it.
  uint8_t *ram;
  int irq_source;
  alarm_t *compare_alarm;
  alarm_t *frame_alarm;
  void (*frame_hook)(void);
  log_channel_t log;
};

vicii_stub_t vic = {};

cpu_clock_t cycles_per_frame() { return static_cast<cpu_clock_t>(vic.cycles_per_line) * vic.lines_per_frame; }

// Derives bit 7 from latch and mask and drives the CPU line to match, so it must follow each
// change to either. The clock is the time at which the change took place.
void set_irq_line(cpu_clock_t clock) {
  if (vic.irq_status & vic.regs[0x1a] & 0x0f) {
    vic.irq_status |= 0x80;
    interrupt_set_irq(maincpu_interrupts, vic.irq_source, 1, clock);
  } else {
    vic.irq_status &= 0x7f;
    interrupt_set_irq(maincpu_interrupts, vic.irq_source, 0, clock);
  }
}

void set_compare_line(unsigned int n) {
  // Storing the same line again leaves the pending alarm alone, unless the clock was set to
  // clock_never to force a new calculation.
  if (n == vic.compare_line && vic.compare_clock != clock_never) return;
  if (n < vic.lines_per_frame) {
    cpu_clock_t f = maincpu_clock / vic.cycles_per_line;
    unsigned int l = f % vic.lines_per_frame;
    cpu_clock_t c = (f + n - l) * vic.cycles_per_line;
    if (n == 0) c += 1;  // the line-0 interrupt comes at cycle 1
    if (n <= l) c += cycles_per_frame();
    vic.compare_clock = c;
    alarm_set(vic.compare_alarm, c);
  } else {
    vic.compare_clock = clock_never;
    alarm_unset(vic.compare_alarm);
  }
  // Kept even when the line lies outside the frame, because a later store to $D011 or $D012
  // replaces just its own part of the 9 bits.
  vic.compare_line = n;
}

void next_compare_frame() {
  vic.compare_clock += cycles_per_frame();
  alarm_set(vic.compare_alarm, vic.compare_clock);
}

// Reports the interrupt at compare_clock, the time it was due, even if the alarm is served late.
// That must happen before next_compare_frame moves the clock on.
void compare_alarm_handler(cpu_clock_t offset, void *data) {
  (void)offset;
  (void)data;
  vic.irq_status |= 0x01;
  set_irq_line(vic.compare_clock);
  next_compare_frame();
}

void frame_alarm_handler(cpu_clock_t offset, void *data) {
  (void)offset;
  (void)data;
  vic.light_pen_triggered = 0;
  // Counting from the previous frame clock, not from the main clock, keeps a late alarm from
  // shifting later frames.
  vic.frame_clock += cycles_per_frame();
  alarm_set(vic.frame_alarm, vic.frame_clock);
  // The hook may lower the main clock (clock guard); our clocks follow through the guard.
  if (vic.frame_hook) vic.frame_hook();
}


// Raster line as a register read reports it: at cycle 0 of line 0 still the last line.
unsigned int read_line() {
  cpu_clock_t clock = maincpu_clock;
  unsigned int line = vicii_raster_line(clock);
  if (line == 0 && vicii_raster_cycle(clock) == 0) line = vic.lines_per_frame - 1;
  return line;
}

uint8_t read_d019() {
  // Covers the gap in which the compare clock is reached but its alarm has not run yet: bit 0
  // already reads as set, and bit 7 too if the raster interrupt is enabled. Once the alarm has
  // run, compare_clock lies in the next frame and the latch itself answers.
  if (read_line() == vic.compare_line && vic.compare_clock != clock_never && maincpu_clock >= vic.compare_clock)
    return vic.irq_status | ((vic.regs[0x1a] & 1) ? 0xf1 : 0x71);
  return vic.irq_status | 0x70;
}

uint8_t register_value(unsigned int reg) {
  switch (reg) {
    case 0x11: return static_cast<uint8_t>((vic.regs[0x11] & 0x7f) | ((read_line() & 0x100) >> 1));
    case 0x12: return static_cast<uint8_t>(read_line() & 0xff);
    case 0x13: return static_cast<uint8_t>(vic.light_pen_x);
    case 0x14: return static_cast<uint8_t>(vic.light_pen_y);
    case 0x16: return vic.regs[reg] | 0xc0;
    case 0x18: return vic.regs[reg] | 0x01;
    case 0x19: return read_d019();
    case 0x1a: return vic.regs[reg] | 0xf0;
    case 0x1e:
    case 0x1f: return 0;
    default:
      if (reg >= 0x20 && reg <= 0x2e) return vic.regs[reg] | 0xf0;
      if (reg >= 0x2f) return 0xff;
      return vic.regs[reg];
  }
}

void set_timing(unsigned int cycles_per_line, unsigned int lines_per_frame) {
  // Zero falls back to a default, which keeps the divisions by these two values valid.
  vic.cycles_per_line = cycles_per_line ? cycles_per_line : 63;
  vic.lines_per_frame = lines_per_frame ? lines_per_frame : 312;
  vic.left_border = 32;
  vic.sprite_wrap = vic.cycles_per_line * 8;
}

}  // namespace

void vicii_clock_guard_adjust(cpu_clock_t amount, void *data) {
  (void)data;
  // Keeps the chip's clocks in step when the main clock is lowered. The amount has to be a whole
  // number of frames, since the raster position is counted from clock 0.
  if (vic.compare_clock != clock_never) vic.compare_clock -= amount;
  vic.frame_clock -= amount;
}

unsigned int vicii_raster_line(uint32_t clock) { return (clock / vic.cycles_per_line) % vic.lines_per_frame; }
unsigned int vicii_raster_cycle(uint32_t clock) { return clock % vic.cycles_per_line; }

int vicii_init(int vicii_e_flag) {
  (void)vicii_e_flag;
  if (vic.initialized) return 0;
  if (vic.cycles_per_line == 0) set_timing(63, 312);
  vic.log = log_open("VIC-II");
  vic.irq_source = interrupt_register_source(maincpu_interrupts, "VICII");
  vic.compare_alarm = alarm_new(maincpu_alarms, "VicIIRasterIrq", compare_alarm_handler, nullptr);
  vic.frame_alarm = alarm_new(maincpu_alarms, "VicIIRasterDraw", frame_alarm_handler, nullptr);
  std::memset(vic.regs, 0, sizeof vic.regs);
  vic.irq_status = 0;
  // Must be set before the reset, which returns at once on an uninitialized chip.
  vic.initialized = 1;
  vicii_reset();
  return 0;
}

void vicii_reset(void) {
  if (!vic.initialized) return;
  vic.compare_line = 0;
  vic.compare_clock = 0;
  alarm_set(vic.compare_alarm, 1);
  vic.regs[0x11] = 0;
  vic.regs[0x12] = 0;
  vic.regs[0x1a] = 0;
  vic.light_pen_triggered = 0;
  vic.light_pen_x = vic.light_pen_y = 0;
  cpu_clock_t cpf = cycles_per_frame();
  // Rounds up to the next frame boundary: with frames of 19656 cycles, clock 20000 gives 39312. A
  // clock exactly on a boundary moves a full frame ahead.
  vic.frame_clock = (maincpu_clock / cpf + 1) * cpf;
  alarm_set(vic.frame_alarm, vic.frame_clock);
}

void vicii_reset_registers(void) {
  if (!vic.initialized) return;
  // Going through vicii_store moves the compare line and the interrupt line along with the
  // registers. Zero at $D019 acknowledges nothing, so latched bits stay, but zero at $D01A then
  // clears the mask and releases the line.
  for (uint16_t i = 0; i < 64; i++) vicii_store(0xd000 + i, 0);
}

void vicii_shutdown(void) {
  if (!vic.initialized) return;
  alarm_destroy(vic.compare_alarm);
  alarm_destroy(vic.frame_alarm);
  vic.compare_alarm = vic.frame_alarm = nullptr;
  vic.initialized = 0;
}

void vicii_change_timing(const machine_timing_t *timing, int border_mode) {
  (void)border_mode;
  set_timing(timing->cycles_per_line, timing->lines_per_frame);
}

void vicii_set_frame_hook(void (*hook)(void)) { vic.frame_hook = hook; }

void vicii_catch_up_for_read(void) {}
void vicii_catch_up_for_store(void) {}

void vicii_ram_store(uint16_t address, uint8_t value) { vic.ram[address] = value; }
void vicii_ram_store_idle(uint16_t address, uint8_t value) { vic.ram[address] = value; }
void vicii_ram_store_idle_ecm(uint16_t address, uint8_t value) { vic.ram[address] = value; }

void vicii_set_vbank(int bank) { vic.vbank = bank & 3; }
void vicii_set_ram_base(uint8_t *ram) { vic.ram = ram; }
void vicii_set_chargen_mask(unsigned int mask, unsigned int value) {
  (void)mask;
  (void)value;
}

// Without fetches the chip's first-phase byte is the idle byte at $3FFF of its bank.
uint8_t vicii_phi1_value(void) { return vic.ram ? vic.ram[vic.vbank * 0x4000 + 0x3fff] : 0xff; }
uint8_t vicii_read_phi1(void) { return vicii_phi1_value(); }

void vicii_store(uint16_t address, uint8_t value) {
  unsigned int reg = address & 0x3f;
  switch (reg) {
    case 0x11: {
      vic.regs[reg] = value;
      set_compare_line((vic.compare_line & 0xff) | ((value & 0x80) << 1));
      break;
    }
    case 0x12:
      vic.regs[reg] = value;
      set_compare_line((vic.compare_line & 0x100) | value);
      break;
    case 0x13:
    case 0x14:
    case 0x1e:
    case 0x1f:
      break;
    case 0x19:
      // The compare is overdue but its alarm has not run. Moving it a frame ahead stops the alarm
      // from latching again the interrupt being acknowledged here.
      if ((value & 1) && vic.compare_clock != clock_never && maincpu_clock > vic.compare_clock)
        next_compare_frame();
      // Ones clear latch bits: storing 0x01 over 0x89 leaves 0x08, and set_irq_line raises bit 7
      // again only if the mask enables bit 3.
      vic.irq_status &= static_cast<uint8_t>(~(0x80 | (value & 0x0f)));
      set_irq_line(maincpu_clock);
      break;
    case 0x1a:
      vic.regs[reg] = value & 0x0f;
      set_irq_line(maincpu_clock);
      break;
    default:
      if (reg >= 0x20 && reg <= 0x2e)
        vic.regs[reg] = value & 0x0f;
      else if (reg < 0x2f)
        vic.regs[reg] = value;
      break;
  }
}

uint8_t vicii_read(uint16_t address) {
  unsigned int reg = address & 0x3f;
  uint8_t v = register_value(reg);
  if (reg == 0x11 || reg == 0x12 || reg == 0x19) vic.last_read_byte = v;
  return v;
}

// Gives the same value as vicii_read but leaves last_read_byte untouched.
uint8_t vicii_peek(uint16_t address) { return register_value(address & 0x3f); }

void vicii_trigger_light_pen(uint32_t clock) {
  // Only the first trigger counts until the frame alarm clears the flag.
  if (vic.light_pen_triggered) return;
  vic.light_pen_triggered = 1;
  // Eight pixels a cycle, halved for the register. With 63 cycles, cycle 20 gives 56 and stores
  // 30; cycle 0 gives -104, wraps by 504 to 400 and stores 202.
  int x = static_cast<int>(vic.left_border) + 8 * static_cast<int>(clock % vic.cycles_per_line) - 136;
  if (x < 0) x += static_cast<int>(vic.sprite_wrap);
  vic.light_pen_x = static_cast<unsigned int>(x / 2 + 2);
  vic.light_pen_y = vicii_raster_line(clock);
  vic.irq_status |= 0x08;
  set_irq_line(clock);
}

// ---------------------------------------------------------------------------------------
// Snapshot

namespace {
// The stand-in's own layout; the real chip's module carries a higher major version.
constexpr uint8_t snap_major = 0;
constexpr uint8_t snap_minor = 1;
}  // namespace

void vicii_snapshot_prepare(void) {
  if (!vic.initialized) return;
  // compare_clock keeps its value, from which refuse can arm the alarm again.
  alarm_unset(vic.compare_alarm);
}

namespace {
// A refused module leaves the chip as it was, its raster interrupt armed again.
int refuse(snapshot_module_handle_t *m) {
  if (m) snapshot_module_finish(m);
  if (vic.compare_clock != clock_never) alarm_set(vic.compare_alarm, vic.compare_clock);
  return -1;
}
}  // namespace

int vicii_snapshot_write(snapshot_file_t *s) {
  snapshot_module_handle_t *m = snapshot_module_new(s, "VIC-II", snap_major, snap_minor);
  if (m == nullptr) return -1;
  if (snapshot_module_put_bytes(m, vic.regs, sizeof vic.regs) < 0 || snapshot_module_put_byte(m, vic.irq_status) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vic.compare_line)) < 0 ||
      snapshot_module_put_byte(m, static_cast<uint8_t>(vic.light_pen_triggered)) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vic.light_pen_x)) < 0 ||
      snapshot_module_put_word(m, static_cast<uint16_t>(vic.light_pen_y)) < 0 ||
      snapshot_module_put_byte(m, vic.last_read_byte) < 0) {
    snapshot_module_finish(m);
    return -1;
  }
  return snapshot_module_finish(m);
}

int vicii_snapshot_read(snapshot_file_t *s) {
  uint8_t major = 0, minor = 0;
  snapshot_module_handle_t *m = snapshot_module_find(s, "VIC-II", &major, &minor);
  if (m == nullptr) return refuse(nullptr);
  if (major != snap_major || minor != snap_minor) {
    log_error(vic.log, "Snapshot module version (%d.%d) not valid: expecting %d.%d.", major, minor, snap_major,
              snap_minor);
    return refuse(m);
  }
  uint8_t regs[64], irq = 0, triggered = 0, last = 0;
  uint16_t line = 0, lx = 0, ly = 0;
  // Everything is read into locals and checked first, so a short or invalid module leaves the
  // registers unchanged.
  if (snapshot_module_get_bytes(m, regs, sizeof regs) < 0 || snapshot_module_get_byte(m, &irq) < 0 ||
      snapshot_module_get_word(m, &line) < 0 || snapshot_module_get_byte(m, &triggered) < 0 ||
      snapshot_module_get_word(m, &lx) < 0 || snapshot_module_get_word(m, &ly) < 0 ||
      snapshot_module_get_byte(m, &last) < 0 || line > 0x1ff || (irq & 0x70))
    return refuse(m);
  if (snapshot_module_finish(m) < 0) return refuse(nullptr);
  std::memcpy(vic.regs, regs, sizeof regs);
  vic.regs[0x1a] &= 0x0f;
  for (int r = 0x20; r <= 0x2e; r++) vic.regs[r] &= 0x0f;
  vic.irq_status = irq & 0x0f;
  vic.light_pen_triggered = triggered ? 1 : 0;
  vic.light_pen_x = lx & 0xff;
  vic.light_pen_y = ly & 0x1ff;
  vic.last_read_byte = last;
  // Clocks are not stored: they follow from the main clock and the compare line.
  vic.compare_clock = clock_never;
  // With compare_clock at clock_never the alarm is set even if the line equals the old one.
  set_compare_line(line);
  cpu_clock_t cpf = cycles_per_frame();
  vic.frame_clock = (maincpu_clock / cpf + 1) * cpf;
  alarm_set(vic.frame_alarm, vic.frame_clock);
  if (vic.irq_status & vic.regs[0x1a]) vic.irq_status |= 0x80;
  interrupt_restore_irq(maincpu_interrupts, vic.irq_source, (vic.irq_status & 0x80) ? 1 : 0);
  return 0;
}
