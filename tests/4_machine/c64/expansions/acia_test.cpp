// The ACIA's settings: refused values, the option, and the cycles per bit by variant.
#include "c64/expansions/acia.hpp"

#include <gtest/gtest.h>

#include "c64/c64.hpp"
#include "core/resources.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

TEST(Acia, SettingsRefuseValuesOutOfRange) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "acia_test_idle.prg"), 0);
  int v = -1;
  ASSERT_EQ(resource_read_int("Acia1Irq", &v), 0);
  EXPECT_EQ(v, 2);
  struct row_t { const char *name; int value; int result; };
  // The rows for each setting stand on both sides of its limits: 0 to 3 for the device, 0 to 2 for
  // the interrupt and the mode. The interrupt's 2 is covered by the default read above.
  for (const row_t &r : {row_t{"Acia1Dev", 3, 0}, row_t{"Acia1Dev", 4, -1}, row_t{"Acia1Dev", -1, -1},
                         row_t{"Acia1Irq", 0, 0}, row_t{"Acia1Irq", 1, 0}, row_t{"Acia1Irq", 3, -1},
                         row_t{"Acia1Irq", -1, -1}, row_t{"Acia1Mode", 2, 0}, row_t{"Acia1Mode", 3, -1},
                         row_t{"Acia1Mode", -1, -1}}) {
    SCOPED_TRACE(testing::Message() << r.name << "=" << r.value);
    EXPECT_EQ(resource_assign_int(r.name, r.value), r.result);
  }
  // The device took 3 and then refused 4 and -1; a refused value must leave the last good one in
  // place.
  ASSERT_EQ(resource_read_int("Acia1Dev", &v), 0);
  EXPECT_EQ(v, 3);
}

// PAL: 1200 baud is 985248 / 1200 cycles as an ACIA, half that as a SwiftLink; the
// Turbo232's enhanced speeds divide without the factor 2.
TEST(Acia, CyclesPerBit) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "acia_test_idle.prg"), 0);
  const double clock = c64_machine_timing.cycles_per_second;
  struct row_t { int mode; uint8_t control, enhanced; int cycles; };
  // The casts drop the fraction, as the cycle count must: 985248 / 1200 is 821.04 and gives 821.
  // With control 0, mode 2 takes its speed from the enhanced register, 230400 baud for 0 and 28800
  // for 3, while mode 1 gives 20 baud.
  for (const row_t &r : {row_t{0, 8, 0, static_cast<int>(clock / 1200)},
                         row_t{1, 8, 0, static_cast<int>(clock / 2400)},
                         row_t{2, 8, 0, static_cast<int>(clock / 2400)},
                         row_t{0, 3, 0, static_cast<int>(clock / 109.92)},
                         row_t{0, 15, 0, static_cast<int>(clock / 19200)},
                         row_t{2, 0, 0, static_cast<int>(clock / 230400)},
                         row_t{2, 0, 3, static_cast<int>(clock / 28800)},
                         row_t{1, 0, 0, static_cast<int>(clock / 20)}}) {
    SCOPED_TRACE(testing::Message() << r.mode << "/" << int(r.control) << "/" << int(r.enhanced));
    ASSERT_EQ(resource_assign_int("Acia1Mode", r.mode), 0);
    acia_set_rate_registers(r.control, r.enhanced);
    EXPECT_EQ(acia_cycles_per_bit(), r.cycles);
  }
  // The rows above work out their expectation from the clock; this one compares with a fixed
  // number, which holds only at the PAL clock.
  if (c64_machine_timing.cycles_per_second == 985248) {
    ASSERT_EQ(resource_assign_int("Acia1Mode", 0), 0);
    acia_set_rate_registers(8, 0);
    EXPECT_EQ(acia_cycles_per_bit(), 821);
  }
  // The control register still holds 8, which in mode 2 would mean 2400 baud. After the reset the
  // rate is that of the row with both registers 0: 985248 / 230400, cut to 4 cycles.
  acia_reset();
  ASSERT_EQ(resource_assign_int("Acia1Mode", 2), 0);
  EXPECT_EQ(acia_cycles_per_bit(), static_cast<int>(clock / 230400));
}
