// The true drives on the serial bus (core/bus/iec.hpp): the record each of them is on the
// bus with (catch-up, ATN edges on VIA1's CA1 or the 1581's FLAG, the acknowledge logic of
// both drive families), the drives' bus ports, and the status inputs that decide which
// devices are on the bus: the true drive switch and the units' drive types from the drive
// core, the line emulation of a number from the line-level devices.
#pragma once

#include <cstdint>

#include "core/bus/iec.hpp"

// Kinds of iec_bus_update_device_status.
constexpr int IEC_BUS_STATUS_TRUE_DRIVE = 0;      // the global true drive emulation switch
constexpr int IEC_BUS_STATUS_DRIVE_TYPE = 1;      // the device holds a serial-bus drive type
constexpr int IEC_BUS_STATUS_LINE_EMULATION = 2;  // the device's line emulation is on
constexpr int IEC_BUS_STATUS_VIRTUAL_DEVICES = 3; // the traps' switch (recorded only)

// Records one status input and attaches or detaches the devices it concerns: a true drive
// at a number while the switch is on and the number holds a serial-bus drive type, the
// line-level device at a number while its line emulation is on.
void iec_bus_update_device_status(int kind, int device, int on);

// A true drive's bus port changed: port is the complement of its port output (bit 1
// DATA OUT off, bit 3 CLK OUT off, bit 4 the complement of the ATN acknowledge). The
// unit's lines follow its model's acknowledge logic and the views are recomputed at once.
void iec_bus_drive_port_store(int unit_index, uint8_t port);
// The lines a drive with that port byte drives while ATN stands at atn_released (the
// computer's ATN bit, 0x10 released); the 1581 has its own acknowledge logic.
uint8_t iec_bus_drive_line_rule(uint8_t port, uint8_t atn_released, int is_1581);

// The drive core's side of the bus: the true drive switch (also handed to the Kernal
// traps, which then step aside), a unit's drive type, and releasing a unit's lines.
void iec_bus_set_true_drive(int on);
void iec_bus_set_drive_type(int unit_number, int on_bus);
void iec_bus_release_unit(int unit_index);
