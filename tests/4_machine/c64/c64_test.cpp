/*
 * Drives a whole emulated C64 through the harness and checks it from outside: timing figures,
 * settings, screen text, RAM, log lines and snapshot files. Almost every test starts by loading a
 * ROM set with h::start, then moves time on with run_seconds or run_cycles, since nothing is
 * emulated between those calls. The main clock is shared state: tests read it, set it and compare
 * it to measure elapsed time or find the beam. Settings go through the resource calls, and a
 * change of video standard only asks for a hard reset, which takes effect once the machine runs
 * again.
 */
#include "c64/c64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/c64_settings.hpp"
#include "app/machine.hpp"
#include "c64/c64cia1.hpp"
#include "c64_machine_harness.hpp"
#include "core/clkguard.hpp"
#include "core/cmdline.hpp"
#include "core/interrupt.hpp"
#include "c64/kbdbuf.hpp"
#include "base/lib.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "core/monitor_iface.hpp"
#include "video/gfxoutput/gfxoutput.hpp"
#include "video/screenshot.hpp"
#include "video/vicii.hpp"
#include "video/vicii_types.hpp"

namespace {

namespace h = c64_harness;

const std::string c64_roms = okra_test::c64_rom_dir();
const std::string open_roms = okra_test::shared_path("roms/openroms");

// Runs in tenths of a second until the text is on the screen or the time is up; gives the
// emulated time it took in cycles, or 0.
cpu_clock_t boot_until(const std::string &text, double seconds) {
  // The screen is looked at only after a slice has run, so text that is already there still costs
  // one slice. A hit therefore gives a nonzero time, which leaves 0 free to mean failure.
  const cpu_clock_t start = maincpu_clock;
  // The cast truncates: 3.0 seconds gives 30 slices and 1.0 gives 10, while less than 0.1 gives
  // none and returns 0 at once.
  const int slices = static_cast<int>(seconds * 10);
  for (int i = 0; i < slices; i++) {
    h::run_seconds(0.1);
    if (h::screen_has(text)) return maincpu_clock - start;
  }
  return 0;
}

using c64_harness::ram_copy;

using okra_test::snapshot_module_offset;

}  // namespace

// ---------------------------------------------------------------------------------------
// Timing

TEST(C64Timing, StandardsTable) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  // The last two columns follow from the others: cpf is cpl times lines, as in 63 * 312 = 19656,
  // and fps is rate divided by cpf, as in 985248 / 19656 = 50.12.
  struct row { int standard; uint32_t rate, cpl, lines, cpf; double fps; };
  const row rows[] = {
      {-2, 1022730, 65, 263, 17095, 59.82626498976309},
      {-3, 1022730, 64, 262, 16768, 60.99296278625955},
      {-1, 985248, 63, 312, 19656, 50.124542124542124},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.standard);
    // State carries over from row to row. With -1 last, the PAL figures are reached by a change
    // from -3 and are not just what start left behind.
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", r.standard), 0);
    EXPECT_EQ(c64_clock_rate(), r.rate);
    EXPECT_EQ(c64_machine_timing.cycles_per_line, r.cpl);
    EXPECT_EQ(c64_machine_timing.lines_per_frame, r.lines);
    EXPECT_EQ(c64_machine_timing.cycles_per_frame, r.cpf);
    EXPECT_DOUBLE_EQ(c64_machine_timing.frames_per_second, r.fps);
    // The guard lowers the clock in multiples of this step, so it must equal one frame of the
    // current standard or the raster position would jump.
    EXPECT_EQ(clock_guard_get_step(maincpu_clock_guard), r.cpf);
    // Line 10, cycle 7 of the sixth frame.
    const cpu_clock_t saved = maincpu_clock;
    maincpu_clock = r.cpf * 5 + r.cpl * 10 + 7;
    unsigned int line = 0, cycle = 0;
    int third = 0;
    c64_raster_position(&line, &cycle, &third);
    EXPECT_EQ(line, 10u);
    EXPECT_EQ(cycle, 7u);
    EXPECT_EQ(third, -1);
    EXPECT_EQ(vicii_raster_line(maincpu_clock), 10u);
    // The clock was moved without running anything, so it goes back before the next standard is
    // set. The checks in between are EXPECTs, so a failed one does not skip this.
    maincpu_clock = saved;
  }
}

TEST(C64Timing, ChangeRequestsAHardResetAndSameValueDoesNothing) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  h::run_seconds(0.5);
  // Starts from a clear reset bit, so a bit found below can only come from the assignment.
  maincpu_interrupts->pending &= ~INTERRUPT_FLAG_RESET;
  // Written straight into the RAM array, past any banking, as a marker that has to survive an
  // assignment of the value already in force.
  c64mem_ram[0x8000] = 0x55;
  ASSERT_EQ(resource_assign_int("MachineVideoStandard", -1), 0);
  EXPECT_EQ(maincpu_interrupts->pending & INTERRUPT_FLAG_RESET, 0u);
  EXPECT_EQ(c64mem_ram[0x8000], 0x55);
  ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
  // Only the request is looked at. The machine is not run here, so the reset itself never takes
  // place in this test.
  EXPECT_NE(maincpu_interrupts->pending & INTERRUPT_FLAG_RESET, 0u);
  // -4097 is -1 ^ 4096, the form with a border bit that c64_apply_video_standard decodes. As a
  // setting it is refused like the other values.
  for (int bad : {-4, 0, 1, -4097}) {
    SCOPED_TRACE(bad);
    EXPECT_LT(resource_assign_int("MachineVideoStandard", bad), 0);
    int v = 0;
    resource_read_int("MachineVideoStandard", &v);
    // A refused value leaves both the setting and the timing as the accepted -2 made them.
    EXPECT_EQ(v, -2);
    EXPECT_EQ(c64_clock_rate(), 1022730u);
  }
}

TEST(C64Timing, BorderModeIsDecodedFromTheStandard) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  // A negative standard has its high bits set, so the XOR clears one of them: -2 ^ 8192 is -8194.
  // A cleared 8192 bit gives border mode 2, a cleared 4096 bit mode 1, and a plain -1 with both
  // bits set mode 0.
  c64_apply_video_standard(-2 ^ 8192);
  EXPECT_EQ(c64_machine_timing.cycles_per_frame, 17095u);
  EXPECT_EQ(vicii.border_mode, 2);
  c64_apply_video_standard(-3 ^ 4096);
  EXPECT_EQ(c64_machine_timing.cycles_per_frame, 16768u);
  EXPECT_EQ(vicii.border_mode, 1);
  c64_apply_video_standard(-1);
  EXPECT_EQ(vicii.border_mode, 0);
  c64_apply_video_standard(-7);  // unknown: the timing stays
  // These are the figures of the -1 applied just before, so an unknown standard must not leave
  // half-changed timing behind.
  EXPECT_EQ(c64_machine_timing.cycles_per_frame, 19656u);
  EXPECT_NE(h::log_text().find("C64: Error - Unknown machine timing."), std::string::npos);
}

// A new standard keeps the border mode the setting holds: the chip gets the mode, with the
// geometry that choosing the mode afresh under the new standard gives.
TEST(C64Timing, ChangingTheStandardKeepsTheBorderMode) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  struct row { int mode, standard; };
  // No row repeats the standard of the row before it, so each row makes a real change, while the
  // mode is sometimes already held and sometimes new.
  const row rows[] = {{1, -2}, {1, -3}, {2, -1}, {2, -2}, {1, -1}, {2, -3}};
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " standard " << r.standard);
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", r.mode), 0);
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", r.standard), 0);
    EXPECT_EQ(vicii.border_mode, r.mode);
    // The geometry as the change of standard left it, kept for comparison with the one that a
    // fresh choice of the mode gives.
    const unsigned int first = vicii.first_displayed_line, last = vicii.last_displayed_line;
    // Passing through mode 0 makes the next assignment a change of value, so the displayed lines
    // have to be worked out again under the new standard.
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", 0), 0);
    EXPECT_EQ(vicii.border_mode, 0);
    ASSERT_EQ(resource_assign_int("VICIIBorderMode", r.mode), 0);
    EXPECT_EQ(vicii.first_displayed_line, first);
    EXPECT_EQ(vicii.last_displayed_line, last);
  }
}

// The machine's frame end hands every frame to a running screenshot recording.
namespace {
// Counts from the start of the process and is not reset; the limits in the test below rely on no
// other test adding to it.
int recorded_frames = 0;
// Reports success without writing a file, which lets screenshot_save go through and the recording
// begin.
int record_save(screenshot_t *, const char *) { return 0; }
int record_frame(screenshot_t *s) {
  if (s->height > 0) recorded_frames++;
  return 0;
}
// "REC" is the name by which screenshot_save picks this driver. The save function starts the
// recording and the frame function does the counting.
const gfxoutputdrv_t recording_driver = {"REC", "Recorder", "rec", nullptr, nullptr, nullptr, record_save,
                                         record_frame};
}  // namespace

TEST(C64Machine, FrameEndRecordsTheFrame) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_EQ(gfxoutput_register_driver(&recording_driver), 0);
  // Lets the machine draw a few frames first, so the canvas handed to the recorder already has a
  // picture.
  h::run_seconds(0.1);
  ASSERT_EQ(screenshot_save("REC", okra_test::scratch_path("frames.rec").c_str(), vicii_get_canvas()), 0);
  h::run_cycles(10 * c64_machine_timing.cycles_per_frame);
  // The run need not begin on a frame boundary, so ten frames' worth of cycles may catch one frame
  // end more or less.
  EXPECT_GE(recorded_frames, 9);
  EXPECT_LE(recorded_frames, 11);
  screenshot_stop_recording();
  // The count at the stop is the reference: three further frames must add nothing to it.
  const int stopped_at = recorded_frames;
  h::run_cycles(3 * c64_machine_timing.cycles_per_frame);
  EXPECT_EQ(recorded_frames, stopped_at);
}

TEST(C64Machine, SidStereoAddressRange) {
  struct row { int address, result; };
  // The accepted rows are the ends of the two ranges $D420-$D7E0 and $DE00-$DFE0. The refused ones
  // include the addresses directly outside those ends, and $D400, where the first SID sits.
  const row rows[] = {{0xd420, 0}, {0xd7e0, 0}, {0xde00, 0}, {0xdfe0, 0}, {0xd400, -1},
                      {0xd41f, -1}, {0xd7e1, -1}, {0xddff, -1}, {0xdfe1, -1}, {0xe000, -1}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.address);
    EXPECT_EQ(c64_check_sid_stereo_address(r.address), r.result);
  }
}

TEST(C64Machine, OptionsSetTheMachineSettings) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  // The option list has to exist before the machine can register its own options in it.
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(c64_machine_options_register(), 0);
  // A non-null text means the setting is read as a string and value is ignored; otherwise it is
  // read as a number.
  struct row { std::vector<std::string> words; int rc; const char *setting; int value; const char *text; };
  // The order matters, because a row with rc -1 expects the value an earlier row set: "-keymap 3"
  // fails and leaves the 2, "-kernalrev 7" leaves "sx".
  const row rows[] = {
      {{"-ntsc"}, 0, "MachineVideoStandard", -2, nullptr},
      {{"-ntscold"}, 0, "MachineVideoStandard", -3, nullptr},
      {{"-pal"}, 0, "MachineVideoStandard", -1, nullptr},
      {{"-emuid"}, 0, "EmuID", 1, nullptr},
      {{"+emuid"}, 0, "EmuID", 0, nullptr},
      {{"-keymap", "2"}, 0, "KeymapIndex", 2, nullptr},
      {{"-keymap", "3"}, -1, "KeymapIndex", 2, nullptr},
      {{"-kernalrev", "sx"}, 0, "KernalRev", 0, "sx"},
      {{"-kernalrev", "7"}, -1, "KernalRev", 0, "sx"},
      {{"-symkeymap", "my.okb"}, 0, "KeymapSymFile", 0, "my.okb"},
      {{"-kernal", "nothere"}, -1, "KernalName", 0, "kernal"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.words[0]);
    // The first word stands for the program name, as in the arguments of main.
    std::vector<std::string> words = {"okra"};
    words.insert(words.end(), r.words.begin(), r.words.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of words, so words must be complete by now; growing it
    // later could move the strings and leave the pointers dangling.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // Taken from words and not from argv, so the closing null pointer is not counted.
    int argc = static_cast<int>(words.size());
    // Whatever the parser prints is captured and dropped, which keeps the test output readable.
    testing::internal::CaptureStdout();
    const int rc = cmdline_process_args(&argc, argv.data());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, r.rc);
    if (r.text) {
      const char *v = nullptr;
      resource_read_string(r.setting, &v);
      EXPECT_STREQ(v, r.text);
    } else {
      int v = 0;
      resource_read_int(r.setting, &v);
      EXPECT_EQ(v, r.value);
    }
  }
}

TEST(C64Machine, MonitorSeesTheRasterPosition) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  mon_iface_t *m = maincpu_monitor_interface();
  ASSERT_NE(m->get_raster_position, nullptr);
  h::run_cycles(19656 * 3 + 63 * 20);
  unsigned int line = 0, cycle = 0;
  int third = 0;
  m->get_raster_position(&line, &cycle, &third);
  EXPECT_EQ(line, vicii_raster_line(maincpu_clock));
  EXPECT_EQ(cycle, vicii_raster_cycle(maincpu_clock));
  EXPECT_EQ(third, -1);
}

// ---------------------------------------------------------------------------------------
// Booting the real ROMs

TEST(C64Boot, KernalAndBasicReachReady) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  cpu_clock_t took = boot_until("READY.", 3.0);
  EXPECT_GT(took, 0u) << h::screen_text();
  EXPECT_TRUE(h::screen_has("**** COMMODORE 64 BASIC V2 ****")) << h::screen_text();
  EXPECT_TRUE(h::screen_has("38911 BASIC BYTES FREE")) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0x02a6], 1);  // the Kernal found a PAL VIC-II
  EXPECT_NE(h::log_text().find("C64MEM: Kernal rev #3."), std::string::npos);
  // An image that is not recognised is logged as "Unknown", so its absence shows that the ROMs
  // were identified.
  EXPECT_EQ(h::log_text().find("Unknown"), std::string::npos);
}

TEST(C64Boot, NtscKernalDetectsNtsc) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  // The change requests a hard reset, so the boot that follows runs entirely under NTSC timing.
  ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
  EXPECT_GT(boot_until("READY.", 3.0), 0u) << h::screen_text();
  EXPECT_EQ(c64mem_ram[0x02a6], 0);
}

// TI counts the CIA1 timer A interrupts: 60 a second, the latch being $4025 on PAL
// (16422 cycles a tick) and $4295 on NTSC (17046).
TEST(C64Boot, JiffyClockTicksSixtyTimesASecond) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  const unsigned int j0 = h::jiffies();
  const cpu_clock_t c0 = maincpu_clock;
  h::run_seconds(2.0);
  const unsigned int ticks = h::jiffies() - j0;
  // Uses the cycles that really passed. One tick of slack covers an interval that begins and ends
  // in the middle of a tick.
  EXPECT_NEAR(ticks, (maincpu_clock - c0) / 16422.0, 1.0);
  // The same count against nominal time: 2 * 985248 / 16422 is just under 120.
  EXPECT_NEAR(ticks, 120.0, 1.5);
}

TEST(C64Boot, JiffyClockOnNtsc) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_EQ(resource_assign_int("MachineVideoStandard", -2), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  const unsigned int j0 = h::jiffies();
  const cpu_clock_t c0 = maincpu_clock;
  h::run_seconds(2.0);
  EXPECT_NEAR(h::jiffies() - j0, (maincpu_clock - c0) / 17046.0, 1.0);
}

TEST(C64Boot, OpenRomsBootToTheirPromptWithAnUnknownKernal) {
  OKRA_REQUIRE_FILE(open_roms + "/kernal_generic.rom");
  OKRA_REQUIRE_FILE(open_roms + "/basic_generic.rom");
  OKRA_REQUIRE_FILE(open_roms + "/chargen_openroms.rom");
  ASSERT_EQ(h::start(open_roms, "kernal_generic.rom", "basic_generic.rom", "chargen_openroms.rom"), 0);
  EXPECT_GT(boot_until("READY.", 3.0), 0u) << h::screen_text();
  const std::string log = h::log_text();
  // The match stops before the checksum, so another build of the open ROMs passes as long as it is
  // unknown too.
  EXPECT_NE(log.find("C64MEM: Warning - Warning: Unknown Kernal image.  Sum: "), std::string::npos) << log;
  EXPECT_NE(log.find("C64MEM: Warning - Warning: Unknown Basic image.  Sum: "), std::string::npos) << log;
}

// ---------------------------------------------------------------------------------------
// Power-up and ROM sets

TEST(C64Machine, PowerUpClearsTheVideoRegisters) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  // The colour registers hold four bits and the upper four read as 1, so colour 14 reads $FE and a
  // cleared register $F0.
  EXPECT_EQ(vicii_peek(0xd020), 0xfe);  // the Kernal's light blue border
  c64_vicii_powerup();
  EXPECT_EQ(vicii_peek(0xd020), 0xf0);
  // Bit 7 of $D011 is the top bit of the raster line and follows the beam, so it is masked out.
  EXPECT_EQ(vicii_peek(0xd011) & 0x7f, 0x00);
  // A hard reset boots again from the power-up state.
  machine_request_reset(MACHINE_RESET_MODE_HARD);
  EXPECT_GT(boot_until("READY.", 3.0), 0u) << h::screen_text();
}

TEST(C64Machine, RomSetOfTheMachineList) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(open_roms + "/kernal_generic.rom");
  // Both directories are listed because the test switches to a Kernal that comes from the second
  // and back to the one from the first.
  ASSERT_EQ(h::start(c64_roms + ";" + open_roms), 0);
  // Only the members marked in Romset<name> are in a set: the Kernal by default.
  char *text = c64_romset_text();
  ASSERT_NE(text, nullptr);
  EXPECT_NE(std::string(text).find("KernalName=\"kernal\""), std::string::npos) << text;
  EXPECT_EQ(std::string(text).find("BasicName"), std::string::npos) << text;
  // The text belongs to the caller, who releases it with mem_free.
  mem_free(text);
  const std::string set = okra_test::scratch_path("set.oqr");
  ASSERT_EQ(c64_romset_save(set.c_str()), 0);
  // Moves the setting away from the saved name, so that loading the set has something to restore.
  ASSERT_EQ(resource_assign_string("KernalName", "kernal_generic.rom"), 0);
  ASSERT_EQ(c64_romset_load(set.c_str()), 0);
  const char *name = nullptr;
  resource_read_string("KernalName", &name);
  EXPECT_STREQ(name, "kernal");
  // Offset $1F80 is $FF80 in the address space, the Kernal's revision byte. Checking it shows that
  // the image was loaded again and not only the name put back.
  EXPECT_EQ(c64mem_kernal_rom[0x1f80], 3);
}

// Text fed into the Kernal's keyboard buffer reaches BASIC, which answers on the screen.
TEST(C64Boot, TypedLineRunsInBasic) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  ASSERT_EQ(keybuf_feed("PRINT 6*7\r"), 0);
  // BASIC prints a space before a positive number. The echoed line has no " 42" in it, so a hit
  // can only be the answer.
  EXPECT_GT(boot_until(" 42", 1.0), 0u) << h::screen_text();
}

// The main clock guard lowers the clock by whole frames in the frame hook; the CIA timers,
// the raster and the alarms follow, so TI keeps its pace and BASIC keeps running.
TEST(C64Boot, ClockGuardWrapKeepsTheMachineRunning) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  // A limit just ahead of the clock, so the guard acts within the next second.
  maincpu_clock_guard->limit = maincpu_clock + 10 * 19656;
  // Read after the limit has been set and before the run, because the elapsed time below needs the
  // amount by which the guard lowers the clock.
  const cpu_clock_t amount = clock_guard_get_amount(maincpu_clock_guard);
  ASSERT_GT(amount, 0u);
  // Whole frames only, so the beam stands at the same line and cycle before and after the guard
  // acts.
  ASSERT_EQ(amount % 19656, 0u);
  const cpu_clock_t c0 = maincpu_clock;
  const unsigned int j0 = h::jiffies();
  // One second: the clock reaches the limit once and, lowered, stays below it after.
  h::run_cycles(985248);
  // Without the lowering the clock would stand about 985248 cycles above c0, so a smaller value
  // proves that the guard acted.
  ASSERT_LT(maincpu_clock, c0);
  // Adding the amount back once gives the true time, which holds because the guard acts once in
  // this run. It comes to about 985248 cycles, or 60 ticks.
  const cpu_clock_t elapsed = maincpu_clock + amount - c0;
  EXPECT_NEAR(h::jiffies() - j0, elapsed / 16422.0, 1.0);
  // Puts the limit far out again, so the typed line runs without another lowering.
  maincpu_clock_guard->limit = 0xfff00000u;
  ASSERT_EQ(keybuf_feed("PRINT 6*7\r"), 0);
  EXPECT_GT(boot_until(" 42", 1.0), 0u) << h::screen_text();
}

// ---------------------------------------------------------------------------------------
// Snapshots

TEST(C64Snapshot, SaveLoadAndRunOnGivesTheSameMachine) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  const std::string a = okra_test::scratch_path("a.osn");
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 0, 0), 0);
  const cpu_clock_t at = maincpu_clock;
  h::run_seconds(1.0);
  const auto ram1 = ram_copy();
  const cpu_clock_t clk1 = maincpu_clock;
  const unsigned int ti1 = h::jiffies();

  // Takes the machine back one second, to the moment of writing; the same stretch is then run a
  // second time.
  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  EXPECT_EQ(maincpu_clock, at);
  // Runs by the exact cycle count and not by seconds, so both runs end on the same cycle and the
  // RAM can be compared byte for byte.
  h::run_cycles(clk1 - at);
  EXPECT_EQ(maincpu_clock, clk1);
  EXPECT_EQ(h::jiffies(), ti1);
  // The comparison is wrapped in EXPECT_TRUE so that a failure does not print the whole RAM.
  EXPECT_TRUE(ram_copy() == ram1);

  // Written again right after reading: the same bytes.
  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  const std::string b = okra_test::scratch_path("b.osn");
  ASSERT_EQ(c64_machine_snapshot_write(b.c_str(), 0, 0, 0), 0);
  // Nothing runs between the read and this write, so a field that was lost or altered while
  // loading shows up as a difference.
  EXPECT_TRUE(okra_test::read_file(a) == okra_test::read_file(b));
}

TEST(C64Snapshot, FileLayoutAndModuleOrder) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  h::run_seconds(0.5);
  const std::string a = okra_test::scratch_path("a.osn");
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 1, 0, 0), 0);
  const std::string f = okra_test::read_file(a);
  // 37 bytes come before the first module: 19 of signature, 2 of version and 16 of machine name.
  ASSERT_GT(f.size(), 37u);
  EXPECT_EQ(f.substr(0, 19), std::string("OKRA Snapshot File\x1a"));
  EXPECT_EQ(f[19], 1);
  EXPECT_EQ(f[20], 0);
  // The explicit length is needed, as a string built from the literal alone would end at the first
  // zero byte.
  EXPECT_EQ(f.substr(21, 16), std::string("C64\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  size_t last = 0;
  for (const char *name : {"MAINCPU", "C64MEM", "C64ROM", "CIA1", "CIA2", "VIC-II", "KEYBOARD", "JOYSTICK"}) {
    SCOPED_TRACE(name);
    size_t off = snapshot_module_offset(f, name);
    ASSERT_NE(off, std::string::npos);
    // Strictly rising offsets prove the order as well as the presence of the modules.
    EXPECT_GT(off, last);
    last = off;
  }
  EXPECT_EQ(snapshot_module_offset(f, "TAPE"), std::string::npos);
  // Without the save-ROMs flag there is no ROM module.
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 0, 0, 0), 0);
  EXPECT_EQ(snapshot_module_offset(okra_test::read_file(a), "C64ROM"), std::string::npos);
}

// A damaged file is refused and the machine runs on exactly as if it had never been
// offered: compare with an undisturbed run from the same state.
TEST(C64Snapshot, BadFilesLeaveTheRunningMachineAlone) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  const std::string good = okra_test::scratch_path("good.osn");
  ASSERT_EQ(c64_machine_snapshot_write(good.c_str(), 0, 0, 0), 0);
  const std::string g = okra_test::read_file(good);
  h::run_seconds(0.5);
  // The damaged files are built from the state half a second before this one. If any part of them
  // were applied and not undone, the machine would hold older data and miss the reference taken
  // half a second later.
  const std::string now = okra_test::scratch_path("now.osn");
  ASSERT_EQ(c64_machine_snapshot_write(now.c_str(), 0, 0, 0), 0);
  h::run_seconds(0.5);
  const auto reference = ram_copy();
  const cpu_clock_t ref_clk = maincpu_clock;

  struct variant { const char *what; std::string data; };
  std::vector<variant> bad;
  {
    std::string v = g;
    v[20] = 1;  // file version 1.1
    bad.push_back({"file version 1.1", v});
  }
  {
    std::string v = g;
    size_t off = snapshot_module_offset(v, "CIA2");
    ASSERT_NE(off, std::string::npos);
    // A module header takes 22 bytes, so this leaves the header and only 8 bytes of data.
    v.resize(off + 30);  // cut inside CIA2: the modules read before it are already applied
    bad.push_back({"truncated", v});
  }
  for (const char *mod : {"MAINCPU", "C64MEM", "CIA1", "CIA2", "VIC-II"}) {
    std::string v = g;
    size_t off = snapshot_module_offset(v, mod);
    ASSERT_NE(off, std::string::npos) << mod;
    // The major version is the byte right after the 16-byte module name.
    v[off + 16] = 9;  // a newer major version
    bad.push_back({mod, v});
  }
  {
    // CIA1's timer A state word beyond its table.
    std::string v = g;
    size_t off = snapshot_module_offset(v, "CIA1");
    ASSERT_NE(off, std::string::npos);
    // Skips the 22-byte header and then 37 bytes of module data.
    size_t state = off + 22 + 37;
    v[state] = static_cast<char>(0xff);
    v[state + 1] = static_cast<char>(0xff);
    bad.push_back({"CIA1 timer state", v});
  }
  {
    // C64MEM's size field says fewer bytes than the RAM needs.
    std::string v = g;
    size_t off = snapshot_module_offset(v, "C64MEM");
    ASSERT_NE(off, std::string::npos);
    // The size is stored low byte first, so these four bytes say 40, far below the 65536 bytes of
    // RAM.
    v[off + 18] = 40;
    v[off + 19] = v[off + 20] = v[off + 21] = 0;
    bad.push_back({"C64MEM short", v});
  }

  for (const auto &b : bad) {
    SCOPED_TRACE(b.what);
    // Goes back to the same starting point for each variant; the previous pass has already run on
    // to ref_clk.
    ASSERT_EQ(c64_machine_snapshot_read(now.c_str(), 0), 0);
    const std::string path = okra_test::scratch_path("bad.osn");
    ASSERT_TRUE(okra_test::write_file(path, b.data));
    EXPECT_EQ(c64_machine_snapshot_read(path.c_str(), 0), -1);
    // A refused file must not be answered with a reset either, as that would also lose the running
    // program.
    EXPECT_EQ(maincpu_interrupts->pending & INTERRUPT_FLAG_RESET, 0u);
    // Computed after the refusal, so the run ends at ref_clk in any case and the RAM comparison is
    // what reveals a disturbed state.
    h::run_cycles(ref_clk - maincpu_clock);
    EXPECT_EQ(maincpu_clock, ref_clk);
    EXPECT_TRUE(ram_copy() == reference);
  }
  EXPECT_NE(h::log_text().find("Snapshot version (1.1) not valid: expecting 1.0."), std::string::npos);
}

TEST(C64Snapshot, RomsTravelWithTheSnapshot) {
  OKRA_REQUIRE_C64_ROMS();
  OKRA_REQUIRE_FILE(open_roms + "/kernal_generic.rom");
  ASSERT_EQ(h::start(c64_roms), 0);
  ASSERT_GT(boot_until("READY.", 3.0), 0u);
  const std::string a = okra_test::scratch_path("roms.osn");
  ASSERT_EQ(c64_machine_snapshot_write(a.c_str(), 1, 0, 0), 0);
  std::vector<uint8_t> kernal(c64mem_kernal_rom, c64mem_kernal_rom + 8192);
  // Another Kernal is loaded; reading the snapshot brings the saved one back.
  resource_assign_string("Directory", (c64_roms + ";" + open_roms).c_str());
  // This name is found only in the open ROM directory, which is why the search path was widened
  // first.
  ASSERT_EQ(resource_assign_string("KernalName", "kernal_generic.rom"), 0);
  // Makes sure that the image really changed, otherwise the match after the read would prove
  // nothing.
  EXPECT_FALSE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + 8192) == kernal);
  ASSERT_EQ(c64_machine_snapshot_read(a.c_str(), 0), 0);
  EXPECT_TRUE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + 8192) == kernal);
  EXPECT_EQ(c64mem_kernal_trap_rom[0x1f80], kernal[0x1f80]);  // the fetch copy follows
  // Runs on with the restored image, so the Kernal must still execute and leave the screen intact.
  h::run_seconds(0.5);
  EXPECT_TRUE(h::screen_has("READY.")) << h::screen_text();
}
