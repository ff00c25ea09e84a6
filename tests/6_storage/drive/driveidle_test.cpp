// The whole machine with the real ROMs and the factory true 1541 (trap idle): a drive whose
// idle passes are replayed ends in exactly the state of one that runs every instruction.
// The two runs share a boot and part ways in a fork; each writes a snapshot, and the two
// files must agree byte for byte (drive registers, clock, RAM, VIAs, the computer).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/machine.hpp"
#include "c64/c64mem.hpp"
#include "c64/kbdbuf.hpp"
#include "c64/maincpu.hpp"
#include "chips/via.hpp"
#include "drive/drive_unit.hpp"
#include "drive/drivecpu.hpp"
#include "drive/driveidle.hpp"
#include "storage/attach.hpp"
#include "storage/diskimage/diskimage.hpp"
#include "storage/diskimage/fsimage_create.hpp"
#include "support/disk_image_fixture.hpp"
#include "support/drive_support.hpp"
#include "support/storage_machine.hpp"

namespace {

namespace h = c64_harness;

class DriveIdleReplay : public okra_test::StorageMachine {
 protected:
  void SetUp() override {
    OKRA_REQUIRE_C64_ROMS();
    OKRA_REQUIRE_FILE(okra_test::drive_rom_dir() + "/dos1541");
  }
  const std::string dir = okra_test::scratch_dir();
  const std::string disk = dir + "/blank.d64";

  // What the drive holds now: CPU, RAM, both VIAs, and the
  // drive's own counters that only the chips' accesses move.
  std::string frames;
  size_t frame_size = 0;
  void note_frame() {
    const size_t before = frames.size();
    const drive_unit_t *u = drive_units[0];
    const mos6510_context_t &c = u->cpu->ctx;
    auto put = [this](const void *p, size_t n) { frames.append(static_cast<const char *>(p), n); };
    put(&c.clk, sizeof c.clk);
    put(&c.regs, sizeof c.regs);
    put(&c.opcode_info, sizeof c.opcode_info);
    put(u->memory->ram, 0x800);
    for (const via_context_t *v : {u->via1, u->via2}) {
      put(v->regs, sizeof v->regs);
      put(&v->ifr, sizeof v->ifr);
      put(&v->ier, sizeof v->ier);
      put(&v->t1_zero_clk, sizeof v->t1_zero_clk);
      put(&v->t2_zero_clk, sizeof v->t2_zero_clk);
      put(&v->last_pb, sizeof v->last_pb);
      put(&v->read_clk, sizeof v->read_clk);
      put(&v->read_offset, sizeof v->read_offset);
      put(&v->last_read, sizeof v->last_read);
    }
    const drive_state_t *d = u->drive;
    put(&d->led_change_clock, sizeof d->led_change_clock);
    put(&d->led_on_cycles, sizeof d->led_on_cycles);
    put(&d->byte_ready, sizeof d->byte_ready);
    frame_size = frames.size() - before;
  }
  // Steps of the computer's frame; with more than one, the drive is brought up to date
  // after each as well, so that what a pass leaves is looked at before the next one can
  // cover it. A single step leaves the drive to the program's own bursts.
  int steps = 1;
  void run_frames(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 50 * steps); i++) {
      h::run_cycles(19656 / steps);
      if (steps > 1) drivecpu_run_all_until(maincpu_clock);
      note_frame();
    }
  }
  bool typed(const char *line, const char *echo) {
    if (keybuf_feed(line) != 0) return false;
    const int from = find_line(echo) + 1;
    for (int i = 0; i < 20 * 50; i++) {
      run_frames(0.02);
      if (find_line("READY.", from) >= 0) return true;
    }
    return false;
  }
  // Twice, in steps of a frame and of an eighth: idle; a blank disk put in, then taken
  // out (the write-protect sense the idle loop reads changes under it); the computer talks
  // to the drive (the command channel opened and closed, the error channel read); idle
  // again. The snapshot at the end.
  bool script(const std::string &snapshot) {
    for (steps = 1; steps <= 8; steps *= 8) {
      run_frames(1.5);
      if (steps == 1 && attach_disk(8, disk.c_str()) != 0) return false;
      if (steps == 8) attach_detach_disk(8);
      run_frames(0.6);
      if (!typed("OPEN15,8,15:CLOSE15\r", "OPEN15")) return false;
      run_frames(0.7);
      if (!typed("OPEN1,8,15:INPUT#1,A,B$:CLOSE1:PRINTA\r", "OPEN1,")) return false;
      run_frames(1.3);
    }
    return c64_machine_snapshot_write(snapshot.c_str(), 0, 0, 0) == 0;
  }
};

TEST_F(DriveIdleReplay, ReplayedIdlePassesLeaveTheDriveAsRunningEveryInstruction) {
  boot(okra_test::c64_rom_dir() + ";" + okra_test::drive_rom_dir());
  ASSERT_EQ(drive_units[0]->drive->type, DRIVE_TYPE_1541);
  ASSERT_EQ(drive_units[0]->drive->enabled, 1);
  ASSERT_EQ(drive_units[0]->drive->idle_method, DRIVE_IDLE_TRAP_IDLE);
  h::run_seconds(2);
  ASSERT_EQ(disk_image_create(disk.c_str(), DISK_IMAGE_TYPE_D64), 0);

  const std::string stepped = dir + "/stepped.osn", replayed = dir + "/replayed.osn";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    drive_idle_replay_enabled = false;
    const unsigned long before = drive_idle_replays;
    const bool ok = script(stepped) && okra_test::write_bytes(stepped + ".frames",
                                                              okra_test::bytes_t(frames.begin(), frames.end()));
    _exit(ok && drive_idle_replays == before ? 0 : 1);
  }
  const unsigned long before = drive_idle_replays, interrupts_before = drive_idle_interrupt_replays,
                      reruns_before = drive_idle_reruns, pauses_before = drive_idle_pauses,
                      resumes_before = drive_idle_resumes;
  ASSERT_TRUE(script(replayed)) << h::screen_text();
  // Most passes of the idle seconds were replayed, many of them with the timer interrupt's
  // handler, and some replays went astray (the computer talking, the disk put in) and ran
  // again. Replays the burst's end or the timer cut short stopped there, and those the
  // burst's end stopped went on in the next burst.
  EXPECT_GT(drive_idle_replays - before, 100u);
  EXPECT_GT(drive_idle_interrupt_replays - interrupts_before, 50u);
  EXPECT_GT(drive_idle_reruns - reruns_before, 0u);
  EXPECT_GT(drive_idle_pauses - pauses_before, 20u);
  EXPECT_GT(drive_idle_resumes - resumes_before, 10u);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const auto a = okra_test::read_file(stepped), b = okra_test::read_file(replayed);
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "the snapshots differ";
  const std::string f = okra_test::read_file(stepped + ".frames");
  ASSERT_EQ(f.size(), frames.size());
  const size_t differ = std::mismatch(f.begin(), f.end(), frames.begin()).first - f.begin();
  EXPECT_EQ(differ, f.size()) << "first difference after step " << differ / frame_size;
}

}  // namespace
