// The SID player mode run as the okra binary: `okra -sidtune -console tune.sid` with the
// sound going to a file, the recorded tone checked for the song's pitch.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_window.hpp"
#include "support/psid_builder.hpp"
#include "support/spectrum.hpp"
#include "support/test_support.hpp"

namespace {

class SidTune : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = okra_test::scratch_dir();
    exe = okra_test::program_in(dir);
    ASSERT_FALSE(exe.empty());
    // A Kernal that starts cartridges as the real one does, and blank BASIC and characters.
    roms = dir + "/roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0755), 0);
    ASSERT_TRUE(okra_test::write_file(roms + "/kernal", okra_test::read_file(okra_test::asm_path("cbm80_kernal.prg"))));
    ASSERT_TRUE(okra_test::write_file(roms + "/basic", std::string(8192, '\0')));
    ASSERT_TRUE(okra_test::write_file(roms + "/chargen", std::string(4096, '\0')));
    tune = okra_test::read_file(okra_test::asm_path("psid_tone_tune.prg")).substr(2);
  }

  // Starts okra with the words; returns its process id.
  pid_t spawn(std::vector<std::string> args) {
    args.insert(args.begin(), {exe, "-directory", roms});
    return okra_test::spawn_program(args, dir);
  }

  // Waits until the file holds `bytes` (or the program ended), then ends the program as a
  // user would (SIGTERM, an orderly shutdown). The exit status.
  int run_until(pid_t pid, const std::string &file, size_t bytes) {
    int status = 0;
    for (int i = 0; i < 6000; i++) {
      if (waitpid(pid, &status, WNOHANG) == pid) return status;
      struct stat st;
      if (stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) >= bytes) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    return status;
  }

  std::string log() { return okra_test::read_file(dir + "/okra.log"); }

  static std::vector<int16_t> samples_of(const std::string &bytes) {
    std::vector<int16_t> s(bytes.size() / 2);
    for (size_t i = 0; i < s.size(); i++)
      s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
  }

  std::string dir, exe, roms, tune;
};

TEST_F(SidTune, PlaysTheChosenSongIntoTheSoundFile) {
  const std::string sid = dir + "/tune.sid", raw = dir + "/out.raw";
  okra_test::psid_header_t hd;
  hd.start = 1;
  ASSERT_TRUE(okra_test::write_psid_file(sid, hd, tune));
  // Two seconds of sound at the player's 44100 Hz.
  const pid_t pid = spawn({"-sidtune", "-console", "-sounddev", "fs", "-soundarg", raw, "-tune", "2", sid});
  ASSERT_GT(pid, 0);
  const int status = run_until(pid, raw, 2 * 2 * 44100);
  EXPECT_TRUE(WIFEXITED(status)) << okra_test::read_file(dir + "/stderr");
  const std::string text = log();
  EXPECT_EQ(okra_test::read_file(dir + "/stderr").find("runtime error"), std::string::npos);
  for (const char *line : {"Sidtune: Name: TEST\n", "Sidtune: Playing tune 2 out of 3 (default=1)\n",
                           "Sidtune: Using VICII interrupt\n", "Sidtune: Using PAL sync\n",
                           "Opened device `fs', speed 44100Hz"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  const std::vector<int16_t> s = samples_of(okra_test::read_file(raw));
  ASSERT_GE(s.size(), 44100u);
  EXPECT_NEAR(okra_test::peak_frequency(s, 44100, 100, 5000), 880.0, 10.0);
}

// The samples of a WAV file as its header counts them, and the file's own length.
struct WavSizes {
  bool riff_ok = false;
  uint32_t data_bytes = 0;
  size_t file_bytes = 0;
};
WavSizes wav_sizes(const std::string &bytes) {
  WavSizes w;
  w.file_bytes = bytes.size();
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(36, 4, "data") != 0) return w;
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[at + 2]) << 16 | static_cast<uint8_t>(bytes[at + 3]) << 24);
  };
  w.riff_ok = le32(4) == bytes.size() - 8;
  w.data_bytes = le32(40);
  return w;
}

// A recording ends with a header that counts its samples also when the exit signal comes
// twice, as `timeout' and `kill -TERM -PGID' send it (to the process and its group).
TEST_F(SidTune, RecordingSurvivesARepeatedExitSignal) {
  const std::string sid = dir + "/tune.sid", wav = dir + "/out.wav";
  okra_test::psid_header_t hd;
  ASSERT_TRUE(okra_test::write_psid_file(sid, hd, tune));
  for (int second : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(second);
    unlink(wav.c_str());
    const pid_t pid = spawn({"-sidtune", "-console", "-sounddev", "wav", "-soundarg", wav, sid});
    ASSERT_GT(pid, 0);
    struct stat st;
    for (int i = 0; i < 3000 && !(stat(wav.c_str(), &st) == 0 && st.st_size >= 44 + 2 * 44100); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(pid, SIGTERM);
    kill(pid, second);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 255);
    const WavSizes w = wav_sizes(okra_test::read_file(wav));
    EXPECT_TRUE(w.riff_ok) << w.file_bytes;
    EXPECT_EQ(w.data_bytes, w.file_bytes - 44);
    EXPECT_GE(w.data_bytes, 2u * 44100);
    if (okra_test::have("soxi")) {
      // sox reads the length from the header: a second or more, not the 0 s of an empty one.
      const double seconds = std::atof(okra_test::sh("soxi -D " + wav + " 2>/dev/null").c_str());
      EXPECT_NEAR(seconds, w.data_bytes / 88200.0, 0.01);
    }
    // Either one is taken first (both may be pending at once), and only one.
    const std::string text = log();
    const size_t taken = text.find("\nReceived signal ");
    EXPECT_NE(taken, std::string::npos) << text;
    EXPECT_EQ(taken, text.rfind("\nReceived signal ")) << text;
  }
}

// A file device is paced to the tune's own time, as in normal mode, and the window
// options of a program's command line are taken for a tune too. Generous bounds: the
// unpaced run wrote a hundred times the wall time.
TEST_F(SidTune, FileDeviceIsPacedAndTakesTheCommonOptions) {
  const std::string sid = dir + "/tune.sid", wav = dir + "/out.wav";
  okra_test::psid_header_t hd;
  ASSERT_TRUE(okra_test::write_psid_file(sid, hd, tune));
  const auto began = std::chrono::steady_clock::now();
  const pid_t pid = spawn({"-sidtune", "-console", "-vgamode", "5", "-sounddev", "wav", "-soundarg", wav, sid});
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_TRUE(WIFEXITED(status));
  const std::string err = okra_test::read_file(dir + "/stderr");
  EXPECT_EQ(err.find("not valid"), std::string::npos) << err;
  EXPECT_EQ(err.find("nknown option"), std::string::npos) << err;
  EXPECT_NE(log().find("Opened device `wav', speed 44100Hz"), std::string::npos) << log();
  const WavSizes w = wav_sizes(okra_test::read_file(wav));
  const double audio = w.data_bytes / 88200.0;
  EXPECT_GT(audio, 0.0);
  EXPECT_LT(audio, 2.0 * wall + 2.0) << "wall " << wall << " s";
}

// `okra -console -sidtune tune.sid' plays on the sound card: the default device finds
// the host's digital sound drivers without a window. ALSA is pointed at its null device
// (a card that takes every sample) and at nothing (no card: the failure says why).
TEST_F(SidTune, ConsoleModePlaysOnTheSoundCard) {
  if (okra_test::sh("ls /usr/lib/*/allegro/*/alleg-alsadigi.so 2>/dev/null").empty())
    GTEST_SKIP() << "no ALSA module for Allegro";
  const std::string sid = dir + "/tune.sid";
  okra_test::psid_header_t hd;
  ASSERT_TRUE(okra_test::write_psid_file(sid, hd, tune));
  struct Row {
    const char *name, *alsa_config, *logged;
  } rows[] = {
      {"a card", "pcm.!default { type null }\n", "OK: ALSA"},
      {"no card", "\n", "Failed: ALSA: Can not open card/pcm device"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    const std::string conf = dir + "/asound.conf";
    ASSERT_TRUE(okra_test::write_file(conf, r.alsa_config));
    setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
    unlink((dir + "/okra.log").c_str());
    // Started in the scratch directory, which must not get an allegro.cfg.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const pid_t pid = spawn({"-sidtune", "-console", sid});
    ASSERT_GT(pid, 0);
    // The tune plays on (or on without sound) until the user ends it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended by itself";
    kill(pid, SIGTERM);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    const std::string text = log();
    EXPECT_NE(text.find(r.logged), std::string::npos) << text << okra_test::read_file(dir + "/stderr");
    EXPECT_EQ(text.find("Insufficient digital voices"), std::string::npos) << text;
    EXPECT_FALSE(okra_test::file_exists(dir + "/allegro.cfg"));
    if (std::string(r.name) == "a card")
      EXPECT_NE(text.find("Sound: Opened device `allegro', speed 44100Hz"), std::string::npos) << text;
    else
      EXPECT_NE(text.find("Sound: Error - initialization failed for device `allegro'."), std::string::npos) << text;
  }
}

TEST_F(SidTune, TuneScreenLinesOutsideConsoleMode) {
  // Without "-console" the tune goes to the tune screen, which logs its own lines; no
  // display is drawn in this mode, but the window opens as at any start-up.
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
  const std::string sid = dir + "/tune.sid", raw = dir + "/out.raw";
  okra_test::psid_header_t hd;
  hd.start = 2;
  hd.flags = 2 << 2;  // NTSC
  ASSERT_TRUE(okra_test::write_psid_file(sid, hd, tune));
  okra_test::window_lock_t window;  // its window is on the display the window tests share
  const pid_t pid = spawn({"-sidtune", "-sounddev", "fs", "-soundarg", raw, sid});
  ASSERT_GT(pid, 0);
  run_until(pid, raw, 2 * 44100);
  const std::string text = log();
  for (const char *line : {"\nName: TEST\n", "\nAuthor: ME\n", "\nCopyright by: 2024\n", "\nUsing NTSC sync\n",
                           "\nUsing MOS6581 emulation\n", "\nDefault Tune: 2\n", "\nNumber of Tunes: 3\n",
                           "\nPlaying Tune: 2\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(SidTune, HelpListsThePlayerOptions) {
  const pid_t pid = spawn({"-sidtune", "-console", "-help"});
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string out = okra_test::read_file(dir + "/stdout");
  for (const char *line : {"\n-tune <number>\n", "\n-keepenv\n", "\n-sidtune\n", "\n-ntsc\n", "\n-sounddev <name>\n",
                           "\n-sidmodel <model>\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST_F(SidTune, FileThatIsNoTuneEndsStartUp) {
  const std::string junk = dir + "/junk.sid";
  ASSERT_TRUE(okra_test::write_file(junk, "no tune here"));
  const pid_t pid = spawn({"-sidtune", "-console", junk});
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_NE(log().find("`" + junk + "' is not a valid PSID file."), std::string::npos) << log();
}

}  // namespace
