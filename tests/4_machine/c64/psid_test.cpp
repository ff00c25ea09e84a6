/*
 * Tests the SID tune player from the relocation of its driver up to the sound it makes. The
 * relocation tests work on byte images alone. The player tests start a machine, write a tune file,
 * load it, install the driver and request a reset, then run cycles and read the tune's counters
 * from emulated RAM through its assembler labels. Machine, settings and log are global to the
 * process, so tests that need several fresh machines run each case in a forked child.
 */
#include "c64/psid.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "c64/c64_machine_harness.hpp"
#include "c64/psid_driver.hpp"
#include "core/cmdline.hpp"
#include "sound/sid.hpp"
#include "sound/sound.hpp"
#include "sound/sound_output.hpp"
#include "support/psid_builder.hpp"
#include "support/spectrum.hpp"

namespace {

namespace h = c64_harness;

// ---------------------------------------------------------------------------------------
// o65 relocation

std::vector<uint8_t> driver_image() {
  // A fresh writable copy, because o65_relocate patches the image in place.
  return std::vector<uint8_t>(psid_driver_image, psid_driver_image + psid_driver_image_size);
}

// Low byte first, as the 6502 stores addresses: $20 $28 reads as $2820.
unsigned int word_at(const uint8_t *p) { return p[0] | p[1] << 8; }

TEST(O65Relocate, DriverMovesAsAWholeToTheTargetPage) {
  std::vector<uint8_t> at_base = driver_image(), moved = driver_image();
  uint8_t *base_text = nullptr, *text = nullptr;
  size_t base_length = 0, length = 0;
  // The first copy is relocated to $1000 only to serve as the reference the moved copy is compared
  // with, byte by byte.
  ASSERT_EQ(o65_relocate(at_base.data(), at_base.size(), 0x1000, &base_text, &base_length), 1);
  ASSERT_EQ(o65_relocate(moved.data(), moved.size(), 0x2800, &text, &length), 1);
  ASSERT_EQ(length, base_length);
  EXPECT_LE(length, 512u);  // two pages, the least a tune must leave free
  EXPECT_EQ(word_at(moved.data() + 8), 0x2800u);
  // The text stays where it was in the buffer; only the addresses inside it change.
  EXPECT_EQ(text - moved.data(), base_text - at_base.data());

  // The block: JMP to the start code at offset $20, the three handlers inside the driver.
  EXPECT_EQ(text[0], 0x4c);
  EXPECT_EQ(word_at(text + 1), 0x2820u);
  for (int v = 0; v < 3; v++) {
    const unsigned int handler = word_at(text + PSID_DRV_VECTORS + 2 * v);
    EXPECT_GE(handler, 0x2820u);
    EXPECT_LT(handler, 0x2800u + length);
  }
  // A move by $1800 changes only high bytes of addresses inside the driver, each by $18.
  int changed = 0;
  for (size_t i = 0; i < length; i++) {
    if (text[i] == base_text[i]) continue;
    changed++;
    // The sum is cut to 8 bits, as the relocation does with a high byte.
    EXPECT_EQ(static_cast<uint8_t>(base_text[i] + 0x18), text[i]) << "offset " << i;
  }
  // Keeps the loop above from passing on an image in which nothing was relocated.
  EXPECT_GT(changed, 20);
}

// A small image by hand, 261 text bytes at $1000 and no data: a word at 0, a high byte at
// 2 (its low byte in the table), a low byte at 3, a word of an undefined name at 4 (left
// alone), a word at 259 after an advance by 254; one exported global in the text.
std::vector<uint8_t> hand_image(size_t *text_at) {
  // The header occupies 26 bytes. Bytes 8 and 9 hold the text base $1000 and the next two its
  // length, $0105 = 261. One option of 4 bytes, its length byte included, and a closing zero
  // follow, so the text begins at offset 31.
  std::vector<uint8_t> f = {0x01, 0x00, 'o', '6', '5', 0x00, 0x00, 0x00, 0x00, 0x10, 0x05, 0x01, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x04, 'x', 'y', 'z', 0x00};
  *text_at = f.size();
  std::vector<uint8_t> text(261, 0xea);
  const std::vector<std::pair<size_t, uint8_t>> bytes = {
      {0, 0x34}, {1, 0x12}, {2, 0x10}, {3, 0x40}, {4, 0x11}, {5, 0x22}, {259, 0x00}, {260, 0x10}};
  for (auto [at, v] : bytes) text[at] = v;
  f.insert(f.end(), text.begin(), text.end());
  // Each relocation entry starts with its distance from the previous one, counted from one byte
  // before the text, so the first 1 lands on offset 0. A 255 only moves on by 254 and carries no
  // entry of its own.
  const std::vector<uint8_t> tail = {
      0x01, 0x00, 'u', 0x00,                    // one undefined name
      1, 0x82,                                  // 0: word, text
      2, 0x42, 0x80,                            // 2: high byte, text, low byte $80
      1, 0x22,                                  // 3: low byte, text
      1, 0x80, 0x00, 0x00,                      // 4: word of undefined name 0
      255, 1, 0x82,                             // 4 + 254 + 1 = 259: word, text
      0x00,                                     // end of the text table
      0x00,                                     // the data table is empty
      0x01, 0x00, 'g', 0x00, 0x02, 0x00, 0x10,  // global g, text, $1000
  };
  f.insert(f.end(), tail.begin(), tail.end());
  return f;
}

TEST(O65Relocate, EveryEntryKindOfAHandBuiltImage) {
  size_t text_at = 0;
  std::vector<uint8_t> f = hand_image(&text_at);
  uint8_t *text = nullptr;
  size_t length = 0;
  // Moving from $1000 to $2345 adds $1345. As the target is not on a page boundary, low bytes
  // change too, which the driver's move by whole pages cannot show.
  ASSERT_EQ(o65_relocate(f.data(), f.size(), 0x2345, &text, &length), 1);
  EXPECT_EQ(text, f.data() + text_at);
  EXPECT_EQ(length, 261u);
  EXPECT_EQ(word_at(f.data() + 8), 0x2345u);
  EXPECT_EQ(word_at(text), 0x2579u);  // $1234 + $1345
  EXPECT_EQ(text[2], 0x23);           // $1080 + $1345 = $23C5
  // Past the text come 4 bytes of undefined names and the 2-byte first entry; the low byte is the
  // third byte of the second entry.
  EXPECT_EQ(f[text_at + 261 + 4 + 2 + 2], 0xc5);  // its low byte back in the table
  EXPECT_EQ(text[3], 0x85);           // $40 + $45
  EXPECT_EQ(word_at(text + 4), 0x2211u);
  EXPECT_EQ(word_at(text + 259), 0x2345u);
  // The file ends with the exported global's value, which must move along with the text.
  EXPECT_EQ(word_at(f.data() + f.size() - 2), 0x2345u);
  EXPECT_EQ(text[6], 0xea);
}

TEST(O65Relocate, RefusesOtherFormatsAndImagesCutShort) {
  size_t text_at = 0;
  const std::vector<uint8_t> good = hand_image(&text_at);
  uint8_t *text = nullptr;
  size_t length = 0;
  // Tries every length short of the whole image, so a cut inside the header, the text, the tables
  // or the exported global must be noticed.
  for (size_t n = 0; n < good.size(); n++) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(n));
    EXPECT_EQ(o65_relocate(cut.data(), cut.size(), 0x2000, &text, &length), 0) << n << " bytes";
  }
  struct change_t {
    size_t at;
    uint8_t value;
  };
  for (change_t c : {change_t{0, 0x02}, {2, 'O'}, {4, '4'}, {7, 0x20}, {7, 0x40}}) {
    std::vector<uint8_t> bad = good;
    // Each change goes into a new copy, so exactly one byte differs from an image that is
    // otherwise accepted.
    bad[c.at] = c.value;
    EXPECT_EQ(o65_relocate(bad.data(), bad.size(), 0x2000, &text, &length), 0) << c.at;
  }
}

// ---------------------------------------------------------------------------------------
// The player in the machine

// The test tune's program bytes (load address first) and a label's address.
std::string tune_prg() { return okra_test::read_file(okra_test::asm_path("psid_tone_tune.prg")); }
// Without the two address bytes, for headers that give the load address themselves.
std::string tune_data() { return tune_prg().substr(2); }
unsigned int tune_label(const char *name) {
  return static_cast<unsigned int>(okra_test::asm_label(okra_test::asm_path("psid_tone_tune.lbl"), name));
}

// Runs a case in a process of its own (the machine is global state): true when the case
// held and no assertion failed there.
template <class F>
bool in_child(F body) {
  // Output still in the buffers would be copied by fork and printed by both processes.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const bool ok = body();
    std::fflush(nullptr);
    // An ASSERT in a helper such as play() only leaves that helper, so the body may still return
    // true; HasFailure catches that. _exit ends the child without exit handlers and keeps it from
    // running on into the remaining tests.
    _exit(ok && !::testing::Test::HasFailure() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal has not exited normally and counts as a failed case.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ui_log_t {
  std::vector<std::string> lines;
};
// Global because the recording functions below get only the value shown and no context of their
// own.
ui_log_t ui_log;

// The machine in SID player mode with a Kernal that starts cartridges; no tune yet.
void start_player() {
  // Set before the start, so that the machine comes up in player mode.
  sid_player_mode = 1;
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "cbm80_kernal.prg"), 0);
}

// The tune file written, loaded and installed; the machine restarts with it.
void play(const okra_test::psid_header_t &hd, const std::string &data = tune_data()) {
  const std::string path = okra_test::scratch_path("tune.sid");
  ASSERT_TRUE(okra_test::write_psid_file(path, hd, data));
  ASSERT_EQ(psid_load_file(path.c_str()), 0) << h::log_text();
  // The driver needs the loaded tune, and the reset needs the driver. The reset is only requested
  // here, so callers run some cycles before they look at the tune's memory.
  psid_install_driver();
  maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_SOFT);
}

unsigned int play_calls() {
  // The tune keeps a 16-bit count of its play calls, low byte first.
  const unsigned int at = tune_label("calls");
  return c64mem_ram[at] | c64mem_ram[at + 1] << 8;
}

// Play calls counted over 50 frames, after two frames to settle.
unsigned int calls_in_50_frames() {
  h::run_cycles(2 * c64_machine_timing.cycles_per_frame);
  const unsigned int before = play_calls();
  h::run_cycles(50 * c64_machine_timing.cycles_per_frame);
  // Taking the difference leaves out the calls made while the machine was starting.
  return play_calls() - before;
}

TEST(PsidPlayer, DriverGoesIntoTheLongestFreeRunAndPlaysFromTheRasterInterrupt) {
  start_player();
  std::string data = tune_data();
  // Stretches the image over $1000-$27FF, which makes $28-$9F the longest free run and puts the
  // driver at $2800.
  data.resize(0x1800, '\0');
  okra_test::psid_header_t hd;
  hd.version = 1;
  play(hd, data);
  EXPECT_EQ(psid_driver_address(), 0x2800u);
  // One call for each frame, as the speed bit of song 1 is clear.
  EXPECT_EQ(calls_in_50_frames(), 50u);
  EXPECT_EQ(c64mem_ram[tune_label("inited")], 1);
  EXPECT_EQ(c64mem_ram[tune_label("index")], 0);  // song 1
  const std::string log = h::log_text();
  EXPECT_NE(log.find("driver=$2800, image=$1000-$27FF, init=$1000, play=$1003"), std::string::npos) << log;
  // The parameter block as installed, and the stub's bytes given back by the driver.
  const uint8_t *drv = c64mem_ram + 0x2800;
  EXPECT_EQ(drv[PSID_DRV_SONG], 1);
  EXPECT_EQ(drv[PSID_DRV_SONGS], 3);
  EXPECT_EQ(word_at(drv + PSID_DRV_INIT), 0x1000u);
  EXPECT_EQ(word_at(drv + PSID_DRV_PLAY), 0x1003u);
  EXPECT_EQ(drv[PSID_DRV_PAL], 1);
  EXPECT_EQ(drv[PSID_DRV_PLAY_CONFIG], 0x36);
  for (int i = 0; i < 9; i++) EXPECT_EQ(c64mem_ram[0x8000 + i], drv[PSID_DRV_SAVE + i]) << i;
}

TEST(PsidPlayer, SpeedBitPlaysFromTheCiaTimer) {
  start_player();
  okra_test::psid_header_t hd;
  hd.speed = 1;  // song 1 on the CIA timer: 985248 / 16422 calls a second
  play(hd);
  const unsigned int calls = calls_in_50_frames();
  // 50 PAL frames of 19656 cycles are 982800 cycles, or 59.8 timer periods of 16422, so the count
  // is 59 or 60 depending on where the first call falls.
  EXPECT_GE(calls, 59u);
  EXPECT_LE(calls, 60u);
}

TEST(PsidPlayer, SongChoiceAndItsSpeedBit) {
  struct row_t {
    int songs, start, selected;
    // Bit n - 1 belongs to song n up to 32. Only bit 31 is set in the last three rows, so songs 32
    // and 40 use the timer while song 31, on bit 30, does not.
    uint32_t speed;
    int index;       // song index the init routine gets
    bool cia;        // played from the timer
    bool warning;    // "Tune out of range."
  };
  const row_t rows[] = {
      {3, 2, 0, 0, 1, false, false},            // 0 is the start song
      {3, 2, 3, 0, 2, false, false},            // chosen
      {3, 2, 99, 0, 1, false, true},            // out of range: the start song
      {40, 1, 40, 0x80000000u, 39, true, false},  // song 40 shares bit 31
      {40, 1, 32, 0x80000000u, 31, true, false},
      {40, 1, 31, 0x80000000u, 30, false, false},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(testing::Message() << "song " << r.selected << " of " << r.songs);
    EXPECT_TRUE(in_child([&] {
          start_player();
          okra_test::psid_header_t hd;
          hd.songs = r.songs;
          hd.start = r.start;
          hd.speed = r.speed;
          // The song is chosen before a file is loaded, so the choice has to outlast the load and
          // be checked against the song count afterwards.
          psid_select_tune(r.selected);
          play(hd);
          const unsigned int calls = calls_in_50_frames();
          // 50 calls mean one per frame; 59 or more mean the timer. The warning has to be absent
          // when it is not expected, too.
          const bool ok = c64mem_ram[tune_label("index")] == r.index && (r.cia ? calls >= 59 : calls == 50) &&
                          (h::log_text().find("Tune out of range.") != std::string::npos) == r.warning;
          return ok;
        }));
  }
}

TEST(PsidPlayer, TuneOptionSelectsTheSong) {
  start_player();
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(psid_options_register(), 0);
  char prog[] = "okra", opt[] = "-tune", num[] = "3", bad[] = "x3";
  char *argv[] = {prog, opt, num, nullptr};
  int argc = 3;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  char *argv_bad[] = {prog, opt, bad, nullptr};
  argc = 3;
  // The value must be refused without disturbing the 3 set before it; index 2 at the end proves
  // that song 3 is still chosen.
  EXPECT_LT(cmdline_process_args(&argc, argv_bad), 0);
  play(okra_test::psid_header_t{});
  h::run_cycles(3 * c64_machine_timing.cycles_per_frame);
  EXPECT_EQ(c64mem_ram[tune_label("index")], 2);
}

TEST(PsidPlayer, SettingTheTuneRestartsWithThatSong) {
  start_player();
  okra_test::psid_header_t hd;
  hd.start = 2;
  play(hd);
  h::run_cycles(10 * c64_machine_timing.cycles_per_frame);
  const unsigned int inited = tune_label("inited"), index = tune_label("index");
  EXPECT_EQ(c64mem_ram[index], 1);
  // -2 is refused while -1 is accepted below as the default song.
  EXPECT_EQ(resource_assign_int("PSIDTune", -2), -1);
  for (int tune : {3, -1}) {
    SCOPED_TRACE(tune);
    // Clearing the flag shows that init ran again and that the 1 read later is not left over from
    // the first start. No reset is requested here, so the setting must cause the restart itself.
    c64mem_ram[inited] = 0;  // the init routine sets it again
    ASSERT_EQ(resource_assign_int("PSIDTune", tune), 0);
    h::run_cycles(10 * c64_machine_timing.cycles_per_frame);
    EXPECT_EQ(c64mem_ram[inited], 1);
    EXPECT_EQ(c64mem_ram[index], tune == 3 ? 2 : 1);  // -1: the default song again
    EXPECT_EQ(psid_tune_loaded(), 1);
  }
}

// The recorded sound of a song: its spectral peak is the pitch the play routine sets.
TEST(PsidPlayer, EachSongSoundsAtItsPitch) {
  const struct {
    int song;
    double hz;
  } rows[] = {{1, 440.0}, {2, 880.0}, {3, 660.0}};
  for (auto r : rows) {
    SCOPED_TRACE(r.song);
    EXPECT_TRUE(in_child([&] {
          const std::string path = okra_test::scratch_path("out.raw");
          start_player();
          // The sound settings have to be registered before the assignments below can find them.
          if (sound_resources_register() < 0) return false;
          sound_init(c64_machine_timing.cycles_per_second, c64_machine_timing.cycles_per_frame);
          resource_assign_int("SidEngine", SID_ENGINE_FASTSID);
          resource_assign_int("Sound", 1);
          resource_assign_string("SoundDeviceName", "fs");
          resource_assign_string("SoundDeviceArg", path.c_str());
          psid_select_tune(r.song);
          play(okra_test::psid_header_t{});
          // 100 frames are about two seconds of sound, flushed frame by frame as they are made.
          for (int i = 0; i < 100; i++) {
            h::run_cycles(c64_machine_timing.cycles_per_frame);
            sound_output.flush(100);
          }
          // Closed before reading, so that the file holds all the samples.
          sound_output.close();
          const std::string raw = okra_test::read_file(path);
          std::vector<int16_t> s(raw.size() / 2);
          for (size_t i = 0; i < s.size(); i++)
            s[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) | static_cast<uint8_t>(raw[2 * i + 1]) << 8);
          const double peak = okra_test::peak_frequency(s, 22050, 100, 5000);
          // More than 22050 samples is over a second at 22050 Hz, which rules out a missing or cut
          // recording. The pitch may be off by less than 10 Hz.
          return s.size() > 22050 && peak > r.hz - 10 && peak < r.hz + 10;
        }));
  }
}

TEST(PsidPlayer, TuneFlagsSetTheEnvironmentUnlessKept) {
  for (int keep : {0, 1}) {
    SCOPED_TRACE(keep);
    EXPECT_TRUE(in_child([&] {
          start_player();
          // Has to be set before play(), which loads the tune and applies its flags.
          resource_assign_int("PSIDKeepEnv", keep);
          okra_test::psid_header_t hd;
          hd.flags = 2 << 2 | 2 << 4;  // NTSC, MOS8580
          play(hd);
          int standard = 0, model = 0;
          resource_read_int("MachineVideoStandard", &standard);
          resource_read_int("SidModel", &model);
          // The driver's own PAL byte must agree with the machine setting. It is read relative to
          // the driver's address, since the driver's place depends on the tune.
          const bool ntsc = standard == -2 && model == 1 && c64mem_ram[psid_driver_address() + PSID_DRV_PAL] == 0;
          const bool pal = standard == -1 && model == 0 && c64mem_ram[psid_driver_address() + PSID_DRV_PAL] == 1;
          return keep ? pal : ntsc;
        }));
  }
}

void record_text(const char *t) { ui_log.lines.push_back(t); }
void record_int(int v) { ui_log.lines.push_back(std::to_string(v)); }

TEST(PsidPlayer, TuneIsDescribedOnTheLogInConsoleModeAndToTheScreenOtherwise) {
  start_player();
  psid_ui_hooks.show_name = record_text;
  psid_ui_hooks.show_author = record_text;
  psid_ui_hooks.show_copyright = record_text;
  psid_ui_hooks.show_irq = record_text;
  psid_ui_hooks.show_sync = record_int;
  psid_ui_hooks.show_model = record_int;
  psid_ui_hooks.show_tune = record_int;
  psid_ui_hooks.show_default_tune = record_int;
  psid_ui_hooks.show_tune_count = record_int;
  okra_test::psid_header_t hd;
  hd.start = 2;
  // Without a play address the interrupt is reported as custom, as the sixth line expected below
  // shows.
  hd.play = 0;
  hd.flags = 2;  // PlaySID specific
  play(hd);
  h::run_cycles(1000);
  // The order is that of the calls, not of the assignments above: three texts, sync -1 for PAL,
  // model 0 for MOS6581, the interrupt, then the tune, the default tune and the count.
  const std::vector<std::string> shown = {"TEST", "ME", "2024", "-1", "0", "custom (VICII ?)", "2", "2", "3"};
  EXPECT_EQ(ui_log.lines, shown);
  EXPECT_NE(h::log_text().find("Image is PlaySID specific - trying anyway."), std::string::npos);

  // The same tune is described a second time after a reset, now on the log.
  console_mode = 1;
  maincpu_machine_hooks.request_reset(MACHINE_RESET_MODE_SOFT);
  h::run_cycles(1000);
  // Switched back at once because the flag is global.
  console_mode = 0;
  const std::string log = h::log_text();
  for (const char *line : {"Name: TEST", "Author: ME", "Copyright: 2024", "Using PAL sync", "Using MOS6581 emulation",
                           "Using custom (VICII ?) interrupt", "Playing tune 2 out of 3 (default=2)"})
    EXPECT_NE(log.find(std::string("Sidtune: ") + line + "\n"), std::string::npos) << line << "\n" << log;
  // Unchanged in size, so the console run did not call the screen hooks as well.
  EXPECT_EQ(ui_log.lines.size(), shown.size());
}

TEST(PsidPlayer, FilesThatAreNoTunesAreRefused) {
  start_player();
  EXPECT_EQ(psid_load_file(nullptr), -1);
  EXPECT_EQ(psid_load_file(okra_test::scratch_path("absent.sid").c_str()), -1);
  const std::string junk = okra_test::scratch_path("junk.sid");
  okra_test::write_file(junk, "This is not a tune at all");
  EXPECT_EQ(psid_load_file(junk.c_str()), -1);
  // A file without a tune's magic is refused quietly. This has to be checked before the next file,
  // which does log an error.
  EXPECT_EQ(h::log_text().find("Sidtune: "), std::string::npos);
  const std::string big = okra_test::scratch_path("big.sid");
  // The first two of the 65539 bytes are the load address, which leaves 65537, one more than 64
  // KB.
  ASSERT_TRUE(okra_test::write_psid_file(big, okra_test::psid_header_t{.load = 0}, std::string(65539, '\0')));
  EXPECT_EQ(psid_load_file(big.c_str()), -1);
  EXPECT_NE(h::log_text().find("Sidtune: Error - More than 64K PSID data."), std::string::npos) << h::log_text();
  // The refused files must leave no tune behind, and the count may be asked for without a place
  // for the start song.
  EXPECT_EQ(psid_tune_loaded(), 0);
  EXPECT_EQ(psid_tune_count(nullptr), 0);
  // A tune whose load address comes first in its data loads the rest there.
  const std::string prg = okra_test::scratch_path("prg.sid");
  ASSERT_TRUE(okra_test::write_psid_file(prg, okra_test::psid_header_t{.load = 0}, tune_prg()));
  EXPECT_EQ(psid_load_file(prg.c_str()), 0);
  int start = 0;
  EXPECT_EQ(psid_tune_count(&start), 3);
  EXPECT_EQ(start, 1);
}

TEST(PsidPlayer, TuneWithoutPlayAddressRunsItsOwnHandlerFromTheCiaTimer) {
  start_player();
  const std::string prg = okra_test::read_file(okra_test::asm_path("psid_test_own_irq.prg"));
  okra_test::psid_header_t hd;
  hd.magic = "RSID";
  hd.play = 0;
  hd.songs = 1;
  play(hd, prg.substr(2));
  // This tune has its own label file, so the count is read here by hand; calls_in_50_frames()
  // looks up the tone tune's counter.
  const unsigned int at =
      static_cast<unsigned int>(okra_test::asm_label(okra_test::asm_path("psid_test_own_irq.lbl"), "calls"));
  h::run_cycles(2 * c64_machine_timing.cycles_per_frame);
  const unsigned int before = c64mem_ram[at] | c64mem_ram[at + 1] << 8;
  h::run_cycles(50 * c64_machine_timing.cycles_per_frame);
  const unsigned int calls = (c64mem_ram[at] | c64mem_ram[at + 1] << 8) - before;
  EXPECT_GE(calls, 59u);
  EXPECT_LE(calls, 60u);
  // The image stays within page $10, so the longest free run, and with it the driver, starts at
  // $1100.
  EXPECT_NE(h::log_text().find("driver=$1100, image=$1000-"), std::string::npos) << h::log_text();
}

TEST(PsidPlayer, PlaysThroughTheCommodoreKernal) {
  OKRA_REQUIRE_C64_ROMS();
  sid_player_mode = 1;
  // start_player() would load the small test Kernal, so the mode and the start are repeated here
  // with the real ROMs.
  ASSERT_EQ(h::start(okra_test::c64_rom_dir()), 0);
  play(okra_test::psid_header_t{});
  EXPECT_EQ(calls_in_50_frames(), 50u);
  EXPECT_EQ(c64mem_ram[tune_label("inited")], 1);
}

}  // namespace
