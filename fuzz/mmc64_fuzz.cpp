// Drives the MMC64's SPI registers and ROML window with arbitrary accesses: every input is
// a list of (operation, value) pairs run against a fresh 4 KB card image and an 8 KB BIOS.
// Whatever the program sends, the card image keeps its size (no access reaches past its
// end) and the BIOS file is not touched (write-back is off).
//
// Operation bits 0-1 pick $DF10-$DF13, bit 2 a read instead of a store; bit 6 set is a
// read and bit 7 set a store in the ROML window at $8000 + value * 32; $FE switches the
// flash jumper, $FF the card's read-only setting.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/machine.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/expansions/mmc64.hpp"
#include "c64/maincpu.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_snapshot.hpp"

namespace {

constexpr size_t kCardSize = 4096;
std::string work_dir, bios_path, card_path, bios_bytes, card_bytes;

void boot() {
  work_dir = okra_fuzz::work_dir("mmc64");
  bios_path = work_dir + "/bios.bin";
  card_path = work_dir + "/card.img";
  bios_bytes.assign(8192, '\0');
  for (size_t i = 0; i < bios_bytes.size(); i++) bios_bytes[i] = static_cast<char>(i * 3);
  card_bytes.assign(kCardSize, '\0');
  for (size_t i = 0; i < card_bytes.size(); i++) card_bytes[i] = static_cast<char>(i * 7 + 1);
  if (!okra_fuzz::write_bytes(bios_path, bios_bytes.data(), bios_bytes.size())) std::abort();

  okra_fuzz::boot_idle_machine(work_dir, "/dev/null");
  maincpu_start();
  if (resource_assign_string("MMC64BIOSfilename", bios_path.c_str()) < 0) std::abort();
  if (resource_assign_string("MMC64imagefilename", card_path.c_str()) < 0) std::abort();
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!okra_fuzz::write_bytes(card_path, card_bytes.data(), card_bytes.size())) std::abort();
  resource_assign_int("MMC64_RO", 0);
  resource_assign_int("MMC64_flashjumper", 0);
  if (resource_assign_int("MMC64", 1) < 0) std::abort();
  c64mem_build_tables();  // what the machine reset asked for does: the flash's store handler
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i], value = data[i + 1];
    if (op == 0xff) {
      resource_assign_int("MMC64_RO", value & 1);
    } else if (op == 0xfe) {
      resource_assign_int("MMC64_flashjumper", value & 1);
    } else if (op & 0x80) {
      c64mem_store_byte(static_cast<uint16_t>(0x8000 + value * 32), op);
    } else if (op & 0x40) {
      (void)c64mem_read_byte(static_cast<uint16_t>(0x8000 + value * 32));
    } else if (op & 4) {
      (void)c64mem_read_byte(static_cast<uint16_t>(0xdf10 + (op & 3)));
    } else {
      c64mem_store_byte(static_cast<uint16_t>(0xdf10 + (op & 3)), value);
    }
  }
  if (resource_assign_int("MMC64", 0) < 0) std::abort();
  if (okra_fuzz::file_size(card_path) != static_cast<long long>(kCardSize)) std::abort();  // grew or shrank
  if (okra_fuzz::read_bytes(bios_path) != bios_bytes) std::abort();
  return 0;
}
