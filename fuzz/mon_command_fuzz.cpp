// Feeds arbitrary command lines to the monitor over 64 KB of its own memory: every line
// gets a result or an error message, never a crash. The fuzzer works in a directory of its
// own; file names never climb out of it and `cd` cannot be spelt, so file commands write
// only there.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "fuzz_monitor.hpp"

namespace {

bool init() {
  // A directory beside the fuzzer's work files, reused from run to run.
  mkdir("mon_command_fuzz_files", 0700);
  if (chdir("mon_command_fuzz_files") != 0) abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = init();
  (void)ready;
  okra_fuzz::monitor_setup();
  std::string text(reinterpret_cast<const char *>(data), size);
  okra_fuzz::tame_commands(text);
  size_t start = 0;
  int lines = 0;
  while (start <= text.size() && lines++ < 8) {  // a listing of all 64 KB is slow: few per input
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    mon_process_line(line.c_str());
    // The checkpoints as a CPU meets them (stepping would enter the monitor's console).
    mon_checkpoint_test(1, okra_fuzz::monitor_memory().regs.pc, mon_breakpoint_list[1]);
    start = end + 1;
  }
  okra_fuzz::monitor_end_input();
  return 0;
}
