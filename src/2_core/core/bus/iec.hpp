// The serial bus at line level: ATN, CLK and DATA as open-collector lines that the
// computer (CIA2 port A) and the devices on the bus pull low, and the list of those
// devices (true drives, line-level devices). The bus serves the computer's port accesses:
// every device is first caught up to the access's clock, then, on a write, each device
// that answers for its number hears an ATN edge and has its lines taken again from its
// port byte under the new ATN level. Which operations serve the port follows the list.
#pragma once

#include <cstdint>

#include "core/bus/bus.hpp"
#include "core/cpu_clock.hpp"

// The three lines as every party drives them and each side reads them back. A line bit
// is 1 while released (high), 0 while pulled low.
struct iec_bus_lines_t {
  uint8_t device_lines[16];  // per device number: bit 6 CLK, bit 7 DATA; 0xFF drives nothing
  uint8_t device_port[16];   // per true drive: the complement of its last bus port output
  uint8_t drive_view;        // the bus as the drives read it: bit 0 DATA, bit 2 CLK, bit 7 ATN
  uint8_t computer_lines;    // the computer's outputs: bit 4 ATN, bit 6 CLK, bit 7 DATA
  uint8_t computer_view;     // computer_lines AND the lines of devices 4-11
  uint8_t idle_latch;        // the computer's last write while no device takes part
};
// The bus's lines (never null).
iec_bus_lines_t *c64_bus_lines(void);

// A device on the bus, a const record of the module that has it. Entries left null are
// skipped.
struct iec_bus_device_t {
  int kind;  // BUS_DEVICE_TRUE_DRIVE or BUS_DEVICE_LINE_LEVEL
  // The lines (bit 6 CLK, bit 7 DATA) the device at that number pulls for its port byte
  // under the ATN level (0x10 released): a true drive's acknowledge logic. Null: the
  // device sets its lines itself (iec_bus_set_device_lines).
  uint8_t (*lines)(unsigned int device, uint8_t port, uint8_t atn_released);
  // The computer moved ATN (1 asserted, 0 released) at the device's number.
  void (*atn_edge)(unsigned int device, int asserted);
  // Every device that shares this entry run up to the main clock; called once per access
  // however many devices share it.
  void (*catch_up)(cpu_clock_t clock);
};

// A device joins the bus at its number (0-15): 0; -1 for a number above 15. A record
// already there stays there once; another of its kind at that number gives it its place.
// Both calls choose the operations again, whether or not the list changed.
int iec_bus_attach(unsigned int device, const iec_bus_device_t *record);
// The record leaves that number (nothing when it is not there).
void iec_bus_detach(unsigned int device, const iec_bus_device_t *record);
// The kind of the device that answers for the number: a line-level device before a true
// drive; BUS_DEVICE_NONE for an empty number or one above 15.
int iec_bus_device_state(unsigned int device);

// What serves port A's serial-bus bits: the read gives bits 6 (CLK IN) and 7 (DATA IN),
// the write gets the complement of the port A pins (bit 3 ATN, bit 4 CLK, bit 5 DATA,
// 1 = released) whenever they changed; both with the main clock. The bus chooses the
// pair by its devices; before any device joined, the computer reads the lines as they
// stand, with nobody caught up.
struct c64_bus_port_t {
  uint8_t (*read)(cpu_clock_t clock);
  void (*write)(uint8_t byte, cpu_clock_t clock);
};
extern c64_bus_port_t c64_bus_port;
uint8_t c64_bus_read_lines(cpu_clock_t clock);
void c64_bus_write_lines(uint8_t byte, cpu_clock_t clock);

// The operation pairs: nobody on the bus, a true drive alone at unit 8 or 9, everyone.
// Exposed for tests.
uint8_t iec_bus_read_none(cpu_clock_t clock);
uint8_t iec_bus_read_unit8(cpu_clock_t clock);
uint8_t iec_bus_read_unit9(cpu_clock_t clock);
uint8_t iec_bus_read_all(cpu_clock_t clock);
void iec_bus_write_none(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_unit8(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_unit9(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_all(uint8_t byte, cpu_clock_t clock);

// The bus as the drives and the line-level devices read it: bit 0 DATA, bit 2 CLK,
// bit 7 ATN, 1 = high.
uint8_t iec_bus_read_drive_port(void);
uint8_t c64_bus_drive_view(void);
// A device's lines (bit 6 CLK, bit 7 DATA, 1 = released), then the views are recomputed:
// 1; a device above 15 changes nothing: 0.
int iec_bus_set_device_lines(unsigned int device, uint8_t byte);

// The computer's outputs (the complement of the port A pins) taken without a word to the
// devices, and the views recomputed from every device's lines.
void c64_bus_cpu_write(uint8_t value);
void c64_bus_recompute(void);
// A drive's port byte applied with the 1541's acknowledge logic alone (unit 0-3).
void c64_bus_drive_write(uint8_t byte, int unit);

// Every line released and every port forgotten; iec_bus_lines_reset also forgets the
// last ATN level (the serial slots' set-up), c64_bus_lines_reset keeps it (the CIA's).
void c64_bus_lines_reset(void);
void iec_bus_lines_reset(void);
