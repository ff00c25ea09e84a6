// The 1570/1571 and 1581 chips on their memory maps and the family's RAM expansions,
// with a DOS of our own in the drive: which pages reach the CIAs, the WD1770 and RAM,
// which expansions each type takes (and that a reset clears them), and the 1571 at
// 2 MHz with the drive clock running at twice the rate; the larger models' ROMs.
#include "drive/iecchips.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chips/cia.hpp"
#include "core/resources.hpp"
#include "drive/c64drive.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecia.hpp"
#include "drive/drivecpu.hpp"
#include "drive/wd1770.hpp"
#include "support/drive_support.hpp"
#include "support/test_support.hpp"

namespace {

using okra_test::run_frames;

const char *const DOS = "iecchips_test_dos.prg";

uint8_t peek(drive_unit_t *u, uint16_t a) { return u->memory->read_table[a >> 8](u, a); }
void poke(drive_unit_t *u, uint16_t a, uint8_t v) { u->memory->store_table[a >> 8](u, a, v); }

class IecChips : public ::testing::Test {
 protected:
  std::string dir;
  drive_unit_t *u = nullptr;
  void SetUp() override {
    dir = okra_test::own_dos_dir(DOS);
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { drive_teardown(); }
  void start(const char *type) {
    ASSERT_EQ(okra_test::start_drives(dir, {"-drive8type", type}), 0);
    u = drive_units[0];
    ASSERT_EQ(u->drive->type, std::stoi(type));
  }
};

TEST_F(IecChips, The1571MapsItsCiaWd1770AndMirroredRam) {
  start("1571");
  // 2 KB of RAM, seen twice in $0000-$0FFF.
  poke(u, 0x0123, 0x5a);
  EXPECT_EQ(peek(u, 0x0923), 0x5a);
  // The CIA's sixteen registers repeat through $4000-$7FFF.
  poke(u, 0x4002, 0x3c);
  EXPECT_EQ(cia_peek(drivecia1571_of(u), CIA_DDRA), 0x3c);
  EXPECT_EQ(peek(u, 0x7ff2), 0x3c);
  // The WD1770's four through $2000-$2FFF.
  poke(u, 0x2001, 17);
  EXPECT_EQ(wd1770[0].track, 17);
  EXPECT_EQ(peek(u, 0x2ffd), 17);
  // Nothing at $3000 or in the 1581's places.
  EXPECT_EQ(peek(u, 0x3000), 0x30);
  EXPECT_EQ(peek(u, 0x1000), 0x10);
  // The DOS runs from $E000 and counts.
  run_frames(10);
  EXPECT_NE(u->memory->ram[0x11], 0);
}

TEST_F(IecChips, The1581MapsEightKilobytesItsCiaAndItsWd1770) {
  start("1581");
  EXPECT_EQ(u->drive->clock_mhz, 2);
  poke(u, 0x0123, 0x11);
  poke(u, 0x1123, 0x22);
  EXPECT_EQ(peek(u, 0x0123), 0x11);
  EXPECT_EQ(peek(u, 0x1123), 0x22);
  poke(u, 0x5ff3, 0x1a);
  EXPECT_EQ(cia_peek(drivecia1581_of(u), CIA_DDRB), 0x1a);
  poke(u, 0x7ffe, 9);
  EXPECT_EQ(wd1770[0].sector, 9);
  // No VIAs on the 1581.
  EXPECT_EQ(peek(u, 0x1c00), u->memory->ram[0x1c00]);
  run_frames(10);
  EXPECT_NE(u->memory->ram[0x11], 0);
}

TEST_F(IecChips, EachTypeTakesItsRamExpansionsAndAResetClearsThem) {
  struct row_t {
    const char *type;
    const char *setting;
    uint16_t addr;
    bool ram;  // the expansion answers at addr
  };
  const row_t rows[] = {
      {"1541", "Drive8RAM2000", 0x2000, true},  {"1541", "Drive8RAM4000", 0x5fff, true},
      {"1541", "Drive8RAM6000", 0x6000, true},  {"1541", "Drive8RAM8000", 0x8000, true},
      {"1541", "Drive8RAMA000", 0xbfff, true},  {"1571", "Drive8RAM2000", 0x2000, false},
      {"1571", "Drive8RAM4000", 0x4000, false}, {"1571", "Drive8RAM4000", 0x4800, true},
      {"1571", "Drive8RAM6000", 0x7fff, true},  {"1571", "Drive8RAM8000", 0x8000, false},
      {"1581", "Drive8RAM6000", 0x6000, false}, {"1581", "Drive8RAM4000", 0x4000, false},
  };
  start("1541");
  for (const row_t &r : rows) {
    SCOPED_TRACE(::testing::Message() << r.type << " " << r.setting << " $" << std::hex << r.addr);
    ASSERT_EQ(resource_assign_int("Drive8Type", std::stoi(r.type)), 0);
    ASSERT_EQ(resource_assign_int(r.setting, 1), 0);
    const uint8_t before = peek(u, r.addr);
    poke(u, r.addr, 0xa7);
    poke(u, static_cast<uint16_t>(r.addr ^ 1), 0x5e);
    const bool took = peek(u, r.addr) == 0xa7 && peek(u, static_cast<uint16_t>(r.addr ^ 1)) == 0x5e;
    EXPECT_EQ(took, r.ram) << "before " << int(before);
    if (r.ram) {
      // A reset rebuilds the map with fresh, cleared expansions.
      drivecpu_reset(u);
      run_frames(1);
      EXPECT_NE(peek(u, r.addr), 0xa7);
    }
    ASSERT_EQ(resource_assign_int(r.setting, 0), 0);
  }
}

TEST_F(IecChips, At2MhzThe1571RunsTwiceAsManyCyclesInTheSameTime) {
  start("1571");
  run_frames(5);
  auto counts_in = [&](int mhz, int frames) {
    drive_set_clock_mhz(mhz == 2, 0);
    const int before = u->memory->ram[0x10] | u->memory->ram[0x11] << 8;
    run_frames(frames);
    const int after = u->memory->ram[0x10] | u->memory->ram[0x11] << 8;
    return (after - before) & 0xffff;
  };
  // Ten frames of 19656 main cycles are 199,503 drive cycles at 1 MHz: 24,853 steps of
  // the counting loop (8 cycles each, 2055 per 256).
  const int one = counts_in(1, 10);
  EXPECT_NEAR(one, 24853, 2);
  EXPECT_NEAR(counts_in(2, 10), 2 * one, 4);
  EXPECT_EQ(u->drive->clock_mhz, 2);
  EXPECT_NEAR(counts_in(1, 10), one, 2);
}

TEST_F(IecChips, OnlyThe1570RomIsEnoughAndThe1571CrNeverRuns) {
  // A directory with nothing but a 1570 DOS of our own.
  const std::string only = okra_test::scratch_path("only1570");
  ASSERT_TRUE(std::filesystem::create_directories(only));
  const std::string rom = okra_test::read_file(dir + "/dos1570");
  ASSERT_EQ(rom.size(), 0x8000u);
  ASSERT_TRUE(okra_test::write_file(only + "/dos1570", rom));
  ASSERT_EQ(okra_test::start_drives(only, {"-drive8type", "1570"}), 0);
  u = drive_units[0];
  EXPECT_EQ(c64_drive_check_rom(DRIVE_TYPE_ANY), 0);
  EXPECT_EQ(c64_drive_check_rom(DRIVE_TYPE_1571), -1);
  const std::string log = okra_test::log_text();
  EXPECT_NE(log.find("1581 ROM image not found.  Hardware-level 1581 emulation is not available."), std::string::npos);
  EXPECT_NE(log.find("1571 ROM image not found.  Hardware-level 1571 emulation is not available."), std::string::npos);
  // The whole 32 KB at $8000-$FFFF, and the peek of the ROM set machinery sees the same.
  uint8_t b = 0;
  for (uint16_t a : {0x8000, 0xc000, 0xe000, 0xfffc}) {
    ASSERT_EQ(c64_drive_rom_byte(DRIVE_TYPE_1570, a, &b), 0);
    EXPECT_EQ(b, static_cast<uint8_t>(rom[a - 0x8000]));
    EXPECT_EQ(peek(u, a), b);
  }
  // The 1571CR has no DOS of its own here: refused whatever ROMs exist.
  EXPECT_LT(resource_assign_int("Drive8Type", DRIVE_TYPE_1571CR), 0);
  EXPECT_LT(c64_drive_rom_byte(DRIVE_TYPE_1571CR, 0x8000, &b), 0);
  EXPECT_LT(resource_assign_int("Drive8Type", DRIVE_TYPE_1581), 0);
  EXPECT_EQ(u->drive->type, DRIVE_TYPE_1570);
}

}  // namespace
