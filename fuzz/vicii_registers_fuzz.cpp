// Runs the VIC-II on its own through arbitrary sequences of register stores, reads and
// RAM stores placed at arbitrary cycles (sprite X at every value, mid-line expansion,
// multicolour and priority switches, $D011 at every cycle, stores into $3FFF while
// sprites fetch), with the line cache switched on and off between them. Then the same
// input is drawn with the cache off throughout and on throughout: the shown frames must
// be the same. Every run starts from a reset chip at clock 0, two frames with every
// register 0 and a fixed RAM picture, so a failing input repeats on its own. The sanitizers catch any read or write outside the
// chip's buffers.
//
// Input: triples (gap, op, value): the chip runs `gap` cycles, then op bits 7-6 choose
// 0 store value into register op & 0x3F, 1 a RAM store of value (odd op: into $3F00 +
// value of the bank, the page of the idle byte $3FFF; even: one of 32 pages spread over
// the bank),
// 2 a read of register op & 0x3F, 3 the line cache on or off (value bit 0).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/5_av/video/vicii_standalone.hpp"
#include "c64/c64mem.hpp"
#include "core/interrupt.hpp"
#include "video/canvas.hpp"
#include "video/raster.hpp"
#include "video/vicii_types.hpp"

namespace {

void no_frame_hook() {}

using vicii_standalone::run_to;

// One run of the input from a reset chip; `cache` -1 follows the input's switches, 0 or 1
// keeps the line cache off or on throughout.
void run_input(const uint8_t *data, size_t size, int cache) {
  // Text, sprite pointers and data, bitmaps: a bank full of varied bytes.
  for (unsigned int i = 0; i < sizeof c64mem_ram; i++) c64mem_ram[i] = static_cast<uint8_t>(i * 7 + (i >> 8) * 13);
  for (unsigned int i = 0; i < C64_COLOR_RAM_SIZE; i++) c64mem_color_ram[i] = static_cast<uint8_t>(i & 0x0f);
  maincpu_clock = 0;
  interrupt_status_reset(maincpu_interrupts);
  vicii_reset();
  vicii_reset_registers();
  raster_set_cache_enabled(&vicii.raster, cache > 0);
  // Two frames with every register 0 leave nothing of an earlier run in the chip.
  run_to(2 * 19656);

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
        if (cache < 0) raster_set_cache_enabled(&vicii.raster, value & 1);
        break;
    }
  }
  // Two more frames draw whatever the stores left behind.
  run_to(maincpu_clock + 2 * 19656);
}

// The shown part of the frame: the off-screen margins left and right of it keep what an
// earlier run drew there.
std::vector<uint8_t> frame() {
  const canvas_t *c = vicii_get_canvas();
  const canvas_draw_buffer_t *d = c->draw_buffer;
  const raster_geometry_t *g = c->geometry;
  const unsigned int left = g->extra_offscreen_border_left;
  const unsigned int width = d->draw_buffer_pitch - left - g->extra_offscreen_border_right;
  std::vector<uint8_t> shown;
  for (unsigned int line = g->first_displayed_line; line <= g->last_displayed_line && line < d->draw_buffer_height;
       line++) {
    const uint8_t *p = d->draw_buffer + line * d->draw_buffer_pitch + left;
    shown.insert(shown.end(), p, p + width);
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = vicii_standalone::start(c64mem_ram, no_frame_hook);
  if (!ready) return 0;
  run_input(data, size, -1);
  // The same stores drawn with the cache off and on give the same last frame.
  run_input(data, size, 0);
  const std::vector<uint8_t> uncached = frame();
  run_input(data, size, 1);
  if (frame() != uncached) std::abort();
  return 0;
}
