// LOAD of a 200-block program from a D64 through the Kernal serial traps, typed into
// BASIC with the real ROMs: how many emulated seconds the load takes (from RETURN until
// BASIC has the program) and the host time per load. The traps hand over one byte per
// call of the Kernal's byte-receive routine, so what remains is the Kernal's own LOAD
// loop (about a hundred cycles a byte), where a real 1541 takes about two minutes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/machine.hpp"
#include "base/lib.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/sysfile.hpp"
#include "storage/attach.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

#include "bench_machine.hpp"

namespace {

constexpr unsigned int blocks = 200;
constexpr size_t file_bytes = blocks * 254;  // load address included

using bench_machine::run_cycles;

// "READY." at the start of a screen row below the first, after the load.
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
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return false;
  const bench_machine::options_t o = {.more_resources = bench_machine::storage_resources_register,
                                      .initialised = bench_machine::storage_init};
  if (!bench_machine::start(roms, o)) return false;
  run_cycles(3 * 985248);
  // The disk with one program of 200 blocks, saved through the bus.
  const std::string image = "/tmp/okra_serial_bench_" + std::to_string(getpid()) + ".d64";
  if (vdrive_internal_new_image(image.c_str(), "BENCH,01", 1541) != 0) return false;
  if (attach_disk(8, image.c_str()) != 0) return false;
  const uint8_t name[] = {'B', 'I', 'G'};
  serial_client_open(8, 1, name, 3);
  // BASIC walks the loaded program's line links afterwards: a zero link first ends it.
  for (size_t i = 0; i < file_bytes; i++)
    serial_client_write_byte(8, 1, i == 0 ? 0x01 : i == 1 ? 0x08 : i < 4 ? 0 : static_cast<uint8_t>(i * 7));
  serial_client_close(8, 1);
  unlink(image.c_str());  // the open image stays readable
  state = 1;
  return true;
}

void BM_TrapLoadOf200Blocks(benchmark::State &state) {
  if (!machine_ready()) {
    state.SkipWithError("C64 ROM images not found, or the disk could not be made");
    return;
  }
  double emulated = 0;
  for (auto _ : state) {
    // NEW, clear the screen and type the LOAD (the Kernal's buffer holds ten keys), then
    // RETURN, from which the time runs.
    for (const char *keys : {"NEW\r", "\x93", "LOAD\"BIG\"", ",8"}) {
      const size_t n = std::strlen(keys);
      std::memcpy(c64mem_ram + 631, keys, n);
      c64mem_ram[198] = static_cast<uint8_t>(n);
      run_cycles(985248 / 10);
    }
    // BASIC sets its end-of-program pointer when the load is over.
    const unsigned int end = static_cast<unsigned int>(0x0801 + file_bytes - 2);
    c64mem_ram[631] = '\r';
    c64mem_ram[198] = 1;
    const cpu_clock_t start = maincpu_clock;
    while (c64mem_ram[0x2d] + 256u * c64mem_ram[0x2e] != end && maincpu_clock - start < 200u * 985248)
      run_cycles(1000);
    emulated += static_cast<double>(maincpu_clock - start) / 985248.0;
    if (!ready_seen()) {
      state.SkipWithError("the program did not load");
      return;
    }
  }
  state.counters["emulated_s_per_load"] = emulated / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(file_bytes);
}
BENCHMARK(BM_TrapLoadOf200Blocks)->Unit(benchmark::kMillisecond);

}  // namespace
