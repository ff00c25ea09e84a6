// The register operations: the register line with and without the raster position, the
// assignments of the `registers` command, registers the 6502 does not have, and a drive
// whose CPU is not there.
#include <gtest/gtest.h>

#include "support/monitor_support.hpp"

namespace {

using okra_test::mon_ram;
using okra_test::monitor_session;

TEST(MonitorRegisters, LineAssignmentsAndOtherRegisters) {
  monitor_session s;
  okra_test::mon_regs = {.pc = 0xe5cd, .a = 1, .x = 2, .y = 3, .sp = 0xf3, .p = 0x25, .n = 0x80, .z = 0};
  mon_ram[0] = 0x2f;
  mon_ram[1] = 0x37;
  EXPECT_EQ(s.line("r"), "  ADDR AC XR YR SP 00 01 NV-BDIZC LIN CYC\n.;e5cd 01 02 03 f3 2f 37 10100111 017 005\n");
  mon_take_reg_change(1);
  EXPECT_EQ(s.line("r A = 10, X = 20"), "");
  EXPECT_EQ(okra_test::mon_regs.a, 0x10);
  EXPECT_EQ(okra_test::mon_regs.x, 0x20);
  EXPECT_EQ(mon_take_reg_change(1), 1);
  EXPECT_EQ(s.line("r R3 = 5"), "");
  EXPECT_EQ(mon_take_reg_change(1), 0);
  s.line("r PC = 1234");
  EXPECT_EQ(mon_register_get_6502(1, MON_REG_PC), 0x1234);
  EXPECT_EQ(mon_register_get_6502(1, MON_REG_FLAGS), 0xa7);
  EXPECT_EQ(mon_register_get_6502(3, MON_REG_A), 0);
  EXPECT_EQ(s.take(), "True drive emulation not supported for this machine.\n");
  // Without a raster position the line ends after the flags.
  s.iface().get_raster_position = nullptr;
  EXPECT_EQ(s.line("r").substr(0, 34), "  ADDR AC XR YR SP 00 01 NV-BDIZC\n");
}

}  // namespace
