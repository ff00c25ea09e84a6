// Runs the VIC-II on its own through arbitrary sequences of register stores, reads and
// RAM stores placed at arbitrary cycles (sprite X at every value, mid-line expansion,
// multicolour and priority switches, $D011 at every cycle, stores into $3FFF while
// sprites fetch), with the line cache switched on and off between them. Every input
// starts from a reset chip at clock 0 and a fixed RAM picture, so a failing input repeats
// on its own. The sanitizers catch any read or write outside the chip's buffers.
//
// Input: triples (gap, op, value): the chip runs `gap` cycles, then op bits 7-6 choose
// 0 store value into register op & 0x3F, 1 a RAM store of value (odd op: into $3Fxx of
// the bank, reaching $3FFF and $39FF's page neighbours; even: spread over the bank),
// 2 a read of register op & 0x3F, 3 the line cache on or off (value bit 0).
#include <cstdint>
#include <cstring>

#include "../tests/video/vicii_standalone.hpp"
#include "c64/c64mem.hpp"
#include "core/interrupt.hpp"
#include "video/raster.hpp"
#include "video/vicii_types.hpp"

namespace {

void no_frame_hook() {}

void run_to(cpu_clock_t c) {
  while (alarm_context_next_pending_clk(maincpu_alarms) <= c) {
    if (maincpu_clock < alarm_context_next_pending_clk(maincpu_alarms))
      maincpu_clock = alarm_context_next_pending_clk(maincpu_alarms);
    alarm_context_run_due(maincpu_alarms, &maincpu_clock);
  }
  maincpu_clock = c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = vicii_standalone::start(c64mem_ram, no_frame_hook);
  if (!ready) return 0;
  // Text, sprite pointers and data, bitmaps: a bank full of varied bytes.
  for (unsigned int i = 0; i < sizeof c64mem_ram; i++) c64mem_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13);
  for (unsigned int i = 0; i < C64_COLOR_RAM_SIZE; i++) c64mem_color_ram[i] = static_cast<uint8_t>(i & 0x0f);
  maincpu_clock = 0;
  interrupt_status_reset(maincpu_interrupts);
  vicii_reset();
  vicii_reset_registers();
  raster_set_cache_enabled(&vicii.raster, 0);

  for (size_t i = 0; i + 3 <= size; i += 3) {
    run_to(maincpu_clock + data[i]);
    const uint8_t op = data[i + 1], value = data[i + 2];
    switch (op >> 6) {
      case 0:
        vicii_store(static_cast<uint16_t>(0xd000 + (op & 0x3f)), value);
        break;
      case 1: {
        const uint16_t bank = static_cast<uint16_t>(vicii.phi2_bank_base);
        const uint16_t offset = (op & 1) ? static_cast<uint16_t>(0x3f00 | value)
                                         : static_cast<uint16_t>(((op & 0x3e) << 8) | value);
        vicii_ram_store_idle(static_cast<uint16_t>(bank + offset), value);
        break;
      }
      case 2:
        vicii_read(static_cast<uint16_t>(0xd000 + (op & 0x3f)));
        break;
      default:
        raster_set_cache_enabled(&vicii.raster, value & 1);
        break;
    }
  }
  // Two more frames draw whatever the stores left behind.
  run_to(maincpu_clock + 2 * 19656);
  return 0;
}
