// The whole machine with the storage layer started as start-up starts it (serial slots,
// disk images, virtual drives, file-system device, attach layer and the Kernal serial
// traps), the real ROMs, and BASIC driven through the keyboard buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/kbdbuf.hpp"
#include "support/storage_support.hpp"
#include "video/vicii.hpp"

namespace okra_test {

class StorageMachine : public testing::Test {
 protected:
  // Boots to READY. Units 8 to 11 answer as their settings say (a host directory by
  // default: the scratch directory, so nothing outside it is touched). The ROMs are
  // searched in rom_dir.
  void boot(const std::string &rom_dir = c64_rom_dir()) {
    ASSERT_EQ(c64_harness::start(rom_dir, nullptr, nullptr, nullptr, storage_resources_register), 0);
    vicii_set_frame_hook(frame_end);
    for (int unit = 8; unit <= 11; unit++)
      ASSERT_EQ(resource_assign_string_fmt("FSDevice%dDir", (scratch_dir() + "/").c_str(), unit), 0);
    storage_start();
    ASSERT_TRUE(run_until_line("READY.", 5)) << c64_harness::screen_text();
  }
  void TearDown() override {
    storage_stop();
  }

  static int frame_end(canvas_t *, int) {
    keybuf_flush();
    c64_frame_hook();
    return 0;
  }

  // The screen line (0-24) as text.
  static std::string line(int row) { return c64_harness::screen_text().substr(static_cast<size_t>(row) * 41, 40); }
  static int find_line(const std::string &text, int from = 0) {
    for (int row = from; row < 25; row++)
      if (line(row).compare(0, text.size(), text) == 0) return row;
    return -1;
  }
  static bool run_until_line(const std::string &text, double seconds, int from = 0) {
    for (int i = 0; i < static_cast<int>(seconds * 20); i++) {
      if (find_line(text, from) >= 0) return true;
      c64_harness::run_seconds(0.05);
    }
    return find_line(text, from) >= 0;
  }
  // Clears the screen, types the line with RETURN and waits until BASIC is ready again;
  // the screen then holds the command at the top and its output below.
  ::testing::AssertionResult type(const std::string &text, double seconds = 10) {
    const std::string clear = "\x93";
    if (keybuf_feed(clear.c_str()) != 0) return ::testing::AssertionFailure() << "keyboard buffer full";
    c64_harness::run_seconds(0.1);
    for (size_t at = 0; at < text.size(); at += 8) {
      const std::string part = text.substr(at, 8);
      while (keybuf_feed(part.c_str()) != 0) c64_harness::run_seconds(0.02);
    }
    while (keybuf_feed("\r") != 0) c64_harness::run_seconds(0.02);
    command_rows_ = static_cast<int>(text.size() / 40) + 1;
    if (!run_until_line("READY.", seconds, command_rows_))
      return ::testing::AssertionFailure() << "no READY. after " << text << "\n" << c64_harness::screen_text();
    return ::testing::AssertionSuccess();
  }
  // A program line: typed with RETURN, no READY. follows.
  void enter(const std::string &text) {
    for (size_t at = 0; at < text.size(); at += 8) {
      const std::string part = text.substr(at, 8);
      while (keybuf_feed(part.c_str()) != 0) c64_harness::run_seconds(0.02);
    }
    while (keybuf_feed("\r") != 0) c64_harness::run_seconds(0.02);
    c64_harness::run_seconds(0.3);
  }
  // The non-empty screen lines below the typed command up to READY., without trailing
  // spaces.
  std::vector<std::string> output() const {
    std::vector<std::string> lines;
    for (int row = command_rows_; row < 25; row++) {
      std::string l = line(row);
      if (l.compare(0, 6, "READY.") == 0) break;
      while (!l.empty() && l.back() == ' ') l.pop_back();
      if (!l.empty()) lines.push_back(l);
    }
    return lines;
  }
  // An assembled test program put into RAM at its load address, as LOAD ,8,1 would;
  // its labels are then found with label().
  void load_asm(const std::string &name) {
    asm_name_ = name;
    const std::string data = read_file(asm_path(name + ".prg"));
    ASSERT_GE(data.size(), 2u);
    const unsigned int at = static_cast<uint8_t>(data[0]) | static_cast<uint8_t>(data[1]) << 8;
    ASSERT_LE(at + data.size() - 2, 0x10000u);
    std::memcpy(c64mem_ram + at, data.data() + 2, data.size() - 2);
  }
  uint16_t label(const std::string &name) const {
    const long v = asm_label(asm_path(asm_name_ + ".lbl"), name);
    EXPECT_GE(v, 0) << name;
    return static_cast<uint16_t>(v);
  }

  // The BASIC program in memory, from the start of BASIC to its end pointer.
  static std::vector<uint8_t> program() {
    const unsigned int start = c64mem_ram[0x2b] | c64mem_ram[0x2c] << 8;
    const unsigned int end = c64mem_ram[0x2d] | c64mem_ram[0x2e] << 8;
    return std::vector<uint8_t>(c64mem_ram + start, c64mem_ram + (end > start ? end : start));
  }

  int command_rows_ = 1;
  std::string asm_name_;
};

}  // namespace okra_test
