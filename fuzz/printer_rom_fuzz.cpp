// Character ROM files of the MPS-803 and the NL-10 of any content and length (short,
// long, with a load address, the NL-10's quote expansions pointing anywhere), read as the
// printer starts, then a text printed with every character in every mode: draft, NLQ,
// italic, double width, reverse, Commodore graphics, quote mode and its expansions. A ROM
// that does not fit gives blank characters; none may make a driver read outside its ROM
// or send more than a dot line.
//
// Input: byte 0 bit 0 picks the NL-10, else the MPS-803; the rest is the ROM file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "fuzz_printer.hpp"
#include "storage/printer/printer_internal.hpp"

namespace {

std::string dir;

// Every character, then the same in the modes the driver has.
std::vector<uint8_t> text(bool nl10) {
  std::vector<uint8_t> t;
  auto all = [&t] {
    for (int c = 1; c < 256; c++)
      if (c != 13 && c != 27) t.push_back(static_cast<uint8_t>(c));
    t.push_back(13);
  };
  all();
  if (nl10) {
    // NLQ, italic, double width, back to draft.
    const std::vector<std::vector<uint8_t>> modes = {{27, 'x', 1}, {27, '4'}, {27, 'W', 1}, {27, 'x', 0}};
    for (const std::vector<uint8_t> &mode : modes) {
      t.insert(t.end(), mode.begin(), mode.end());
      all();
    }
    t.push_back('"');  // quote mode: the control codes are expanded from the ROM
    for (int c = 1; c < 160; c++)
      if (c < 32 || c >= 128) t.push_back(static_cast<uint8_t>(c));
    t.push_back('"');
  } else {
    t.push_back(18);  // reverse
    all();
    t.push_back(14);  // double width
    all();
  }
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  dir = okra_fuzz::work_dir("printer_rom");
  okra_fuzz::printer_setup(dir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const bool nl10 = data[0] & 1;
  if (!okra_fuzz::write_bytes(dir + (nl10 ? "/nl10-cbm" : "/mps803"), data + 1, size - 1)) std::abort();
  if (nl10)
    drv_nl10_init();
  else
    drv_mps803_init();
  // Each start opens the driver's log channel again: the table is emptied per input.
  log_close_all();
  static const std::vector<uint8_t> nl10_text = text(true), mps803_text = text(false);
  const std::vector<uint8_t> &t = nl10 ? nl10_text : mps803_text;
  okra_fuzz::printer_select(nl10 ? "nl10" : "mps803");
  okra_fuzz::printer_print(0, t.data(), t.size());
  okra_fuzz::printer_print(7, t.data(), t.size());
  return 0;
}
