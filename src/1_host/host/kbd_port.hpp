// The PC keyboard controller as the keyboard handler sees it: a data port (0x60) that
// holds the byte of the current keyboard interrupt, an interrupt controller that wants
// 0x20 written to port 0x20 at the end of each one, and interrupt vector 9 naming the
// handler. The host's keyboard thread only pushes set-1 bytes into a lock-free ring; the
// main loop dispatches them, one "interrupt" per byte, to the installed handler.
#pragma once

#include <cstdint>

typedef void (*kbd_port_handler_t)(void);

// Keyboard thread side: one set-1 byte; dropped when the ring is full.
void kbd_port_push(uint8_t byte);

// Main loop side: runs the handler of vector 9 once for every waiting byte, in order.
// Bytes that arrive while no handler is installed (the BIOS owns the keyboard) are
// thrown away. Result: the number of bytes taken from the ring.
unsigned int kbd_port_dispatch(void);
// The same, but stops before a byte for which hold() says true: that byte and those after
// it stay waiting for the next dispatch.
unsigned int kbd_port_dispatch_until(bool (*hold)(void));
// The waiting byte `offset` places after the next one to be taken, without taking it;
// false when fewer bytes are waiting.
bool kbd_port_peek(unsigned int offset, uint8_t *byte);
// Bytes waiting in the ring.
unsigned int kbd_port_pending(void);
// Throws away every waiting byte.
void kbd_port_discard(void);

// Port 0x60: the byte of the interrupt being handled.
uint8_t kbd_port_read_data(void);
// Port 0x20: the end-of-interrupt acknowledgement (0x20); counted.
void kbd_port_write_pic(uint8_t value);
unsigned int kbd_port_acknowledged(void);

// Vector 9: the handler now installed (none = the BIOS), and setting it.
kbd_port_handler_t kbd_port_get_vector(void);
void kbd_port_set_vector(kbd_port_handler_t handler);
