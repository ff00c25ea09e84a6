// The IEEE-488 cartridge's TPI glue in the running machine: port A on the bus lines in
// both modes, port B on the data lines, port C bit 3 on EXROM, reset, and the TPI's
// snapshot module restoring the lines without a word to the drives.
#include "c64/cart/c64tpi.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64/cart/cart.hpp"
#include "core/bus/ieee488.hpp"
#include "core/snapshot.hpp"
#include "support/cart_fixture.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

namespace {

std::vector<int> *atn_seen;

class C64Tpi : public ::testing::Test {
 protected:
  void SetUp() override {
    cart_fixture::start_machine();
    const std::string rom = okra_test::scratch_path("ieee488.bin");
    std::string image(0x1000, '\0');
    for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(0x80 + (i & 0x3f));
    ASSERT_TRUE(okra_test::write_file(rom, image));
    ASSERT_EQ(cart_load_image(CART_IEEE488, rom.c_str()), 0);
    c64_harness::run_cycles(1000);
    ieee488_set_traps_enabled(0);  // the glue alone: no trap device on the lines
    atn_seen = &atn;
    static constexpr ieee488_bus_device_t drives = {.kind = BUS_DEVICE_TRUE_DRIVE,
                                                    .source = 0,
                                                    .line_event = nullptr,
                                                    .atn_edge = [](int level) { atn_seen->push_back(level); },
                                                    .catch_up = nullptr};
    ASSERT_EQ(ieee488_bus_attach(&drives), 0);
  }
  static void poke(uint16_t reg, uint8_t v) { c64mem_store_byte(static_cast<uint16_t>(0xdf00 + reg), v); }
  static uint8_t peek(uint16_t reg) { return c64mem_read_byte(static_cast<uint16_t>(0xdf00 + reg)); }
  std::vector<int> atn;
};

TEST_F(C64Tpi, RomShowsAtRomlTwiceAndPortCBit3SwitchesIt) {
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x80);
  EXPECT_EQ(c64mem_read_byte(0x9001), 0x81);  // the 4 KB again in the upper half
  c64mem_ram[0x8000] = 0x12;
  poke(TPI_DDRC, 0x08);
  poke(TPI_PC, 0x00);
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x12);
  poke(TPI_PC + 0x40, 0x08);  // the registers repeat through the page
  EXPECT_EQ(c64mem_read_byte(0x8000), 0x80);
}

TEST_F(C64Tpi, ResetLeavesTheComputerADeviceWithEveryLineReleased) {
  EXPECT_EQ(ieee488_atn | ieee488_dav | ieee488_ndac | ieee488_nrfd | ieee488_eoi, 0);
  EXPECT_EQ(ieee488_bus_cpu, 0xff);
  // As a device the computer reads ATN on bit 3.
  set_atn(IEEE488_SOURCE_DRIVE0);
  EXPECT_EQ(peek(TPI_PA) & 0x08, 0);
  clr_atn(static_cast<uint8_t>(~IEEE488_SOURCE_DRIVE0));
  EXPECT_EQ(peek(TPI_PA) & 0x08, 0x08);
}

// Output mode: DAV and EOI out, NRFD and NDAC in, the data lines driven with port B.
TEST_F(C64Tpi, OutputModeDrivesDavEoiAndData) {
  poke(TPI_PB, 0x41);
  poke(TPI_DDRB, 0xff);
  poke(TPI_PA, 0x2a);   // controller, output, ATN released, DAV low, EOI released ...
  poke(TPI_DDRA, 0x3b);  // ... once these bits are outputs
  EXPECT_EQ(ieee488_dav, IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_eoi, 0);
  EXPECT_EQ(ieee488_atn, 0);
  EXPECT_EQ(ieee488_bus, 0x41);
  poke(TPI_PA, 0x02);  // ATN, DAV and EOI low
  EXPECT_EQ(ieee488_atn, IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_eoi, IEEE488_SOURCE_CPU);
  EXPECT_EQ(atn, std::vector<int>{1});
  // The same value again moves nothing.
  set_dav(IEEE488_SOURCE_DRIVE0);
  clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_CPU));
  poke(TPI_PA, 0x02);
  EXPECT_EQ(ieee488_dav, IEEE488_SOURCE_DRIVE0);
  clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_DRIVE0));
  // NRFD and NDAC held by a drive show on bits 7 and 6.
  set_nrfd(IEEE488_SOURCE_DRIVE0);
  EXPECT_EQ(peek(TPI_PA) & 0xc0, 0x40);
  set_ndac(IEEE488_SOURCE_DRIVE0);
  EXPECT_EQ(peek(TPI_PA) & 0xc0, 0x00);
  // Port B reads $FF in output mode, whatever the bus holds.
  poke(TPI_DDRB, 0x00);
  drv0_set_bus(0x0f);
  EXPECT_EQ(peek(TPI_PB), 0xff);
}

// Input mode: NRFD and NDAC out, DAV and EOI in, the data lines read.
TEST_F(C64Tpi, InputModeHoldsNrfdNdacAndReadsTheBus) {
  poke(TPI_DDRA, 0xcb);
  poke(TPI_PA, 0x48);  // controller, input, ATN released, NRFD low, NDAC released
  EXPECT_EQ(ieee488_nrfd, IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_ndac, 0);
  EXPECT_EQ(ieee488_bus_cpu, 0xff);
  set_dav(IEEE488_SOURCE_DRIVE0);
  set_eoi(IEEE488_SOURCE_DRIVE0);
  drv0_set_bus(static_cast<uint8_t>(~0x5a));
  EXPECT_EQ(peek(TPI_PA) & 0x30, 0x00);
  EXPECT_EQ(static_cast<uint8_t>(~peek(TPI_PB)), 0x5a);
  clr_dav(static_cast<uint8_t>(~IEEE488_SOURCE_DRIVE0));
  clr_eoi(static_cast<uint8_t>(~IEEE488_SOURCE_DRIVE0));
  EXPECT_EQ(peek(TPI_PA) & 0x30, 0x30);
  drv0_set_bus(0xff);
}

TEST_F(C64Tpi, SnapshotRestoresTheLinesQuietly) {
  poke(TPI_DDRA, 0x3b);
  poke(TPI_DDRB, 0xff);
  poke(TPI_PB, 0x99);
  poke(TPI_PA, 0x22);  // controller with ATN and DAV low
  const std::string p = okra_test::scratch_path("tpi.osn");
  ASSERT_EQ(okra_test::snapshot_write(p, [](snapshot_file_t *f) { return c64tpi_snapshot_write(f); }), 0);
  poke(TPI_PA, 0x3a);
  poke(TPI_PB, 0xff);
  atn.clear();
  ASSERT_EQ(okra_test::snapshot_read(p, [](snapshot_file_t *f) { return c64tpi_snapshot_read(f); }), 0);
  EXPECT_EQ(ieee488_atn, IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_dav, IEEE488_SOURCE_CPU);
  EXPECT_EQ(ieee488_bus, 0x99);
  EXPECT_TRUE(atn.empty());
  // A damaged module changes nothing.
  const std::vector<uint8_t> data = okra_test::snapshot_module_data(okra_test::read_file(p), "TPI");
  ASSERT_TRUE(okra_test::snapshot_write_raw(p, "TPI", 1, 0, std::vector<uint8_t>(data.begin(), data.end() - 1)));
  poke(TPI_PA, 0x3a);
  EXPECT_EQ(okra_test::snapshot_read(p, [](snapshot_file_t *f) { return c64tpi_snapshot_read(f); }), -1);
  EXPECT_EQ(ieee488_atn, 0);
  EXPECT_EQ(ieee488_dav, 0);
}

}  // namespace
