#include "sound/sound.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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
