// The disk rows of "Attach Images" and "Detach Images", blank disks, the flip list and host
// directories, driven by scripted keys on the machine with the real ROMs: what the menus
// attach is what BASIC then reads from the drive. In the window: an image attached through
// the selector and a blank disk that replaces no file without asking, each listed by BASIC.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "storage/autostart.hpp"
#include "storage/fliplist.hpp"
#include "storage/serial_client.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/device_menu_window.hpp"
#include "support/menu_support.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
using okra_test::menu_from;
using okra_test::menu_value;
using okra_test::script_saw;
using okra_test::script_screens;
using okra_test::tui_script;
using okra_test::tui_script_start;
using okra_test::tui_script_type;
namespace h = c64_harness;

int image_changes = 0;
void count_change(unsigned int, const char *) { image_changes++; }

class DiskMenus : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    if (with_drives) OKRA_REQUIRE_USER_ROMS();
    boot(with_drives ? okra_test::user_rom_dir() : okra_test::c64_rom_dir());
    dir = okra_test::scratch_dir();
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    // The selector starts in the current directory while no image is attached.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    attach_hooks.image_changed = count_change;
    tui_script_start({});
    attach = menu_from(menu_attach_disk_items, "Attach Images");
  }
  void TearDown() override {
    tui_key_source = tui_key_source_keyboard;
    if (cwd[0]) {
      ASSERT_EQ(chdir(cwd), 0);
    }
    StorageMachine::TearDown();
  }
  // A D64 with three small programs, not attached.
  std::string games_disk() {
    const std::string p = dir + "/games.d64";
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), "GAMES,GD", 1541), 0);
    EXPECT_EQ(attach_disk(11, p.c_str()), 0);
    save(11, "FIRST", {0x01, 0x08, 0x00, 0x00, 0x00});
    save(11, "SECOND", {0x01, 0x08, 0x00, 0x00, 0x00});
    save(11, "THIRD", third);
    attach_detach_disk(11);
    return p;
  }
  static void save(unsigned int unit, const std::string &name, const bytes_t &data) {
    serial_client_open(unit, 1, reinterpret_cast<const uint8_t *>(name.data()), static_cast<unsigned int>(name.size()));
    for (uint8_t b : data) serial_client_write_byte(unit, 1, b);
    serial_client_close(unit, 1);
  }
  int run(std::initializer_list<int> keys, const std::string &typed = "", std::initializer_list<int> after = {}) {
    tui_script_start(keys);
    tui_script_type(typed);
    for (int k : after) tui_script().keys.push_back(k);
    return tui_menu_loop(attach, 0);
  }
  std::vector<std::string> directory_listing() {
    EXPECT_TRUE(type("LOAD\"$\",8"));
    EXPECT_TRUE(type("LIST"));
    return output();
  }

  // A one-line BASIC program: 10 POKE 49152,7.
  const bytes_t third = {0x01, 0x08, 0x0e, 0x08, 0x0a, 0x00, 0x97, 0x34, 0x39, 0x31,
                         0x35, 0x32, 0x2c, 0x37, 0x00, 0x00, 0x00};
  std::string dir;
  char cwd[4096] = "";
  tui_menu_t *attach = nullptr;
  bool with_drives = false;
};

// The drives as a user has them: the 1541's DOS along the path, true drive emulation on.
class DiskMenusWithDrives : public DiskMenus {
 protected:
  DiskMenusWithDrives() { with_drives = true; }
};

TEST_F(DiskMenus, AttachingThroughTheSelectorReachesTheDrive) {
  const std::string d64 = games_disk();
  EXPECT_EQ(menu_value(attach, "Drive #8:"), "(none)");
  // 8 opens the selector; typing picks the image, Return attaches it.
  EXPECT_EQ(run({'8'}, "games", {TUI_KEY_ENTER, TUI_KEY_ESC}), 0);
  EXPECT_TRUE(script_saw("Attach a disk image")) << script_screens();
  ASSERT_NE(attach_image_name_of_unit(8), nullptr);
  EXPECT_EQ(std::string(attach_image_name_of_unit(8)), d64);
  EXPECT_EQ(menu_value(attach, "Drive #8:"), d64);
  const std::vector<std::string> lines = directory_listing();
  ASSERT_GE(lines.size(), 4u) << h::screen_text();
  EXPECT_EQ(lines[0], "0 \"GAMES           \" GD 2A");
  EXPECT_EQ(lines[3], "1    \"THIRD\"            PRG");

  // The selector opens beside the attached image with it selected: Return on it leaves
  // the drive alone.
  const int changes = image_changes;
  EXPECT_EQ(run({'8', TUI_KEY_ENTER, TUI_KEY_ESC}), 0);
  EXPECT_EQ(image_changes, changes);
  EXPECT_EQ(std::string(attach_image_name_of_unit(8)), d64);

  // A file that is no disk image.
  ASSERT_TRUE(okra_test::write_file(dir + "/junk.d64", "not a disk"));
  EXPECT_EQ(run({'9'}, "junk", {TUI_KEY_ENTER, ' ', TUI_KEY_ESC}), 0);
  EXPECT_TRUE(script_saw("Invalid disk image.")) << script_screens();
  EXPECT_EQ(attach_image_name_of_unit(9), nullptr);
}

TEST_F(DiskMenusWithDrives, AProgramPickedInThePreviewIsAutostarted) {
  games_disk();
  // Space shows the image's listing; the third file is chosen with Return.
  EXPECT_EQ(run({'8'}, "games", {' ', TUI_KEY_DOWN, TUI_KEY_DOWN, TUI_KEY_ENTER}), 1);
  EXPECT_TRUE(script_saw("\"THIRD")) << okra_test::tui_script().screens.back();
  for (int i = 0; i < 150 && autostart_state() != AUTOSTART_DONE; i++) h::run_seconds(0.1);
  ASSERT_EQ(autostart_state(), AUTOSTART_DONE) << h::screen_text();
  h::run_seconds(0.5);
  EXPECT_EQ(c64mem_ram[0xc000], 7) << h::screen_text();
}

TEST_F(DiskMenus, BlankD81IsCreatedAttachedAndListed) {
  // b: the blank disk menu; t 8: type D81; n: name; f: name and ID; 8: create and attach.
  tui_script_start({'b', 't', '8', 'n'});
  tui_script_type("work\rf");
  tui_script_type("Work disk,wd\r8");
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(attach, 0);
  size_t size = 0;
  ASSERT_EQ(hostfs_stat((dir + "/work.d81").c_str(), &size, nullptr), 0) << script_screens();
  EXPECT_EQ(size, 819200u);
  ASSERT_NE(attach_image_name_of_unit(8), nullptr);
  EXPECT_EQ(std::string(attach_image_name_of_unit(8)), "work.d81");
  const std::vector<std::string> lines = directory_listing();
  ASSERT_GE(lines.size(), 2u) << h::screen_text();
  EXPECT_EQ(lines[0], "0 \"WORK DISK       \" WD 3D");
  EXPECT_EQ(lines[1], "3160 BLOCKS FREE.");

  // A name with an extension stays as typed whatever the type.
  tui_menu_t *blank = attach->first->next->next->next->next->next->submenu;
  ASSERT_NE(blank, nullptr);
  tui_script_start({'n'});
  for (int i = 0; i < 8; i++) tui_script().keys.push_back(TUI_KEY_DELETE);
  tui_script_type("other.d64\r");
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(blank, 0);
  EXPECT_EQ(menu_value(blank, "Disk Image Name:"), "other.d64");
  EXPECT_EQ(menu_value(blank, "Disk Image Type"), "D81");
}

TEST_F(DiskMenus, CreatingNeedsANameAndNeverReplacesWithoutAsking) {
  tui_menu_t *blank = attach->first->next->next->next->next->next->submenu;
  ASSERT_NE(blank, nullptr);
  tui_script_start({'c', ' ', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(blank, 0), 0);
  EXPECT_TRUE(script_saw("Specify a disk image name.")) << script_screens();

  // An existing file: N keeps it, Y replaces it.
  ASSERT_TRUE(okra_test::write_file(dir + "/keep.d64", "precious"));
  tui_script_start({'n'});
  tui_script_type("keep\rcn");
  tui_script().keys.push_back(TUI_KEY_ESC);
  EXPECT_EQ(tui_menu_loop(blank, 0), 0);
  EXPECT_TRUE(script_saw("The specified file already exists.  Replace?  (Y/N)")) << script_screens();
  EXPECT_EQ(okra_test::read_file(dir + "/keep.d64"), "precious");
  tui_script_start({'c', 'y'});
  EXPECT_EQ(tui_menu_loop(blank, 0), 0);
  EXPECT_EQ(okra_test::read_file(dir + "/keep.d64").size(), 174848u);

  // The image a drive holds is never replaced, whatever the answer.
  ASSERT_EQ(attach_disk(10, (dir + "/keep.d64").c_str()), 0);
  ASSERT_TRUE(type("OPEN1,10,1,\"MINE\":PRINT#1,\"X\":CLOSE1"));
  tui_script_start({'c', ' ', TUI_KEY_ESC});
  EXPECT_EQ(tui_menu_loop(blank, 0), 0);
  EXPECT_TRUE(script_saw("The disk image is attached to drive #10.")) << script_screens();
  EXPECT_FALSE(script_saw("Replace?"));
  attach_detach_disk(10);
  const std::string kept = okra_test::read_file(dir + "/keep.d64");
  EXPECT_NE(kept.find("MINE"), std::string::npos);
}

TEST_F(DiskMenus, DetachEmptiesTheUnit) {
  const std::string d64 = games_disk();
  ASSERT_EQ(attach_disk(9, d64.c_str()), 0);
  tui_menu_t *detach = menu_from(menu_detach_disk_items, "Detach Images");
  EXPECT_EQ(menu_value(detach, "Drive #9:"), d64);
  tui_script_start({'9', TUI_KEY_ESC});
  tui_menu_loop(detach, 0);
  EXPECT_EQ(attach_image_name_of_unit(9), nullptr);
  EXPECT_EQ(menu_value(detach, "Drive #9:"), "(none)");
}

TEST_F(DiskMenus, FlipListStepsThroughTheImagesItWasGiven) {
  const std::string a = dir + "/a.d64", b = dir + "/b.d64";
  ASSERT_EQ(vdrive_internal_new_image(a.c_str(), "A,AA", 1541), 0);
  ASSERT_EQ(vdrive_internal_new_image(b.c_str(), "B,BB", 1541), 0);
  tui_menu_t *flip = attach->first->next->next->next->next->next->next->submenu;
  ASSERT_NE(flip, nullptr);
  ASSERT_EQ(attach_disk(8, a.c_str()), 0);
  tui_script_start({'a'});
  tui_menu_loop(flip, 0);
  ASSERT_EQ(attach_disk(8, b.c_str()), 0);
  tui_script_start({'a'});
  tui_menu_loop(flip, 0);
  // Next resumes the emulation with the other image in the drive.
  tui_script_start({'n'});
  EXPECT_EQ(tui_menu_loop(flip, 0), 1);
  EXPECT_EQ(std::string(attach_image_name_of_unit(8)), a);
  tui_script_start({'r'});
  tui_menu_loop(flip, 0);
  tui_script_start({'p'});
  tui_menu_loop(flip, 0);
  EXPECT_EQ(std::string(attach_image_name_of_unit(8)), b);
}

TEST_F(DiskMenus, HostDirectoryOfAUnitIsTheSetting) {
  tui_menu_t *peripheral = menu_from(menu_peripheral_items, "Peripherial settings");
  tui_menu_t *unit9 = peripheral->first->next->submenu;
  ASSERT_NE(unit9, nullptr);
  EXPECT_EQ(menu_value(unit9, "Directory:"), dir + "/");
  const std::string other = dir + "/other";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // The prompt starts with the current path: End and Backspaces clear it.
  tui_script_start({'d', TUI_KEY_END});
  for (size_t i = 0; i < dir.size() + 1; i++) tui_script().keys.push_back(TUI_KEY_BACKSPACE);
  tui_script_type("  " + other + "  \r");
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(unit9, 0);
  EXPECT_TRUE(script_saw("Insert path")) << script_screens();
  const char *now = nullptr;
  ASSERT_EQ(resource_read_string("FSDevice9Dir", &now), 0);
  EXPECT_STREQ(now, other.c_str());
  EXPECT_EQ(menu_value(unit9, "Directory:"), other);

  EXPECT_EQ(menu_value(unit9, "Save P00 files:"), "On");
  tui_script_start({'s', TUI_KEY_ESC});
  tui_menu_loop(unit9, 0);
  int save = -1;
  ASSERT_EQ(resource_read_int("FSDevice9SaveP00", &save), 0);
  EXPECT_EQ(save, 0);
  EXPECT_EQ(menu_value(unit9, "Save P00 files:"), "Off");
  // A program saved to unit 9 lands in the new directory as a plain file.
  ASSERT_TRUE(type("SAVE\"HELLO\",9"));
  EXPECT_TRUE(okra_test::file_exists(other + "/hello.prg") || okra_test::file_exists(other + "/hello"))
      << h::screen_text();
}


// ---- In the window

using WindowMenus = okra_test::DeviceMenusWindow;
using okra_test::sh;

TEST_F(WindowMenus, DiskAttachedThroughTheSelectorIsListedByBasic) {
  ASSERT_EQ(vdrive_internal_new_image((dir + "/games.d64").c_str(), "GAMES,GD", 1541), 0);
  const std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("a");
  ASSERT_TRUE(wait_for_menu(window, "Autostart Drive #8", 30)) << menu_screen;
  key("8");
  ASSERT_TRUE(wait_for_menu(window, "Attach a disk image", 30)) << menu_screen;
  sh("xdotool type --delay 120 'games'");
  key("Return");
  ASSERT_TRUE(wait_for_row(window, "Drive #8:", "games.d64 #", 30)) << menu_screen;
  list_directory(window);
  EXPECT_TRUE(wait_for_text(window, "0 \"GAMES           \" GD 2A\n664 BLOCKS FREE.", 60)) << last_screen;
}

TEST_F(WindowMenus, BlankDiskReplacesNoFileWithoutAskingAndIsListed) {
  ASSERT_TRUE(okra_test::write_file(dir + "/work.d64", "precious"));
  const std::string window = open_menu();
  ASSERT_FALSE(window.empty());
  key("a");
  ASSERT_TRUE(wait_for_menu(window, "Autostart Drive #8", 30)) << menu_screen;
  key("b");
  ASSERT_TRUE(wait_for_menu(window, "Create disk and attach to drive #8", 30)) << menu_screen;
  key("n");
  ASSERT_TRUE(wait_for_menu(window, "Enter file name:", 30)) << menu_screen;
  sh("xdotool type --delay 120 'work'");
  key("Return");
  ASSERT_TRUE(wait_for_row(window, "Disk Image Name:", "work.d64 #", 30)) << menu_screen;
  key("f");
  ASSERT_TRUE(wait_for_menu(window, "Name and ID:", 30)) << menu_screen;
  sh("xdotool type --delay 120 'work,wd'");
  key("Return");
  // Create and attach to drive 8: the file exists, so the question comes first; N keeps it.
  key("8");
  ASSERT_TRUE(wait_for_menu(window, "The specified file already exists.  Replace?  (Y/N)", 30)) << menu_screen;
  key("n");
  ASSERT_TRUE(wait_for_menu(window, "Create disk and attach to drive #8", 30)) << menu_screen;
  EXPECT_EQ(okra_test::read_file(dir + "/work.d64"), "precious");
  key("8");
  ASSERT_TRUE(wait_for_menu(window, "Replace?", 30)) << menu_screen;
  key("y");
  ASSERT_TRUE(wait_for_row(window, "Drive #8:", "work.d64 #", 30)) << menu_screen;
  EXPECT_EQ(okra_test::read_file(dir + "/work.d64").size(), 174848u);
  list_directory(window);
  EXPECT_TRUE(wait_for_text(window, "0 \"WORK            \" WD 2A", 60)) << last_screen;
}

}  // namespace
