// CIA2 of the computer ($DD00): VIC-II bank and serial-bus outputs on port A, serial-bus
// inputs, the userport byte on port B shared with the parallel cable, FLAG handshakes and
// the main CPU's NMI. Port A's serial-bus bits go through the operations the serial bus
// (core/bus/iec.hpp) chooses by the devices on it.
#pragma once

#include <cstdint>

#include "core/bus/iec.hpp"
#include "core/cpu_clock.hpp"

struct c64_machine_context_s;

void c64cia2_create(struct c64_machine_context_s *machine);
void c64cia2_init(void);
void c64cia2_reset(void);
void c64cia2_shutdown(void);

// I/O page $DD.
void c64cia2_store(uint16_t address, uint8_t value);
uint8_t c64cia2_read(uint16_t address);
uint8_t c64cia2_peek(uint16_t address);

// The userport lines the printer listens to: every port B store (and the reset's 255),
// and the printer strobe, the inverse of port A bit 2. The printer installs them; until
// then the absent form says once that nothing listens.
// The userport RS232 adds its lines: the port B pins as read (given the pins without
// it), every port B output change (bit 1 RTS, bit 2 DTR) and the transmit line PA2.
typedef struct c64cia2_userport_hooks_s {
  void (*latch_data)(uint8_t byte);
  void (*strobe)(int level);
  uint8_t (*read_pins)(uint8_t pins);
  void (*control)(uint8_t port_b);
  void (*txd)(uint8_t level);
} c64cia2_userport_hooks_t;
extern c64cia2_userport_hooks_t c64cia2_userport_hooks;
extern const c64cia2_userport_hooks_t c64cia2_userport_hooks_absent;

// A falling edge on CIA2's FLAG input (the userport printer's busy line, the RS232
// start bit).
void c64cia2_flag_edge(void);
// A byte shifted in from the userport (it lands in the shift register).
void c64cia2_sdr_receive(uint8_t byte);

// The VIC bank last handed to the memory map (0-3).
int c64cia2_vic_bank(void);

// Parallel cable. The drives on it are the drive layer's: it installs what the cable
// needs of them (the absent form says once that no drive is there and answers none).
typedef struct parcable_drive_hooks_s {
  unsigned int (*units)(void);  // bit per unit 0-3: enabled and with a cable
  void (*sync)(void);           // those drives run up to the main clock
  void (*strobe)(void);         // the computer's PC pulse handed to each of them
} parcable_drive_hooks_t;
extern parcable_drive_hooks_t parcable_drive_hooks;
extern const parcable_drive_hooks_t parcable_drive_hooks_absent;
uint8_t parcable_value(void);
void parcable_computer_write(uint8_t byte);
uint8_t parcable_computer_read(void);
void parcable_computer_strobe(void);
void parcable_unit_write(uint8_t byte, int handshake, int unit);
uint8_t parcable_unit_read(int handshake);

// Fast serial is not wired on this machine.
void c64_bus_fast_byte_out(uint8_t byte);
void c64_bus_fast_direction_changed(int direction);

int c64_tape_header_type(void);

// While set (by a RAM expansion that moves the VIC-II's memory), takes CIA 2's VIC bank
// changes instead of the memory map.
extern void (*c64cia2_vbank_hook)(int bank);
