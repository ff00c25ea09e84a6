// The "ascii" printer driver: the computer's bytes unchanged, a line feed after each
// carriage return.
#include "base/log.hpp"
#include "core/serial.hpp"
#include "storage/printer/printer_internal.hpp"

namespace {

// Hands print data straight to the printer output, keeping no state besides the log channel.
// drv_ascii_register passes on the record through which the printer code calls these functions.
log_channel_t ascii_log = LOG_CHANNEL_DEFAULT;

int ascii_open(unsigned int prnr, unsigned int) {
  output_parameter_t param = {.maxcol = 480, .maxrow = 594, .dpi_x = 100, .dpi_y = 100, .palette = nullptr};
  return printer_output_open(prnr, &param);
}

void ascii_close(unsigned int prnr, unsigned int) { printer_output_close(prnr); }

int ascii_putc(unsigned int prnr, unsigned int, uint8_t b) {
  if (printer_output_putc(prnr, b) < 0) return -1;
  // The output breaks lines at 10, so a 13 goes out as 13, 10. A failure of either byte is
  // reported.
  if (b == 13 && printer_output_putc(prnr, 10) < 0) return -1;
  return 0;
}

void ascii_flush(unsigned int prnr, unsigned int) { printer_output_flush(prnr); }
// No page is kept here, so there is nothing to finish.
void ascii_formfeed(unsigned int) {}

const printer_driver_t ascii_driver = {
    .name = "ascii",
    .open = ascii_open,
    .close = ascii_close,
    .putc = ascii_putc,
    .flush = ascii_flush,
    .formfeed = ascii_formfeed,
};

}  // namespace

int drv_ascii_register(void) { return printer_driver_register(&ascii_driver); }
void drv_ascii_init(void) { ascii_log = log_open("Drv-Ascii"); }
