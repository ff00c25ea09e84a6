// The Expert and Magic Formel cartridges: the Expert switch, its NMI and reset takeover
// through Ultimax with the vectors in its RAM, and the RAM written only when it is saved.
#include "c64/cart/expert.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <sys/stat.h>

#include "c64/c64.hpp"
#include "c64/cart/cart.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// In position 2 the reset starts the probe from the Expert's RAM; every RESTORE press runs
// the NMI actions from it, and a read of $DE00 hands the machine back each time.
TEST(Expert, ResetAndRestoreTakeOverFromItsRam) {
  start_machine();
  const std::string path = okra_test::scratch_path("expert.crt");
  const std::string ram = ultimax_probe_bank(0xea, {R(0xde00), Q(0xe300)}, {Q(0xe300), R(0xde00)});
  ASSERT_TRUE(okra_test::write_file(path, crt_header(CART_EXPERT) + chip(0, 0x8000, ram)));
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  ASSERT_EQ(c64mem_ram[kDone], 0x5a) << "the reset did not start from the Expert's RAM";
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x00});  // the Kernal is back at $E000
  for (int press = 1; press <= 2; press++) {
    c64_restore_key_changed(1);
    c64_harness::run_cycles(20000);
    c64_restore_key_changed(0);
    c64_harness::run_cycles(20000);
    EXPECT_EQ(c64mem_ram[kNmis], press);
  }
  // Each NMI read $E300 from the Expert's RAM (Ultimax: its first action), then handed back.
  EXPECT_EQ(results(3), (std::vector<uint8_t>{0x00, 0x02, 0x02}));
  EXPECT_EQ(cart_export_game, 0);
  EXPECT_EQ(cart_export_exrom, 0);
}

// Position 1 maps the RAM as an 8 KB game for loading; what lands there stays for position 2.
TEST(Expert, ProgramPositionLoadsTheRam) {
  start_machine();
  ASSERT_EQ(cart_load_image(CART_EXPERT, nullptr), 0);
  c64_harness::run_cycles(20000);
  c64mem_store_byte(0x8123, 0x5a);
  EXPECT_EQ(c64mem_read_byte(0x8123), 0x5a);
  EXPECT_EQ(cart_roml_image[0x123], 0x5a);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 0), 0);
  EXPECT_EQ(cart_export_exrom, 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 2), 0);
  EXPECT_EQ(cart_roml_image[0x123], 0x5a);
}

// The RAM changed by the program goes into a file only when it is saved: detaching, or
// attaching another cartridge over it, leaves the CRT file it came from as it was; saving
// writes the RAM into the file chosen, and a failed save says so.
TEST(Expert, RamIsWrittenOnlyWhenSaved) {
  start_machine();
  const std::string dir = okra_test::scratch_path("images");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/expert.crt", other = dir + "/other.bin";
  const std::string original = crt_header(CART_EXPERT) + chip(0, 0x8000, fill(0));
  ASSERT_TRUE(okra_test::write_file(path, original));
  ASSERT_TRUE(okra_test::write_file(other, std::string(8192, '\x11')));
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another cartridge attached" : "detached");
    ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
    ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
    c64mem_store_byte(0x8010, 0xab);
    ASSERT_EQ(cart_roml_image[0x10], 0xab);
    if (replaced) {
      ASSERT_EQ(cart_load_image(CART_GENERIC_8KB, other.c_str()), 0);
    }
    cart_unload_image();
    EXPECT_EQ(okra_test::read_file(path), original);
  }
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  c64mem_store_byte(0x8010, 0xcd);
  ASSERT_EQ(cart_write_image(path.c_str()), 0);
  const std::string saved = okra_test::read_file(path);
  ASSERT_EQ(saved.size(), 80u + 8192u);
  EXPECT_EQ(static_cast<uint8_t>(saved[80 + 0x10]), 0xcd);
  cart_unload_image();
  EXPECT_EQ(okra_test::read_file(path), saved);
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  EXPECT_EQ(cart_roml_image[0x10], 0xcd);
  // The image's directory is gone: the save fails.
  unlink(path.c_str());
  unlink(other.c_str());
  rmdir(dir.c_str());
  EXPECT_EQ(cart_write_image(path.c_str()), -1);
  cart_unload_image();
}

}  // namespace
