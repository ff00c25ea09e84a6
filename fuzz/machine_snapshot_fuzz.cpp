// Reads arbitrary machine snapshot files into a booted machine through the machine's own
// reader, with the real module order (the input is everything after the file header).
// A refused file must leave the machine as it was; either way the machine then runs on
// for a frame or so. The machine boots a small built-in Kernal (raster and CIA timer
// interrupts, a busy main loop), so no ROM images are needed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "app/machine.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "core/sysfile.hpp"
#include "fuzz_machine.hpp"
#include "fuzz_run.hpp"
#include "fuzz_setup.hpp"
#include "fuzz_work_dir.hpp"

using okra_fuzz::run_for;
using okra_fuzz::stop_alarm;
using okra_fuzz::stop_alarm_create;
using okra_fuzz::write_bytes;

namespace {

// Cycles each input runs after its snapshot was read: a little over one PAL frame.
constexpr cpu_clock_t RUN_CYCLES = 20000;

std::string work_dir;
std::string base_path;   // the booted machine
std::string input_path;  // the file under test
void (*machine_reset_all_hook)(void);

// A reset puts the clock back to 6, below a stop alarm set from a clock the file gave:
// the alarm follows, so no input runs for up to 2^32 cycles.
void reset_all_then_rearm(void) {
  machine_reset_all_hook();
  alarm_set(stop_alarm(), maincpu_clock + RUN_CYCLES);
}


// SEI, stack, raster interrupt at line $80, CIA 1 timer A interrupt, CLI, then a loop
// counting in screen memory; the IRQ acknowledges both and counts the border colour.
void write_kernal(const std::string &path) {
  static const uint8_t reset[] = {
      0x78, 0xa2, 0xff, 0x9a, 0xd8, 0xa9, 0x1b, 0x8d, 0x11, 0xd0, 0xa9, 0x80, 0x8d, 0x12, 0xd0,
      0xa9, 0x01, 0x8d, 0x1a, 0xd0, 0xa9, 0x81, 0x8d, 0x0d, 0xdc, 0xa9, 0xff, 0x8d, 0x04, 0xdc,
      0x8d, 0x05, 0xdc, 0xa9, 0x11, 0x8d, 0x0e, 0xdc, 0x58, 0xee, 0x00, 0x04, 0x4c, 0x27, 0xe0,
  };
  static const uint8_t irq[] = {0x48, 0xad, 0x0d, 0xdc, 0xa9, 0xff, 0x8d, 0x19, 0xd0,
                                0xee, 0x20, 0xd0, 0x68, 0x40};
  uint8_t rom[8192] = {};
  std::memcpy(rom, reset, sizeof reset);
  std::memcpy(rom + 0x100, irq, sizeof irq);
  rom[0x110] = 0x40;  // NMI: RTI
  const uint8_t vectors[] = {0x10, 0xe1, 0x00, 0xe0, 0x00, 0xe1};
  std::memcpy(rom + 0x1ffa, vectors, sizeof vectors);
  write_bytes(path, rom, sizeof rom);
}

void boot(void) {
  work_dir = okra_fuzz::work_dir("machine-snapshot");
  base_path = work_dir + "/base.osn";
  input_path = work_dir + "/input.osn";
  write_kernal(work_dir + "/kernal");
  const std::string basic(8192, '\0'), chargen(4096, '\0');
  write_bytes(work_dir + "/basic", basic.data(), basic.size());
  write_bytes(work_dir + "/chargen", chargen.data(), chargen.size());

  okra_fuzz::boot_machine(work_dir, work_dir + "/okra.log");
  stop_alarm_create();
  machine_reset_all_hook = maincpu_machine_hooks.reset_all;
  maincpu_machine_hooks.reset_all = reset_all_then_rearm;
  maincpu_start();
  run_for(200000);  // a few frames: interrupts running, the main loop counting
  if (c64_machine_snapshot_write(base_path.c_str(), 0, 0, 0) < 0) std::abort();
  // Seeds for the corpus are made from this file (its modules, without the header).
  if (const char *seed = std::getenv("OKRA_MACHINE_FUZZ_SEED_OUT")) {
    FILE *f = std::fopen(base_path.c_str(), "rb");
    std::string body;
    for (int c; f && (c = std::fgetc(f)) != EOF;) body.push_back(static_cast<char>(c));
    if (f) std::fclose(f);
    if (body.size() > 37) write_bytes(seed, body.data() + 37, body.size() - 37);
  }
}

struct machine_view_t {
  uint8_t ram[65536];
  maincpu_registers_t regs;
  cpu_clock_t clk;
};

void take_view(machine_view_t *v) {
  std::memcpy(v->ram, c64mem_ram, sizeof v->ram);
  v->regs = maincpu_regs;
  v->clk = maincpu_clock;
}

bool same_view(const machine_view_t &a, const machine_view_t &b) {
  return std::memcmp(a.ram, b.ram, sizeof a.ram) == 0 && a.clk == b.clk && a.regs.pc == b.regs.pc &&
         a.regs.a == b.regs.a && a.regs.x == b.regs.x && a.regs.y == b.regs.y && a.regs.sp == b.regs.sp;
}

}  // namespace

OKRA_FUZZ_SETUP(boot)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Every input starts from the same booted machine.
  if (c64_machine_snapshot_read(base_path.c_str(), 0) < 0) std::abort();

  std::string file("OKRA Snapshot File\x1a\x01\x00" "C64", 24);
  file.resize(37, '\0');
  file.append(reinterpret_cast<const char *>(data), size);
  if (!write_bytes(input_path, file.data(), file.size())) return 0;

  static machine_view_t before, after;
  take_view(&before);
  const int rc = c64_machine_snapshot_read(input_path.c_str(), 0);
  if (rc < 0) {
    take_view(&after);
    if (!same_view(before, after)) std::abort();  // a refused file changed the machine
  }
  // Whatever was read, the machine runs on.
  run_for(RUN_CYCLES);
  unlink(input_path.c_str());
  return 0;
}
