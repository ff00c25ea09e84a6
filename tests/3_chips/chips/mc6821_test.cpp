// The MC6821 PIA core by its register rules: the shared port/direction address chosen
// by control bit 2, what a port A store puts on the pins, the handshake asked for on a
// port A read, and the C1/C2 flags that a strobe raises and a port read clears.
#include "chips/mc6821.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct pins_t {
  std::vector<int> stored;     // every value handed to the pins
  std::vector<int> handshakes;  // every read's handshake flag
  uint8_t input = 0xff;
};
pins_t pins;

void store_pa(mc6821_t *, uint8_t v) { pins.stored.push_back(v); }
uint8_t read_pa(mc6821_t *, int handshake) {
  pins.handshakes.push_back(handshake);
  return pins.input;
}

class Mc6821 : public ::testing::Test {
 protected:
  mc6821_t pia{};
  void SetUp() override {
    pins = pins_t{};
    pia.store_pa = store_pa;
    pia.read_pa = read_pa;
    mc6821_reset(&pia);
  }
};

TEST_F(Mc6821, PortAddressesReachTheDirectionOrTheOutputRegister) {
  struct row_t {
    const char *what;
    unsigned int reg;
    uint8_t control, byte;  // control register of that port first, then the byte
    uint8_t ddr, out;       // expected DDRx, ORx afterwards
    int pins;               // expected value on port A's pins, -1 none
  };
  const row_t rows[] = {
      {"DDRA 0: every pin floats high", 0, 0x00, 0x00, 0x00, 0x00, 0xff},
      {"DDRA $0F with ORA 0", 0, 0x00, 0x0f, 0x0f, 0x00, 0xf0},
      {"ORA with CRA bit 2", 0, 0x04, 0x5a, 0x0f, 0x5a, 0x5a},
      {"ORA $FF", 0, 0x04, 0xff, 0x0f, 0xff, 0xff},
      {"DDRA $FF with ORA $FF", 0, 0x00, 0xff, 0xff, 0xff, 0xff},
      {"DDRB", 2, 0x00, 0x3c, 0x3c, 0x00, -1},
      {"ORB", 2, 0x04, 0xa5, 0x3c, 0xa5, -1},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.what);
    pins.stored.clear();
    mc6821_store(&pia, r.reg + 1, r.control);
    mc6821_store(&pia, r.reg, r.byte);
    EXPECT_EQ(r.reg == 0 ? pia.ddra : pia.ddrb, r.ddr);
    EXPECT_EQ(r.reg == 0 ? pia.ora : pia.orb, r.out);
    if (r.pins < 0) {
      EXPECT_TRUE(pins.stored.empty());
    } else {
      ASSERT_EQ(pins.stored.size(), 1u);
      EXPECT_EQ(pins.stored[0], r.pins);
    }
    // The direction register reads back while bit 2 is clear.
    mc6821_store(&pia, r.reg + 1, 0x00);
    EXPECT_EQ(mc6821_read(&pia, r.reg), r.ddr);
    EXPECT_EQ(mc6821_read(&pia, r.reg + 1), 0x00);
  }
}

TEST_F(Mc6821, PortReadsMixPinsAndOutputsAndClearTheStrobeFlag) {
  mc6821_store(&pia, MC6821_PORT_A, 0xf0);  // DDRA: high nibble output
  mc6821_store(&pia, MC6821_CTRL_A, 0x04);
  mc6821_store(&pia, MC6821_PORT_A, 0xa5);
  pins.input = 0x3c;
  mc6821_signal(&pia, MC6821_CA1);
  EXPECT_EQ(mc6821_read(&pia, MC6821_CTRL_A), 0x84);
  EXPECT_EQ(mc6821_read(&pia, MC6821_PORT_A), 0xac);  // $A0 from ORA, $0C from the pins
  EXPECT_EQ(mc6821_read(&pia, MC6821_CTRL_A), 0x04);
  ASSERT_EQ(pins.handshakes.size(), 1u);
  EXPECT_EQ(pins.handshakes[0], 0);
  // CA2 as read strobe: the read asks for a handshake.
  mc6821_store(&pia, MC6821_CTRL_A, 0x2c);
  mc6821_read(&pia, MC6821_PORT_A);
  EXPECT_EQ(pins.handshakes.back(), 1);
  // CA2's flag is not touched by the read.
  mc6821_signal(&pia, MC6821_CA2);
  mc6821_read(&pia, MC6821_PORT_A);
  EXPECT_EQ(mc6821_read(&pia, MC6821_CTRL_A), 0x6c);
  // Port B: inputs read high, CB1's flag cleared by the read, CB2's kept.
  mc6821_store(&pia, MC6821_PORT_B, 0x0f);
  mc6821_store(&pia, MC6821_CTRL_B, 0x04);
  mc6821_store(&pia, MC6821_PORT_B, 0x01);
  mc6821_signal(&pia, MC6821_CB1);
  mc6821_signal(&pia, MC6821_CB2);
  EXPECT_EQ(mc6821_read(&pia, MC6821_CTRL_B), 0xc4);
  EXPECT_EQ(mc6821_read(&pia, MC6821_PORT_B), 0xf1);
  EXPECT_EQ(mc6821_read(&pia, MC6821_CTRL_B), 0x44);
  // Reset clears all six registers.
  mc6821_reset(&pia);
  EXPECT_EQ(pia.ora | pia.ddra | pia.cra | pia.orb | pia.ddrb | pia.crb, 0);
}

TEST_F(Mc6821, WithoutPinsTheInputsReadHighAndStoresGoNowhere) {
  pia.store_pa = nullptr;
  pia.read_pa = nullptr;
  mc6821_store(&pia, MC6821_CTRL_A, 0x04);
  mc6821_store(&pia, MC6821_PORT_A, 0x12);
  EXPECT_EQ(mc6821_read(&pia, MC6821_PORT_A), 0xff);
}

}  // namespace
