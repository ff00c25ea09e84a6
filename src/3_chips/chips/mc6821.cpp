// The MC6821 PIA core; see mc6821.hpp.
#include "chips/mc6821.hpp"

namespace {

// CA2 as pulse output on a read of port A: the owner gives a handshake.
constexpr uint8_t CRA_READ_STROBE = 0x28;

}  // namespace

// Leaves owner and the slots alone and does not call store_pa. With bit 2 of both control
// registers 0, the port addresses reach the direction registers first.
void mc6821_reset(mc6821_t *pia) {
  pia->ora = pia->ddra = pia->cra = 0;
  pia->orb = pia->ddrb = pia->crb = 0;
}

void mc6821_store(mc6821_t *pia, unsigned int reg, uint8_t byte) {
  switch (reg & 3) {
    case MC6821_PORT_A:
      if (pia->cra & MC6821_CR_OUTPUT_REG) {
        pia->ora = byte;
        if (pia->store_pa) pia->store_pa(pia, byte);
      } else {
        // A new direction changes the pins without a store to ora, so the owner is told here too:
        // byte 0x0F with ora 0x05 gives 0xF5.
        pia->ddra = byte;
        // Pins set as inputs float high.
        if (pia->store_pa) pia->store_pa(pia, static_cast<uint8_t>(~byte | pia->ora));
      }
      break;
    case MC6821_CTRL_A:
      pia->cra = byte;
      break;
    case MC6821_PORT_B:
      if (pia->crb & MC6821_CR_OUTPUT_REG)
        pia->orb = byte;
      else
        pia->ddrb = byte;
      break;
    default:
      pia->crb = byte;
      break;
  }
}

uint8_t mc6821_read(mc6821_t *pia, unsigned int reg) {
  switch (reg & 3) {
    case MC6821_PORT_A: {
      // Returns before the slot call and the flag clear, so reading the direction register has no
      // side effects.
      if (!(pia->cra & MC6821_CR_OUTPUT_REG)) return pia->ddra;
      const int handshake = (pia->cra & CRA_READ_STROBE) == CRA_READ_STROBE;
      const uint8_t input = pia->read_pa ? pia->read_pa(pia, handshake) : 0xff;
      pia->cra &= static_cast<uint8_t>(~MC6821_CR_C1_FLAG);
      // Output bits come from ora, input bits from the pins: ora 0xA5, ddra 0xF0 and input 0x3C
      // give 0xAC.
      return static_cast<uint8_t>((pia->ora & pia->ddra) | (input & ~pia->ddra));
    }
    case MC6821_CTRL_A:
      return pia->cra;
    case MC6821_PORT_B:
      if (!(pia->crb & MC6821_CR_OUTPUT_REG)) return pia->ddrb;
      pia->crb &= static_cast<uint8_t>(~MC6821_CR_C1_FLAG);
      // Input bits read 1: ddrb 0x0F with orb 0x03 gives 0xF3.
      return static_cast<uint8_t>(~pia->ddrb | pia->orb);
    default:
      return pia->crb;
  }
}

// Strobes repeated before the flag is cleared merge into one.
void mc6821_signal(mc6821_t *pia, int line) {
  switch (line) {
    case MC6821_CA1:
      pia->cra |= MC6821_CR_C1_FLAG;
      break;
    case MC6821_CA2:
      pia->cra |= MC6821_CR_C2_FLAG;
      break;
    case MC6821_CB1:
      pia->crb |= MC6821_CR_C1_FLAG;
      break;
    case MC6821_CB2:
      pia->crb |= MC6821_CR_C2_FLAG;
      break;
    default:
      break;
  }
}
