// The printers for the fuzzers that print: printer 4 writes to an output of the fuzzer's
// own that checks what a dot driver sends (every dot line at most the page width of '*'
// and ' ' bytes), with the character ROMs read from the fuzzer's work directory.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "fuzz_snapshot.hpp"
#include "storage/printer/printer.hpp"

namespace okra_fuzz {

struct printer_check_t {
  size_t column = 0;
  bool dots = false;
  size_t width = 0;
};

inline printer_check_t &printer_check() {
  static printer_check_t c;
  return c;
}

// What the ROM files are written as: every dot pattern somewhere, and for the NL-10
// quote expansions that run to the ROM's end.
inline uint8_t mps803_rom_byte(int i) { return static_cast<uint8_t>((i * 37) & 0xfc); }
inline uint8_t nl10_rom_byte(int i) { return static_cast<uint8_t>((i * 73 + (i >> 7)) & 0xff); }
constexpr int kMps803RomSize = 3584, kNl10RomSize = 32768;

inline const printer_output_t check_output = {
    .name = "check",
    .open = [](unsigned int, output_parameter_t *) { return 0; },
    .close = [](unsigned int) {},
    .putc = [](unsigned int, uint8_t b) {
      printer_check_t &c = printer_check();
      if (b == '\n') {
        c.column = 0;
        return 0;
      }
      if (c.dots && b != '*' && b != ' ') std::abort();
      if (c.dots && ++c.column > c.width) std::abort();
      return 0;
    },
    .flush = [](unsigned int) { return 0; },
};

// The printers started with the ROMs that are in `dir` now.
inline void printer_setup(const std::string &dir) {
  resource_registry_create("C64");
  systemfile_setup("C64");
  systemfile_resources_register();
  printer_resources_register();
  printer_output_register(&check_output);
  resource_assign_factory_all();
  resource_assign_string("Directory", dir.c_str());
  printer_init();
  resource_assign_string("Printer4Output", "check");
}

// Picks the driver of printer 4 ("ascii", "mps803" or "nl10") and what its output may hold.
inline void printer_select(const char *driver) {
  printer_check_t &c = printer_check();
  c.dots = std::string(driver) != "ascii";
  c.width = std::string(driver) == "nl10" ? 2432 : 480;
  c.column = 0;
  resource_assign_string("Printer4Driver", driver);
}

// Prints the bytes on `secondary`, then a carriage return, which sends a line left in the
// driver.
inline void printer_print(unsigned int secondary, const uint8_t *data, size_t size) {
  printer_driver_open(0, secondary);
  for (size_t i = 0; i < size; i++) printer_driver_putc(0, secondary, data[i]);
  printer_driver_putc(0, secondary, 13);
  printer_driver_close(0, secondary);
}

}  // namespace okra_fuzz
