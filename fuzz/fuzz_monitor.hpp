// The monitor over 64 KB of memory of the fuzzer's own, for the fuzzers that feed it
// command lines and command files. File names of the commands never climb out of the
// fuzzer's directory: `tame_commands` spells no `cd`, no absolute name and no "..".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "chips/mos6510core.hpp"
#include "core/interrupt.hpp"
#include "core/monitor_iface.hpp"
#include "monitor/monitor.hpp"

namespace okra_fuzz {

struct monitor_memory_t {
  uint8_t ram[0x10000];
  mos6510_regs_t regs;
  cpu_clock_t clock_value = 1;
  unsigned int opcode_info;
  mon_iface_t iface;
};

inline monitor_memory_t &monitor_memory() {
  static monitor_memory_t m;
  return m;
}

// The interface of the computer's space; the disk spaces have none.
inline void monitor_setup() {
  monitor_memory_t &m = monitor_memory();
  static bool done = false;
  if (!done) {
    done = true;
    m.iface.registers = &m.regs;
    m.iface.int_status = interrupt_status_new();
    interrupt_status_init(m.iface.int_status, &m.opcode_info);
    m.iface.clk = &m.clock_value;
    m.iface.get_bank_list = [] {
      static const char *names[] = {"default", "ram", nullptr};
      return names;
    };
    m.iface.get_bank_by_name = [](const char *n) {
      return std::strcmp(n, "ram") == 0 || std::strcmp(n, "default") == 0 ? 0 : -1;
    };
    m.iface.mem_bank_read = [](int, uint16_t a) { return monitor_memory().ram[a]; };
    m.iface.mem_bank_peek = [](int, uint16_t a) { return monitor_memory().ram[a]; };
    m.iface.mem_bank_store = [](int, uint16_t a, uint8_t v) { monitor_memory().ram[a] = v; };
    m.iface.mem_ioregion_list = []() -> void * {
      void *list = nullptr;
      mon_ioregion_append(&list, "IO", 0xd000, 0xd00f);
      return list;
    };
    m.iface.watch_switch = [](int) {};
  }
  monitor_component = mon_component;
  mon_setup(&m.iface, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// NULs become blanks; "cd" becomes "ce", a '/' after a quote '_', and ".." "._".
inline void tame_commands(std::string &text) {
  for (size_t i = 0; i < text.size(); i++) {
    char &c = text[i];
    if (c == '\0') c = ' ';
    if ((c == 'd' || c == 'D') && i > 0 && (text[i - 1] == 'c' || text[i - 1] == 'C')) c = 'e';
    if (c == '/' && i > 0 && text[i - 1] == '"') c = '_';
    if (c == '.' && i > 0 && text[i - 1] == '.') c = '_';
  }
}

// Back to the prompt's state after an input.
inline void monitor_end_input() {
  mon_set_exit_request(0);
  mon_set_assembly_mode(false);
}

}  // namespace okra_fuzz
