// The disk controller of the dual drives: the job codes by table on a D64 (results 1, 3,
// 7, 8, 11, 15 and the head), the formats of the 2040 (690 sectors), the 4040 (zones from
// the shared bytes) and the 8050 (a whole D80), a format whose code is not there, the
// start-up handshake with its disk-change flags, the 8250's restart, drive 1 of a dual and
// of a single drive, and the "FDC%d" module: its bytes, a damaged one and none while off.
#include "drive/dualdrive_fdc.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/snapshot.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/ieeedrive.hpp"
#include "storage/vdrive/vdrive_internal.hpp"
#include "support/ieee_drive_support.hpp"
#include "support/snapshot_support.hpp"

namespace {

using okra_test::ieee_computer_t;

size_t d64_offset(int track, int sector) {
  static const int spt[4] = {21, 19, 18, 17};
  size_t blocks = 0;
  for (int t = 1; t < track; t++) blocks += spt[t <= 17 ? 0 : t <= 24 ? 1 : t <= 30 ? 2 : 3];
  return (blocks + static_cast<size_t>(sector)) * 256;
}

class Fdc : public testing::Test {
 protected:
  std::string dir = okra_test::scratch_dir();
  ieee_computer_t computer;
  drive_unit_t *u = nullptr;
  uint8_t *shared = nullptr;

  void TearDown() override { okra_test::stop_ieee_drives(); }

  void start(const char *type8, const char *type9 = "0") {
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2031", 0xc000, 0x4000, 1));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos2040", 0xe000, 0x2000, 2));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos3040", 0xd000, 0x3000, 3));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos4040", 0xd000, 0x3000, 4));
    ASSERT_TRUE(okra_test::write_loop_rom(dir + "/dos1001", 0xc000, 0x4000, 5));
    ASSERT_EQ(okra_test::start_ieee_drives(dir, {"-drive8type", type8, "-drive9type", type9}), 0);
    u = drive_units[0];
    shared = u->memory->ram + 0x100;
    computer.run(100);
  }
  // An image of the type with its sectors filled by pattern(track, sector, byte).
  std::string image(const char *name, unsigned int type, const char *disk_name = "JOBS,ID") {
    const std::string p = okra_test::scratch_path(name);
    EXPECT_EQ(vdrive_internal_new_image(p.c_str(), disk_name, type), 0);
    return p;
  }
  // What the DOS does at start: the handshake up to the running state.
  void handshake() {
    fdc_record_t *rec = fdc_record(0);
    const int type = rec->drive_type;
    const bool family8050 = type == 8050 || type == 8250 || type == 1001;
    if (type == DRIVE_TYPE_2040) {
      ASSERT_TRUE(computer.wait([rec] { return rec->state == FDC_STATE_RUNNING; }));
      return;
    }
    ASSERT_TRUE(computer.wait([this, family8050] { return shared[0] == (family8050 ? 2 : 0x3f); }));
    if (family8050) {
      shared[0] = 0;
      ASSERT_TRUE(computer.wait([this] { return shared[0] == 1; }));
      shared[0] = 0;
      ASSERT_TRUE(computer.wait([this] { return shared[0] == 3; }));
    } else {
      shared[FDC_JOB_BYTE] = 0xd0;
      ASSERT_TRUE(computer.wait([this] { return shared[FDC_JOB_BYTE] == 0; }));
      shared[0] = 0;
      ASSERT_TRUE(computer.wait([this] { return shared[0] == 0x0f; }));
    }
    EXPECT_EQ(rec->state, FDC_STATE_RUNNING);
  }
  // Polls that find the disk-change flag of a drive set (cleared after each), over n polls.
  int change_flags(unsigned int flag, int polls) {
    int seen = 0;
    for (int i = 0; i < polls; i++) {
      shared[flag] = 0;
      computer.run(30000);
      if (shared[flag]) seen++;
    }
    return seen;
  }
};

TEST_F(Fdc, JobsOnAD64ByTable) {
  start("4040");
  const std::string path = image("jobs.d64", 1541);
  {
    std::string bytes = okra_test::read_file(path);
    for (int i = 0; i < 256; i++) bytes[d64_offset(1, 0) + i] = static_cast<char>(i ^ 0x5a);
    ASSERT_TRUE(okra_test::write_file(path, bytes));
  }
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  fdc_record_t *rec = fdc_record(0);
  ASSERT_NE(rec->image, nullptr);
  uint8_t expected[256];
  for (int i = 0; i < 256; i++) expected[i] = static_cast<uint8_t>(i ^ 0x5a);

  struct row_t {
    const char *what;
    uint8_t code, id1, id2, track, sector;
    uint8_t result;
    int buffer;  // 0 untouched ($EE), 1 the sector T1 S0, 2 whatever it was
  } rows[] = {
      {"read", 0x80, 'I', 'D', 1, 0, FDC_DONE, 1},
      {"read with another ID", 0x80, 'I', 'E', 1, 0, FDC_ID_MISMATCH, 0},
      {"read outside the disk", 0x80, 'I', 'D', 36, 0, FDC_FAILED, 0},
      {"read of no such sector", 0x80, 'I', 'D', 18, 19, FDC_FAILED, 0},
      {"verify against another sector", 0xa0, 'I', 'D', 2, 0, FDC_VERIFY_ERROR, 0},
      {"verify with another ID", 0xa0, 'X', 'D', 1, 0, FDC_ID_MISMATCH, 0},
      {"ID check", 0xf0, 'I', 'D', 5, 0, FDC_DONE, 0},
      {"ID check with another ID", 0xf0, 'I', 'X', 5, 0, FDC_ID_MISMATCH, 0},
      {"execute what is not a restart", 0xd0, 0, 0, 7, 0, FDC_FAILED, 0},
      {"format without the DOS's code", 0xe0, 'I', 'D', 1, 0, FDC_DONE, 0},
      {"a code not in the table", 0x82, 'I', 'D', 1, 0, FDC_OK_RESTART, 0},
  };
  for (const row_t &r : rows) {
    uint8_t *buf = shared + 0x100;
    std::memset(buf, 0xee, 256);
    uint8_t header[4] = {r.id1, r.id2, r.track, r.sector};
    EXPECT_EQ(fdc_run_job(0, 0, 0, r.code, header), r.result) << r.what;
    if (r.buffer == 0) {
      for (int i = 0; i < 256; i++) ASSERT_EQ(buf[i], 0xee) << r.what << " byte " << i;
    } else if (r.buffer == 1) {
      EXPECT_EQ(std::memcmp(buf, expected, 256), 0) << r.what;
    }
  }
  EXPECT_NE(okra_test::log_text().find("Cannot read T:36 S:0 from disk image."), std::string::npos);

  // A job takes the head to its track (the header's sector kept as the last one).
  uint8_t h[4] = {'I', 'D', 20, 3};
  EXPECT_EQ(fdc_run_job(0, 2, 0, 0xf0, h), FDC_DONE);
  EXPECT_EQ(u->drive->half_track, 40);
  EXPECT_EQ(rec->last_track, 20);
  EXPECT_EQ(rec->last_sector, 3);
  // Verify of the sector read before, in slot 4's buffer.
  std::memcpy(shared + 5 * 0x100, expected, 256);
  uint8_t hv[4] = {'I', 'D', 1, 0};
  EXPECT_EQ(fdc_run_job(0, 4, 0, 0xa0, hv), FDC_DONE);
  // Write: slot 3's buffer goes to T2 S3.
  for (int i = 0; i < 256; i++) shared[4 * 0x100 + i] = static_cast<uint8_t>(255 - i);
  uint8_t hw[4] = {'I', 'D', 2, 3};
  EXPECT_EQ(fdc_run_job(0, 3, 0, 0x90, hw), FDC_DONE);
  uint8_t back[256];
  ASSERT_EQ(disk_image_get_sector(rec->image, back, 2, 3), 0);
  EXPECT_EQ(std::memcmp(back, shared + 4 * 0x100, 256), 0);
  // A read-only image takes no write.
  rec->image->read_only = 1;
  shared[4 * 0x100] = 0x11;
  EXPECT_EQ(fdc_run_job(0, 3, 0, 0x90, hw), FDC_WRITE_PROTECTED);
  ASSERT_EQ(disk_image_get_sector(rec->image, back, 2, 3), 0);
  EXPECT_EQ(back[0], 255);
  rec->image->read_only = 0;
  // Seek gives the header the disk's ID and sector 1; bump goes to track 1.
  uint8_t hs[4] = {0, 0, 30, 9};
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xb0, hs), FDC_DONE);
  EXPECT_EQ(hs[0], 'I');
  EXPECT_EQ(hs[1], 'D');
  EXPECT_EQ(hs[3], 1);
  EXPECT_EQ(u->drive->half_track, 60);
  uint8_t hb[4] = {0, 0, 30, 9};
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xc0, hb), FDC_DONE);
  EXPECT_EQ(u->drive->half_track, 2);
  EXPECT_EQ(rec->last_track, 1);
  EXPECT_EQ(hb[2], 30);
  // Drive 1 of the 4040 is unit 9, which has no disk; without a disk the same.
  EXPECT_EQ(fdc_run_job(0, 0, 1, 0x80, hv), FDC_NO_DISK);
  attach_detach_disk(8);
  EXPECT_EQ(rec->image, nullptr);
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0x80, hv), FDC_NO_DISK);
}

TEST_F(Fdc, JobsRunFromTheQueueAtThePollWithDiskChangeFlags) {
  start("4040");
  handshake();
  EXPECT_EQ(u->drive->half_track, 36);
  EXPECT_EQ(change_flags(0xa6, 3), 0);
  const std::string path = image("queue.d64", 1541);
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  EXPECT_EQ(change_flags(0xa6, 4), 2);
  // Slots are served from 14 down to 0; the results replace the job bytes.
  shared[0xa1] = shared[0xa2] = 0x55;
  for (int slot : {0, 7, 14}) {
    uint8_t *h = shared + FDC_HEADER + 8 * slot;
    h[0] = 'I';
    h[1] = slot == 7 ? 'Z' : 'D';
    h[2] = 18;
    h[3] = 0;
    shared[FDC_JOB_BYTE + slot] = 0x80;
  }
  shared[FDC_JOB_BYTE + 3] = 0x40;  // bit 7 clear: not a job
  computer.run(30000);
  EXPECT_EQ(shared[FDC_JOB_BYTE + 0], FDC_DONE);
  EXPECT_EQ(shared[FDC_JOB_BYTE + 7], FDC_ID_MISMATCH);
  EXPECT_EQ(shared[FDC_JOB_BYTE + 14], FDC_DONE);
  EXPECT_EQ(shared[FDC_JOB_BYTE + 3], 0x40);
  EXPECT_EQ(shared[0xa1], 0);
  EXPECT_EQ(shared[0xa2], 0);
  // The BAM's ID in the data buffers of slots 0 and 14.
  EXPECT_EQ(shared[0x100 + 0xa2], 'I');
  EXPECT_EQ(shared[15 * 0x100 + 0xa3], 'D');
  // A reset keeps the disk and reports the change twice over.
  drivecpu_reset(u);
  computer.run(10);
  EXPECT_EQ(fdc_record(0)->state, FDC_STATE_START);
  EXPECT_EQ(fdc_record(0)->disk_change_count, 4);
  handshake();
  EXPECT_EQ(change_flags(0xa6, 6), 4);
  EXPECT_EQ(fdc_record(0)->disk_change_count, 0);
}

TEST_F(Fdc, The2040FormatWrites690ZeroSectorsAndTheNewId) {
  start("2040");
  handshake();
  const std::string path = image("fmt.d67", 2040, "FMT,AB");
  {
    std::string bytes = okra_test::read_file(path);
    ASSERT_EQ(bytes.size(), 690u * 256);
    std::memset(&bytes[0], 0x55, bytes.size());
    ASSERT_TRUE(okra_test::write_file(path, bytes));
  }
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  uint8_t header[4] = {'X', 'Y', 1, 0};
  // Without the DOS's format code in the buffer nothing is written.
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_DONE);
  EXPECT_NE(okra_test::log_text().find("nothing formatted"), std::string::npos);
  uint8_t sector[256];
  ASSERT_EQ(disk_image_get_sector(fdc_record(0)->image, sector, 35, 16), 0);
  EXPECT_EQ(sector[0], 0x55);
  // The 512 ROM bytes from $E040 are the format code.
  for (unsigned int i = 0; i < 512; i++) ASSERT_EQ(ieeedrive_rom_peek(2040, 0xe040 + i, shared + 0x100 + i), 0);
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_DONE);
  attach_detach_disk(8);
  const std::string bytes = okra_test::read_file(path);
  ASSERT_EQ(bytes.size(), 690u * 256);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST_F(Fdc, The4040FormatTakesItsZonesFromTheDosAndAReadOnlyDiskIsRefused) {
  start("4040");
  const std::string path = image("fmt.d64", 1541);
  {
    std::string bytes = okra_test::read_file(path);
    std::memset(&bytes[0], 0x55, bytes.size());
    ASSERT_TRUE(okra_test::write_file(path, bytes));
  }
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  for (unsigned int i = 0; i < 512; i++) ASSERT_EQ(ieeedrive_rom_peek(4040, 0xd000 + i, shared + 0x100 + i), 0);
  uint8_t header[4] = {'Q', 'R', 1, 0};
  fdc_record(0)->image->read_only = 1;
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_WRITE_PROTECTED);
  fdc_record(0)->image->read_only = 0;
  // Fewer sectors than the disk has: the rest stays as it was.
  shared[0x9c] = 20;
  shared[0x9b] = 19;
  shared[0x9a] = 18;
  shared[0x99] = 17;
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_DONE);
  uint8_t id[2] = {};
  ASSERT_EQ(attach_get_disk_id(8, id), 0);
  EXPECT_EQ(id[0], 'Q');
  EXPECT_EQ(id[1], 'R');
  attach_detach_disk(8);
  const std::string bytes = okra_test::read_file(path);
  EXPECT_EQ(bytes[d64_offset(1, 19)], 0);
  EXPECT_EQ(bytes[d64_offset(1, 20)], 0x55);
  EXPECT_EQ(bytes[d64_offset(35, 16)], 0);
  // More sectors than the track has: the format stops at the first that cannot be written.
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  shared[0x9c] = 22;
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_FORMAT_ERROR);
  EXPECT_NE(okra_test::log_text().find("Could not update T:1 S:21 on disk image."), std::string::npos);
}

TEST_F(Fdc, The8050FormatFillsAWholeD80ByItsZoneLimits) {
  start("8050");
  handshake();
  EXPECT_EQ(shared[1], 0x0e);
  EXPECT_EQ(shared[2], 0x2d);
  EXPECT_EQ(shared[0xac], 1);
  EXPECT_EQ(shared[0xea], 1);
  EXPECT_EQ(shared[0xee], 5);
  EXPECT_EQ(u->drive->half_track, 76);
  const std::string path = image("fmt.d80", 8050);
  {
    std::string bytes = okra_test::read_file(path);
    ASSERT_EQ(bytes.size(), 533248u);
    std::memset(&bytes[0], 0x55, bytes.size());
    ASSERT_TRUE(okra_test::write_file(path, bytes));
  }
  // A D64 is not a disk for an 8050 (the virtual drive still takes it).
  const std::string d64 = image("no.d64", 1541);
  ASSERT_EQ(attach_disk(8, d64.c_str()), 0);
  EXPECT_EQ(fdc_record(0)->image, nullptr);
  attach_detach_disk(8);
  ASSERT_EQ(attach_disk(8, path.c_str()), 0);
  for (unsigned int i = 0; i < 768; i++) ASSERT_EQ(ieeedrive_rom_peek(8050, 0xc000 + i, shared + 0x100 + i), 0);
  const uint8_t limits[4] = {78, 65, 54, 40};
  const uint8_t sectors[4] = {23, 25, 27, 29};
  std::memcpy(shared + 0xb0, limits, 4);
  std::memcpy(shared + 0x99, sectors, 4);
  uint8_t header[4] = {'8', '0', 1, 0};
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xe0, header), FDC_DONE);
  attach_detach_disk(8);
  const std::string bytes = okra_test::read_file(path);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

TEST_F(Fdc, AnExecuteJobWithTheRestartCodeRunsThe8250HandshakeAgain) {
  start("8250");
  handshake();
  EXPECT_EQ(shared[0xac], 2);
  std::memcpy(shared + 0x100, "\x78\x6c\xfc\xff", 4);
  shared[FDC_JOB_BYTE] = 0xd0;
  ASSERT_TRUE(computer.wait([this] { return shared[FDC_JOB_BYTE] != 0xd0; }, 40000));
  EXPECT_EQ(shared[FDC_JOB_BYTE], FDC_OK_RESTART);
  EXPECT_EQ(fdc_record(0)->state, FDC_STATE_START);
  shared[0] = 0x77;
  handshake();
}

TEST_F(Fdc, The1001HasNoDrive1) {
  start("1001");
  uint8_t header[4] = {0, 0, 1, 0};
  EXPECT_EQ(fdc_run_job(0, 0, 1, 0xd0, header), FDC_NO_DISK);
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0xd0, header), FDC_FAILED);
}

TEST_F(Fdc, Unit9IsDrive1OfADualDriveAtUnit8) {
  start("4040");
  handshake();
  const std::string p8 = image("d0.d64", 1541, "ZERO,00");
  const std::string p9 = image("d1.d64", 1541, "ONE,11");
  ASSERT_EQ(attach_disk(8, p8.c_str()), 0);
  ASSERT_EQ(attach_disk(9, p9.c_str()), 0);
  EXPECT_NE(fdc_record(1)->image, nullptr);
  EXPECT_EQ(change_flags(0xa7, 4), 2);
  uint8_t h[4] = {'1', '1', 18, 0};
  EXPECT_EQ(fdc_run_job(0, 0, 1, 0x80, h), FDC_DONE);
  EXPECT_EQ(std::memcmp(shared + 0x100 + 0x90, "ONE", 3), 0);
  EXPECT_EQ(drive_units[1]->drive->half_track, 36);
  uint8_t h0[4] = {'1', '1', 18, 0};
  EXPECT_EQ(fdc_run_job(0, 0, 0, 0x80, h0), FDC_ID_MISMATCH);
  h[2] = 5;
  EXPECT_EQ(fdc_run_job(0, 0, 1, 0xf0, h), FDC_DONE);
  EXPECT_EQ(drive_units[1]->drive->half_track, 10);
  EXPECT_EQ(u->drive->half_track, 36);
  // A change of type drops both images from the controller and takes them back.
  ASSERT_EQ(resource_assign_int("Drive8Type", 3040), 0);
  computer.run(100);
  EXPECT_EQ(fdc_record(0)->drive_type, DRIVE_TYPE_3040);
  EXPECT_NE(fdc_record(0)->image, nullptr);
  EXPECT_NE(fdc_record(1)->image, nullptr);
}

TEST_F(Fdc, TheModuleHoldsStateAlarmTrackAndSectorAndIsCheckedOnReading) {
  start("4040");
  handshake();
  fdc_record_t *rec = fdc_record(0);
  rec->last_track = 18;
  rec->last_sector = 4;
  const cpu_clock_t wait = rec->alarm_clock - *u->clock;
  const std::string path = okra_test::scratch_path("fdc.vsf");
  ASSERT_EQ(okra_test::snapshot_write(path, [](snapshot_file_t *s) { return fdc_module_write(s, 0); }), 0);
  const std::vector<uint8_t> expected =
      okra_test::module_bytes_t().byte(FDC_STATE_RUNNING).dword(wait).byte(1).byte(18).byte(4).bytes;
  EXPECT_EQ(okra_test::snapshot_module_data(okra_test::read_file(path), "FDC0"), expected);

  rec->state = FDC_STATE_HANDSHAKE1;
  rec->last_track = 0;
  ASSERT_EQ(okra_test::snapshot_read(path, [](snapshot_file_t *s) { return fdc_module_read(s, 0); }), 0);
  EXPECT_EQ(rec->state, FDC_STATE_RUNNING);
  EXPECT_EQ(rec->last_track, 18);
  EXPECT_EQ(rec->alarm_clock, *u->clock + wait);

  // Damaged modules change nothing: a state above 4, a wait no poll has, a short module,
  // another major version; two drives' worth of bytes is accepted.
  struct row_t {
    const char *what;
    uint8_t major;
    std::vector<uint8_t> data;
    int result;
  } rows[] = {
      {"state 5", 0, okra_test::module_bytes_t().byte(5).dword(100).byte(1).byte(1).byte(0).bytes, -1},
      {"a long wait", 0, okra_test::module_bytes_t().byte(4).dword(30001).byte(1).byte(1).byte(0).bytes, -1},
      {"short", 0, okra_test::module_bytes_t().byte(4).dword(100).byte(1).bytes, -1},
      {"version 1", 1, okra_test::module_bytes_t().byte(4).dword(100).byte(1).byte(1).byte(0).bytes, -1},
      {"two drives", 0, okra_test::module_bytes_t().byte(3).dword(100).byte(2).byte(7).byte(2).byte(9).byte(9).bytes, 0},
  };
  for (const row_t &r : rows) {
    rec->state = FDC_STATE_RUNNING;
    rec->last_track = 18;
    ASSERT_TRUE(okra_test::snapshot_write_raw(path, "FDC0", r.major, 0, r.data));
    EXPECT_EQ(okra_test::snapshot_read(path, [](snapshot_file_t *s) { return fdc_module_read(s, 0); }), r.result)
        << r.what;
    EXPECT_EQ(rec->state, r.result == 0 ? 3 : FDC_STATE_RUNNING) << r.what;
    EXPECT_EQ(rec->last_track, r.result == 0 ? 7 : 18) << r.what;
  }
  ASSERT_EQ(okra_test::snapshot_write(path, [](snapshot_file_t *) { return 0; }), 0);
  EXPECT_EQ(okra_test::snapshot_read(path, [](snapshot_file_t *s) { return fdc_module_read(s, 0); }), -1);
  EXPECT_NE(okra_test::log_text().find("Could not find snapshot module FDC0"), std::string::npos);

  // A controller that is off writes nothing.
  ASSERT_EQ(resource_assign_int("Drive8Type", 2031), 0);
  computer.run(100);
  EXPECT_EQ(rec->state, FDC_STATE_OFF);
  ASSERT_EQ(okra_test::snapshot_write(path, [](snapshot_file_t *s) { return fdc_module_write(s, 0); }), 0);
  EXPECT_EQ(okra_test::snapshot_module_offset(okra_test::read_file(path), "FDC0"), std::string::npos);
}

}  // namespace
