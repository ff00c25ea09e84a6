// The whole machine with the real C64 ROMs and a true 1541 running its own DOS, the
// Kernal traps off: a snapshot taken in the middle of a LOAD, read into a machine that
// was reset and lost the disk since, finishes the LOAD with the file's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "app/machine.hpp"
#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/machine_hooks.hpp"
#include "core/resources.hpp"
#include "drive/drive.hpp"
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
    if (!okra_test::file_exists(okra_test::c64_rom_dir() + "/kernal")) GTEST_SKIP() << "no C64 ROMs";
    if (!okra_test::file_exists(okra_test::drive_rom_dir() + "/dos1541")) GTEST_SKIP() << "no DOS ROM";
    if (!okra_test::have_cbmconvert()) GTEST_SKIP() << "cbmconvert is not installed";
  }
};

TEST_F(DriveSnapshotLoad, ASnapshotInTheMiddleOfALoadFinishesItInAFreshMachine) {
  // 40 blocks loaded at $2000.
  bytes_t file = {0x00, 0x20};
  for (size_t i = 0; i < 40 * 254 - 2; i++) file.push_back(static_cast<uint8_t>((i * 73 + i / 254) & 0xff));
  const std::string dir = okra_test::scratch_dir();
  ASSERT_TRUE(okra_test::write_bytes(dir + "/big.prg", file));
  ASSERT_EQ(okra_test::run_cbmconvert(dir, {"-v0", "-D4", "disk.d64", "-n", "big.prg"}), 0);
  boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
  ASSERT_EQ(resource_assign_int("VirtualDevices", 0), 0);
  ASSERT_EQ(resource_assign_int("Drive8Type", DRIVE_TYPE_1541), 0);
  ASSERT_EQ(resource_assign_int("DriveTrueEmulation", 1), 0);
  h::run_seconds(2);
  ASSERT_EQ(attach_disk(8, (dir + "/disk.d64").c_str()), 0);
  std::memset(c64mem_ram + 0x2000, 0, file.size());
  ASSERT_EQ(keybuf_feed("LOAD\"BIG\",8,1\r"), 0);
  // Until about half the file is in memory (the Kernal's load pointer at $AE/$AF).
  const unsigned int end = 0x2000 + static_cast<unsigned int>(file.size()) - 2;
  unsigned int pointer = 0;
  for (int i = 0; i < 600; i++) {
    h::run_seconds(0.05);
    pointer = c64mem_ram[0xae] | c64mem_ram[0xaf] << 8;
    if (pointer > 0x2000 + 4000 && pointer < end) break;
  }
  ASSERT_GT(pointer, 0x2000u + 4000) << h::screen_text();
  ASSERT_LT(pointer, end);
  const std::string snapshot = dir + "/load.osn";
  ASSERT_EQ(c64_machine_snapshot_write(snapshot.c_str(), 1, 1, 0), 0);

  // The machine forgets: no disk, a hard reset, the loaded part of memory gone.
  attach_detach_disk(8);
  machine_request_reset(MACHINE_RESET_MODE_HARD);
  h::run_seconds(3);
  std::memset(c64mem_ram + 0x2000, 0, file.size());

  ASSERT_EQ(c64_machine_snapshot_read(snapshot.c_str(), 0), 0);
  const int loading = find_line("LOADING");
  ASSERT_GE(loading, 0) << h::screen_text();
  ASSERT_TRUE(run_until_line("READY.", 60, loading + 1)) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0xae] | c64mem_ram[0xaf] << 8, end);
  EXPECT_TRUE(std::equal(file.begin() + 2, file.end(), c64mem_ram + 0x2000)) << h::screen_text();
}

}  // namespace
