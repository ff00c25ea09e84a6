// The true drives in snapshots, with a small DOS of our own in a 1541 that turns the disk
// and keeps reading GCR bytes: the "DRIVE" module's bytes, byte-identical round trips of
// every module with the disk turning, a restored drive that goes on exactly as the saved
// one, a table of damaged modules each refused with the drive left as it was, and a
// snapshot without true drives switching them off; with the real DOS ROMs a job finished
// from a snapshot, the whole machine's snapshot, and a 1581's D81 imported back.
#include "drive/drivesnapshot.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/c64_machine_harness.hpp"
#include "chips/via.hpp"
#include "core/resources.hpp"
#include "core/snapshot.hpp"
#include "drive/drive.hpp"
#include "drive/drive_unit.hpp"
#include "drive/driveexp.hpp"
#include "drive/driveimage.hpp"
#include "drive/rotation.hpp"
#include "storage/gcr.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/snapshot_support.hpp"
#include "support/storage_machine.hpp"
#include "support/test_support.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// $C000: sei; ldx #$ff; txs; lda #$6f; sta $1c02; lda #$ee; sta $1c0c; lda #$6c;
// sta $1c00 (motor, LED, zone 3); loop: bvc loop; clv; lda $1c01; sta $0300,x; dex;
// jmp loop. Every vector points at $C000.
const std::vector<uint8_t> kTestDos = okra_test::from_hex(
    "78 a2 ff 9a a9 6f 8d 02 1c a9 ee 8d 0c 1c a9 6c 8d 00 1c"
    "50 fe b8 ad 01 1c 9d 00 03 ca 4c 13 c0");

constexpr size_t D64_SIZE = 174848;

// Everything of unit 8 that a snapshot restores, for comparing two drives.
struct unit_state_t {
  std::vector<uint8_t> ram, gcr;
  uint32_t clk, pc;
  uint8_t a, x, y, sp;
  int half_track, head_offset, rotation_flags, read_mode;
  uint8_t read_byte;
  int bits_moved, fraction, zone;
  bool operator==(const unit_state_t &o) const {
    return ram == o.ram && gcr == o.gcr && clk == o.clk && pc == o.pc && a == o.a && x == o.x && y == o.y &&
           sp == o.sp && half_track == o.half_track && head_offset == o.head_offset &&
           rotation_flags == o.rotation_flags && read_mode == o.read_mode && read_byte == o.read_byte &&
           bits_moved == o.bits_moved && fraction == o.fraction && zone == o.zone;
  }
};

unit_state_t unit_state() {
  drive_unit_t *u = drive_units[0];
  drive_state_t *d = u->drive;
  unit_state_t s;
  s.ram.assign(u->memory->ram, u->memory->ram + 0x800);
  s.gcr.assign(&d->gcr->data[0][0], &d->gcr->data[0][0] + sizeof d->gcr->data);
  s.clk = u->cpu->ctx.clk;
  s.pc = u->cpu->ctx.regs.pc;
  s.a = u->cpu->ctx.regs.a;
  s.x = u->cpu->ctx.regs.x;
  s.y = u->cpu->ctx.regs.y;
  s.sp = u->cpu->ctx.regs.sp;
  s.half_track = d->half_track;
  s.head_offset = d->head_offset;
  s.rotation_flags = d->rotation_flags;
  s.read_mode = d->read_mode;
  s.read_byte = d->read_byte;
  s.bits_moved = drive_rotation[0].bits_moved;
  s.fraction = drive_rotation[0].fraction;
  s.zone = drive_rotation[0].zone;
  return s;
}

class DriveSnapshot : public testing::Test {
 protected:
  okra_test::image_handle_t image;
  std::string dir;
  drive_unit_t *u = nullptr;
  okra_test::bytes_t disk;

  void SetUp() override {
    dir = okra_test::scratch_dir();
    std::vector<uint8_t> rom(0x4000, 0xea);
    std::memcpy(rom.data(), kTestDos.data(), kTestDos.size());
    for (unsigned int v = 0x3ffa; v < 0x4000; v += 2) {
      rom[v] = 0x00;
      rom[v + 1] = 0xc0;
    }
    ASSERT_TRUE(okra_test::write_bytes(dir + "/dos1541", rom));
    ASSERT_EQ(okra_test::start_drives(dir, {"-drive8idle", "0"}), 0);
    disk_image_init();
    u = drive_units[0];
    disk.resize(D64_SIZE);
    std::mt19937 rng(8);
    for (uint8_t &b : disk) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(okra_test::write_bytes(path("a.d64"), disk));
    ASSERT_EQ(image.open(path("a.d64")), 0);
    ASSERT_EQ(driveimage_attach_to_unit(image.get(), 8), 0);
    okra_test::run_frames(100);  // past the attach delay, reading bytes
  }
  void TearDown() override {
    if (u && u->drive->image) driveimage_detach_from_unit(u->drive->image, 8);
    image.close();
    drive_teardown();
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
  int save(const std::string &file, int disks = 1, int roms = 1) {
    return okra_test::snapshot_write(path(file), [&](snapshot_file_t *s) { return drive_snapshot_write(s, disks, roms); });
  }
  int load(const std::string &file) {
    return okra_test::snapshot_read(path(file), [](snapshot_file_t *s) { return drive_snapshot_read(s); });
  }
  std::string bytes_of(const std::string &file) { return okra_test::read_file(path(file)); }
};

TEST_F(DriveSnapshot, TheModulesComeInTheirOrder) {
  ASSERT_EQ(save("a.osn"), 0);
  const std::string f = bytes_of("a.osn");
  size_t last = 0;
  for (const char *name : {"DRIVE", "DRIVECPU0", static_cast<const char *>(u->via1->module_name), "VIA2D0", "GCRIMAGE0",
                           "NOIMAGE1", "DRIVEROM0"}) {
    const size_t at = okra_test::snapshot_module_offset(f, name);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name;
    last = at;
  }
  EXPECT_EQ(okra_test::snapshot_module_data(f, "DRIVE").size(), 108u);
  EXPECT_EQ(okra_test::snapshot_module_data(f, "DRIVECPU0").size(), 4 + 4 + 2 + 1 + 16 + 16 + 0x800 + 12u);
  EXPECT_EQ(okra_test::snapshot_module_data(f, "GCRIMAGE0").size(), 2 * 554960 + 280u);
  EXPECT_EQ(okra_test::snapshot_module_data(f, "DRIVEROM0").size(), 0x4000u);
  // Without disks and ROMs only the drive itself.
  ASSERT_EQ(save("b.osn", 0, 0), 0);
  const std::string g = bytes_of("b.osn");
  EXPECT_EQ(okra_test::snapshot_module_offset(g, "GCRIMAGE0"), std::string::npos);
  EXPECT_EQ(okra_test::snapshot_module_offset(g, "DRIVEROM0"), std::string::npos);
}

TEST_F(DriveSnapshot, TheDriveModuleHoldsTheMechanismOfUnits8And9) {
  drive_state_t *d = u->drive;
  u->cpu->ctx.clk = 500000;
  // A fixed state: no rotation pending, a known place on the disk.
  d->rotation_flags = 4;
  drive_rotation_init_speed(0, 0);
  drive_rotation_init(d);
  drive_rotation_set_speed_zone(2, 0);
  drive_set_half_track(40, d);
  d->head_offset = 1234;
  d->read_byte = 0x5a;
  d->write_byte = 0x55;
  d->byte_ready = 1;
  d->byte_ready_pulse = 0;
  d->attach_clock = d->detach_clock = d->reattach_clock = 0;
  ASSERT_EQ(save("a.osn", 0, 0), 0);
  int standard = 0;
  resource_read_int("MachineVideoStandard", &standard);
  okra_test::module_bytes_t want;
  want.dword(static_cast<uint32_t>(standard));
  // unit 8
  want.dword(0).dword(0).dword(0).byte(1).byte(1).word(40).dword(0).byte(d->disk_id[0]).byte(d->disk_id[1]);
  want.byte(0).byte(0).dword(1234).byte(0x5a).byte(0x55).byte(0).byte(1).byte(0).byte(0);
  want.dword(500000).dword(2 * 4096).dword(1541);
  // unit 9: nothing there
  drive_state_t *e = drive_units[1]->drive;
  want.dword(static_cast<uint32_t>(e->snap_fraction)).dword(0).dword(static_cast<uint32_t>(e->snap_bits_moved));
  want.byte(static_cast<unsigned int>(e->byte_ready)).byte(1).word(static_cast<unsigned int>(e->half_track)).dword(0);
  want.byte(e->disk_id[0]).byte(e->disk_id[1]).byte(0).byte(static_cast<unsigned int>(e->snap_finish_byte));
  want.dword(static_cast<uint32_t>(e->head_offset)).byte(e->read_byte).byte(e->write_byte).byte(2);
  want.byte(static_cast<unsigned int>(e->snap_last_mode)).byte(0).byte(0).dword(e->snap_rotation_ref_clock);
  want.dword(static_cast<uint32_t>(drive_rotation[1].zone * 4096)).dword(0);
  want.dword(0).dword(0);
  want.byte(0).byte(4).byte(static_cast<unsigned int>(e->byte_ready_pulse)).byte(static_cast<unsigned int>(e->rotation_flags));
  EXPECT_EQ(okra_test::to_hex(okra_test::snapshot_module_data(bytes_of("a.osn"), "DRIVE")), okra_test::to_hex(want.bytes));
}

TEST_F(DriveSnapshot, ARestoredDriveGoesOnAsTheSavedOne) {
  ASSERT_EQ(u->drive->rotation_flags, DRIVE_ROTATION_TURNING);
  ASSERT_EQ(save("a.osn"), 0);
  const cpu_clock_t main_at_save = maincpu_clock;
  okra_test::run_frames(7);
  const unit_state_t after = unit_state();
  // Something else happens to the drive, then the snapshot comes back.
  okra_test::run_frames(13);
  u->memory->ram[0x300] ^= 0xff;
  maincpu_clock = main_at_save;
  ASSERT_EQ(load("a.osn"), 0);
  // Written again right away, the snapshot is the same file.
  ASSERT_EQ(save("b.osn"), 0);
  EXPECT_TRUE(bytes_of("a.osn") == bytes_of("b.osn"));
  okra_test::run_frames(7);
  EXPECT_TRUE(unit_state() == after);
  // The restored disk belongs to no image: the drive's writes stay in the snapshot's disk.
  EXPECT_EQ(u->drive->image, nullptr);
}

struct damage_t {
  const char *what;
  const char *module;
  size_t offset;  // in the module's data
  std::vector<uint8_t> bytes;
};

TEST_F(DriveSnapshot, DamagedModulesAreRefusedWithTheDriveUnchanged) {
  ASSERT_EQ(save("a.osn"), 0);
  const std::string good = bytes_of("a.osn");
  const size_t unit9 = 4 + 46;
  const size_t gcr_lengths = 2 * 554960;
  const damage_t cases[] = {
      {"half track 0", "DRIVE", 4 + 14, {0, 0}},
      {"half track 141", "DRIVE", 4 + 14, {141, 0}},
      {"head past the slot", "DRIVE", 4 + 24, {0xf8, 0x1e, 0, 0}},
      {"head past its track's end", "DRIVE", 4 + 24, {0x00, 0x1e, 0, 0}},
      {"clock of 3 MHz", "DRIVE", 4 + 13, {3}},
      {"zone index between zones", "DRIVE", 4 + 38, {1, 0, 0, 0}},
      {"zone index of a fifth zone", "DRIVE", 4 + 38, {0, 0x40, 0, 0}},
      {"unknown drive type", "DRIVE", 4 + 42, {0xd2, 0x04, 0, 0}},
      {"unit 9 a 2040", "DRIVE", unit9 + 42, {0xf8, 0x07, 0, 0}},
      {"a type without its ROM", "DRIVE", 4 + 42, {0x23, 0x06, 0, 0}},
      {"nine bits moved", "DRIVE", 4 + 8, {9, 0, 0, 0}},
      {"byte ready 2", "DRIVE", 4 + 12, {2}},
      {"rotation flags 7", "DRIVE", 4 + 2 * 46 + 8 + 1, {7}},
      {"idle method 3", "DRIVE", 4 + 30, {3}},
      {"parallel cable of a fourth kind", "DRIVE", 4 + 32, {3}},
      {"a track longer than a slot", "GCRIMAGE0", gcr_lengths + 17 * 4, {0xf9, 0x1e, 0, 0}},
      {"a speed zone of 4", "GCRIMAGE0", 554960 + 100, {4}},
  };
  const unit_state_t before = unit_state();
  for (const damage_t &c : cases) {
    std::string f = good;
    const size_t at = okra_test::snapshot_module_offset(f, c.module);
    ASSERT_NE(at, std::string::npos) << c.what;
    for (size_t i = 0; i < c.bytes.size(); i++)
      f[at + okra_test::snapshot_module_header + c.offset + i] = static_cast<char>(c.bytes[i]);
    ASSERT_TRUE(okra_test::write_file(path("bad.osn"), f));
    EXPECT_EQ(load("bad.osn"), -1) << c.what;
    EXPECT_TRUE(unit_state() == before) << c.what;
    EXPECT_EQ(u->drive->image, image.get()) << c.what;
  }
  // Short modules, and a CPU module that is not there.
  // (A CPU module one byte short reads as one without its line block: the VIA modules
  // behind it are then damaged, found only once the units were taken in.)
  for (const char *module : {"DRIVE", "DRIVECPU0", "VIA2D0", "GCRIMAGE0", "DRIVEROM0"}) {
    std::string f = good;
    const size_t at = okra_test::snapshot_module_offset(f, module);
    const size_t size = okra_test::snapshot_module_data(f, module).size();
    okra_test::snapshot_set_module_size(f, at, size - 1);
    ASSERT_TRUE(okra_test::write_file(path("bad.osn"), f));
    EXPECT_EQ(load("bad.osn"), -1) << module;
    EXPECT_TRUE(unit_state() == before) << module;
  }
  std::string f = good;
  f[okra_test::snapshot_module_offset(f, "DRIVECPU0") + 3] = 'X';
  ASSERT_TRUE(okra_test::write_file(path("bad.osn"), f));
  EXPECT_EQ(load("bad.osn"), -1);
  EXPECT_TRUE(unit_state() == before);
  // The good one still reads.
  EXPECT_EQ(load("a.osn"), 0);
}

TEST_F(DriveSnapshot, ASnapshotWithoutTrueDrivesSwitchesThemOff) {
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  ASSERT_EQ(save("a.osn"), 0);
  EXPECT_EQ(okra_test::snapshot_module_offset(bytes_of("a.osn"), "DRIVE"), std::string::npos);
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
  EXPECT_EQ(load("a.osn"), 0);
  int on = -1;
  resource_read_int("DriveTrueEmulation", &on);
  EXPECT_EQ(on, 0);
}

// The real DOS in the middle of a job (the head on its way from track 18 to track 35):
// saved, then the drive is emptied (no disk, RAM cleared, CPU reset) and the snapshot
// read back, and the DOS finishes the job with the sector's bytes.
TEST(DriveSnapshotDos, ASnapshotInTheMiddleOfAJobFinishesIt) {
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  ASSERT_EQ(okra_test::start_drives(okra_test::drive_rom_dir()), 0);
  disk_image_init();
  const std::string dir = okra_test::scratch_dir();
  okra_test::bytes_t disk(D64_SIZE);
  std::mt19937 rng(35);
  for (uint8_t &b : disk) b = static_cast<uint8_t>(rng());
  const size_t bam = (17 * 21) * 256;
  disk[bam + 0xa2] = 'Z';
  disk[bam + 0xa3] = 'Q';
  ASSERT_TRUE(okra_test::write_bytes(dir + "/a.d64", disk));
  okra_test::image_handle_t image;
  ASSERT_EQ(image.open(dir + "/a.d64"), 0);
  ASSERT_EQ(driveimage_attach_to_unit(image.get(), 8), 0);
  drive_unit_t *u = drive_units[0];
  uint8_t *ram = u->memory->ram;
  auto job = [&](uint8_t code, uint8_t track, uint8_t sector) {
    ram[0x12] = ram[0x16] = 'Z';
    ram[0x13] = ram[0x17] = 'Q';
    ram[0x06] = track;
    ram[0x07] = sector;
    ram[0x00] = code;
  };
  auto finish = [&]() {
    for (int frame = 0; frame < 500 && ram[0x00] >= 0x80; frame++) okra_test::run_frames(1);
    return ram[0x00];
  };
  okra_test::run_frames(200);
  job(0xb0, 18, 0);
  ASSERT_EQ(finish(), 0x01);
  job(0x80, 35, 10);
  okra_test::run_frames(12);
  ASSERT_GE(ram[0x00], 0x80);
  ASSERT_GT(u->drive->half_track, 36);
  ASSERT_LT(u->drive->half_track, 70);
  const std::string file = dir + "/mid.osn";
  ASSERT_EQ(okra_test::snapshot_write(file, [](snapshot_file_t *s) { return drive_snapshot_write(s, 1, 1); }), 0);
  const cpu_clock_t main_at_save = maincpu_clock;
  // Nothing of the drive survives but the snapshot.
  driveimage_detach_from_unit(image.get(), 8);
  image.close();
  std::memset(ram, 0, 0x800);
  drive_reset_all_units();
  okra_test::run_frames(50);
  maincpu_clock = main_at_save;
  ASSERT_EQ(okra_test::snapshot_read(file, [](snapshot_file_t *s) { return drive_snapshot_read(s); }), 0);
  EXPECT_EQ(finish(), 0x01);
  EXPECT_EQ(u->drive->half_track, 70);
  EXPECT_EQ(std::memcmp(ram + 0x300, disk.data() + (357 + 19 * 7 + 18 * 6 + 17 * 4 + 10) * 256, 256), 0);
  drive_teardown();
}

// The whole machine with a true 1541 running its DOS on a turning disk: the machine's
// snapshot holds the drive, and a machine that reads it runs on as the saved one did,
// computer and drive alike; written again, it is the same file.
TEST(DriveSnapshotMachine, TheMachineSnapshotCarriesTheDrive) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir()), 0);
  ASSERT_EQ(drive_started, 1);
  disk_image_init();
  const std::string dir = okra_test::scratch_dir();
  okra_test::bytes_t disk(D64_SIZE);
  std::mt19937 rng(64);
  for (uint8_t &b : disk) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(okra_test::write_bytes(dir + "/a.d64", disk));
  okra_test::image_handle_t image;
  ASSERT_EQ(image.open(dir + "/a.d64"), 0);
  ASSERT_EQ(driveimage_attach_to_unit(image.get(), 8), 0);
  c64_harness::run_seconds(2.5);
  drive_unit_t *u = drive_units[0];
  // The DOS reads the disk by itself now and then: make it do so for a while.
  uint8_t *ram = u->memory->ram;
  ram[0x12] = ram[0x16] = disk[(17 * 21) * 256 + 0xa2];
  ram[0x13] = ram[0x17] = disk[(17 * 21) * 256 + 0xa3];
  ram[0x06] = 18;
  ram[0x07] = 0;
  ram[0x00] = 0xb0;
  c64_harness::run_seconds(0.02);
  const std::string a = dir + "/a.osn";
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 1, 1, 0), 0);
  EXPECT_NE(okra_test::snapshot_module_offset(okra_test::read_file(a), "GCRIMAGE0"), std::string::npos);
  const cpu_clock_t at = maincpu_clock;
  c64_harness::run_seconds(1.0);
  const auto c64_ram = c64_harness::ram_copy();
  const unit_state_t drive_after = unit_state();
  const cpu_clock_t clk = maincpu_clock;

  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  EXPECT_EQ(maincpu_clock, at);
  c64_harness::run_cycles(clk - at);
  EXPECT_TRUE(c64_harness::ram_copy() == c64_ram);
  EXPECT_TRUE(unit_state() == drive_after);
  EXPECT_EQ(ram[0x00], 0x01);

  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  const std::string b = dir + "/b.osn";
  ASSERT_EQ(c64_machine_snapshot_write(b.c_str(), 1, 1, 0), 0);
  EXPECT_TRUE(okra_test::read_file(a) == okra_test::read_file(b));
}

// Each kind of parallel cable the settings offer is written and read back; the cable is
// changed in between, so the read is what brings it back.
TEST(DriveSnapshotMachine, EveryParallelCableComesBack) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir()), 0);
  ASSERT_EQ(drive_started, 1);
  c64_harness::run_seconds(0.5);
  const std::string a = okra_test::scratch_path("cable.osn");
  for (int cable : {DRIVEEXP_CABLE_NONE, DRIVEEXP_CABLE_STANDARD, DRIVEEXP_CABLE_DOLPHIN}) {
    ASSERT_EQ(resource_assign_int("Drive8ParallelCable", cable), 0);
    ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 0, 0), 0) << cable;
    ASSERT_EQ(resource_assign_int("Drive8ParallelCable", (cable + 1) % 3), 0);
    EXPECT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0) << cable;
    EXPECT_EQ(drive_units[0]->drive->parallel_cable, cable);
  }
}

// A 1581 holds its D81 sector by sector: the snapshot carries the image, and reading it
// attaches a copy in a temporary file, removed again when the disk comes out.
class DriveSnapshotImage : public okra_test::StorageMachine {};

TEST_F(DriveSnapshotImage, A1581DiskComesBackAsAnImportedImage) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1581");
  ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir(), nullptr, nullptr, nullptr,
                               okra_test::storage_resources_register),
            0);
  vicii_set_frame_hook(frame_end);
  okra_test::storage_start();
  ASSERT_EQ(resource_assign_int("Drive8Type", DRIVE_TYPE_1581), 0);
  const std::string dir = okra_test::scratch_dir();
  okra_test::bytes_t d81(819200);
  std::mt19937 rng(1581);
  for (uint8_t &b : d81) b = static_cast<uint8_t>(rng());
  ASSERT_TRUE(okra_test::write_bytes(dir + "/a.d81", d81));
  ASSERT_EQ(attach_disk(8, (dir + "/a.d81").c_str()), 0);
  c64_harness::run_seconds(1.0);
  const std::string a = dir + "/a.osn";
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 1, 0), 0);
  const std::vector<uint8_t> module = okra_test::snapshot_module_data(okra_test::read_file(a), "IMAGE0");
  ASSERT_EQ(module.size(), 2 + d81.size());
  EXPECT_EQ(module[0] | module[1] << 8, 1581);
  EXPECT_TRUE(std::equal(d81.begin(), d81.end(), module.begin() + 2));

  attach_detach_disk(8);
  ASSERT_EQ(vdrive_of_unit(8)->image, nullptr);
  // An image module of a type that cannot be brought back, or one sector short, is
  // refused before anything is attached.
  for (int damage = 0; damage < 2; damage++) {
    std::string f = okra_test::read_file(a);
    const size_t at = okra_test::snapshot_module_offset(f, "IMAGE0");
    if (damage == 0) {
      f[at + okra_test::snapshot_module_header] = 0x05;
      f[at + okra_test::snapshot_module_header + 1] = 0x06;
    } else {
      okra_test::snapshot_set_module_size(f, at, module.size() - 256);
    }
    ASSERT_TRUE(okra_test::write_file(dir + "/bad.osn", f));
    EXPECT_EQ(c64_machine_snapshot_read((dir + "/bad.osn").c_str(), 0), -1) << damage;
    EXPECT_EQ(vdrive_of_unit(8)->image, nullptr) << damage;
  }
  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  disk_image_handle_t *image = vdrive_of_unit(8)->image;
  ASSERT_NE(image, nullptr);
  const std::string copy = disk_image_media_get_name(image);
  EXPECT_NE(copy, dir + "/a.d81");
  uint8_t block[256];
  ASSERT_EQ(disk_image_get_sector(image, block, 40, 3), 0);
  EXPECT_EQ(std::memcmp(block, d81.data() + (39 * 40 + 3) * 256, 256), 0);
  EXPECT_TRUE(okra_test::read_bytes(copy) == d81);
  attach_detach_disk(8);
  EXPECT_FALSE(okra_test::file_exists(copy));
}

}  // namespace
