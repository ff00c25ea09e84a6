// The I/O area: devices polled in their order, read collisions reported once and the devices
// switched off, the bus byte when nobody answers, and the claims on ROML and ROMH.
#include "c64/ioarea.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/cart/cart.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// Collects the texts given to the report_error hook. SetUp empties it, so a count covers one test
// alone.
std::vector<std::string> reports;
void record_report(const char *text) { reports.push_back(text); }

// Setting io_bus_driver makes a read count as answered, and its number picks the name in a report.
// Each stub returns its own value, so a result tells who supplied it.
uint8_t answer_256k(uint16_t) {
  io_bus_driver = IO_SOURCE_C64_256K;
  return 0x25;
}
uint8_t answer_digimax(uint16_t) {
  io_bus_driver = IO_SOURCE_DIGIMAX;
  return 0xd1;
}
uint8_t answer_georam(uint16_t) {
  io_bus_driver = IO_SOURCE_GEORAM;
  return 0x6e;
}
// Adds the register number to 0x10, so 0x11 means that register 1 was asked for.
uint8_t georam_register(uint16_t r) { return static_cast<uint8_t>(0x10 + r); }
uint8_t answer_reu(uint16_t) {
  io_bus_driver = IO_SOURCE_REU;
  return 0x0e;
}
// Leaves io_bus_driver alone, so its 0x99 must not turn up in a result.
uint8_t silent(uint16_t) { return 0x99; }
void no_store(uint16_t, uint8_t) {}

class IoArea : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    reports.clear();
    expansion_port_hooks.report_error = record_report;
  }
  // The device table and the hooks are global; left as they are, an enabled device or
  // record_report would carry over into the next test.
  void TearDown() override {
    ioarea_devices = {};
    expansion_port_hooks = expansion_port_hooks_absent;
  }
};

TEST_F(IoArea, ThreeDevicesOnOneAddressAreNamedInPollingOrderAndSwitchedOff) {
  ioarea_devices_t &d = ioarea_devices;
  d.c256k_enabled = 1;
  d.c256k_base = 0xde00;
  d.c256k_read = answer_256k;
  d.c256k_store = no_store;
  d.digimax_enabled = 1;
  d.digimax_base = 0xde00;
  d.digimax_read = answer_digimax;
  d.digimax_store = no_store;
  d.georam_enabled = 1;
  d.georam_window_read = answer_georam;
  d.georam_window_store = no_store;
  // No cycles run between this sample and the two reads, so both must give this same byte.
  const uint8_t bus = c64mem_hooks.vicii_read_phi1();
  EXPECT_EQ(ioarea_io1_read(0xde00), bus);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "I/O read collision at DE00 from C64 256K, DIGIMAX and GEORAM.\nAll the named devices will be detached.");
  EXPECT_EQ(d.c256k_enabled + d.digimax_enabled + d.georam_enabled, 0);
  // Now nobody answers: the bus byte, and no second report.
  EXPECT_EQ(ioarea_io1_read(0xde00), bus);
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(IoArea, ADeviceThatDoesNotDriveTheBusNeverCollides) {
  ioarea_devices_t &d = ioarea_devices;
  d.c256k_enabled = 1;
  d.c256k_base = 0xde00;
  d.c256k_read = silent;
  d.georam_enabled = 1;
  d.georam_window_read = answer_georam;
  EXPECT_EQ(ioarea_io1_read(0xde10), 0x6e);
  EXPECT_TRUE(reports.empty());
}

TEST_F(IoArea, GeoramRegistersAnswerAtOnceAboveDf7f) {
  ioarea_devices_t &d = ioarea_devices;
  d.reu_enabled = 1;
  d.reu_read = answer_reu;
  d.georam_enabled = 1;
  d.georam_reg_read = georam_register;
  // 0xdf81 is register 1, hence 0x10 + 1. The REU is enabled too, and if it also answered here
  // there would be a collision report; at 0xdf00 its 0x0e stands alone.
  EXPECT_EQ(ioarea_io2_read(0xdf81), 0x11);
  EXPECT_EQ(ioarea_io2_read(0xdf00), 0x0e);
  EXPECT_TRUE(reports.empty());
}

// Epyx Fastload's I/O2 page and the emulator identification at $DFA0, read by the CPU.
TEST_F(IoArea, EmulatorIdCollidesWithACartridge) {
  ASSERT_EQ(resource_assign_int("EmuID", 1), 0);
  const std::string path = okra_test::scratch_path("epyx.crt");
  ASSERT_TRUE(okra_test::write_file(
      path, crt_header(10) + chip(0, 0x8000, roml_probe_bank(0x40, {R(0xdfa0), Q(0xdfa0), Q(0xdf00)}))));
  // Without the reset of the detach the probe's report survives it.
  ASSERT_EQ(resource_assign_int("CartridgeReset", 0), 0);
  ASSERT_EQ(cart_load_image(0, path.c_str()), 0);
  machine_request_reset(MACHINE_RESET_MODE_HARD);
  c64_harness::run_cycles(300000);
  // The done mark is checked first, since a missing report could otherwise just mean that the
  // probe had not run through.
  ASSERT_EQ(c64mem_ram[kDone], 0x5a);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "I/O read collision at DFA0 from EPYX FASTLOAD and EMU ID.\nAll the named devices will be detached.");
  // Both parties are switched off: the cartridge is detached and EmuID falls back to 0. Starting
  // emu_id at -1 shows that the 0 was read.
  EXPECT_EQ(cart_type, CART_NONE);
  int emu_id = -1;
  ASSERT_EQ(resource_read_int("EmuID", &emu_id), 0);
  EXPECT_EQ(emu_id, 0);
}

TEST_F(IoArea, NamesOfTheDeviceTable) {
  EXPECT_STREQ(ioarea_device_name(IO_SOURCE_ATOMIC_POWER), "ATOMIC POWER");
  EXPECT_STREQ(ioarea_device_name(IO_SOURCE_DIGIMAX), "DIGIMAX");
  EXPECT_STREQ(ioarea_device_name(99), "Unknown");
  EXPECT_EQ(ioarea_device_index(99), 0);
}

TEST_F(IoArea, RomLineClaims) {
  const romlines_user_t ramcart = {"RAMCART", 1, 0};
  const romlines_user_t other = {"MMC64", 1, 0};
  ASSERT_EQ(romlines_claim(&ramcart), 0);
  EXPECT_EQ(romlines_claim(&ramcart), 0);  // the same name again
  const std::string path = okra_test::scratch_path("g.bin");
  ASSERT_TRUE(okra_test::write_file(path, fill(1)));
  // The 8K cartridge needs ROML, which RAMCART holds, so the attach fails with one report and
  // leaves no cartridge.
  EXPECT_EQ(cart_load_image(CART_GENERIC_8KB, path.c_str()), -1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Resource ROML blocked by RAMCART.");
  EXPECT_EQ(cart_type, CART_NONE);
  // Releasing frees only the releaser's own lines.
  EXPECT_EQ(romlines_release(&other), 0);
  EXPECT_STREQ(romlines_roml_owner(), "RAMCART");
  EXPECT_EQ(romlines_release(&ramcart), 0);
  // With ROML already free a release returns -1, whereas the one by MMC64 returned 0 while RAMCART
  // held the line.
  EXPECT_EQ(romlines_release(&ramcart), -1);
  // A detached raw Epyx gives up "Generic 8KB"; a ROML cartridge then attaches.
  ASSERT_EQ(cart_load_image(CART_EPYX_FASTLOAD, path.c_str()), 0);
  EXPECT_STREQ(romlines_roml_owner(), "Generic 8KB");
  // Unloading must release the line under the name it was claimed with, or the claim by MMC64
  // below would fail.
  cart_unload_image();
  EXPECT_EQ(romlines_roml_owner(), nullptr);
  ASSERT_EQ(romlines_claim(&other), 0);
  EXPECT_TRUE(reports.size() == 1u);
}

}  // namespace
