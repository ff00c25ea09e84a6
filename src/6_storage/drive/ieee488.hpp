// The trap device of the IEEE-488 bus: a handshake state machine that plays listener and
// talker on the lines of core/bus/ieee488.hpp, and the trap layer that turns the bytes it
// takes and gives into operations of the addressed unit's serial slot (virtual drive,
// file-system device), as the Kernal serial traps do on the serial bus. Units 8-11 whose
// true drive is enabled are left to that drive.
//
// The machine wiring attaches ieee488_trap_device to the bus.
#pragma once

#include <cstdint>

#include "core/bus/ieee488.hpp"

// States of the handshake machine.
enum : int {
  IEEE488_STATE_WAIT_ATN = 0,
  IEEE488_STATE_IN1 = 1,
  IEEE488_STATE_IN2 = 2,
  IEEE488_STATE_OLD_PET = 3,
  IEEE488_STATE_OUT1 = 4,
  IEEE488_STATE_OUT1A = 5,
  IEEE488_STATE_OUT2 = 6,
};

extern int ieee488_state;
// The last trap call's result: low byte a serial-bus status, bits 8-15 the address byte.
extern uint32_t ieee488_status;
// The last byte taken from the bus (as the lines show it, active low).
extern uint8_t ieee488_rx_byte;

// A line event (IEEE488_ATN_LOW ... IEEE488_NRFD_HIGH) for the state machine.
void ieee488_state_event(int event);
// The trap device on the bus: its source bit, the state machine taking every line event.
extern const ieee488_bus_device_t ieee488_trap_device;

// The trap layer: an attention byte, a data byte for the addressed device, the next byte
// of the addressed device (peek: it stays the next one). Each gives a status as above.
uint32_t ParallelAttention(int b);
uint32_t ieee488_trap_send_byte(uint8_t b);
uint32_t ieee488_trap_receive_byte(uint8_t *data, int peek);

// The last LISTEN or TALK byte (0 when none) and the last secondary-address byte.
extern uint8_t ieee488_trap_address;
extern uint8_t ieee488_trap_secondary;
// The longest OPEN name kept; further bytes are dropped.
constexpr unsigned int IEEE488_NAME_MAX = 255;

// Autostart's hooks: after a byte that ends a file, and at the end of every attention
// byte. Null clears them.
void ieee488_set_eof_hook(void (*func)(void));
void ieee488_set_attention_hook(void (*func)(void));

// Back to the start (tests): WaitATN, no address, empty name, no prefetched bytes.
void ieee488_trap_reset(void);
