// The REU: registers, the four transfers with their cycle counts and wrap rules, the
// armed transfer and the $FF00 trigger, the image files and the snapshot module.
#include "c64/expansions/reu.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/util.hpp"
#include "c64/c64mem.hpp"
#include "c64/maincpu_state.hpp"
#include "core/interrupt.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

void start_machine() {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "reu_test_idle.prg"), 0);
  h::run_cycles(2000);
}

void on(int size_kb, const std::string &image = "") {
  ASSERT_EQ(resource_assign_string("REUfilename", image.c_str()), 0);
  ASSERT_EQ(resource_assign_int("REUsize", size_kb), 0);
  ASSERT_EQ(resource_assign_int("REU", 1), 0);
  ASSERT_EQ(reu_enabled(), 1);
}

void reg(int r, uint8_t v) { reu_io2_store(static_cast<uint16_t>(r), v); }
uint8_t rd(int r) { return reu_io2_read(static_cast<uint16_t>(r)); }

// Programs computer address, REU address (24 bits), length and control.
void setup(uint16_t c64, uint32_t reu_addr, uint32_t length, uint8_t control = 0, uint8_t mask = 0) {
  reg(2, c64 & 0xff);
  reg(3, c64 >> 8);
  reg(4, reu_addr & 0xff);
  reg(5, (reu_addr >> 8) & 0xff);
  reg(6, (reu_addr >> 16) & 0xff);
  reg(7, length & 0xff);
  reg(8, (length >> 8) & 0xff);
  reg(9, mask);
  reg(10, control);
}

cpu_clock_t run(uint8_t command) {
  const cpu_clock_t before = maincpu_clock;
  reg(1, command);
  return maincpu_clock - before;
}

uint16_t c64_addr() { return static_cast<uint16_t>(rd(2) | (rd(3) << 8)); }
uint32_t reu_addr_regs() { return rd(4) | (rd(5) << 8) | ((rd(6) & 0x07) << 16); }
uint32_t length_regs() { return rd(7) | (rd(8) << 8); }

}  // namespace

// Reset values for small and large units, the read-time OR bits, the shadow bytes, the
// status read that clears bits 7-5, and registers 11-15 that do not drive the bus.
TEST(Reu, RegistersAfterResetAndOnRead) {
  start_machine();
  struct row_t { int kb; uint8_t status; };
  for (const row_t &r : {row_t{128, 0x00}, row_t{256, 0x10}, row_t{16384, 0x10}}) {
    SCOPED_TRACE(r.kb);
    on(r.kb);
    reu_reset();
    EXPECT_EQ(reu_io2_peek(0), r.status);
    EXPECT_EQ(reu_io2_peek(1), 0x10);
    EXPECT_EQ(reu_io2_peek(6), 0xf8);
    EXPECT_EQ(reu_io2_peek(7), 0xff);
    EXPECT_EQ(reu_io2_peek(8), 0xff);
    EXPECT_EQ(reu_io2_peek(9), 0x1f);
    EXPECT_EQ(reu_io2_peek(10), 0x3f);
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
  }
  on(512);
  for (int r = 0; r < 16; r++) EXPECT_EQ(reu_io2_answers(static_cast<uint16_t>(r)), r <= 10) << r;
  // A high-byte store reloads the low byte from its shadow.
  reg(2, 0x12);
  reg(2, 0x34);
  reg(3, 0xc0);
  EXPECT_EQ(c64_addr(), 0xc034);
  reu_io2_store(2, 0x99);  // low byte as stored
  EXPECT_EQ(rd(2), 0x99);
  // End of block sets bit 6; the first status read shows it, the second does not.
  setup(0xc000, 0, 1);
  run(0x90);
  EXPECT_EQ(rd(0) & 0xe0, 0x40);
  EXPECT_EQ(rd(0) & 0xe0, 0x00);
}

// Cycle counts: one per stashed or fetched byte, two per swapped byte; the data goes both
// ways and comes back; the registers count on (autoload off) or keep their values.
TEST(Reu, StashFetchSwapVerifyAndCycles) {
  start_machine();
  on(128);
  for (int i = 0; i < 256; i++) c64mem_ram[0xc000 + i] = static_cast<uint8_t>(i * 7 + 3);
  setup(0xc000, 0x000100, 256);
  EXPECT_EQ(run(0x90), 256u);
  EXPECT_EQ(c64_addr(), 0xc100);
  EXPECT_EQ(reu_addr_regs(), 0x000200u);
  EXPECT_EQ(length_regs(), 1u);
  EXPECT_EQ(rd(1), 0x10);  // execute bit cleared
  EXPECT_EQ(std::memcmp(reu_ram() + 0x100, c64mem_ram + 0xc000, 256), 0);

  setup(0xc100, 0x000100, 256);
  EXPECT_EQ(run(0x91), 256u);
  EXPECT_EQ(std::memcmp(c64mem_ram + 0xc100, c64mem_ram + 0xc000, 256), 0);

  setup(0xc000, 0x000100, 256);
  EXPECT_EQ(run(0x93), 256u);
  EXPECT_EQ(rd(0) & 0x60, 0x40);

  // Swap 256 bytes: 512 cycles, both sides exchanged.
  std::vector<uint8_t> c64_before(c64mem_ram + 0xc200, c64mem_ram + 0xc300);
  for (int i = 0; i < 256; i++) c64mem_ram[0xc200 + i] = static_cast<uint8_t>(0xff - i);
  c64_before.assign(c64mem_ram + 0xc200, c64mem_ram + 0xc300);
  std::vector<uint8_t> reu_before(reu_ram() + 0x100, reu_ram() + 0x200);
  setup(0xc200, 0x000100, 256);
  EXPECT_EQ(run(0x92), 512u);
  EXPECT_EQ(std::vector<uint8_t>(c64mem_ram + 0xc200, c64mem_ram + 0xc300), reu_before);
  EXPECT_EQ(std::vector<uint8_t>(reu_ram() + 0x100, reu_ram() + 0x200), c64_before);

  // Autoload: the registers keep their values.
  setup(0xc000, 0x000100, 16);
  run(0xb0);
  EXPECT_EQ(c64_addr(), 0xc000);
  EXPECT_EQ(reu_addr_regs(), 0x000100u);
  EXPECT_EQ(length_regs(), 16u);
}

// A length of 0 moves 65536 bytes; fixed addresses on either side; all sizes keep only
// the bank bits they have, and the REU address counts on past the RAM's end.
TEST(Reu, LengthZeroFixedAddressesAndWrapForAllSizes) {
  start_machine();
  on(256);
  c64mem_ram[0x1234] = 0x5a;
  setup(0x1234, 0, 0, 0x80);  // computer address fixed
  EXPECT_EQ(run(0x90), 65536u);
  EXPECT_EQ(c64_addr(), 0x1234);
  EXPECT_EQ(reu_addr_regs(), 0x010000u);
  for (size_t i = 0; i < 0x10000; i++) ASSERT_EQ(reu_ram()[i], 0x5a) << i;
  setup(0x4000, 0x000010, 0x100, 0x40);  // REU address fixed: fills with one byte
  EXPECT_EQ(run(0x91), 256u);
  EXPECT_EQ(reu_addr_regs(), 0x000010u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(c64mem_ram[0x4000 + i], 0x5a);
  // The computer address wraps within 64 KB.
  setup(0xffff, 0x20, 2);
  run(0x90);
  EXPECT_EQ(c64_addr(), 0x0001);
  ASSERT_EQ(resource_assign_int("REU", 0), 0);

  for (int kb : {128, 256, 512, 1024, 2048, 4096, 8192, 16384}) {
    SCOPED_TRACE(kb);
    on(kb);
    const uint32_t size = static_cast<uint32_t>(kb) * 1024;
    EXPECT_EQ(reu_ram_size(), size);
    c64mem_ram[0xc000] = 0x11;
    c64mem_ram[0xc001] = 0x22;
    // Bank $FF, address $FFFF: the bank is cut to the RAM, the second byte wraps to 0.
    setup(0xc000, 0xffffff, 2);
    EXPECT_EQ(run(0x90), 2u);
    EXPECT_EQ(reu_ram()[size - 1], 0x11);
    EXPECT_EQ(reu_ram()[0], 0x22);
    // The registers hold the address as counted, not reduced to the RAM.
    EXPECT_EQ(rd(4), 0x01);
    EXPECT_EQ(rd(5), 0x00);
    EXPECT_EQ(rd(6), static_cast<uint8_t>(((size - 1) >> 16) + 1) | 0xf8);
    ASSERT_EQ(resource_assign_int("REU", 0), 0);
  }
}

// A verify that stops at a differing byte: the bytes not yet compared remain, bit 5 set,
// bit 6 clear; its interrupt needs mask bit 7 or 5, the end-of-block one bits 7 and 6.
TEST(Reu, VerifyErrorAndInterrupts) {
  start_machine();
  on(128);
  for (int i = 0; i < 16; i++) c64mem_ram[0xc000 + i] = static_cast<uint8_t>(i);
  setup(0xc000, 0, 16);
  run(0x90);
  c64mem_ram[0xc005] ^= 0xff;
  setup(0xc000, 0, 16, 0, 0x20);
  EXPECT_EQ(run(0x93), 6u);  // up to and including the differing byte
  EXPECT_EQ(length_regs(), 10u);
  EXPECT_EQ(c64_addr(), 0xc006);
  EXPECT_EQ(reu_io2_peek(0) & 0xe0, 0xa0);
  EXPECT_NE(maincpu_interrupts->irq_count, 0);
  rd(0);
  EXPECT_EQ(maincpu_interrupts->irq_count, 0);
  // The last byte differs: length 0.
  c64mem_ram[0xc005] ^= 0xff;
  c64mem_ram[0xc00f] ^= 0xff;
  setup(0xc000, 0, 16);
  EXPECT_EQ(run(0x93), 16u);
  EXPECT_EQ(length_regs(), 0u);
  EXPECT_EQ(rd(0) & 0xe0, 0x20);
  // End of block with mask $80 alone: no interrupt; with $C0: interrupt.
  setup(0xc000, 0, 4, 0, 0x80);
  run(0x90);
  EXPECT_EQ(reu_io2_peek(0) & 0x80, 0);
  rd(0);
  setup(0xc000, 0, 4, 0, 0xc0);
  run(0x90);
  EXPECT_EQ(reu_io2_peek(0) & 0xc0, 0xc0);
  EXPECT_NE(maincpu_interrupts->irq_count, 0);
  rd(0);
}

// Bit 4 clear arms; the next store to $FF00 runs it once; a second one does nothing; the
// armed state survives a register reset; the transfer's own $FF00 store starts nothing.
TEST(Reu, ArmedTransferAndFf00Trigger) {
  start_machine();
  on(128);
  c64mem_ram[0x3000] = 0x42;
  setup(0x3000, 0x40, 1);
  EXPECT_EQ(run(0x80), 0u);
  EXPECT_EQ(reu_ram()[0x40], 0);
  reu_reset();
  setup(0x3000, 0x40, 1);
  const cpu_clock_t t0 = maincpu_clock;
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(maincpu_clock - t0, 1u);
  EXPECT_EQ(reu_ram()[0x40], 0x42);
  setup(0x3000, 0x41, 1);
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(reu_ram()[0x41], 0);
  // A fetch armed to write $FF00 (with a second transfer armed meanwhile, it would run).
  setup(0xff00, 0x40, 1);
  run(0x81);  // armed, a fetch
  c64mem_store_byte(0xff00, 0);
  EXPECT_EQ(c64mem_ram[0xff00], 0x42);
}

// Switching on reads an image of the right size and creates a missing one; an image of
// another size is left as it is and not used; switching off and shutdown write it.
TEST(Reu, ImagesReadCreatedKeptAndWritten) {
  start_machine();
  const std::string img = okra_test::scratch_path("reu.img");
  on(128, img);
  EXPECT_EQ(okra_test::read_file(img).size(), 131072u);
  c64mem_ram[0xc000] = 0xab;
  setup(0xc000, 0x1fffe, 1);
  run(0x90);
  ASSERT_EQ(resource_assign_int("REU", 0), 0);
  std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 131072u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0x1fffe]), 0xab);
  // A size change leaves the 128 KB image intact and runs without it.
  on(256, img);
  EXPECT_EQ(reu_ram()[0x1fffe], 0);
  ASSERT_EQ(resource_assign_int("REU", 0), 0);
  EXPECT_EQ(okra_test::read_file(img), bytes);
  EXPECT_NE(h::log_text().find("Reading REU image " + img + " failed."), std::string::npos);
  // The right size again: read back.
  on(128, img);
  EXPECT_EQ(reu_ram()[0x1fffe], 0xab);
  // Changing the size while on writes the image first and keeps it.
  ASSERT_EQ(resource_assign_int("REUsize", 512), 0);
  EXPECT_EQ(okra_test::read_file(img), bytes);
  EXPECT_EQ(reu_ram_size(), 512u * 1024);
  reu_shutdown();
  EXPECT_EQ(reu_enabled(), 0);
  EXPECT_EQ(okra_test::read_file(img), bytes);
}

// A write that fails is reported and refuses the switch-off: the RAM is kept; the
// image's directory gone or a full device.
TEST(Reu, FailedWriteIsReportedAndKeepsTheRam) {
  start_machine();
  const std::string dir = okra_test::scratch_path("gone");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string img = dir + "/reu.img";
  on(128, img);
  c64mem_ram[0xc000] = 0x77;
  setup(0xc000, 5, 1);
  run(0x90);
  ASSERT_EQ(unlink(img.c_str()), 0);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  EXPECT_EQ(resource_assign_int("REU", 0), -1);
  EXPECT_EQ(reu_enabled(), 1);
  EXPECT_EQ(reu_ram()[5], 0x77);
  EXPECT_NE(h::log_text().find("Writing REU image " + img + " failed."), std::string::npos);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  EXPECT_EQ(resource_assign_int("REU", 0), 0);
  EXPECT_EQ(static_cast<uint8_t>(okra_test::read_file(img)[5]), 0x77);

  if (access("/dev/full", W_OK) != 0) return;
  const std::vector<uint8_t> data(65536, 1);
  EXPECT_EQ(save_file_replacing("/dev/full", data.data(), data.size()), -1);
}

// The module: size (4 bytes), the 16 registers as stored, the RAM. Written, read into a
// fresh REU and written again: the same bytes. Damaged modules leave the REU unchanged.
TEST(Reu, SnapshotRoundTripAndDamagedModules) {
  start_machine();
  on(128);
  for (int i = 0; i < 64; i++) c64mem_ram[0xc000 + i] = static_cast<uint8_t>(i ^ 0x5c);
  setup(0xc000, 0x10000, 64, 0, 0x20);
  run(0x90);
  const std::string path = okra_test::scratch_path("reu.snap");
  ASSERT_EQ(okra_test::snapshot_write(path, reu_snapshot_write), 0);
  const std::string file = okra_test::read_file(path);
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(file, "REU1764");
  okra_test::module_bytes_t expect;
  uint8_t regs[16];
  for (int r = 0; r < 16; r++) regs[r] = r == 6 ? 1 : r == 9 ? 0x20 : r == 10 ? 0 : reu_io2_peek(static_cast<uint16_t>(r));
  expect.dword(128).raw(regs, 16).raw(reu_ram(), 131072);
  EXPECT_EQ(data, expect.bytes);

  // Into an REU that is off and of another size.
  ASSERT_EQ(resource_assign_int("REU", 0), 0);
  ASSERT_EQ(resource_assign_int("REUsize", 1024), 0);
  ASSERT_EQ(okra_test::snapshot_read(path, reu_snapshot_read), 0);
  EXPECT_EQ(reu_enabled(), 1);
  EXPECT_EQ(reu_ram_size(), 131072u);
  const std::string again = okra_test::scratch_path("reu2.snap");
  ASSERT_EQ(okra_test::snapshot_write(again, reu_snapshot_write), 0);
  EXPECT_EQ(okra_test::read_file(again), file);

  // Damaged: short RAM, a size not in the list, one too large, another major version.
  std::vector<uint8_t> ram_before(reu_ram(), reu_ram() + reu_ram_size());
  struct bad_t { const char *name; uint8_t major; std::vector<uint8_t> data; };
  std::vector<uint8_t> short_ram(data.begin(), data.end() - 1);
  std::vector<uint8_t> odd_size = data;
  odd_size[0] = 100;  // 100 KB
  std::vector<uint8_t> huge = data;
  huge[0] = 0; huge[1] = 0; huge[2] = 0; huge[3] = 0x80;
  for (const bad_t &b : {bad_t{"short", 0, short_ram}, bad_t{"size", 0, odd_size}, bad_t{"huge", 0, huge},
                         bad_t{"major", 1, data}, bad_t{"empty", 0, {}}}) {
    SCOPED_TRACE(b.name);
    const std::string p = okra_test::scratch_path(std::string("bad_") + b.name);
    ASSERT_TRUE(okra_test::snapshot_write_raw(p, "REU1764", b.major, 0, b.data));
    reg(2, 0xee);
    EXPECT_EQ(okra_test::snapshot_read(p, reu_snapshot_read), -1);
    EXPECT_EQ(reu_enabled(), 1);
    EXPECT_EQ(reu_ram_size(), 131072u);
    EXPECT_EQ(rd(2), 0xee);
    EXPECT_EQ(std::vector<uint8_t>(reu_ram(), reu_ram() + reu_ram_size()), ram_before);
  }
  EXPECT_NE(h::log_text().find("Size 100 in snapshot not supported."), std::string::npos);
  EXPECT_NE(h::log_text().find("Major version 1 not valid; should be 0."), std::string::npos);
}

// With the display on, the VIC-II's bad lines fall into a long transfer and lengthen it
// by the cycles they steal, as they would stall the CPU.
TEST(Reu, BadLinesLengthenATransfer) {
  start_machine();
  on(128);
  setup(0xc000, 0, 2000);
  EXPECT_EQ(run(0x90), 2000u);
  c64mem_store_byte(0xd011, 0x1b);
  h::run_cycles(20000);  // the display is enabled from the next frame on
  setup(0xc000, 0, 20000);
  const cpu_clock_t cycles = run(0x90);
  // 20000 cycles are a frame and a bit: its 25 bad lines and a few of the next frame,
  // 40 to 43 stolen cycles each.
  EXPECT_GE(cycles, 20000u + 24 * 40);
  EXPECT_LE(cycles, 20000u + 30 * 43);
}

// A fetch whose fixed computer address is the command register stores commands with
// bits 7 and 4 set from inside the transfer: they start nothing, and it ends.
TEST(Reu, TransferIntoItsOwnRegistersEnds) {
  start_machine();
  on(128);
  for (int i = 0; i < 8; i++) c64mem_ram[0xc000 + i] = 0x91;
  setup(0xc000, 0, 8);
  run(0x90);
  setup(0xdf01, 0, 8, 0x80);
  EXPECT_EQ(run(0x91), 8u);
  EXPECT_EQ(rd(1) & 0x80, 0);
  // Registers 11-15 do not answer: a read there gives what else is on the bus.
  EXPECT_EQ(c64mem_read_byte(0xdf0b), c64mem_hooks.vicii_phi1_value());
  EXPECT_EQ(c64mem_read_byte(0xdf1a), reu_io2_peek(0x0a));
}

// The whole machine with the real ROMs: a program started from BASIC moves a block into
// the REU and back, verifies and swaps, and times transfers with a CIA timer; the image
// written at switch-off holds the block, and a new run fetches it back.
TEST(Reu, ProgramOnTheRealMachine) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  const std::string img = okra_test::scratch_path("reu.img");
  on(128, img);
  h::run_seconds(2.5);
  ASSERT_TRUE(h::screen_has("READY.")) << h::screen_text();
  const std::string prg = okra_test::read_file(okra_test::asm_path("reu_test_machine.prg"));
  ASSERT_GT(prg.size(), 2u);
  const uint16_t load = static_cast<uint16_t>(static_cast<uint8_t>(prg[0]) | (static_cast<uint8_t>(prg[1]) << 8));
  std::memcpy(c64mem_ram + load, prg.data() + 2, prg.size() - 2);
  const std::string lbl = okra_test::asm_path("reu_test_machine.lbl");
  const auto at = [&](const char *name) { return static_cast<uint16_t>(okra_test::asm_label(lbl, name)); };
  const char *sys = "SYS49152\r";
  for (int i = 0; sys[i]; i++) c64mem_ram[0x277 + i] = static_cast<uint8_t>(sys[i]);
  c64mem_ram[0xc6] = static_cast<uint8_t>(std::strlen(sys));
  h::run_seconds(0.5);
  ASSERT_EQ(c64mem_ram[at("done")], 0xaa) << h::screen_text();
  EXPECT_EQ(c64mem_ram[at("res_fetch")], 1);
  EXPECT_EQ(c64mem_ram[at("res_verify")] & 0x60, 0x40);
  const auto timer = [&](const char *name) {
    const uint16_t a = at(name);
    return 0xffff - (c64mem_ram[a] | (c64mem_ram[a + 1] << 8));
  };
  EXPECT_EQ(timer("res_t256") - timer("res_t1"), 255);
  EXPECT_EQ(timer("res_swap") - timer("res_t1"), 511);
  // The swap exchanged the other block with REU $000100.
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(reu_ram()[0x100 + i], static_cast<uint8_t>(i ^ 0xff)) << i;
    ASSERT_EQ(c64mem_ram[0xca00 + i], 0) << i;
  }
  ASSERT_EQ(resource_assign_int("REU", 0), 0);
  const std::string bytes = okra_test::read_file(img);
  ASSERT_EQ(bytes.size(), 131072u);
  for (int i = 0; i < 256; i++) ASSERT_EQ(static_cast<uint8_t>(bytes[i]), static_cast<uint8_t>(i ^ 0x5a)) << i;
  // Switched on again: the image is read, a fetch brings the block back.
  ASSERT_EQ(resource_assign_int("REU", 1), 0);
  std::memset(c64mem_ram + 0xc900, 0, 256);
  setup(0xc900, 0, 256);
  run(0x91);
  for (int i = 0; i < 256; i++) ASSERT_EQ(c64mem_ram[0xc900 + i], static_cast<uint8_t>(i ^ 0x5a)) << i;
}

// A transfer that reads the I/O page where another device answers too: the collision
// switches both devices off, the REU only once the transfer has stopped using its RAM.
TEST(Reu, CollisionDuringATransferSwitchesOffAfterIt) {
  start_machine();
  on(128);
  ASSERT_EQ(resource_assign_int("RAMCART", 1), 0);
  setup(0xdf00, 0x100, 32, 0x80);  // computer address fixed at $DF00
  EXPECT_EQ(run(0x90), 32u);
  EXPECT_EQ(reu_enabled(), 0);
  int v = 1;
  ASSERT_EQ(resource_read_int("REU", &v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(resource_read_int("RAMCART", &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_NE(h::log_text().find("I/O read collision at DF00 from RAMCART and REU."), std::string::npos);
}
