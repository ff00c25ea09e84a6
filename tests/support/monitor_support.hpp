// The monitor over a memory space of its own for tests: 64 KB of RAM and a register
// record as the computer's interface (with two banks and a raster position), the console
// on a memory stream, and command lines fed as a user types them. Also for benchmarks.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "base/lib.hpp"
#include "chips/mos6510core.hpp"
#include "core/interrupt.hpp"
#include "core/monitor_iface.hpp"
#include "monitor/monitor.hpp"
#include "platform/mon_console.hpp"

namespace okra_test {

inline uint8_t mon_ram[0x10000];
inline uint8_t mon_rom[0x10000];  // bank "rom"
inline mos6510_regs_t mon_regs;
inline int mon_watch_state = -1;
inline unsigned int mon_raster_line = 17, mon_raster_cycle = 5;

inline const char **mon_banks() {
  static const char *names[] = {"default", "ram", "rom", nullptr};
  return names;
}
inline int mon_bank_by_name(const char *name) {
  if (std::strcmp(name, "default") == 0 || std::strcmp(name, "ram") == 0) return 0;
  if (std::strcmp(name, "rom") == 0) return 2;
  return -1;
}
inline uint8_t mon_read(int bank, uint16_t a) { return bank == 2 ? mon_rom[a] : mon_ram[a]; }
inline void mon_store(int bank, uint16_t a, uint8_t v) { (bank == 2 ? mon_rom : mon_ram)[a] = v; }
inline void *mon_regions() {
  void *list = nullptr;
  mon_ioregion_append(&list, "ONE", 0x10, 0x13);
  mon_ioregion_append(&list, "TWO", 0x20, 0x21);
  return list;
}
inline void mon_watch(int flag) { mon_watch_state = flag; }
inline void mon_raster(unsigned int *line, unsigned int *cycle, int *half) {
  *line = mon_raster_line;
  *cycle = mon_raster_cycle;
  *half = -1;
}

// The console's output since the last take, and the lines it is given to read.
class monitor_session {
 public:
  monitor_session() {
    std::memset(mon_ram, 0, sizeof mon_ram);
    std::memset(mon_rom, 0xee, sizeof mon_rom);
    mon_regs = mos6510_regs_t{};
    mon_regs.sp = 0xff;
    mon_regs.z = 1;
    status_ = interrupt_status_new();
    interrupt_status_init(status_, &opcode_info_);
    iface_ = mon_iface_t{};
    iface_.registers = &mon_regs;
    iface_.int_status = status_;
    iface_.clk = &clock_;
    iface_.get_bank_list = mon_banks;
    iface_.get_bank_by_name = mon_bank_by_name;
    iface_.mem_bank_read = mon_read;
    iface_.mem_bank_peek = mon_read;
    iface_.mem_bank_store = mon_store;
    iface_.mem_ioregion_list = mon_regions;
    iface_.watch_switch = mon_watch;
    iface_.get_raster_position = mon_raster;
    monitor_component = mon_component;
    mon_setup(&iface_, nullptr, nullptr, nullptr, nullptr, nullptr);
    out_ = open_memstream(&out_buf_, &out_len_);
    doscon_set_streams(nullptr, out_);
    monitor_window_open();
  }
  ~monitor_session() {
    monitor_window_close();
    doscon_set_streams(nullptr, nullptr);
    std::fclose(out_);
    std::free(out_buf_);
    if (in_) std::fclose(in_);
    interrupt_status_destroy(status_);
    monitor_component = monitor_component_absent;
  }

  // Everything printed since the previous call.
  std::string take() {
    std::fflush(out_);
    std::string s(out_buf_ + taken_, out_len_ - taken_);
    taken_ = out_len_;
    return s;
  }
  // One line as typed at the prompt; the output it gave.
  std::string line(const char *text) {
    take();
    mon_process_line(text);
    return take();
  }
  // The console reads these lines (and then the end of input) when the monitor is entered.
  void type(const std::string &text) {
    if (in_) std::fclose(in_);
    input_ = text;
    in_ = input_.empty() ? std::fopen("/dev/null", "r") : fmemopen(input_.data(), input_.size(), "r");
    doscon_set_streams(in_, out_);
  }

  mon_iface_t &iface() { return iface_; }
  interrupt_status_t *status() { return status_; }
  cpu_clock_t clock_ = 100;

 private:
  interrupt_status_t *status_;
  unsigned int opcode_info_ = 0;
  mon_iface_t iface_;
  FILE *out_ = nullptr;
  FILE *in_ = nullptr;
  char *out_buf_ = nullptr;
  size_t out_len_ = 0;
  size_t taken_ = 0;
  std::string input_;
};

}  // namespace okra_test
