// Host input on the running machine with the real ROMs: typed text, keymapped host keys,
// a joystick and RESTORE as BASIC and the Kernal see them.
#include <gtest/gtest.h>

#include <string>

#include "c64/c64cia1.hpp"
#include "c64_machine_harness.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "c64/joystick.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/keyboard.hpp"
#include "video/vicii.hpp"

namespace {

namespace h = c64_harness;

const std::string c64_roms = okra_test::c64_rom_dir();


// The screen line (0-24) as screen codes turned back into text.
std::string line(int row) { return h::screen_text().substr(static_cast<size_t>(row) * 41, 40); }

// The first line starting with the text, or -1.
int find_line(const std::string &text) {
  for (int row = 0; row < 25; row++)
    if (line(row).compare(0, text.size(), text) == 0) return row;
  return -1;
}

// Runs in tenths of a second until a line starts with the text; false when time is up.
bool run_until_line(const std::string &text, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 10); i++) {
    if (find_line(text) >= 0) return true;
    h::run_seconds(0.1);
  }
  return find_line(text) >= 0;
}

// The per-frame chores of the platform's frame end that typing needs (the speed control
// also paces to real time, which a test does not want), then the machine's frame hook.
int frame_end(canvas_t *, int) {
  keybuf_flush();
  c64_frame_hook();
  return 0;
}

class InputE2E : public testing::Test {
 protected:
  // The machine booted to READY with the keyboard and joystick started as start-up does;
  // keymaps searched in the scratch directory after the ROMs.
  void boot(const std::string &keymap_text = "") {
    if (!keymap_text.empty()) {
      ASSERT_TRUE(okra_test::write_file(okra_test::scratch_dir() + "/e2e.okb", keymap_text));
    }
    ASSERT_EQ(h::start(c64_roms), 0);
    vicii_set_frame_hook(frame_end);
    ASSERT_EQ(resource_assign_string("Directory", (c64_roms + ";" + okra_test::scratch_dir()).c_str()), 0);
    ASSERT_EQ(resource_assign_string("KeymapPosFile", "e2e.okb"), 0);
    keyboard_init();
    joystick_init();
    ASSERT_TRUE(run_until_line("READY.", 5)) << h::screen_text();
  }
  void tap(int key) {
    keyboard_press_keysym(key);
    h::run_seconds(0.1);
    keyboard_release_keysym(key);
    h::run_seconds(0.1);
  }
};

TEST_F(InputE2E, KeybufOptionTypesIntoBasic) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(keybuf_options_register(), 0);
  const char *words[] = {"okra", "-keybuf", "PRINT 2+2\\0d"};
  char *argv[3];
  for (int i = 0; i < 3; i++) argv[i] = const_cast<char *>(words[i]);
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  boot();
  ASSERT_TRUE(run_until_line(" 4 ", 3)) << h::screen_text();
  const int row = find_line("PRINT 2+2");
  ASSERT_GE(row, 0) << h::screen_text();
  EXPECT_EQ(find_line(" 4 "), row + 1) << h::screen_text();
}

TEST_F(InputE2E, KeymappedHostKeyPressesItsMatrixPosition) {
  OKRA_REQUIRE_C64_ROMS();
  boot("!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n30 1 2 8\n48 3 4 8\n28 0 1 8\n");
  keyboard_press_keysym(30);
  h::run_cycles(16384);
  EXPECT_EQ(keyboard_rows[1], 1 << 2);
  EXPECT_EQ(keyboard_columns[2], 1 << 1);
  // As the CIA1 shows it: row 1 selected on port A, column 2 low on port B.
  c64mem_store_byte(0xdc00, 0xfd);
  EXPECT_EQ(c64mem_read_byte(0xdc01), 0xfb);
  c64mem_store_byte(0xdc00, 0xfe);
  EXPECT_EQ(c64mem_read_byte(0xdc01), 0xff);
  c64mem_store_byte(0xdc00, 0x7f);
  h::run_seconds(0.05);
  keyboard_release_keysym(30);
  h::run_seconds(0.1);
  // A, B, RETURN: BASIC answers the line "AB" with a syntax error.
  tap(48);
  tap(28);
  ASSERT_TRUE(run_until_line("?SYNTAX  ERROR", 2)) << h::screen_text();
  EXPECT_EQ(find_line("AB "), find_line("?SYNTAX  ERROR") - 2) << h::screen_text();
}

TEST_F(InputE2E, JoystickFireReachesCia1) {
  OKRA_REQUIRE_C64_ROMS();
  boot();
  ASSERT_EQ(keybuf_feed("PRINT PEEK(56320)\r"), 0);
  ASSERT_TRUE(run_until_line(" 127 ", 2)) << h::screen_text();
  joystick_port_set(2, JOYSTICK_FIRE);
  h::run_cycles(16384);
  EXPECT_EQ(joystick_port_state[2], JOYSTICK_FIRE);
  ASSERT_EQ(keybuf_feed("PRINT PEEK(56320)\r"), 0);
  ASSERT_TRUE(run_until_line(" 111 ", 2)) << h::screen_text();
}

TEST_F(InputE2E, RunStopRestoreRestartsBasic) {
  OKRA_REQUIRE_C64_ROMS();
  boot("!CLEAR\n!LSHIFT 1 7\n!RSHIFT 6 4\n1 7 7 8\n104 -3 0\n");
  ASSERT_EQ(keybuf_feed("PRINT 7"), 0);
  ASSERT_TRUE(run_until_line("PRINT 7", 1)) << h::screen_text();
  // RESTORE alone only interrupts: the screen stays.
  keyboard_press_keysym(104);
  EXPECT_TRUE(maincpu_interrupts->pending & INTERRUPT_FLAG_NMI);
  h::run_seconds(0.1);
  keyboard_release_keysym(104);
  h::run_seconds(0.2);
  EXPECT_GE(find_line("PRINT 7"), 0) << h::screen_text();
  // With RUN/STOP held, the Kernal's NMI routine restarts BASIC on a cleared screen.
  keyboard_press_keysym(1);
  h::run_seconds(0.1);
  tap(104);
  keyboard_release_keysym(1);
  h::run_seconds(0.5);
  EXPECT_EQ(find_line("PRINT 7"), -1) << h::screen_text();
  EXPECT_EQ(find_line("READY."), 1) << h::screen_text();
}

}  // namespace
