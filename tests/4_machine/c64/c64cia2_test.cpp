#include "c64/c64cia2.hpp"

#include "c64_glue_fixture.hpp"

class C64Cia2 : public C64GlueFixture {};

TEST_F(C64Cia2, PortASelectsTheVicBank) {
  EXPECT_EQ(c64cia2_vic_bank(), 0);
  store(0xdd02, 0x03);
  store(0xdd00, 0x00);
  EXPECT_EQ(c64cia2_vic_bank(), 3);
  EXPECT_EQ(c64mem_vbank, 3);
  store(0xdd00, 0x02);
  EXPECT_EQ(c64cia2_vic_bank(), 1);
  store(0xdd00, 0x03);
  EXPECT_EQ(c64cia2_vic_bank(), 0);
  EXPECT_EQ(c64mem_vbank, 0);
}

TEST_F(C64Cia2, PortAReadsBusInputsInTheTopBits) {
  // Released lines read high; the low six bits come from PRA and DDRA.
  store(0xdd02, 0x3f);
  store(0xdd00, 0x05);
  EXPECT_EQ(read(0xdd00), 0xc5);
  // Pulling CLK out (PA4) is seen on the CLK input (PA6), DATA out (PA5) on PA7.
  store(0xdd00, 0x15);
  EXPECT_EQ(read(0xdd00) & 0xc0, 0x80);
  store(0xdd00, 0x25);
  EXPECT_EQ(read(0xdd00) & 0xc0, 0x40);
}

TEST_F(C64Cia2, DriveLineFollowsTheAtnAcknowledge) {
  // ATN released: computer output bit 4 set.
  store(0xdd02, 0x3f);
  store(0xdd00, 0x00);
  c64_bus_drive_write(0x1a, 0);
  EXPECT_EQ(c64_bus_drive_view() & 0x01, 0x01);  // DATA released: bit 4 of the byte equals ATN
  // ATN pulled: computer output bit 4 clear, the drive pulls DATA.
  store(0xdd00, 0x08);
  c64_bus_drive_write(0x1a, 0);
  EXPECT_EQ(c64_bus_drive_view() & 0x81, 0x00);
  EXPECT_EQ(read(0xdd00) & 0x80, 0x00);
  c64_bus_lines_reset();
  EXPECT_EQ(c64_bus_drive_view(), 0x85);
}

TEST_F(C64Cia2, TimerInterruptDrivesTheNmi) {
  store(0xdd04, 0x08);
  store(0xdd05, 0x00);
  store(0xdd0d, 0x81);
  store(0xdd0e, 0x11);
  run(0x20);
  EXPECT_TRUE(nmi());
  EXPECT_FALSE(irq());
}

TEST_F(C64Cia2, PortBIsTheUserportByte) {
  store(0xdd03, 0xff);
  store(0xdd01, 0x5a);
  EXPECT_EQ(read(0xdd01), 0x5a);
  EXPECT_EQ(parcable_value(), 0x5a);
  store(0xdd03, 0x00);
  EXPECT_EQ(read(0xdd01), 0xff);  // an input port: the cable sees the pull-ups
}
