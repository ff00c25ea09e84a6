// The whole machine with the real ROMs: emulated cycles per host second while BASIC waits
// at its prompt (Kernal IRQ 60 times a second, cursor blink, keyboard scan).
#include <benchmark/benchmark.h>

#include <string>
#include <unistd.h>

#include "c64/c64.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/machine.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"

namespace {

alarm_t *stop_alarm = nullptr;

void stop_handler(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}

void run_cycles(cpu_clock_t n) {
  alarm_set(stop_alarm, maincpu_clock + n);
  maincpu_execute();
}

bool machine_started() {
  static int state = 0;  // 0 not tried, 1 running, -1 failed
  if (state != 0) return state > 0;
  const std::string roms = std::string(OKRA_SHARED_DIR) + "/roms/C64";
  state = -1;
  if (access((roms + "/kernal").c_str(), R_OK) != 0) return false;
  resource_registry_create("C64");
  maincpu_int_status_create();
  c64_chips_setup();
  machine_maincpu_alarm_init();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || c64_machine_resources_register() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  resource_assign_string("Directory", roms.c_str());
  machine_maincpu_init();
  if (c64_machine_init() < 0) return false;
  stop_alarm = alarm_new(maincpu_alarms, "BenchStop", stop_handler, nullptr);
  maincpu_start();
  run_cycles(3 * 985248);  // to the READY prompt
  state = 1;
  return true;
}

void BM_C64AtReadyPrompt(benchmark::State &state) {
  if (!machine_started()) {
    state.SkipWithError("C64 ROM images not found");
    return;
  }
  const cpu_clock_t slice = 985248 / 10;
  for (auto _ : state) run_cycles(slice);
  state.counters["emulated_cycles_per_s"] =
      benchmark::Counter(static_cast<double>(slice) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_C64AtReadyPrompt)->Unit(benchmark::kMillisecond);

}  // namespace
