// IDE64 hard-disk images of any size and content (formatted with any geometry, LBA, not
// formatted, not there at all) driven through the cartridge's registers by arbitrary
// accesses: identify, reads and writes by CHS and LBA, any sector count, the set-geometry
// command, the clock chip, the banking and control registers. The image never grows
// beyond the drive's capacity, and the ROM file is not touched.
//
// Input: byte 0 bits 0-1 pick the image: 0 "C64-IDE V" and 1 "C64 CFS V" headers (the
// next 15 bytes after the magic, the geometry among them, come from the input), 2 no
// header, 3 no file; bits 2-5 and byte 1 give its size (bits 2-5 whole sectors, byte 1
// bytes more). Then the header bytes, then (operation, value) pairs: operation bits 6-7
//   0  bit 4 clear: value to the latch $DE30, then a store to $DE20 + (operation & 15)
//      bit 4 set: value to both latches, then `value` stores to the data register
//   1  a read of $DE20 + (operation & 31)
//   2  a store of value to $DE32-$DE35, $DE5F, $DEFB-$DEFD (operation & 7)
//   3  a read of $DE5F, or of the ROM window at $8000 + value * 64 (bit 0)
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/cart/ide64.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_setup.hpp"

namespace {

std::string work_dir, rom_path, image_path, rom_bytes;

void boot() {
  work_dir = okra_fuzz::work_dir("ide64");
  rom_path = work_dir + "/ide64.rom";
  image_path = work_dir + "/ide.hdd";
  rom_bytes.assign(0x10000, '\0');
  for (size_t i = 0; i < rom_bytes.size(); i++) rom_bytes[i] = static_cast<char>(i * 5 + (i >> 12));
  if (!okra_fuzz::write_bytes(rom_path, rom_bytes.data(), rom_bytes.size())) std::abort();
  okra_fuzz::boot_idle_machine(work_dir, "/dev/null");
  maincpu_start();
  if (resource_assign_string("IDE64Image", image_path.c_str()) < 0) std::abort();
}

void store(uint16_t a, uint8_t v) { c64mem_store_byte(a, v); }
uint8_t read(uint16_t a) { return c64mem_read_byte(a); }

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  const int kind = data[0] & 3;
  std::string image(static_cast<size_t>((data[0] >> 2) & 15) * 512 + data[1], '\0');
  size_t pos = 2;
  static const char *const magic[2] = {"C64-IDE V", "C64 CFS V"};
  if (kind < 2) {
    const size_t at = kind == 0 ? 0 : 8;
    if (image.size() < 24) image.resize(24, '\0');
    std::memcpy(&image[at], magic[kind], 9);
    for (size_t i = 0; i < 24 && pos < size; i++)
      if (i < at || i >= at + 9) image[i] = static_cast<char>(data[pos++]);
  }
  std::remove(image_path.c_str());
  if (kind != 3 && !okra_fuzz::write_bytes(image_path, image.data(), image.size())) std::abort();
  const long long before = kind == 3 ? 0 : static_cast<long long>(image.size());
  if (cart_load_image(CART_IDE64, rom_path.c_str()) < 0) std::abort();
  c64mem_build_tables();  // what the reset the attach asks for does
  static const uint16_t stores[8] = {0xde32, 0xde33, 0xde34, 0xde35, 0xde5f, 0xdefb, 0xdefc, 0xdefd};
  for (; pos + 1 < size; pos += 2) {
    const uint8_t op = data[pos], value = data[pos + 1];
    switch (op >> 6) {
      case 0:
        if (op & 0x10) {
          store(0xde30, value);
          store(0xde31, value);
          for (int i = 0; i < value; i++) store(0xde20, 0);
        } else {
          store(0xde30, value);
          store(static_cast<uint16_t>(0xde20 + (op & 15)), 0);
        }
        break;
      case 1: (void)read(static_cast<uint16_t>(0xde20 + (op & 31))); break;
      case 2: store(stores[op & 7], value); break;
      default: (void)read((op & 1) ? static_cast<uint16_t>(0x8000 + value * 64) : uint16_t{0xde5f}); break;
    }
  }
  // The drive's size as it was told last (the set-geometry command only shrinks it).
  const long long total = ide64_identify_word(60) | (static_cast<long long>(ide64_identify_word(61)) << 16);
  cart_unload_image();
  const long long after = okra_fuzz::file_size(image_path);
  if (after > before && after > total * 512) std::abort();  // grew beyond the capacity
  if (okra_fuzz::read_bytes(rom_path) != rom_bytes) std::abort();
  return 0;
}
