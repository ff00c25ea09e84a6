// Speed of one true 1541 with the disk turning, in emulated drive cycles per host second:
// the real DOS reading sectors of a D64 one job after the other (stepping, sync waits,
// header searches, the BVC read loops), and a loop of our own in drive RAM that waits
// for every byte with BVC and reads it from VIA2, the rotation's hottest path. The drive
// is run as the machine's frame hook runs it, one PAL frame of main cycles at a time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/lib.hpp"
#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/driveimage.hpp"
#include "storage/diskimage/diskimage.hpp"

namespace {

constexpr cpu_clock_t frame_cycles = 19656;
constexpr size_t d64_size = 174848;

disk_image_handle_t *image;

void frames(int n) {
  for (int i = 0; i < n; i++) {
    maincpu_clock += frame_cycles;
    drive_frame_hook();
  }
}

// The DOS booted with a D64 of random bytes in unit 8 (its disk ID "ZQ").
bool drive_with_disk() {
  static int state = 0;
  if (state != 0) return state > 0;
  state = -1;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/DRIVES";
  if (access((roms + "/dos1541").c_str(), R_OK) != 0) return false;
  resource_registry_create("C64");
  cmdline_options_create();
  drive_alloc_units();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || drive_resources_register() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  resource_assign_string("Directory", roms.c_str());
  drivecpu_init_units();
  drive_set_host_cycle_rate(985248);
  if (drive_startup() < 0) return false;
  disk_image_init();
  char name[] = "/tmp/okra-rotation-bench-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  srand(64);
  for (size_t i = 0; i < d64_size; i++) fputc(i == 0x165a2 ? 'Z' : i == 0x165a3 ? 'Q' : rand() & 0xff, f);
  fclose(f);
  image = disk_image_alloc();
  disk_image_media_new(image);
  disk_image_media_set_name(image, mem_strdup(name));
  if (disk_image_open_media(image) < 0 || driveimage_attach_to_unit(image, 8) < 0) return false;
  unlink(name);
  frames(200);
  state = 1;
  return true;
}

uint8_t *ram() { return drive_units[0]->memory->ram; }

// One job of buffer 0 on (track, sector), run to its end.
void job(uint8_t code, uint8_t track, uint8_t sector) {
  uint8_t *r = ram();
  r[0x12] = r[0x16] = 'Z';
  r[0x13] = r[0x17] = 'Q';
  r[0x06] = track;
  r[0x07] = sector;
  r[0x00] = code;
  for (int i = 0; i < 500 && r[0x00] >= 0x80; i++) frames(1);
}

void BM_Drive1541DosReadsSectors(benchmark::State &state) {
  if (!drive_with_disk()) {
    state.SkipWithError("1541 DOS ROM not found");
    return;
  }
  resource_assign_int("Drive8IdleMethod", DRIVE_IDLE_NO_IDLE);
  job(0xb0, 18, 0);
  drive_unit_t *u = drive_units[0];
  uint64_t cycles = 0, sectors = 0;
  unsigned int n = 0;
  for (auto _ : state) {
    const cpu_clock_t before = u->cpu->ctx.clk;
    // Tracks 17 to 19 in turn, on both sides of a zone change.
    job(0x80, static_cast<uint8_t>(17 + n % 3), static_cast<uint8_t>(n % 17));
    n++;
    sectors++;
    cycles += u->cpu->ctx.clk - before;
  }
  state.counters["drive_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
  state.counters["sectors"] = static_cast<double>(sectors);
}
BENCHMARK(BM_Drive1541DosReadsSectors)->Unit(benchmark::kMillisecond);

void BM_Drive1541ByteReadyLoop(benchmark::State &state) {
  if (!drive_with_disk()) {
    state.SkipWithError("1541 DOS ROM not found");
    return;
  }
  drive_unit_t *u = drive_units[0];
  // sei; lda #$ee; sta $1c0c; lda $1c00; ora #$04; sta $1c00;
  // loop: bvc loop; clv; lda $1c01; inc $80; jmp loop
  static const uint8_t program[] = {0x78, 0xa9, 0xee, 0x8d, 0x0c, 0x1c, 0xad, 0x00, 0x1c, 0x09, 0x04, 0x8d,
                                    0x00, 0x1c, 0x50, 0xfe, 0xb8, 0xad, 0x01, 0x1c, 0xe6, 0x80, 0x4c, 0x0e, 0x05};
  for (size_t i = 0; i < sizeof program; i++) ram()[0x500 + i] = program[i];
  u->cpu->ctx.regs.pc = 0x500;
  drivecpu_update_fetch_window(u);
  frames(1);
  uint64_t cycles = 0;
  for (auto _ : state) {
    const cpu_clock_t before = u->cpu->ctx.clk;
    frames(50);
    cycles += u->cpu->ctx.clk - before;
  }
  state.counters["drive_cycles_per_s"] = benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Drive1541ByteReadyLoop)->Unit(benchmark::kMillisecond);

}  // namespace
