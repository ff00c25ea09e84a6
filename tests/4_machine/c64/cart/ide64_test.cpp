// The IDE64: started from reset with the probe in its ROM, its bank and mode registers, the
// ATA commands against a host image file (identify, LBA and CHS sectors, errors), the ROM
// mirror hidden by the control register, and the geometry read from a formatted image.
#include "c64/cart/ide64.hpp"

#include <gtest/gtest.h>

#include <string>

#include "c64/cart/cart.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

uint8_t rd(uint16_t a) { return c64mem_read_byte(a); }
void wr(uint16_t a, uint8_t v) { c64mem_store_byte(a, v); }
void reg(uint16_t a, uint8_t v) {
  wr(0xde30, v);
  wr(a, 0);
}
uint16_t data_word() {
  rd(0xde20);
  return static_cast<uint16_t>(rd(0xde30) | (rd(0xde31) << 8));
}
uint8_t status() {
  rd(0xde27);
  return rd(0xde30);
}
uint8_t error() {
  rd(0xde21);
  return rd(0xde30);
}

// 64 KB of ROM: bank n's first half carries 0x40 + n, its second half 0x80 + n; the probe
// in bank 0 switches to bank 2 and reads both windows.
std::string rom() {
  std::string r;
  for (int b = 0; b < 4; b++) {
    r += b == 0 ? roml_probe_bank(0x40, {Q(0xde32), S(0xde34, 0), Q(0x9000), S(0xdefc, 0), Q(0xb000), Q(0xde32),
                                         S(0xde32, 0), S(0xdefd, 0)})
                : fill(static_cast<uint8_t>(0x40 + b));
    r += fill(static_cast<uint8_t>(0x80 + b));
  }
  return r;
}

class Ide64 : public ::testing::Test {
 protected:
  void attach(const std::string &image_bytes, bool create = true) {
    start_machine();
    image = okra_test::scratch_path("ide.hdd");
    if (create) {
      ASSERT_TRUE(okra_test::write_file(image, image_bytes));
    }
    ASSERT_EQ(resource_assign_string("IDE64Image", image.c_str()), 0);
    const std::string r = okra_test::scratch_path("ide64.rom");
    ASSERT_TRUE(okra_test::write_file(r, rom()));
    ASSERT_EQ(cart_load_image(CART_IDE64, r.c_str()), 0);
    c64_harness::run_cycles(300000);
    ASSERT_EQ(c64mem_ram[kDone], 0x5a);
  }
  std::string image;
};

TEST_F(Ide64, StartsFromResetAndBanks) {
  attach(std::string(16 * 512, '\0'));
  // $DE32 after reset: bank 0, 8 KB game; after bank 2 and 16 KB game.
  EXPECT_EQ(results(4), (std::vector<uint8_t>{0x12, 0x42, 0x82, 0x18}));
}

TEST_F(Ide64, IdentifyBlockThenZeros) {
  attach(std::string(16 * 512, '\0'));
  reg(0xde27, 0xec);
  EXPECT_EQ(status() & 8, 8);
  uint16_t w[256];
  for (int i = 0; i < 256; i++) w[i] = data_word();
  EXPECT_EQ(w[0], 0x0040);
  EXPECT_EQ(w[1], 256);
  EXPECT_EQ(w[3], 4);
  EXPECT_EQ(w[6], 16);
  EXPECT_EQ(w[10], 0x3230);
  EXPECT_EQ(w[11], 0x3033);
  EXPECT_EQ(w[12], 0x3038);
  EXPECT_EQ(w[13], 0x3135);
  EXPECT_EQ(w[49], 0x0200);
  EXPECT_EQ(w[57] | (w[58] << 16), 16384);
  EXPECT_EQ(w[100], 0);
  EXPECT_EQ(status() & 8, 0);
}

TEST_F(Ide64, LbaWriteThenReadTwoSectors) {
  std::string disk(16 * 512, '\0');
  disk[6 * 512] = 0x66;
  attach(disk);
  reg(0xde26, 0x40);
  reg(0xde23, 5);
  reg(0xde24, 0);
  reg(0xde25, 0);
  reg(0xde22, 1);
  reg(0xde27, 0x30);
  ASSERT_EQ(error() & 0x10, 0);
  for (int i = 0; i < 256; i++) {
    wr(0xde30, static_cast<uint8_t>(i));
    wr(0xde31, static_cast<uint8_t>(0xff - i));
    wr(0xde20, 0);
  }
  EXPECT_EQ(status() & 8, 0);
  const std::string after = okra_test::read_file(image);
  ASSERT_EQ(after.size(), disk.size());
  for (int i = 0; i < 256; i++) {
    ASSERT_EQ(static_cast<uint8_t>(after[2560 + 2 * i]), i);
    ASSERT_EQ(static_cast<uint8_t>(after[2560 + 2 * i + 1]), 0xff - i);
  }
  reg(0xde22, 2);
  reg(0xde27, 0x20);
  for (int i = 0; i < 256; i++) ASSERT_EQ(data_word(), ((0xff - i) << 8) | i) << i;
  EXPECT_EQ(status() & 8, 8);
  EXPECT_EQ(data_word(), 0x0066);  // sector 6 follows without a new command
  for (int i = 1; i < 256; i++) data_word();
  EXPECT_EQ(status() & 8, 0);
}

TEST_F(Ide64, ChsSectorZeroIsNotFound) {
  attach(std::string(16 * 512, '\0'));
  reg(0xde26, 0x00);
  reg(0xde23, 0);
  reg(0xde22, 1);
  reg(0xde27, 0x20);
  EXPECT_EQ(error(), 0x10);
  EXPECT_EQ(status(), 0x51);
  // Beyond the image file: a short read.
  reg(0xde23, 1);
  reg(0xde24, 5);
  reg(0xde27, 0x20);
  EXPECT_EQ(error(), 0x44);
  reg(0xde27, 0x77);  // not a command
  EXPECT_EQ(error(), 4);
}

TEST_F(Ide64, ControlBitHidesTheRomMirrorUntilReset) {
  attach(std::string(512, '\0'));
  EXPECT_EQ(rd(0xde60), 0x40);
  wr(0xdefb, 1);
  EXPECT_EQ(rd(0xde60), c64mem_hooks.vicii_read_phi1());
  EXPECT_EQ(cart_export_exrom, 0);
  wr(0xdefd, 0);  // ignored now
  EXPECT_EQ(cart_export_exrom, 0);
  cart_initial_mode();
  EXPECT_EQ(rd(0xde60), 0x40);
}

TEST_F(Ide64, GeometryFromAFormattedImage) {
  std::string disk(24, '\0');
  disk.replace(0, 9, "C64-IDE V");
  disk[16] = 0x01;
  disk[17] = static_cast<char>(0xff);
  disk[18] = 0x03;
  disk[19] = 0x20;
  attach(disk);
  EXPECT_NE(c64_harness::log_text().find("IDE64: using 512/4/32 CHS geometry, 65536 sectors total."),
            std::string::npos);
  EXPECT_EQ(ide64_identify_word(54), 512);
  int cyl = 0;
  ASSERT_EQ(resource_read_int("IDE64Cylinders", &cyl), 0);
  EXPECT_EQ(cyl, 512);
}

TEST_F(Ide64, UnformattedImageKeepsTheDefaultGeometry) {
  attach(std::string(4096, '\0'));
  EXPECT_NE(c64_harness::log_text().find("IDE64: Disk is not formatted, using default 8MB."), std::string::npos);
  EXPECT_NE(c64_harness::log_text().find("IDE64: Using imagefile"), std::string::npos);
  EXPECT_EQ(ide64_identify_word(57), 16384);
}

TEST_F(Ide64, MissingImageIsCreated) {
  attach("", false);
  EXPECT_TRUE(okra_test::file_exists(image));
  EXPECT_EQ(resource_assign_int("IDE64Sectors", 64), -1);
  EXPECT_EQ(resource_assign_int("IDE64Heads", -1), -1);
}

}  // namespace

namespace {

// A count of 0 asks for 256 sectors, so the transfer runs on past the first sector.
TEST_F(Ide64, SectorCountZeroMeans256) {
  attach(std::string(4 * 512, '\0'));
  reg(0xde26, 0x40);
  reg(0xde23, 0);
  reg(0xde22, 0);
  reg(0xde27, 0x20);
  for (int i = 0; i < 256; i++) data_word();
  EXPECT_EQ(status() & 8, 8);
  EXPECT_EQ(error() & 0x44, 0);
}

// A write runs no further than the drive's capacity: the host file stops growing there.
TEST_F(Ide64, WritesStopAtTheCapacity) {
  attach("");
  reg(0xde26, 0x00);  // one head
  reg(0xde22, 1);     // one sector a track: 256 x 1 x 1
  reg(0xde27, 0x91);
  ASSERT_EQ(ide64_identify_word(57), 256);
  reg(0xde26, 0x40);
  reg(0xde23, 255);
  reg(0xde22, 2);
  reg(0xde27, 0x30);
  for (int s = 0; s < 2; s++)
    for (int i = 0; i < 256; i++) {
      wr(0xde30, 0x11);
      wr(0xde20, 0);
    }
  EXPECT_EQ(error(), 0x10);
  EXPECT_EQ(okra_test::read_file(image).size(), 256u * 512u);
}

// The clock's RAM lives in IDE64Config, one nibble a character from $40.
TEST_F(Ide64, ClockRamIsKeptInTheConfigSetting) {
  attach(std::string(512, '\0'));
  wr(0xdefb, 2);  // clock on
  auto shift_out = [](uint8_t byte) {
    for (int i = 0; i < 8; i++) wr(0xde5f, (byte >> i) & 1);
  };
  shift_out(0xc0 | (3 << 1));  // write RAM byte 3
  shift_out(0x5a);
  const char *config = nullptr;
  ASSERT_EQ(resource_read_string("IDE64Config", &config), 0);
  ASSERT_EQ(std::string(config).size(), 64u);
  EXPECT_EQ(config[6], 0x45);
  EXPECT_EQ(config[7], 0x4a);
  ASSERT_EQ(resource_assign_string("IDE64Config", std::string(70, 'A').c_str()), 0);
  ASSERT_EQ(resource_read_string("IDE64Config", &config), 0);
  EXPECT_EQ(std::string(config), std::string(64, 'A'));
}

}  // namespace
