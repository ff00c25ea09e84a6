// The cartridge port end to end: images of every type built here, attached to the machine
// with a small Kernal, started from reset as the hardware would; the probe in the image
// switches banks through the type's registers and records what every bank shows.
#include "c64/cart/cart.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "c64/cart/crt.hpp"
#include "core/cmdline.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// Every 8 KB chip at $8000 of bank b carries 0x40 + b, at $A000/$E000 0x80 + b; the boot
// bank holds the probe. Unless noted, $9000 in RAM holds $33 (the first action writes it)
// so that a window switched off shows $33.
struct type_case_t {
  // Names both the scratch file and the test, so it must be unique and free of spaces and
  // punctuation.
  const char *name;
  std::function<std::string(const actions_t &, const actions_t &)> image;  // file bytes
  int attach_type;  // 0 for CRT images
  actions_t main;
  // One byte for each value the probe records, in order; actions that only write or only touch a
  // register add none.
  std::vector<uint8_t> expected;
};

// The type number goes into the header, which is how the cartridge is known when attach_type is 0.
std::string crt(int type, const std::string &packets) { return crt_header(type) + packets; }

// The fill names the bank: bank 5 shows 0x45. With the 64 banks of Ocean512K the last one is 0x7f,
// just below 0x80 where the ROMH markers begin, so more banks would make the two ranges overlap.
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
  std::string p;
  for (int b = 0; b < n; b++) {
    std::string lo = b == 0 ? roml_probe_bank(0x40, m, nmi) : fill(static_cast<uint8_t>(0x40 + b));
    std::string hi = fill(static_cast<uint8_t>(0x80 + b));
    // The vectors sit at the end of the bank and reads of $B000 fall at offset 0x1000, so bank 0
    // still answers 0x80 there.
    if (b == 0) put_freeze_vectors(hi, 0x1ffa);
    p += chip(b, load, lo + hi);
  }
  return p;
}

// Built on the first call and then shared, so an index means the same row in the test name and in
// the body. MagicDesk as an example: 2 to $DE00 shows 0x42 at $9000, 0x80 switches the ROM off and
// uncovers the 0x33 in RAM, and 0 brings back 0x40. The probe has to keep running while its own
// bank is switched away.
const std::vector<type_case_t> &type_cases() {
  static const std::vector<type_case_t> cases = {
      {"Generic8KB",
       [](const actions_t &m, const actions_t &n) { return crt(0, chip(0, 0x8000, roml_probe_bank(0x40, m, n))); },
       0,
       {S(0x9000, 0x33), Q(0x9000), Q(0xa000)},
       {0x40, 0x00}},
      {"Generic16KB",
       [](const actions_t &m, const actions_t &n) {
         // Both halves travel in one 16 KB chip loaded at $8000, so the second 8 KB lands at $A000
         // and $B000 reads 0x80.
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
         // Reading $DE00 takes the $A000 chip away, so $B000 falls from 0x80 to the 0x00 in RAM;
         // writing to $DE00 brings the chip back.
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
         // The file holds only banks 0 and 9. Writing 0x09 to $DE00 selects the second, and 0x49
         // at both $9000 and $B000 shows that this type puts the same 8 KB in both windows.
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
         // Two chips share $A000 and no register is written to choose between them. The choice
         // follows the address read in the $8000 window: $9000 brings in 0x81, $8000 brings in
         // 0x80.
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
         // A read of $DF00 drops the upper half, so $B000 changes from 0x80 to the 0x00 in RAM.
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
         // Page $DE shows cartridge ROM, so $DE10 gives 0x40 before any switching. A write to
         // $DF00 hides the ROM and uncovers the 0x33 at $9000; a write to $DE00 maps it again, as
         // the 0x80 at $B000 shows.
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
         // Chip 0 is the base ROM with the probe. The other chip numbers are one above the low
         // digit written to $DFA0: 0x00 reaches chip 1 and reads 0x41, while 0x12 reaches chip 3
         // and, through its high digit, the second 8 KB of it, which reads 0x43. 0x05 selects a
         // chip the file does not have and gives 0xff, not the 0x33 in RAM.
         return crt(27, chip(0, 0x8000, roml_probe_bank(0x40, m, n)) + chip(1, 0x8000, fill(0x41)) +
                            chip(3, 0x8000, fill(0x42) + fill(0x43)));
       },
       0,
       {S(0x9000, 0x33), S(0xdfa0, 0x00), Q(0x9000), S(0xdfa0, 0x12), Q(0x9000), S(0xdfa0, 0x05), Q(0x9000),
        R(0xdfc0), Q(0x9000), R(0xdfe0), S(0xdfa0, 0x00), Q(0x9000)},
       {0x41, 0x43, 0xff, 0x33, 0x41}},
      {"MagicFormel",
       [](const actions_t &m, const actions_t &n) {
         // The chips load at $E000 and the machine starts from there, so the probe must be the
         // Ultimax one. The bank is chosen by the address written and not by the value: storing 0
         // at $DF03 makes $F000 read 0x83.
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

// The parameter is an index into type_cases(), so a new row becomes a new test by itself.
class CartTypes : public ::testing::TestWithParam<size_t> {};

TEST_P(CartTypes, StartsFromResetBanksAndAnswersItsRegisters) {
  const type_case_t &c = type_cases()[GetParam()];
  SCOPED_TRACE(c.name);
  start_machine();
  const std::string path = okra_test::scratch_path(std::string(c.name) + ".crt");
  ASSERT_TRUE(okra_test::write_file(path, c.image(c.main, {})));
  ASSERT_EQ(cart_load_image(c.attach_type, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  ASSERT_EQ(c64mem_ram[kDone], 0x5a) << "the probe did not finish";
  EXPECT_EQ(results(c.expected.size()), c.expected);
  cart_unload_image();
  EXPECT_EQ(cart_type, CART_NONE);
  // Both ROM windows must lose their owner, or reads there could still reach the detached
  // cartridge.
  EXPECT_EQ(romlines_roml_owner(), nullptr);
  EXPECT_EQ(romlines_romh_owner(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllTypes, CartTypes, ::testing::Range<size_t>(0, type_cases().size()),
                         [](const ::testing::TestParamInfo<size_t> &i) { return type_cases()[i.param].name; });

}  // namespace

namespace {

using namespace cart_fixture;

// Raw images: a two-byte load address is dropped, anything else of the wrong size refused;
// Retro Replay and IDE64 images repeat a shorter file.
TEST(CartRaw, SizesFollowTheType) {
  start_machine();
  struct row_t {
    int type;
    size_t size;
    int rc;
  };
  // The two extra bytes are accepted only for some types: 8194 works for the 8 KB generic type,
  // but 4098 fails for IEEE488 and 16386 for Structured Basic. The order matters too. Nothing is
  // detached between rows, so the last row that succeeds must stay the Retro Replay one that is
  // examined after the loop.
  const row_t rows[] = {
      {CART_GENERIC_8KB, 8192, 0},      {CART_GENERIC_8KB, 8194, 0},      {CART_GENERIC_8KB, 8193, -1},
      {CART_IEEE488, 4096, 0},          {CART_IEEE488, 4095, -1},         {CART_IEEE488, 4098, -1},
      {CART_GENERIC_8KB, 8195, -1},     {CART_GENERIC_8KB, 0, -1},        {CART_GENERIC_8KB, 1, -1},
      {CART_GENERIC_16KB, 16384, 0},    {CART_GENERIC_16KB, 8192, -1},    {CART_STRUCTURED_BASIC, 16384, 0},
      {CART_STRUCTURED_BASIC, 16386, -1}, {CART_ACTION_REPLAY, 32768, 0}, {CART_ACTION_REPLAY, 32770, 0},
      {CART_SUPER_SNAPSHOT5, 65536, 0}, {CART_RETRO_REPLAY, 16384, 0},    {CART_KCS_POWER, 16384, -1},
      {CART_OCEAN, 8192, -1},
  };
  for (const row_t &r : rows) {
    SCOPED_TRACE(std::to_string(r.type) + " " + std::to_string(r.size));
    std::string data(r.size, '\0');
    // Each 8 KB block is filled with its own number, counting from 1, so the repeat checked below
    // can tell the blocks apart.
    for (size_t i = 0; i < r.size; i++) data[i] = static_cast<char>(i / 0x2000 + 1);
    const std::string path = okra_test::scratch_path("raw.bin");
    ASSERT_TRUE(okra_test::write_file(path, data));
    EXPECT_EQ(cart_load_image(r.type, path.c_str()), r.rc);
    if (r.rc == 0) {
      EXPECT_EQ(cart_type, r.type);
    }
  }
  // The 16 KB Retro Replay file fills all eight banks, repeated.
  ASSERT_EQ(cart_type, CART_RETRO_REPLAY);
  // Two blocks repeat over eight banks, so bank 6 is the first block again, filled with 1, and
  // bank 7 the second, filled with 2.
  EXPECT_EQ(cart_roml_image[6 * 0x2000], 1);
  EXPECT_EQ(cart_roml_image[7 * 0x2000], 2);
  cart_unload_image();
  EXPECT_EQ(cart_attached_type, CART_NONE);
  EXPECT_EQ(cart_load_image(CART_NONE, "x"), 0);
  EXPECT_EQ(cart_load_image(CART_GENERIC_8KB, ""), 0);
  EXPECT_EQ(cart_type, CART_NONE);
  // The file still holds the 8192 bytes of the last row, which is not a size IEEE488 takes.
  EXPECT_EQ(cart_load_image(CART_IEEE488, okra_test::scratch_path("raw.bin").c_str()), -1);
}

// A 6502 program proves who starts: with CartridgeReset 0 the attach leaves the CPU where
// it was, with 1 the machine starts the cartridge.
TEST(CartRaw, CartridgeResetDecidesWhetherTheMachineRestarts) {
  start_machine();
  const std::string path = okra_test::scratch_path("probe.bin");
  ASSERT_TRUE(okra_test::write_file(path, roml_probe_bank(0x40, {Q(0x9000)})));
  ASSERT_EQ(resource_assign_int("CartridgeReset", 0), 0);
  ASSERT_EQ(cart_load_image(CART_GENERIC_8KB, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  // The CPU never went through reset, so the probe did not start and its finished marker is
  // absent.
  EXPECT_NE(c64mem_ram[kDone], 0x5a);
  EXPECT_EQ(c64mem_read_byte(0x9000), 0x40);  // the mapping is there at once
  cart_unload_image();
  EXPECT_EQ(c64mem_read_byte(0x9000), c64mem_ram[0x9000]);
  ASSERT_EQ(resource_assign_int("CartridgeReset", 1), 0);
  ASSERT_EQ(cart_load_image(CART_GENERIC_8KB, path.c_str()), 0);
  c64_harness::run_cycles(300000);
  EXPECT_EQ(c64mem_ram[kDone], 0x5a);
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x40});
}

// The settings attach when the file name comes; the mode, reset and IDE64 settings never
// attach again.
TEST(CartSettings, TypeAndFileAttachOnceAndOtherSettingsDoNot) {
  start_machine();
  const std::string path = okra_test::scratch_path("g8.bin");
  ASSERT_TRUE(okra_test::write_file(path, fill(0x42)));
  ASSERT_EQ(resource_assign_int("CartridgeType", CART_GENERIC_8KB), 0);
  // The type alone names no file, so nothing can be attached yet.
  EXPECT_EQ(cart_type, CART_NONE);
  ASSERT_EQ(resource_assign_string("CartridgeFile", path.c_str()), 0);
  EXPECT_EQ(cart_type, CART_GENERIC_8KB);
  // The file is full of 0x42, so a 0x99 planted in the buffer survives only as long as nothing
  // loads the image again.
  cart_roml_image[0] = 0x99;
  ASSERT_EQ(resource_assign_int("CartridgeMode", 1), 0);
  ASSERT_EQ(resource_assign_int("CartridgeReset", 0), 0);
  ASSERT_EQ(resource_assign_string("IDE64Image", "other.hdd"), 0);
  ASSERT_EQ(resource_assign_string("IDE64Config", "A"), 0);
  EXPECT_EQ(cart_roml_image[0], 0x99) << "the image was read again";
  ASSERT_EQ(resource_assign_int("CartridgeType", CART_NONE), 0);
  EXPECT_EQ(cart_type, CART_NONE);
  EXPECT_EQ(cart_attached_type, CART_NONE);
  // The defaults written for the next start are the attached cartridge.
  ASSERT_EQ(cart_load_image(CART_GENERIC_8KB, path.c_str()), 0);
  // The type setting was last assigned CART_NONE, so finding the 8 KB type in it below shows that
  // the attached cartridge was written back.
  cart_make_default();
  const char *file = nullptr;
  ASSERT_EQ(resource_read_string("CartridgeFile", &file), 0);
  EXPECT_STREQ(file, path.c_str());
  int type = 0;
  ASSERT_EQ(resource_read_int("CartridgeType", &type), 0);
  EXPECT_EQ(type, CART_GENERIC_8KB);
}

TEST(CartOptions, TheTableOfOptionsAttaches) {
  start_machine();
  // The option table must exist before the cartridge options are added to it, and it is destroyed
  // again at the end of the test.
  ASSERT_EQ(cmdline_options_create(), 0);
  ASSERT_EQ(cart_options_register(), 0);
  const char *const names[] = {"-cartreset", "+cartreset", "-cartcrt", "-cart8", "-cart16", "-cartar",
                               "-cartar3", "-cartrr", "-cartide", "-cartap", "-cartepyx", "-cartss4",
                               "-cartss5", "-cartieee488", "-cartwestermann", "-cartstb", "-cartexpert",
                               "-IDE64image", "-IDE64cyl", "-IDE64hds", "-IDE64sec", "-IDE64autosize",
                               "+IDE64autosize"};
  for (const char *n : names) {
    int ambiguous = 0;
    const cmdline_option_row_t *row = cmdline_option_lookup(n, &ambiguous);
    ASSERT_NE(row, nullptr) << n;
    // A found row is not enough, since -cartar is also the beginning of -cartar3; the full name
    // has to match.
    EXPECT_STREQ(row->name, n);
  }
  int ambiguous = 0;
  EXPECT_STREQ(cmdline_option_lookup("-cart8", &ambiguous)->description, "Attach generic 8KB cartridge image");
  EXPECT_STREQ(cmdline_option_lookup("-cartexpert", &ambiguous)->description, "Enable expert cartridge");
  const std::string path = okra_test::scratch_path("opt16.bin");
  ASSERT_TRUE(okra_test::write_file(path, fill(1) + fill(2)));
  // The parser takes writable char pointers, so the arguments live in named strings that stay
  // alive as long as argv is used.
  std::string a0 = "okra", a1 = "+cartreset", a2 = "-cart16", a3 = path, a4 = "-IDE64cyl", a5 = "512";
  char *argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), nullptr};
  int argc = 6;
  ASSERT_EQ(cmdline_process_args(&argc, argv), 0);
  EXPECT_EQ(cart_type, CART_GENERIC_16KB);
  int value = 0;
  ASSERT_EQ(resource_read_int("CartridgeReset", &value), 0);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(resource_read_int("IDE64Cylinders", &value), 0);
  EXPECT_EQ(value, 512);
  // A bad file is an option error.
  std::string b1 = "-cart8", b2 = okra_test::scratch_path("missing.bin");
  char *bad[] = {a0.data(), b1.data(), b2.data(), nullptr};
  // The count is passed by pointer and the earlier call may have changed it, so it is set afresh
  // for each argument list.
  argc = 3;
  EXPECT_LT(cmdline_process_args(&argc, bad), 0);
  // A sector count of 64 is outside the range the option accepts, and that must be an error
  // instead of a silently adjusted value.
  std::string c1 = "-IDE64sec", c2 = "64";
  char *range[] = {a0.data(), c1.data(), c2.data(), nullptr};
  argc = 3;
  EXPECT_LT(cmdline_process_args(&argc, range), 0);
  cmdline_options_destroy();
}

// With the Commodore ROMs the Kernal itself finds the signature and starts the cartridge.
TEST(CartRealRoms, GenericEightKilobyteStartsUnderTheCommodoreKernal) {
  OKRA_REQUIRE_C64_ROMS();
  ASSERT_EQ(c64_harness::start(okra_test::c64_rom_dir()), 0);
  const std::string path = okra_test::scratch_path("real8.bin");
  // The 0x33 goes to the RAM under the ROM, so a 0x40 read at $9000 proves that the ROM is mapped.
  // The last action puts 0x01 into the first cell of the screen.
  ASSERT_TRUE(okra_test::write_file(path, roml_probe_bank(0x40, {S(0x9000, 0x33), Q(0x9000), S(0x0400, 0x01)})));
  ASSERT_EQ(cart_load_image(CART_GENERIC_8KB, path.c_str()), 0);
  c64_harness::run_seconds(0.5);
  ASSERT_EQ(c64mem_ram[kDone], 0x5a);
  EXPECT_EQ(results(1), std::vector<uint8_t>{0x40});
  EXPECT_EQ(c64mem_ram[0x0400], 0x01);  // the marker on the screen
  EXPECT_EQ(c64mem_config, 15);
}

}  // namespace
