// The 256K expansion: window banks and latches, the VIC-II's quarter, the register base,
// the image file and the refusal while another CPU-line expansion is on.
#include "c64/expansions/c64_256k.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/expansions/video_bank_store.hpp"

namespace h = c64_harness;

namespace {

uint8_t *video_base = nullptr;
void record_base(uint8_t *ram) { video_base = ram; }

void start_on(const std::string &img = "") {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "c64_256k_test_idle.prg"), 0);
  h::run_cycles(2000);
  c64_256k_video_hooks.set_ram_base = record_base;
  ASSERT_EQ(resource_assign_string("C64_256Kfilename", img.c_str()), 0);
  ASSERT_EQ(resource_assign_int("C64_256K", 1), 0);
  h::run_cycles(2000);  // the hard reset builds the map with the windows
  ASSERT_NE(c64_256k_ram(), nullptr);
}

}  // namespace

// After reset the CPU sees banks 12-15: a marker at $4000 is at 13 * 16384; register 0 =
// $5C shows bank 5 in window 1 and back; with register 1 bit 2 clear a store only latches.
TEST(C64_256k, WindowsLatchesAndImage) {
  const std::string img = okra_test::scratch_path("256k.img");
  start_on(img);
  EXPECT_EQ(video_base, c64_256k_ram() + 0x30000);
  c64mem_store_byte(0x4000, 0xa5);
  c64mem_store_byte(0x0020, 0x5a);
  EXPECT_EQ(c64_256k_ram()[13 * 16384], 0xa5);
  EXPECT_EQ(c64_256k_ram()[12 * 16384 + 0x20], 0x5a);
  EXPECT_EQ(c64mem_read_byte(0xdf80), 0xdc);
  c64mem_store_byte(0xdf80, 0x5c);
  EXPECT_NE(c64mem_read_byte(0x4000), 0xa5);
  c64mem_store_byte(0xdf80, 0xdc);
  EXPECT_EQ(c64mem_read_byte(0x4000), 0xa5);
  c64mem_store_byte(0xdf81, 0);  // changes of register 0 held back
  c64mem_store_byte(0xdf80, 0x5c);
  EXPECT_EQ(c64mem_read_byte(0xdf80), 0x5c);  // the latch
  EXPECT_EQ(c64mem_read_byte(0x4000), 0xa5);   // windows 0 and 1 keep their banks
  c64mem_store_byte(0xdf81, 4);
  EXPECT_EQ(c64mem_read_byte(0xdf80), 0xdc);
  // Register 2 = $3E: window 2 bank 14, window 3 bank 3, the VIC-II in quarter 0.
  c64mem_store_byte(0xdf82, 0x3e);
  c64mem_store_byte(0xc000, 0x33);
  EXPECT_EQ(c64_256k_ram()[3 * 16384], 0x33);
  EXPECT_EQ(video_base, c64_256k_ram());
  c64mem_store_byte(0xdd02, 0x03);
  c64mem_store_byte(0xdd00, 0x3e);  // CIA 2 VIC bank 1
  EXPECT_EQ(video_base, c64_256k_ram() + 16384);
  EXPECT_EQ(c64mem_vbank, 0);
  ASSERT_EQ(resource_assign_int("C64_256K", 0), 0);
  const std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 262144u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[13 * 16384]), 0xa5);
  EXPECT_EQ(static_cast<uint8_t>(bytes[3 * 16384]), 0x33);
}

// Base $DE80 reaches the registers at $DE80-$DEFF, not $DE00; a wrong base is refused;
// the PLUS256K is refused while the 256K is on.
TEST(C64_256k, BaseAndCpuLines) {
  start_on();
  ASSERT_EQ(resource_assign_int("C64_256Kbase", 0xde80), 0);
  EXPECT_EQ(c64mem_read_byte(0xdefe), 0xfe);
  EXPECT_NE(c64mem_read_byte(0xde02), 0xfe);
  EXPECT_EQ(resource_assign_int("C64_256Kbase", 0xde40), -1);
  EXPECT_NE(h::log_text().find("Unknown 256K base DE40."), std::string::npos);
  EXPECT_EQ(resource_assign_int("PLUS256K", 1), -1);
  EXPECT_NE(h::log_text().find("Resource CPU-LINES blocked by 256K."), std::string::npos);
}

// The VIC-II sees bank 12, which window 0 shows after reset: stores at $0400 are stores
// into the chip's view and catch the chip up first.
TEST(C64_256k, StoreIntoTheVideoBankCatchesTheChipUp) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "c64_256k_test_idle.prg"), 0);
  h::run_cycles(2000);
  ASSERT_EQ(resource_assign_int("C64_256K", 1), 0);
  h::run_cycles(2000);
  ASSERT_NE(c64_256k_ram(), nullptr);
  video_bank_store::check(c64_256k_ram() + 12 * 16384 + 0x400);
}
