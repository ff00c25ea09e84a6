// Cost of reading and assigning a setting by name with a realistic registry size:
// callers that sit on hot paths must keep the variable instead of asking by name.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/resources.hpp"

namespace {

int values[400];

int set_value(int value, void *param) {
  *static_cast<int *>(param) = value;
  return 0;
}

// About as many settings as the whole machine registers.
void fill_registry() {
  static std::vector<std::string> names;
  static std::vector<resource_int_row_t> rows;
  resource_registry_create("C64");
  names.clear();
  rows.clear();
  for (int i = 0; i < 400; i++) names.push_back("Setting" + std::to_string(i) + "Value");
  for (int i = 0; i < 400; i++)
    rows.push_back({names[i].c_str(), i, RESOURCE_EVENT_NONE, 0, &values[i], set_value, &values[i]});
  rows.push_back({nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr});
  resource_add_int_table(rows.data());
}

void BM_ReadIntByName(benchmark::State &state) {
  fill_registry();
  int v = 0;
  for (auto _ : state) {
    resource_read_int("setting217value", &v);
    benchmark::DoNotOptimize(v);
  }
  resource_registry_destroy();
}
BENCHMARK(BM_ReadIntByName);

void BM_AssignIntByName(benchmark::State &state) {
  fill_registry();
  int i = 0;
  for (auto _ : state) {
    resource_assign_int("Setting217Value", i++);
  }
  resource_registry_destroy();
}
BENCHMARK(BM_AssignIntByName);

}  // namespace
