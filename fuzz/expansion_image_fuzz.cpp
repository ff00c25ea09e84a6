// Raw images of the RAM expansions (REU, GEORAM, RAMCART, +60K, +256K, 256K) of any
// content and of the right size or a few bytes off, read when the expansion is switched
// on and written when it is switched off. An image of another size is left untouched;
// one of the right size comes back byte for byte when nothing was stored, and keeps its
// size when the C64 stored into the expansion's registers meanwhile.
//
// Input: byte 0 bits 0-2 pick the expansion (modulo 6), bits 3-5 the file's length
// (modulo 6: the RAM's size, one byte less, one more, empty, half, no file at all);
// byte 1 is the length of the pattern that follows and fills the file; the rest are
// stores (page bit, offset, value) into $DE00-$DFFF while the expansion is on.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "c64/c64mem.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_setup.hpp"

namespace {

struct expansion_t {
  const char *enable, *file_setting, *size_setting;
  int size_kb;
};

const expansion_t expansions[6] = {
    {"REU", "REUfilename", "REUsize", 128},        {"GEORAM", "GEORAMfilename", "GEORAMsize", 64},
    {"RAMCART", "RAMCARTfilename", "RAMCARTsize", 64}, {"PLUS60K", "PLUS60Kfilename", nullptr, 60},
    {"PLUS256K", "PLUS256Kfilename", nullptr, 256}, {"C64_256K", "C64_256Kfilename", nullptr, 256},
};

std::string work_dir, image_path;

void boot() {
  work_dir = okra_fuzz::work_dir("expansion_image");
  image_path = work_dir + "/ram.img";
  okra_fuzz::boot_idle_machine(work_dir, "/dev/null");
  maincpu_start();
  for (const expansion_t &x : expansions) {
    if (x.size_setting && resource_assign_int(x.size_setting, x.size_kb) < 0) std::abort();
    if (resource_assign_string(x.file_setting, image_path.c_str()) < 0) std::abort();
  }
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const expansion_t &x = expansions[(data[0] & 7) % 6];
  const int form = ((data[0] >> 3) & 7) % 6;
  const size_t ram = static_cast<size_t>(x.size_kb) * 1024;
  static const long long deltas[3] = {0, -1, 1};
  const size_t pattern_len = std::min<size_t>(data[1], size - 2);
  const uint8_t *pattern = data + 2;
  std::remove(image_path.c_str());
  std::string image;
  if (form != 5) {
    const size_t length = form < 3 ? static_cast<size_t>(static_cast<long long>(ram) + deltas[form])
                          : form == 3 ? 0 : ram / 2;
    image.resize(length);
    for (size_t i = 0; i < length; i++) image[i] = static_cast<char>(pattern_len ? pattern[i % pattern_len] : i);
    if (!okra_fuzz::write_bytes(image_path, image.data(), image.size())) std::abort();
  }
  if (resource_assign_int(x.enable, 1) < 0) {
    if (okra_fuzz::read_bytes(image_path) != image) std::abort();  // a refused switch-on wrote the file
    return 0;
  }
  c64mem_build_tables();
  bool stored = false;
  for (size_t pos = 2 + pattern_len; pos + 2 < size; pos += 3) {
    c64mem_store_byte(static_cast<uint16_t>(0xde00 + ((data[pos] & 1) << 8) + data[pos + 1]), data[pos + 2]);
    stored = true;
  }
  if (resource_assign_int(x.enable, 0) < 0) std::abort();
  c64mem_build_tables();
  const std::string after = okra_fuzz::read_bytes(image_path);
  if (form == 5) {
    if (okra_fuzz::file_size(image_path) != static_cast<long long>(ram)) std::abort();  // a new image of the RAM's size
  } else if (image.size() != ram || !stored) {
    if (after != image) std::abort();  // another size, or nothing stored: the file as it was
  } else if (after.size() != ram) {
    std::abort();
  }
  return 0;
}
