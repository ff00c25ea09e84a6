// The serial bus between the computer and its serial devices at line level: ATN, CLK and
// DATA as open-collector lines that the computer (CIA2 port A), every true-emulated drive
// (its bus port) and the bus-level device emulation pull low. The line bytes live in the
// machine (c64_bus_lines); this is what decides which devices take part, serves the
// computer's port accesses with every drive caught up to the access's clock, applies each
// drive's acknowledge logic and signals ATN edges to the drives.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

// What a device number stands for on the bus.
constexpr int IEC_BUS_DEVICE_NONE = 0;
constexpr int IEC_BUS_DEVICE_TRUE_DRIVE = 1;
constexpr int IEC_BUS_DEVICE_LINE_EMULATION = 2;

// Kinds of iec_bus_update_device_status.
constexpr int IEC_BUS_STATUS_TRUE_DRIVE = 0;      // the global true drive emulation switch
constexpr int IEC_BUS_STATUS_DRIVE_TYPE = 1;      // the device holds a serial-bus drive type
constexpr int IEC_BUS_STATUS_LINE_EMULATION = 2;  // the device's line emulation is on
constexpr int IEC_BUS_STATUS_VIRTUAL_DEVICES = 3; // the traps' switch (recorded only)

// Records one status input, recomputes the 16 device states and chooses the operations
// that serve the computer's port A (c64_bus_port).
void iec_bus_update_device_status(int kind, int device, int on);
int iec_bus_device_state(unsigned int device);

// The bus as the drives and the bus-level devices read it: bit 0 DATA, bit 2 CLK,
// bit 7 ATN, 1 = high.
uint8_t iec_bus_read_drive_port(void);
// A bus-level device's lines (bit 6 CLK, bit 7 DATA, 1 = released), then the views are
// recomputed: 1; a device above 15 changes nothing: 0.
int iec_bus_set_device_lines(unsigned int device, uint8_t byte);

// A true drive's bus port changed: port is the complement of its port output (bit 1
// DATA OUT off, bit 3 CLK OUT off, bit 4 the complement of the ATN acknowledge). The
// unit's lines follow its model's acknowledge logic and the views are recomputed at once.
void iec_bus_drive_port_store(int unit_index, uint8_t port);
// The lines a drive with that port byte drives while ATN stands at atn_released (the
// computer's ATN bit, 0x10 released); the 1581 has its own acknowledge logic.
uint8_t iec_bus_drive_line_rule(uint8_t port, uint8_t atn_released, int is_1581);

// The operation pairs (the computer's port A read and write); exposed for tests.
uint8_t iec_bus_read_none(cpu_clock_t clock);
uint8_t iec_bus_read_unit8(cpu_clock_t clock);
uint8_t iec_bus_read_unit9(cpu_clock_t clock);
uint8_t iec_bus_read_all(cpu_clock_t clock);
void iec_bus_write_none(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_unit8(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_unit9(uint8_t byte, cpu_clock_t clock);
void iec_bus_write_all(uint8_t byte, cpu_clock_t clock);

// The machine's side of the drive core's bus hooks: the true drive switch (also handed
// to the Kernal traps, which then step aside), a unit's drive type, and releasing a
// unit's lines.
void iec_bus_set_true_drive(int on);
void iec_bus_set_drive_type(int unit_number, int on_bus);
void iec_bus_release_unit(int unit_index);
// Every line released and every drive's port forgotten (the serial slots' set-up).
void iec_bus_lines_reset(void);
