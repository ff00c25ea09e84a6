// The userport RS232 on the C64's CIA2: receive line, DCD and CTS on port B, RTS and DTR
// from port B, transmit on PA2, the start bit as a FLAG edge.
#include "storage/rs232/rsuser_c64.hpp"

#include "c64/c64cia2.hpp"
#include "storage/rs232/rs232.hpp"
#include "storage/rs232/rsuser.hpp"

namespace {

uint8_t read_pins(uint8_t pins) { return rsuser_enabled() ? rsuser_read_ctrl() : pins; }

void control(uint8_t port_b) {
  if (rsuser_enabled()) rsuser_set_ctrl(port_b);
}

void txd(uint8_t level) {
  if (rsuser_enabled()) rsuser_write_txd(level);
}

}  // namespace

int c64_rsuser_resources_register(void) {
  if (rs232_resources_register() < 0) return -1;
  return rsuser_resources_register();
}

int c64_rsuser_options_register(void) {
  if (rs232_options_register() < 0) return -1;
  return rsuser_options_register();
}

void c64_rsuser_init(long cycles_per_second) {
  rs232_init();
  rsuser_init(cycles_per_second, c64cia2_flag_edge, c64cia2_sdr_receive);
  c64cia2_userport_hooks.read_pins = read_pins;
  c64cia2_userport_hooks.control = control;
  c64cia2_userport_hooks.txd = txd;
}

void c64_rsuser_reset(void) {
  rsuser_machine_reset();
  rs232_reset();
}

void c64_rsuser_shutdown(void) { rsuser_shutdown(); }

void c64_rsuser_resources_release(void) { rs232_resources_release(); }
