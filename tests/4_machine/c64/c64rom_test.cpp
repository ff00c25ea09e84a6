/*
 * Checks how C64 ROM images are recognised by checksum, loaded through settings, patched to
 * another revision and stored in snapshots. The checksum and revision-text tests call their
 * functions directly on built or real images. The later tests write synthetic images to a scratch
 * directory and start a machine on it, so the files must be in place before the start. From then
 * on they judge by return codes, the log text and the global ROM arrays, which settings, patches
 * and snapshot reads share.
 */
#include "c64/c64rom.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "c64_machine_harness.hpp"
#include "core/snapshot.hpp"
#include "support/snapshot_support.hpp"
#include "support/test_support.hpp"

namespace {

// Bytes are returned unsigned, so values above 0x7f compare and add up the same whether or not
// char is signed.
std::vector<uint8_t> read_image(const std::string &path) {
  std::string s = okra_test::read_file(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// An 8 KB image whose revision byte and 16-bit sum are chosen by the test.
std::vector<uint8_t> kernal_with(uint8_t revision, unsigned int sum) {
  std::vector<uint8_t> k(C64ROM_KERNAL_SIZE, 0);
  k[0x1f80] = revision;
  // The revision byte counts towards the sum, so it is taken off first. The mask lets a sum below
  // the revision wrap: revision 1 with sum 0 needs 65535 more, and the total of 65536 is 0 again
  // in 16 bits.
  unsigned int need = (sum - revision) & 0xffff;
  // Fills from the start with 0xff and puts the remainder in one last byte. Revision 3 with sum
  // 50954 needs 50951: 199 bytes of 0xff make 50745, and k[199] gets 206. Even the largest need,
  // 65535, takes just 257 bytes, so the image has room for every sum.
  for (size_t i = 0; need > 0 && i < k.size(); i++) {
    if (i == 0x1f80) continue;
    unsigned int b = need > 0xff ? 0xff : need;
    k[i] = static_cast<uint8_t>(b);
    need -= b;
  }
  return k;
}

}  // namespace

// A sum counts only together with its revision byte: 50954 is known for revision 3 but not for
// revision 0, and revision 3 has two known sums. Bytes such as 0xf0 and 0x02 have no sum of their
// own, so a sum listed for another revision is enough for them.
TEST(C64RomChecksum, KernalSumsByRevision) {
  struct row { unsigned int rev, sum; int known; };
  const row rows[] = {
      {0x00, 50955, 1}, {0x00, 50954, 0}, {0x03, 50954, 1}, {0x03, 50633, 1},
      {0x03, 50955, 0}, {0x43, 50955, 1}, {0x43, 50954, 0}, {0x64, 49680, 1},
      {0x64, 50955, 0}, {0xf0, 12345, 0}, {0x01, 0, 0}, {0xf0, 50954, 1}, {0x02, 49680, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(testing::Message() << "rev " << r.rev << " sum " << r.sum);
    auto k = kernal_with(static_cast<uint8_t>(r.rev), r.sum);
    // Proves that the built image really has the wanted sum before the lookup is judged; the row
    // with sum 0 also shows that the checksum wraps at 16 bits.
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
  // The sizes are asserted, not just expected, because the test must stop here before it indexes
  // the revision byte of a shorter image.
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

// The result is 1 for a number or "sx" in either case, 0 for an empty or null text and -1 for
// anything else, including signs, leading blanks, trailing characters and numbers too large.
// Parsing and patching are separate questions: "1" parses well but has patch group -1, which means
// no group.
TEST(C64RomRevision, ParsesRevisionTexts) {
  struct row { const char *text; int result, revision, group; };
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
    // No row expects -5, so a parser that reports success without storing a revision is caught.
    // For results 0 and -1 the stored value is left unchecked.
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

// ---------------------------------------------------------------------------------------
// Loading through the settings, in a started machine.

namespace {

namespace h = c64_harness;

// Builds from the iterator range, so zero bytes, which fill much of these images, do not end the
// string.
std::string as_string(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// A scratch ROM directory with synthetic images: a revision-3 Kernal with a known sum,
// a BASIC with the known sum and a character ROM.
std::string synthetic_roms() {
  const std::string dir = okra_test::scratch_dir();
  okra_test::write_file(dir + "/kernal", as_string(kernal_with(3, 50954)));
  std::vector<uint8_t> basic(C64ROM_BASIC_SIZE, 0);
  unsigned int need = 15702;
  // The loop needs no bound on i, since 15702 is used up after 62 bytes: 61 of 0xff make 15555 and
  // basic[61] gets 147.
  for (size_t i = 0; need; i++) {
    basic[i] = static_cast<uint8_t>(need > 0xff ? 0xff : need);
    need -= basic[i];
  }
  okra_test::write_file(dir + "/basic", as_string(basic));
  okra_test::write_file(dir + "/chargen", std::string(C64ROM_CHARGEN_SIZE, '\x3c'));
  return dir;
}

// Moves on by one character after each hit, so overlapping matches count too.
size_t count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
  return n;
}

}  // namespace

TEST(C64RomLoad, KnownImagesLoadWithoutWarnings) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  const std::string log = h::log_text();
  EXPECT_NE(log.find("C64MEM: Kernal rev #3."), std::string::npos) << log;
  EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
  EXPECT_EQ(c64mem_kernal_rom[0x1f80], 3);
  // The Kernal is held in two arrays, and a load has to fill both.
  EXPECT_EQ(c64mem_kernal_trap_rom[0x1f80], 3);
  EXPECT_EQ(c64mem_chargen_rom[0], 0x3c);
}

TEST(C64RomLoad, FileWithALoadAddressLosesItsFirstTwoBytes) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  auto k = kernal_with(3, 50633);
  // The image starts with a run of 0xff, in which a shifted copy would be hard to see; 0x11 marks
  // the true first byte. It also lowers the sum by 238, from 50633 to 50395, and the load is still
  // expected to succeed.
  k[0] = 0x11;
  // The explicit length 2 gives exactly the load address, making the file 2 + 8192 = 8194 bytes.
  okra_test::write_file(dir + "/k8194", std::string("\x01\x02", 2) + as_string(k));
  ASSERT_EQ(resource_assign_string("KernalName", "k8194"), 0);
  EXPECT_TRUE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE) == k);
  EXPECT_NE(h::log_text().find("two bytes too large"), std::string::npos);
}

TEST(C64RomLoad, MissingFileKeepsTheRomAndTheName) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  // Copied before the failed loads, as the array itself is what they might overwrite.
  std::vector<uint8_t> before(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE);
  EXPECT_LT(resource_assign_string("KernalName", "nothere"), 0);
  EXPECT_LT(resource_assign_string("BasicName", "nothere"), 0);
  EXPECT_LT(resource_assign_string("ChargenName", "nothere"), 0);
  EXPECT_TRUE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE) == before);
  const char *name = nullptr;
  // A refused assignment must also leave the setting alone, so that the name still matches the ROM
  // in memory.
  resource_read_string("KernalName", &name);
  EXPECT_STREQ(name, "kernal");
  const std::string log = h::log_text();
  EXPECT_NE(log.find("C64MEM: Error - Couldn't load kernal ROM `nothere'."), std::string::npos) << log;
  EXPECT_NE(log.find("C64MEM: Error - Couldn't load basic ROM `nothere'."), std::string::npos) << log;
  EXPECT_NE(log.find("C64MEM: Error - Couldn't load character ROM `nothere'."), std::string::npos) << log;
  // A short file is refused the same way.
  okra_test::write_file(dir + "/short", std::string(100, '\0'));
  EXPECT_LT(resource_assign_string("KernalName", "short"), 0);
}

TEST(C64RomLoad, UnknownImagesWarnAndAreNotPatched) {
  const std::string dir = synthetic_roms();
  auto k = kernal_with(0, 50955);
  // Byte 5 goes from 0xff to 0xfe and the sum from 50955 to 50954. That sum is known for revision
  // 3, but this image says revision 0, so it must still count as unknown.
  k[5] ^= 1;  // revision 0 with one byte changed
  okra_test::write_file(dir + "/kernal", as_string(k));
  std::string basic = okra_test::read_file(dir + "/basic");
  // This byte lies behind the filled part and goes from 0 to 1, which makes the BASIC sum 15703.
  basic[100] ^= 1;
  okra_test::write_file(dir + "/basic", basic);
  ASSERT_EQ(h::start(dir), 0);
  // Asks for another revision and then assigns the Kernal name with that request in force. Neither
  // step may fail, and the log must show neither a patch nor a refused one: an unknown image is
  // left alone without a word about patching.
  ASSERT_EQ(resource_assign_string("KernalRev", "3"), 0);
  ASSERT_EQ(resource_assign_string("KernalName", "kernal"), 0);
  const std::string log = h::log_text();
  const unsigned int sum = c64rom_checksum(k.data(), k.size());
  char line[128];
  std::snprintf(line, sizeof line, "C64MEM: Warning - Warning: Unknown Kernal image.  Sum: %u ($%04X).", sum, sum);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  // BASIC is not assigned again after the start, so this warning comes from the start itself and
  // the log text must reach back that far.
  EXPECT_NE(log.find("C64MEM: Warning - Warning: Unknown Basic image.  Sum: "), std::string::npos) << log;
  EXPECT_EQ(log.find("Installing ROM patch"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot patch"), std::string::npos) << log;
  EXPECT_EQ(c64mem_kernal_rom[0x1f80], 0);
}

// A return of 0 covers both nothing asked for and nothing to do; -1 covers a text that does not
// parse, a revision without a group and a patch that cannot be applied. The log tells these cases
// apart.
TEST(C64RomPatch, RevisionTextsAndRefusals) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  std::vector<uint8_t> before(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE);
  EXPECT_EQ(c64rom_patch_kernal(""), 0);
  EXPECT_EQ(c64rom_patch_kernal(nullptr), 0);
  EXPECT_EQ(c64rom_patch_kernal("3"), 0);  // already revision 3
  EXPECT_EQ(c64rom_patch_kernal("1"), -1);
  EXPECT_EQ(c64rom_patch_kernal("junk"), -1);
  // The groups need Kernal bytes that are not built in: refused before any byte changes.
  for (const char *rev : {"0", "sx", "SX", "67", "100", "4064"}) {
    SCOPED_TRACE(rev);
    EXPECT_EQ(c64rom_patch_kernal(rev), -1);
  }
  EXPECT_TRUE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE) == before);
  const std::string log = h::log_text();
  EXPECT_NE(log.find("ROM not patched: Already revision #3."), std::string::npos) << log;
  EXPECT_NE(log.find("Cannot patch ROM to revision #1."), std::string::npos) << log;
  EXPECT_NE(log.find("Invalid ROM revision `junk'."), std::string::npos) << log;
  // "sx", "SX" and "67" all become revision 67, hence three lines. The full stop in the pattern
  // keeps longer numbers that begin with 67 from matching.
  EXPECT_EQ(count(log, "Cannot patch ROM to revision #67."), 3u) << log;
  EXPECT_EQ(count(log, "Cannot patch ROM to revision #4064."), 1u) << log;
  EXPECT_EQ(log.find("Installing ROM patch"), std::string::npos) << log;
  // The setting takes only texts that name a revision the patch table has.
  EXPECT_LT(resource_assign_string("KernalRev", "1"), 0);
  EXPECT_LT(resource_assign_string("KernalRev", "sx64"), 0);
  // Accepted although patching to 67 was refused above: the setting's result tells whether the
  // text is valid, not whether the ROM was patched.
  EXPECT_EQ(resource_assign_string("KernalRev", "sx"), 0);
  EXPECT_EQ(resource_assign_string("KernalRev", ""), 0);
}

TEST(C64RomPatch, Revision100AndThe4064) {
  const std::string dir = synthetic_roms();
  // Replaces the revision 3 Kernal before the start; 0x64 is 100, and 49680 is the known sum for
  // it.
  okra_test::write_file(dir + "/kernal", as_string(kernal_with(0x64, 49680)));
  ASSERT_EQ(h::start(dir), 0);
  EXPECT_EQ(c64rom_patch_kernal("100"), 0);
  EXPECT_NE(h::log_text().find("ROM not patched: Already revision #100."), std::string::npos);
  EXPECT_EQ(c64rom_patch_kernal("4064"), -1);  // another number for the same group: patched again
  EXPECT_NE(h::log_text().find("Cannot patch ROM to revision #4064."), std::string::npos);
}

// The module is the three images as the files hold them (the Kernal without its trap
// opcodes), one after the other.
TEST(C64RomSnapshot, ModuleBytesAreTheImages) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  const std::string path = okra_test::scratch_dir() + "/rom.osn";
  ASSERT_EQ(okra_test::snapshot_write(path, c64rom_snapshot_write), 0);
  const std::string f = okra_test::read_file(path);
  ASSERT_EQ(okra_test::snapshot_module_offset(f, "C64ROM"), okra_test::snapshot_first_module);
  // Bytes 16 and 17 of the module header hold its version, 0.0 here.
  EXPECT_EQ(f[okra_test::snapshot_first_module + 16], 0);
  EXPECT_EQ(f[okra_test::snapshot_first_module + 17], 0);
  const std::string images =
      okra_test::read_file(dir + "/kernal") + okra_test::read_file(dir + "/basic") + okra_test::read_file(dir + "/chargen");
  EXPECT_TRUE(f.substr(okra_test::snapshot_first_module + okra_test::snapshot_module_header) == images);
}

TEST(C64RomSnapshot, ModuleRoundTripAndDamage) {
  const std::string dir = synthetic_roms();
  ASSERT_EQ(h::start(dir), 0);
  const std::string path = okra_test::scratch_dir() + "/rom.osn";
  snapshot_file_t *s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(c64rom_snapshot_write(s), 0);
  ASSERT_EQ(snapshot_file_close(s), 0);
  std::string f = okra_test::read_file(path);
  // File header, module header and the Kernal, BASIC and character images: 59 bytes of headers and
  // 20480 of data, 20539 in all.
  ASSERT_EQ(f.size(), 37u + 22u + 8192u + 8192u + 4096u);

  std::vector<uint8_t> kernal(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE);
  // Changes the first and the last image in memory, so a read that restored only part of the
  // module would be noticed.
  c64mem_kernal_rom[10] ^= 0xff;
  c64mem_chargen_rom[0] = 0;
  uint8_t major, minor;
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c64rom_snapshot_read(s), 0);
  snapshot_file_close(s);
  EXPECT_TRUE(std::vector<uint8_t>(c64mem_kernal_rom, c64mem_kernal_rom + C64ROM_KERNAL_SIZE) == kernal);
  EXPECT_EQ(c64mem_kernal_trap_rom[10], kernal[10]);
  EXPECT_EQ(c64mem_chargen_rom[0], 0x3c);

  // Cut short (the size field agrees): refused, nothing replaced.
  std::string cut = f.substr(0, f.size() - 100);
  // The size field becomes 20439 - 59 = 20380, so the module is consistent in itself and must be
  // refused for holding too little data.
  okra_test::snapshot_set_module_size(cut, okra_test::snapshot_first_module,
                                      cut.size() - okra_test::snapshot_first_module - okra_test::snapshot_module_header);
  okra_test::write_file(path, cut);
  // The missing 100 bytes belong to the character ROM at the end, while this byte is in the Kernal
  // at the front. A reader that copied image by image would restore it before noticing the
  // shortage, so it must stay flipped.
  c64mem_kernal_rom[10] ^= 0xff;
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c64rom_snapshot_read(s), -1);
  snapshot_file_close(s);
  EXPECT_EQ(c64mem_kernal_rom[10], static_cast<uint8_t>(kernal[10] ^ 0xff));

  // Another version: refused.
  std::string v = f;
  // Starts from the full file again, so the version byte, now 1 instead of 0, is the only reason
  // to refuse.
  v[37 + 17] = 1;
  okra_test::write_file(path, v);
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c64rom_snapshot_read(s), -1);
  snapshot_file_close(s);

  // No module at all: nothing changes and that is fine.
  s = snapshot_file_create(path.c_str(), 1, 0, "C64");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(snapshot_file_close(s), 0);
  s = snapshot_file_open(path.c_str(), &major, &minor, "C64");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(c64rom_snapshot_read(s), 0);
  snapshot_file_close(s);
  // The byte has stayed flipped since the shortened file was read, so this also shows that the
  // module with the other version replaced nothing here.
  EXPECT_EQ(c64mem_kernal_rom[10], static_cast<uint8_t>(kernal[10] ^ 0xff));
}
