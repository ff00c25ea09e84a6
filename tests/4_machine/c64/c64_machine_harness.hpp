// The whole machine started in-process for end-to-end tests: settings, ROMs from a
// directory, the CPU loop run in slices of emulated time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "core/alarm.hpp"
#include "core/cmdline.hpp"
#include "base/log.hpp"
#include "app/machine.hpp"
#include "core/log_settings.hpp"
#include "core/resources.hpp"
#include "core/sysfile.hpp"
#include "core/traps.hpp"
#include "support/settings_support.hpp"
#include "support/test_support.hpp"

namespace c64_harness {

inline alarm_t *stop_alarm = nullptr;
inline std::string log_path;
// Command-line words the next start() parses with the machine's options, after the
// settings and before the machine's initialisation, as start-up does.
inline std::vector<std::string> start_options;

inline void stop_alarm_handler(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}

// Settings registered and at their factory values, ROMs searched in `rom_dir`; a test
// whose devices have settings of their own registers them with `more_resources`.
// Returns the result of the machine initialisation.
inline int start(const std::string &rom_dir, const char *kernal = nullptr, const char *basic = nullptr,
                 const char *chargen = nullptr, int (*more_resources)(void) = nullptr) {
  if (okra_test::settings_begin(false) < 0) return -1;
  maincpu_int_status_create();
  c64_chips_setup();
  machine_maincpu_alarm_init();
  systemfile_setup("C64");
  if (systemfile_resources_register() < 0 || c64_machine_resources_register() < 0) return -1;
  if (more_resources && more_resources() < 0) return -1;
  if (okra_test::settings_finish_with_log() < 0) return -1;
  log_path = okra_test::log_file();
  resource_assign_string("Directory", rom_dir.c_str());
  if (kernal) resource_assign_string("KernalName", kernal);
  if (basic) resource_assign_string("BasicName", basic);
  if (chargen) resource_assign_string("ChargenName", chargen);
  if (!start_options.empty()) {
    if (cmdline_options_create() < 0 || c64_machine_options_register() < 0) return -1;
    std::vector<std::string> words = start_options;
    words.insert(words.begin(), "okra");
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    if (cmdline_process_args(&argc, argv.data()) < 0) return -1;
  }
  machine_maincpu_init();
  if (c64_machine_init() < 0) return -1;
  stop_alarm = alarm_new(maincpu_alarms, "TestStop", stop_alarm_handler, nullptr);
  maincpu_start();
  return 0;
}

// The ROM path for a Kernal of our own from the assembled test programs: blank BASIC and
// character ROM images (test Kernals use neither) in a scratch directory, then the programs.
inline std::string test_kernal_rom_dir() {
  const std::string dir = okra_test::scratch_dir();
  okra_test::write_file(dir + "/basic", std::string(8192, '\0'));
  okra_test::write_file(dir + "/chargen", std::string(4096, '\0'));
  return dir + ";" + okra_test::asm_path("");
}

// A copy of the 64 KB of RAM, for comparing runs.
inline std::vector<uint8_t> ram_copy() { return std::vector<uint8_t>(c64mem_ram, c64mem_ram + 0x10000); }

// What the log holds so far.
inline std::string log_text() { return okra_test::read_file(log_path); }

// Runs the CPU for (at least) the given number of cycles, to the next instruction boundary.
inline void run_cycles(cpu_clock_t cycles) {
  alarm_set(stop_alarm, maincpu_clock + cycles);
  maincpu_execute();
}

inline void run_seconds(double seconds) {
  run_cycles(static_cast<cpu_clock_t>(seconds * c64_clock_rate()));
}

// Screen codes of the text as the Kernal puts it into screen memory.
inline std::string screen_codes(const std::string &text) {
  std::string out;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= '@' && c <= '_') c = static_cast<unsigned char>(c - 0x40);
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// The 1000 screen codes at $0400.
inline std::string screen() { return std::string(reinterpret_cast<const char *>(c64mem_ram + 0x400), 1000); }

inline bool screen_has(const std::string &text) { return screen().find(screen_codes(text)) != std::string::npos; }

// The screen as text lines, for failure messages.
inline std::string screen_text() {
  std::string s;
  for (int row = 0; row < 25; row++) {
    for (int col = 0; col < 40; col++) {
      unsigned char c = c64mem_ram[0x400 + row * 40 + col] & 0x7f;
      s.push_back(c < 0x20 ? static_cast<char>(c + 0x40) : (c < 0x40 ? static_cast<char>(c) : '.'));
    }
    s.push_back('\n');
  }
  return s;
}

// TI, the jiffy clock at $A0-$A2 (big-endian).
inline unsigned int jiffies() { return (c64mem_ram[0xa0] << 16) | (c64mem_ram[0xa1] << 8) | c64mem_ram[0xa2]; }

}  // namespace c64_harness
