// The sound file devices: exact headers, and each file decoded by an independent tool
// (sox, mpg123) to the tone the test Kernal plays.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "sound/sound.hpp"
#include "sound/sound_output.hpp"
#include "support/spectrum.hpp"

namespace {

namespace h = c64_harness;

// Boots the machine on the tone program, then registers the sound resources before any of them is
// assigned. The ASSERT macros return from this function alone and need it to stay void.
void start() {
  ASSERT_EQ(h::start(c64_harness::test_kernal_rom_dir(), "tone_440_sawtooth.prg"), 0);
  ASSERT_EQ(sound_resources_register(), 0);
  sound_init(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
  resource_assign_int("SidEngine", SID_ENGINE_FASTSID);
  resource_assign_int("Sound", 1);
}

// Flushing after each frame lets the output take the samples as the machine makes them; fifty
// frames give about one second of sound.
void run_frames(int frames) {
  for (int i = 0; i < frames; i++) {
    h::run_cycles(c64_machine_timing.cycles_per_frame);
    sound_output.flush(100);
  }
}

// Reads a little-endian number by going from its last byte back to its first: bytes 14 01 give
// 0x01, then 0x0114. The cast keeps a byte above 0x7f from being sign-extended over the bytes
// already collected. At most four bytes fit, and the caller must have checked the file size.
uint32_t le(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; i--) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}
// The big-endian counterpart runs forwards: bytes 56 22 give 0x56, then 0x5622, which is 22050.
uint32_t be(const std::string &s, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; i++) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The file decoded by a command into signed 16-bit mono raw samples.
std::vector<int16_t> decode(const std::string &command) {
  // Each call overwrites the same file. Its name is appended to the command, so the command must
  // end where an output name can follow: sox takes it as an operand, while the mpg123 caller ends
  // with a redirection.
  const std::string out = okra_test::scratch_dir() + "/decoded.raw";
  const std::string full = command + " " + out + " 2>/dev/null";
  // EXPECT is used because ASSERT cannot return from a function that has a result; a failure
  // prints the whole command.
  EXPECT_EQ(std::system(full.c_str()), 0) << full;
  const std::string raw = okra_test::read_file(out);
  // An odd byte at the end is dropped. The low byte comes first, so 00 80 becomes 0x8000, which is
  // -32768.
  std::vector<int16_t> s(raw.size() / 2);
  for (size_t i = 0; i < s.size(); i++)
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
  return s;
}

bool have(const char *tool) {
  const std::string c = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(c.c_str()) == 0;
}

// The type is sox's own name for the format and can differ from the device name. The output
// options match what decode expects: signed 16-bit little-endian mono, at the rate later given to
// peak_frequency.
std::string sox_to_raw(const std::string &in, const char *type) {
  return std::string("sox -t ") + type + " " + in + " -t raw -e signed -b 16 -L -c 1 -r 22050";
}

// A second of the tone recorded through `device` as the playback device.
std::string record(const char *device, const char *name) {
  const std::string path = okra_test::scratch_dir() + "/" + name;
  resource_assign_string("SoundDeviceName", device);
  resource_assign_string("SoundDeviceArg", path.c_str());
  run_frames(50);
  // Closes before returning, because the callers read the file at once and compare the lengths in
  // its header with its final size.
  sound_output.close();
  return path;
}

TEST(SoundFiles, EachFormatHasItsHeaderAndDecodesToTheTone) {
  if (!have("sox") || !have("mpg123")) GTEST_SKIP() << "sox or mpg123 missing";
  start();
  {
    SCOPED_TRACE("wav");
    const std::string p = record("wav", "t.wav");
    const std::string f = okra_test::read_file(p);
    // ASSERT ends the test on a short file, since the reads below need all 44 header bytes.
    ASSERT_GE(f.size(), 44u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(le(f, 4, 4), f.size() - 8);
    EXPECT_EQ(le(f, 16, 4), 16u);
    EXPECT_EQ(le(f, 20, 2), 1u);
    EXPECT_EQ(le(f, 22, 2), 1u);
    EXPECT_EQ(le(f, 24, 4), 22050u);
    // Bytes per second: 22050 samples of two bytes each.
    EXPECT_EQ(le(f, 28, 4), 44100u);
    EXPECT_EQ(le(f, 32, 2), 2u);
    EXPECT_EQ(le(f, 34, 2), 16u);
    EXPECT_EQ(f.substr(36, 4), "data");
    EXPECT_EQ(le(f, 40, 4), f.size() - 44);
    EXPECT_NEAR(okra_test::peak_frequency(decode(sox_to_raw(p, "wav")), 22050, 100, 5000), 440, 10);
  }
  {
    SCOPED_TRACE("voc");
    const std::string p = record("voc", "t.voc");
    const std::string f = okra_test::read_file(p);
    // 26 bytes of file header, 4 of block type and length, and 12 of block fields come before the
    // samples.
    ASSERT_GE(f.size(), 42u);
    EXPECT_EQ(f.substr(0, 20), std::string("Creative Voice File\x1a"));
    EXPECT_EQ(le(f, 20, 2), 26u);
    EXPECT_EQ(le(f, 22, 2), 0x0114u);
    // The check word is the complement of the version plus 0x1234: 0xfeeb + 0x1234 = 0x1111f, cut
    // to 16 bits.
    EXPECT_EQ(le(f, 24, 2), 0x111fu);
    EXPECT_EQ(static_cast<uint8_t>(f[26]), 9);
    EXPECT_EQ(le(f, 27, 3), f.size() - 30);  // 12 + the sample bytes
    EXPECT_EQ(le(f, 30, 4), 22050u);
    EXPECT_EQ(static_cast<uint8_t>(f[34]), 16);
    EXPECT_EQ(static_cast<uint8_t>(f[35]), 1);
    EXPECT_EQ(le(f, 36, 2), 4u);
    EXPECT_NEAR(okra_test::peak_frequency(decode(sox_to_raw(p, "voc")), 22050, 100, 5000), 440, 10);
  }
  {
    SCOPED_TRACE("iff");
    const std::string p = record("iff", "t.iff");
    const std::string f = okra_test::read_file(p);
    // 12 bytes of FORM header, 28 of VHDR chunk and 8 of BODY chunk head.
    ASSERT_GE(f.size(), 48u);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    EXPECT_EQ(be(f, 4, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 8), "8SVXVHDR");
    EXPECT_EQ(be(f, 16, 4), 20u);
    // Samples are 8 bits wide here, so the sample count equals the byte count of the body.
    EXPECT_EQ(be(f, 20, 4), f.size() - 48);
    EXPECT_EQ(be(f, 32, 2), 22050u);
    EXPECT_EQ(static_cast<uint8_t>(f[34]), 1);
    // The volume is 16.16 fixed point, so this is 1.0.
    EXPECT_EQ(be(f, 36, 4), 0x10000u);
    EXPECT_EQ(f.substr(40, 4), "BODY");
    EXPECT_EQ(be(f, 44, 4), f.size() - 48);
    EXPECT_NEAR(okra_test::peak_frequency(decode(sox_to_raw(p, "8svx")), 22050, 100, 5000), 440, 10);
  }
  {
    SCOPED_TRACE("aiff");
    const std::string p = record("aiff", "t.aiff");
    const std::string f = okra_test::read_file(p);
    // 12 bytes of FORM header, 26 of COMM chunk and 16 of SSND head, which includes its offset and
    // block size fields.
    ASSERT_GE(f.size(), 54u);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    EXPECT_EQ(be(f, 4, 4), f.size() - 8);
    EXPECT_EQ(f.substr(8, 8), "AIFFCOMM");
    EXPECT_EQ(be(f, 16, 4), 18u);
    EXPECT_EQ(be(f, 20, 2), 1u);
    EXPECT_EQ(be(f, 22, 4), (f.size() - 54) / 2);
    EXPECT_EQ(be(f, 26, 2), 16u);
    // 22050 = 1.3458... * 2^14: exponent 0x3fff + 14, mantissa 22050 at the top.
    EXPECT_EQ(be(f, 28, 2), 0x400du);
    // The top bit of 22050 is bit 14; shifting by 17 moves it to bit 31, the leading mantissa bit.
    EXPECT_EQ(be(f, 30, 4), 22050u << 17);
    EXPECT_EQ(f.substr(38, 4), "SSND");
    EXPECT_EQ(be(f, 42, 4), f.size() - 46);
    EXPECT_NEAR(okra_test::peak_frequency(decode(sox_to_raw(p, "aiff")), 22050, 100, 5000), 440, 10);
  }
  {
    SCOPED_TRACE("mp3");
    const std::string p = record("mp3", "t.mp3");
    const std::string f = okra_test::read_file(p);
    ASSERT_GT(f.size(), 1000u);
    // The samples go to standard output, and the closing redirection sends them to the file name
    // that decode appends.
    const auto s = decode("mpg123 -q -m -r 22050 -s " + p + " >");
    EXPECT_GT(s.size(), 15000u);
    EXPECT_NEAR(okra_test::peak_frequency(s, 22050, 100, 5000), 440, 10);
  }
}

TEST(SoundFiles, AiffRateOf44100AndEmptyRecordings) {
  start();
  resource_assign_int("SoundSampleRate", 44100);
  const std::string p = okra_test::scratch_dir() + "/empty.aiff";
  resource_assign_string("SoundDeviceName", "aiff");
  resource_assign_string("SoundDeviceArg", p.c_str());
  // A hundred cycles are far less than a frame: enough for the flush to open the device, while the
  // closed file still has to be a bare header.
  h::run_cycles(100);
  sound_output.flush(100);
  ASSERT_TRUE(sound_is_open());
  sound_output.close();
  const std::string f = okra_test::read_file(p);
  ASSERT_EQ(f.size(), 54u);
  // 44100 is 0xac44 and fills 16 bits, so the exponent is 0x3fff + 15 = 0x400e. The explicit
  // length keeps the zero bytes in the string.
  EXPECT_EQ(f.substr(28, 10), std::string("\x40\x0e\xac\x44\0\0\0\0\0\0", 10));
  EXPECT_EQ(be(f, 4, 4), 46u);
  EXPECT_EQ(be(f, 22, 4), 0u);
  EXPECT_EQ(be(f, 42, 4), 8u);
}

TEST(SoundFiles, RecordingStartsAndStopsWhileRunning) {
  if (!have("sox")) GTEST_SKIP() << "sox missing";
  start();
  resource_assign_string("SoundDeviceName", "dummy");
  run_frames(10);
  const std::string p = okra_test::scratch_dir() + "/rec.wav";
  // The file name is set first, so that it is in place when the device name starts the recording.
  resource_assign_string("SoundRecordDeviceArg", p.c_str());
  resource_assign_string("SoundRecordDeviceName", "wav");
  run_frames(50);
  resource_assign_string("SoundRecordDeviceName", "");
  run_frames(10);
  EXPECT_TRUE(sound_is_open());
  const std::string f = okra_test::read_file(p);
  // Fifty frames give about 44100 sample bytes, and the limits are 39690 and 48510. Ten frames
  // more would add about 8820 and break the upper one, so this also shows that recording stopped.
  ASSERT_GT(f.size(), 44u + 2 * 22050 * 9 / 10);
  EXPECT_LT(f.size(), 44u + 2 * 22050 * 11 / 10);
  EXPECT_EQ(le(f, 40, 4), f.size() - 44);
  EXPECT_NEAR(okra_test::peak_frequency(decode(sox_to_raw(p, "wav")), 22050, 100, 5000), 440, 10);
  EXPECT_NE(h::log_text().find("Opened recording device device `wav'"), std::string::npos);
}

TEST(SoundFiles, FullDiskOrUnwritableFileEndsTheSoundAndTheMachineRunsOn) {
  struct case_t {
    const char *device;
    const char *arg;
    const char *message;
  } cases[] = {
      {"wav", "/dev/full", "write to sounddevice failed."},
      {"mp3", "/dev/full", "write to sounddevice failed."},
      {"aiff", "/nonexistent/x.aiff", "initialization failed for device `aiff'."},
      {"voc", "/nonexistent/x.voc", "initialization failed for device `voc'."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.device);
    // Each case runs in a child process, so a sound system that has been shut down does not carry
    // over to the next. The child exits with 0 only if Sound fell to 0 and the message was logged;
    // the five frames before that show that the machine still runs.
    ASSERT_EXIT(
        {
          start();
          resource_assign_string("SoundDeviceName", c.device);
          resource_assign_string("SoundDeviceArg", c.arg);
          run_frames(100);
          int sound = -1;
          resource_read_int("Sound", &sound);
          const bool ok = sound == 0 && h::log_text().find(c.message) != std::string::npos;
          run_frames(5);
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // As recording device beside a playback device, the playback goes on.
  start();
  resource_assign_string("SoundDeviceName", "dummy");
  resource_assign_int("SoundSampleRate", 8000);
  resource_assign_string("SoundRecordDeviceName", "aiff");
  resource_assign_int("SoundSampleRate", 96000);
  run_frames(5);
  EXPECT_TRUE(sound_is_open());
  EXPECT_NE(h::log_text().find("Initialization failed for device `aiff'."), std::string::npos);
}

}  // namespace
