// The IEEE-488 drives without the rest of the machine: the drive core and the attach layer
// started as the program starts them, DOS ROM files built from our own 64tass programs,
// and the computer's side of the bus played by the test (source bit $02), each step
// letting the drives catch up first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "core/bus/ieee488.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/serial.hpp"
#include "core/sysfile.hpp"
#include "core/zfile.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/fsdevice/fsdevice.hpp"
#include "storage/fsdrive.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "support/settings_support.hpp"
#include "support/storage_support.hpp"
#include "support/test_support.hpp"

namespace okra_test {

// A DOS ROM file of exactly size bytes for the addresses base.. from an assembled
// program (its load address inside that range); what the program leaves out is $00.
inline bool write_dos_rom(const std::string &path, const std::string &prg_name, unsigned int base, unsigned int size) {
  const std::string prg = read_file(asm_path(prg_name));
  if (prg.size() < 2) return false;
  const unsigned int load = static_cast<uint8_t>(prg[0]) | static_cast<unsigned int>(static_cast<uint8_t>(prg[1])) << 8;
  if (load < base || load - base + prg.size() - 2 > size) return false;
  std::string image(size, '\0');
  image.replace(load - base, prg.size() - 2, prg.substr(2));
  return write_file(path, image);
}

// A DOS ROM of size bytes for base.. that only loops at base (JMP base, every vector
// there); byte i of the rest is (i * 7 + seed) & $FF, so that images and offsets differ.
inline bool write_loop_rom(const std::string &path, unsigned int base, unsigned int size, unsigned int seed = 0) {
  std::string image(size, '\0');
  for (unsigned int i = 0; i < size; i++) image[i] = static_cast<char>((i * 7 + seed) & 0xff);
  image[0] = '\x4c';
  image[1] = static_cast<char>(base & 0xff);
  image[2] = static_cast<char>(base >> 8);
  for (unsigned int v = size - 6; v < size; v += 2) {
    image[v] = static_cast<char>(base & 0xff);
    image[v + 1] = static_cast<char>(base >> 8);
  }
  return write_file(path, image);
}

// The drive core's peer entries as they were before start_ieee_drives offered both buses.
inline drive_peer_hooks_t &saved_peer_hooks() {
  static drive_peer_hooks_t saved = drive_peer_hooks;
  return saved;
}

// The drive core with the attach layer, both buses offered; the DOS ROMs from rom_dir.
inline int start_ieee_drives(const std::string &rom_dir, const std::vector<const char *> &args = {}) {
  if (settings_begin() < 0) return -1;
  maincpu_clock = 0;
  drive_alloc_units();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || drive_resources_register() < 0) return -1;
  if (storage_resources_register() < 0) return -1;
  if (systemfile_options_register() < 0 || drive_options_register() < 0 || attach_options_register() < 0) return -1;
  if (settings_finish_with_log() < 0) return -1;
  resource_assign_string("Directory", rom_dir.c_str());
  resource_assign_string("FSDevice8Dir", (scratch_dir() + "/").c_str());
  std::vector<char *> argv = {const_cast<char *>("okra")};
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  int argc = static_cast<int>(argv.size());
  saved_peer_hooks() = drive_peer_hooks;
  drive_peer_hooks.bus_kinds = [] { return DRIVE_BUS_SERIAL | DRIVE_BUS_IEEE488; };
  if (cmdline_process_args(&argc, argv.data()) < 0) return -2;
  ieee488_bus_lines_init();
  storage_start();
  drivecpu_init_units();
  drive_set_host_cycle_rate(985248);
  return drive_startup();
}

inline void stop_ieee_drives() {
  storage_stop();
  drive_teardown();
  drive_peer_hooks = saved_peer_hooks();
}

// The computer on the bus: every step first runs the drives up to the main clock.
class ieee_computer_t {
 public:
  // Main cycles, the drives in step.
  void run(cpu_clock_t cycles) {
    maincpu_clock += cycles;
    drivecpu_run_all_until(maincpu_clock);
  }
  // Runs until cond holds, at most limit main cycles: whether it did.
  template <class F>
  bool wait(F cond, cpu_clock_t limit = 200000) {
    for (cpu_clock_t t = 0; t < limit; t += 4) {
      if (cond()) return true;
      run(4);
    }
    return cond();
  }
  void atn(bool asserted) {
    drivecpu_run_all_until(maincpu_clock);
    if (asserted)
      set_atn(IEEE488_SOURCE_CPU);
    else
      clr_atn(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  }
  // As talker: one byte with the three-wire handshake; false when no listener took it.
  bool send(uint8_t value, bool eoi = false) {
    if (!wait([] { return ieee488_nrfd == 0; })) return false;
    cpu_set_bus(static_cast<uint8_t>(~value));
    if (eoi) set_eoi(IEEE488_SOURCE_CPU);
    set_dav(IEEE488_SOURCE_CPU);
    const bool taken = wait([] { return ieee488_ndac == 0; });
    clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    clr_eoi(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    cpu_set_bus(0xff);
    return taken;
  }
  // As listener: one byte, or -1 when none came; eoi tells whether EOI came with it.
  int receive(bool *eoi) {
    set_ndac(IEEE488_SOURCE_CPU);
    clr_nrfd(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    if (!wait([] { return ieee488_dav != 0; }, 2000000)) return -1;
    const uint8_t value = static_cast<uint8_t>(~ieee488_bus);
    *eoi = ieee488_eoi != 0;
    set_nrfd(IEEE488_SOURCE_CPU);
    clr_ndac(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    if (!wait([] { return ieee488_dav == 0; })) return -1;
    set_ndac(IEEE488_SOURCE_CPU);
    return value;
  }
  // Bytes sent under ATN.
  bool command(std::initializer_list<uint8_t> bytes) {
    atn(true);
    bool ok = true;
    for (uint8_t b : bytes) ok = ok && send(b);
    atn(false);
    run(200);
    return ok;
  }
  // Lets go of everything the computer holds.
  void release() {
    clr_ndac(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    clr_nrfd(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    clr_eoi(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
    cpu_set_bus(0xff);
  }
};

}  // namespace okra_test
