// RS232 on the userport at bit level: the transmit line is sampled into 10-bit characters
// (start bit, 8 data bits least significant first, stop bit) that go to a host serial
// device; a byte from the host device arrives as a start-bit edge on CIA2's FLAG, a bit
// pattern on the receive line and a byte for CIA2's shift register.
#pragma once

#include <cstdint>

#include "core/cpu_clock.hpp"

int rsuser_resources_register(void);
int rsuser_options_register(void);
// The machine's clock rate, the start-bit trigger (an edge on FLAG) and the receiver of
// whole bytes (CIA2's shift register).
void rsuser_init(long cycles_per_sec, void (*start_bit_trigger)(void), void (*byte_receive)(uint8_t b));
void rsuser_machine_reset(void);
void rsuser_shutdown(void);

// Whether the userport RS232 is on.
int rsuser_enabled(void);

// Line operations: the control byte written (bit 2 DTR, bit 1 RTS), the lines read (bit
// 0 the receive line, bit 4 set up to 2400 baud, bit 6 always set), the transmit line
// level, a byte sent through CIA2's shift register.
void rsuser_set_ctrl(int b);
uint8_t rsuser_read_ctrl(void);
void rsuser_write_txd(uint8_t level);
void rsuser_tx_byte(uint8_t b);

// Cycles per character and per bit as last computed (for tests).
cpu_clock_t rsuser_char_cycles(void);
cpu_clock_t rsuser_bit_cycles(void);
