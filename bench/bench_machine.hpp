// The whole machine brought up for a benchmark as the program brings it up: settings at
// their factory values, the ROMs searched in a directory list, the CPU loop run in slices
// of emulated time by a stop alarm. Header only.
#pragma once

#include <string>

#include "app/machine.hpp"
#include "c64/c64.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "core/serial.hpp"
#include "drive/drive_component.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/vdrive/vdrive.hpp"

namespace bench_machine {

inline alarm_t *stop_alarm = nullptr;

inline void stop_handler(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}

// Runs the CPU for (at least) n cycles, to the next instruction boundary.
inline void run_cycles(cpu_clock_t n) {
  alarm_set(stop_alarm, maincpu_clock + n);
  maincpu_execute();
}

struct options_t {
  bool drives = false;                     // the drive core's units as well
  int (*more_resources)(void) = nullptr;   // settings of further devices
  void (*configure)(void) = nullptr;       // on the settings, before the machine starts
  void (*initialised)(void) = nullptr;     // after the machine's initialisation, before its reset
};

// The storage layer's settings and its start, as start-up does them (options_t's
// more_resources and initialised).
inline int storage_resources_register(void) {
  if (attach_resources_register() < 0) return -1;
  return fsdevice_resources_register();
}
inline void storage_init(void) {
  serial_devices_init();
  disk_image_init();
  vdrive_init();
  fsdevice_init();
  attach_init();
}

// False when a setting or the machine's initialisation failed.
inline bool start(const std::string &rom_dirs, const options_t &o = {}) {
  resource_registry_create("C64");
  maincpu_int_status_create();
  c64_chips_setup();
  if (o.drives) drive_component.alloc_units();
  machine_maincpu_alarm_init();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || c64_machine_resources_register() < 0) return false;
  if (o.more_resources && o.more_resources() < 0) return false;
  if (resource_assign_factory_all() < 0) return false;
  resource_assign_string("Directory", rom_dirs.c_str());
  if (o.configure) o.configure();
  if (o.drives) drive_component.cpu_init_units();
  machine_maincpu_init();
  if (c64_machine_init() < 0) return false;
  if (o.initialised) o.initialised();
  stop_alarm = alarm_new(maincpu_alarms, "BenchStop", stop_handler, nullptr);
  maincpu_start();
  return true;
}

}  // namespace bench_machine
