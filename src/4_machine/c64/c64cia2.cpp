/*
 * Connects the generic CIA core to the VIC-II bank, the serial bus, the userport and the main
 * CPU's NMI. A port A store splits into userport line changes, a bank change and a serial-bus
 * write; a port B store goes to the parallel cable and the userport hooks. The cable combines the
 * computer's byte with those of up to four drive units, and the drives are run up to the main
 * clock before either side's data is used. The hook tables start in an absent form that logs and
 * returns neutral values, so they can be called before a device installs its own. c64cia2_create
 * must come before init, reset and register accesses.
 */
#include "c64/c64cia2.hpp"

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/digimax.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/cia.hpp"
#include "core/bus/ieee488.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/machine_hooks.hpp"
#include "core/serial.hpp"
#include "core/traps.hpp"

void (*c64cia2_vbank_hook)(int bank) = nullptr;

namespace {

cia_context_t *cia2 = nullptr;
int vic_bank = 0;
uint8_t last_pa_output = 0xff;


// The parallel cable: the computer's byte and each drive unit's.
uint8_t parcable_computer_byte = 0xff;
uint8_t parcable_unit_byte[4] = {0xff, 0xff, 0xff, 0xff};

// An expansion that banks the VIC-II's view itself takes the bank instead of the memory map.
void apply_vic_bank(int bank) {
  if (c64cia2_vbank_hook)
    c64cia2_vbank_hook(bank);
  else
    c64mem_set_vic_bank(bank);
}

void set_vic_bank(int bank) {
  // Stores that keep the bank skip the table switch. Reset and snapshot restore call
  // apply_vic_bank directly, because there the memory map must be told even if the number is the
  // same.
  if (bank == vic_bank) return;
  vic_bank = bank;
  apply_vic_bank(bank);
}

void undump_pa(cia_context_t *, cpu_clock_t, uint8_t value) {
  // The two port bits select the bank inverted: port value 2 gives (2 ^ 3) & 3, which is bank 1.
  vic_bank = (value ^ 3) & 3;
  apply_vic_bank(vic_bank);
  last_pa_output = value;
  // A snapshot puts the outputs back without the drives seeing an edge.
  c64_bus_lines()->idle_latch = static_cast<uint8_t>(~value);
  c64_bus_cpu_write(static_cast<uint8_t>(~value));
  c64_bus_recompute();
}

// The printer fills the first two entries, the RS232 the other three.
bool printer_said = false, rs232_said = false;
void no_latch(uint8_t) { log_component_absent(&printer_said, "Userport printer"); }
void no_strobe(int) { log_component_absent(&printer_said, "Userport printer"); }
uint8_t same_pins(uint8_t pins) {
  log_component_absent(&rs232_said, "Userport RS232");
  return pins;
}
void no_control(uint8_t) { log_component_absent(&rs232_said, "Userport RS232"); }
void no_txd(uint8_t) { log_component_absent(&rs232_said, "Userport RS232"); }

void userport_store_pb(uint8_t value) {
  parcable_computer_write(value);
  c64cia2_userport_hooks.latch_data(value);
  c64cia2_userport_hooks.control(value);
}

void undump_pb(cia_context_t *, cpu_clock_t, uint8_t value) { userport_store_pb(value); }

void store_pa(cia_context_t *, cpu_clock_t, uint8_t value) {
  // Storing the same value again makes no edges and no serial-bus write.
  if (value == last_pa_output) return;
  // Bit 2 feeds two userport lines with opposite senses: going from $FF to $FB calls strobe with 1
  // and txd with 0.
  if ((value ^ last_pa_output) & 0x04) {
    c64cia2_userport_hooks.strobe(!(value & 0x04));
    c64cia2_userport_hooks.txd((value >> 2) & 1);
  }
  last_pa_output = value;
  set_vic_bank((~value) & 3);
  c64_bus_port.write(static_cast<uint8_t>(~value), maincpu_clock);
}

void store_pb(cia_context_t *, cpu_clock_t, uint8_t value) {
  // The drives must catch up while the old byte is still on the cable; otherwise they would see
  // the new one too early. The snapshot path skips this step.
  parcable_drive_hooks.sync();
  userport_store_pb(value);
}
void store_sdr(cia_context_t *, uint8_t) {}

uint8_t read_pa(cia_context_t *cia) {
  const uint8_t *r = cia->regs;
  // Bits 0-5 come from the port itself, with inputs reading 1, and bits 6 and 7 come from the
  // serial bus at the present clock.
  return static_cast<uint8_t>(((r[CIA_PRA] | ~r[CIA_DDRA]) & 0x3f) | (c64_bus_port.read(maincpu_clock) & 0xc0));
}

uint8_t read_pb(cia_context_t *cia) {
  const uint8_t *r = cia->regs;
  uint8_t pins = c64cia2_userport_hooks.read_pins(parcable_computer_read());
  // Output bits read back from the register and input bits from the pins: DDRB $0F, PRB $05 and
  // pins $A0 read as $A5.
  return static_cast<uint8_t>((pins & ~r[CIA_DDRB]) | (r[CIA_PRB] & r[CIA_DDRB]));
}

// A drive's handshake can raise a FLAG edge through parcable_unit_write, so the drives are run up
// first and the register then shows it.
void read_icr(cia_context_t *) { parcable_drive_hooks.sync(); }
void read_sdr(cia_context_t *) {}

void set_int(cia_context_t *cia, int value, cpu_clock_t clock) {
  interrupt_set_nmi(maincpu_interrupts, cia->irq_source, value, clock);
}

void restore_int(cia_context_t *cia, int value) { interrupt_restore_nmi(maincpu_interrupts, cia->irq_source, value); }

void reset(cia_context_t *) {
  last_pa_output = 0xff;
  c64cia2_userport_hooks.latch_data(0xff);
  vic_bank = 0;
  apply_vic_bank(0);
}

void pulse_pc(cia_context_t *, cpu_clock_t) { parcable_computer_strobe(); }
void pre_store(void) { c64mem_hooks.vicii_catch_up_for_store(); }
void pre_read(void) { c64mem_hooks.vicii_catch_up_for_read(); }

}  // namespace

constexpr c64cia2_userport_hooks_t c64cia2_userport_hooks_absent = {
    .latch_data = no_latch, .strobe = no_strobe, .read_pins = same_pins, .control = no_control, .txd = no_txd};
c64cia2_userport_hooks_t c64cia2_userport_hooks = c64cia2_userport_hooks_absent;

void c64cia2_flag_edge(void) {
  // An edge that arrives before creation or after shutdown is dropped.
  if (cia2 != nullptr) cia_flag_edge(cia2);
}

void c64cia2_sdr_receive(uint8_t byte) {
  // Places the byte straight in the register; no interrupt is raised here.
  if (cia2 != nullptr) cia2->regs[CIA_SDR] = byte;
}

void c64cia2_create(c64_machine_context_t *machine) {
  // The trap switch also starts and stops the IEEE-488 trap device.
  trap_virtual_devices_changed = ieee488_set_traps_enabled;
  cia2 = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  machine->cia2 = cia2;
  cia_prepare(cia2);
  cia2->name = mem_strdup("CIA2");
  cia2->irq_kind = CIA_INTERRUPT_NMI;
  cia2->tod_tick_period = CIA_TOD_TICK_DEFAULT;
  cia2->clk_ptr = &maincpu_clock;
  cia2->rmw_flag_ptr = &maincpu_rmw_active;
  cia2->undump_pa = undump_pa;
  cia2->undump_pb = undump_pb;
  cia2->store_pa = store_pa;
  cia2->store_pb = store_pb;
  cia2->store_sdr = store_sdr;
  cia2->read_pa = read_pa;
  cia2->read_pb = read_pb;
  cia2->read_icr = read_icr;
  cia2->read_sdr = read_sdr;
  cia2->set_int = set_int;
  cia2->restore_int = restore_int;
  cia2->reset = reset;
  cia2->pulse_pc = pulse_pc;
  cia2->pre_store = pre_store;
  cia2->pre_read = pre_read;
  cia2->pre_peek = pre_read;
}

void c64cia2_init(void) {
  cia_init(cia2, maincpu_alarms, maincpu_interrupts, maincpu_clock_guard);
  c64_bus_lines_reset();
}
void c64cia2_reset(void) { cia_reset(cia2); }

void c64cia2_shutdown(void) {
  if (cia2 == nullptr) return;
  cia_free(cia2);
  cia2 = nullptr;
  c64_machine_context.cia2 = nullptr;
}

void c64cia2_store(uint16_t address, uint8_t value) {
  // The Digimax on the userport listens to every store before the chip takes it.
  digimax_userport_store(address, value);
  cia_store_access(cia2, address, value);
}
uint8_t c64cia2_read(uint16_t address) { return cia_read(cia2, address); }
uint8_t c64cia2_peek(uint16_t address) { return cia_peek(cia2, address); }

int c64cia2_vic_bank(void) { return vic_bank; }

// ---------------------------------------------------------------------------------------
// Parallel cable

namespace {
bool parcable_said = false;
void parcable_say() { log_component_absent(&parcable_said, "Parallel-cable drives"); }
}  // namespace

constexpr parcable_drive_hooks_t parcable_drive_hooks_absent = {
    .units = []() -> unsigned int {
      parcable_say();
      return 0;
    },
    .sync = parcable_say,
    .strobe = parcable_say,
};
parcable_drive_hooks_t parcable_drive_hooks = parcable_drive_hooks_absent;

uint8_t parcable_value(void) {
  uint8_t v = parcable_computer_byte;
  const unsigned int units = parcable_drive_hooks.units();
  // The lines behave as a wired AND, so any side can pull a bit low: computer byte $F0 and a unit
  // byte of $3F give $30. Units not reported by the hook leave the value alone.
  for (int u = 0; u < 4; u++)
    if (units & (1u << u)) v &= parcable_unit_byte[u];
  return v;
}
void parcable_computer_write(uint8_t byte) { parcable_computer_byte = byte; }
uint8_t parcable_computer_read(void) {
  parcable_drive_hooks.sync();
  return parcable_value();
}
void parcable_computer_strobe(void) {
  // The drives reach the present clock before they are handed the pulse, so it does not arrive in
  // their past.
  parcable_drive_hooks.sync();
  parcable_drive_hooks.strobe();
}

void parcable_unit_write(uint8_t byte, int handshake, int unit) {
  // The handshake value picks the effects: 0 stores the byte, 1 stores it and raises a FLAG edge,
  // 2 raises the edge alone. A unit outside 0-3 stores nothing.
  if ((handshake == 1 || handshake == 2) && cia2) cia_flag_edge(cia2);
  if ((handshake == 0 || handshake == 1) && unit >= 0 && unit < 4) parcable_unit_byte[unit] = byte;
}

uint8_t parcable_unit_read(int handshake) {
  // Any nonzero handshake raises the edge; the value returned is the combined level of the cable,
  // the computer's byte included.
  if (handshake && cia2) cia_flag_edge(cia2);
  return parcable_value();
}

// ---------------------------------------------------------------------------------------
// Serial-bus layer hooks

void c64_bus_fast_byte_out(uint8_t byte) { (void)byte; }
void c64_bus_fast_direction_changed(int direction) { (void)direction; }

int c64_tape_header_type(void) { return 3; }
