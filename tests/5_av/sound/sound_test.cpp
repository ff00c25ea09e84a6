#include "sound/sound.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "sound/sound_output.hpp"
#include "support/spectrum.hpp"
#include "video/vicii.hpp"

namespace {

namespace h = c64_harness;

// The machine playing its tone with the sound core in place and `device` chosen.
void start(const char *device, const std::string &arg = "") {
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "tone_440_sawtooth.prg"), 0);
  ASSERT_EQ(sound_resources_register(), 0);
  sound_init(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
  resource_assign_int("SidEngine", SID_ENGINE_FASTSID);
  resource_assign_int("Sound", 1);
  resource_assign_string("SoundDeviceName", device);
  resource_assign_string("SoundDeviceArg", arg.c_str());
}

// Frames of emulated time, each ended by a flush as the frame pacing does.
void run_frames(int frames) {
  for (int i = 0; i < frames; i++) {
    h::run_cycles(c64_machine_timing.cycles_per_frame);
    sound_output.flush(100);
  }
}

int setting(const char *name) {
  int v = -1;
  resource_read_int(name, &v);
  return v;
}

std::vector<int16_t> samples_of(const std::string &bytes) {
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
  return s;
}

TEST(SoundCore, FsDeviceRecordsTheToneInWholeFragments) {
  const std::string path = okra_test::scratch_dir() + "/tone.raw";
  start("FS", path);
  run_frames(100);
  EXPECT_TRUE(sound_is_open());
  EXPECT_EQ(sound_fragment_size(), 512);  // 22050 / 50 = 441, raised to a power of two
  EXPECT_EQ(sound_fragment_count(), 5);   // (2205 + 511) / 512
  sound_output.close();
  const std::string raw = okra_test::read_file(path);
  EXPECT_EQ(raw.size() % (512 * 2), 0u);
  EXPECT_GE(raw.size(), 2u * 22050 * 9 / 5);
  const double peak = okra_test::peak_frequency(samples_of(raw), 22050, 100, 5000);
  EXPECT_NEAR(peak, 440.0, 10.0);
  const std::string log = h::log_text();
  EXPECT_NE(log.find("Available sound devices: allegro dummy fs speed dump"), std::string::npos) << log;
  EXPECT_NE(log.find("Opened device `fs', speed 22050Hz, fragment size 23ms, buffer size 116ms"), std::string::npos)
      << log;
}

TEST(SoundCore, GeometryFollowsRateAndBufferSettings) {
  const std::string path = okra_test::scratch_dir() + "/tone.raw";
  start("fs", path);
  resource_assign_int("SoundSampleRate", 44100);
  run_frames(2);
  EXPECT_EQ(sound_fragment_size(), 1024);
  EXPECT_EQ(sound_fragment_count(), 5);
  resource_assign_int("SoundSampleRate", 96001);  // out of range: 22050
  resource_assign_int("SoundBufferSize", 10);     // tiny: 100 ms, still at least 3 fragments
  run_frames(2);
  EXPECT_EQ(setting("SoundSampleRate"), 22050);
  EXPECT_EQ(sound_fragment_count(), 5);
  sound_output.close();
}

TEST(SoundCore, DumpDeviceWritesEveryStoreAndNoSamples) {
  const std::string path = okra_test::scratch_dir() + "/tone.sid";
  start("dump", path);
  run_frames(10);
  sound_output.close();
  const std::string text = okra_test::read_file(path);
  // The loop stores 15 into register 24 once every pass of 256 DEY/BNE.
  int stores = 0;
  size_t at = 0;
  while ((at = text.find(" 24 15\n", at)) != std::string::npos) {
    stores++;
    at++;
  }
  EXPECT_GT(stores, 100) << text.substr(0, 400);
  // The last store line: the cycles since the store before it (one pass of the loop).
  int cycles = 0, reg = 0, byte = 0;
  const size_t last = text.rfind(" 24 15\n");
  ASSERT_NE(last, std::string::npos);
  const size_t line = text.rfind('\n', last) + 1;
  ASSERT_EQ(std::sscanf(text.c_str() + line, "%d %d %d", &cycles, &reg, &byte), 3);
  EXPECT_EQ(reg, 24);
  EXPECT_NEAR(cycles, 256 * 5 + 10, 20);
}

TEST(SoundCore, FailuresSwitchSoundOffAndTheMachineRunsOn) {
  struct case_t {
    const char *device;
    std::string arg;
    const char *message;
  } cases[] = {
      {"nosuch", "", "device 'nosuch' not found or not supported."},
      // No Allegro system here (as on a host without a sound card).
      {"", "", "initialization failed for device `allegro'."},
      {"fs", "/nonexistent/dir/x.raw", "initialization failed for device `fs'."},
      {"fs", "/dev/full", "write to sounddevice failed."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device);
    ASSERT_EXIT(
        {
          start(c.device, c.arg);
          run_frames(50);
          const bool ok = setting("Sound") == 0 && !sound_is_open() &&
                          h::log_text().find(c.message) != std::string::npos;
          run_frames(5);
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(SoundCore, RecordingDeviceEqualToPlaybackIsCleared) {
  const std::string path = okra_test::scratch_dir() + "/tone.raw";
  start("fs", path);
  resource_assign_string("SoundRecordDeviceName", "FS");
  run_frames(5);
  const char *name = nullptr;
  resource_read_string("SoundRecordDeviceName", &name);
  EXPECT_STREQ(name, "");
  EXPECT_TRUE(sound_is_open());
  EXPECT_NE(h::log_text().find("Recording device must be different from playback device"), std::string::npos);
  sound_output.close();
}

TEST(SoundCore, VolumeScalesTheSamples) {
  struct case_t {
    int volume;
    int divisor;  // 0: silent
  } cases[] = {{60, 1}, {50, 2}, {0, 0}};
  std::vector<int16_t> full;
  {
    const std::string path = okra_test::scratch_dir() + "/full.raw";
    start("fs", path);
    run_frames(20);
    sound_output.close();
    full = samples_of(okra_test::read_file(path));
  }
  for (const auto &c : cases) {
    const std::string path = okra_test::scratch_dir() + "/vol" + std::to_string(c.volume) + ".raw";
    resource_assign_string("SoundDeviceArg", path.c_str());
    resource_assign_int("SoundVolume", c.volume);
    h::run_cycles(1);
    sound_output.flush(100);
    run_frames(20);
    sound_output.close();
    const auto s = samples_of(okra_test::read_file(path));
    ASSERT_FALSE(s.empty());
    int peak = 0;
    for (int16_t v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
    int full_peak = 0;
    for (int16_t v : full) full_peak = std::max(full_peak, std::abs(static_cast<int>(v)));
    if (c.divisor == 0)
      EXPECT_EQ(peak, 0);
    else
      EXPECT_NEAR(peak, full_peak / c.divisor, full_peak / 20 + 2) << c.volume;
  }
}

}  // namespace

namespace {

// Frames ended as the program ends them: the VIC-II's frame hook flushes the sound (a
// reset sets the clock back, so counting cycles would not count frames).
int frames_ended = 0;
int flush_at_frame_end(canvas_t *, int) {
  frames_ended++;
  sound_output.flush(100);
  return 0;
}

void run_whole_frames(int frames) {
  const int until = frames_ended + frames;
  while (frames_ended < until) h::run_cycles(1000);
}

// Switching the video standard while the sound records: the machine restarts on the new
// clock, the tone (its register value fixed) sounds at the pitch that clock gives it, and
// the sound stays open.
TEST(SoundCore, VideoStandardChangeKeepsTheSoundAtThePitchOfTheNewClock) {
  const std::string path = okra_test::scratch_dir() + "/tone.raw";
  start("fs", path);
  vicii_set_frame_hook(flush_at_frame_end);
  run_whole_frames(50);
  const struct {
    int standard;
    double hz;  // 7493 * clock / 2^24
  } steps[] = {{-2, 7493.0 * 1022730 / 16777216}, {-3, 7493.0 * 1022730 / 16777216}, {-1, 440.0}};
  for (auto s : steps) {
    SCOPED_TRACE(s.standard);
    ASSERT_EQ(resource_assign_int("MachineVideoStandard", s.standard), 0);
    run_whole_frames(2);  // the restart and the Kernal's new tone
    const size_t at = okra_test::read_file(path).size();
    const int frames = 300;
    run_whole_frames(frames);
    ASSERT_TRUE(sound_is_open()) << h::log_text();
    const std::string raw = okra_test::read_file(path).substr(at);
    // The frames' emulated time in samples, give or take the fragment (512) held back at
    // either end.
    const double seconds = frames * static_cast<double>(c64_machine_timing.cycles_per_frame) /
                           c64_machine_timing.cycles_per_second;
    EXPECT_NEAR(raw.size() / 2.0, seconds * 22050, 1024.0);
    EXPECT_NEAR(okra_test::peak_frequency(samples_of(raw), 22050, 100, 5000), s.hz, 6.0);
  }
  EXPECT_EQ(h::log_text().find("overflow"), std::string::npos) << h::log_text();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// A real-time device of our own: its free space is what the test says, every write is kept.

namespace {

struct fake_device_t {
  int space = 1536;  // of 5 fragments of 512 frames: 1024 frames queued
  std::vector<std::vector<int16_t>> writes;
  int suspends = 0, resumes = 0, speed_evaluation_suspends = 0;
};
fake_device_t fake;

int fake_write(int16_t *p, int nr) {
  fake.writes.emplace_back(p, p + nr);
  return 0;
}
int fake_bufferspace(void) { return fake.space; }
int fake_suspend(void) {
  fake.suspends++;
  return 0;
}
int fake_resume(void) {
  fake.resumes++;
  return 0;
}

const sound_device_t fake_device = {
    .name = "fake",
    .init = nullptr,
    .write = fake_write,
    .dump = nullptr,
    .flush = nullptr,
    .bufferspace = fake_bufferspace,
    .close = nullptr,
    .suspend = fake_suspend,
    .resume = fake_resume,
    .needs_attenuation = 1,
};

// The tone machine with the fake device in the given speed-adjustment mode, opened and
// run for a few frames so that the writes that follow are the steady ones.
void start_fake(int mode) {
  start("dummy");
  sound_register_device(&fake_device);
  sound_ui_hooks.suspend_speed_evaluation = [] { fake.speed_evaluation_suspends++; };
  resource_assign_int("SoundSpeedAdjustment", mode);
  resource_assign_string("SoundDeviceName", "fake");
  run_frames(5);
  ASSERT_TRUE(sound_is_open());
  ASSERT_EQ(sound_fragment_size(), 512);
  ASSERT_EQ(sound_fragment_count(), 5);
  fake.writes.clear();
}

// Frames run, each ended by a flush at `speed`; the tick corrections returned.
std::vector<int> flush_frames(int frames, int speed) {
  std::vector<int> corrections;
  for (int i = 0; i < frames; i++) {
    h::run_cycles(c64_machine_timing.cycles_per_frame);
    corrections.push_back(sound_output.flush(speed));
  }
  return corrections;
}

std::vector<int16_t> written() {
  std::vector<int16_t> all;
  for (const auto &w : fake.writes) all.insert(all.end(), w.begin(), w.end());
  return all;
}

// The engine makes its samples at the device's rate whatever the factor; the factor sets
// how many of them an emulated frame gets (441 at 22050 Hz and 50 frames a second).
TEST(SoundRealTime, ExactModeTakesTheClockFactorFromTheSpeed) {
  start_fake(2);
  for (int speed : {100, 200, 50}) {
    SCOPED_TRACE(speed);
    flush_frames(2, speed);
    fake.writes.clear();
    flush_frames(100, speed);
    EXPECT_NEAR(written().size(), 100 * 441.0 * 100 / speed, 1024.0);
  }
  EXPECT_NEAR(okra_test::peak_frequency(written(), 22050, 100, 5000), 440.0, 4.0);
}

TEST(SoundRealTime, FlexibleModeAddsTheFillLevelTerm) {
  // 1024 frames queued and a fragment written: the factor is 0.9 + 0.12 * 1536 / 2560.
  start_fake(0);
  flush_frames(200, 100);
  const double factor = 0.9 + 0.12 * (512 + 1024) / 2560.0;
  EXPECT_NEAR(written().size(), 200 * 441.0 / factor, 1024.0);
}

// A device that plays 441 frames an emulated frame from a queue of 2560.
int queued = 0;
int playing_space(void) { return 2560 - queued; }
int playing_write(int16_t *p, int nr) {
  queued += nr;
  return fake_write(p, nr);
}

TEST(SoundRealTime, AdjustingModeKeepsARealTimeDeviceFed) {
  start_fake(1);
  static const sound_device_t playing = {
      .name = "playing",
      .init = nullptr,
      .write = playing_write,
      .dump = nullptr,
      .flush = nullptr,
      .bufferspace = playing_space,
      .close = nullptr,
      .suspend = nullptr,
      .resume = nullptr,
      .needs_attenuation = 0,
  };
  sound_register_device(&playing);
  resource_assign_string("SoundDeviceName", "playing");
  for (int frame = 0; frame < 400; frame++) {
    if (frame == 300) fake.writes.clear();
    h::run_cycles(c64_machine_timing.cycles_per_frame);
    queued = queued > 441 ? queued - 441 : 0;
    sound_output.flush(100);
    ASSERT_TRUE(sound_is_open()) << "frame " << frame << "\n" << h::log_text();
  }
  // Settled: the emulation makes what the device plays, and the queue never ran dry.
  EXPECT_NEAR(written().size(), 100 * 441.0, 1024.0);
  const std::string log = h::log_text();
  EXPECT_EQ(log.find("Buffer drained", log.find("Opened device `playing'")), std::string::npos) << log;
}

// The fake device chosen, not yet opened, so the first flush is the first of its second.
void start_fake_unopened(int space) {
  start("dummy");
  sound_register_device(&fake_device);
  resource_assign_int("SoundSpeedAdjustment", 2);
  resource_assign_string("SoundDeviceName", "fake");
  fake.space = space;
}

// The first correction given (the flushes before the first whole fragment give none).
int first_correction(const std::vector<int> &c) {
  for (int v : c)
    if (v) return v;
  return 0;
}

TEST(SoundRealTime, TickCorrectionOncePerSecondFromTheFreeSpace) {
  // Room for more than a fragment beyond what waits: speed up (+1), once; the flushes
  // after it in the same wall-clock second say nothing (at most one more second begins).
  start_fake_unopened(1536);
  const std::vector<int> c = flush_frames(3, 100);
  EXPECT_EQ(first_correction(c), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), -1), 0);
  EXPECT_LE(std::count(c.begin(), c.end(), 1), 2);
}

TEST(SoundRealTime, TickCorrectionSlowsDownWhenTheDeviceIsFull) {
  start_fake_unopened(100);  // less than the buffer holds: d = space - fill <= 0
  std::vector<int> c = flush_frames(3, 100);
  EXPECT_EQ(first_correction(c), -1);
  EXPECT_EQ(std::count(c.begin(), c.end(), 1), 0);
  // A write never exceeds the device's free space there.
  for (const auto &w : fake.writes) EXPECT_LE(w.size(), 100u);
  fake.space = 0;  // full: nothing can be written
  fake.writes.clear();
  flush_frames(3, 100);
  EXPECT_TRUE(fake.writes.empty());
  EXPECT_TRUE(sound_is_open());
}

TEST(SoundRealTime, DrainedDeviceIsRefilledWithTheLastSample) {
  start_fake(2);
  fake.space = 2560;  // empty: it ran dry
  const int before = fake.speed_evaluation_suspends;
  EXPECT_EQ(flush_frames(2, 100)[1], 0);
  ASSERT_FALSE(fake.writes.empty());
  EXPECT_EQ(fake.writes[0].size(), 2048u);  // buffer less a fragment, all one value
  for (int16_t v : fake.writes[0]) EXPECT_EQ(v, fake.writes[0][0]);
  EXPECT_GT(fake.speed_evaluation_suspends, before);
  EXPECT_NE(h::log_text().find("Sound: Warning - Buffer drained"), std::string::npos) << h::log_text();
  EXPECT_TRUE(sound_is_open());
}

// Oversampling: a flush that returns early (here: the device found drained) leaves the
// buffer at the oversampled rate, so no frame is averaged twice and none is lost; what is
// played is the tone at its pitch, as many frames as the emulated time makes.
TEST(SoundRealTime, OversampledFramesAreAveragedOnceWhateverTheFlushDoes) {
  start_fake(2);
  ASSERT_EQ(resource_assign_int("SoundOversample", 1), 0);
  // A drained device only refills, whatever the wall clock says.
  ASSERT_EQ(resource_assign_int("SoundSuspendTime", 0), 0);
  flush_frames(5, 100);
  ASSERT_TRUE(sound_is_open());
  fake.writes.clear();
  std::vector<int16_t> tone;
  int drained = 0;
  for (int frame = 0; frame < 300; frame++) {
    fake.space = frame % 10 == 5 ? 2560 : 1536;  // every tenth flush finds the device empty
    const size_t before = fake.writes.size();
    h::run_cycles(c64_machine_timing.cycles_per_frame);
    sound_output.flush(100);
    for (size_t w = before; w < fake.writes.size(); w++) {
      const std::vector<int16_t> &v = fake.writes[w];
      if (frame % 10 == 5) {
        drained++;  // the refill with the last sample
        continue;
      }
      tone.insert(tone.end(), v.begin(), v.end());
    }
  }
  EXPECT_GE(drained, 20);  // the flushes with a whole fragment waiting
  EXPECT_NEAR(static_cast<double>(tone.size()), 300 * 441.0, 1024.0);
  EXPECT_NEAR(okra_test::peak_frequency(tone, 22050, 100, 5000), 440.0, 4.0);
  ASSERT_TRUE(sound_is_open());
}

TEST(SoundRealTime, DeviceSpaceOutOfRangeOrTooSlowEndsTheSound) {
  const struct {
    int space, speed;
    const char *message;
  } rows[] = {{-1, 100, "fragment problems."}, {2561, 100, "fragment problems."}, {1536, 5, "running too slow."}};
  start_fake(2);
  for (auto r : rows) {
    SCOPED_TRACE(r.message);
    fake.space = r.space;
    flush_frames(2, r.speed);
    EXPECT_FALSE(sound_is_open());
    EXPECT_NE(h::log_text().find(r.message), std::string::npos) << h::log_text();
    h::run_cycles(c64_machine_timing.cycles_per_frame);  // the machine runs on
    resource_assign_int("Sound", 1);
    fake.space = 1536;
    flush_frames(2, 100);
    ASSERT_TRUE(sound_is_open());
  }
}

TEST(SoundRealTime, WarpDiscardsTheSamplesUnlessRecording) {
  start_fake(2);
  sound_output.set_warp(1);
  flush_frames(20, 100);
  EXPECT_EQ(written().size(), 512u);  // only the fade-out of the suspend
  sound_output.set_warp(0);
  fake.writes.clear();
  flush_frames(20, 100);
  EXPECT_GT(written().size(), 512u * 10);

  // With a recording the samples go on to both.
  const std::string path = okra_test::scratch_path("rec.raw");
  resource_assign_string("SoundRecordDeviceArg", path.c_str());
  resource_assign_string("SoundRecordDeviceName", "fs");
  flush_frames(2, 100);
  sound_output.set_warp(1);
  fake.writes.clear();
  const size_t recorded = okra_test::read_file(path).size();
  flush_frames(20, 100);
  EXPECT_GT(written().size(), 512u * 10);
  EXPECT_GT(okra_test::read_file(path).size(), recorded);
}

TEST(SoundRealTime, SuspendFadesOutAndResumeFadesIn) {
  start_fake(2);
  flush_frames(5, 100);
  fake.writes.clear();
  sound_suspend();
  EXPECT_EQ(fake.suspends, 1);
  ASSERT_EQ(fake.writes.size(), 1u);
  const std::vector<int16_t> out = fake.writes[0];
  ASSERT_EQ(out.size(), 512u);
  EXPECT_LE(std::abs(out.back()), std::abs(out.front()) / 100 + 1);  // down to silence
  sound_suspend();  // already suspended: no second fade
  EXPECT_EQ(fake.writes.size(), 1u);
  flush_frames(1, 100);  // every flush resumes
  EXPECT_EQ(fake.resumes, 1);
  ASSERT_GE(fake.writes.size(), 2u);
  const std::vector<int16_t> in = fake.writes[1];
  ASSERT_EQ(in.size(), 512u);
  EXPECT_EQ(in.front(), 0);  // up from silence
}

}  // namespace
