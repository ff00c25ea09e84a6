// The 6510 core's bus over a flat 64 KB of RAM: the core's own tests and the CPU
// benchmarks run it. `Probe` (a base of the bus, so its members are the bus's too) is
// told of every access, `note(kind, clock, address, value, rmw)` with the kinds 'r' read,
// 'w' store, 'z' page-0 read and 'Z' page-0 store; it gives the fetch window's limit
// (`fetch_limit()`), handles a JAM (`jam(clock)`) and resets its own state with the bus.
// quiet_probe does none of it, so the bus costs no more than the memory accesses. Header
// only, for benchmarks too.
#pragma once

#include <cstring>

#include "chips/mos6510core.hpp"

namespace okra_test {

struct quiet_probe {
  static void note(char, cpu_clock_t, uint32_t, uint8_t, int) {}
  static int fetch_limit() { return 0xfffd; }  // the whole memory one fetch window
  static bool jam(cpu_clock_t &) { return true; }
  static void reset_probe() {}
};

template <class Probe = quiet_probe>
struct flat_bus : Probe {
  static inline uint8_t mem[0x10000];
  static inline cpu_clock_t clock;
  static inline unsigned int info;
  static inline int rmw;
  static inline mos6510_regs_t r;
  static inline cpu_clock_t stop_clk;

  static cpu_clock_t &clk() { return clock; }
  static unsigned int &opcode_info() { return info; }
  static int &rmw_active() { return rmw; }
  static uint8_t read(uint32_t addr) {
    const uint8_t v = mem[addr & 0xffff];
    Probe::note('r', clock, addr, v, rmw);
    return v;
  }
  static void store(uint32_t addr, uint8_t v) {
    Probe::note('w', clock, addr, v, rmw);
    mem[addr & 0xffff] = v;
  }
  static uint8_t read_zp(uint8_t addr) {
    Probe::note('z', clock, addr, mem[addr], rmw);
    return mem[addr];
  }
  static void store_zp(uint8_t addr, uint8_t v) {
    Probe::note('Z', clock, addr, v, rmw);
    mem[addr] = v;
  }
  static uint8_t *stack() { return mem + 0x100; }
  static const uint8_t *fetch_base() { return mem; }
  static int fetch_limit() { return Probe::fetch_limit(); }
  static void jump(uint32_t &pc, uint32_t target) { pc = target & 0xffff; }
  static mos6510_regs_t &regs() { return r; }
  static bool boundary_pending() { return clock >= stop_clk; }
  static bool boundary() { return true; }
  static long opcode_00() { return -1; }
  static bool jam() { return Probe::jam(clock); }
  static void end_instruction() {}

  // Memory cleared, clock 0, the registers as after power-on with SP $FF and Z set.
  static void reset() {
    std::memset(mem, 0, sizeof mem);
    clock = 0;
    info = 0;
    rmw = 0;
    r = mos6510_regs_t{};
    r.sp = 0xff;
    r.z = 1;
    Probe::reset_probe();
  }
  // Runs for at least `cycles` (to the first instruction boundary at or past them); the
  // cycles it ran.
  static cpu_clock_t run_for(cpu_clock_t cycles) {
    const cpu_clock_t start = clock;
    stop_clk = start + cycles;
    mos6510_run<flat_bus>();
    return clock - start;
  }
  // Exactly one instruction from r.pc: the boundary test before it passes, the one after
  // it ends the run. Its cycles.
  static cpu_clock_t step() { return run_for(1); }
};

}  // namespace okra_test
