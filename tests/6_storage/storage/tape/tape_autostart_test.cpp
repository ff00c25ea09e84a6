#include "storage/tape/tape_autostart.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/lib.hpp"
#include "c64/c64mem.hpp"
#include "storage/tape/datasette.hpp"
#include "storage/autostart.hpp"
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

namespace {

// 10 PRINT"TAPE OK", tokenised at $0801.
std::vector<uint8_t> basic_program() {
  return {0x10, 0x08, 0x0a, 0x00, 0x99, '"', 'T', 'A', 'P', 'E', ' ', 'O', 'K', '"', 0x00, 0x00, 0x00};
}

bool run_until_screen(const std::string &text, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 10); i++) {
    if (h::screen_has(text)) return true;
    h::run_seconds(0.1);
  }
  return h::screen_has(text);
}

}  // namespace

// With the real ROMs, a TAP autostarts: LOAD once BASIC is ready, PLAY at the Kernal's
// prompt, the Kernal's loader reading the deck's pulses, then RUN; a T64 goes through
// the traps without the prompt. With load-only, nothing runs.
TEST(TapeAutostartWithRoms, TapAndT64LoadAndRun) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  h::run_seconds(3.5);
  okra_test::tap_builder_t b;
  b.cbm_program("HELLO", 0x0801, basic_program(), 1, 27136, 5376);
  const std::string tap = scratch_file("auto.tap", b.file());
  ASSERT_EQ(autostart_detect_and_run(tap.c_str(), nullptr, 0, 0), 0);
  EXPECT_TRUE(run_until_screen("PRESS PLAY ON TAPE", 10.0)) << h::screen_text();
  EXPECT_TRUE(run_until_screen("TAPE OK", 60.0)) << h::screen_text();
  EXPECT_EQ(autostart_state(), AUTOSTART_DONE);
  const std::string log = h::log_text();
  EXPECT_NE(log.find("recognized as tape image."), std::string::npos);
  EXPECT_NE(log.find("Starting program."), std::string::npos);

  const std::string t64 = scratch_file("auto.t64", okra_test::t64_archive({{"HELLO", 0x0801, basic_program()}}));
  ASSERT_EQ(autostart_tape_image(t64.c_str(), nullptr, 0, 1), 0);
  for (int i = 0; i < 100 && autostart_state() != AUTOSTART_DONE; i++) h::run_seconds(0.1);
  EXPECT_EQ(autostart_state(), AUTOSTART_DONE);
  EXPECT_FALSE(h::screen_has("PRESS PLAY ON TAPE")) << h::screen_text();
  EXPECT_FALSE(h::screen_has("TAPE OK")) << h::screen_text();
  EXPECT_EQ(std::vector<uint8_t>(c64mem_ram + 0x0801, c64mem_ram + 0x0801 + 17), basic_program());
  EXPECT_NE(h::log_text().find("Program loaded."), std::string::npos);
}
