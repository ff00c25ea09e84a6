// The sieve benchmark program (bench/asm/sieve.asm, assembled at build time) and two ways
// to run it for a number of emulated cycles: the 6510 core over a flat 64 KB bus, and the
// main CPU through the C64 memory map (BASIC, Kernal and I/O in, only a stop alarm). Both
// run the same instructions for the same cycles, so their rates compare the map's cost.
// The map run sets up the main CPU without the machine; a process that brings the machine
// up afterwards (bench_machine::start) replaces that set-up. A third way runs the sieve on
// the main CPU of a machine that is up, between two of its slices, so that the machine's
// speed can be compared with the CPU's in turns. Header only.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/maincpu.hpp"
#include "chips/mos6510core.hpp"
#include "core/alarm.hpp"
#include "core/interrupt.hpp"
#include "c64/maincpu_state.hpp"
#include "../tests/support/flat_bus.hpp"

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
using flat = okra_test::flat_bus<>;

// Loads the program; false when it is missing.
inline bool load_flat() {
  const std::vector<uint8_t> &p = program();
  if (p.empty()) return false;
  flat::reset();
  std::memcpy(flat::mem + load_address, p.data(), p.size());
  flat::r.pc = load_address;
  return true;
}
// Runs it for (at least) `cycles`.
inline cpu_clock_t run_flat(cpu_clock_t cycles) { return flat::run_for(cycles); }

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

// ---- The main CPU of a running machine, through the machine's own memory map: the CPU's
// state, its alarms and interrupts are set aside for a context of the sieve's own (only its
// stop alarm), and the pages the sieve uses trade places with the sieve's copy of them, so
// the machine carries on afterwards exactly where it was and the sieve where it stopped.
namespace inside_detail {
inline alarm_t *stop_alarm;
inline void stop_cb(cpu_clock_t, void *) {
  alarm_unset(stop_alarm);
  maincpu_request_stop();
}
struct sieve_side_t {
  alarm_context_t *alarms = nullptr;
  interrupt_status_t *interrupts = nullptr;
  mos6510_regs_t regs{};
  uint8_t pages[34][256] = {};  // zero page, the program's page, the flags
};
inline uint8_t *page_of(int i) {
  static const int numbers[34] = {0x00, 0x10, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
                                  0x4a, 0x4b, 0x4c, 0x4d, 0x4e, 0x4f, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55,
                                  0x56, 0x57, 0x58, 0x59, 0x5a, 0x5b, 0x5c, 0x5d, 0x5e, 0x5f};
  return c64mem_ram + numbers[i] * 256;
}
inline sieve_side_t *the_side = nullptr;
inline void trade_pages(sieve_side_t &side) {
  for (int i = 0; i < 34; i++) std::swap_ranges(side.pages[i], side.pages[i] + 256, page_of(i));
}
}  // namespace inside_detail

// Runs the sieve for (at least) `cycles` on the machine's main CPU; the cycles run, 0 when
// the program is missing. The sieve's clock counts from 0, below every clock of the
// machine's chips: a store the map hands to the VIC-II (one past the sieve's stop alarm)
// then finds none of the chip's events due.
inline cpu_clock_t run_inside_machine(cpu_clock_t cycles) {
  using namespace inside_detail;
  if (maincpu_clock < 2 * cycles + 100) return 0;
  sieve_side_t *&side = the_side;
  if (!side) {
    const std::vector<uint8_t> &p = program();
    if (p.empty()) return 0;
    side = new sieve_side_t;
    side->alarms = alarm_context_new("Sieve");
    stop_alarm = alarm_new(side->alarms, "SieveStop", stop_cb, nullptr);
    side->interrupts = interrupt_status_new();
    interrupt_status_init(side->interrupts, &maincpu_opcode_info);
    interrupt_status_set_clock(side->interrupts, &maincpu_clock);
    std::memcpy(side->pages[1], p.data(), p.size() < 256 ? p.size() : 256);
    side->regs.pc = load_address;
    side->regs.sp = 0xff;
    side->regs.p = MOS6510_FLAG_I;
    side->regs.z = 1;
  }
  const mos6510_context_t machine = maincpu_context;
  const maincpu_window_t machine_window = maincpu_window;
  trade_pages(*side);
  maincpu_context.alarms = side->alarms;
  maincpu_context.interrupts = side->interrupts;
  maincpu_context.regs = side->regs;
  maincpu_context.opcode_info = 0;
  maincpu_context.rmw_active = 0;
  maincpu_context.clk = 0;
  maincpu_import_registers();
  alarm_set(stop_alarm, cycles);
  maincpu_execute();
  const cpu_clock_t ran = maincpu_clock;
  side->regs = maincpu_context.regs;
  trade_pages(*side);
  maincpu_context = machine;
  maincpu_window = machine_window;  // where the machine's window holds
  return ran;
}

// The sieve's count of its last pass on the machine's CPU (0 before the first).
inline unsigned int inside_machine_result() {
  return inside_detail::the_side ? result_of(inside_detail::the_side->pages[0]) : 0;
}

}  // namespace bench_sieve
