#include "sound/fastsid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "c64/maincpu_state.hpp"
#include "base/lib.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "sound/sid_engine.hpp"

namespace {

constexpr int pal = 985248;

// An engine on its own: the SID settings registered at their factory values.
class FastSid : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(resource_registry_create("C64"), 0);
    ASSERT_EQ(sid_resources_register(), 0);
    ASSERT_EQ(resource_assign_factory_all(), 0);
    maincpu_clock = 1000;
  }
  void TearDown() override {
    if (state) fastsid_engine.close(state);
  }
  fastsid_state_t *open(int rate = 44100) {
    std::memset(regs, 0, sizeof regs);
    state = fastsid_engine.open(regs);
    EXPECT_EQ(fastsid_engine.init(state, rate, pal), 1);
    return reinterpret_cast<fastsid_state_t *>(state);
  }
  void store(int reg, int value) { fastsid_engine.store(state, static_cast<uint16_t>(reg), static_cast<uint8_t>(value)); }
  uint8_t read(int reg) { return fastsid_engine.read(state, static_cast<uint16_t>(reg)); }
  std::vector<int16_t> samples(int n) {
    std::vector<int16_t> buf(static_cast<size_t>(n));
    int cycles = 0;
    EXPECT_EQ(fastsid_engine.calculate_samples(state, buf.data(), n, 1, &cycles), n);
    return buf;
  }
  uint8_t regs[32];
  sid_sound_t *state = nullptr;
};

TEST_F(FastSid, WaveTables) {
  open();
  const uint16_t *tri = fastsid_wave_table(1), *saw = fastsid_wave_table(2), *pulse = fastsid_wave_table(4);
  EXPECT_EQ(tri[0], 0);
  EXPECT_EQ(tri[2047], 2047 * 16);
  EXPECT_EQ(tri[2048], 0x7fff);  // the peak
  EXPECT_EQ(tri[4095], 15);
  EXPECT_EQ(saw[4095], 4095 * 8);
  EXPECT_EQ(pulse[4095], 0);
  EXPECT_EQ(pulse[4096], 0x7fff);
  EXPECT_EQ(pulse[8191], 0x7fff);
  // Combined waveforms: byte values x 128, first halves of the pulse tables silent, and
  // never louder than the AND of their components.
  for (int w : {3, 5, 6, 7}) {
    SCOPED_TRACE(w);
    const uint16_t *t = fastsid_wave_table(w);
    const int base = w >= 5 ? 4096 : 0;
    for (int i = 0; i < 4096; i++) {
      if (w >= 5) ASSERT_EQ(t[i], 0);
      const uint16_t v = t[base + i];
      ASSERT_EQ(v % 128, 0);
      uint32_t bound = 0xfff;
      if (w & 1) bound &= ((i & 0x800 ? ~i : i) << 1) & 0xffe;
      if (w & 2) bound &= static_cast<uint32_t>(i);
      ASSERT_LE(v / 128, bound >> 4);
    }
  }
  // The 6581 has no pulse+sawtooth.
  for (int i = 4096; i < 8192; i++) ASSERT_EQ(fastsid_wave_table(6)[i], 0);
}

TEST_F(FastSid, ClockRatioAndFrequencyStep) {
  fastsid_state_t *s = open();
  EXPECT_EQ(s->speed1, 5719u);
  store(0, 7493 & 0xff);
  store(1, 7493 >> 8);
  store(4, 0x20);
  samples(1);
  EXPECT_EQ(s->v[0].fs, 42852467u);  // 440.00 Hz: 2^32 / 42852467 samples at 44100 Hz
  EXPECT_NEAR(44100.0 * 42852467.0 / 4294967296.0, 440.0, 0.01);
  // The sustain levels and envelope steps from the time table.
  EXPECT_EQ(s->sz[15], 15u * 0x8888888u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(s->adrs[i], 5719u * 4000u / fastsid_env_times[i]);
}

TEST_F(FastSid, WrittenByteFadesOneBitPer13Cycles) {
  open();
  maincpu_clock = 2000;
  store(0x05, 0xff);
  EXPECT_EQ(read(0x05), 0xff);
  EXPECT_EQ(read(0x00), 0xff);  // any write-only register shows the bus
  struct row_t {
    cpu_clock_t after;
    uint8_t value;
  } rows[] = {{13, 0xff}, {14, 0xfe}, {27, 0xfc}, {40, 0xf8}, {92, 0x80}, {104, 0x80}, {105, 0x00}, {1000, 0x00}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.after);
    maincpu_clock = 2000 + r.after;
    EXPECT_EQ(read(0x05), r.value);
  }
  // The paddles always read released; the clock rebase moves the fade with it.
  EXPECT_EQ(read(0x19), 0xff);
  EXPECT_EQ(read(0x1a), 0xff);
  maincpu_clock = 50000;
  store(0x10, 0x81);
  fastsid_engine.prevent_clock_overflow(state, 40000);
  maincpu_clock = 10000 + 14;
  EXPECT_EQ(read(0x10), 0x80);
}

// With every voice silent the output is the DC level: the amplitude table moves it when
// filters are on, for filtered and unfiltered voices alike.
TEST_F(FastSid, SilentLevelWithAndWithoutFilters) {
  ASSERT_EQ(resource_assign_int("SidFilters", 0), 0);
  open();
  store(0x18, 0x0f);
  EXPECT_EQ(samples(4)[3], -1536 * 15);
  fastsid_engine.close(state);
  state = nullptr;
  ASSERT_EQ(resource_assign_int("SidFilters", 1), 0);
  open();
  store(0x18, 0x0f);
  const int unfiltered = static_cast<int>((0 - 128) * 0.7) + 128;  // -89 + 128
  EXPECT_EQ(samples(4)[3], (((3 * (unfiltered << 22)) >> 20) - 1536) * 15);
}

TEST_F(FastSid, HighWaveformNibblesSilenceAndClearTheNoise) {
  fastsid_state_t *s = open();
  store(0x18, 0x0f);
  const int16_t silent = samples(1)[0];
  store(0, 0x00);
  store(1, 0x30);
  store(5, 0x00);
  store(6, 0xf0);
  store(4, 0x81);  // noise, gate
  const std::vector<int16_t> noise = samples(2000);
  EXPECT_NE(std::count(noise.begin(), noise.end(), noise.back()), 2000);
  EXPECT_NE(s->v[0].rv, 0u);
  for (int w = 9; w <= 15; w++) {
    SCOPED_TRACE(w);
    store(4, w << 4 | 1);
    const std::vector<int16_t> out = samples(100);
    EXPECT_EQ(s->v[0].rv, 0u);
    EXPECT_EQ(out.back(), silent);
    store(4, 0x81);
    samples(10);
  }
}

// The attack lasts the table's time for its nibble; the release falls through the
// exponential segments and ends idle; ENV3 follows voice 3's envelope.
TEST_F(FastSid, AttackAndReleaseTimes) {
  fastsid_state_t *s = open();
  for (int attack : {0, 2, 5}) {
    SCOPED_TRACE(attack);
    store(0x13, attack << 4);
    store(0x14, 0xf0);
    store(0x12, 0x21);
    int n = 0;
    samples(1);
    n = 1;
    while (s->v[2].adsrm == FASTSID_ENV_ATTACK && n < 100000) {
      samples(1);
      n++;
    }
    // 2^31 envelope units at (ratio x 4000 / time) a sample.
    const double expected = 2147483648.0 * fastsid_env_times[attack] / (5719.0 * 4000.0);
    EXPECT_NEAR(n, expected, 1.5);
    EXPECT_EQ(read(0x1c), 0xff);
    store(0x12, 0x20);
    // Release nibble 0 (time 1): run to idle.
    for (int k = 0; k < 20000 && s->v[2].adsrm != FASTSID_ENV_IDLE; k++) samples(1);
    EXPECT_EQ(s->v[2].adsrm, FASTSID_ENV_IDLE);
    EXPECT_EQ(read(0x1c), 0);
  }
  // Release from full: each segment below a threshold is twice as slow as the last.
  store(0x13, 0x00);
  store(0x14, 0xf9);  // release nibble 9: time 125
  store(0x12, 0x21);
  samples(200);
  store(0x12, 0x20);
  const double base = 5719.0 * 4000.0 / 125.0;
  double expected = 0, value = 2147483647.0;
  for (int i = 0; i < 6; i++) {
    const double next = fastsid_exp_thresholds[i];
    if (value <= next) continue;
    expected += (value - next) / std::floor(base / std::pow(2.0, i));
    value = next;
  }
  int n = 0;
  while (s->v[2].adsrm != FASTSID_ENV_IDLE && n < 1000000) {
    samples(1);
    n++;
  }
  EXPECT_NEAR(n, expected, expected * 0.01);
}

TEST_F(FastSid, Osc3FollowsTheSawtoothAccumulator) {
  fastsid_state_t *s = open();
  store(0x0e, 0x00);
  store(0x0f, 0x10);
  store(0x12, 0x20);
  for (int i = 0; i < 5; i++) {
    samples(37);
    EXPECT_EQ(read(0x1b), s->v[2].f >> 24);
  }
}

TEST_F(FastSid, StateRecordUntouchedAndDumpText) {
  open();
  sid_engine_state_t rec;
  std::memset(&rec, 0xa5, sizeof rec);
  sid_engine_state_t copy = rec;
  fastsid_engine.get_state(state, &rec);
  EXPECT_EQ(std::memcmp(&rec, &copy, sizeof rec), 0);
  fastsid_engine.set_state(state, &rec);
  char *text = fastsid_engine.dump_state(state);
  ASSERT_NE(text, nullptr);
  const std::string t = text;
  mem_free(text);
  EXPECT_EQ(t.rfind("#SID: clk=1000 v=0 s3=1\n", 0), 0u) << t;
  EXPECT_NE(t.find("#SID: V2: e="), std::string::npos) << t;
}

}  // namespace
