// Files of any content read by the monitor: label files ("load_labels") and command files
// ("playback"), with lines of any length, line ends of either kind, a "stop" line, lines
// that are not labels, playbacks inside playbacks. Labels read from a file and saved
// again give the same labels when that file is read and saved once more.
//
// Input: byte 0 bit 0 picks a command file, else a label file; the rest is the file. A
// command file's lines are tamed as the command fuzzer's are, and only its first eight
// lines are kept (a listing of all 64 KB is slow).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_monitor.hpp"
#include "fuzz_snapshot.hpp"

namespace {

std::vector<std::string> sorted_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

void clear_labels() {
  for (int s = 1; s < MON_NUM_SPACES; s++) mon_labels_clear(s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (chdir(okra_fuzz::work_dir("mon_file").c_str()) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  okra_fuzz::monitor_setup();
  clear_labels();
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const bool commands = data[0] & 1;
  if (commands) {
    okra_fuzz::tame_commands(text);
    size_t end = 0;
    for (int lines = 0; lines < 8 && end != std::string::npos; lines++) {
      end = text.find('\n', end);
      if (end != std::string::npos) end++;
    }
    if (end != std::string::npos) text.resize(end);
  }
  if (!okra_fuzz::write_bytes("in.mon", text.data(), text.size())) std::abort();
  mon_process_line(commands ? "playback \"in.mon\"" : "load_labels \"in.mon\"");
  okra_fuzz::monitor_end_input();
  if (!commands) {
    mon_process_line("save_labels c: \"once.lbl\"");
    clear_labels();
    mon_process_line("load_labels \"once.lbl\"");
    mon_process_line("save_labels c: \"twice.lbl\"");
    if (sorted_lines(okra_fuzz::read_bytes("once.lbl")) != sorted_lines(okra_fuzz::read_bytes("twice.lbl")))
      std::abort();
  }
  clear_labels();
  return 0;
}
