// Tapes: decoding a TAP image's pulses into its files (pulses per host second), and a LOAD of
// a 10 KiB program through the real Kernal's tape loader with the traps off, the datasette
// playing the pulses into CIA1 FLAG as fast as the machine runs (no frame pacing: warp).
// The second reports the emulated seconds the LOAD takes and the host seconds it costs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <unistd.h>

#include "app/machine.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tap.hpp"
#include "storage/tape/tape.hpp"
#include "../tests/support/tape_support.hpp"

#include "bench_machine.hpp"

namespace {

constexpr double pal_cycles_per_second = 985248.0;
constexpr size_t program_size = 10 * 1024;

std::string write_tap(const char *tag, const std::string &bytes) {
  const char *dir = getenv("TMPDIR");
  const std::string path =
      std::string(dir && *dir ? dir : "/tmp") + "/okra_tape_bench_" + tag + "_" + std::to_string(getpid()) + ".tap";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return std::string();
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
  return path;
}

void BM_TapDecode(benchmark::State &state) {
  okra_test::tap_builder_t b;
  b.cbm_program("BENCH", 0x0801, okra_test::pattern_bytes(program_size, 1));
  const std::string path = write_tap("decode", b.file());
  const double pulses = static_cast<double>(b.data.size());
  int ro = 1;
  tap_image_t *t = tap_open(path.c_str(), &ro);
  if (t == nullptr) {
    state.SkipWithError("cannot write the image");
    return;
  }
  static uint8_t buf[program_size + 16];
  for (auto _ : state) {
    tap_rewind(t);
    if (tap_seek_to_next_file(t, 0) < 0 || tap_read(t, buf, sizeof buf) != static_cast<int>(program_size)) {
      state.SkipWithError("the program did not decode");
      break;
    }
  }
  tap_close(t);
  unlink(path.c_str());
  state.counters["pulses_per_s"] = benchmark::Counter(pulses * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TapDecode)->Unit(benchmark::kMillisecond);

using bench_machine::run_cycles;

void type(const char *keys) {
  const size_t n = strlen(keys);
  std::memcpy(c64mem_ram + 631, keys, n);
  c64mem_ram[198] = static_cast<uint8_t>(n);
}

bool machine_booted() {
  static int state = 0;
  if (state != 0) return state > 0;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  state = -1;
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return false;
  const bench_machine::options_t o = {.configure = [] { resource_assign_int("VirtualDevices", 0); }};
  if (!bench_machine::start(roms, o)) return false;
  run_cycles(3 * 985248);
  state = 1;
  return true;
}

void BM_TapeKernalLoad10KiB(benchmark::State &state) {
  if (!machine_booted()) {
    state.SkipWithError("C64 ROM images not found");
    return;
  }
  const std::vector<uint8_t> program = okra_test::pattern_bytes(program_size, 2);
  okra_test::tap_builder_t b;
  b.cbm_program("TENKIB", 0x2000, program, 3, 3000);
  const std::string path = write_tap("load", b.file());
  double emulated = 0;
  for (auto _ : state) {
    std::memset(c64mem_ram + 0x2000, 0, program_size);
    if (tape_attach_immediate(1, path.c_str()) < 0) {
      state.SkipWithError("cannot attach the image");
      break;
    }
    type("LOAD\r");
    run_cycles(985248);
    const cpu_clock_t start = maincpu_clock;
    datasette_command(DATASETTE_CONTROL_START);
    // Until the deck stops at the end of the tape, then the Kernal's last steps.
    for (int i = 0; i < 1000 && tape_slot()->tap->mode != DATASETTE_MODE_STOP; i++) run_cycles(985248);
    run_cycles(985248 / 2);
    emulated += (maincpu_clock - start) / pal_cycles_per_second;
    if (std::memcmp(c64mem_ram + 0x2000, program.data(), program_size) != 0) {
      state.SkipWithError("the program did not load");
      break;
    }
    tape_detach_immediate(1);
  }
  unlink(path.c_str());
  state.counters["emulated_s_per_load"] = emulated / static_cast<double>(state.iterations());
  state.counters["x_real_pal_c64"] = benchmark::Counter(emulated, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TapeKernalLoad10KiB)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
