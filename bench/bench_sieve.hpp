// The sieve benchmark program (bench/asm/sieve.asm, assembled at build time) and two ways
// to run it for a number of emulated cycles: the 6510 core over a flat 64 KB bus, and the
// main CPU through the C64 memory map (BASIC, Kernal and I/O in, only a stop alarm). Both
// run the same instructions for the same cycles, so their rates compare the map's cost.
// The map run sets up the main CPU without the machine; a process that brings the machine
// up afterwards (bench_machine::start) replaces that set-up. Header only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "chips/mos6510core.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"

namespace bench_sieve {

constexpr uint16_t load_address = 0x1000;
constexpr uint16_t result_address = 0x0006;  // primes below 8192 after a pass
constexpr unsigned int primes_below_8192 = 1028;

// The program's bytes from its .prg (load address dropped); empty when it was not built.
inline const std::vector<uint8_t> &program() {
  static std::vector<uint8_t> bytes;
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    std::ifstream f(OKRA_BENCH_ASM_DIR "/sieve.prg", std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (all.size() > 2) bytes.assign(all.begin() + 2, all.end());
  }
  return bytes;
}

inline unsigned int result_of(const uint8_t *mem) { return mem[result_address] | (mem[result_address + 1] << 8); }

// ---- The core over a flat bus: every address is RAM, the whole memory one fetch window.
struct flat {
  static inline uint8_t mem[0x10000];
  static inline cpu_clock_t clock;
  static inline unsigned int info;
  static inline int rmw;
  static inline mos6510_regs_t r;
  static inline cpu_clock_t stop_clk;

  static cpu_clock_t &clk() { return clock; }
  static unsigned int &opcode_info() { return info; }
  static int &rmw_active() { return rmw; }
  static uint8_t read(uint32_t addr) { return mem[addr & 0xffff]; }
  static void store(uint32_t addr, uint8_t v) { mem[addr & 0xffff] = v; }
  static uint8_t read_zp(uint8_t addr) { return mem[addr]; }
  static void store_zp(uint8_t addr, uint8_t v) { mem[addr] = v; }
  static uint8_t *stack() { return mem + 0x100; }
  static const uint8_t *fetch_base() { return mem; }
  static int fetch_limit() { return 0xfffd; }
  static void jump(uint32_t &pc, uint32_t target) { pc = target & 0xffff; }
  static mos6510_regs_t &regs() { return r; }
  static bool boundary_pending() { return clock >= stop_clk; }
  static bool boundary() { return true; }
  static long opcode_00() { return -1; }
  static bool jam() { return true; }
  static void end_instruction() {}
};

// Loads the program and runs it for (at least) `cycles`; false when the program is missing.
inline bool load_flat() {
  const std::vector<uint8_t> &p = program();
  if (p.empty()) return false;
  std::memset(flat::mem, 0, sizeof flat::mem);
  std::memcpy(flat::mem + load_address, p.data(), p.size());
  flat::clock = 0;
  flat::info = 0;
  flat::rmw = 0;
  flat::r = mos6510_regs_t{};
  flat::r.pc = load_address;
  flat::r.sp = 0xff;
  flat::r.z = 1;
  return true;
}
inline cpu_clock_t run_flat(cpu_clock_t cycles) {
  const cpu_clock_t start = flat::clock;
  flat::stop_clk = start + cycles;
  mos6510_run<flat>();
  return flat::clock - start;
}

// ---- The main CPU through the memory map.
namespace map_detail {
inline alarm_t *stop_alarm;
inline void stop_cb(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}
inline void request_reset(int) { interrupt_request_reset(maincpu_interrupts); }
inline void reset_all(void) { c64mem_build_tables(); }
}  // namespace map_detail

// The main CPU without the machine, reset into the program; false when it is missing.
inline bool load_map() {
  using namespace map_detail;
  const std::vector<uint8_t> &p = program();
  if (p.empty()) return false;
  if (!stop_alarm) {
    if (!maincpu_alarms) maincpu_alarms = alarm_context_new("MainCPU");
    if (!maincpu_interrupts) maincpu_int_status_create();
    maincpu_int_status_init();
    stop_alarm = alarm_new(maincpu_alarms, "SieveStop", stop_cb, nullptr);
  }
  maincpu_machine_hooks.request_reset = request_reset;
  maincpu_machine_hooks.reset_all = reset_all;
  std::memset(c64mem_ram, 0, sizeof c64mem_ram);
  std::memcpy(c64mem_ram + load_address, p.data(), p.size());
  for (uint8_t *rom : {c64mem_kernal_rom, c64mem_kernal_trap_rom}) {
    rom[0x1ffc] = load_address & 0xff;
    rom[0x1ffd] = load_address >> 8;
  }
  maincpu_clock = 0;
  maincpu_start();
  alarm_set(stop_alarm, 1);
  maincpu_execute();  // serves the reset
  return true;
}
inline cpu_clock_t run_map(cpu_clock_t cycles) {
  const cpu_clock_t start = maincpu_clock;
  alarm_set(map_detail::stop_alarm, start + cycles);
  maincpu_execute();
  return maincpu_clock - start;
}

// Emulated cycles per host second through the map: the median of `rounds` runs.
inline double map_rate(cpu_clock_t cycles, int rounds) {
  if (!load_map()) return 0.0;
  std::vector<double> rates;
  for (int i = 0; i < rounds; i++) {
    const auto t0 = std::chrono::steady_clock::now();
    const cpu_clock_t ran = run_map(cycles);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    rates.push_back(static_cast<double>(ran) / dt.count());
  }
  std::sort(rates.begin(), rates.end());
  return result_of(c64mem_ram) == primes_below_8192 ? rates[rates.size() / 2] : 0.0;
}

}  // namespace bench_sieve
