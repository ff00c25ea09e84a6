// The RAMCART: page registers and window, the $8000 mirror, the ROML claim and EXROM,
// and the image file.
#include "c64/expansions/ramcart.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64mem.hpp"
#include "c64/expansions/c64_256k.hpp"
#include "c64/expansions/plus256k.hpp"
#include "c64/expansions/plus60k.hpp"
#include "c64/ioarea.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

// With 128 KB: $DE01 = 1 and $DE00 = $10 select page $110; a store to $DF00 lands at
// $11000 of the image. RAMCART_RO mirrors the page at $8000 while $8100 is the computer's
// RAM. The RAMCART holds ROML against a cartridge.
TEST(Ramcart, PagesMirrorClaimAndImage) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "ramcart_test_idle.prg"), 0);
  h::run_cycles(2000);
  const std::string img = okra_test::scratch_path("ramcart.img");
  ASSERT_EQ(resource_assign_string("RAMCARTfilename", img.c_str()), 0);
  ASSERT_EQ(resource_assign_int("RAMCART", 1), 0);
  EXPECT_EQ(c64mem_exrom, 1);
  c64mem_store_byte(0xde01, 1);
  c64mem_store_byte(0xde00, 0x10);
  c64mem_store_byte(0xdf00, 0x5a);
  EXPECT_EQ(c64mem_read_byte(0xdf00), 0x5a);
  EXPECT_EQ(c64mem_read_byte(0xde00), 0x10);
  EXPECT_EQ(c64mem_read_byte(0xde01), 1);
  EXPECT_EQ(ramcart_ram()[0x11000], 0x5a);
  c64mem_ram[0x8000] = 0x11;
  c64mem_ram[0x8100] = 0x22;
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x11);
  ASSERT_EQ(resource_assign_int("RAMCART_RO", 1), 0);
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x5a);
  EXPECT_EQ(c64mem_read_byte(0x8100), 0x22);
  const romlines_user_t cart = {"Generic 8KB", 1, 0};
  EXPECT_EQ(romlines_check(&cart), -1);
  EXPECT_NE(h::log_text().find("Resource ROML blocked by RAMCART."), std::string::npos);
  ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
  EXPECT_EQ(c64mem_exrom, 0);
  EXPECT_EQ(romlines_check(&cart), 0);
  const std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x11000]), 0x5a);
  // Off again while off: another device's EXROM stays.
  c64mem_exrom = 1;
  ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
  EXPECT_EQ(c64mem_exrom, 1);
  c64mem_exrom = 0;
  // 64 KB: $DE01 is ignored; the 128 KB image is kept as it is.
  ASSERT_EQ(resource_assign_int("RAMCARTsize", 64), 0);
  ASSERT_EQ(resource_assign_int("RAMCART", 1), 0);
  c64mem_store_byte(0xde01, 1);
  EXPECT_EQ(c64mem_read_byte(0xde01), 0);
  ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
  EXPECT_EQ(okra_test::read_file(img), bytes);
  EXPECT_EQ(resource_assign_int("RAMCARTsize", 96), -1);
}

// Behind the ROML window (beyond the $8000 mirror) the CPU sees the RAM of the CPU-line
// expansion that is on: a store at $8100 lands in that expansion's RAM and reads back
// through the RAMCART's window, while the computer's own RAM keeps its byte.
TEST(Ramcart, WindowPassesThroughToTheCpuLineExpansions) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "ramcart_test_idle.prg"), 0);
  h::run_cycles(2000);
  const struct {
    const char *resource;
    const uint8_t *(*ram)(void);
    size_t offset;  // of $8100 in the expansion's RAM
  } rows[] = {
      {"C64_256K", c64_256k_ram, 14 * 16384 + 0x100},
      {"PLUS256K", plus256k_ram, 0x8100},
      {"PLUS60K", plus60k_ram, 0x8100 - 0x1000},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.resource);
    ASSERT_EQ(resource_assign_int(r.resource, 1), 0);
    h::run_cycles(2000);  // the hard reset builds the map with the expansion's handlers
    ASSERT_NE(r.ram(), nullptr);
    if (r.ram == plus60k_ram) c64mem_store_byte(0xd100, 0x80);  // the second bank
    ASSERT_EQ(resource_assign_int("RAMCART", 1), 0);
    ASSERT_EQ(resource_assign_int("RAMCART_RO", 1), 0);
    c64mem_ram[0x8100] = 0x22;
    c64mem_store_byte(0xdf00, 0x5a);
    c64mem_store_byte(0x8100, 0x42);
    EXPECT_EQ(r.ram()[r.offset], 0x42);
    EXPECT_EQ(c64mem_ram[0x8100], 0x22);
    EXPECT_EQ(c64mem_read_byte(0x8100), 0x42);
    EXPECT_EQ(c64mem_read_byte(0x8000), 0x5a);  // the mirror still comes first
    ASSERT_EQ(resource_assign_int("RAMCART_RO", 0), 0);
    ASSERT_EQ(resource_assign_int("RAMCART", 0), 0);
    ASSERT_EQ(resource_assign_int(r.resource, 0), 0);
    h::run_cycles(2000);
  }
}
