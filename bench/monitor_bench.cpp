// The monitor's label table as a big symbol file fills it: a label file of N `al` lines
// played back through the parser, and the same labels added directly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/monitor_support.hpp"
#include "monitor/monitor.hpp"

namespace {

// Label i names location i * 7 (so locations repeat past 64 K labels, as in real symbol
// files of several programs).
std::string label_name(int i) { return ".l" + std::to_string(i); }
uint16_t label_location(int i) { return static_cast<uint16_t>(i * 7); }

void BM_LabelAdd(benchmark::State &state) {
  okra_test::monitor_session s;
  const int n = static_cast<int>(state.range(0));
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(label_name(i));
  for (auto _ : state) {
    for (int i = 0; i < n; i++) mon_label_add(mon_addr_make(MON_SPACE_COMPUTER, label_location(i)), names[i].c_str());
    state.PauseTiming();
    s.take();
    mon_labels_clear(MON_SPACE_COMPUTER);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LabelAdd)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_LabelFileLoad(benchmark::State &state) {
  okra_test::monitor_session s;
  const int n = static_cast<int>(state.range(0));
  char path[] = "/tmp/okra-labels-XXXXXX";
  const int fd = mkstemp(path);
  FILE *f = fdopen(fd, "w");
  for (int i = 0; i < n; i++) std::fprintf(f, "al C:%04x %s\n", label_location(i), label_name(i).c_str());
  std::fclose(f);
  const std::string line = std::string("ll \"") + path + "\"";
  for (auto _ : state) {
    mon_process_line(line.c_str());
    state.PauseTiming();
    s.take();
    mon_labels_clear(MON_SPACE_COMPUTER);
    state.ResumeTiming();
  }
  std::remove(path);
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_LabelFileLoad)->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
