// The whole machine for the fuzzers that run it: the idle ROM set (or the fuzzer's own
// ROMs) in the fuzzer's work directory, every setting at its factory value, the log in `log_file`, the machine
// initialised; the caller starts the CPU (maincpu_start) once its own alarms are set.
#pragma once

#include <cstdlib>
#include <string>

#include "app/machine.hpp"
#include "base/log.hpp"
#include "c64/c64.hpp"
#include "c64/maincpu.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "fuzz_snapshot.hpp"

namespace okra_fuzz {

// With the ROMs the caller has put into `dir`.
inline void boot_machine(const std::string &dir, const std::string &log_file) {
  resource_registry_create("C64");
  log_resources_register();
  maincpu_int_status_create();
  c64_chips_setup();
  machine_maincpu_alarm_init();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || c64_machine_resources_register() < 0) std::abort();
  if (resource_assign_factory_all() < 0) std::abort();
  resource_assign_string("LogFileName", log_file.c_str());
  log_init();
  resource_assign_string("Directory", dir.c_str());
  machine_maincpu_init();
  if (c64_machine_init() < 0) std::abort();
}

inline void boot_idle_machine(const std::string &dir, const std::string &log_file) {
  write_idle_rom_set(dir);
  boot_machine(dir, log_file);
}

}  // namespace okra_fuzz
