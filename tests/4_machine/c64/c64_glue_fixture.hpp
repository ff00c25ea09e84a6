// A machine without a CPU for the glue tests: the main CPU's timing objects, the
// VIC-II and both CIAs, driven by moving the main clock by hand.
#pragma once

#include <gtest/gtest.h>

#include "c64/c64.hpp"
#include "c64/c64cia1.hpp"
#include "c64/c64cia2.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/alarm.hpp"
#include "core/clkguard.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "c64/keyboard.hpp"
#include "app/machine.hpp"
#include "video/vicii.hpp"
#include "support/alarm_support.hpp"

class C64GlueFixture : public testing::Test {
 protected:
  void SetUp() override {
    maincpu_clock = 6;
    maincpu_alarms = alarm_context_new("MainCPU");
    maincpu_interrupts = interrupt_status_new();
    interrupt_status_init(maincpu_interrupts, &maincpu_opcode_info);
    interrupt_status_set_clock(maincpu_interrupts, &maincpu_clock);
    maincpu_clock_guard = clock_guard_new(&maincpu_clock, 0xfff00000u);
    vicii_set_ram_base(c64mem_ram);
    ASSERT_NE(vicii_init(0), nullptr);
    c64cia1_create(&c64_machine_context);
    c64cia2_create(&c64_machine_context);
    c64cia1_init();
    c64cia2_init();
    c64_input_init();
    // As the machine wires them.
    c64mem_set_io_slot(C64MEM_IO_VICII, vicii_read, vicii_peek, vicii_store);
    // The CIAs reach the VIC-II through the memory map's hooks, as the machine wires them.
    c64mem_hooks.vicii_catch_up_for_store = vicii_catch_up_for_store;
    c64mem_hooks.vicii_catch_up_for_read = vicii_catch_up_for_read;
    c64mem_hooks.vicii_trigger_light_pen = vicii_trigger_light_pen;
    c64mem_set_io_slot(C64MEM_IO_CIA1, c64cia1_read, c64cia1_peek, c64cia1_store);
    c64mem_set_io_slot(C64MEM_IO_CIA2, c64cia2_read, c64cia2_peek, c64cia2_store);
    c64mem_build_tables();
    c64cia1_reset();
    c64cia2_reset();
    run(10);
  }

  // Runs the main clock on by n cycles, every alarm at its own clock.
  void run(cpu_clock_t n) {
    const cpu_clock_t end = maincpu_clock + n;
    okra_test::run_alarms_until(maincpu_alarms, &maincpu_clock, end);
    maincpu_clock = end;
  }

  // A CPU store: it acts one cycle before the clock it is made at.
  void store(uint16_t addr, uint8_t value) {
    run(4);
    c64mem_store_byte(addr, value);
  }
  uint8_t read(uint16_t addr) {
    run(4);
    return c64mem_read_byte(addr);
  }

  bool irq() const { return (maincpu_interrupts->pending & INTERRUPT_FLAG_IRQ) != 0; }
  bool nmi() const { return (maincpu_interrupts->pending & INTERRUPT_FLAG_NMI) != 0; }
};
