// The PLUS256K: banks for the CPU's low and high memory and for the VIC-II, the lock,
// the unused pages, the image file, and the machine running its program from a bank.
#include "c64/expansions/plus256k.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/c64mem.hpp"
#include "c64/expansions/reu.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/expansions/video_bank_store.hpp"

namespace h = c64_harness;

namespace {

uint8_t *video_base = nullptr;
void record_base(uint8_t *ram) { video_base = ram; }

}  // namespace

TEST(Plus256k, BanksLockPagesAndImage) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "plus256k_test_idle.prg"), 0);
  h::run_cycles(2000);
  plus256k_video_hooks.set_ram_base = record_base;
  const std::string img = okra_test::scratch_path("plus256k.img");
  ASSERT_EQ(resource_assign_string("PLUS256Kfilename", img.c_str()), 0);
  ASSERT_EQ(resource_assign_int("PLUS256K", 1), 0);
  h::run_cycles(2000);  // the hard reset builds the map with the banks
  ASSERT_NE(plus256k_ram(), nullptr);
  EXPECT_EQ(video_base, plus256k_ram());
  // The idle Kernal still runs: its code comes from ROM, its stack from bank 0.
  c64mem_store_byte(0x4000, 0x77);
  c64mem_store_byte(0x0800, 0x66);
  c64mem_store_byte(0x0010, 0x55);
  EXPECT_EQ(plus256k_ram()[0x4000], 0x77);
  EXPECT_EQ(plus256k_ram()[0x0010], 0x55);
  c64mem_store_byte(0xd100, 0x40 | 0x08 | 0x01);  // high bank 1, video bank 2, low bank 1
  EXPECT_NE(c64mem_read_byte(0x4000), 0x77);
  EXPECT_NE(c64mem_read_byte(0x0800), 0x66);
  c64mem_store_byte(0x4000, 0x88);
  c64mem_store_byte(0x0010, 0x44);
  EXPECT_EQ(plus256k_ram()[0x14000], 0x88);
  EXPECT_EQ(plus256k_ram()[0x10010], 0x44);
  EXPECT_EQ(video_base, plus256k_ram() + 0x20000);
  EXPECT_EQ(c64mem_read_byte(0xd100), 0xff);
  EXPECT_EQ(c64mem_read_byte(0xd200), 0xd2);
  EXPECT_EQ(c64mem_read_byte(0xd3ff), 0xd3);
  c64mem_store_byte(0xd100, 0x10);  // back to bank 0, locked
  EXPECT_EQ(c64mem_read_byte(0x4000), 0x77);
  c64mem_store_byte(0xd100, 0x40);
  EXPECT_EQ(c64mem_read_byte(0x4000), 0x77);
  // The computer's own RAM is not used.
  EXPECT_NE(c64mem_ram[0x4000], 0x77);
  ASSERT_EQ(resource_assign_int("PLUS256K", 0), 0);
  EXPECT_EQ(video_base, c64mem_ram);
  const std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 262144u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x4000]), 0x77);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x14000]), 0x88);
  h::run_cycles(2000);
  c64mem_store_byte(0x4000, 0x99);
  EXPECT_EQ(c64mem_ram[0x4000], 0x99);
}

// A store to $FF00 in a bank starts an armed REU transfer.
TEST(Plus256k, Ff00StartsAnArmedTransfer) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "plus256k_test_idle.prg"), 0);
  h::run_cycles(2000);
  ASSERT_EQ(resource_assign_int("PLUS256K", 1), 0);
  ASSERT_EQ(resource_assign_int("REUsize", 128), 0);
  ASSERT_EQ(resource_assign_int("REU", 1), 0);
  h::run_cycles(2000);
  c64mem_store_byte(0x3000, 0x42);
  reu_io2_store(2, 0x00);
  reu_io2_store(3, 0x30);
  reu_io2_store(7, 1);
  reu_io2_store(8, 0);
  reu_io2_store(1, 0x80);
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(reu_ram()[0], 0x42);
}

// After reset the CPU and the VIC-II share bank 0: stores at $0400 are stores into the
// chip's view and catch the chip up first.
TEST(Plus256k, StoreIntoTheVideoBankCatchesTheChipUp) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "plus256k_test_idle.prg"), 0);
  h::run_cycles(2000);
  ASSERT_EQ(resource_assign_int("PLUS256K", 1), 0);
  h::run_cycles(2000);
  ASSERT_NE(plus256k_ram(), nullptr);
  video_bank_store::check(plus256k_ram() + 0x400);
}
