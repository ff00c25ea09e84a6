// Feeds arbitrary byte streams to the MPS-803 and NL-10 printer drivers (and the ascii
// driver) as the computer would print them: positions far past the line, bit images with
// any repeat, double width at the line end, escape sequences with any argument, macros,
// quote mode. Every dot line a dot driver sends must hold at most the page width of '*'
// and ' ' bytes.
//
// Input: byte 0 picks the secondary address (bit 0: 7, else 0) and the driver (bit 1:
// ascii, else bit 2: nl10, else mps803); the rest is printed.
#include <cstdint>
#include <string>

#include "fuzz_printer.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string dir = okra_fuzz::work_dir("printer_driver");
  std::string mps(okra_fuzz::kMps803RomSize, '\0'), nl10(okra_fuzz::kNl10RomSize, '\0');
  for (size_t i = 0; i < mps.size(); i++) mps[i] = static_cast<char>(okra_fuzz::mps803_rom_byte(static_cast<int>(i)));
  for (size_t i = 0; i < nl10.size(); i++) nl10[i] = static_cast<char>(okra_fuzz::nl10_rom_byte(static_cast<int>(i)));
  okra_fuzz::write_bytes(dir + "/mps803", mps.data(), mps.size());
  okra_fuzz::write_bytes(dir + "/nl10-cbm", nl10.data(), nl10.size());
  okra_fuzz::printer_setup(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const unsigned int secondary = (data[0] & 1) ? 7 : 0;
  okra_fuzz::printer_select((data[0] & 2) ? "ascii" : (data[0] & 4) ? "nl10" : "mps803");
  okra_fuzz::printer_print(secondary, data + 1, size - 1);
  return 0;
}
