// The "nl10" printer driver (Star NL-10 with its Commodore interface). Not built yet: the
// driver is registered so that settings naming it stay valid, and an open says once that
// it is not available and fails.
#include "base/log.hpp"
#include "core/serial.hpp"
#include "storage/printer/printer_internal.hpp"

namespace {

log_channel_t nl10_log = LOG_CHANNEL_DEFAULT;
bool said;

int nl10_open(unsigned int, unsigned int) {
  if (!said) log_error(nl10_log, "The NL-10 printer driver is not available.");
  said = true;
  return -1;
}
void nl10_close(unsigned int, unsigned int) {}
int nl10_putc(unsigned int, unsigned int, uint8_t) { return -1; }
int nl10_getc(unsigned int, unsigned int, uint8_t *) { return SERIAL_DEVICE_NOT_PRESENT; }
void nl10_flush(unsigned int, unsigned int) {}
void nl10_formfeed(unsigned int) {}

const printer_driver_t nl10_driver = {
    .name = "nl10",
    .open = nl10_open,
    .close = nl10_close,
    .putc = nl10_putc,
    .getc = nl10_getc,
    .flush = nl10_flush,
    .formfeed = nl10_formfeed,
};

}  // namespace

int drv_nl10_register(void) { return printer_driver_register(&nl10_driver); }
int drv_nl10_init(void) {
  nl10_log = log_open("NL10");
  return 0;
}
void drv_nl10_reset(void) {}
void drv_nl10_shutdown(void) {}
