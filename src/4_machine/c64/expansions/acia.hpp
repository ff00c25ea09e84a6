// The settings, interrupt source, alarm and reset of the RS232 cartridge's 6551 ACIA
// ("Acia1": ACIA, SwiftLink or Turbo232). No I/O window reaches the chip's registers, so
// the emulated program cannot use it; what exists is its configuration and its reset.
#pragma once

#include <cstdint>

// ---- Settings `Acia1Dev`, `Acia1Irq`, `Acia1Mode` and the option "-myaciadev"
int acia_resources_register(void);
int acia_mode_resources_register(void);
int acia_options_register(void);

void acia_open(void);  // interrupt source, alarm and clock-guard callback, log channel
void acia_reset(void);

// The cycles per bit of the current variant, control and enhanced-speed registers at
// the machine's clock rate; for tests the registers can be set.
int acia_cycles_per_bit(void);
void acia_set_rate_registers(uint8_t control, uint8_t enhanced_speed);
