/*
 * Checks how C64 ROM images are recognised by a 16-bit byte sum and, for the Kernal, the revision
 * byte as well. Images built to a chosen revision and sum exercise the table of known pairs, then
 * image files from the shared directory go through the same calls. The last test covers the text
 * form of a revision, from parsing to the patch group of the number it yields.
 */
#include "c64/c64rom.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace {

std::vector<uint8_t> read_image(const std::string &path) {
  std::string s = okra_test::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// An 8 KB image whose revision byte and 16-bit sum are chosen by the test.
std::vector<uint8_t> kernal_with(uint8_t revision, unsigned int sum) {
  std::vector<uint8_t> k(C64ROM_KERNAL_SIZE, 0);
  // Offset 0x1f80 is $FF80 once the Kernal is mapped at $E000.
  k[0x1f80] = revision;
  // The revision byte counts in the sum, so it is taken off first: revision 0x64 and sum 49680
  // leave 49580, stored as 194 bytes of 0xff and one of 110. The mask lets revision 1 reach sum 0
  // by wrapping: 65535 more makes 65536.
  unsigned int need = (sum - revision) & 0xffff;
  for (size_t i = 0; need > 0 && i < k.size(); i++) {
    if (i == 0x1f80) continue;
    unsigned int b = need > 0xff ? 0xff : need;
    k[i] = static_cast<uint8_t>(b);
    need -= b;
  }
  return k;
}

}  // namespace

TEST(C64RomChecksum, KernalSumsByRevision) {
  struct row { unsigned int rev, sum; int known; };
  // An unlisted revision such as 0xf0 or 0x02 still passes when its sum is known from another
  // revision, while a listed one must match its own sums.
  const row rows[] = {
      {0x00, 50955, 1}, {0x00, 50954, 0}, {0x03, 50954, 1}, {0x03, 50633, 1},
      {0x03, 50955, 0}, {0x43, 50955, 1}, {0x43, 50954, 0}, {0x64, 49680, 1},
      {0x64, 50955, 0}, {0xf0, 12345, 0}, {0x01, 0, 0}, {0xf0, 50954, 1}, {0x02, 49680, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "rev " << r.rev << " sum " << r.sum);
    auto k = kernal_with(static_cast<uint8_t>(r.rev), r.sum);
    ASSERT_EQ(c64rom_checksum(k.data(), k.size()), r.sum);
    EXPECT_EQ(c64rom_kernal_sum_known(r.rev, r.sum), r.known);
  }
}

TEST(C64RomChecksum, RealImagesAreRecognised) {
  const std::string kpath = okra_test::shared_path("roms/C64/kernal");
  const std::string bpath = okra_test::shared_path("roms/C64/basic");
  OKRA_REQUIRE_FILE(kpath);
  OKRA_REQUIRE_FILE(bpath);
  auto k = read_image(kpath);
  auto b = read_image(bpath);
  ASSERT_EQ(k.size(), 8192u);
  ASSERT_EQ(b.size(), 8192u);
  EXPECT_EQ(k[0x1f80], 3);
  EXPECT_EQ(c64rom_kernal_sum_known(k[0x1f80], c64rom_checksum(k.data(), k.size())), 1);
  EXPECT_EQ(c64rom_basic_sum_known(c64rom_checksum(b.data(), b.size())), 1);
}

TEST(C64RomChecksum, OpenRomsKernalHasNoKnownRevision) {
  const std::string kpath = okra_test::shared_path("roms/openroms/kernal_generic.rom");
  const std::string bpath = okra_test::shared_path("roms/openroms/basic_generic.rom");
  OKRA_REQUIRE_FILE(kpath);
  OKRA_REQUIRE_FILE(bpath);
  auto k = read_image(kpath);
  auto b = read_image(bpath);
  // Its revision byte is none of the table's, so its sum decides: unknown.
  EXPECT_EQ(c64rom_kernal_sum_known(k[0x1f80], c64rom_checksum(k.data(), k.size())), 0);
  EXPECT_EQ(c64rom_basic_sum_known(c64rom_checksum(b.data(), b.size())), 0);
}

TEST(C64RomRevision, ParsesRevisionTexts) {
  struct row { const char *text; int result, revision, group; };
  // Result 0 means no text, 1 a parsed number and -1 a refusal. A number may parse and still have
  // no patch group, as 1 does.
  const row rows[] = {
      {"", 0, 0, 0},        {"0", 1, 0, 0},       {"3", 1, 3, 1},
      {"sx", 1, 67, 2},     {"SX", 1, 67, 2},     {"sX", 1, 67, 2},
      {"67", 1, 67, 2},     {"100", 1, 100, 3},   {"4064", 1, 4064, 3},
      {"1", 1, 1, -1},      {"003", 1, 3, 1},     {"sx64", -1, 0, -1},
      {"3a", -1, 0, -1},    {"-3", -1, 0, -1},    {" 3", -1, 0, -1},
      {"99999999999999999999999", -1, 0, -1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.text);
    int rev = -5;
    EXPECT_EQ(c64rom_parse_revision(r.text, &rev), r.result);
    if (r.result == 1) {
      EXPECT_EQ(rev, r.revision);
      EXPECT_EQ(c64rom_patch_group(rev), r.group);
    }
  }
  int rev = -5;
  EXPECT_EQ(c64rom_parse_revision(nullptr, &rev), 0);
}
