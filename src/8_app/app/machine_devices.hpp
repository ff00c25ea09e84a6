// The table of the machine's devices (app/machine.cpp), for tests: the devices in snapshot
// order, each once, and the orders that registration and initialisation follow instead.
#pragma once

#include <span>

#include "c64/machine_device.hpp"

std::span<const machine_device_t *const> c64_machine_devices(void);
std::span<const machine_device_t *const> c64_machine_settings_order(void);
std::span<const machine_device_t *const> c64_machine_options_order(void);
std::span<const machine_device_t *const> c64_machine_init_order(void);
