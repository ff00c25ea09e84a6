// The ExactSID engine record: set-up from the settings with its log lines, register
// replay at open, the engine-neutral state, and samples straight from the engine.
#include "sound/exactsid/exactsid.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/lib.hpp"
#include "c64/c64_machine_harness.hpp"
#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "sound/exactsid/exactsid_chip.hpp"
#include "support/settings_support.hpp"
#include "support/sid_sound_core.hpp"
#include "support/spectrum.hpp"
#include "support/test_support.hpp"

namespace {

// Drives the engine through its function table: open takes a register file, init reads the
// settings and picks model and sampling method, and calculate_samples turns cycles into samples.
// The fixture builds a private settings registry for each test, so a test changes a setting by
// name and then calls init for it to take effect. Console output is collected in this shared list,
// which is how the log lines are checked. The last test does without the fixture and runs the
// engine inside the emulated machine.
std::vector<std::string> &logged = okra_test::console_lines();

bool logged_contains(const std::string &text) {
  for (const std::string &l : logged) {
    if (l.find(text) != std::string::npos) return true;
  }
  return false;
}

int sid_filters, sid_model, sid_sampling, sid_passband, sid_gain;
// The second column is the factory value and the row with a null name ends the table. store_int
// writes to the variable given in the last column.
const resource_int_row_t rows[] = {
    {"SidFilters", 1, RESOURCE_EVENT_SHARED, 0, &sid_filters, okra_test::store_int, &sid_filters},
    {"SidModel", 0, RESOURCE_EVENT_SHARED, 0, &sid_model, okra_test::store_int, &sid_model},
    {"SidExactSampling", 0, RESOURCE_EVENT_NONE, 0, &sid_sampling, okra_test::store_int, &sid_sampling},
    {"SidExactPassband", 90, RESOURCE_EVENT_NONE, 0, &sid_passband, okra_test::store_int, &sid_passband},
    {"SidExactGain", 97, RESOURCE_EVENT_NONE, 0, &sid_gain, okra_test::store_int, &sid_gain},
    {nullptr, 0, RESOURCE_EVENT_NONE, 0, nullptr, nullptr, nullptr}};

class Exactsid : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(resource_add_int_table(rows), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    std::memset(regs, 0, sizeof regs);
  }
  // Closes the engine before its settings go away. A test that closes state itself must set it
  // back to nullptr, or it would be closed twice here.
  void TearDown() override {
    if (state) exactsid_engine.close(state);
    resource_registry_destroy();
  }
  // Relies on the engine's opaque handle being the address of its chip record, so it is valid only
  // after open has succeeded.
  exactsid_chip_t &chip() { return *reinterpret_cast<exactsid_chip_t *>(state); }
  uint8_t regs[32];
  sid_sound_t *state = nullptr;
};

TEST_F(Exactsid, InitLogsTheSetUpForEachMethodAndModel) {
  state = exactsid_engine.open(regs);
  ASSERT_NE(state, nullptr);
  const struct {
    int model, sampling, filters;
    const char *line;
  } cases[] = {
      {0, 0, 1, "ExactSID: MOS6581, filter on, sampling rate 44100Hz - fast"},
      {1, 1, 0, "ExactSID: MOS8580, filter off, sampling rate 44100Hz - interpolating"},
      {2, 2, 1, "ExactSID: MOS8580 + digi boost, filter on, sampling rate 44100Hz - resampling, pass to 19845Hz"},
      {7, 3, 1, "ExactSID: MOS6581, filter on, sampling rate 44100Hz - resampling, pass to 19845Hz"},
  };
  // The same state is initialised again for each case, so init must replace the earlier set-up
  // completely. Model 7 is unknown and falls back to the 6581. The pass limit is 90 % of half the
  // sampling rate: 22050 * 0.9 = 19845.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.line);
    // Without this a line from an earlier case could satisfy the search.
    logged.clear();
    ASSERT_EQ(resource_assign_int("SidModel", c.model), 0);
    ASSERT_EQ(resource_assign_int("SidExactSampling", c.sampling), 0);
    ASSERT_EQ(resource_assign_int("SidFilters", c.filters), 0);
    EXPECT_EQ(exactsid_engine.init(state, 44100, 985248), 1);
    EXPECT_TRUE(logged_contains(c.line));
    EXPECT_EQ(chip().filter.enabled, c.filters != 0);
    EXPECT_EQ(chip().extfilt.enabled, c.filters != 0);
  }
  // Model 2: the 8580 with a constant external input.
  ASSERT_EQ(resource_assign_int("SidModel", 2), 0);
  ASSERT_EQ(exactsid_engine.init(state, 44100, 985248), 1);
  EXPECT_EQ(chip().ext_in, -32768 * 48);
  EXPECT_EQ(chip().voice[0].wave_zero, 0x800);
}

TEST_F(Exactsid, TooLowARateForTheResamplerIsRefused) {
  state = exactsid_engine.open(regs);
  ASSERT_EQ(resource_assign_int("SidExactSampling", 2), 0);
  // 22050 Hz at 400 % speed.
  EXPECT_EQ(exactsid_engine.init(state, 5512, 985248), 0);
  EXPECT_TRUE(logged_contains("ExactSID: Out of spec, increase sampling rate or decrease maximum speed"));
}

TEST_F(Exactsid, MissingSettingsFailTheInit) {
  resource_registry_destroy();
  // The new registry has no rows, so init cannot find its settings and must return 0. TearDown
  // destroys this second registry.
  ASSERT_EQ(resource_registry_create("C64"), 0);
  state = exactsid_engine.open(regs);
  EXPECT_EQ(exactsid_engine.init(state, 44100, 985248), 0);
}

TEST_F(Exactsid, OpenReplaysTheRegisterFile) {
  // Both nibbles of a register are equal and follow its low address digit, so $14 holds 0x44 and a
  // value read from the wrong register shows up.
  for (int r = 0; r < 32; r++) regs[r] = static_cast<uint8_t>(0x11 * (r & 15));
  regs[0x04] = 0x40;  // no test bit
  state = exactsid_engine.open(regs);
  EXPECT_EQ(chip().voice[0].wave.freq, 0x1100u);
  // Only the low nibble of $03 counts: 0x33 gives 3, and with 0x22 from $02 that makes 0x322.
  EXPECT_EQ(chip().voice[0].wave.pw, 0x322u);
  EXPECT_EQ(chip().voice[2].envelope.sustain, 0x4u);  // $14 = 0x44
  // 0x66 << 3 is 0x330, and the low three bits of 0x55 add 5, giving 0x335.
  EXPECT_EQ(chip().filter.cutoff, (0x66u << 3) | (0x55 & 7));
  EXPECT_EQ(chip().filter.vol, 0x8u);                  // $18 = 0x88
  // Register 3 is write-only. The value also shows that the replay ends at $18, since $19 would
  // have left 0x99.
  EXPECT_EQ(exactsid_engine.read(state, 0x03), 0x88);  // the bus holds the last write
  char *dump = exactsid_engine.dump_state(state);
  EXPECT_STREQ(dump, "");
  // The dump string belongs to the caller.
  mem_free(dump);
}

TEST_F(Exactsid, EngineStateRoundTripsAndZeroPeriodsKeepTheDefaults) {
  regs[0x00] = 0x45;
  regs[0x01] = 0x1d;
  regs[0x05] = 0x29;
  regs[0x06] = 0xa7;
  regs[0x04] = 0x11;
  regs[0x18] = 0x0f;
  state = exactsid_engine.open(regs);
  // Long enough for attack rate 2 to finish, so voice 1 is past its peak when the state is taken.
  // calculate_samples counts the cycles down through the pointer, and the samples are dropped.
  int cycles = 54321;
  int16_t buf[4096];
  while (cycles) exactsid_engine.calculate_samples(state, buf, 4096, 1, &cycles);
  sid_engine_state_t a{};
  exactsid_engine.get_state(state, &a);
  EXPECT_EQ(a.registers[0x04], 0x11);
  EXPECT_EQ(a.envelope_state[0], SID_ENVELOPE_DECAY_SUSTAIN);

  sid_sound_t *other = exactsid_engine.open(regs);
  exactsid_engine.set_state(other, &a);
  sid_engine_state_t b{};
  exactsid_engine.get_state(other, &b);
  // Compares whole records, so both start from {} to keep fields the engine might not write equal.
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));

  sid_engine_state_t old = a;
  // A period of 0 stands for a state without that value; set_state must put in 9 and 1 instead.
  // Any nonzero hold_zero reads back as 1.
  for (int i = 0; i < 3; i++) old.rate_period[i] = old.exp_period[i] = 0;
  old.hold_zero[1] = 0x40;
  exactsid_engine.set_state(other, &old);
  exactsid_engine.get_state(other, &b);
  EXPECT_EQ(b.rate_period[0], 9);
  EXPECT_EQ(b.exp_period[0], 1);
  EXPECT_EQ(b.hold_zero[1], 1);
  exactsid_engine.close(other);
}

// Samples straight from the engine (the sound core hands over the cycles of a frame at a
// time): a 440 Hz sawtooth peaks at 440 Hz in every sampling method.
TEST_F(Exactsid, Sawtooth440HzFromTheEngineInEverySamplingMethod) {
  for (int sampling = 0; sampling < 4; sampling++) {
    SCOPED_TRACE(sampling);
    ASSERT_EQ(resource_assign_int("SidExactSampling", sampling), 0);
    // The oscillator is a 24-bit accumulator stepped once per cycle: 440 * 2^24 / 985248 rounds to
    // 7493, or 0x1d45.
    const uint32_t freq = static_cast<uint32_t>(440.0 * (1 << 24) / 985248 + 0.5);
    std::memset(regs, 0, sizeof regs);
    regs[0x00] = freq & 0xff;
    regs[0x01] = static_cast<uint8_t>(freq >> 8);
    regs[0x06] = 0xf0;
    regs[0x18] = 0x0f;
    state = exactsid_engine.open(regs);
    ASSERT_EQ(exactsid_engine.init(state, 44100, 985248), 1);
    // Sawtooth plus gate. The gate was 0 at open, so this write starts the attack after init is
    // done.
    exactsid_engine.store(state, 0x04, 0x21);
    std::vector<int16_t> s;
    int16_t buf[2048];
    // 80 frames are 1572480 cycles, about 1.6 s or 70384 samples, enough for the 65536 required
    // below.
    for (int frame = 0; frame < 80; frame++) {
      int cycles = 19656;
      while (cycles) {
        // A stride of 2 writes every other slot, so 1024 samples just fill the 2048 entries.
        const int n = exactsid_engine.calculate_samples(state, buf, 1024, 2, &cycles);
        for (int i = 0; i < n; i++) s.push_back(buf[2 * i]);
      }
    }
    ASSERT_GE(s.size(), 65536u);
    EXPECT_NEAR(okra_test::peak_frequency(s, 44100, 50, 20000), 440, 1.0);
    exactsid_engine.close(state);
    // Lets the next method open a new engine and keeps TearDown from closing this one again.
    state = nullptr;
  }
}

// On the real machine: a 6502 program reads ENV3 every 14 cycles during an attack of
// rate 0 and sees the counter step once every 9 cycles, up to 255.
TEST(ExactsidMachine, Env3ReadsShowTheNineCycleAttackSteps) {
  ASSERT_EQ(c64_harness::start(c64_harness::test_kernal_rom_dir(), "exactsid_test_env3.prg"), 0);
  ASSERT_EQ(resource_assign_int("SidEngine", 1), 0);
  sid_sound_core::install(44100);
  // The program sets $02 to 1 when its 256 reads are stored from $1000 on. The limit of 200000
  // cycles turns a hang into a failure.
  for (int i = 0; i < 100 && c64mem_ram[0x02] != 1; i++) c64_harness::run_cycles(2000);
  ASSERT_EQ(c64mem_ram[0x02], 1);
  std::vector<int> v(256);
  for (int k = 0; k < 256; k++) v[k] = c64mem_ram[0x1000 + k];
  EXPECT_EQ(v[255], 255);
  // Find the phase of the rate counter at the first read: v[k] = floor((phase + 14k) / 9).
  int phase = -1;
  // The delay from gate to first read is unknown, so up to 8 whole counter steps are tried. Phase
  // 0 would read 0, 1, 3, 4, 6, and one phase must fit all 256 reads.
  for (int p = 0; p < 9 * 8 && phase < 0; p++) {
    bool fits = true;
    for (int k = 0; k < 256 && fits; k++) fits = v[k] == std::min(255, (p + 14 * k) / 9);
    if (fits) phase = p;
  }
  EXPECT_GE(phase, 0) << "reads " << v[0] << " " << v[1] << " " << v[2] << " " << v[3] << " ... " << v[100];
}

}  // namespace
