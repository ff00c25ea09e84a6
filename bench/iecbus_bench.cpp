// The whole machine with the real ROMs loading a 100-block program from a D64 through a
// true 1541 running its own DOS, the Kernal traps off, in warp mode (ten frames of eleven
// skipped, nothing paced): the emulated seconds the Kernal's LOAD takes (from RETURN
// until BASIC has the program) and the host time per load. Every CIA2 access runs the
// drive up to the access's clock, so this is the bus lines' hot path.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "app/machine.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/sysfile.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "video/vicii.hpp"

#include "bench_machine.hpp"

namespace {

constexpr unsigned int blocks = 100;
constexpr size_t file_bytes = blocks * 254;  // load address included
constexpr double pal = 985248.0;

using bench_machine::run_cycles;

// Warp mode's frame rule: ten frames skipped, the eleventh drawn.
int warp_frame_end(canvas_t *, int) {
  static int frame = 0;
  c64_frame_hook();
  return ++frame % 11 != 0;
}

bool ready_seen() {
  run_cycles(985248 / 10);
  static const uint8_t ready[] = {18, 5, 1, 4, 25, 46};
  for (int row = 1; row < 25; row++)
    if (std::memcmp(c64mem_ram + 0x400 + row * 40, ready, sizeof ready) == 0) return true;
  return false;
}

bool machine_ready() {
  static int state = 0;
  if (state != 0) return state > 0;
  state = -1;
  const std::string shared = std::string(OKRA_SHARED_DIR) + "/roms";
  if (access((shared + "/C64/kernal").c_str(), R_OK) != 0 || access((shared + "/DRIVES/dos1541").c_str(), R_OK) != 0)
    return false;
  const bench_machine::options_t o = {.drives = true,
                                      .more_resources = bench_machine::storage_resources_register,
                                      .initialised = [] {
                                        vicii_set_frame_hook(warp_frame_end);
                                        bench_machine::storage_init();
                                      }};
  if (!bench_machine::start(shared + "/C64;" + shared + "/DRIVES", o)) return false;
  // The disk with one program of 100 blocks, written by the virtual drive.
  if (resource_assign_int("DriveTrueEmulation", 0) < 0) return false;
  const std::string image = "/tmp/okra_iecbus_bench_" + std::to_string(getpid()) + ".d64";
  if (vdrive_internal_new_image(image.c_str(), "BENCH,01", 1541) != 0) return false;
  if (attach_disk(8, image.c_str()) != 0) return false;
  const uint8_t name[] = {'B', 'I', 'G'};
  serial_client_open(8, 1, name, 3);
  // BASIC walks the loaded program's line links afterwards: a zero link first ends it.
  for (size_t i = 0; i < file_bytes; i++)
    serial_client_write_byte(8, 1, i == 0 ? 0x01 : i == 1 ? 0x08 : i < 4 ? 0 : static_cast<uint8_t>(i * 7));
  serial_client_close(8, 1);
  attach_detach_disk(8);
  // Then the true drive takes the disk, with the traps out of the way.
  if (resource_assign_int("VirtualDevices", 0) < 0 || resource_assign_int("DriveTrueEmulation", 1) < 0) return false;
  if (!drive_units[0]->drive->enabled) return false;
  if (attach_disk(8, image.c_str()) != 0) return false;
  unlink(image.c_str());  // the open image stays readable
  run_cycles(3 * 985248);
  state = 1;
  return true;
}

void BM_TrueDriveLoadOf100Blocks(benchmark::State &state) {
  if (!machine_ready()) {
    state.SkipWithError("C64 or 1541 ROM images not found, or the disk could not be made");
    return;
  }
  double emulated = 0;
  for (auto _ : state) {
    for (const char *keys : {"NEW\r", "\x93", "LOAD\"BIG\"", ",8"}) {
      const size_t n = std::strlen(keys);
      std::memcpy(c64mem_ram + 631, keys, n);
      c64mem_ram[198] = static_cast<uint8_t>(n);
      run_cycles(985248 / 10);
    }
    const unsigned int end = static_cast<unsigned int>(0x0801 + file_bytes - 2);
    c64mem_ram[631] = '\r';
    c64mem_ram[198] = 1;
    const cpu_clock_t start = maincpu_clock;
    while (c64mem_ram[0x2d] + 256u * c64mem_ram[0x2e] != end && maincpu_clock - start < 300u * 985248)
      run_cycles(10000);
    emulated += static_cast<double>(maincpu_clock - start) / pal;
    if (!ready_seen()) {
      state.SkipWithError("the program did not load");
      return;
    }
  }
  state.counters["emulated_s_per_load"] = emulated / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(file_bytes);
}
BENCHMARK(BM_TrueDriveLoadOf100Blocks)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
