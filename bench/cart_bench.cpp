// The machine running from a cartridge, with the real ROMs: a loop that reads the ROML
// window as fast as it can, fetched once from the cartridge's ROM itself and once from RAM
// (the cartridge copies it to $C000). Reports emulated cycles per host second; the ROML
// bytes of a plain ROM cartridge are read without a handler call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/machine.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"

#include "bench_machine.hpp"

namespace {

using bench_machine::run_cycles;

bool machine_ready() {
  static int state = 0;
  if (state != 0) return state > 0;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  state = -1;
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return false;
  if (!bench_machine::start(roms)) return false;
  state = 1;
  return true;
}

// An 8 KB image: the start signature, then code at $8009.
bool attach(const unsigned char *code, size_t size, const unsigned char *tail, size_t tail_size) {
  unsigned char image[8192] = {0x09, 0x80, 0x09, 0x80, 0xc3, 0xc2, 0xcd, 0x38, 0x30};
  std::memcpy(image + 9, code, size);
  if (tail) std::memcpy(image + 0x20, tail, tail_size);
  char path[] = "/tmp/okra-cart-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool ok = write(fd, image, sizeof image) == static_cast<ssize_t>(sizeof image);
  close(fd);
  const int rc = ok ? cart_load_image(CART_GENERIC_8KB, path) : -1;
  unlink(path);
  if (rc < 0) return false;
  run_cycles(985248 / 2);
  return true;
}

void report(benchmark::State &state, cpu_clock_t slice) {
  state.counters["emulated_cycles_per_s"] =
      benchmark::Counter(static_cast<double>(slice) * state.iterations(), benchmark::Counter::kIsRate);
}

// SEI; loop: LDX #0; LDA $9000,X; INX; BNE; INC $D020; JMP loop, at $800A.
void BM_LoopFetchedFromCartridgeRom(benchmark::State &state) {
  static const unsigned char code[] = {0x78, 0xa2, 0x00, 0xbd, 0x00, 0x90, 0xe8, 0xd0, 0xfa,
                                       0xee, 0x20, 0xd0, 0x4c, 0x0c, 0x80};
  if (!machine_ready() || !attach(code, sizeof code, nullptr, 0)) {
    state.SkipWithError("C64 ROM images not found, or the cartridge did not attach");
    return;
  }
  const cpu_clock_t slice = 19656 * 50;
  for (auto _ : state) run_cycles(slice);
  report(state, slice);
}
BENCHMARK(BM_LoopFetchedFromCartridgeRom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same loop copied to $C000 and run from RAM; it still reads the cartridge's ROML.
void BM_LoopInRamReadingCartridgeRom(benchmark::State &state) {
  static const unsigned char code[] = {0x78, 0xa2, 0x0f, 0xbd, 0x20, 0x80, 0x9d, 0x00, 0xc0,
                                       0xca, 0x10, 0xf7, 0x4c, 0x00, 0xc0};
  static const unsigned char loop[] = {0xa2, 0x00, 0xbd, 0x00, 0x90, 0xe8, 0xd0, 0xfa,
                                       0xee, 0x20, 0xd0, 0x4c, 0x02, 0xc0};
  if (!machine_ready() || !attach(code, sizeof code, loop, sizeof loop)) {
    state.SkipWithError("C64 ROM images not found, or the cartridge did not attach");
    return;
  }
  const cpu_clock_t slice = 19656 * 50;
  for (auto _ : state) run_cycles(slice);
  report(state, slice);
}
BENCHMARK(BM_LoopInRamReadingCartridgeRom)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
