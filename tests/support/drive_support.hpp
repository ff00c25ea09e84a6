// The drive core started as the program starts it, without the rest of the machine, and
// frames of the computer that only let the drives catch up.
#pragma once
#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "core/cmdline.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "drive/drive.hpp"
#include "drive/drivecpu.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace okra_test {

inline std::string drive_rom_dir() { return okra_test::shared_path("roms/DRIVES"); }

// Start-up as the program does it, with the DOS ROMs searched in rom_dir.
inline int start_drives(const std::string &rom_dir, const std::vector<const char *> &args = {}) {
  if (okra_test::settings_begin() < 0) return -1;
  maincpu_clock = 0;
  drive_alloc_units();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || drive_resources_register() < 0) return -1;
  if (systemfile_options_register() < 0 || drive_options_register() < 0) return -1;
  if (okra_test::settings_finish_with_log() < 0) return -1;
  resource_assign_string("Directory", rom_dir.c_str());
  std::vector<char *> argv = {const_cast<char *>("okra")};
  for (const char *a : args) argv.push_back(const_cast<char *>(a));
  int argc = static_cast<int>(argv.size());
  if (cmdline_process_args(&argc, argv.data()) < 0) return -2;
  drivecpu_init_units();
  drive_set_host_cycle_rate(985248);
  return drive_startup();
}

// A directory with a DOS of our own as the ROM file of every serial-bus type: the 64tass
// program `prg` (assembled for $8000-$FFFF) whole for the 32 KB types, its upper 16 KB
// for the 1541s. Empty when the program is missing.
inline std::string own_dos_dir(const std::string &prg) {
  const std::string image = okra_test::read_file(okra_test::asm_path(prg));
  if (image.size() != 2 + 0x8000) return "";
  const std::string rom = image.substr(2);
  const std::string dir = okra_test::scratch_dir();
  for (const char *name : {"dos1570", "dos1571", "dos1581"}) okra_test::write_file(dir + "/" + name, rom);
  for (const char *name : {"dos1541", "d1541II"}) okra_test::write_file(dir + "/" + name, rom.substr(0x4000));
  return dir;
}

// Frames of the computer with nothing but the drives' catch-up.
inline void run_frames(int frames) {
  for (int i = 0; i < frames; i++) {
    maincpu_clock += 19656;
    drive_frame_hook();
  }
}

}  // namespace okra_test
