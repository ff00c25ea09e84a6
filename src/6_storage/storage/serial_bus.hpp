// The serial bus as the computer's Kernal drives it, when the devices are emulated at
// file level: five Kernal routines are replaced by ROM traps that hand each bus event
// (LISTEN, TALK, secondary address, data byte, UNLISTEN, UNTALK) to the bus-level
// dispatch (fsdrive.hpp), which calls the operations of the addressed unit's serial slot.
// Also the slot queries the machine asks, the hooks autostart uses, and reset and
// shutdown of the bus.
#pragma once

#include <cstdint>

#include "core/serial.hpp"
#include "core/traps.hpp"

// Status bit ORed into $90 when a byte is sent to an empty slot.
#define SERIAL_WRITE_TO_EMPTY_SLOT 0x83

// Opens the "Serial" channel, keeps the machine's trap table (the records up to the first
// without a handler) and registers its traps. 0.
int serial_init(const trap_record_t *trap_table);
// Sets up the bus-level dispatch and keeps where received bytes are stored ($A4).
void serial_bus_setup(uint16_t receive_address);
int serial_install_traps(void);
int serial_remove_traps(void);
// Machine reset: every open channel of every slot is closed.
void serial_machine_reset(void);
// Shutdown: all 16 slots detached.
void serial_release(void);

// While set, the traps step aside for the units a true drive runs (they answer on the
// emulated lines); the printers (units 4 and 5) and units without a true drive are
// still served.
void serial_set_true_drive(int flag);
// Hooks of autostart: the EOI hook runs after a received byte that ends a file, the
// attention hook at the end of every attention trap. Null clears them.
void serial_set_eoi_handler(void (*func)(void));
void serial_set_atn_handler(void (*func)(void));

void serial_slot_set_device_type(int type, unsigned int unit);
// Drives connected to the host are not offered: disabling one does nothing.
void serial_real_unit_disable(void);

// The Kernal status byte at $90: bits ORed in, and read.
void serial_or_status(int status);
uint8_t serial_get_status(void);

// The trap handlers (for the machine's trap table): non-zero when they did the routine's
// work.
int serial_trap_attention(void);
int serial_trap_send(void);
int serial_trap_receive(void);
int serial_trap_ready(void);
