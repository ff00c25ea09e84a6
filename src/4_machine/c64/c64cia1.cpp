/*
 * Connects the generic CIA core to the keyboard matrix, the joysticks, the light pen and the main
 * CPU's IRQ by filling in the context's callbacks. c64cia1_create must come before init, reset and
 * the register accesses, which use the context without a null check. Port reads are computed on
 * demand from the matrix and joystick state. The light-pen line has three drivers, port B bit 4,
 * the keyboard and port 1's fire button, and each keeps its own last state so that it triggers on
 * an edge.
 */
#include "c64/c64cia1.hpp"

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "chips/cia.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"
#include "base/lib.hpp"
#include "c64/machine_hooks.hpp"

namespace {

cia_context_t *cia1 = nullptr;
int lightpen_key_released = 1;  // no key on port B line 4 is pressed
int lightpen_fire_down = 0;     // port 1's fire button, as last seen
unsigned int restore_source = 0;
int restore_source_registered = 0;

uint8_t last_pb_output = 0xff;

void undump_pa(cia_context_t *, cpu_clock_t, uint8_t) {}
// A restored output only sets the remembered level, so the next real store is compared with it and
// the restore itself triggers no light pen.
void undump_pb(cia_context_t *, cpu_clock_t, uint8_t value) { last_pb_output = value; }
void store_pa(cia_context_t *, cpu_clock_t, uint8_t) {}

// PB4 is the light-pen input too: driving it low as an output triggers the pen, in the
// write cycle (the slot gets the clock one past it).
void store_pb(cia_context_t *, cpu_clock_t clock, uint8_t value) {
  if ((last_pb_output & 0x10) && !(value & 0x10)) c64mem_hooks.vicii_trigger_light_pen(clock - 1);
  last_pb_output = value;
}

void store_sdr(cia_context_t *, uint8_t) {}

uint8_t read_pa(cia_context_t *cia) {
  const uint8_t *r = cia->regs;
  // This is the level on the port B lines: inputs count as high, and joystick 1 can pull a line
  // low. A low line selects a matrix line. With DDRB $FF, PRB $FE and no joystick, m is $FE, so
  // only keyboard_columns[0] is merged; if that holds $02, v becomes $FD.
  uint8_t m = static_cast<uint8_t>((r[CIA_PRB] | ~r[CIA_DDRB]) & ~joystick_port_state[1]);
  uint8_t v = 0xff;
  for (int i = 0; i < 8; i++)
    if (!(m & (1u << i))) v &= static_cast<uint8_t>(~keyboard_columns[i]);
  // Port A's own low outputs and joystick 2 pull bits down as well, so a bit reads 1 only when
  // nothing holds it low.
  return static_cast<uint8_t>(v & (r[CIA_PRA] | ~r[CIA_DDRA]) & ~joystick_port_state[2]);
}

uint8_t read_pb(cia_context_t *cia) {
  const uint8_t *r = cia->regs;
  uint8_t m = static_cast<uint8_t>((r[CIA_PRA] | ~r[CIA_DDRA]) & ~joystick_port_state[2]);
  uint8_t v = 0xff;
  for (int i = 0; i < 8; i++)
    if (!(m & (1u << i))) v &= static_cast<uint8_t>(~keyboard_rows[i]);
  return static_cast<uint8_t>(v & (r[CIA_PRB] | ~r[CIA_DDRB]) & ~joystick_port_state[1]);
}

void read_icr(cia_context_t *) {}
void read_sdr(cia_context_t *) {}

void set_int(cia_context_t *cia, int value, cpu_clock_t clock) {
  interrupt_set_irq(maincpu_interrupts, cia->irq_source, value, clock);
}

void restore_int(cia_context_t *cia, int value) { interrupt_restore_irq(maincpu_interrupts, cia->irq_source, value); }

void reset(cia_context_t *) { last_pb_output = 0xff; }
void pulse_pc(cia_context_t *, cpu_clock_t) {}
void pre_store(void) { c64mem_hooks.vicii_catch_up_for_store(); }
void pre_read(void) { c64mem_hooks.vicii_catch_up_for_read(); }

}  // namespace

void c64cia1_create(c64_machine_context_t *machine) {
  cia1 = static_cast<cia_context_t *>(mem_calloc(1, sizeof(cia_context_t)));
  machine->cia1 = cia1;
  // The fields and callbacks below are set after this call, so nothing it writes can replace them.
  cia_prepare(cia1);
  cia1->name = mem_strdup("CIA1");
  cia1->irq_kind = CIA_INTERRUPT_IRQ;
  cia1->tod_tick_period = CIA_TOD_TICK_DEFAULT;
  cia1->clk_ptr = &maincpu_clock;
  cia1->rmw_flag_ptr = &maincpu_rmw_active;
  cia1->undump_pa = undump_pa;
  cia1->undump_pb = undump_pb;
  cia1->store_pa = store_pa;
  cia1->store_pb = store_pb;
  cia1->store_sdr = store_sdr;
  cia1->read_pa = read_pa;
  cia1->read_pb = read_pb;
  cia1->read_icr = read_icr;
  cia1->read_sdr = read_sdr;
  cia1->set_int = set_int;
  cia1->restore_int = restore_int;
  cia1->reset = reset;
  cia1->pulse_pc = pulse_pc;
  cia1->pre_store = pre_store;
  cia1->pre_read = pre_read;
  // A peek also needs the video chip brought up to date first, so it shares the read's callback.
  cia1->pre_peek = pre_read;
}

void c64cia1_init(void) { cia_init(cia1, maincpu_alarms, maincpu_interrupts, maincpu_clock_guard); }
void c64cia1_reset(void) { cia_reset(cia1); }

void c64cia1_shutdown(void) {
  // A second shutdown ends here, because both pointers to the context are cleared below.
  if (cia1 == nullptr) return;
  cia_free(cia1);
  cia1 = nullptr;
  c64_machine_context.cia1 = nullptr;
}

void c64cia1_store(uint16_t address, uint8_t value) { cia_store_access(cia1, address, value); }
uint8_t c64cia1_read(uint16_t address) { return cia_read(cia1, address); }
uint8_t c64cia1_peek(uint16_t address) { return cia_peek(cia1, address); }

void c64_input_init(void) {
  restore_source = interrupt_register_source(maincpu_interrupts, "RestoreKEY");
  restore_source_registered = 1;
  keyboard_set_matrix_callback(c64_lightpen_keyboard_hook);
  joystick_set_port_callback(c64_lightpen_joystick_hook);
}

int c64_restore_source(unsigned int *source) {
  *source = restore_source;
  // The source is written in either case, as 0 before registration, so callers must go by the
  // return value.
  return restore_source_registered ? 0 : -1;
}

void c64_lightpen_keyboard_hook(const int *rows) {
  int pressed = 0;
  for (int i = 0; i < 8; i++)
    if (rows[i] & 0x10) pressed = 1;
  if (lightpen_key_released && pressed) c64mem_hooks.vicii_trigger_light_pen(maincpu_clock);
  lightpen_key_released = !pressed;
}

// Port 1's fire button shares the light-pen line with PB4.
void c64_lightpen_joystick_hook(const uint8_t *state) {
  const int down = (state[1] & JOYSTICK_FIRE) != 0;
  // The trigger comes once per press, as holding the button leaves lightpen_fire_down set.
  if (down && !lightpen_fire_down) c64mem_hooks.vicii_trigger_light_pen(maincpu_clock);
  lightpen_fire_down = down;
}

void c64_tape_read_pulse(void) { cia_flag_edge(cia1); }
void c64_set_tape_sense(int sense) { c64mem_cassette_sense(sense); }
