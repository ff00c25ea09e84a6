// The tape rows of "Attach Images" and "Detach Images" and "Datasette Settings", driven by
// scripted keys on the machine with the real ROMs.
#include <unistd.h>

#include <string>

#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "storage/autostart.hpp"
#include "storage/tape/tape.hpp"
#include "support/menu_support.hpp"
#include "support/storage_machine.hpp"
#include "support/tape_support.hpp"

namespace {

using okra_test::menu_default_label;
using okra_test::menu_from;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;
namespace h = c64_harness;

// The fixture boots the storage machine and makes a scratch directory the current one, so that
// short names typed in the file selector find the images written there. Tests drive the attach,
// detach and deck menus, then check the attached tape, the settings or the machine's memory. The
// old directory is restored before the base class tears down.
class TapeMenus : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    boot();
    dir = okra_test::scratch_dir();
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    tui_script_start({});
    attach = menu_from(menu_attach_tape_items, "Attach Images");
  }
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    // cwd is still empty if SetUp stopped before getcwd, and then there is no directory to go back
    // to.
    if (cwd[0]) {
      ASSERT_EQ(chdir(cwd), 0);
    }
    StorageMachine::TearDown();
  }
  // A T64 with two BASIC programs: 10 POKE 49152,1 and 10 POKE 49152,2.
  std::string tape() {
    // Only the digit differs between the two programs, so the value left in memory tells which one
    // ran.
    auto program = [](uint8_t digit) {
      return std::vector<uint8_t>{0x0e, 0x08, 0x0a, 0x00, 0x97, 0x34, 0x39, 0x31, 0x35,
                                  0x32, 0x2c, digit, 0x00, 0x00, 0x00};
    };
    const std::string p = dir + "/songs.t64";
    // EXPECT is used because ASSERT cannot return from a function that yields a string.
    EXPECT_TRUE(okra_test::write_file(
        p, okra_test::t64_archive({{"ONE", 0x0801, program('1')}, {"TWO", 0x0801, program('2')}})));
    return p;
  }
  std::string dir;
  char cwd[4096] = "";
  tui_menu_t *attach = nullptr;
};

TEST_F(TapeMenus, AttachDetachAndAFailure) {
  const std::string t64 = tape();
  EXPECT_EQ(menu_value(attach, "Tape:"), "(none)");
  tui_script_start({'t'});
  // The name is typed without .t64, and Return attaches the image instead of starting it.
  tui_script_type("songs\r");
  tui_script().keys.push_back(TUI_KEY_ESC);
  EXPECT_EQ(tui_menu_loop(attach, 0), 0);
  EXPECT_TRUE(script_saw("Attach a tape image")) << script_screens();
  // This one must be an ASSERT: the next line builds a string from the pointer, which may not be
  // null.
  ASSERT_NE(tape_attached_file_name(), nullptr);
  EXPECT_EQ(std::string(tape_attached_file_name()), t64);
  EXPECT_EQ(menu_value(attach, "Tape:"), t64);
  // Choosing the tape in the deck again leaves it alone.
  tui_script_start({'t', TUI_KEY_ENTER, TUI_KEY_ESC});
  tui_menu_loop(attach, 0);
  EXPECT_EQ(std::string(tape_attached_file_name()), t64);

  // The file ends right after these twelve characters, so it is refused as a tape image.
  ASSERT_TRUE(okra_test::write_file(dir + "/bad.tap", "C64-TAPE-RAW"));
  tui_script_start({'t'});
  // The space after Return answers the error message, leaving the Esc for the menu.
  tui_script_type("bad\r ");
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(attach, 0);
  EXPECT_TRUE(script_saw("Invalid tape image.")) << script_screens();

  tui_menu_t *detach = menu_from(menu_detach_tape_items, "Detach Images");
  tui_script_start({'t', TUI_KEY_ESC});
  tui_menu_loop(detach, 0);
  EXPECT_EQ(tape_attached_file_name(), nullptr);
  EXPECT_EQ(menu_value(detach, "Tape:"), "(none)");
}

TEST_F(TapeMenus, AProgramPickedOnTheTapeIsAutostarted) {
  tape();
  tui_script_start({'t'});
  // A space in place of Return lists the image's programs; Down then moves from ONE to TWO.
  tui_script_type("songs ");
  tui_script().keys.push_back(TUI_KEY_DOWN);
  tui_script().keys.push_back(TUI_KEY_ENTER);
  // A result of 1 leaves the menus for the emulation, while closing with Esc gives 0.
  EXPECT_EQ(tui_menu_loop(attach, 0), 1) << script_screens();
  // The wait is bounded at 300 steps of 0.1, or 30 seconds of machine time.
  for (int i = 0; i < 300 && autostart_state() != AUTOSTART_DONE; i++) h::run_seconds(0.1);
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE) << h::screen_text();
  h::run_seconds(0.5);
  // 49152 is 0xc000. A 2 there proves that TWO ran; ONE would have left 1.
  EXPECT_EQ(c64mem_ram[0xc000], 2) << h::screen_text();
}

TEST_F(TapeMenus, DatasetteSettingsAreTheDeckSettings) {
  tui_menu_t *deck = menu_from(menu_datasette_settings_items, "Datasette Settings");
  EXPECT_EQ(menu_value(deck, "Reset Datasette with CPU:"), "On");
  EXPECT_EQ(menu_value(deck, "Cycles delay each trigger:"), "1");
  // The number is padded to eight places, hence three spaces before 20000 and two before 100000.
  EXPECT_EQ(menu_value(deck, "A zero in the tap is:"), "   20000");
  tui_menu_t *gap = okra_test::menu_item(deck, "A zero in the tap is:")->submenu;
  tui_menu_refresh(deck);
  EXPECT_EQ(menu_default_label(gap), "5:  20000 cycles");
  // r flips the reset; d 7 and z 7 pick in the submenus, which close.
  tui_script_start({'r', 'd', '7', 'z', '7', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(deck, 0), 0);
  int value = 0;
  ASSERT_EQ(resource_read_int("DatasetteResetWithCPU", &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(resource_read_int("DatasetteSpeedTuning", &value), 0);
  // The same key 7 means different things: here it is the stored value itself, but for the gap it
  // picks the entry worth 100000 cycles.
  EXPECT_EQ(value, 7);
  ASSERT_EQ(resource_read_int("DatasetteZeroGapDelay", &value), 0);
  EXPECT_EQ(value, 100000);
  EXPECT_EQ(menu_value(deck, "A zero in the tap is:"), "  100000");
  EXPECT_EQ(menu_default_label(gap), "7: 100000 cycles");
}

}  // namespace
