// Feeds arbitrary "MAINCPU" and "C64MEM" modules to their readers (first byte: which module
// (bit 0); then major and minor version; the rest is the module's data). A refused module
// must leave the CPU, the interrupt status and the memory map as they were; either way the
// CPU then runs on through the map.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "core/snapshot.hpp"
#include "fuzz_run.hpp"
#include "fuzz_snapshot.hpp"

namespace {

void request_reset(int) { interrupt_request_reset(maincpu_interrupts); }
// A reset puts the clock back to 6: the stop alarm, which no chip's reset moves, is
// re-armed from there, or a clock read from the module would let the run go on for up
// to 2^32 cycles.
void reset_all(void) {
  c64mem_build_tables();
  alarm_set(okra_fuzz::stop_alarm(), maincpu_clock + 20000);
}
int jam_continue(const char *, unsigned int) { return 0; }

void machine_once() {
  static bool done;
  if (done) return;
  done = true;
  maincpu_alarms = alarm_context_new("MainCPU");
  maincpu_int_status_create();
  maincpu_int_status_init();
  interrupt_register_source(maincpu_interrupts, "A");
  interrupt_register_source(maincpu_interrupts, "B");
  maincpu_machine_hooks.request_reset = request_reset;
  maincpu_machine_hooks.reset_all = reset_all;
  maincpu_machine_hooks.ask_jam_action = jam_continue;
  okra_fuzz::stop_alarm_create();
}

struct saved_t {
  cpu_clock_t clk;
  maincpu_registers_t regs;
  unsigned int info;
  cpu_clock_t irq_clk, nmi_clk;
  unsigned int pending;
  c64mem_pport_t pport;
  int config, exrom, game;
  uint8_t ram[C64_RAM_SIZE];
};
saved_t before, after;

void save(saved_t &s) {
  s.clk = maincpu_clock;
  s.regs = maincpu_regs;
  s.info = maincpu_opcode_info;
  s.irq_clk = maincpu_interrupts->irq_clk;
  s.nmi_clk = maincpu_interrupts->nmi_clk;
  s.pending = maincpu_interrupts->pending;
  s.pport = c64mem_pport;
  s.config = c64mem_config;
  s.exrom = c64mem_exrom;
  s.game = c64mem_game;
  std::memcpy(s.ram, c64mem_ram, sizeof s.ram);
}

bool same(const saved_t &a, const saved_t &b) {
  return a.clk == b.clk && std::memcmp(&a.regs, &b.regs, sizeof a.regs) == 0 && a.info == b.info &&
         a.irq_clk == b.irq_clk && a.nmi_clk == b.nmi_clk && a.pending == b.pending &&
         std::memcmp(&a.pport, &b.pport, sizeof a.pport) == 0 && a.config == b.config &&
         a.exrom == b.exrom && a.game == b.game && std::memcmp(a.ram, b.ram, sizeof a.ram) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 3) return 0;
  machine_once();
  const bool mem = data[0] & 1;
  static const std::string path = okra_fuzz::snapshot_scratch_path("maincpu");
  if (!okra_fuzz::write_one_module_file(path, mem ? "C64MEM" : "MAINCPU", data[1], data[2], data + 3, size - 3)) return 0;

  // A running machine: a small loop in RAM after a reset.
  maincpu_clock = 0;
  static const uint8_t code[] = {0xe6, 0xfb, 0xa5, 0xfb, 0x8d, 0x00, 0x04, 0x4c, 0x00, 0x10};
  std::memset(c64mem_ram, 0, sizeof c64mem_ram);
  std::memcpy(c64mem_ram + 0x1000, code, sizeof code);
  c64mem_kernal_rom[0x1ffc] = c64mem_kernal_trap_rom[0x1ffc] = 0x00;
  c64mem_kernal_rom[0x1ffd] = c64mem_kernal_trap_rom[0x1ffd] = 0x10;
  maincpu_start();
  okra_fuzz::run_for(1000);

  save(before);
  uint8_t major, minor;
  snapshot_file_t *f = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  int result = -1;
  if (f) {
    result = mem ? c64mem_snapshot_read(f) : maincpu_snapshot_read(f);
    snapshot_file_close(f);
  }
  unlink(path.c_str());
  save(after);
  if (result < 0 && !same(before, after)) std::abort();
  if (c64mem_config < 0 || c64mem_config >= C64MEM_NUM_CONFIGS) std::abort();

  // Whatever was read, the CPU runs on: registers as the loop would import them.
  maincpu_import_registers();
  if (maincpu_clock > 0xf0000000u) maincpu_clock = 1000;
  okra_fuzz::run_for(20000);
  return 0;
}
