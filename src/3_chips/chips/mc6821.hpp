// Motorola MC6821 Peripheral Interface Adapter, as a chip core an owner instantiates
// (the Dolphin DOS parallel cable of the serial-bus drives). Two 8-bit ports, each with
// an output register and a data direction register sharing one address (control
// register bit 2 chooses), and two control registers whose bits 7 and 6 are the flags
// the C1/C2 input lines raise. Port A's pins reach the owner through two slots; port B
// has no pins of its own here.
#pragma once

#include <cstdint>

// Register addresses (taken modulo 4).
enum : unsigned int { MC6821_PORT_A = 0, MC6821_CTRL_A = 1, MC6821_PORT_B = 2, MC6821_CTRL_B = 3 };

// Control register bits.
constexpr uint8_t MC6821_CR_OUTPUT_REG = 0x04;  // 1: the port address reaches ORx, 0: DDRx
constexpr uint8_t MC6821_CR_C2_FLAG = 0x40;
constexpr uint8_t MC6821_CR_C1_FLAG = 0x80;

// Input lines for mc6821_raise_flag.
enum : int { MC6821_CA1 = 0, MC6821_CA2 = 1, MC6821_CB1 = 2, MC6821_CB2 = 3 };

struct mc6821_t;

// Port A pins: the value the port drives (a store), and the value the port reads, with
// a handshake asked for when CA2 is set to pulse on a read.
typedef void (*mc6821_store_pa_t)(mc6821_t *pia, uint8_t pins);
typedef uint8_t (*mc6821_read_pa_t)(mc6821_t *pia, int handshake);

struct mc6821_t {
  uint8_t ora;
  uint8_t ddra;
  uint8_t cra;
  uint8_t orb;
  uint8_t ddrb;
  uint8_t crb;
  void *owner;                  // the owner's record
  mc6821_store_pa_t store_pa;   // null: the pins go nowhere
  mc6821_read_pa_t read_pa;     // null: the pins read 0xFF
};

void mc6821_reset(mc6821_t *pia);
void mc6821_store(mc6821_t *pia, unsigned int reg, uint8_t byte);
uint8_t mc6821_read(mc6821_t *pia, unsigned int reg);
// A strobe on one of the input lines sets its flag; no interrupt is raised.
void mc6821_signal(mc6821_t *pia, int line);
