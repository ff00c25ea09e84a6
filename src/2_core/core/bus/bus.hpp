// The buses between the computer and its peripherals, the serial bus (bus/iec.hpp) and
// the IEEE-488 bus (bus/ieee488.hpp): each holds its lines and a list of the devices on
// them. A device is a const record of the module that has it, attached and detached as
// the device comes and goes; the bus calls its entries, so it knows no device by name.
// The bus sits below the machine so that the computer's ports (CIA2, the IEEE-488
// cartridge), the true drives, the line-level devices and the trap devices share it.
#pragma once

// What a device on a bus is. The serial bus answers for a device number with the kind of
// the device there: a line-level device before a true drive.
enum : int {
  BUS_DEVICE_NONE = 0,
  BUS_DEVICE_TRUE_DRIVE = 1,
  BUS_DEVICE_LINE_LEVEL = 2,
  BUS_DEVICE_TRAP = 3,
};
