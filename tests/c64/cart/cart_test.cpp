// The cartridge port end to end: images of every type built here, attached to the machine
// with a small Kernal, started from reset as the hardware would; the probe in the image
// switches banks through the type's registers and records what every bank shows.
#include "c64/cart/cart.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "c64/cart/crt.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// Every 8 KB chip at $8000 of bank b carries 0x40 + b, at $A000/$E000 0x80 + b; the boot
// bank holds the probe. Unless noted, $9000 in RAM holds $33 (the first action writes it)
// so that a window switched off shows $33.
struct type_case_t {
  // Names both the test and its scratch file, so it must be unique and hold only characters
  // GoogleTest accepts in a test name.
  const char *name;
  // A function rather than finished bytes, because the probe with its actions is built into the
  // boot bank.
  std::function<std::string(const actions_t &, const actions_t &)> image;  // file bytes
  int attach_type;  // 0 for CRT images
  // The order matters: an access to a register changes what the following actions see.
  actions_t main;
  // The recorded bytes in the order of the actions. In Ocean512K bank 63 gives 0x40 + 63 = 0x7f in
  // both windows, then bank 5 gives 0x45 in both.
  std::vector<uint8_t> expected;
};

std::string crt(int type, const std::string &packets) { return crt_header(type) + packets; }

// Builds n packets of 8 KB, all at the same load address and told apart by bank number and fill
// byte. Only boot_bank gets the probe; the others hold nothing but their fill byte, so the probe
// cannot go on running from the window once another bank is switched in.
std::string banks8(int n, uint8_t boot_bank, const actions_t &m, const actions_t &nmi, int load = 0x8000,
                   bool wide_bank = false) {
  std::string p;
  for (int b = 0; b < n; b++)
    p += chip(b, load, b == boot_bank ? roml_probe_bank(static_cast<uint8_t>(0x40 + b), m, nmi)
                                      : fill(static_cast<uint8_t>(0x40 + b)));
  (void)wide_bank;
  return p;
}

// 16 KB chips: ROML part 0x40 + b, ROMH part 0x80 + b.
std::string banks16(int n, const actions_t &m, const actions_t &nmi, int load = 0x8000) {
  // Bank 0 alone carries the probe, in its lower half. Each packet is 16 KB, so one bank number
  // changes both windows together: bank 3 shows 0x43 at $9000 and 0x83 at $B000.
  std::string p;
  for (int b = 0; b < n; b++) {
    std::string lo = b == 0 ? roml_probe_bank(0x40, m, nmi) : fill(static_cast<uint8_t>(0x40 + b));
    std::string hi = fill(static_cast<uint8_t>(0x80 + b));
    // Offset 0x1ffa of the upper half is $FFFA when that half is mapped at $E000, where the CPU
    // fetches its NMI vector. The bytes are changed in place, so this has to come before the
    // halves are joined.
    if (b == 0) put_freeze_vectors(hi, 0x1ffa);
    p += chip(b, load, lo + hi);
  }
  return p;
}

// The list is built once, at the first call, and the parameter range, the test names and the test
// body all index this same object.
const std::vector<type_case_t> &type_cases() {
  // The expected bytes tell banks from RAM. In MagicDesk, 2 at $DE00 gives 0x42, 0x80 switches the
  // window off and gives the 0x33 in RAM, and 0 brings back 0x40. Register values need not equal
  // bank numbers: in DelaEP256, 0x30 gives 0x41 (bank 1) and 0x21 gives 0x4a (bank 10).
  static const std::vector<type_case_t> cases = {
      {"Generic8KB",
       [](const actions_t &m, const actions_t &n) { return crt(0, chip(0, 0x8000, roml_probe_bank(0x40, m, n))); },
       0,
       {S(0x9000, 0x33), Q(0x9000), Q(0xa000)},
       {0x40, 0x00}},
      {"Generic16KB",
       [](const actions_t &m, const actions_t &n) {
         // One packet of 16 KB fills both windows: the probe bank shows 0x40 at $9000, the second
         // half 0x80 at $B000.
         return crt(0, chip(0, 0x8000, roml_probe_bank(0x40, m, n) + fill(0x80)));
       },
       0,
       {Q(0x9000), Q(0xb000)},
       {0x40, 0x80}},
      {"GenericUltimax",
       [](const actions_t &m, const actions_t &n) { return crt(0, chip(0, 0xe000, ultimax_probe_bank(0x80, m, n))); },
       0,
       {Q(0xf000), S(0x0c00, 0x12), Q(0x0c00)},
       {0x80, 0x12}},
      {"SimonsBasic",
       [](const actions_t &m, const actions_t &n) {
         // Two packets share bank 0 and differ in load address. The $A000 chip shows 0x80,
         // disappears after the first access to $DE00 and is back after the second.
         return crt(4, chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(0, 0xa000, fill(0x80)));
       },
       0,
       {Q(0xb000), R(0xde00), Q(0xb000), S(0xde00, 0), Q(0xb000)},
       {0x80, 0x00, 0x80}},
      {"Ocean512K",
       [](const actions_t &m, const actions_t &n) { return crt(5, banks8(64, 0, m, n)); },
       0,
       {S(0xde00, 63), Q(0x9000), Q(0xb000), S(0xde00, 5), Q(0x9000), Q(0xb000)},
       {0x7f, 0x7f, 0x45, 0x45}},
      {"FunPlay",
       [](const actions_t &m, const actions_t &n) {
         // Bank numbers may have gaps: only 0 and 9 are present. The 8 KB of bank 9 must appear in
         // both windows, hence 0x49 twice.
         return crt(7, chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(9, 0x8000, fill(0x49)));
       },
       0,
       {S(0xde00, 0x09), Q(0x9000), Q(0xb000)},
       {0x49, 0x49}},
      {"GameSystem",
       [](const actions_t &m, const actions_t &n) { return crt(15, banks8(8, 0, m, n)); },
       0,
       {S(0xde05, 0x00), Q(0x9000), R(0xde00), Q(0x9000)},
       {0x45, 0x40}},
      {"Dinamic",
       [](const actions_t &m, const actions_t &n) { return crt(17, banks8(16, 0, m, n)); },
       0,
       {R(0xde03), Q(0x9000), R(0xde0f), Q(0x9000)},
       {0x43, 0x4f}},
      {"MagicDesk",
       [](const actions_t &m, const actions_t &n) { return crt(19, banks8(8, 0, m, n)); },
       0,
       {S(0x9000, 0x33), S(0xde00, 2), Q(0x9000), S(0xde00, 0x80), Q(0x9000), S(0xde00, 0), Q(0x9000)},
       {0x42, 0x33, 0x40}},
      {"SuperGames",
       [](const actions_t &m, const actions_t &n) { return crt(8, banks16(4, m, n)); },
       0,
       {S(0x9000, 0x33), S(0xdf00, 3), Q(0x9000), Q(0xb000), S(0xdf00, 4), Q(0x9000), Q(0xb000), S(0xdf00, 0x0c),
        Q(0x9000), S(0xdf00, 0)},
       {0x43, 0x83, 0x40, 0x00, 0x33}},
      {"Comal80",
       [](const actions_t &m, const actions_t &n) { return crt(21, banks16(4, m, n)); },
       0,
       {S(0xde00, 0x82), Q(0x9000), Q(0xb000), S(0xde00, 0x10), Q(0x9000)},
       {0x42, 0x82, 0x42}},
      {"Ross",
       [](const actions_t &m, const actions_t &n) { return crt(23, banks16(2, m, n)); },
       0,
       {S(0x9000, 0x33), Q(0xb000), R(0xde00), Q(0x9000), Q(0xb000), R(0xdf00), Q(0x9000)},
       {0x80, 0x41, 0x81, 0x33}},
      {"Zaxxon",
       [](const actions_t &m, const actions_t &n) {
         // Only the $A000 chip is banked; the probe's chip at $8000 has a single bank. The access
         // to $9000 brings in bank 1 (0x81) and the one to $8000 bank 0 (0x80).
         return crt(18, chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(0, 0xa000, fill(0x80)) +
                            chip(1, 0xa000, fill(0x81)));
       },
       0,
       {R(0x9000), Q(0xb000), R(0x8000), Q(0xb000)},
       {0x81, 0x80}},
      {"StructuredBasic",
       [](const actions_t &m, const actions_t &n) { return crt(22, banks8(2, 0, m, n)); },
       0,
       {S(0x9000, 0x33), R(0xde02), Q(0x9000), R(0xde00), Q(0x9000), S(0xde03, 0), Q(0x9000), R(0xde01)},
       {0x41, 0x40, 0x33}},
      {"EpyxFastload",
       [](const actions_t &m, const actions_t &n) { return crt(10, chip(0, 0x8000, roml_probe_bank(0x40, m, n))); },
       0,
       {S(0x9000, 0x33), Q(0xdf00), Q(0x9000), R(0xdf38), Q(0x9000), R(0xdf18), Q(0x9000)},
       {0x40, 0x40, 0x33, 0x40}},
      {"Westermann",
       [](const actions_t &m, const actions_t &n) {
         // The access to $DF00 must take the upper half away: $B000 shows 0x80 before it and 0x00
         // after.
         return crt(11, chip(0, 0x8000, roml_probe_bank(0x40, m, n) + fill(0x80)));
       },
       0,
       {Q(0xb000), R(0xdf00), Q(0xb000)},
       {0x80, 0x00}},
      {"Rex",
       [](const actions_t &m, const actions_t &n) { return crt(12, chip(0, 0x8000, roml_probe_bank(0x40, m, n))); },
       0,
       {S(0x9000, 0x33), R(0xdf00), Q(0x9000), R(0xdfc0), Q(0x9000)},
       {0x33, 0x40}},
      {"Warpspeed",
       [](const actions_t &m, const actions_t &n) {
         // The 0x40 expected at $DE10 is the fill byte of the lower half, visible in the I/O area
         // too. $DF00 then uncovers the RAM at $9000 (0x33), and $DE00 brings the ROM back, seen
         // as 0x80 at $B000.
         return crt(16, chip(0, 0x8000, roml_probe_bank(0x40, m, n) + fill(0x80)));
       },
       0,
       {S(0x9000, 0x33), Q(0xde10), S(0xdf00, 0), Q(0x9000), S(0xde00, 0), Q(0xb000)},
       {0x40, 0x33, 0x80}},
      {"MikroAssembler",
       [](const actions_t &m, const actions_t &n) { return crt(28, chip(0, 0x8000, roml_probe_bank(0x40, m, n))); },
       0,
       {Q(0xde00), Q(0xdf00), Q(0x9000)},
       {0x40, 0x40, 0x40}},
      {"DelaEP64",
       [](const actions_t &m, const actions_t &n) { return crt(24, banks8(9, 0, m, n)); },
       0,
       {S(0x9000, 0x33), S(0xde00, 0x11), Q(0x9000), S(0xde00, 0x80), Q(0x9000), S(0xde00, 0x00), Q(0x9000)},
       {0x42, 0x33, 0x40}},
      {"DelaEP7x8",
       [](const actions_t &m, const actions_t &n) { return crt(25, banks8(8, 0, m, n)); },
       0,
       {S(0x9000, 0x33), S(0xde00, 0x7f), Q(0x9000), S(0xde00, 0xfe), Q(0x9000), S(0xde00, 0xff), Q(0x9000),
        S(0xde00, 0xfe)},
       {0x47, 0x40, 0x33}},
      {"DelaEP256",
       [](const actions_t &m, const actions_t &n) { return crt(26, banks8(11, 0, m, n)); },
       0,
       {S(0x9000, 0x33), S(0xde00, 0x30), Q(0x9000), S(0xde00, 0x21), Q(0x9000), S(0xde00, 0x80), Q(0x9000),
        S(0xde00, 0x30)},
       {0x41, 0x4a, 0x33}},
      {"RexEP256",
       [](const actions_t &m, const actions_t &n) {
         // Bank 3 is a 16 KB chip with a different byte in each half, so the test sees which half
         // is chosen: 0x12 at $DFA0 gives 0x43, the second half. Value 0x00 selects the chip of
         // bank 1 (0x41), not the boot chip, and 0x05 finds no chip and gives 0xff.
         return crt(27, chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(1, 0x8000, fill(0x41)) +
                            chip(3, 0x8000, fill(0x42) + fill(0x43)));
       },
       0,
       {S(0x9000, 0x33), S(0xdfa0, 0x00), Q(0x9000), S(0xdfa0, 0x12), Q(0x9000), S(0xdfa0, 0x05), Q(0x9000),
        R(0xdfc0), Q(0x9000), R(0xdfe0), S(0xdfa0, 0x00), Q(0x9000)},
       {0x41, 0x43, 0xff, 0x33, 0x41}},
      {"MagicFormel",
       [](const actions_t &m, const actions_t &n) {
         // All eight banks load at $E000, and bank 0 holds the probe because the machine starts
         // from it. The access to $DF03 shows bank 3 at $F000, as 0x80 + 3 = 0x83.
         std::string p = chip(0, 0xe000, ultimax_probe_bank(0x80, m, n));
         for (int b = 1; b < 8; b++) p += chip(b, 0xe000, fill(static_cast<uint8_t>(0x80 + b)));
         return crt(14, p);
       },
       0,
       {Q(0xf000), S(0xdf03, 0), Q(0xf000), S(0xdf85, 0), S(0xde10, 0x77), Q(0xde10), S(0xdf80, 0), Q(0xde10),
        S(0xc000, 0x21), Q(0xc000), Q(0xa000), S(0xdf11, 0), Q(0xe000)},
       {0x80, 0x83, 0x77, 0xff, 0x21, 0x00, 0x78}},
  };
  return cases;
}

class CartTypes : public ::testing::TestWithParam<size_t> {};

// Writes the case's image with its main actions and no NMI actions, attaches it, lets the probe
// run from reset and compares its records.
TEST_P(CartTypes, StartsFromResetBanksAndAnswersItsRegisters) {
  const type_case_t &c = type_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  start_machine();
  const std::string path = okra_test::scratch_path(std::string(c.name) + ".crt");
  ASSERT_TRUE(okra_test::write_file(path, c.image(c.main, {})));
  ASSERT_EQ(cart_load_image(c.attach_type, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  // Checked before the records, since those of an unfinished probe would only give misleading
  // differences.
  ASSERT_EQ(c64mem_ram[kDone], 0x5a) << "the probe did not finish";
  EXPECT_EQ(results(c.expected.size()), c.expected);
  cart_unload_image();
  // Detaching must also release both ROM lines, or an owner would outlive its cartridge.
  EXPECT_EQ(cart_type, CART_NONE);
  EXPECT_EQ(romlines_roml_owner(), nullptr);
  EXPECT_EQ(romlines_romh_owner(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CartTypes, ::testing::Range<size_t>(0, type_cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) { return type_cases()[i.param].name; });

}  // namespace
