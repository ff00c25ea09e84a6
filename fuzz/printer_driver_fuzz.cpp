// Feeds arbitrary byte streams to the MPS-803 and NL-10 printer drivers (and the ascii
// driver) as the computer would print them: positions far past the line, bit images with
// any repeat, double width at the line end, escape sequences with any argument, macros,
// quote mode. Every dot line a dot driver sends must hold at most the page width of '*'
// and ' ' bytes.
//
// Input: byte 0 picks the secondary address (bit 0: 7, else 0) and the driver (bit 1:
// ascii, else bit 2: nl10, else mps803); the rest is printed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "storage/printer/printer.hpp"

namespace {

size_t column;
bool dots;
size_t width;

int check_open(unsigned int, output_parameter_t *) { return 0; }
void check_close(unsigned int) {}
int check_putc(unsigned int, uint8_t b) {
  if (b == '\n') {
    column = 0;
    return 0;
  }
  if (dots && b != '*' && b != ' ') abort();
  if (dots && ++column > width) abort();
  return 0;
}
int check_getc(unsigned int, uint8_t *) { return -1; }
int check_flush(unsigned int) { return 0; }

const printer_output_t check_output = {
    .name = "check",
    .open = check_open,
    .close = check_close,
    .putc = check_putc,
    .getc = check_getc,
    .flush = check_flush,
};

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string dir = "/tmp/okra_printer_fuzz_" + std::to_string(getpid());
  ::mkdir(dir.c_str(), 0755);
  // A character ROM with every dot pattern somewhere.
  FILE *f = fopen((dir + "/mps803").c_str(), "wb");
  if (!f) abort();
  for (int i = 0; i < 3584; i++) fputc((i * 37) & 0xfc, f);
  fclose(f);
  // An NL-10 ROM of the same kind, with quote expansions that run to its end.
  f = fopen((dir + "/nl10-cbm").c_str(), "wb");
  if (!f) abort();
  for (int i = 0; i < 32768; i++) fputc((i * 73 + (i >> 7)) & 0xff, f);
  fclose(f);
  resource_registry_create("C64");
  systemfile_setup("C64");
  systemfile_resources_register();
  printer_resources_register();
  printer_output_register(&check_output);
  resource_assign_factory_all();
  resource_assign_string("Directory", dir.c_str());
  printer_init();
  resource_assign_string("Printer4Output", "check");
  unlink((dir + "/mps803").c_str());
  unlink((dir + "/nl10-cbm").c_str());
  rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup();
  if (size == 0) return 0;
  const unsigned int secondary = (data[0] & 1) ? 7 : 0;
  dots = !(data[0] & 2);
  const bool nl10 = dots && (data[0] & 4);
  width = nl10 ? 2432 : 480;
  resource_assign_string("Printer4Driver", !dots ? "ascii" : nl10 ? "nl10" : "mps803");
  column = 0;
  printer_driver_open(0, secondary);
  for (size_t i = 1; i < size; i++) printer_driver_putc(0, secondary, data[i]);
  // A line left in the driver goes out with a carriage return.
  printer_driver_putc(0, secondary, 13);
  printer_driver_close(0, secondary);
  return 0;
}
