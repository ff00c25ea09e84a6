// The monitor in a true drive's memory space: the 1541's RAM and ROM read and changed
// through the "8:" prefix, and the drive's own registers.
#include <gtest/gtest.h>

#include <string>

#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "support/drive_support.hpp"
#include "support/monitor_support.hpp"

TEST(MonitorDrive, MemoryAndRegistersOfDrive8) {
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  ASSERT_EQ(okra_test::start_drives(okra_test::drive_rom_dir()), 0);
  okra_test::run_frames(150);  // the DOS has set itself up
  drive_unit_t *u = drive_units[0];
  okra_test::monitor_session s;
  mon_setup(&s.iface(), drive_get_mon_iface(0), nullptr, nullptr, nullptr, nullptr);

  // A store in the drive's space lands in the drive's RAM, not the computer's.
  s.line("> 8:0300 a5 5a");
  EXPECT_EQ(u->memory->ram[0x300], 0xa5);
  EXPECT_EQ(u->memory->ram[0x301], 0x5a);
  EXPECT_EQ(okra_test::mon_ram[0x300], 0x00);
  const std::string mem = s.line("m 8:0300 0301");
  EXPECT_NE(mem.find("a5 5a"), std::string::npos) << mem;
  // The DOS ROM is seen at its own addresses: the reset vector points into it.
  const std::string vec = s.line("m 8:fffc fffd");
  EXPECT_NE(vec.find("a0 ea"), std::string::npos) << vec;
  // The registers are the drive CPU's: its program counter is in the DOS idle loop.
  s.line("dev 8:");
  const std::string regs = s.line("r");
  char pc[8];
  std::snprintf(pc, sizeof pc, "%04x", static_cast<unsigned int>(u->cpu->ctx.regs.pc));
  EXPECT_NE(regs.find(pc), std::string::npos) << regs;
  s.line("dev c:");
  mon_setup(&s.iface(), nullptr, nullptr, nullptr, nullptr, nullptr);
}
