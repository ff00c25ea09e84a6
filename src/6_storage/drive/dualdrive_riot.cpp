// The RIOTs of the dual drives on the IEEE-488 bus; see dualdrive_riot.hpp.
#include "drive/dualdrive_riot.hpp"

#include "base/lib.hpp"
#include "chips/riot.hpp"
#include "core/bus/ieee488.hpp"
#include "core/interrupt.hpp"
#include "drive/drive_unit.hpp"

namespace {

// Couples a unit's two RIOT chips to its IEEE-488 line drivers, its LEDs and its CPU's interrupts.
// The build functions create the chips and plug in the hooks, so they must run before init,
// register access or a bus refresh. Port writes then go out through the unit's line functions,
// while reads sample the shared bus state. An ATN edge comes in from outside, signals RIOT2 and
// makes both chips drive their lines again. The ATN level stored here steers the handshake lines.
struct riot2_owner_t {
  drive_unit_t *unit;
  int atn_level;  // 1 while ATN is asserted
  unsigned int irq_source;
};

inline drive_unit_t *unit_of(riot_context_t *riot) { return static_cast<drive_unit_t *>(riot->owner_context); }
// Valid for RIOT2 only: RIOT1 is built without setting owner data.
inline riot2_owner_t *owner2(riot_context_t *riot) { return static_cast<riot2_owner_t *>(riot->owner_data); }
inline const ieee488_drive_lines_t &lines(riot_context_t *riot) { return *unit_of(riot)->ieee488_lines; }
// Input bits count as 1, so an undriven pin reads high: data $04 with direction $1F gives $04 |
// $E0 = $E4.
inline uint8_t port_a_pins(const riot_context_t *riot) { return riot->regs[0] | static_cast<uint8_t>(~riot->regs[1]); }
inline uint8_t port_b_pins(const riot_context_t *riot) { return riot->regs[2] | static_cast<uint8_t>(~riot->regs[3]); }

// ---- RIOT1: the data lines

void riot1_undump_pb(riot_context_t *riot, uint8_t value) { lines(riot).bus(value); }
// The data lines are let go while ATN is asserted: the computer talks then.
void riot1_store_pb(riot_context_t *riot, uint8_t value) { lines(riot).bus(ieee488_atn ? 0xff : value); }
// Bits set in the direction register return the output latch, the others the live bus.
uint8_t riot1_read_pa(riot_context_t *riot) {
  return static_cast<uint8_t>((ieee488_bus & ~riot->regs[1]) | (riot->regs[0] & riot->regs[1]));
}
uint8_t riot1_read_pb(riot_context_t *riot) { return port_b_pins(riot); }
void riot1_reset(riot_context_t *riot) { lines(riot).bus(0xff); }

// ---- RIOT2: handshake, attention, jumpers and LEDs

// NRFD and NDAC from port A's pins: while ATN and the acknowledge (bit 0) disagree, the
// drive holds both.
void drive_ready_lines(riot_context_t *riot, uint8_t v) {
  const ieee488_drive_lines_t &l = lines(riot);
  const int atn = owner2(riot)->atn_level;
  // With ATN asserted, v = $04 has bit 0 still at 0, so both lines are held whatever bits 1 and 2
  // say. Once the DOS writes $05 the acknowledge matches, and both are let go.
  l.nrfd(!((v & 0x04) && (v & 0x01) == atn));
  l.ndac((v & 0x02) || (!(v & 0x01) && atn));
}

void riot2_store_pa(riot_context_t *riot, uint8_t v) {
  drive_ready_lines(riot, v);
  const ieee488_drive_lines_t &l = lines(riot);
  l.eoi(!(v & 0x08));
  l.dav(!(v & 0x10));
}

void set_leds(riot_context_t *riot, uint8_t v, bool timed) {
  drive_unit_t *unit = unit_of(riot);
  auto set = [timed](drive_state_t *d, int bits) {
    // The elapsed time is charged under the old bits before they change, and either bit being set
    // counts as lit. A snapshot restore passes false, so it puts the bits back without adding lit
    // time.
    if (timed) {
      const cpu_clock_t now = *d->clock;
      if (d->led_bits) d->led_on_cycles += now - d->led_change_clock;
      d->led_change_clock = now;
    }
    d->led_bits = bits;
  };
  set(unit->drive, (v >> 4) & 3);
  // Drive 1 of a dual drive shows on unit 9, sharing the error LED.
  if (unit->unit_index == 0 && drive_type_is_dual(unit->drive->type) && drive_units[1])
    set(drive_units[1]->drive, ((v >> 3) & 1) | ((v >> 4) & 2));
}

void riot2_store_pb(riot_context_t *riot, uint8_t v) { set_leds(riot, v, true); }
void riot2_undump_pb(riot_context_t *riot, uint8_t v) { set_leds(riot, v, false); }

uint8_t riot2_read_pa(riot_context_t *riot) {
  // Each subtraction clears a bit that is still 1 at that point, so none can borrow from its
  // neighbour. With ATN released and DAV asserted the result is $7F - $40 = $3F before output bits
  // are merged in.
  uint8_t v = 0xff;
  if (!ieee488_atn) v = 0x7f;
  if (ieee488_dav) v = static_cast<uint8_t>(v - 0x40);
  if (ieee488_eoi) v = static_cast<uint8_t>(v - 0x20);
  return static_cast<uint8_t>((v & ~riot->regs[1]) | (riot->regs[0] & riot->regs[1]));
}

uint8_t riot2_read_pb(riot_context_t *riot) {
  uint8_t v = 0xff;
  if (ieee488_nrfd) v = 0x7f;
  if (ieee488_ndac) v = static_cast<uint8_t>(v - 0x40);
  // With no line asserted unit index 0 gets $FF - 1 - 6 = $F8 and the others $F9: only bit 0 tells
  // them apart, as bits 1 and 2 are 0 for every unit.
  if (unit_of(riot)->unit_index == 0) v = static_cast<uint8_t>(v - 1);
  v = static_cast<uint8_t>(v - 6);
  return static_cast<uint8_t>((v & ~riot->regs[3]) | (riot->regs[2] & riot->regs[3]));
}

void riot2_reset(riot_context_t *riot) {
  // Must be cleared before drive_ready_lines below, which compares the acknowledge bit with this
  // level.
  owner2(riot)->atn_level = 0;
  const ieee488_drive_lines_t &l = lines(riot);
  l.dav(0);
  l.eoi(0);
  drive_ready_lines(riot, port_a_pins(riot));
  unit_of(riot)->drive->led_bits = 3;
}

void riot2_set_irq(riot_context_t *riot, int level, cpu_clock_t clk) {
  interrupt_set_irq(unit_of(riot)->cpu->ctx.interrupts, owner2(riot)->irq_source, level ? 1 : 0, clk);
}
void riot2_restore_irq(riot_context_t *riot, int level) {
  interrupt_restore_irq(unit_of(riot)->cpu->ctx.interrupts, owner2(riot)->irq_source, level ? 1 : 0);
}

riot_context_t *new_riot(drive_unit_t *unit, int number) {
  riot_context_t *riot = static_cast<riot_context_t *>(mem_calloc(1, sizeof(riot_context_t)));
  riot_prepare(riot);
  riot->name = mem_sprintf("RIOT%dD%d", number, unit->unit_index);
  riot->clk_ptr = &unit->cpu->ctx.clk;
  riot->rmw_flag_ptr = &unit->cpu->ctx.rmw_active;
  riot->owner_context = unit;
  return riot;
}

}  // namespace

void driveriot1_build_context(drive_unit_t *unit) {
  if (unit->riot1) return;
  riot_context_t *riot = new_riot(unit, 1);
  riot->undump_pb = riot1_undump_pb;
  riot->store_pb = riot1_store_pb;
  riot->read_pa = riot1_read_pa;
  riot->read_pb = riot1_read_pb;
  riot->reset = riot1_reset;
  unit->riot1 = riot;
}

void driveriot2_build_context(drive_unit_t *unit) {
  if (unit->riot2) return;
  riot_context_t *riot = new_riot(unit, 2);
  riot2_owner_t *o = static_cast<riot2_owner_t *>(mem_calloc(1, sizeof(riot2_owner_t)));
  o->unit = unit;
  o->irq_source = interrupt_register_source(unit->cpu->ctx.interrupts, riot->name);
  riot->owner_data = o;
  // Port A restores through its store hook, which only sets lines from the value. Port B needs its
  // own hook because its store also counts LED time.
  riot->undump_pa = riot2_store_pa;
  riot->undump_pb = riot2_undump_pb;
  riot->store_pa = riot2_store_pa;
  riot->store_pb = riot2_store_pb;
  riot->read_pa = riot2_read_pa;
  riot->read_pb = riot2_read_pb;
  riot->reset = riot2_reset;
  riot->set_irq = riot2_set_irq;
  riot->restore_irq = riot2_restore_irq;
  unit->riot2 = riot;
}

void driveriot1_init(drive_unit_t *unit) { riot_init(unit->riot1, unit->cpu->ctx.alarms, unit->cpu->clock_guard); }
void driveriot2_init(drive_unit_t *unit) { riot_init(unit->riot2, unit->cpu->ctx.alarms, unit->cpu->clock_guard); }

void driveriot1_store(drive_unit_t *unit, uint16_t addr, uint8_t byte) { riot_store(unit->riot1, addr, byte); }
uint8_t driveriot1_read(drive_unit_t *unit, uint16_t addr) { return riot_read(unit->riot1, addr); }
void driveriot2_store(drive_unit_t *unit, uint16_t addr, uint8_t byte) { riot_store(unit->riot2, addr, byte); }
uint8_t driveriot2_read(drive_unit_t *unit, uint16_t addr) { return riot_read(unit->riot2, addr); }

// Goes through the store hook so that the ATN test is made again: $FF while ATN is asserted, the
// port's own byte after its release.
void driveriot1_refresh_bus(drive_unit_t *unit) { riot1_store_pb(unit->riot1, port_b_pins(unit->riot1)); }

void driveriot2_atn_changed(drive_unit_t *unit, int level) {
  if (!drive_type_has_fdc(unit->drive->type) || !unit->riot2) return;
  riot_context_t *riot = unit->riot2;
  riot2_owner_t *o = owner2(riot);
  level = level ? 1 : 0;
  // The chip is signalled only on a real change of level. A repeated call with the same level
  // raises no new edge but still drives the lines again.
  if (!o->atn_level && level) riot_signal(riot, 1);
  if (o->atn_level && !level) riot_signal(riot, 0);
  // Stored before drive_ready_lines reads it. The data lines depend on the global ieee488_atn
  // instead, so the caller must have updated that before calling.
  o->atn_level = level;
  driveriot1_refresh_bus(unit);
  drive_ready_lines(riot, port_a_pins(riot));
}
