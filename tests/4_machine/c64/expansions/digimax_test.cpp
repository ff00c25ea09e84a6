// The Digimax: its settings, the I/O and userport paths to its registers, and its
// channels mixed into the first SID's samples by the table-driven engine.
#include "c64/expansions/digimax.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "sound/sid.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

// The sound core as the Digimax sees it while sound runs: straight to its sound side.
int running_read(uint16_t addr, int) { return digimax_sound_read(addr & 3); }
void running_store(uint16_t addr, uint8_t byte, int) { digimax_sound_store(addr & 3, byte); }

void start_machine() {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "digimax_test_idle.prg"), 0);
  h::run_cycles(2000);  // the reset builds the memory map
  ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
}

}  // namespace

TEST(Digimax, SettingsRefuseExactSidAndBadBases) {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "digimax_test_idle.prg"), 0);
  ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_EXACTSID), 0);
  EXPECT_EQ(resource_assign_int("DIGIMAX", 1), -1);
  EXPECT_NE(h::log_text().find("Digimax cannot be used with ExactSID"), std::string::npos);
  ASSERT_EQ(resource_assign_int("SidEngine", SID_ENGINE_FASTSID), 0);
  EXPECT_EQ(resource_assign_int("DIGIMAX", 1), 0);
  for (int base : {0xdd00, 0xde00, 0xde20, 0xdfe0}) EXPECT_EQ(resource_assign_int("DIGIMAXbase", base), 0) << base;
  for (int base : {0xdd20, 0xde10, 0xe000, 0xdc00, -1}) EXPECT_EQ(resource_assign_int("DIGIMAXbase", base), -1) << base;
}

// With base $DE40 the four registers are $DE40-$DE43, not $DE44; while sound is off a
// read answers $FF and a store still keeps its value for a later read.
TEST(Digimax, IoWindowAndReadsWithoutSound) {
  start_machine();
  ASSERT_EQ(resource_assign_int("DIGIMAX", 1), 0);
  ASSERT_EQ(resource_assign_int("DIGIMAXbase", 0xde40), 0);
  c64mem_store_byte(0xde41, 0x12);
  EXPECT_EQ(c64mem_read_byte(0xde41), 0xff);
  digimax_sound_access = {.read = running_read, .store = running_store};
  EXPECT_EQ(c64mem_read_byte(0xde41), 0x12);
  c64mem_store_byte(0xde43, 0x34);
  EXPECT_EQ(c64mem_read_byte(0xde43), 0x34);
  c64mem_store_byte(0xde44, 0x56);
  EXPECT_NE(c64mem_read_byte(0xde44), 0x56);
  for (int r = 0; r < 4; r++) EXPECT_NE(digimax_sound_read(static_cast<uint16_t>(r)), 0x56);
}

// Userport: port A bits 3-2 = %10 with their direction bits set send port B stores to
// channel 0; with the direction bits clear every sample goes to channel 2; the sample is
// masked by port B's direction.
TEST(Digimax, UserportChoosesTheChannel) {
  start_machine();
  digimax_sound_access = {.read = running_read, .store = running_store};
  ASSERT_EQ(resource_assign_int("DIGIMAX", 1), 0);
  ASSERT_EQ(resource_assign_int("DIGIMAXbase", 0xdd00), 0);
  c64mem_store_byte(0xdd03, 0xff);
  c64mem_store_byte(0xdd02, 0x0c);
  c64mem_store_byte(0xdd00, 0x08);
  c64mem_store_byte(0xdd01, 0x77);
  EXPECT_EQ(digimax_sound_read(0), 0x77);
  c64mem_store_byte(0xdd02, 0x00);
  c64mem_store_byte(0xdd03, 0x0f);
  c64mem_store_byte(0xdd01, 0xab);
  EXPECT_EQ(digimax_sound_read(2), 0x0b);
  EXPECT_EQ(digimax_sound_read(0), 0x77);
  // The mirror $DD11 is not port B.
  c64mem_store_byte(0xdd11, 0xcd);
  EXPECT_EQ(digimax_sound_read(2), 0x0b);
}

// The table-driven engine's samples get 64 per step of each channel away from its middle;
// the sum is clipped; the cycle-based engine's samples are left alone.
TEST(Digimax, ChannelsMixIntoTheFirstSid) {
  start_machine();
  ASSERT_EQ(resource_assign_int("DIGIMAX", 1), 0);
  sid_sound_t *state = sid_sound_open(0);
  ASSERT_NE(state, nullptr);
  ASSERT_TRUE(sid_sound_init(state, 44100, 985248));
  sid_sound_reset(state, 0);
  std::vector<int16_t> silent(64), mixed(64);
  int cycles = 0;
  sid_sound_calculate_samples(state, silent.data(), 64, 1, &cycles);
  sid_sound_store(state, 0x20, 0xff);
  sid_sound_store(state, 0x23, 0x81);
  EXPECT_EQ(sid_sound_read(state, 0x20), 0);  // the register as the computer stored it
  sid_sound_calculate_samples(state, mixed.data(), 64, 1, &cycles);
  for (int i = 0; i < 64; i++) ASSERT_EQ(mixed[i], silent[i] + 128 * 64) << i;
  // Every channel at the top: clipped, not wrapped.
  for (uint16_t r = 0x20; r < 0x24; r++) sid_sound_store(state, r, 0xff);
  sid_sound_calculate_samples(state, mixed.data(), 64, 1, &cycles);
  for (int i = 0; i < 64; i++) ASSERT_EQ(mixed[i], std::min(32767, silent[i] + 4 * 127 * 64)) << i;
  std::vector<int16_t> buf(8, 1000);
  digimax_sound_mix(buf.data(), 4, 2, 1);
  EXPECT_EQ(buf, std::vector<int16_t>(8, 1000));
  digimax_sound_mix(buf.data(), 4, 2, 0);
  EXPECT_EQ(buf[0], 32767);
  EXPECT_EQ(buf[1], 1000);
  sid_sound_reset(state, 0);
  sid_sound_calculate_samples(state, mixed.data(), 64, 1, &cycles);
  EXPECT_EQ(mixed, silent);
  sid_sound_close(state);
}
