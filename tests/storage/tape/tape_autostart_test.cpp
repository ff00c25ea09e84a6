#include "storage/tape/tape_autostart.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/lib.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/tape/tape.hpp"
#include "support/tape_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace {

namespace h = c64_harness;

std::string scratch_file(const std::string &name, const std::string &bytes) {
  const std::string path = okra_test::scratch_path(name);
  okra_test::write_file(path, bytes);
  return path;
}

std::string taken(char *s) {
  std::string out = s ? s : "(none)";
  mem_free(s);
  return out;
}

}  // namespace

// A T64: the program named, or the index-th file in use by its name, or a plain LOAD; the
// traps serve it, so no PLAY is needed. An index past the last file fails.
TEST(TapeAutostart, T64NamesItsFile) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "tape_autostart_test_idle.prg"), 0);
  const std::string t64 = scratch_file(
      "a.t64", okra_test::t64_archive({{"ONE", 0x0801, {1}}, {"GONE", 0x0801, {2}, 0}, {"TWO", 0x0801, {3}}}));
  char *name = nullptr;
  ASSERT_EQ(tape_autostart_attach(t64.c_str(), nullptr, 0, &name), 0);
  EXPECT_EQ(taken(name), "(none)");
  EXPECT_EQ(tape_autostart_needs_play(), 0);
  ASSERT_EQ(tape_autostart_attach(t64.c_str(), nullptr, 2, &name), 0);
  EXPECT_EQ(taken(name), "TWO");
  EXPECT_EQ(tape_slot()->t64->current_file, -1);
  ASSERT_EQ(tape_autostart_attach(t64.c_str(), "ONE", 0, &name), 0);
  EXPECT_EQ(taken(name), "ONE");
  EXPECT_EQ(tape_autostart_attach(t64.c_str(), nullptr, 3, &name), -1);
  EXPECT_EQ(tape_autostart_attach(okra_test::scratch_path("missing").c_str(), nullptr, 0, &name), -1);
  EXPECT_EQ(taken(tape_autostart_load_text(nullptr)), "LOAD\r");
  EXPECT_EQ(taken(tape_autostart_load_text("TWO")), "LOAD\"TWO\"\r");
}

// A TAP: rewound for index 0; placed at the index-th file's leader for a plain LOAD, and
// the deck reset that autostart asks for leaves it there. PLAY starts the deck.
TEST(TapeAutostart, TapIsPlacedAtItsFile) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "tape_autostart_test_idle.prg"), 0);
  okra_test::tap_builder_t b;
  b.cbm_program("FIRST", 0x0801, {1, 2}).cbm_program("SECOND", 0x0801, {3, 4});
  const std::string tap = scratch_file("a.tap", b.file());
  char *name = nullptr;
  ASSERT_EQ(tape_autostart_attach(tap.c_str(), "PROG", 0, &name), 0);
  EXPECT_EQ(taken(name), "PROG");
  EXPECT_EQ(tape_slot()->tap->tape_position, 0);
  EXPECT_EQ(tape_autostart_needs_play(), 1);
  ASSERT_EQ(tape_autostart_attach(tap.c_str(), "PROG", 2, &name), 0);
  EXPECT_EQ(taken(name), "(none)");
  const int32_t second = tape_slot()->tap->tape_position;
  EXPECT_GT(second, 0);
  datasette_reset_by_autostart = [] { return 1; };
  datasette_machine_reset();
  EXPECT_EQ(tape_slot()->tap->tape_position, second);
  tape_autostart_press_play();
  EXPECT_EQ(tape_slot()->tap->mode, DATASETTE_MODE_PLAY);
  EXPECT_EQ(tape_autostart_attach(tap.c_str(), nullptr, 3, &name), -1);
}
