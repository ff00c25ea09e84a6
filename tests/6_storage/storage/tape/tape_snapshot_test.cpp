/*
 * Writes the state of the emulated tape deck to snapshot files, reads it back and compares results
 * byte for byte. Tests share one tape slot, so the order of attaching, writing, detaching and
 * reading decides what a read finds there. Small wrappers turn the tape's module writer and reader
 * into whole-file operations, and damaged input is made by patching bytes of a good snapshot. The
 * last test runs its own program a second time as a child process, passing paths through
 * environment variables and taking the loaded bytes back in a file.
 */
#include "storage/tape/tape_snapshot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "support/snapshot_support.hpp"
#include "support/tape_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

namespace h = c64_harness;
using okra_test::tap_builder_t;

std::string scratch_file(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

// Tests the condition before each step of 0.1 seconds and once more after the last, so a condition
// already true costs no machine time. With 5.0 seconds that is at most 50 steps and 51 checks.
bool run_until(const std::function<bool()> &done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 10); i++) {
    if (done()) return true;
    h::run_seconds(0.1);
  }
  return done();
}

// With save_images 1 a TAP's file contents go into the snapshot; with 0 just the state is written,
// and a reader depends on the tape that is attached.
int write_tape(const std::string &path, int save_images) {
  return okra_test::snapshot_write(path, [=](snapshot_file_t *s) { return tape_snapshot_write(s, save_images); });
}

int read_tape(const std::string &path) { return okra_test::snapshot_read(path, tape_snapshot_read); }

// The machine past its first reset (which would stop and rewind the deck).
void start_idle() {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "tape_snapshot_test_idle.prg"), 0);
  // Lets the pending reset run now; if it came after a tape was started, it would undo the
  // position and mode the tests save.
  h::run_cycles(100);
}

// A tape in the deck, playing, some way in.
tap_image_t *playing_tape() {
  tap_builder_t b;
  b.cbm_program("SNAP", 0x2000, okra_test::pattern_bytes(300, 6));
  const std::string tap = scratch_file("snap.tap", b.file());
  // EXPECT is used because ASSERT cannot be used in a function that returns a value; callers that
  // need the tape test the pointer themselves. The image belongs to the slot, so the pointer must
  // not be used after a detach or another attach.
  EXPECT_EQ(tape_attach_immediate(1, tap.c_str()), 0);
  datasette_apply_command(DATASETTE_CONTROL_START);
  datasette_motor_line(1);
  h::run_cycles(500000);
  return tape_slot()->tap;
}

std::string program_path() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives an empty path, which makes the later child command fail.
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

// Nothing attached: no module. A T64 with the images flag: "TAPE" (type 0) and "DATASETTE".
// A TAP with it: "TAPIMAGE" holding the whole file, then the two others.
TEST(TapeSnapshot, ModulesWritten) {
  start_idle();
  const std::string path = okra_test::scratch_path("t.snap");
  ASSERT_EQ(write_tape(path, 1), 0);
  std::string file = okra_test::read_file(path);
  // The file ends where the first module would begin, so it holds nothing but the snapshot header.
  EXPECT_EQ(file.size(), okra_test::snapshot_first_module);

  const std::string t64 = scratch_file("a.t64", okra_test::t64_archive({{"X", 0x0801, {1}}}));
  ASSERT_EQ(tape_attach_immediate(1, t64.c_str()), 0);
  ASSERT_EQ(write_tape(path, 1), 0);
  file = okra_test::read_file(path);
  EXPECT_EQ(okra_test::snapshot_module_offset(file, "TAPIMAGE"), std::string::npos);
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "TAPE")), "01 00");
  EXPECT_NE(okra_test::snapshot_module_offset(file, "DATASETTE"), std::string::npos);

  tap_image_t *t = playing_tape();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(write_tape(path, 1), 0);
  file = okra_test::read_file(path);
  const std::string image = okra_test::read_file(okra_test::scratch_path("snap.tap"));
  // The module's data is a 4-byte length followed by the TAP file's bytes, its header included.
  std::vector<uint8_t> expect_image = okra_test::module_bytes_t().dword(static_cast<uint32_t>(image.size())).bytes;
  expect_image.insert(expect_image.end(), image.begin(), image.end());
  EXPECT_EQ(okra_test::snapshot_module_data(file, "TAPIMAGE"), expect_image);
  // The layout comes to 40 bytes: type at 1, data size at 2, position at 8, data offset at 12,
  // deck mode at 28. The damage table in the next test relies on these offsets. No cycles run
  // between the write and this point, so the live fields still equal the saved ones.
  const std::vector<uint8_t> expect_tape = okra_test::module_bytes_t()
                                               .byte(0)
                                               .byte(1)
                                               .dword(static_cast<uint32_t>(t->data_size))
                                               .byte(1)
                                               .byte(0)
                                               .dword(static_cast<uint32_t>(t->tape_position))
                                               .dword(20)
                                               .dword(static_cast<uint32_t>(t->counter_position))
                                               .dword(static_cast<uint32_t>(t->tape_length))
                                               .dword(static_cast<uint32_t>(t->counter))
                                               .dword(1)
                                               .dword(0)
                                               .dword(0)
                                               .bytes;
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(file, "TAPE")), okra_test::to_hex(expect_tape));
  ASSERT_EQ(write_tape(path, 0), 0);
  EXPECT_EQ(okra_test::snapshot_module_offset(okra_test::read_file(path), "TAPIMAGE"), std::string::npos);
}

// Read back with the image: a temporary copy is attached at the saved position, counter and
// mode, and a second write gives the same bytes; the copy goes when the slot lets go of it.
// Damaged modules are refused with the slot and the deck as they were.
TEST(TapeSnapshot, RoundTripAndDamagedModules) {
  start_idle();
  tap_image_t *t = playing_tape();
  ASSERT_NE(t, nullptr);
  // Copied now because the detach below lets go of the image t points to.
  const int32_t position = t->tape_position;
  ASSERT_GT(position, 0);
  const std::string path = okra_test::scratch_path("round.snap");
  ASSERT_EQ(write_tape(path, 1), 0);
  const std::string file = okra_test::read_file(path);
  ASSERT_EQ(tape_detach_immediate(1), 0);
  ASSERT_EQ(read_tape(path), 0);
  ASSERT_TRUE(tape_is_tap_attached());
  // Kept as a string of its own, since the name is needed after the final detach to check that the
  // file is gone.
  const std::string temp = tape_attached_file_name();
  EXPECT_NE(temp, okra_test::scratch_path("snap.tap"));
  EXPECT_EQ(tape_slot()->tap->tape_position, position);
  EXPECT_EQ(tape_slot()->tap->mode, DATASETTE_MODE_PLAY);
  const std::string again = okra_test::scratch_path("again.snap");
  ASSERT_EQ(write_tape(again, 1), 0);
  // The machine has not run since the restore, so any saved field that came back different would
  // show here.
  EXPECT_EQ(okra_test::read_file(again), file);

  struct bad_t {
    const char *label;
    const char *module;
    size_t at;  // into the module's data
    uint32_t value;
  };
  const bad_t bad[] = {
      {"TAPE: deck mode 9", "TAPE", 28, 9},
      {"TAPE: data offset 21", "TAPE", 12, 21},
      {"TAPE: position past the data", "TAPE", 8, 0x7fffffff},
      {"TAPE: type 7", "TAPE", 1, 7},
      {"TAPIMAGE: length past the module", "TAPIMAGE", 0, 0xffffffff},
      {"DATASETTE: motor 2", "DATASETTE", 0, 2},
  };
  for (const bad_t &d : bad) {
    SCOPED_TRACE(d.label);
    std::string damaged = file;
    const size_t at = okra_test::snapshot_module_offset(damaged, d.module) + okra_test::snapshot_module_header + d.at;
    // Values above 0xff replace four bytes, lowest first; smaller ones replace a single byte. Data
    // offset 21 changes the low byte of the stored 20 and leaves its upper zeros, while type 7
    // must not spill into the data size beside it.
    if (d.value > 0xff) {
      for (int i = 0; i < 4; i++) damaged[at + i] = static_cast<char>(d.value >> (8 * i));
    } else {
      damaged[at] = static_cast<char>(d.value);
    }
    const std::string p = scratch_file("bad.snap", damaged);
    EXPECT_EQ(read_tape(p), -1);
    EXPECT_STREQ(tape_attached_file_name(), temp.c_str());
    // The name alone would not reveal a half-applied read; writing the state again also exposes a
    // changed position, counter or mode.
    ASSERT_EQ(write_tape(again, 1), 0);
    EXPECT_EQ(okra_test::read_file(again), file);
  }
  // A module cut short.
  std::string cut = file;
  const size_t tape_at = okra_test::snapshot_module_offset(cut, "TAPE");
  // A TAP's state takes 40 bytes, so a size of 10 cannot hold it.
  okra_test::snapshot_set_module_size(cut, tape_at, 10);
  EXPECT_EQ(read_tape(scratch_file("cut.snap", cut)), -1);

  ASSERT_EQ(tape_detach_immediate(1), 0);
  EXPECT_FALSE(okra_test::file_exists(temp));
}

// The snapshot of a TAP without its image while a T64 is attached is refused; one without
// "TAPE" detaches the tape.
TEST(TapeSnapshot, TypeMismatchAndMissingModule) {
  start_idle();
  playing_tape();
  const std::string path = okra_test::scratch_path("noimg.snap");
  // Without the image, the snapshot records type 1 but carries no tape to attach, so the T64 put
  // in the slot next conflicts with it.
  ASSERT_EQ(write_tape(path, 0), 0);
  const std::string t64 = scratch_file("b.t64", okra_test::t64_archive({{"X", 0x0801, {1}}}));
  ASSERT_EQ(tape_attach_immediate(1, t64.c_str()), 0);
  EXPECT_EQ(read_tape(path), -1);
  EXPECT_STREQ(tape_attached_file_name(), t64.c_str());
  const std::string empty = okra_test::scratch_path("empty.snap");
  // A valid snapshot with an unrelated module: the absence of "TAPE" counts as success with an
  // empty deck, not as an error.
  ASSERT_TRUE(okra_test::snapshot_write_raw(empty, "OTHER", 1, 0, {0}));
  EXPECT_EQ(read_tape(empty), 0);
  EXPECT_EQ(tape_attached_file_name(), nullptr);
}

// The whole machine saved in the middle of a LOAD from a TAP (traps off, the Kernal reading
// FLAG edges), restored in a fresh machine (another process): it finishes the LOAD with the
// same bytes, and the temporary copy of the tape is gone once the tape is detached.
TEST(TapeSnapshot, LoadFinishesInAFreshMachine) {
  OKRA_REQUIRE_C64_ROMS();
  const char *resume = std::getenv("OKRA_TAPE_SNAPSHOT");
  const std::vector<uint8_t> bytes = okra_test::pattern_bytes(500, 21);
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 5.0));
  // Set before the two paths part, so that parent and child both load through the Kernal's own
  // pulse reading.
  ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
  // Taken in the child process alone. A failed assertion here gives a non-zero exit status, which
  // the parent checks.
  if (resume) {
    ASSERT_EQ(c64_machine_snapshot_read(resume, 0), 0);
    const std::string temp = tape_attached_file_name();
    // The restored screen has no READY. because the parent blanked it before typing LOAD, so its
    // appearance means the load has ended.
    ASSERT_TRUE(run_until([] { return h::screen_has("READY."); }, 60.0)) << h::screen_text();
    okra_test::write_file(std::getenv("OKRA_TAPE_RESULT"),
                          std::string(reinterpret_cast<const char *>(c64mem_ram + 0x3000), bytes.size()));
    ASSERT_EQ(tape_detach_immediate(1), 0);
    EXPECT_FALSE(okra_test::file_exists(temp));
    return;
  }
  tap_builder_t b;
  // Type 3 makes the Kernal load to the address in the header, 0x3000, even for a plain LOAD; type
  // 1 would be moved to the start of BASIC.
  b.cbm_program("RESUMED", 0x3000, bytes, 3, 27136, 5376);
  const std::string tap = scratch_file("resume.tap", b.file());
  ASSERT_EQ(tape_attach_immediate(1, tap.c_str()), 0);
  for (int i = 0; i < 1000; i++) c64mem_ram[0x400 + i] = 0x20;  // no READY. left on the screen
  ASSERT_EQ(keybuf_feed("LOAD\r"), 0);
  ASSERT_TRUE(run_until([] { return h::screen_has("PRESS PLAY ON TAPE"); }, 5.0)) << h::screen_text();
  datasette_command(DATASETTE_CONTROL_START);
  ASSERT_TRUE(run_until([] { return h::screen_has("LOADING"); }, 60.0)) << h::screen_text();
  h::run_seconds(2.5);
  // Guards the test's purpose: if the load were already complete, the child would have nothing
  // left to finish and the final comparison would prove little.
  ASSERT_NE(std::vector<uint8_t>(c64mem_ram + 0x3000, c64mem_ram + 0x3000 + bytes.size()), bytes);
  const std::string snap = okra_test::scratch_path("machine.snap");
  ASSERT_EQ(c64_machine_snapshot_write(snap.c_str(), 0, 1, 0), 0);
  const std::string result = okra_test::scratch_path("result.bin");
  // The filter limits the child to this same test, and the two variables tell it which snapshot to
  // resume and where to leave its 500 bytes.
  const std::string cmd = "OKRA_TAPE_SNAPSHOT='" + snap + "' OKRA_TAPE_RESULT='" + result + "' '" + program_path() +
                          "' --gtest_filter=TapeSnapshot.LoadFinishesInAFreshMachine >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string got = okra_test::read_file(result);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), bytes);
}
