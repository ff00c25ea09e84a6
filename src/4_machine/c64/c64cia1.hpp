// CIA1 of the computer ($DC00): keyboard matrix and joysticks on the ports, the light pen
// on PB4, the main CPU's IRQ, the datasette's read pulses on FLAG; also the RESTORE key's
// NMI source and the light-pen hooks of the keyboard and of joystick port 1.
#pragma once

#include <cstdint>

struct c64_machine_context_s;

void c64cia1_create(struct c64_machine_context_s *machine);
void c64cia1_init(void);
void c64cia1_reset(void);
void c64cia1_shutdown(void);

// I/O page $DC (16 registers repeated through the page).
void c64cia1_store(uint16_t address, uint8_t value);
uint8_t c64cia1_read(uint16_t address);
uint8_t c64cia1_peek(uint16_t address);

// Registers the RESTORE key's NMI source; c64_restore_source gives it (-1 before).
void c64_input_init(void);
int c64_restore_source(unsigned int *source);
void c64_lightpen_keyboard_hook(const int *rows);
// Joystick callback: port 1's fire button going down triggers the light pen.
void c64_lightpen_joystick_hook(const uint8_t *state);
void c64_tape_read_pulse(void);
void c64_set_tape_sense(int sense);
