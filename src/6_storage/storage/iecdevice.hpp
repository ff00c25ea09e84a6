// IEC device line emulation: for units 4, 5 and 8-11 (IECDevice4 ... IECDevice11), the
// unit's file-level device (virtual drive, file-system device, printer) speaks the serial
// bus protocol itself on the emulated lines, bit by bit with the protocol's timing, so it
// answers a computer that drives the lines itself instead of going through the Kernal
// traps. The steps run only up to the clock the bus lines pass before each computer
// access, never ahead of it.
#pragma once

#include <cstdint>

#include "core/bus/iec.hpp"
#include "core/cpu_clock.hpp"

int iecdevice_resources_register(void);
int iecdevice_options_register(void);

// After the serial slots are set up: the clock-overflow callback, every line released,
// the units whose setting is on enabled.
void iecdevice_init(void);
// The machine's clock rate, for the protocol's delays in microseconds.
void iecdevice_set_clock_rate(uint32_t cycles_per_second);

void iecdevice_enable_unit(unsigned int unit);
void iecdevice_disable_unit(unsigned int unit);
int iecdevice_unit_enabled(unsigned int unit);

// Every enabled device's steps up to the clock.
void iecdevice_run_all(cpu_clock_t clock);
// What a unit whose setting is on is on the serial bus with: a line-level device that
// sets its lines itself and sees ATN in its steps.
extern const iec_bus_device_t iecdevice_bus_device;
// Machine reset: every enabled device lets go of the bus.
void iecdevice_reset(void);
// The main clock went down by amount.
void iecdevice_clock_overflow(cpu_clock_t amount, void *data);
