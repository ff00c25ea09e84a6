// The C64's side of the printers: the settings of the serial printers and the userport
// printer, the userport lines from CIA2, and the busy line back as a FLAG edge.
#include "c64/c64cia2.hpp"
#include "storage/printer/printer.hpp"

void c64_printer_busy(int flag) {
  if (flag) c64cia2_flag_edge();
}

int c64_printer_resources_register(void) {
  if (printer_serial_resources_register() < 0) return -1;
  return printer_userport_resources_register();
}

int c64_printer_options_register(void) {
  if (printer_serial_options_register() < 0) return -1;
  return printer_userport_options_register();
}

void c64_printer_init(void) {
  printer_serial_init();
  printer_userport_set_busy_handler(c64_printer_busy);
  c64cia2_userport_hooks.latch_data = printer_userport_latch_data;
  c64cia2_userport_hooks.strobe = printer_userport_strobe;
}

void c64_printer_shutdown(void) { printer_serial_shutdown(); }
