// The IEEE-488 interface cartridge: TPI glue, bus lines, ROM.
#include "c64/cart/c64tpi.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "c64/cart/cart.hpp"
#include "c64/cart/cart_types.hpp"
#include "c64/ioarea.hpp"
#include "c64/maincpu_state.hpp"
#include "core/bus/ieee488.hpp"

namespace {

// The complement of the computer's source bit. The clr_ calls take this mask while the set_ calls
// take the bit itself.
constexpr uint8_t RELEASE = static_cast<uint8_t>(~IEEE488_SOURCE_CPU);

// Null before c64tpi_setup and again after c64tpi_shutdown. The entry points test it, but
// drive_lines uses it unchecked because it runs from the chip's callbacks.
tpi_context_t *tpi;
int device_mode = 1;  // PA bit 0
int output_mode = 1;  // PA bit 1

// What port A asks of the lines. Quiet (restoring a state): ATN changes without the
// state machine and without the drives hearing of it.
void drive_lines(uint8_t v, bool quiet) {
  device_mode = v & 0x01;
  output_mode = (v >> 1) & 0x01;
  // A port B store made in input mode puts only 0xff on the bus, so a switch to output has to send
  // the value kept in oldpb.
  cpu_set_bus(output_mode ? tpi->oldpb : 0xff);
  // The talker drives DAV and EOI and lets go of NDAC and NRFD; a listener does the reverse. A 0
  // bit in v asserts its line.
  if (output_mode) {
    clr_ndac(RELEASE);
    clr_nrfd(RELEASE);
    if (v & 0x10)
      clr_dav(RELEASE);
    else
      set_dav(IEEE488_SOURCE_CPU);
    if (v & 0x20)
      clr_eoi(RELEASE);
    else
      set_eoi(IEEE488_SOURCE_CPU);
  } else {
    if (v & 0x80)
      clr_nrfd(RELEASE);
    else
      set_nrfd(IEEE488_SOURCE_CPU);
    if (v & 0x40)
      clr_ndac(RELEASE);
    else
      set_ndac(IEEE488_SOURCE_CPU);
    clr_dav(RELEASE);
    clr_eoi(RELEASE);
  }
  // ATN needs both bit 0 and bit 3 low: v = 0x00 asserts it, while 0x01 and 0x08 both release it.
  const int atn = !device_mode && !(v & 0x08);
  if (quiet) {
    if (atn)
      set_atn_quiet(IEEE488_SOURCE_CPU);
    else
      clr_atn_quiet(RELEASE);
  } else {
    ieee488_cpu_write_atn(atn, maincpu_clock);
  }
}

void store_pa(tpi_context_t *t, uint8_t v) {
  // An unchanged value does not touch the lines. undump_pa has no such test, so a restored state
  // is driven in full.
  if (v == t->oldpa) return;
  drive_lines(v, false);
}

void undump_pa(tpi_context_t *, uint8_t v) { drive_lines(v, true); }

void store_pb(tpi_context_t *, uint8_t v) { cpu_set_bus(output_mode ? v : 0xff); }

// Bit 3 high asserts EXROM: the ROM shows at $8000.
void store_pc(tpi_context_t *, uint8_t v) { cart_set_lines(0, v & 0x08); }

uint8_t read_pa(tpi_context_t *t) {
  // The bus is brought up to the current clock first, otherwise the lines sampled below could be
  // stale.
  ieee488_bus_catch_up(maincpu_clock);
  uint8_t lines = 0xff;
  if (output_mode) {
    if (ieee488_nrfd) lines &= static_cast<uint8_t>(~0x80);
    if (ieee488_ndac) lines &= static_cast<uint8_t>(~0x40);
  } else {
    // An asserted line reads as 0: with only DAV asserted, lines becomes 0xef.
    if (ieee488_dav) lines &= static_cast<uint8_t>(~0x10);
    if (ieee488_eoi) lines &= static_cast<uint8_t>(~0x20);
  }
  if (device_mode && ieee488_atn) lines &= static_cast<uint8_t>(~0x08);
  const uint8_t ddr = t->regs[TPI_DDRA];
  return static_cast<uint8_t>((lines & ~ddr) | (t->regs[TPI_PA] & ddr));
}

uint8_t read_pb(tpi_context_t *t) {
  ieee488_bus_catch_up(maincpu_clock);
  // While the computer is talking, input bits read as 1 instead of echoing the bus.
  const uint8_t bus = output_mode ? 0xff : ieee488_bus;
  const uint8_t ddr = t->regs[TPI_DDRB];
  return static_cast<uint8_t>((bus & ~ddr) | (t->regs[TPI_PB] & ddr));
}

uint8_t read_pc(tpi_context_t *t) {
  // Input bits read as 1: PC 0x00 with DDRC 0x08 gives 0xf7.
  return static_cast<uint8_t>(t->regs[TPI_PC] | static_cast<uint8_t>(~t->regs[TPI_DDRC]));
}

// The computer starts as a bus device with every line released.
void reset_lines(tpi_context_t *) {
  clr_atn(RELEASE);
  clr_ndac(RELEASE);
  clr_nrfd(RELEASE);
  clr_dav(RELEASE);
  clr_eoi(RELEASE);
  cpu_set_bus(0xff);
  // These flags must match the released lines, since the port B callbacks and read_pa choose their
  // behaviour by them.
  device_mode = 1;
  output_mode = 1;
}

// ---- Cartridge side

uint8_t io2_read(uint16_t addr) {
  io_bus_driver = IO_SOURCE_IEEE488;
  return c64tpi_read(addr);
}

void initial_mode(void) { cart_config(CART_MODE_8K, 0); }

}  // namespace

void c64tpi_setup(void) {
  if (tpi) return;
  tpi = static_cast<tpi_context_t *>(mem_calloc(1, sizeof(tpi_context_t)));
  tpi->name = mem_strdup("TPI");
  tpi->clk_ptr = &maincpu_clock;
  tpi->rmw_flag_ptr = &maincpu_rmw_active;
  tpi->store_pa = store_pa;
  tpi->store_pb = store_pb;
  tpi->store_pc = store_pc;
  tpi->read_pa = read_pa;
  tpi->read_pb = read_pb;
  tpi->read_pc = read_pc;
  tpi->undump_pa = undump_pa;
  tpi->undump_pb = store_pb;
  tpi->undump_pc = store_pc;
  tpi->reset = reset_lines;
  tpi_prepare(tpi);
  tpi->log = log_open("TPI");
}

void c64tpi_reset(void) {
  if (tpi) tpi_reset(tpi);
}

void c64tpi_shutdown(void) {
  if (!tpi) return;
  // The log handle lives in the context, so it is closed before tpi_free.
  log_close(tpi->log);
  tpi_free(tpi);
  tpi = nullptr;
}

uint8_t c64tpi_read(uint16_t addr) { return tpi ? tpi_read(tpi, addr) : cart_phi1(); }

void c64tpi_store(uint16_t addr, uint8_t value) {
  if (tpi) tpi_store(tpi, addr, value);
}

int c64tpi_snapshot_write(snapshot_file_t *s) { return tpi ? tpi_snapshot_write(tpi, s) : -1; }

int c64tpi_snapshot_read(snapshot_file_t *s) { return tpi ? tpi_snapshot_read(tpi, s) : -1; }

void cart_ieee488(const uint8_t *image, cart_type_ops_t *ops) {
  // The board decodes 4 KB: the ROM shows twice in the 8 KB window.
  std::memcpy(cart_roml_image, image, 0x1000);
  // Offsets 0x0123 and 0x1123 of the window therefore hold the same byte.
  std::memcpy(cart_roml_image + 0x1000, image, 0x1000);
  cart_type_ops_t &o = *ops;
  o.io2_read = io2_read;
  o.io2_store = c64tpi_store;
  o.initial_mode = initial_mode;
  o.plain_windows = 1;
  initial_mode();
}
