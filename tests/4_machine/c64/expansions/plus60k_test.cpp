// The PLUS60K: the second bank behind $1000-$FFFF, the register at $D100 or $D040, the
// unused pages, the $FF00 rule and the refusal while another CPU-line expansion is on.
#include "c64/expansions/plus60k.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64mem.hpp"
#include "c64/expansions/reu.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

void start_on(int base, const std::string &img = "") {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "plus60k_test_idle.prg"), 0);
  h::run_cycles(2000);
  ASSERT_EQ(resource_assign_int("PLUS60Kbase", base), 0);
  ASSERT_EQ(resource_assign_string("PLUS60Kfilename", img.c_str()), 0);
  ASSERT_EQ(resource_assign_int("PLUS60K", 1), 0);
  h::run_cycles(2000);  // the hard reset builds the map with the second bank
  ASSERT_NE(plus60k_ram(), nullptr);
}

}  // namespace

// Bank 1: $1000 and up go to the second bank, $0000-$0FFF stay; the VIC-II's pages too;
// a store to $FF00 starts no armed REU transfer; the image holds the second bank.
TEST(Plus60k, SecondBankAndFf00) {
  const std::string img = okra_test::scratch_path("plus60k.img");
  start_on(0xd100, img);
  c64mem_store_byte(0x0800, 0x11);
  c64mem_store_byte(0x2000, 0x22);
  c64mem_store_byte(0xd100, 0x80);
  EXPECT_EQ(c64mem_read_byte(0x0800), 0x11);
  EXPECT_NE(c64mem_read_byte(0x2000), 0x22);
  c64mem_store_byte(0x2000, 0x33);
  c64mem_store_byte(0x0400, 0x44);  // in the VIC-II's bank 0
  EXPECT_EQ(plus60k_ram()[0x1000], 0x33);
  EXPECT_EQ(c64mem_ram[0x2000], 0x22);
  EXPECT_EQ(c64mem_ram[0x0400], 0x44);
  EXPECT_EQ(c64mem_read_byte(0xd100), 0xff);
  EXPECT_EQ(c64mem_read_byte(0xd200), 0xd2);
  ASSERT_EQ(resource_assign_int("REUsize", 128), 0);
  ASSERT_EQ(resource_assign_int("REU", 1), 0);
  c64mem_ram[0x0300] = 0x42;
  reu_io2_store(2, 0x00);
  reu_io2_store(3, 0x03);
  reu_io2_store(7, 1);
  reu_io2_store(8, 0);
  reu_io2_store(1, 0x80);  // armed
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(reu_ram()[0], 0);
  c64mem_store_byte(0xd100, 0x00);
  EXPECT_EQ(c64mem_read_byte(0x2000), 0x22);
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(reu_ram()[0], 0x42);
  ASSERT_EQ(resource_assign_int("PLUS60K", 0), 0);
  const std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 0xf000u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x1000]), 0x33);
}

// Base $D040: $D000-$D03F the VIC-II, $D040-$D07F the register, the rest of $D0 and
// pages $D1-$D3 unused; other CPU-line expansions are refused while it is on.
TEST(Plus60k, RegisterAtD040AndCpuLines) {
  start_on(0xd040);
  c64mem_store_byte(0xd020, 0x05);
  EXPECT_EQ(c64mem_read_byte(0xd020) & 0x0f, 0x05);
  EXPECT_EQ(c64mem_read_byte(0xd040), 0xff);
  EXPECT_EQ(c64mem_read_byte(0xd080), 0xd0);
  EXPECT_EQ(c64mem_read_byte(0xd100), 0xd1);
  c64mem_store_byte(0x3000, 0x01);
  c64mem_store_byte(0xd07f, 0x80);
  EXPECT_NE(c64mem_read_byte(0x3000), 0x01);
  c64mem_store_byte(0xd100, 0x00);  // not the register at this base
  EXPECT_NE(c64mem_read_byte(0x3000), 0x01);
  EXPECT_EQ(resource_assign_int("C64_256K", 1), -1);
  EXPECT_NE(h::log_text().find("Resource CPU-LINES blocked by PLUS60K."), std::string::npos);
  EXPECT_EQ(resource_assign_int("PLUS60Kbase", 0xd200), -1);
}
