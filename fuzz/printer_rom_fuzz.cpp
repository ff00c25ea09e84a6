// Character ROM files of the MPS-803 and the NL-10 of any content and length (short,
// long, with a load address, the NL-10's quote expansions pointing anywhere), read as the
// printer starts, then a text printed with every character in the modes whose dots come
// from other places of the ROM: draft, NLQ, reverse, quote mode and its expansions. A ROM
// that does not fit gives blank characters; none may make a driver read outside its ROM
// or send more than a dot line.
//
// Input: byte 0 bit 0 picks the NL-10, else the MPS-803; the rest is the ROM file. For the
// MPS-803 bit 1 makes the rest a pattern repeated to the ROM's whole 3584 bytes (with bit 2
// after a two-byte load address), so that no file of a ROM's size and name sits among the
// seeds.
#include <cstdint>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "fuzz_printer.hpp"
#include "storage/printer/printer_internal.hpp"

namespace {

std::string dir;

// Every character but the line and page feeds and ESC, then the same in other modes.
std::vector<uint8_t> text(bool nl10) {
  std::vector<uint8_t> t;
  auto all = [&t] {
    for (int c = 1; c < 256; c++)
      if (c < 10 || (c > 13 && c != 27)) t.push_back(static_cast<uint8_t>(c));  // no page feeds: slow
    t.push_back(13);
  };
  all();
  if (nl10) {
    // NLQ (its glyphs come from other places of the ROM), back to draft.
    const std::vector<std::vector<uint8_t>> modes = {{27, 'x', 1}, {27, 'x', 0}};
    t.insert(t.end(), modes[0].begin(), modes[0].end());
    all();
    t.insert(t.end(), modes[1].begin(), modes[1].end());
    // Quote mode: control codes of both ranges are expanded from the ROM's table.
    for (int c : {34, 1, 17, 31, 128, 145, 159, 34}) t.push_back(static_cast<uint8_t>(c));
  } else {
    t.push_back(18);  // reverse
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
  std::vector<uint8_t> rom(data + 1, data + size);
  if (!nl10 && (data[0] & 2) && !rom.empty()) {
    const size_t whole = 3584;
    std::vector<uint8_t> tiled = (data[0] & 4) ? std::vector<uint8_t>{0x00, 0x10} : std::vector<uint8_t>{};
    for (size_t i = 0; i < whole; i++) tiled.push_back(rom[i % rom.size()]);
    rom.swap(tiled);
  }
  if (!okra_fuzz::write_bytes(dir + (nl10 ? "/nl10-cbm" : "/mps803"), rom.data(), rom.size())) std::abort();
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
  return 0;
}
