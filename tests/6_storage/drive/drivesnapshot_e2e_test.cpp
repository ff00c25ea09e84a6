// The whole machine with the real C64 ROMs and a true 1541 running its own DOS, the
// Kernal traps of the other units on: a snapshot taken in the middle of a LOAD, read into
// a machine that was reset and lost the disk since, or into another process, finishes the
// LOAD with the file's bytes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "drive/drive_unit.hpp"
#include "storage/attach.hpp"
#include "support/cbmconvert.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/storage_machine.hpp"

namespace {

using okra_test::bytes_t;
namespace h = c64_harness;

class DriveSnapshotLoad : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
    if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  }
  // 40 blocks loaded at $2000.
  static bytes_t big_file() {
    bytes_t file = {0x00, 0x20};
    for (size_t i = 0; i < 40 * 254 - 2; i++) file.push_back(static_cast<uint8_t>((i * 73 + i / 254) & 0xff));
    return file;
  }
  const bytes_t file = big_file();
  const std::string dir = okra_test::scratch_dir();
  const std::string disk = dir + "/disk.d64";
  const std::string snapshot = dir + "/load.osn";
  const unsigned int end = 0x2000 + static_cast<unsigned int>(file.size()) - 2;  // of the loaded bytes
  // The file alone on a D64 that cbmconvert writes.
  void write_disk() {
    ASSERT_TRUE(okra_test::write_bytes(dir + "/big.prg", file));
    ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-D4", "disk.d64", "-n", "big.prg"}), 0);
  }
  // The factory settings: a true 1541 as unit 8, the virtual devices on for the others.
  void boot_true_drive() {
    boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
    ASSERT_EQ(drive_units[0]->drive->type, DRIVE_TYPE_1541);
    ASSERT_EQ(drive_units[0]->drive->enabled, 1);
    h::run_seconds(2);
  }
  // LOAD"BIG",8,1 typed, then run until about half the file is in memory (the Kernal's
  // load pointer at $AE/$AF).
  bool load_half_way() {
    std::memset(c64mem_ram + 0x2000, 0, file.size());
    if (keybuf_feed("LOAD\"BIG\",8,1\r") != 0) return false;
    for (int i = 0; i < 600; i++) {
      h::run_seconds(0.05);
      const unsigned int pointer = c64mem_ram[0xae] | c64mem_ram[0xaf] << 8;
      if (pointer > 0x2000 + 4000 && pointer < end) return true;
    }
    return false;
  }
  // The snapshot read: the LOAD goes on and ends with every byte of the file in place.
  void read_and_finish_the_load() {
    ASSERT_EQ(c64_machine_snapshot_read(snapshot.c_str(), 0), 0);
    const int loading = find_line("LOADING");
    ASSERT_GE(loading, 0) << h::screen_text();
    ASSERT_TRUE(run_until_line("READY.", 60, loading + 1)) << h::screen_text();
    EXPECT_EQ(c64mem_ram[0xae] | c64mem_ram[0xaf] << 8, end);
    EXPECT_TRUE(std::equal(file.begin() + 2, file.end(), c64mem_ram + 0x2000)) << h::screen_text();
  }
  // The snapshot is written by a forked process that boots, loads half the file and saves;
  // nothing of its memory reaches this one. Its exit code: 0 when the snapshot was written.
  int save_in_another_process(int save_disks, int true_drive) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
      boot_true_drive();
      if (!true_drive && resource_assign_int("DriveTrueEmulation", 0) != 0) _exit(1);
      if (attach_disk(8, disk.c_str()) != 0) _exit(2);
      if (!load_half_way()) _exit(3);
      _exit(c64_machine_snapshot_write(snapshot.c_str(), 1, save_disks, 0) == 0 ? 0 : 4);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
};

TEST_F(DriveSnapshotLoad, ASnapshotInTheMiddleOfALoadFinishesItInAFreshMachine) {
  write_disk();
  boot_true_drive();
  ASSERT_EQ(attach_disk(8, disk.c_str()), 0);
  ASSERT_TRUE(load_half_way()) << h::screen_text();
  ASSERT_EQ(c64_machine_snapshot_write(snapshot.c_str(), 1, 1, 0), 0);

  // The machine forgets: no disk, a hard reset, the loaded part of memory gone.
  attach_detach_disk(8);
  machine_request_reset(MACHINE_RESET_MODE_HARD);
  h::run_seconds(3);
  std::memset(c64mem_ram + 0x2000, 0, file.size());

  read_and_finish_the_load();
}

// A snapshot read by a process that never ran the machine before: nothing of the drive's
// state may come from memory that happens to survive in the process that saved it. Saved
// with its disks, or without them and the same disk attached before reading.
struct fresh_case_t {
  const char *name;
  int save_disks;
};

class DriveSnapshotInAFreshProcess : public DriveSnapshotLoad, public ::testing::WithParamInterface<fresh_case_t> {};

TEST_P(DriveSnapshotInAFreshProcess, FinishesTheLoad) {
  write_disk();
  ASSERT_EQ(save_in_another_process(GetParam().save_disks, 1), 0);

  boot_true_drive();
  if (!GetParam().save_disks) ASSERT_EQ(attach_disk(8, disk.c_str()), 0);
  h::run_seconds(1);
  read_and_finish_the_load();
}

// The traps of the virtual drive keep no state in a snapshot: a LOAD through them cannot go
// on in another process, but it must not run on over memory either.
TEST_F(DriveSnapshotLoad, AVirtualDriveLoadReadInAFreshProcessWritesNothingBeyondTheFile) {
  write_disk();
  ASSERT_EQ(save_in_another_process(0, 0), 0);

  boot_true_drive();
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 0), 0);
  ASSERT_EQ(attach_disk(8, disk.c_str()), 0);
  ASSERT_EQ(c64_machine_snapshot_read(snapshot.c_str(), 0), 0);
  const std::vector<uint8_t> above(c64mem_ram + end, c64mem_ram + 0xa000);
  for (int i = 0; i < 60; i++) {
    h::run_seconds(0.05);
    ASSERT_LE(c64mem_ram[0xae] | c64mem_ram[0xaf] << 8, end) << i;
  }
  EXPECT_TRUE(std::equal(above.begin(), above.end(), c64mem_ram + end));
}

const fresh_case_t fresh_cases[] = {{"WithDisks", 1}, {"WithoutDisksTheDiskAttached", 0}};

INSTANTIATE_TEST_SUITE_P(Saved, DriveSnapshotInAFreshProcess, ::testing::ValuesIn(fresh_cases),
                         [](const ::testing::TestParamInfo<fresh_case_t> &info) { return info.param.name; });

}  // namespace
