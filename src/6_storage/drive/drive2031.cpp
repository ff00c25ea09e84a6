// VIA1 of the 2031 on the IEEE-488 bus; see drive2031.hpp.
#include "drive/drive2031.hpp"

#include "base/lib.hpp"
#include "chips/via.hpp"
#include "core/bus/ieee488.hpp"
#include "core/interrupt.hpp"
#include "drive/drive_unit.hpp"

namespace {

// Turns the 2031's port writes into IEEE-488 line levels and builds its port reads from the live
// bus. The talk flag, taken from each applied port B value, decides which lines the drive pulls
// and which it samples, so writes, reads and ATN edges all depend on it. An ATN edge arrives
// outside any port write and recomputes only NRFD and NDAC. The context must be built before it is
// initialised, and building needs the unit's CPU state to exist.
struct via2031_owner_t {
  drive_unit_t *unit;
  int talk;  // port B bit 4 as last written
};

inline via2031_owner_t *owner(via_context_t *via) { return static_cast<via2031_owner_t *>(via->owner_data); }
inline const ieee488_drive_lines_t &lines(via_context_t *via) { return *owner(via)->unit->ieee488_lines; }

// Bits set as inputs count as 1, the released level: a register of 0x12 with direction 0x0f gives
// 0xf2.
inline uint8_t port_a_out(const via_context_t *via) {
  return via->regs[VIA_PRA] | static_cast<uint8_t>(~via->regs[VIA_DDRA]);
}
inline uint8_t port_b_out(const via_context_t *via) {
  return via->regs[VIA_PRB] | static_cast<uint8_t>(~via->regs[VIA_DDRB]);
}

// While ATN and the DOS's acknowledge (PB0) disagree, the drive holds NRFD and NDAC low.
inline bool atn_mismatch(uint8_t b) { return ieee488_atn ? !(b & 0x01) : (b & 0x01); }

// Uses the talk flag but leaves it alone. With ATN asserted, listening and b = 0x06, bits 1 and 2
// would release both lines, yet PB0 is 0, so the mismatch still asserts them.
void drive_handshake(via_context_t *via, uint8_t b) {
  const ieee488_drive_lines_t &l = lines(via);
  const bool listening = !owner(via)->talk;
  const bool m = atn_mismatch(b);
  l.nrfd((listening && !(b & 0x02)) || m);
  l.ndac((listening && !(b & 0x04)) || m);
}

void drive_port_b(via_context_t *via, uint8_t b, bool undump) {
  via2031_owner_t *o = owner(via);
  const ieee488_drive_lines_t &l = lines(via);
  // The flag must change first, because every line below is gated by it and those of the other
  // direction are let go. With b = 0x57 the drive talks, EOI is asserted (bit 3 is 0) and DAV is
  // released (bit 6 is 1).
  o->talk = (b & 0x10) ? 1 : 0;
  l.bus(o->talk ? port_a_out(via) : 0xff);
  l.eoi(o->talk && !(b & 0x08));
  l.dav(o->talk && !(b & 0x40));
  const bool listening = !o->talk;
  const bool m = atn_mismatch(b);
  const bool nrfd = (listening && !(b & 0x02)) || m;
  const bool ndac = (listening && !(b & 0x04)) || m;
  if (undump) {
    l.ndac(ndac);
    l.nrfd(nrfd);
  } else {
    l.nrfd(nrfd);
    l.ndac(ndac);
  }
}

void store_pra(via_context_t *via, uint8_t output, uint8_t, uint16_t) {
  lines(via).bus(owner(via)->talk ? output : 0xff);
}
void undump_pra(via_context_t *via, uint8_t value) { lines(via).bus(owner(via)->talk ? value : 0xff); }

void store_prb(via_context_t *via, uint8_t output, uint8_t previous, uint16_t) {
  // An unchanged value needs no work here, since an ATN change that alters the mismatch goes
  // through via2031_atn_changed.
  if (output == previous) return;
  drive_port_b(via, output, false);
}
void undump_prb(via_context_t *via, uint8_t value) { drive_port_b(via, value, true); }

uint8_t read_pra(via_context_t *via, uint16_t) {
  // While talking, the input bits read as 1 instead of the drive's own data on the bus.
  const uint8_t input = owner(via)->talk ? 0xff : ieee488_bus;
  const uint8_t ddra = via->regs[VIA_DDRA];
  return static_cast<uint8_t>((via->regs[VIA_PRA] & ddra) | (input & ~ddra));
}

// The pins of port B; the core puts the output register over the output bits.
uint8_t read_prb(via_context_t *via) {
  via2031_owner_t *o = owner(via);
  uint8_t input = 0xff;
  // Only the lines the other side drives in this direction are sampled; an asserted line reads as
  // 0.
  if (o->talk) {
    if (ieee488_nrfd) input &= static_cast<uint8_t>(~0x02);
    if (ieee488_ndac) input &= static_cast<uint8_t>(~0x04);
  } else {
    if (ieee488_eoi) input &= static_cast<uint8_t>(~0x08);
    if (ieee488_dav) input &= static_cast<uint8_t>(~0x40);
  }
  if (!ieee488_atn) input &= 0x7f;
  const uint8_t ddrb = via->regs[VIA_DDRB];
  uint8_t v = static_cast<uint8_t>((via->regs[VIA_PRB] & ddrb) | (input & ~ddrb));
  // The device-number jumpers answer while CA2 is low.
  if (!via->ca2_state) v = static_cast<uint8_t>((v & 0xfc) | (o->unit->unit_index & 1));
  return v;
}

void set_int(via_context_t *via, unsigned int source, int kind) {
  drive_unit_t *u = owner(via)->unit;
  // The interrupt goes to the drive's own CPU, stamped with the drive clock and not the main
  // clock.
  interrupt_set_irq(u->cpu->ctx.interrupts, source, kind != VIA_INTERRUPT_NONE, u->cpu->ctx.clk);
}
void restore_int(via_context_t *via, unsigned int source, int value) {
  interrupt_restore_irq(owner(via)->unit->cpu->ctx.interrupts, source, value);
}

void reset(via_context_t *via) {
  const ieee488_drive_lines_t &l = lines(via);
  l.ndac(0);
  l.nrfd(0);
  l.dav(0);
  l.eoi(0);
  l.bus(0xff);
  // Talking keeps bits 1 and 2 of port B from pulling NRFD and NDAC until a write selects
  // listening; an ATN mismatch can still pull them.
  owner(via)->talk = 1;
}

}  // namespace

void via2031_build_context(drive_unit_t *unit) {
  // A second call keeps the existing context. The pointers taken below lead into the unit's CPU
  // state, which must therefore stay at the same address as long as the context is used.
  if (unit->via1_2031) return;
  via_context_t *via = static_cast<via_context_t *>(mem_calloc(1, sizeof(via_context_t)));
  via_prepare(via);
  via->name = mem_sprintf("2031Drive%dVia1", unit->unit_index);
  via->module_name = mem_sprintf("2031VIA1D%d", unit->unit_index);
  via->alt_module_name1 = mem_sprintf("VIA1D%d", unit->unit_index);
  via->irq_kind = VIA_INTERRUPT_IRQ;
  via->clk_ptr = &unit->cpu->ctx.clk;
  via->rmw_flag_ptr = &unit->cpu->ctx.rmw_active;
  via2031_owner_t *o = static_cast<via2031_owner_t *>(mem_calloc(1, sizeof(via2031_owner_t)));
  o->unit = unit;
  o->talk = 1;
  via->owner_data = o;
  via->undump_pra = undump_pra;
  via->undump_prb = undump_prb;
  via->store_pra = store_pra;
  via->store_prb = store_prb;
  via->read_pra = read_pra;
  via->read_prb = read_prb;
  via->set_int = set_int;
  via->restore_int = restore_int;
  via->reset = reset;
  unit->via1_2031 = via;
}

void via2031_init(drive_unit_t *unit) {
  via_init(unit->via1_2031, unit->cpu->ctx.alarms, unit->cpu->ctx.interrupts, unit->cpu->clock_guard);
}

void via2031_atn_changed(drive_unit_t *unit, int level) {
  if (unit->drive->type != DRIVE_TYPE_2031 || !unit->via1_2031) return;
  via_context_t *via = unit->via1_2031;
  // The level only picks the CA1 edge. The handshake after it reads ieee488_atn, so that must
  // already hold the new state when this is called.
  via_signal(via, VIA_SIG_CA1, level ? VIA_SIG_RISE : VIA_SIG_FALL);
  drive_handshake(via, port_b_out(via));
}

int via2031_talking(drive_unit_t *unit) { return unit->via1_2031 ? owner(unit->via1_2031)->talk : 0; }
