// The memory commands: listing geometry per radix, text, character and sprite patterns, the
// I/O regions, and fill, enter, move, compare and hunt with their range errors.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/monitor_support.hpp"

namespace {

using okra_test::mon_ram;
using okra_test::monitor_session;

int lines_of(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

TEST(MonitorMemory, ListingGeometryPerRadix) {
  monitor_session s;
  for (int i = 0; i < 256; i++) mon_ram[0x1000 + i] = static_cast<uint8_t>(i);
  std::string out = s.line("m 1000");
  EXPECT_EQ(lines_of(out), 9);
  EXPECT_EQ(out.substr(0, out.find('\n')),
            ">C:1000  00 01 02 03  04 05 06 07  08 09 0a 0b  0c 0d 0e 0f   ................");
  EXPECT_EQ(mon_addr_location(mon_dot_address(0)), 0x1090);
  out = s.line("m 1020");  // dot address continues, 144 bytes from $1020
  EXPECT_EQ(out.substr(0, 8), ">C:1020 ");
  out = s.line("m B 1000");
  EXPECT_EQ(lines_of(out), 9);
  EXPECT_EQ(out.substr(0, out.find('\n')), ">C:1000 00000000 00000001 00000010 00000011   ....");
  out = s.line("m D 1041 1041");
  EXPECT_EQ(out, ">C:1041  65 " + std::string(11 * 4, ' ') + "  A\n");
  out = s.line("m O 1000");
  EXPECT_EQ(lines_of(out), 9);
  // Five bytes: one line with five values, blanks for the rest and five characters of text.
  out = s.line("m 1041 1045");
  EXPECT_EQ(out, ">C:1041  41 42 43 44  45" + std::string(11 * 3 + 2, ' ') + "   ABCDE\n");
}

TEST(MonitorMemory, TextAndPatterns) {
  monitor_session s;
  const char hello[] = "HELLO";
  std::memcpy(mon_ram + 0x2000, hello, 5);
  const std::string out = s.line("i 2000 2004");
  EXPECT_EQ(lines_of(out), 1);
  EXPECT_EQ(out.size(), std::string(">C:2000 ").size() + 40 + 1);
  mon_ram[0x3000] = 0x81;
  std::string mc = s.line("mc 3000");
  EXPECT_EQ(lines_of(mc), 9);
  EXPECT_EQ(mc.substr(0, mc.find('\n')), ">C:3000 .******.");
  std::string ms = s.line("ms 3000");
  EXPECT_EQ(lines_of(ms), 22);
  EXPECT_EQ(ms.substr(0, ms.find('\n')), ">C:3000 .******.****************");
  EXPECT_EQ(mon_addr_location(mon_dot_address(0)), 0x3000 + 63);
}

TEST(MonitorMemory, IoRegions) {
  monitor_session s;
  mon_ram[0x10] = 0xab;
  EXPECT_EQ(s.line("io"), "ONE:\n>C:0010  ab 00 00 00" + std::string(12 * 3 + 3, ' ') + "   ....\nTWO:\n>C:0020  00 00" +
                              std::string(14 * 3 + 3, ' ') + "   ..\n");
}

TEST(MonitorMemory, FillEnterMoveCompareHunt) {
  monitor_session s;
  s.line("f 1000 1007 1 2 3");
  const uint8_t want[] = {1, 2, 3, 1, 2, 3, 1, 2};
  for (int i = 0; i < 8; i++) EXPECT_EQ(mon_ram[0x1000 + i], want[i]);
  EXPECT_EQ(mon_ram[0x1008], 0);
  s.line("> 2000 \"AB\" 1234");
  EXPECT_EQ(mon_ram[0x2000], 'A');
  EXPECT_EQ(mon_ram[0x2001], 'B');
  EXPECT_EQ(mon_ram[0x2002], 0x34);
  EXPECT_EQ(mon_ram[0x2003], 0x12);
  EXPECT_EQ(mon_ram[0x2004], 0);

  for (int i = 0; i < 256; i++) mon_ram[0x4000 + i] = static_cast<uint8_t>(i);
  s.line("t 4000 40ff 4001");
  EXPECT_EQ(mon_ram[0x4000], 0);
  EXPECT_EQ(mon_ram[0x4001], 0);
  EXPECT_EQ(mon_ram[0x4002], 1);
  EXPECT_EQ(mon_ram[0x4100], 0xff);

  EXPECT_EQ(s.line("c 4001 4003 1000"), "$4001 $1000: 00 01\n$4002 $1001: 01 02\n$4003 $1002: 02 03\n");

  std::memset(mon_ram + 0x5000, 0, 16);
  mon_ram[0x5003] = 0x20;
  mon_ram[0x5009] = 0x20;
  mon_ram[0x500f] = 0x20;
  EXPECT_EQ(s.line("h 5000 500f xx 20"), "5002\n5008\n500e\n");
  EXPECT_EQ(s.line("h 5000 5001 1 2 3"), "Invalid range.\n");
  EXPECT_EQ(s.line("t 5000 8:5001 6000"), "Invalid range.\n");
}

TEST(MonitorMemory, DataListBeyond256BytesIsRefused) {
  monitor_session s;
  std::string line = "f 1000 1400 \"" + std::string(300, 'x') + "\"";
  EXPECT_EQ(s.line(line.c_str()), "Data list longer than 256 bytes.\n");
  EXPECT_EQ(mon_ram[0x1000], 0);
  s.line("f 1000 1001 7");
  EXPECT_EQ(mon_ram[0x1001], 7);  // the list is usable again afterwards
}

TEST(MonitorMemory, CtrlCEndsAListing) {
  monitor_session s;
  mon_stop_output();  // as the Ctrl-C handler does while the listing runs
  mon_memory_display(1, 0x1000, 0x1fff);
  EXPECT_EQ(s.take(), "");
  // The flag is cleared before each line: the next command lists again.
  EXPECT_EQ(lines_of(s.line("m 1000 101f")), 2);
}

}  // namespace
