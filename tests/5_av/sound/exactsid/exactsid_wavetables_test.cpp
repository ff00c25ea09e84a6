// Combined waveforms: the known rows of both chip models.
#include "sound/exactsid/exactsid_wavetables.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each comparison adds 0 or 1, so the result is the number of used entries over all 4096 indices.
int nonzero(const uint32_t *t) {
  int n = 0;
  for (int i = 0; i < 4096; i++) n += t[i] != 0;
  return n;
}

// Indices whose entry is 255, within [0, end).
std::vector<int> full_scale(const uint32_t *t, int end = 4096) {
  // Pulse+triangle callers pass 2048 as the end, because that table's upper half mirrors the lower
  // and would add a second run of indices.
  std::vector<int> v;
  for (int i = 0; i < end; i++) {
    if (t[i] == 255) v.push_back(i);
  }
  return v;
}

// Both ends are included, so range(2041, 2047) has seven values; hi below lo gives an empty list.
std::vector<int> range(int lo, int hi) {
  std::vector<int> v;
  for (int i = lo; i <= hi; i++) v.push_back(i);
  return v;
}

TEST(ExactsidWavetables, EveryEntryIsAnEightBitLevel) {
  for (int model = 0; model < 2; model++) {
    const exactsid_combined_tables_t &t = exactsid_combined_tables(model);
    for (const uint32_t *table : {t.st, t.pt, t.ps, t.pst}) {
      for (int i = 0; i < 4096; i++) ASSERT_LE(table[i], 255u);
    }
  }
}

TEST(ExactsidWavetables, Model6581) {
  const exactsid_combined_tables_t &t = exactsid_combined_tables(0);
  // sawtooth+triangle
  EXPECT_EQ(nonzero(t.st), 216);
  // The halves repeat, so for this table the top index bit makes no difference.
  for (int i = 0; i < 2048; i++) ASSERT_EQ(t.st[i], t.st[i + 2048]) << i;
  for (int i = 2044; i <= 2047; i++) EXPECT_EQ(t.st[i], 127u) << i;
  EXPECT_EQ(t.st[1023], 63u);
  // pulse+sawtooth+triangle: sixteen entries, the same in both halves
  const struct {
    int index;
    uint32_t level;
  } pst[] = {{1023, 63}, {2031, 32}, {2039, 48}, {2043, 120}, {2044, 120}, {2045, 126}, {2046, 127}, {2047, 127}};
  std::vector<uint32_t> want(4096, 0);
  // Each listed level is set in both halves and the rest stays 0, so the full comparison also
  // catches any extra non-zero entry.
  for (const auto &e : pst) want[e.index] = want[e.index + 2048] = e.level;
  for (int i = 0; i < 4096; i++) ASSERT_EQ(t.pst[i], want[i]) << i;
  // pulse+triangle reaches full scale at the middle; pulse+sawtooth peaks at 127
  EXPECT_EQ(full_scale(t.pt, 2048), range(2041, 2047));
  uint32_t peak = 0;
  for (int i = 0; i < 4096; i++) peak = std::max(peak, t.ps[i]);
  EXPECT_EQ(peak, 127u);
  EXPECT_GT(nonzero(t.ps), 0);
}

TEST(ExactsidWavetables, Model8580) {
  const exactsid_combined_tables_t &t = exactsid_combined_tables(1);
  // The counts pin down how many entries are in use, and the full-scale ranges below pin down
  // where each table peaks.
  EXPECT_EQ(nonzero(t.st), 543);
  EXPECT_EQ(nonzero(t.pt), 1700);
  EXPECT_EQ(nonzero(t.ps), 1500);
  EXPECT_EQ(nonzero(t.pst), 437);
  EXPECT_EQ(full_scale(t.st), range(4088, 4095));
  EXPECT_EQ(full_scale(t.ps), range(4080, 4095));
  EXPECT_EQ(full_scale(t.pst), range(4089, 4095));
  EXPECT_EQ(full_scale(t.pt, 2048), range(2040, 2047));
  // The 6581 has far fewer non-zero entries in every table.
  const exactsid_combined_tables_t &old = exactsid_combined_tables(0);
  EXPECT_LT(nonzero(old.pt), nonzero(t.pt));
  EXPECT_LT(nonzero(old.ps), nonzero(t.ps));
}

TEST(ExactsidWavetables, PulseTriangleUpperHalfMirrorsTheLower) {
  for (int model = 0; model < 2; model++) {
    const uint32_t *pt = exactsid_combined_tables(model).pt;
    // 4095 - i flips all twelve index bits, so entry 0 pairs with 4095 and 2047 with 2048.
    for (int i = 0; i < 2048; i++) ASSERT_EQ(pt[4095 - i], pt[i]) << model << " " << i;
  }
}

}  // namespace
