// Costs of the core helpers where they can show: a typical log line through the
// program's own formatter, and CRC-32 throughput.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crc32.hpp"
#include "base/lib.hpp"

namespace {

// Times formatting and checksumming on fixed inputs. Both formatting loops release each string
// that mem_sprintf returns within the same iteration, so their times include allocation and
// freeing.
void BM_FormatLogLine(benchmark::State &state) {
  const char *name = "SerialListen";
  unsigned int addr = 0xed0c;
  for (auto _ : state) {
    char *s = mem_sprintf("Incorrect checkbyte for trap `%s' at $%04X: %d of %ld.", name, addr, 3, 12345678L);
    benchmark::DoNotOptimize(s);
    mem_free(s);
  }
}
BENCHMARK(BM_FormatLogLine);

void BM_FormatLongText(benchmark::State &state) {
  std::vector<char> text(4096, 'x');
  // The terminator takes the last of the 4096 bytes, leaving 4095 characters for %s; the brackets
  // bring the output to 4097.
  text.back() = '\0';
  for (auto _ : state) {
    char *s = mem_sprintf("<%s>", text.data());
    benchmark::DoNotOptimize(s);
    mem_free(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_FormatLongText);

void BM_Crc32(benchmark::State &state) {
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
  // Keeping the low byte gives 0, 131, 6 (262 - 256) and so on, repeating after 256 bytes.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 131);
  for (auto _ : state) benchmark::DoNotOptimize(crc32_buffer(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(174848)->Arg(1 << 20);

}  // namespace
