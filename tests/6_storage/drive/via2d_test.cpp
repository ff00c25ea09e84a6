// The disk controller VIA of a 1541: the stepper over half tracks, motor and byte-ready
// control, the LED, the side select of a 1571, the data port in step with the turning
// disk (a write, then the same bytes read back), and the real 1541 DOS reading and
// writing sectors of a D64 and a G64 through its own job queue.
#include "drive/via2d.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "chips/via.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/driveimage.hpp"
#include "drive/rotation.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "storage/gcr.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"

namespace {

constexpr uint8_t PB_MOTOR = 0x04;
constexpr uint8_t PB_LED = 0x08;

class Via2 : public testing::Test {
 protected:
  drive_unit_t *u = nullptr;
  drive_state_t *d = nullptr;
  via_context_t *via = nullptr;

  void SetUp() override {
    drive_alloc_units();
    drivecpu_init_units();
    u = drive_units[0];
    d = u->drive;
    via = u->via2;
    d->type = DRIVE_TYPE_1541;
    d->gcr = gcr_alloc_image();
    for (unsigned int i = 0; i < GCR_MAX_TRACKS; i++) d->gcr->track_size[i] = 7692;
    d->track_size = 0;
    drive_set_half_track(36, d);
    d->gcr_loaded = 1;
    *u->clock = 100;
    drive_rotation_init_speed(0, 0);
    drive_rotation_init(d);
    via_reset(via);
    via_store(via, VIA_DDRB, 0x6f);
    via_store(via, VIA_DDRA, 0x00);
  }
  void TearDown() override { drive_teardown(); }

  void port_b(uint8_t v) { via_store(via, VIA_PRB, v); }
  void wait(cpu_clock_t cycles) { *u->clock += cycles; }
};

TEST_F(Via2, TheStepperMovesTheHeadByHalfTracksWithTheMotorOn) {
  const uint8_t up[] = {0, 1, 2, 3, 0};
  port_b(PB_MOTOR | 0);
  for (uint8_t phase : up) port_b(PB_MOTOR | phase);
  EXPECT_EQ(d->half_track, 40);
  for (int i = 4; i >= 0; i--) port_b(PB_MOTOR | up[i]);
  EXPECT_EQ(d->half_track, 36);
  // Without the motor the phases move nothing.
  port_b(0);
  for (uint8_t phase : up) port_b(phase);
  EXPECT_EQ(d->half_track, 36);
  // A jump of two phases neither.
  port_b(PB_MOTOR | 0);
  port_b(PB_MOTOR | 2);
  EXPECT_EQ(d->half_track, 36);
  // Track 1 is the end of the travel.
  int phase = 2;
  for (int i = 0; i < 60; i++) {
    phase = (phase - 1) & 3;
    port_b(static_cast<uint8_t>(PB_MOTOR | phase));
  }
  EXPECT_EQ(d->half_track, 2);
}

TEST_F(Via2, MotorAndByteReadyEnableTurnTheDisk) {
  // CA2 not in manual mode counts as enabled; CB2 not in manual mode reads.
  via_store(via, VIA_PCR, 0x01);
  EXPECT_EQ(d->rotation_flags, 0x02);
  EXPECT_NE(d->read_mode, 0);
  port_b(PB_MOTOR);
  EXPECT_EQ(d->rotation_flags, DRIVE_ROTATION_TURNING);
  // CA2 held low by hand stops byte ready; CB2 low writes.
  via_store(via, VIA_PCR, 0xcc);
  EXPECT_EQ(d->rotation_flags, PB_MOTOR);
  EXPECT_EQ(d->read_mode, 0);
  via_store(via, VIA_PCR, 0xee);
  EXPECT_EQ(d->rotation_flags, DRIVE_ROTATION_TURNING);
  EXPECT_NE(d->read_mode, 0);
  port_b(0);
  EXPECT_EQ(d->rotation_flags, 0x02);
}

TEST_F(Via2, EveryPortAccessClearsByteReady) {
  for (int reg : {VIA_PRA, VIA_PRB}) {
    d->byte_ready = 1;
    via_read(via, static_cast<uint16_t>(reg));
    EXPECT_EQ(d->byte_ready, 0) << reg;
    d->byte_ready = 1;
    via_store(via, static_cast<uint16_t>(reg), 0x00);
    EXPECT_EQ(d->byte_ready, 0) << reg;
  }
}

TEST_F(Via2, ResetLightsTheLedAndPortBSwitchesIt) {
  d->led_bits = 0;
  via_reset(via);
  EXPECT_EQ(d->led_bits, 1);
  via_store(via, VIA_DDRB, 0x6f);
  port_b(0);
  EXPECT_EQ(d->led_bits, 0);
  port_b(PB_LED);
  EXPECT_EQ(d->led_bits, 1);
  d->led_on_cycles = 0;
  wait(500);
  port_b(0);
  wait(300);
  port_b(0);
  EXPECT_EQ(d->led_on_cycles, 500u);
}

TEST_F(Via2, PortBReadsSyncAndWriteProtect) {
  via_store(via, VIA_PCR, 0xee);
  port_b(PB_MOTOR | PB_LED);
  std::memset(d->track_data, 0xff, 7692);
  d->head_offset = 0;
  EXPECT_EQ(via_read(via, VIA_PRB) & 0x90, 0x10);  // sync, writable
  std::memset(d->track_data, 0x55, 7692);
  wait(64);
  EXPECT_EQ(via_read(via, VIA_PRB) & 0x90, 0x90);
  d->read_only = 1;
  EXPECT_EQ(via_read(via, VIA_PRB) & 0x90, 0x80);
}

TEST_F(Via2, TheSpeedZoneComesFromPortB) {
  via_store(via, VIA_PCR, 0xee);
  port_b(PB_MOTOR | 0x60);  // zone 3: 26 cycles a byte
  EXPECT_EQ(drive_rotation[0].zone, 3);
  const int from = d->head_offset;
  wait(26 * 100 + 13);
  via_read(via, VIA_PRA);
  EXPECT_EQ(d->head_offset - from, 100);
}

TEST_F(Via2, ASideSwitchOfA1571MovesToTheSameTrackOfTheOtherSide) {
  d->type = DRIVE_TYPE_1571;
  drive_set_half_track(36, d);
  drive_set_side(1, d);
  EXPECT_EQ(d->half_track, 106);
  EXPECT_EQ(d->side, 1);
  drive_set_side(0, d);
  EXPECT_EQ(d->half_track, 36);
}

// Written bytes land where the head is when they are stored, and read back in order one
// turn later: a sync mark of five $FF, then data, as the DOS writes a block.
TEST_F(Via2, BytesWrittenThroughPortAReadBackAfterATurn) {
  std::memset(d->track_data, 0x55, 7692);
  via_store(via, VIA_PCR, 0xee);
  port_b(PB_MOTOR | 0x60 | PB_LED);  // zone 3: a byte every 26 cycles
  wait(1000);
  via_read(via, VIA_PRA);
  // Write mode; each byte is stored right after byte ready, 26 cycles apart.
  via_store(via, VIA_DDRA, 0xff);
  via_store(via, VIA_PCR, 0xce);
  const uint8_t block[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0x52, 0x94, 0xa5, 0x29, 0x4a, 0x5b, 0x6d, 0x7e};
  for (uint8_t b : block) {
    via_store(via, VIA_PRA, b);
    wait(26);
  }
  via_store(via, VIA_PRA, 0x55);
  wait(52);
  via_store(via, VIA_PCR, 0xee);
  via_store(via, VIA_DDRA, 0x00);
  EXPECT_EQ(d->track_dirty, 1);
  // Wait for the sync, then read the bytes after it at byte ready.
  int guard = 0;
  while ((via_read(via, VIA_PRB) & 0x80) != 0 && guard++ < 400000) wait(1);
  ASSERT_LT(guard, 400000);
  while ((via_read(via, VIA_PRB) & 0x80) == 0) wait(1);
  std::vector<uint8_t> got;
  d->byte_ready_pulse = 0;
  while (got.size() < 8) {
    wait(1);
    drive_rotation_advance(d);
    if (d->byte_ready_pulse) {
      d->byte_ready_pulse = 0;
      got.push_back(via_read(via, VIA_PRA));
    }
  }
  EXPECT_EQ(got, std::vector<uint8_t>(block + 5, block + 13));
}

// ---- The real DOS, driven through its job queue in drive RAM.

constexpr size_t D64_SIZE = 174848;

size_t d64_offset(unsigned int track, unsigned int sector) {
  size_t blocks = 0;
  for (unsigned int t = 1; t < track; t++) blocks += disk_image_track_sectors(DISK_IMAGE_TYPE_D64, t);
  return (blocks + sector) * 256;
}

class Via2Dos : public testing::Test {
 protected:
  okra_test::image_handle_t image;
  drive_unit_t *u = nullptr;
  std::string dir;

  void SetUp() override {
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
    ASSERT_EQ(okra_test::start_drives(okra_test::drive_rom_dir()), 0);
    disk_image_init();
    dir = okra_test::scratch_dir();
    u = drive_units[0];
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  void TearDown() override {
    if (u && u->drive->image) driveimage_detach_from_unit(u->drive->image, 8);
    image.close();
    drive_teardown();
  }
  void attach(const std::string &file) {
    ASSERT_EQ(image.open(file), 0);
    ASSERT_EQ(driveimage_attach_to_unit(image.get(), 8), 0);
  }
  // Runs a job of buffer 0 ($0300) on (track, sector); the DOS's result code.
  int job(uint8_t code, uint8_t track, uint8_t sector, uint8_t id1, uint8_t id2) {
    uint8_t *ram = u->memory->ram;
    ram[0x12] = ram[0x16] = id1;
    ram[0x13] = ram[0x17] = id2;
    ram[0x06] = track;
    ram[0x07] = sector;
    ram[0x00] = code;
    for (int frame = 0; frame < 500 && ram[0x00] >= 0x80; frame++) okra_test::run_frames(1);
    return ram[0x00];
  }
};

TEST_F(Via2Dos, TheDosReadsAndWritesSectorsOfAD64ByItself) {
  okra_test::bytes_t disk(D64_SIZE);
  std::mt19937 rng(1541);
  for (uint8_t &b : disk) b = static_cast<uint8_t>(rng());
  disk[d64_offset(18, 0) + 0xa2] = 'Z';
  disk[d64_offset(18, 0) + 0xa3] = 'Q';
  ASSERT_TRUE(okra_test::write_bytes(path("a.d64"), disk));
  attach(path("a.d64"));
  okra_test::run_frames(200);  // the DOS starts and the disk settles in
  // Where the head is after power-on is not known to the DOS: a seek reads the first
  // header under the head and notes its track (18).
  ASSERT_EQ(job(0xb0, 18, 0, 'Z', 'Q'), 0x01);
  EXPECT_EQ(u->memory->ram[0x22], 18);
  ASSERT_EQ(job(0x80, 17, 5, 'Z', 'Q'), 0x01);
  EXPECT_EQ(std::memcmp(u->memory->ram + 0x300, disk.data() + d64_offset(17, 5), 256), 0);
  EXPECT_EQ(u->drive->half_track, 34);
  // A sector of another zone, the head stepping there by itself.
  ASSERT_EQ(job(0x80, 35, 16, 'Z', 'Q'), 0x01);
  EXPECT_EQ(std::memcmp(u->memory->ram + 0x300, disk.data() + d64_offset(35, 16), 256), 0);
  EXPECT_EQ(u->drive->half_track, 70);
  ASSERT_EQ(job(0x80, 1, 20, 'Z', 'Q'), 0x01);
  EXPECT_EQ(std::memcmp(u->memory->ram + 0x300, disk.data() + d64_offset(1, 20), 256), 0);
  // A wrong disk ID is the DOS's error 29 (job code 11).
  EXPECT_EQ(job(0x80, 1, 20, 'X', 'X'), 0x0b);
  // A written sector goes back into the D64 when the disk is taken out.
  for (int i = 0; i < 256; i++) u->memory->ram[0x300 + i] = static_cast<uint8_t>(i ^ 0x5a);
  ASSERT_EQ(job(0x90, 20, 3, 'Z', 'Q'), 0x01);
  ASSERT_EQ(job(0x80, 20, 4, 'Z', 'Q'), 0x01);  // a neighbour, read back unchanged
  EXPECT_EQ(std::memcmp(u->memory->ram + 0x300, disk.data() + d64_offset(20, 4), 256), 0);
  driveimage_detach_from_unit(image.get(), 8);
  image.close();
  const okra_test::bytes_t after = okra_test::read_bytes(path("a.d64"));
  ASSERT_EQ(after.size(), D64_SIZE);
  for (int i = 0; i < 256; i++) ASSERT_EQ(after[d64_offset(20, 3) + i], static_cast<uint8_t>(i ^ 0x5a)) << i;
  // Nothing else changed.
  okra_test::bytes_t expected = disk;
  for (int i = 0; i < 256; i++) expected[d64_offset(20, 3) + i] = static_cast<uint8_t>(i ^ 0x5a);
  EXPECT_TRUE(after == expected);
}

TEST_F(Via2Dos, AG64KeepsTheTrackAsTheDosWroteIt) {
  ASSERT_EQ(disk_image_create(path("b.g64").c_str(), DISK_IMAGE_TYPE_G64), 0);
  attach(path("b.g64"));
  okra_test::run_frames(200);
  // The blank G64's headers carry the ID the seek job finds.
  ASSERT_EQ(job(0xb0, 18, 0, 0, 0), 0x01);
  const uint8_t id1 = u->memory->ram[0x16], id2 = u->memory->ram[0x17];
  for (int i = 0; i < 256; i++) u->memory->ram[0x300 + i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(job(0x90, 7, 2, id1, id2), 0x01);
  driveimage_detach_from_unit(image.get(), 8);
  image.close();
  okra_test::run_frames(60);
  // Attached again, the sector reads back through the DOS.
  attach(path("b.g64"));
  okra_test::run_frames(120);
  std::memset(u->memory->ram + 0x300, 0, 256);
  ASSERT_EQ(job(0x80, 7, 2, id1, id2), 0x01);
  for (int i = 0; i < 256; i++) ASSERT_EQ(u->memory->ram[0x300 + i], 255 - i) << i;
}

// A track the image does not take back is an error in the log, and the image file keeps
// its old bytes rather than half a track.
TEST_F(Via2Dos, AWriteBackThatFailsIsReportedAsAnError) {
  okra_test::bytes_t disk(D64_SIZE, 0x11);
  disk[d64_offset(18, 0) + 0xa2] = 'Z';
  disk[d64_offset(18, 0) + 0xa3] = 'Q';
  ASSERT_TRUE(okra_test::write_bytes(path("a.d64"), disk));
  attach(path("a.d64"));
  okra_test::run_frames(200);
  ASSERT_EQ(job(0xb0, 18, 0, 'Z', 'Q'), 0x01);
  std::memset(u->memory->ram + 0x300, 0x77, 256);
  ASSERT_EQ(job(0x90, 12, 1, 'Z', 'Q'), 0x01);
  EXPECT_EQ(u->drive->track_dirty, 1);
  // The file can no longer be written when the disk comes out.
  image->read_only = 1;
  driveimage_detach_from_unit(image.get(), 8);
  image.close();
  const std::string log = okra_test::log_text();
  EXPECT_NE(log.find("Error - Could not update T:12 S:1."), std::string::npos) << log;
  EXPECT_TRUE(okra_test::read_bytes(path("a.d64")) == disk);
}

}  // namespace
