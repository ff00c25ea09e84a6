#include "storage/tape/tape.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/maincpu.hpp"
#include "core/resources.hpp"
#include "storage/tape/datasette.hpp"
#include "support/tape_decode.hpp"
#include "support/tape_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

namespace h = c64_harness;
using okra_test::t64_file_t;
using okra_test::tap_builder_t;

std::string scratch_file(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

bool run_until(const std::function<bool()> &done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 10); i++) {
    if (done()) return true;
    h::run_seconds(0.1);
  }
  return done();
}

std::vector<uint8_t> ram(uint16_t start, size_t n) {
  return std::vector<uint8_t>(c64mem_ram + start, c64mem_ram + start + n);
}

void boot_real_machine() {
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 5.0)) << h::screen_text();
}

// Types a line into BASIC, as many keys at a time as the Kernal's buffer holds, each
// group once the one before was taken.
void type(const std::string &line) {
  for (size_t i = 0; i < line.size(); i += 10) {
    ASSERT_EQ(keybuf_feed(line.substr(i, 10).c_str()), 0);
    run_until([] { return keybuf_queue_is_empty() != 0 && c64mem_ram[0xc6] == 0; }, 2.0);
  }
}

// Clears the screen memory below the cursor line so that a new "READY." can be seen.
void forget_screen() {
  for (int i = 0; i < 1000; i++) c64mem_ram[0x400 + i] = 0x20;
}

bool trap_installed_at(uint16_t addr) { return c64mem_trap_rom_read(addr) == 0x00; }

}  // namespace

// ---------------------------------------------------------------------------------------
// The trap handlers on a machine of our own

// The header trap puts the next file's header into the cassette buffer (type 3, start,
// end, name), clears the status and verify bytes, and lists with wrap; with nothing
// attached it gives the end-of-tape header. RUN/STOP in the keyboard buffer sets carry.
// A buffer pointer near the top of memory wraps instead of running past it.
TEST(TapeTraps, HeaderTrap) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "tape_test_idle.prg"), 0);
  h::run_cycles(100);  // through the reset, which builds the memory map
  c64mem_ram[0xb2] = 0x3c;
  c64mem_ram[0xb3] = 0x03;
  c64mem_ram[0x90] = 0x55;
  c64mem_ram[0x93] = 1;
  c64mem_ram[0xc6] = 0;
  EXPECT_EQ(tape_header_trap(), 1);
  EXPECT_EQ(c64mem_ram[0x33c], 5);
  EXPECT_EQ(c64mem_ram[0x90], 0);
  EXPECT_EQ(c64mem_ram[0x93], 0);
  EXPECT_EQ(maincpu_regs.z, 0);  // Z set
  EXPECT_EQ(maincpu_regs.p & MOS6510_FLAG_C, 0);

  const std::string t64 =
      scratch_file("h.t64", okra_test::t64_archive({{"FIRST", 0x0801, {1, 2}}, {"SECOND", 0x1234, {3, 4, 5}}}));
  ASSERT_EQ(tape_attach_immediate(1, t64.c_str()), 0);
  const char *names[] = {"FIRST", "SECOND", "FIRST"};
  const uint16_t starts[] = {0x0801, 0x1234, 0x0801};
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(tape_header_trap(), 1);
    EXPECT_EQ(c64mem_ram[0x33c], 3);
    EXPECT_EQ(c64mem_ram[0x33d] | c64mem_ram[0x33e] << 8, starts[i]);
    EXPECT_EQ(c64mem_ram[0x33f] | c64mem_ram[0x340] << 8, starts[i] + (i == 1 ? 3 : 2));
    std::string name(reinterpret_cast<const char *>(c64mem_ram + 0x341), 16);
    EXPECT_EQ(name.substr(0, std::string(names[i]).size()), names[i]);
  }
  c64mem_ram[0x277] = 'A';
  c64mem_ram[0x278] = 3;
  c64mem_ram[0xc6] = 2;
  tape_header_trap();
  EXPECT_NE(maincpu_regs.p & MOS6510_FLAG_C, 0);
  c64mem_ram[0xc6] = 1;
  tape_header_trap();
  EXPECT_EQ(maincpu_regs.p & MOS6510_FLAG_C, 0);

  c64mem_ram[0xb2] = 0xf0;
  c64mem_ram[0xb3] = 0xff;
  tape_header_trap();
  EXPECT_EQ(c64mem_ram[0xfff0], 3);
  EXPECT_EQ(c64mem_ram[0xfff5], 'S');
  EXPECT_EQ(c64mem_ram[0x0004], ' ');  // byte 20 of the header wrapped to $0004
}

// The receive trap copies the current file to its start address and ORs $40 (end of file)
// into the status, or $10 with a warning when the file is shorter than its header says; a
// command other than load copies nothing.
TEST(TapeTraps, ReceiveTrap) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "tape_test_idle.prg"), 0);
  h::run_cycles(100);  // through the reset, which builds the memory map
  const std::vector<uint8_t> bytes = okra_test::pattern_bytes(300, 3);
  std::string archive = okra_test::t64_archive({{"DATA", 0xc000, bytes}});
  const std::string full = scratch_file("r.t64", archive);
  archive.resize(archive.size() - 100);
  const std::string cut = scratch_file("cut.t64", archive);
  struct row_t {
    const char *label;
    std::string path;
    uint8_t command;
    size_t expect_bytes;
    uint8_t status;
  };
  const row_t rows[] = {
      {"whole", full, 0x0e, 300, 0x40},
      {"cut", cut, 0x0e, 200, 0x10},
      {"verify", full, 0x0c, 0, 0x40},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(r.label);
    std::fill(c64mem_ram + 0xc000, c64mem_ram + 0xd000, 0);
    ASSERT_EQ(tape_attach_immediate(1, r.path.c_str()), 0);
    c64mem_ram[0xb2] = 0x3c;
    c64mem_ram[0xb3] = 0x03;
    tape_header_trap();
    c64mem_ram[0xc1] = 0x00;
    c64mem_ram[0xc2] = 0xc0;
    c64mem_ram[0xae] = static_cast<uint8_t>(300);
    c64mem_ram[0xaf] = 0xc1;
    c64mem_ram[0x90] = 0;
    maincpu_regs.x = r.command;
    maincpu_regs.p |= MOS6510_FLAG_C | MOS6510_FLAG_I;
    EXPECT_EQ(tape_load_data_trap(), 1);
    EXPECT_EQ(c64mem_ram[0x90], r.status);
    EXPECT_EQ(maincpu_regs.p & (MOS6510_FLAG_C | MOS6510_FLAG_I), 0);
    EXPECT_EQ(ram(0xc000, r.expect_bytes), std::vector<uint8_t>(bytes.begin(), bytes.begin() + r.expect_bytes));
    EXPECT_EQ(c64mem_ram[0xc000 + r.expect_bytes], 0);
  }
  EXPECT_NE(h::log_text().find("Unexpected end of tape: file may be truncated."), std::string::npos);
  EXPECT_NE(h::log_text().find("Kernal command c not supported."), std::string::npos);
  // A load running up to the end of memory stops at $FFFF.
  ASSERT_EQ(tape_attach_immediate(1, full.c_str()), 0);
  tape_header_trap();
  c64mem_ram[0xc1] = 0x00;
  c64mem_ram[0xc2] = 0xff;
  c64mem_ram[0xae] = 0x2c;
  c64mem_ram[0xaf] = 0x00;
  maincpu_regs.x = 0x0e;
  EXPECT_EQ(tape_load_data_trap(), 1);
  EXPECT_EQ(ram(0xff00, 256), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 256));
}

// Attach and detach: a TAP goes into the deck and takes the traps away, a T64 or an
// empty slot has them; a file of neither kind leaves what was attached. Events are
// recorded for attach and detach, none for detaching an empty slot.
TEST(TapeFrontEnd, AttachDetachAndTraps) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  EXPECT_TRUE(trap_installed_at(0xf72f));
  EXPECT_TRUE(trap_installed_at(0xf8a1));
  EXPECT_EQ(tape_detach_immediate(1), 0);
  EXPECT_EQ(tape_detach_immediate(2), -1);
  tap_builder_t b;
  b.pulses(0x30, 100);
  const std::string tap = scratch_file("a.tap", b.file());
  const std::string t64 = scratch_file("a.t64", okra_test::t64_archive({{"X", 0x0801, {1}}}));
  ASSERT_EQ(tape_attach_immediate(1, tap.c_str()), 0);
  EXPECT_TRUE(tape_is_tap_attached());
  EXPECT_FALSE(trap_installed_at(0xf72f));
  EXPECT_FALSE(trap_installed_at(0xf8a1));
  ASSERT_EQ(tape_attach_immediate(1, t64.c_str()), 0);
  EXPECT_FALSE(tape_is_tap_attached());
  EXPECT_TRUE(trap_installed_at(0xf72f));
  EXPECT_STREQ(tape_attached_file_name(), t64.c_str());
  const std::string junk = scratch_file("junk", std::string(50, 'j'));
  EXPECT_EQ(tape_attach_immediate(1, junk.c_str()), -1);
  EXPECT_STREQ(tape_attached_file_name(), t64.c_str());
  EXPECT_EQ(tape_attach_immediate(2, t64.c_str()), -1);
  EXPECT_EQ(tape_attach_immediate(1, ""), -1);
  EXPECT_EQ(tape_apply_event(1, nullptr), 0);
  EXPECT_EQ(tape_attached_file_name(), nullptr);
  EXPECT_EQ(tape_apply_event(1, tap.c_str()), 0);
  EXPECT_TRUE(tape_is_tap_attached());
  EXPECT_EQ(tape_detach_unit(1), 0);
  EXPECT_TRUE(trap_installed_at(0xf72f));
  const std::string log = h::log_text();
  EXPECT_NE(log.find("TAP image version: 1, system: 0."), std::string::npos);
  EXPECT_NE(log.find("Cannot open file `" + junk + "'"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// With the real ROMs

// LOAD from a T64 archive of four files through the traps: each loads byte-exact to its
// own address, in order, and the fifth LOAD finds the first again.
TEST(TapeWithRoms, LoadEachFileOfAT64ThroughTheTraps) {
  OKRA_REQUIRE_C64_ROMS();
  boot_real_machine();
  const std::vector<t64_file_t> files = {
      {"ONE", 0x2000, okra_test::pattern_bytes(1000, 1)},
      {"TWO", 0x3000, okra_test::pattern_bytes(77, 2)},
      {"THREE", 0x4000, okra_test::pattern_bytes(5000, 3)},
      {"FOUR", 0xc000, okra_test::pattern_bytes(4096, 4)},
  };
  const std::string t64 = scratch_file("four.t64", okra_test::t64_archive(files));
  ASSERT_EQ(tape_attach_immediate(1, t64.c_str()), 0);
  for (int i = 0; i < 5; i++) {
    const t64_file_t &f = files[i % 4];
    SCOPED_TRACE(f.name);
    std::fill(c64mem_ram + f.start, c64mem_ram + f.start + f.bytes.size(), 0);
    forget_screen();
    type("LOAD\r");
    ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 30.0)) << h::screen_text();
    EXPECT_TRUE(h::screen_has("FOUND " + f.name)) << h::screen_text();
    EXPECT_EQ(ram(f.start, f.bytes.size()), f.bytes);
  }
}

// Traps off, a TAP made by our encoder of the CBM format: the Kernal's own loader reads
// the pulses from CIA1 FLAG and the program arrives byte-exact.
TEST(TapeWithRoms, KernalLoadsATapFromFlagEdges) {
  OKRA_REQUIRE_C64_ROMS();
  boot_real_machine();
  ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
  const std::vector<uint8_t> bytes = okra_test::pattern_bytes(600, 11);
  tap_builder_t b;
  b.pulses(okra_test::tap_short, 100);
  b.cbm_program("OTHER", 0x5000, {0x20, 0x21, 0x22}, 3, 27136, 5376);
  b.cbm_program("PULSES", 0x3000, bytes, 3, 27136, 5376);
  const std::string tap = scratch_file("load.tap", b.file());
  ASSERT_EQ(tape_attach_immediate(1, tap.c_str()), 0);
  forget_screen();
  type("LOAD\"PULSES\"\r");
  ASSERT_TRUE(run_until([] { return h::screen_has("PRESS PLAY ON TAPE"); }, 5.0)) << h::screen_text();
  datasette_command(DATASETTE_CONTROL_START);
  ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 200.0)) << h::screen_text();
  EXPECT_TRUE(h::screen_has("FOUND OTHER")) << h::screen_text();
  EXPECT_TRUE(h::screen_has("FOUND PULSES")) << h::screen_text();
  EXPECT_EQ(ram(0x3000, bytes.size()), bytes);
  EXPECT_EQ(ram(0x5000, 3), std::vector<uint8_t>(3, 0));
  EXPECT_EQ(c64mem_ram[0x90] & 0x10, 0) << "read error";
}

// A BASIC program SAVEd by the Kernal onto a new TAP through the deck's recording: the
// pulses hold the header twice and the data twice, and the program LOADs back byte-exact
// after NEW and a rewind.
TEST(TapeWithRoms, KernalSaveRecordsAndLoadsBack) {
  OKRA_REQUIRE_C64_ROMS();
  boot_real_machine();
  ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
  const std::string tap = okra_test::scratch_path("saved.tap");
  ASSERT_EQ(tap_create(tap.c_str()), 0);
  ASSERT_EQ(tape_attach_immediate(1, tap.c_str()), 0);
  type("10 PRINT \"HELLO FROM TAPE\"\r");
  type("20 FOR I=1 TO 10:A$=A$+\"X\":NEXT\r");
  const uint16_t end = static_cast<uint16_t>(c64mem_ram[0x2d] | c64mem_ram[0x2e] << 8);
  const std::vector<uint8_t> program = ram(0x0801, end - 0x0801);
  ASSERT_GT(program.size(), 20u);
  forget_screen();
  type("SAVE\"MY PROGRAM\"\r");
  ASSERT_TRUE(run_until([] { return h::screen_has("PRESS RECORD & PLAY ON TAPE"); }, 5.0)) << h::screen_text();
  datasette_command(DATASETTE_CONTROL_RECORD);
  ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 60.0)) << h::screen_text();
  datasette_command(DATASETTE_CONTROL_STOP);
  h::run_seconds(0.5);  // the Kernal sees the keys released

  // The recording, read without the image reader.
  tape_image_handle_t *slot = tape_slot();
  std::fflush(slot->tap->fd);
  std::string file = okra_test::read_file(tap);
  file.resize(20 + static_cast<size_t>(slot->tap->data_size));
  const std::vector<okra_test::cbm_block_copy_t> blocks = okra_test::cbm_block_copies(file);
  ASSERT_EQ(blocks.size(), 4u);
  const std::vector<uint8_t> header = blocks[0].bytes;
  ASSERT_EQ(header.size(), 193u);
  EXPECT_EQ(header[0], 1);
  EXPECT_EQ(header[1] | header[2] << 8, 0x0801);
  EXPECT_EQ(header[3] | header[4] << 8, end);
  EXPECT_EQ(std::string(header.begin() + 5, header.begin() + 21), "MY PROGRAM      ");
  EXPECT_TRUE(blocks[0].first);
  EXPECT_FALSE(blocks[1].first);
  EXPECT_EQ(blocks[1].bytes, header);
  std::vector<uint8_t> data = program;
  uint8_t x = 0;
  for (uint8_t v : program) x ^= v;
  data.push_back(x);
  EXPECT_TRUE(blocks[2].first);
  EXPECT_EQ(blocks[2].bytes, data);
  EXPECT_EQ(blocks[3].bytes, data);

  // The image reader lists it and decodes the same program.
  tape_image_handle_t *copy = tape_image_new(tap.c_str(), 1);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(tape_image_seek_next(copy, 0), 0);
  EXPECT_EQ(tape_image_current_file(copy)->end_addr, end);
  std::vector<uint8_t> decoded(program.size() + 10);
  EXPECT_EQ(tape_image_read(copy, decoded.data(), static_cast<int>(decoded.size())), static_cast<int>(program.size()));
  decoded.resize(program.size());
  EXPECT_EQ(decoded, program);
  tape_image_destroy(copy);

  // Back to the start, and LOAD.
  datasette_command(DATASETTE_CONTROL_REWIND);
  ASSERT_TRUE(run_until([&] { return slot->tap->mode == DATASETTE_MODE_STOP; }, 60.0));
  EXPECT_EQ(slot->tap->tape_position, 0);
  type("NEW\r");
  forget_screen();
  type("LOAD\r");
  ASSERT_TRUE(run_until([] { return h::screen_has("PRESS PLAY ON TAPE"); }, 5.0)) << h::screen_text();
  datasette_command(DATASETTE_CONTROL_START);
  ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 60.0)) << h::screen_text();
  EXPECT_TRUE(h::screen_has("FOUND MY PROGRAM")) << h::screen_text();
  EXPECT_EQ(ram(0x0801, program.size()), program);
  forget_screen();
  type("RUN\r");
  EXPECT_TRUE(run_until([] { return h::screen_has("HELLO FROM TAPE"); }, 3.0)) << h::screen_text();
}
