// The printers: serial-bus printers on units 4 and 5 and the userport printer. Each is a
// chain of an interface (the serial slot of its unit or the userport lines), a driver
// that reads the bytes as the real printer would ("ascii", "mps803", "nl10") and an
// output that keeps the result ("text" or "graphics"). Drivers and outputs are records
// registered by name; each printer picks its own by name through settings. Printer
// numbers: 0 the printer on unit 4, 1 the one on unit 5, 2 the userport printer.
#pragma once

#include <cstdint>

typedef struct palette_s palette_t;

#define PRINTER_COUNT 3
#define PRINTER_UNIT4 0
#define PRINTER_UNIT5 1
#define PRINTER_USERPORT 2

typedef struct printer_driver_s {
  const char *name;
  int (*open)(unsigned int prnr, unsigned int secondary);
  void (*close)(unsigned int prnr, unsigned int secondary);
  int (*putc)(unsigned int prnr, unsigned int secondary, uint8_t b);
  void (*flush)(unsigned int prnr, unsigned int secondary);
  void (*formfeed)(unsigned int prnr);
} printer_driver_t;

// What a driver tells its output about the page: size in dots, resolution, and the
// palette (entry 0 the ink, entry 1 the paper; may be none).
typedef struct output_parameter_s {
  unsigned int maxcol;
  unsigned int maxrow;
  unsigned int dpi_x;
  unsigned int dpi_y;
  palette_t *palette;
} output_parameter_t;

typedef struct printer_output_s {
  const char *name;
  int (*open)(unsigned int prnr, output_parameter_t *param);
  void (*close)(unsigned int prnr);
  int (*putc)(unsigned int prnr, uint8_t b);
  int (*flush)(unsigned int prnr);
} printer_output_t;

// Life cycle.
int printer_resources_register(void);
int printer_options_register(void);
void printer_init(void);
void printer_machine_reset(void);
void printer_release(void);
void printer_resources_release(void);
void printer_feed_page(unsigned int prnr);

// Registration: a copy of the record is appended to its list. 0 or -1.
int printer_driver_register(const printer_driver_t *driver);
int printer_output_register(const printer_output_t *output);

// Dispatch to the driver and output selected for the printer.
int printer_driver_open(unsigned int prnr, unsigned int secondary);
void printer_driver_close(unsigned int prnr, unsigned int secondary);
int printer_driver_putc(unsigned int prnr, unsigned int secondary, uint8_t b);
void printer_driver_flush(unsigned int prnr, unsigned int secondary);
void printer_driver_formfeed(unsigned int prnr);
int printer_output_open(unsigned int prnr, output_parameter_t *param);
void printer_output_close(unsigned int prnr);
int printer_output_putc(unsigned int prnr, uint8_t b);
int printer_output_flush(unsigned int prnr);

// Userport interface (the CIA2 glue calls these).
void printer_userport_latch_data(uint8_t b);
void printer_userport_strobe(int level);
void printer_userport_set_busy_handler(void (*handler)(int flag));
int printer_userport_resources_register(void);
int printer_userport_options_register(void);

// Serial interface.
int printer_serial_resources_register(void);
int printer_serial_options_register(void);
int printer_serial_attach(unsigned int prnr);
int printer_serial_detach(unsigned int prnr);
// Attaches each serial printer whose setting is 1 (the serial bus calls it at start). 0 or -1.
int printer_serial_attach_enabled(void);
void printer_serial_init(void);
void printer_serial_shutdown(void);

// The machine's glue: settings of the serial printers then of the userport printer, the
// busy line as a FLAG edge of CIA2.
int c64_printer_resources_register(void);
int c64_printer_options_register(void);
void c64_printer_init(void);
void c64_printer_busy(int flag);
void c64_printer_shutdown(void);
