// Feeds arbitrary command lines to the monitor over 64 KB of its own memory: every line
// gets a result or an error message, never a crash. The fuzzer works in a directory of its
// own; file names never climb out of it and `cd` cannot be spelt, so file commands write
// only there.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "chips/mos6510core.hpp"
#include "core/interrupt.hpp"
#include "core/monitor_iface.hpp"
#include "monitor/monitor.hpp"

namespace {

uint8_t ram[0x10000];
mos6510_regs_t regs;
cpu_clock_t clock_value = 1;
unsigned int opcode_info;
mon_iface_t iface;

uint8_t read(int, uint16_t a) { return ram[a]; }
void store(int, uint16_t a, uint8_t v) { ram[a] = v; }
const char **banks() {
  static const char *names[] = {"default", "ram", nullptr};
  return names;
}
int bank_by_name(const char *n) { return std::strcmp(n, "ram") == 0 || std::strcmp(n, "default") == 0 ? 0 : -1; }
void *regions() {
  void *list = nullptr;
  mon_ioregion_append(&list, "IO", 0xd000, 0xd00f);
  return list;
}
void watch(int) {}

bool init() {
  // A directory beside the fuzzer's work files, reused from run to run.
  mkdir("mon_command_fuzz_files", 0700);
  if (chdir("mon_command_fuzz_files") != 0) abort();
  iface.registers = &regs;
  iface.int_status = interrupt_status_new();
  interrupt_status_init(iface.int_status, &opcode_info);
  iface.clk = &clock_value;
  iface.get_bank_list = banks;
  iface.get_bank_by_name = bank_by_name;
  iface.mem_bank_read = read;
  iface.mem_bank_peek = read;
  iface.mem_bank_store = store;
  iface.mem_ioregion_list = regions;
  iface.watch_switch = watch;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = init();
  (void)ready;
  mon_setup(&iface, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t i = 0; i < text.size(); i++) {
    char &c = text[i];
    if (c == '\0') c = ' ';
    if ((c == 'd' || c == 'D') && i > 0 && (text[i - 1] == 'c' || text[i - 1] == 'C')) c = 'e';
    if (c == '/' && i > 0 && text[i - 1] == '"') c = '_';
    if (c == '.' && i > 0 && text[i - 1] == '.') c = '_';
  }
  size_t start = 0;
  int lines = 0;
  while (start <= text.size() && lines++ < 8) {  // a listing of all 64 KB is slow: few per input
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    mon_process_line(line.c_str());
    // The checkpoints as a CPU meets them (stepping would enter the monitor's console).
    mon_checkpoint_test(1, regs.pc, mon_breakpoint_list[1]);
    start = end + 1;
  }
  mon_set_exit_request(0);
  mon_set_assembly_mode(false);
  return 0;
}
