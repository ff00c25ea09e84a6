// The CIAs of the 1570/1571 and of the 1581; see drivecia.hpp.
#include "drive/drivecia.hpp"

#include "base/lib.hpp"
#include "c64/c64cia2.hpp"
#include "chips/cia.hpp"
#include "core/interrupt.hpp"
#include "drive/drive_unit.hpp"
#include "drive/iecbus.hpp"
#include "drive/wd1770.hpp"
#include "storage/diskimage/diskimage.hpp"

namespace {

// The owner record of both chips.
struct cia_owner_t {
  // Back pointer set once in new_cia; the callbacks get only the chip and reach their drive
  // through it, so it must be in place before the first one fires.
  drive_unit_t *unit;
};

drive_unit_t *unit_of(cia_context_t *cia) { return static_cast<cia_owner_t *>(cia->owner_data)->unit; }

// The kind is reduced to asserted or released, since the drive CPU sees the chip only as one IRQ
// source; clk dates the change.
void set_int(cia_context_t *cia, int kind, cpu_clock_t clk) {
  drive_unit_t *u = unit_of(cia);
  interrupt_set_irq(u->cpu->ctx.interrupts, cia->irq_source, kind != CIA_INTERRUPT_NONE, clk);
}

// Puts the line's state back without a clock, unlike set_int.
void restore_int(cia_context_t *cia, int kind) {
  interrupt_restore_irq(unit_of(cia)->cpu->ctx.interrupts, cia->irq_source, kind != CIA_INTERRUPT_NONE);
}

// Needs unit->cpu to exist already. Alarms and clock guard are left to init_cia, because
// drivecpu_setup does not create them.
cia_context_t *new_cia(drive_unit_t *unit, const char *format) {
  cia_context_t *cia = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  cia_prepare(cia);
  cia->name = mem_sprintf(format, unit->unit_index);
  cia->irq_kind = CIA_INTERRUPT_IRQ;
  cia->tod_tick_period = DRIVECIA_TOD_TICK;
  // Points into the CPU record, so that record must outlive the chip.
  cia->clk_ptr = &unit->cpu->ctx.clk;
  cia->rmw_flag_ptr = &unit->cpu->ctx.rmw_active;
  cia_owner_t *owner = static_cast<cia_owner_t *>(mem_calloc(1, sizeof(cia_owner_t)));
  owner->unit = unit;
  cia->owner_data = owner;
  cia->set_int = set_int;
  cia->restore_int = restore_int;
  return cia;
}

// Run it after drivecpu_init_unit has made the alarm context and clock guard that are handed over
// here.
void init_cia(drive_unit_t *unit, cia_context_t *cia) {
  if (cia->ta_alarm) return;  // initialised already
  cia_init(cia, unit->cpu->ctx.alarms, unit->cpu->ctx.interrupts, unit->cpu->clock_guard);
}

void fast_byte_out(cia_context_t *, uint8_t byte) { c64_bus_fast_byte_out(byte); }

// ---- 1570/1571/1571CR: port B is the standard parallel cable.

void c1571_undump_pb(cia_context_t *cia, cpu_clock_t, uint8_t value) {
  drive_unit_t *u = unit_of(cia);
  // Repeats the write of c1571_store_pb so that a restored port value reaches the cable again.
  if (u->drive->parallel_cable == 1) parcable_unit_write(value, 0, u->unit_index);
}

void c1571_store_pb(cia_context_t *cia, cpu_clock_t, uint8_t value) {
  drive_unit_t *u = unit_of(cia);
  if (u->drive->parallel_cable == 1) parcable_unit_write(value, 0, u->unit_index);
}

uint8_t c1571_read_pa(cia_context_t *cia) {
  // Input bits read as 1: with DDRA 0x0f and PRA 0x05 the result is 0xf5.
  return static_cast<uint8_t>(cia->regs[CIA_PRA] | ~cia->regs[CIA_DDRA]);
}

uint8_t c1571_read_pb(cia_context_t *cia) {
  drive_unit_t *u = unit_of(cia);
  const uint8_t input = u->drive->parallel_cable == 1 ? parcable_unit_read(1) : 0xff;
  const uint8_t ddr = cia->regs[CIA_DDRB];
  // Output bits come from the latch, input bits from the cable: PRB 0xa5, DDRB 0xf0 and input 0x3c
  // give 0xac.
  return static_cast<uint8_t>((cia->regs[CIA_PRB] & ddr) | (input & ~ddr));
}

void c1571_pulse_pc(cia_context_t *cia, cpu_clock_t) {
  drive_unit_t *u = unit_of(cia);
  if (u->drive->parallel_cable == 1) parcable_unit_write(0xff, 2, u->unit_index);
}

// ---- 1581

void led_to(drive_state_t *d, int bits) {
  // Must come before the two assignments, as it needs the old state and old clock. An LED lit at
  // 1000 and written at 1500 gains 500 cycles, even if it stays lit.
  if (d->led_bits) d->led_on_cycles += *d->clock - d->led_change_clock;
  d->led_change_clock = *d->clock;
  d->led_bits = bits;
}

void c1581_undump_pa(cia_context_t *cia, cpu_clock_t, uint8_t value) {
  // Bypasses led_to, so restoring a state counts no lit time.
  unit_of(cia)->drive->led_bits = (value >> 6) & 1;
}

void c1581_store_pa(cia_context_t *cia, cpu_clock_t, uint8_t value) {
  drive_unit_t *u = unit_of(cia);
  wd1770_set_side(value & 1, u->unit_index);
  led_to(u->drive, (value >> 6) & 1);
}

void c1581_store_pb(cia_context_t *cia, cpu_clock_t, uint8_t value) {
  drive_unit_t *u = unit_of(cia);
  // The bus lines apply the 1581's own acknowledge logic.
  iec_bus_drive_port_store(u->unit_index, static_cast<uint8_t>(~value));
  c64_bus_fast_direction_changed(u->unit_index);
}

uint8_t c1581_read_pa(cia_context_t *cia) {
  drive_unit_t *u = unit_of(cia);
  // The unit index sits in bits 3 and 4 as the device jumpers, and bit 7 goes low on a disk
  // change: unit 1 with no change gives 0x88.
  const uint8_t input =
      static_cast<uint8_t>((u->unit_index << 3) | (wd1770_disk_changed(u->unit_index) ? 0x00 : 0x80));
  const uint8_t ddr = cia->regs[CIA_DDRA];
  return static_cast<uint8_t>((cia->regs[CIA_PRA] & ddr) | (input & ~ddr));
}

uint8_t c1581_read_pb(cia_context_t *cia) {
  drive_unit_t *u = unit_of(cia);
  // Only latch bits 1, 3 and 4 are read back, whatever DDRB says. The XOR inverts bits 0, 2 and 7:
  // latch 0x08 with a bus view of 0 gives 0x8d.
  uint8_t v = static_cast<uint8_t>(((cia->regs[CIA_PRB] & 0x1a) | c64_bus_drive_view()) ^ 0x85);
  const disk_image_s *image = wd1770[u->unit_index].image;
  // Bit 6 high means writable; an empty drive counts as writable too.
  if (!(image && image->read_only)) v |= 0x40;
  return v;
}

void c1581_reset(cia_context_t *cia) { unit_of(cia)->drive->led_bits = 1; }

}  // namespace

void drivecia1571_build_context(drive_unit_t *unit) {
  // A second call keeps the existing chip, whose address and state others may already rely on.
  if (unit->cia1571) return;
  cia_context_t *cia = new_cia(unit, "CIA1571D%d");
  cia->undump_pb = c1571_undump_pb;
  cia->store_pb = c1571_store_pb;
  cia->store_sdr = fast_byte_out;
  cia->read_pa = c1571_read_pa;
  cia->read_pb = c1571_read_pb;
  cia->pulse_pc = c1571_pulse_pc;
  unit->cia1571 = cia;
}

void drivecia1581_build_context(drive_unit_t *unit) {
  if (unit->cia1581) return;
  cia_context_t *cia = new_cia(unit, "CIA1581D%d");
  cia->undump_pa = c1581_undump_pa;
  cia->store_pa = c1581_store_pa;
  cia->store_pb = c1581_store_pb;
  cia->store_sdr = fast_byte_out;
  cia->read_pa = c1581_read_pa;
  cia->read_pb = c1581_read_pb;
  cia->reset = c1581_reset;
  unit->cia1581 = cia;
}

void drivecia1571_init(drive_unit_t *unit) { init_cia(unit, drivecia1571_of(unit)); }
void drivecia1581_init(drive_unit_t *unit) { init_cia(unit, drivecia1581_of(unit)); }

void drivecia_free_contexts(drive_unit_t *unit) {
  cia_free(drivecia1571_of(unit));
  cia_free(drivecia1581_of(unit));
  // Cleared so that a later build call creates a new chip instead of returning early.
  unit->cia1571 = nullptr;
  unit->cia1581 = nullptr;
}

// Gives null before the build call and after drivecia_free_contexts.
cia_context_t *drivecia1571_of(drive_unit_t *unit) { return static_cast<cia_context_t *>(unit->cia1571); }
cia_context_t *drivecia1581_of(drive_unit_t *unit) { return static_cast<cia_context_t *>(unit->cia1581); }

// The address is passed on whole; reducing it to a register number is left to the CIA core.
uint8_t drivecia1571_read(drive_unit_t *unit, uint16_t addr) { return cia_read(drivecia1571_of(unit), addr); }
void drivecia1571_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  cia_store_access(drivecia1571_of(unit), addr, value);
}
uint8_t drivecia1581_read(drive_unit_t *unit, uint16_t addr) { return cia_read(drivecia1581_of(unit), addr); }
void drivecia1581_store(drive_unit_t *unit, uint16_t addr, uint8_t value) {
  cia_store_access(drivecia1581_of(unit), addr, value);
}
