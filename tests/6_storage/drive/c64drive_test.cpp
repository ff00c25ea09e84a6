// The machine's glue for the drive families, with recording families put in place of the
// real ones: the calling order, the ROM byte lookup that asks the IEEE-488 family only for
// types the serial-bus family does not know, attach and detach accepted when either
// member accepts, and chip snapshots that stop at the first failure.
#include "drive/c64drive.hpp"
#include "drive/drive_family.hpp"
#include "drive/drive_unit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> calls;
// What each member answers, by member index.
int rom_answer[DRIVE_FAMILY_COUNT];
int image_answer[DRIVE_FAMILY_COUNT];
int snapshot_answer[DRIVE_FAMILY_COUNT];

template <int M>
struct member {
  static std::string name() {
    static const char *const names[] = {"iec", "iec-chips", "via2", "expansions", "ieee"};
    return names[M];
  }
  static void reset(drive_unit_t *) { calls.push_back(name() + ".reset"); }
  static int rom_byte(int type, uint16_t addr, uint8_t *out) {
    calls.push_back(name() + ".rom_byte " + std::to_string(type));
    if (rom_answer[M] == 0) *out = static_cast<uint8_t>(addr + M);
    return rom_answer[M];
  }
  static int read_chips(drive_unit_t *, snapshot_file_t *) {
    calls.push_back(name() + ".read");
    return snapshot_answer[M];
  }
  static int write_chips(drive_unit_t *, snapshot_file_t *) {
    calls.push_back(name() + ".write");
    return snapshot_answer[M];
  }
  static int attach(disk_image_s *, int) {
    calls.push_back(name() + ".attach");
    return image_answer[M];
  }
  static int detach(disk_image_s *, int) {
    calls.push_back(name() + ".detach");
    return image_answer[M];
  }
  // The entries each real member has: the serial-bus family and the IEEE-488 family answer
  // ROM bytes and images; every member but the expansions has chip snapshots.
  static drive_family_t record() {
    drive_family_t f = {};
    f.name = "test";
    f.unit_reset = reset;
    if (M == DRIVE_FAMILY_IEC || M == DRIVE_FAMILY_IEEE) {
      f.rom_byte = rom_byte;
      f.attach_image = attach;
      f.detach_image = detach;
    }
    if (M != DRIVE_FAMILY_EXPANSIONS) {
      f.read_chip_snapshots = read_chips;
      f.write_chip_snapshots = write_chips;
    }
    return f;
  }
};

const drive_family_t fakes[DRIVE_FAMILY_COUNT] = {member<0>::record(), member<1>::record(), member<2>::record(),
                                                  member<3>::record(), member<4>::record()};

class DriveGlue : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < DRIVE_FAMILY_COUNT; i++) {
      saved[i] = drive_families[i];
      drive_families[i] = &fakes[i];
      rom_answer[i] = image_answer[i] = snapshot_answer[i] = 0;
    }
    calls.clear();
  }
  void TearDown() override {
    for (int i = 0; i < DRIVE_FAMILY_COUNT; i++) drive_families[i] = saved[i];
  }
  const drive_family_t *saved[DRIVE_FAMILY_COUNT] = {};
};

}  // namespace

TEST_F(DriveGlue, MembersAreCalledInOrderAndAbsentOnesSkipped) {
  c64_drive_unit_reset(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.reset", "iec-chips.reset", "via2.reset", "expansions.reset",
                                             "ieee.reset"}));
  calls.clear();
  drive_families[DRIVE_FAMILY_VIA2] = nullptr;  // a family not built
  c64_drive_unit_reset(nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.reset", "iec-chips.reset", "expansions.reset", "ieee.reset"}));
}

// A 1541's ROM is the serial-bus family's: the IEEE-488 family is not asked. An 8050 the
// serial-bus family does not know goes on to the IEEE-488 family; a type neither knows is -1.
TEST_F(DriveGlue, RomByteAsksTheIeeeFamilyOnlyForTypesTheSerialFamilyDoesNotKnow) {
  uint8_t byte = 0;
  EXPECT_EQ(c64_drive_rom_byte(1541, 0xc000, &byte), 0);
  EXPECT_EQ(byte, 0x00);
  EXPECT_EQ(calls, std::vector<std::string>{"iec.rom_byte 1541"});

  calls.clear();
  rom_answer[DRIVE_FAMILY_IEC] = -1;
  EXPECT_EQ(c64_drive_rom_byte(8050, 0xc000, &byte), 0);
  EXPECT_EQ(byte, 0x04);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.rom_byte 8050", "ieee.rom_byte 8050"}));

  calls.clear();
  rom_answer[DRIVE_FAMILY_IEEE] = -1;
  EXPECT_EQ(c64_drive_rom_byte(1234, 0xc000, &byte), -1);
}

// Attach and detach: accepted (0) when either member takes the image, refused only when
// both refuse; both members always hear of it.
TEST_F(DriveGlue, ImageIsAcceptedWhenEitherFamilyTakesIt) {
  const struct { int iec, ieee, result; } rows[] = {{0, 0, 0}, {0, -1, 0}, {-1, 0, 0}, {-1, -1, -1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << r.iec << " " << r.ieee);
    image_answer[DRIVE_FAMILY_IEC] = r.iec;
    image_answer[DRIVE_FAMILY_IEEE] = r.ieee;
    calls.clear();
    EXPECT_EQ(c64_drive_attach_image(nullptr, 8), r.result);
    EXPECT_EQ(c64_drive_detach_image(nullptr, 8), r.result);
    EXPECT_EQ(calls, (std::vector<std::string>{"iec.attach", "ieee.attach", "iec.detach", "ieee.detach"}));
  }
}

// Chip snapshots are read and written in member order and stop at the first failure: a
// failing second VIA leaves the IEEE-488 chips unread.
TEST_F(DriveGlue, ChipSnapshotsStopAtTheFirstFailure) {
  EXPECT_EQ(c64_drive_read_chip_snapshots(nullptr, nullptr), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.read", "iec-chips.read", "via2.read", "ieee.read"}));
  snapshot_answer[DRIVE_FAMILY_VIA2] = -1;
  calls.clear();
  EXPECT_EQ(c64_drive_read_chip_snapshots(nullptr, nullptr), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.read", "iec-chips.read", "via2.read"}));
  calls.clear();
  EXPECT_EQ(c64_drive_write_chip_snapshots(nullptr, nullptr), -1);
  EXPECT_EQ(calls, (std::vector<std::string>{"iec.write", "iec-chips.write", "via2.write"}));
}
