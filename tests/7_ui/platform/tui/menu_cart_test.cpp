// The cartridge rows of "Attach Images", "Detach Images" and "Reset?", driven by scripted
// keys on the machine with the real ROMs.
#include <unistd.h>

#include <string>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "core/resources.hpp"
#include "platform/tui/menu_devices.hpp"
#include "support/menu_support.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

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

// Each test gets a freshly started machine and a scratch directory as its working directory, so
// the bare names typed in the menus resolve to files the test wrote there.
class CartMenus : public ::testing::Test {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
    dir = okra_test::scratch_dir();
    // The old directory must be read before the change, since TearDown returns to it.
    ASSERT_EQ(getcwd(cwd, sizeof cwd), cwd);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    tui_script_start({});
    attach = menu_from(menu_attach_cart_items, "Attach Images");
  }
  void TearDown() override {
    // The key source is global, so the keyboard goes back in before another test can read leftover
    // script keys.
    tui_key_source = tui_key_source_keyboard;
    // If SetUp stopped before getcwd, cwd is still the empty string and there is no directory to
    // return to.
    if (cwd[0]) {
      ASSERT_EQ(chdir(cwd), 0);
    }
  }
  std::string dir;
  char cwd[4096] = "";
  tui_menu_t *attach = nullptr;
};

TEST_F(CartMenus, GenericImageIsAttachedMadeDefaultAndDetached) {
  // An 8 KB image whose ROML the CPU then reads.
  std::string rom(8192, '\x5a');
  ASSERT_TRUE(okra_test::write_file(dir + "/game.bin", rom));
  EXPECT_EQ(menu_value(attach, "Cartridge:"), "(none)");
  // 'c' opens the cartridge row and '8' picks the 8 KB entry. The name is typed as "game" alone,
  // yet the attached image must come out as the full path with ".bin". The final Escape leaves the
  // menu, which then returns 0.
  tui_script_start({'c', '8'});
  tui_script_type("game\r");
  tui_script().keys.push_back(TUI_KEY_ESC);
  EXPECT_EQ(tui_menu_loop(attach, 0), 0);
  EXPECT_TRUE(script_saw("Attach cartridge image")) << script_screens();
  ASSERT_NE(cart_image_name(), nullptr);
  EXPECT_EQ(std::string(cart_image_name()), dir + "/game.bin");
  EXPECT_EQ(menu_value(attach, "Cartridge:"), dir + "/game.bin");
  h::run_seconds(0.1);
  // The whole image is 0x5a, so the first byte of ROML is enough to tell it from RAM.
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x5a);

  // The default: the settings okrarc saves.
  tui_script_start({'c', 'd', TUI_KEY_ESC});
  tui_menu_loop(attach, 0);
  int type = 0;
  const char *file = nullptr;
  ASSERT_EQ(resource_read_int("CartridgeType", &type), 0);
  EXPECT_EQ(type, CART_GENERIC_8KB);
  ASSERT_EQ(resource_read_string("CartridgeFile", &file), 0);
  EXPECT_EQ(std::string(file), dir + "/game.bin");

  // Not a CRT file.
  tui_script_start({'c', 'c'});
  // The signature is right but the file ends after 20 bytes, so it is refused for what follows the
  // signature. The space typed after the name answers the error message.
  ASSERT_TRUE(okra_test::write_file(dir + "/bad.crt", "C64 CARTRIDGE   junk"));
  tui_script_type("bad\r ");
  tui_script().keys.push_back(TUI_KEY_ESC);
  tui_menu_loop(attach, 0);
  EXPECT_TRUE(script_saw("Invalid cartridge image.")) << script_screens();
  // A refused image leaves the earlier cartridge attached.
  EXPECT_EQ(std::string(cart_image_name()), dir + "/game.bin");

  tui_menu_t *detach = menu_from(menu_detach_cart_items, "Detach Images");
  tui_script_start({'c', TUI_KEY_ESC});
  tui_menu_loop(detach, 0);
  EXPECT_EQ(cart_image_name(), nullptr);
  EXPECT_EQ(menu_value(detach, "Cartridge:"), "(none)");
}

// The Expert's RAM reaches a file only through its save entry: detaching leaves the CRT
// file it came from alone; the entry writes the RAM into the file chosen, the attached
// one by default. Without an Expert the entry says so.
TEST_F(CartMenus, ExpertImageIsSavedOnlyFromItsEntry) {
  tui_script_start({'c', 'x', ' ', TUI_KEY_ESC});
  tui_menu_loop(attach, 0);
  EXPECT_TRUE(script_saw("No Expert cartridge is attached.")) << script_screens();

  // The explicit lengths keep the zero bytes, at which a plain literal would end. The header adds
  // up to 16 + 10 + 6 + 32 = 64 bytes.
  std::string crt = "C64 CARTRIDGE   " + std::string("\0\0\0\x40\x01\x00\x00\x06\x01\x01", 10) + std::string(6, '\0');
  std::string name = "Expert Cartridge";
  name.resize(32, '\0');
  crt += name + std::string("CHIP\0\0\x20\x10\0\x02\0\0\x80\0\x20\0", 16) + std::string(8192, '\0');
  const std::string path = dir + "/expert.crt";
  ASSERT_TRUE(okra_test::write_file(path, crt));
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  h::run_seconds(0.1);
  // This makes the RAM differ from the file; otherwise the comparison below would pass even if
  // detaching wrote the image.
  c64mem_store_byte(0x8123, 0x5a);
  tui_menu_t *detach = menu_from(menu_detach_cart_items, "Detach Images");
  tui_script_start({'c', TUI_KEY_ESC});
  tui_menu_loop(detach, 0);
  EXPECT_TRUE(okra_test::read_file(path) == crt) << "detaching wrote the image";

  // Detaching dropped the changed RAM, so the image is loaded and altered again.
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  c64mem_store_byte(0x8123, 0x5a);
  // Enter accepts the proposed name unchanged, so the save goes to the attached file.
  tui_script_start({'c', 'x', TUI_KEY_ENTER, TUI_KEY_ESC});
  tui_menu_loop(attach, 0);
  EXPECT_TRUE(script_saw("Save Expert cartridge image")) << script_screens();
  // The data starts after the 64-byte header and the 16-byte chunk header, at 80; address 0x8123
  // lies 0x123 into the bank at 0x8000.
  crt[80 + 0x123] = 0x5a;
  EXPECT_TRUE(okra_test::read_file(path) == crt) << script_screens();
}

const char *stay(int, void *, int *, int *) { return nullptr; }

TEST_F(CartMenus, FreezeResumesAndNeverBecomesTheDefault) {
  static const tui_menu_item_def_t first[] = {
      {"_Not Really!", nullptr, stay, nullptr, 0, TUI_MENU_BEH_CLOSE, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr},
  };
  tui_menu_t *reset = menu_from(first, "Reset?");
  tui_menu_append_defs(reset, menu_reset_cart_items);
  tui_script_start({'f'});
  // No Escape is scripted: the freeze row itself closes the menu, with 1 instead of the 0 that
  // Escape gives.
  EXPECT_EQ(tui_menu_loop(reset, 0), 1);
  EXPECT_EQ(menu_default_label(reset), "Not Really!");
}

}  // namespace
