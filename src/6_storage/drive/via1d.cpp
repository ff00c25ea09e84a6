// VIA1 of the serial-bus drives; see via1d.hpp.
#include "drive/via1d.hpp"

#include "base/lib.hpp"
#include "c64/c64cia2.hpp"
#include "chips/via.hpp"
#include "core/interrupt.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/iecbus.hpp"
#include "drive/via2d.hpp"

namespace {

// Hung on the VIA's owner_data so that the chip callbacks can find their unit. A null bus sends
// port B through the c64_bus_drive functions instead of the shared bus lines.
struct via1_private_t {
  int unit_index;
  drive_state_t *drive;
  drive_unit_t *unit;
  iec_bus_lines_t *bus;
};

inline via1_private_t *priv(via_context_t *via) { return static_cast<via1_private_t *>(via->owner_data); }

bool is_1571(int type) {
  return type == DRIVE_TYPE_1570 || type == DRIVE_TYPE_1571 || type == DRIVE_TYPE_1571CR;
}

// Any parallel_cable value other than 1 counts as no cable.
bool cable_on(const via1_private_t *p) {
  return (p->drive->type == DRIVE_TYPE_1541 || p->drive->type == DRIVE_TYPE_1541II) && p->drive->parallel_cable == 1;
}

// Port A with handshake, and CA2 set to pulse output.
bool cable_handshake(via_context_t *via, uint16_t addr) {
  // PCR bits 1 to 3 hold the CA2 mode: a PCR of 0x0A gives (0x0A >> 1) & 7 = 5.
  return (addr & 0xf) == VIA_PRA && ((via->regs[VIA_PCR] >> 1) & 7) == 5;
}

// The bus takes the complement, because a 1 on an output pin pulls its line low: output 0x00
// becomes 0xFF, all lines released.
void bus_port(via_context_t *via, uint8_t output) {
  via1_private_t *p = priv(via);
  const uint8_t port = static_cast<uint8_t>(~output);
  if (p->bus)
    iec_bus_drive_port_store(p->unit_index, port);
  else
    c64_bus_drive_write(port, p->unit_index);
}

void store_prb(via_context_t *via, uint8_t byte, uint8_t old, uint16_t) {
  if (byte != old) bus_port(via, byte);
}

void undump_prb(via_context_t *via, uint8_t byte) { bus_port(via, byte); }

uint8_t read_prb(via_context_t *via) {
  via1_private_t *p = priv(via);
  // Only bits 1, 3 and 4 come back from the register; the XOR inverts line inputs 0, 2 and 7, and
  // the unit index lands in bits 5 and 6. PRB 0x02, view 0x85 and unit index 1 give 0x22.
  const uint8_t view = p->bus ? p->bus->drive_view : c64_bus_drive_view();
  return static_cast<uint8_t>((((via->regs[VIA_PRB] & 0x1a) | view) ^ 0x85) | (p->unit_index << 5));
}

void control_port(via_context_t *via, uint8_t byte, uint8_t old) {
  via1_private_t *p = priv(via);
  // Only flipped bits act, since a side switch writes the track back and reselects it. Old 0x00
  // and new 0x24 change clock and side but not the direction.
  const uint8_t changed = byte ^ old;
  if (changed & 0x20) drive_set_clock_mhz((byte & 0x20) ? 1 : 0, p->unit_index);
  if (changed & 0x04) drive_set_side((byte >> 2) & 1, p->drive);
  if (changed & 0x02) c64_bus_fast_direction_changed((byte >> 1) & 1);
}

void store_pra(via_context_t *via, uint8_t byte, uint8_t old, uint16_t addr) {
  via1_private_t *p = priv(via);
  if (is_1571(p->drive->type))
    control_port(via, byte, old);
  else if (cable_on(p))
    parcable_unit_write(byte, cable_handshake(via, addr) ? 1 : 0, p->unit_index);
}

void undump_pra(via_context_t *via, uint8_t byte) {
  via1_private_t *p = priv(via);
  // A restore has no old value to compare with, so clock and side are set outright.
  if (is_1571(p->drive->type)) {
    drive_set_clock_mhz((byte & 0x20) ? 1 : 0, p->unit_index);
    drive_set_side((byte >> 2) & 1, p->drive);
  } else if (cable_on(p)) {
    parcable_unit_write(byte, 0, p->unit_index);
  }
}

uint8_t read_pra(via_context_t *via, uint16_t addr) {
  via1_private_t *p = priv(via);
  const uint8_t pra = via->regs[VIA_PRA];
  const uint8_t ddra = via->regs[VIA_DDRA];
  if (is_1571(p->drive->type)) {
    drive_state_t *d = p->drive;
    // byte_ready is only as fresh as the last advance, so the disk catches up before it is
    // sampled.
    if (d->rotation_flags == DRIVE_ROTATION_TURNING && drivecpu_rotation_hooks.rotate)
      drivecpu_rotation_hooks.rotate(p->unit);
    // Both inputs are active low: bit 7 falls when a byte is ready, bit 0 at half track 2, which
    // is track 1. At half track 36 with no byte ready this gives 0x81.
    const uint8_t in = static_cast<uint8_t>((d->byte_ready ? 0 : 0x80) | (d->half_track == 2 ? 0 : 0x01));
    return static_cast<uint8_t>((pra & ddra) | (in & ~ddra));
  }
  if (cable_on(p)) return parcable_unit_read(cable_handshake(via, addr) ? 1 : 0);
  // With no cable, input pins read as 1: PRA 0x05 with DDRA 0x0F gives 0xF5.
  return static_cast<uint8_t>(pra | ~ddra);
}

void set_int(via_context_t *via, unsigned int source, int kind) {
  drive_unit_t *u = priv(via)->unit;
  interrupt_set_irq(u->cpu->ctx.interrupts, source, kind != VIA_INTERRUPT_NONE, u->cpu->ctx.clk);
}

void restore_int(via_context_t *via, unsigned int source, int value) {
  interrupt_restore_irq(priv(via)->unit->cpu->ctx.interrupts, source, value);
}

// After a reset the port's pins are inputs: the drive lets go of the bus until its DOS
// sets the port up.
void reset(via_context_t *via) {
  // 0xFF is already in the inverted form that bus_port produces; a disabled unit is taken off the
  // bus instead.
  via1_private_t *p = priv(via);
  if (p->drive->enabled)
    iec_bus_drive_port_store(p->unit_index, 0xff);
  else
    iec_bus_release_unit(p->unit_index);
}

}  // namespace

void drivevia1_build_context(drive_unit_t *unit) {
  // A repeated call keeps the existing context and its registers.
  if (unit->via1) return;
  via_context_t *via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(via);
  via->name = mem_sprintf("1541Drive%dVia1", unit->unit_index);
  via->module_name = mem_sprintf("1541VIA1D%d", unit->unit_index);
  via->alt_module_name1 = mem_sprintf("VIA1D%d", unit->unit_index);
  via->alt_module_name2 = mem_strdup("VIA1D1541");
  via->irq_kind = VIA_INTERRUPT_IRQ;
  // These point into the unit's CPU, which must therefore exist before this call and stay in place
  // as long as the VIA.
  via->clk_ptr = &unit->cpu->ctx.clk;
  via->rmw_flag_ptr = &unit->cpu->ctx.rmw_active;
  via1_private_t *p = static_cast<via1_private_t *>(mem_calloc(1, sizeof(via1_private_t)));
  p->unit_index = unit->unit_index;
  p->drive = unit->drive;
  p->unit = unit;
  p->bus = c64_bus_lines();
  via->owner_data = p;
  via->undump_pra = undump_pra;
  via->undump_prb = undump_prb;
  via->store_pra = store_pra;
  via->store_prb = store_prb;
  via->read_pra = read_pra;
  via->read_prb = read_prb;
  via->set_int = set_int;
  via->restore_int = restore_int;
  via->reset = reset;
  unit->via1 = via;
}

void drivevia1_init(drive_unit_t *unit) {
  // Needs the context from drivevia1_build_context.
  via_init(unit->via1, unit->cpu->ctx.alarms, unit->cpu->ctx.interrupts, unit->cpu->clock_guard);
}

// Masking to four bits folds the mirrors onto the 16 registers: $1810 reads register 0.
uint8_t drivevia1_read(drive_unit_t *unit, uint16_t addr) { return via_read(unit->via1, addr & 0xf); }
void drivevia1_store(drive_unit_t *unit, uint16_t addr, uint8_t value) { via_store(unit->via1, addr & 0xf, value); }
