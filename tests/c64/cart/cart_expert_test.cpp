// The Expert and Magic Formel cartridges: the Expert switch, its NMI and reset takeover
// through Ultimax with the vectors in its RAM, and the RAM written back when detached.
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

std::vector<std::string> reports;
void record_report(const char *text) { reports.push_back(text); }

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

// Detaching writes changed RAM back to the image it came from; a failure is reported.
TEST(Expert, ChangedRamIsWrittenBackWhenDetached) {
  start_machine();
  reports.clear();
  expansion_port_hooks.report_error = record_report;
  const std::string dir = okra_test::scratch_path("images");
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const std::string path = dir + "/expert.crt";
  ASSERT_TRUE(okra_test::write_file(path, crt_header(CART_EXPERT) + chip(0, 0x8000, fill(0))));
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  cart_unload_image();
  EXPECT_EQ(okra_test::read_file(path).size(), 80u + 8192u);
  EXPECT_EQ(okra_test::read_file(path)[80 + 0x10], 0);
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  c64mem_store_byte(0x8010, 0xab);
  cart_unload_image();
  EXPECT_EQ(static_cast<uint8_t>(okra_test::read_file(path)[80 + 0x10]), 0xab);
  EXPECT_TRUE(reports.empty());
  // The image's directory is gone: the write-back fails and says so.
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  c64mem_store_byte(0x8010, 0xcd);
  unlink(path.c_str());
  rmdir(dir.c_str());
  cart_unload_image();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Cannot write Expert cartridge image `" + path + "'.");
  expansion_port_hooks = expansion_port_hooks_default;
}

}  // namespace
