// The disk rotation on its own, with the drive clock moved by hand: bytes per drive cycle
// for every zone and clock whatever the polling rate, sync marks across byte boundaries,
// the disk-change sequence of the data port and the write-protect sensor, a mode switch
// in the middle of a byte, writing, and tracks without length.
#include "drive/rotation.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "storage/gcr.hpp"

namespace {

class Rotation : public testing::Test {
 protected:
  drive_state_t *d = nullptr;

  void SetUp() override {
    drive_alloc_units();
    d = drive_units[0]->drive;
    d->gcr = gcr_alloc_image();
    prepare();
  }
  // A fresh read-mode rotation at zone 0, 1 MHz, on an empty track of the longest length.
  void prepare() {
    std::memset(d->gcr->data, 0, sizeof d->gcr->data);
    *d->clock = 1000;
    d->track_data = d->gcr->data[17];
    d->track_size = GCR_MAX_TRACK_SIZE;
    d->head_offset = 0;
    d->read_mode = 0x20;
    d->rotation_flags = DRIVE_ROTATION_TURNING;
    d->gcr_loaded = 1;
    drive_rotation_init_speed(0, 0);
    drive_rotation_init(d);
  }
  void TearDown() override { drive_teardown(); }

  // Moves the clock by `cycles` and looks at the disk.
  void turn(cpu_clock_t cycles) {
    *d->clock += cycles;
    drive_rotation_advance(d);
  }
  void fill(std::initializer_list<uint8_t> bytes, int at = 0) {
    for (uint8_t b : bytes) d->track_data[at++] = b;
  }
};

// Bytes under the head over two million drive cycles, looked at every few cycles (a
// BVC loop) up to once in more than a table step.
TEST_F(Rotation, BytesPerCycleFollowTheZoneAndClockWhateverThePollingRate) {
  const cpu_clock_t run = 2000000;
  for (int two_mhz = 0; two_mhz < 2; two_mhz++) {
    for (int zone = 0; zone < 4; zone++) {
      for (cpu_clock_t poll : {1u, 3u, 7u, 26u, 32u, 1000u, 4095u, 5000u}) {
        prepare();
        drive_rotation_init_speed(two_mhz, 0);
        drive_rotation_set_speed_zone(zone, 0);
        int64_t bytes = 0;
        int last = d->head_offset;
        cpu_clock_t t = 0;
        for (; t < run; t += poll) {
          turn(poll);
          bytes += (d->head_offset - last + d->track_size) % d->track_size;
          last = d->head_offset;
        }
        const double expected = static_cast<double>(t) * drive_rotation_bits_per_second(two_mhz, zone) / 1e6 / 8;
        // Up to a byte is still under the head; the table steps lose less than 1/65536 bit each.
        EXPECT_NEAR(static_cast<double>(bytes), expected, 1.5)
            << "clock " << (two_mhz ? 2 : 1) << " MHz, zone " << zone << ", every " << poll << " cycles";
      }
    }
  }
}

TEST_F(Rotation, AByteTakesThirtyTwoCyclesInZoneZeroAndTwentySixInZoneThree) {
  // Zone 0 at 1 MHz: exactly 8 bits in 32 cycles.
  const drive_rotation_step_t z0 = drive_rotation_step(0, 0, 32);
  EXPECT_EQ(z0.bits, 8);
  EXPECT_EQ(z0.fraction, 0);
  // Zone 3: 26 cycles are a hair short of 8 bits.
  const drive_rotation_step_t z3 = drive_rotation_step(0, 3, 26);
  EXPECT_EQ(z3.bits, 7);
  EXPECT_EQ(z3.fraction, 65535);
  // Polled every cycle, byte ready comes on cycle 32, not earlier.
  d->byte_ready_pulse = 0;
  for (int c = 1; c < 32; c++) {
    turn(1);
    ASSERT_EQ(d->byte_ready_pulse, 0) << c;
  }
  turn(1);
  EXPECT_EQ(d->byte_ready_pulse, 1);
  EXPECT_EQ(d->byte_ready, 1);
  EXPECT_EQ(d->head_offset, 1);
}

TEST_F(Rotation, ALongStretchIsTakenInOneStep) {
  fill({0x11, 0x22, 0x33});
  d->track_size = 6250;
  // Ten whole turns and two bytes in zone 0: 10 * 6250 + 2 bytes of 32 cycles.
  turn((10 * 6250 + 2) * 32);
  EXPECT_EQ(d->head_offset, 2);
  EXPECT_EQ(d->read_byte, 0x33);
}

struct sync_case_t {
  const char *what;
  uint8_t before, at, after;
  int bit_count;
  uint8_t expected;  // 0 sync, 0x80 none
};

TEST_F(Rotation, SyncNeedsTenOneBitsInARow) {
  const sync_case_t cases[] = {
      {"a run of $FF", 0xff, 0xff, 0xff, 0, 0},
      {"a run of $FF, the next byte's ones coming", 0xff, 0xff, 0xff, 5, 0},
      {"a run of $FF ending: the first zero bit is under the head", 0xff, 0xff, 0x52, 1, 0x80},
      {"a single $FF between $55 bytes", 0x55, 0xff, 0x55, 0, 0x80},
      {"a single $FF and two ones of the next byte", 0x54, 0xff, 0xc0, 2, 0},
      {"a single $FF and one one of the next byte", 0x54, 0xff, 0xc0, 1, 0x80},
      {"two low ones before $FF", 0x03, 0xff, 0x00, 0, 0},
      {"one low one before $FF", 0x01, 0xff, 0x00, 0, 0x80},
      {"ten ones that ended with the byte under the head", 0xff, 0xc0, 0x00, 0, 0x80},
      {"seven low ones and three of the next byte, all under the head", 0x00, 0x7f, 0xe0, 3, 0},
      {"seven low ones and three of the next byte, two under the head", 0x00, 0x7f, 0xe0, 2, 0x80},
      {"GCR data", 0x52, 0x94, 0xa5, 7, 0x80},
  };
  for (const sync_case_t &c : cases) {
    fill({c.before, c.at, c.after}, 99);
    d->head_offset = 100;
    drive_rotation[0].bit_count = c.bit_count;
    EXPECT_EQ(drive_rotation_sync_found(d), c.expected) << c.what;
  }
  // The track's ends meet: the byte before offset 0 is the last one.
  d->track_size = 200;
  fill({0xff}, 199);
  fill({0xff, 0x00}, 0);
  d->head_offset = 0;
  drive_rotation[0].bit_count = 0;
  EXPECT_EQ(drive_rotation_sync_found(d), 0);
  // Writing, or during the attach delay, there is never a sync.
  fill({0xff, 0xff, 0xff}, 99);
  d->head_offset = 100;
  drive_rotation[0].bit_count = 0;
  d->attach_clock = *d->clock;
  EXPECT_EQ(drive_rotation_sync_found(d), 0x80);
  d->attach_clock = 0;
  EXPECT_EQ(drive_rotation_sync_found(d), 0);
  drive_rotation[0].last_mode = 0;
  EXPECT_EQ(drive_rotation_sync_found(d), 0x80);
}

// The DOS waits for the end of the mark, reads the latch once and waits for byte ready:
// the first byte after the mark must come after the mark has ended.
TEST_F(Rotation, ASyncMarkRaisesNoByteReadyAndEndsBeforeTheNextByte) {
  std::memset(d->track_data, 0xff, 64);
  d->byte_ready_pulse = 0;
  d->byte_ready = 0;
  turn(320);
  EXPECT_EQ(d->head_offset, 10);
  EXPECT_EQ(d->byte_ready_pulse, 0);
  EXPECT_EQ(d->byte_ready, 0);
  // Up to the mark's last byte there is no byte ready.
  d->track_data[64] = 0x52;
  turn(53 * 32);
  EXPECT_EQ(d->head_offset, 63);
  EXPECT_EQ(drive_rotation_sync_found(d), 0);
  EXPECT_EQ(d->byte_ready_pulse, 0);
  // Four cycles later the first (zero) bit of $52 has passed: the mark is over, and the
  // $52 itself is ready 28 cycles after that.
  turn(4);
  EXPECT_EQ(drive_rotation_sync_found(d), 0x80);
  EXPECT_EQ(d->byte_ready_pulse, 0);
  turn(28);
  EXPECT_EQ(d->byte_ready_pulse, 1);
  EXPECT_EQ(d->read_byte, 0x52);
}

TEST_F(Rotation, TheDataPortReadsZeroWhileADiskIsInserted) {
  fill({0x5a, 0x5a, 0x5a, 0x5a});
  d->attach_clock = *d->clock;
  d->read_byte = 0x77;
  d->byte_ready_pulse = 0;
  *d->clock += 1799999;
  drive_rotation_before_read(d);
  EXPECT_EQ(d->read_byte, 0);
  EXPECT_NE(d->attach_clock, 0u);
  EXPECT_EQ(d->byte_ready_pulse, 0);
  *d->clock += 1;
  drive_rotation_before_read(d);  // the delay ends, nothing else this time
  EXPECT_EQ(d->attach_clock, 0u);
  EXPECT_EQ(d->read_byte, 0);
  drive_rotation_before_read(d);
  EXPECT_EQ(d->byte_ready_pulse, 1);
}

TEST_F(Rotation, TheWriteProtectSensorSeesTheDiskChange) {
  const cpu_clock_t start = *d->clock;
  auto at = [&](cpu_clock_t t) {
    *d->clock = start + t;
    return drive_write_protect_sense(d);
  };
  // A detach reads as protected for 600,000 cycles, then the empty drive as writable.
  d->gcr_loaded = 0;
  d->detach_clock = start;
  EXPECT_EQ(at(599999), 0);
  EXPECT_EQ(at(600000), 0x10);
  EXPECT_EQ(d->detach_clock, 0u);
  // An attach after the detach: writable for 1.2 million cycles, then protected until
  // 1.8 million cycles after the attach, then the image's own flag.
  d->gcr_loaded = 1;
  d->attach_clock = d->reattach_clock = start + 600000;
  EXPECT_EQ(at(600000 + 1199999), 0x10);
  EXPECT_EQ(at(600000 + 1200000), 0);
  EXPECT_EQ(at(600000 + 1799999), 0);
  EXPECT_EQ(at(600000 + 1800000), 0x10);
  d->read_only = 1;
  EXPECT_EQ(at(600000 + 1800001), 0);
}

TEST_F(Rotation, SwitchingToWriteInTheMiddleOfAByteReadsItFirst) {
  for (int i = 0; i < 16; i++) d->track_data[i] = static_cast<uint8_t>(0x10 + i);
  turn(40);  // one byte and two bits
  EXPECT_EQ(d->head_offset, 1);
  d->read_mode = 0;
  d->write_byte = 0xa5;
  drive_rotation_finish_byte(0);
  turn(24);  // the byte in progress completes, read
  EXPECT_EQ(d->head_offset, 2);
  EXPECT_EQ(d->read_byte, 0x12);
  EXPECT_EQ(d->track_data[2], 0x12);
  turn(3 * 32);  // three bytes written from there
  EXPECT_EQ(d->head_offset, 5);
  EXPECT_EQ(d->track_dirty, 1);
  const uint8_t expected[8] = {0x10, 0x11, 0xa5, 0xa5, 0xa5, 0x15, 0x16, 0x17};
  EXPECT_EQ(std::memcmp(d->track_data, expected, 8), 0);
  // Back to reading: the byte in progress is still written.
  turn(16);
  d->read_mode = 0x20;
  drive_rotation_finish_byte(0);
  turn(16);
  EXPECT_EQ(d->track_data[5], 0xa5);
  EXPECT_EQ(d->track_data[6], 0x16);
  EXPECT_EQ(d->head_offset, 6);
  EXPECT_EQ(d->read_byte, 0x16);
  turn(32);
  EXPECT_EQ(d->read_byte, 0x17);
}

TEST_F(Rotation, WritingLongerThanATurnFillsTheTrackOnce) {
  d->track_size = 6250;
  d->track_data[6250] = 0x99;  // past the track: never touched
  drive_rotation[0].last_mode = 0;
  d->read_mode = 0;
  d->write_byte = 0x55;
  turn(3 * 6250 * 32 + 5 * 32);
  EXPECT_EQ(d->head_offset, 5);
  for (int i = 0; i < 6250; i++) ASSERT_EQ(d->track_data[i], 0x55) << i;
  EXPECT_EQ(d->track_data[6250], 0x99);
}

TEST_F(Rotation, ATrackWithoutLengthPassesNothing) {
  d->track_size = 0;
  d->read_byte = 0x42;
  d->head_offset = 0;
  turn(100000);
  EXPECT_EQ(d->head_offset, 0);
  EXPECT_EQ(d->read_byte, 0x42);
  EXPECT_EQ(drive_rotation_sync_found(d), 0x80);
}

TEST_F(Rotation, AClockRebaseKeepsThePlaceOnTheDisk) {
  turn(100);
  const int place = d->head_offset;
  drive_rotation_shift_clock(900, 0);
  *d->clock -= 900;
  turn(32 * 10);
  EXPECT_EQ(d->head_offset, place + 10);
}

}  // namespace
