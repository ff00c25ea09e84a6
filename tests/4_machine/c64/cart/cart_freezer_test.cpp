// The freezer cartridges end to end: images built here start from reset, the probe works
// their registers; then the freeze button pulls NMI, the cartridge switches to Ultimax and
// the NMI actions run from the vectors in the cartridge's ROM and release the machine.
#include "c64/cart/cart.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// Each row is one cartridge. The image function builds the file around both action lists, so the
// probe runs main after reset and nmi when an NMI is taken. Values recorded by either land in one
// sequence, which is why expected_nmi is compared right behind expected_main.
struct freezer_case_t {
  const char *name;
  int attach_type;  // a raw type, or 0 for a CRT image
  std::function<std::string(const actions_t &, const actions_t &)> image;
  actions_t main, nmi;
  std::vector<uint8_t> expected_main, expected_nmi;
  int nmis;  // taken by the end, the freeze included
};

// 8 KB chips of the same data for ROML and ROMH: the probe and the freeze vectors in bank 0.
std::string probe_with_vectors(uint8_t marker, const actions_t &m, const actions_t &n) {
  std::string b = roml_probe_bank(marker, m, n);
  // In Ultimax this 8 KB lies at $E000, so offset 0x1ffa is $FFFA, where the 6502 fetches its NMI
  // vector.
  put_freeze_vectors(b, 0x1ffa);
  return b;
}

// Banks after the first hold one repeated byte, so bank 3 shows 0x43. A CRT file names the bank in
// each chip packet; in a raw file the position alone decides it, so the order of this loop
// matters.
std::string banks8(int n, const actions_t &m, const actions_t &nmi, bool as_crt) {
  std::string out;
  for (int b = 0; b < n; b++) {
    const std::string data = b == 0 ? probe_with_vectors(0x40, m, nmi) : fill(static_cast<uint8_t>(0x40 + b));
    out += as_crt ? chip(b, 0x8000, data) : data;
  }
  return out;
}

std::string banks16(int n, const actions_t &m, const actions_t &nmi) {
  std::string p;
  for (int b = 0; b < n; b++) {
    std::string lo = b == 0 ? roml_probe_bank(0x40, m, nmi) : fill(static_cast<uint8_t>(0x40 + b));
    std::string hi = fill(static_cast<uint8_t>(0x80 + b));
    // Ultimax shows ROMH at $E000, so the vectors belong in this half while the probe stays in
    // ROML.
    if (b == 0) put_freeze_vectors(hi, 0x1ffa);
    p += chip(b, 0x8000, lo + hi);
  }
  return p;
}

// The rows read as a script. In ActionReplay, 0x08 to $DE00 selects bank 1 and $9000 reads 0x41.
// Once 0x04 has been written the same 0x08 is ignored and the read stays 0x40. The freeze opens
// the register again: 0x48 from the NMI actions brings back 0x41.
const std::vector<freezer_case_t> &freezer_cases() {
  static const std::vector<freezer_case_t> cases = {
      {"ActionReplay", 0,
       [](const actions_t &m, const actions_t &n) { return crt_header(1) + banks8(4, m, n, true); },
       {S(0x9000, 0x33), S(0xde00, 0x08), Q(0x9000), S(0xde00, 0x00), Q(0xdf00), S(0xde00, 0x04), S(0xde00, 0x08),
        Q(0x9000)},
       {S(0x8000, 0x99), Q(0x8000), S(0xde00, 0x48), Q(0x9000)},
       {0x41, 0x40, 0x40},
       {0x99, 0x41},
       1},
      {"ActionReplay3", CART_ACTION_REPLAY3,
       [](const actions_t &m, const actions_t &n) {
         // The probe sits in the second 8 KB and the vectors in the first. 0x08 shows the first
         // half, 0x40, until 0x0d is written; after that 0x08 changes nothing and $9000 still
         // reads 0x41. After the freeze it works again, hence the 0x40 in expected_nmi.
         std::string first = fill(0x40);
         put_freeze_vectors(first, 0x1ffa);
         return first + roml_probe_bank(0x41, m, n);
       },
       {S(0x9000, 0x33), S(0xde00, 0x08), Q(0x9000), S(0xde00, 0x09), S(0xde00, 0x0d), S(0xde00, 0x08), Q(0x9000)},
       {S(0xde00, 0x08), Q(0x9000)},
       {0x40, 0x41},
       {0x40},
       1},
      {"AtomicPower", 0,
       [](const actions_t &m, const actions_t &n) { return crt_header(9) + banks8(4, m, n, true); },
       {S(0xde00, 0x22), S(0xa000, 0x66), Q(0xa000), Q(0xe000), S(0xde00, 0x03), Q(0xa000), S(0xde00, 0x00),
        Q(0x9000)},
       {Q(0x8000), S(0xde00, 0x40)},
       {0x66, 0x66, 0x55, 0x40},
       {0x66},
       1},
      {"RetroReplay", CART_RETRO_REPLAY,
       [](const actions_t &m, const actions_t &n) { return banks8(8, m, n, false); },
       {S(0x9000, 0x33), S(0xde00, 0x98), Q(0x9000), Q(0xde00), S(0xde01, 0x9a), Q(0xde00), S(0xde01, 0x40),
        Q(0xde01), S(0xde00, 0x00), Q(0x9000)},
       {S(0x8000, 0x21), Q(0x8000), S(0xde00, 0x40), Q(0x9000)},
       {0x47, 0x98, 0x9a, 0x9a, 0x40},
       {0x21, 0x40},
       1},
      {"SuperSnapshot4", CART_SUPER_SNAPSHOT4,
       [](const actions_t &m, const actions_t &n) {
         // The file runs ROML, ROMH, ROML, ROMH. The machine starts from the second ROML bank, so
         // the probe carries 0x41, while the vectors go into the first ROMH bank.
         std::string romh0 = fill(0x80);
         put_freeze_vectors(romh0, 0x1ffa);
         return fill(0x40) + romh0 + roml_probe_bank(0x41, m, n) + fill(0x81);
       },
       {S(0xde10, 0x5a), Q(0xde10), Q(0xdf01), Q(0xdf00), S(0xdf01, 0xfe), Q(0xdf01), S(0x8000, 0x12), Q(0x8000),
        S(0xdf01, 0xff), Q(0x9000)},
       {Q(0x8000), S(0xdf00, 0x06), Q(0x9000)},
       {0x5a, 0xff, 0x41, 0xfe, 0x12, 0x41},
       {0x12, 0x41},
       1},
      {"SuperSnapshot5", 0,
       [](const actions_t &m, const actions_t &n) { return crt_header(20) + banks16(4, m, n); },
       {Q(0xde00), S(0xde00, 0x06), Q(0x9000), Q(0xb000), S(0xde00, 0x00), S(0x8000, 0x77), Q(0x8000),
        S(0xde00, 0x02), Q(0x9000)},
       {Q(0x8000), S(0xde00, 0x03), Q(0x9000)},
       {0x40, 0x41, 0x81, 0x77, 0x40},
       {0x77, 0x40},
       1},
      // Its own register raises the NMI once (bits 5-4 = 01), the button a second time.
      {"FinalV3", 0,
       [](const actions_t &m, const actions_t &n) { return crt_header(3) + banks16(4, m, n); },
       {S(0xdfff, 0x01), Q(0x9000), Q(0xb000), S(0xdfff, 0x10), Q(0xde00)},
       {S(0xdfff, 0x40), Q(0x9000)},
       {0x41, 0x81, 0x40, 0x40},
       {0x40},
       2},
      {"FinalV1", 0,
       [](const actions_t &m, const actions_t &n) {
         std::string hi = fill(0x80);
         put_freeze_vectors(hi, 0x1ffa);
         return crt_header(13) + chip(0, 0x8000, roml_probe_bank(0x40, m, n) + hi);
       },
       {S(0x9000, 0x33), Q(0xb000), Q(0xdf00), R(0xde00), Q(0x9000), R(0xdf00), Q(0x9000)},
       {R(0xde00), Q(0x9000), R(0xdf00)},
       {0x80, 0x40, 0x33, 0x40},
       {0x33},
       1},
      {"KcsPower", 0,
       [](const actions_t &m, const actions_t &n) {
         // The halves are separate chips at $8000 and $A000. The NMI actions expect 0x80 at $F000
         // because Ultimax moves the $A000 half to $E000.
         std::string hi = fill(0x80);
         put_freeze_vectors(hi, 0x1ffa);
         return crt_header(2) + chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(0, 0xa000, hi);
       },
       {S(0x9000, 0x33), Q(0xde00), Q(0xde02), Q(0x9000), S(0xde00, 0), Q(0xb000), S(0xdf00, 0x5a), Q(0xdf00)},
       {Q(0xf000), R(0xdf80), S(0xde00, 0), Q(0x9000)},
       {0x40, 0x40, 0x33, 0x80, 0x5a},
       {0x80, 0x40},
       1},
  };
  return cases;
}

class Freezers : public ::testing::TestWithParam<size_t> {};

TEST_P(Freezers, RegistersThenFreezeAndRelease) {
  const freezer_case_t &c = freezer_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  start_machine();
  const std::string path = okra_test::scratch_path(std::string(c.name) + ".bin");
  ASSERT_TRUE(okra_test::write_file(path, c.image(c.main, c.nmi)));
  ASSERT_EQ(cart_load_image(c.attach_type, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  ASSERT_EQ(c64mem_ram[kDone], 0x5a) << "the probe did not finish";
  // For FinalV3 this is already 1: writing 0x10 to $DFFF raises an NMI in the middle of main, and
  // the 0x40 that its handler records is one of the four values in expected_main.
  const int before = c64mem_ram[kNmis];
  EXPECT_EQ(results(c.expected_main.size()), c.expected_main);
  cart_press_freeze();
  c64_harness::run_cycles(100000);
  EXPECT_EQ(c64mem_ram[kNmis], before + 1) << "the freeze NMI was not taken";
  EXPECT_EQ(c64mem_ram[kNmis], c.nmis);
  // Reading the whole sequence again also shows that the NMI actions appended their values and
  // left the earlier ones alone.
  std::vector<uint8_t> all = c.expected_main;
  all.insert(all.end(), c.expected_nmi.begin(), c.expected_nmi.end());
  EXPECT_EQ(results(all.size()), all);
  // Back in the main loop: the machine runs on.
  EXPECT_EQ(c64mem_ram[kDone], 0x5a);
}

// Row names become test names, so they must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllFreezers, Freezers, ::testing::Range<size_t>(0, freezer_cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) { return freezer_cases()[i.param].name; });

// The freeze NMI is asserted at once and the Ultimax mapping follows three cycles later.
TEST(Freezer, ModeFollowsTheNmiThreeCyclesLater) {
  start_machine();
  const std::string path = okra_test::scratch_path("ar.crt");
  ASSERT_TRUE(okra_test::write_file(path, crt_header(1) + banks8(4, {}, {}, true)));
  ASSERT_EQ(cart_load_image(0, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  cart_press_freeze();
  EXPECT_EQ(cart_export_game, 0);
  c64_harness::run_cycles(1);
  c64_harness::run_cycles(8);
  // The nine cycles requested are past the delay. GAME pulled with EXROM released is the Ultimax
  // combination, and the cartridge RAM comes in with it.
  EXPECT_EQ(cart_export_game, 1);
  EXPECT_EQ(cart_export_exrom, 0);
  EXPECT_EQ(cart_export_ram, 1);
}

// Retro Replay's no-freeze bit keeps the button from doing anything.
TEST(Freezer, RetroReplayNoFreezeBitIgnoresTheButton) {
  start_machine();
  const std::string path = okra_test::scratch_path("rr.bin");
  // The probe itself sets bit 2 of $DE01, so the button must wait until kDone shows that the write
  // has happened.
  ASSERT_TRUE(okra_test::write_file(path, banks8(8, {S(0xde01, 0x04)}, {}, false)));
  ASSERT_EQ(cart_load_image(CART_RETRO_REPLAY, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  ASSERT_EQ(c64mem_ram[kDone], 0x5a);
  cart_press_freeze();
  c64_harness::run_cycles(100000);
  EXPECT_EQ(c64mem_ram[kNmis], 0);
  EXPECT_EQ(cart_export_game, 0);
}

}  // namespace
