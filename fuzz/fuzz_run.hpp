// The main CPU run for a number of cycles: a stop alarm on its alarms, made once the
// alarm context exists, ends maincpu_execute there.
#pragma once

#include "c64/maincpu.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"

namespace okra_fuzz {

inline alarm_t *&stop_alarm() {
  static alarm_t *alarm = nullptr;
  return alarm;
}

inline void stop_alarm_create() {
  stop_alarm() = alarm_new(maincpu_alarms, "FuzzStop", [](cpu_clock_t, void *) {
    alarm_unset(stop_alarm());
    maincpu_request_stop();
  }, nullptr);
}

inline void run_for(cpu_clock_t cycles) {
  alarm_set(stop_alarm(), maincpu_clock + cycles);
  maincpu_execute();
}

}  // namespace okra_fuzz
