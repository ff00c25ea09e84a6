// Feeds arbitrary "VIC-II" modules (first two bytes: major and minor version, then the
// body: 1229 bytes for 1.1, 1223 for 1.0) to the VIC-II's snapshot reader. A refused
// module must leave every register as it was; either way the chip runs on with its
// raster interrupt and never reads outside its memory. Before the read the chip runs on
// to the body's beam position when that is one of the frame, so that inputs get past the
// position check to the checks and the restore behind it (and a seed's pending fetch
// keeps its meaning).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "../tests/5_av/video/vicii_standalone.hpp"
#include "c64/c64.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "video/vicii.hpp"
#include "video/vicii_types.hpp"
#include "fuzz_snapshot.hpp"

namespace {

uint8_t ram[65536];

using vicii_standalone::run_to;

void no_frame_hook() {}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  vicii_standalone::start(ram, no_frame_hook);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  setup_once();
  static const std::string path = okra_fuzz::snapshot_scratch_path("vicii");
  if (!okra_fuzz::write_one_module_file(path, "VIC-II", data[0], data[1], data + 2, size - 2)) return 0;

  if (size >= 2 + 1119) {
    const unsigned int cycle = data[2 + 1116], line = data[2 + 1117] | data[2 + 1118] << 8;
    if (cycle < vicii.cycles_per_line && line < vicii.screen_height) {
      const cpu_clock_t frame = static_cast<cpu_clock_t>(vicii.cycles_per_line) * vicii.screen_height;
      cpu_clock_t at = maincpu_clock - maincpu_clock % frame + line * vicii.cycles_per_line + cycle;
      if (at <= maincpu_clock) at += frame;
      run_to(at);
    }
  }
  vicii_store(0xd011, 0x1b);
  vicii_store(0xd012, 0x40);
  vicii_store(0xd01a, 0x01);
  vicii_store(0xd020, 0x0e);
  uint8_t before[64];
  for (unsigned int r = 0; r < 64; r++) before[r] = vicii_peek(static_cast<uint16_t>(0xd000 + r));

  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    vicii_snapshot_prepare();
    result = vicii_snapshot_read(f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  if (result < 0) {
    for (unsigned int r = 0; r < 64; r++)
      if (r != 0x11 && r != 0x12 && r != 0x19 && vicii_peek(static_cast<uint16_t>(0xd000 + r)) != before[r])
        std::abort();
    // The refused read must not have lost the raster interrupt.
    vicii_store(0xd019, 0x0f);
    run_to(maincpu_clock + 19656);
    if ((vicii_peek(0xd019) & 0x01) == 0) std::abort();
  }
  // Run on, touching every register.
  for (unsigned int i = 0; i < 64; i++) {
    run_to(maincpu_clock + 1 + (i * 37) % 500);
    vicii_read(static_cast<uint16_t>(0xd000 + i));
  }
  vicii_store(0xd019, 0x0f);
  run_to(maincpu_clock + 2 * 19656);
  return 0;
}
