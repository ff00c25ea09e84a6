// Feeds arbitrary "TPI" modules (first two bytes: major and minor version) to the TPI
// snapshot reader of a chip whose ports drive the IEEE-488 bus lines as the cartridge's do,
// with the trap device's state machine listening. A refused module must leave the chip
// exactly as it was; either way the chip and the bus run on through every register.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "base/lib.hpp"
#include "chips/tpi.hpp"
#include "core/bus/ieee488.hpp"
#include "core/serial.hpp"
#include "core/snapshot.hpp"
#include "drive/ieee488.hpp"
#include "fuzz_snapshot.hpp"

namespace {

cpu_clock_t clk = 5000;
int rmw = 0;

constexpr uint8_t RELEASE = static_cast<uint8_t>(~IEEE488_SOURCE_CPU);

// Port A as the cartridge has it: bit 1 output mode, bits 3-7 ATN, DAV, EOI, NDAC, NRFD.
void drive_lines(uint8_t v, bool quiet) {
  if (v & 0x02) {
    clr_ndac(RELEASE);
    clr_nrfd(RELEASE);
    (v & 0x10) ? clr_dav(RELEASE) : set_dav(IEEE488_SOURCE_CPU);
    (v & 0x20) ? clr_eoi(RELEASE) : set_eoi(IEEE488_SOURCE_CPU);
  } else {
    (v & 0x80) ? clr_nrfd(RELEASE) : set_nrfd(IEEE488_SOURCE_CPU);
    (v & 0x40) ? clr_ndac(RELEASE) : set_ndac(IEEE488_SOURCE_CPU);
    clr_dav(RELEASE);
    clr_eoi(RELEASE);
  }
  const bool atn = !(v & 0x01) && !(v & 0x08);
  if (quiet)
    atn ? set_atn_quiet(IEEE488_SOURCE_CPU) : clr_atn_quiet(RELEASE);
  else
    ieee488_cpu_write_atn(atn, clk);
}
void store_pa(tpi_context_t *, uint8_t v) { drive_lines(v, false); }
void undump_pa(tpi_context_t *, uint8_t v) { drive_lines(v, true); }
void store_pb(tpi_context_t *, uint8_t v) { cpu_set_bus(v); }
uint8_t read_pa(tpi_context_t *t) {
  uint8_t lines = 0xff;
  if (ieee488_nrfd) lines &= 0x7f;
  if (ieee488_ndac) lines &= 0xbf;
  if (ieee488_dav) lines &= 0xef;
  if (ieee488_atn) lines &= 0xf7;
  return static_cast<uint8_t>((lines & ~t->regs[TPI_DDRA]) | (t->regs[TPI_PA] & t->regs[TPI_DDRA]));
}
uint8_t read_pb(tpi_context_t *) { return ieee488_bus; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  static const std::string path = okra_fuzz::snapshot_scratch_path("tpi");
  if (!okra_fuzz::write_one_module_file(path, "TPI", data[0], data[1], data + 2, size - 2)) return 0;

  ieee488_bus_lines_init();
  ieee488_trap_reset();
  ieee488_bus_attach(&ieee488_trap_device);
  serial_devices_init();

  tpi_context_t *tpi = static_cast<tpi_context_t *>(mem_calloc(1, sizeof(tpi_context_t)));
  tpi->name = mem_strdup("TPI");
  tpi->clk_ptr = &clk;
  tpi->rmw_flag_ptr = &rmw;
  tpi->irq_source = 1;
  tpi->store_pa = store_pa;
  tpi->undump_pa = undump_pa;
  tpi->store_pb = store_pb;
  tpi->undump_pb = store_pb;
  tpi->read_pa = read_pa;
  tpi->read_pb = read_pb;
  tpi_prepare(tpi);
  tpi_reset(tpi);
  // A running chip: interrupts with priority, two latched, port A a controller with ATN.
  tpi_store(tpi, TPI_DDRA, 0x3b);
  tpi_store(tpi, TPI_PA, 0x32);
  tpi_store(tpi, TPI_CR, 0x03);
  tpi_store(tpi, TPI_DDRC, 0x1f);
  tpi_interrupt_input(tpi, 0, 1);
  tpi_interrupt_input(tpi, 3, 1);

  tpi_context_t before;
  memcpy(&before, tpi, sizeof before);
  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = tpi_snapshot_read(tpi, f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0 && memcmp(&before, tpi, sizeof before) != 0) std::abort();

  for (unsigned int i = 0; i < 96; i++) {
    clk += 3;
    if (i % 3 == 0)
      tpi_store(tpi, static_cast<uint16_t>(i), static_cast<uint8_t>(i * 29));
    else
      tpi_read(tpi, static_cast<uint16_t>(i));
    if (i % 7 == 0) tpi_interrupt_input(tpi, static_cast<int>(i % 5), static_cast<int>(i & 1));
  }
  if (tpi->irq_stack & 0xe0) std::abort();

  tpi_free(tpi);
  serial_devices_release();
  ieee488_bus_detach(&ieee488_trap_device);
  return 0;
}
