// The MMC64: a BIOS program that resets the card, reads and writes blocks against the
// host image; the block-read answers; commands refused because they would reach outside
// the image; status, identification and the unlock sequences; the flash and the BIOS
// written back.
#include "c64/expansions/mmc64.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "c64/c64mem.hpp"
#include "core/resources.hpp"
#include "support/test_support.hpp"
#include "c64/c64_machine_harness.hpp"

namespace h = c64_harness;

namespace {

constexpr uint16_t kSpi = 0xdf10, kControl = 0xdf11, kStatus = 0xdf12, kIdent = 0xdf13;

// A card of `blocks` 512-byte blocks; byte i holds (i * 7 + i / 512) & $FF.
std::string card_bytes(size_t blocks) {
  std::string s(blocks * 512, '\0');
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>((i * 7 + i / 512) & 0xff);
  return s;
}

uint8_t card_byte(const std::string &card, size_t i) { return static_cast<uint8_t>(card[i]); }

// A BIOS with no CBM80 signature: the Kernal of the tests waits in its loop.
std::string plain_bios() {
  std::string s(8192, '\0');
  for (size_t i = 0; i < s.size(); i++) s[i] = static_cast<char>(i >> 5);
  return s;
}

void start_machine() {
  ASSERT_EQ(h::start(h::test_kernal_rom_dir(), "cbm80_kernal.prg"), 0);
  h::run_cycles(2000);
}

// Switches the MMC64 on with the given BIOS and card files and runs past its reset.
void switch_on(const std::string &bios, const std::string &image) {
  ASSERT_EQ(resource_assign_string("MMC64BIOSfilename", bios.c_str()), 0);
  ASSERT_EQ(resource_assign_string("MMC64imagefilename", image.c_str()), 0);
  ASSERT_EQ(resource_assign_int("MMC64", 1), 0);
  h::run_cycles(2000);
}

void start_with_card(const std::string &card, std::string *image_path = nullptr) {
  start_machine();
  const std::string bios = okra_test::scratch_path("bios.bin");
  const std::string image = okra_test::scratch_path("card.img");
  ASSERT_TRUE(okra_test::write_file(bios, plain_bios()));
  if (!card.empty()) {
    ASSERT_TRUE(okra_test::write_file(image, card));
  }
  switch_on(bios, card.empty() ? "" : image);
  if (image_path) *image_path = image;
}

void send(std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) c64mem_store_byte(kSpi, b);
}

void command(uint8_t cmd, uint32_t arg) {
  const uint8_t a3 = arg >> 24, a2 = (arg >> 16) & 0xff, a1 = (arg >> 8) & 0xff, a0 = arg & 0xff;
  if (cmd == 0x50)
    send({0xff, cmd, a3, a2, a1, a0, 0xff, 0xff, 0xff});
  else
    send({0xff, cmd, a3, a2, a1, a0, 0x95, 0xff, 0xff, 0xff});
}

std::vector<uint8_t> answers(size_t n) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i < n; i++) v.push_back(c64mem_read_byte(kSpi));
  return v;
}

}  // namespace

// The BIOS program (a CBM80 cartridge started by the Kernal after the hard reset) resets
// the card, reads block $200 and writes block $400; its answers and the host image file
// after switching off show both transfers.
TEST(Mmc64, ProgramResetsReadsAndWritesTheCard) {
  start_machine();
  const std::string bios = okra_test::scratch_path("bios.prg");
  const std::string image = okra_test::scratch_path("card.img");
  const std::string card = card_bytes(4);
  const std::string program = okra_test::read_file(okra_test::asm_path("mmc64_test_bios.prg"));
  ASSERT_EQ(program.size(), 8194u);  // with its load address
  ASSERT_TRUE(okra_test::write_file(bios, program));
  ASSERT_TRUE(okra_test::write_file(image, card));
  switch_on(bios, image);
  for (int i = 0; i < 200 && c64mem_ram[0xc3ff] != 0x42; i++) h::run_cycles(2000);
  ASSERT_EQ(c64mem_ram[0xc3ff], 0x42) << "the BIOS program did not finish";
  const uint8_t reset_answers[6] = {0, 1, 1, 0, 1, 1};
  for (int i = 0; i < 6; i++) EXPECT_EQ(c64mem_ram[0xc310 + i], reset_answers[i]) << i;
  EXPECT_EQ(c64mem_ram[0xc000], 0xfe);
  for (int i = 1; i < 512; i++) ASSERT_EQ(c64mem_ram[0xc000 + i], card_byte(card, 0x200 + i - 1)) << i;
  EXPECT_EQ(c64mem_ram[0xc200], 0);
  for (int i = 0x201; i < 0x204; i++) EXPECT_EQ(c64mem_ram[0xc000 + i], 1) << i;
  EXPECT_EQ(c64mem_ram[0xc300], 0xff);  // written
  EXPECT_EQ(c64mem_ram[0xc301], 0);     // and idle again
  EXPECT_EQ(c64mem_ram[0xc302], 6);
  EXPECT_EQ(c64mem_ram[0xc303], 0x64);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  const std::string after = okra_test::read_file(image);
  ASSERT_EQ(after.size(), card.size());
  for (size_t i = 0; i < after.size(); i++) {
    uint8_t expected = card_byte(card, i);
    if (i >= 0x400 && i < 0x600) expected = static_cast<uint8_t>((i & 0xff) ^ (i < 0x500 ? 0xa5 : 0x5a));
    ASSERT_EQ(static_cast<uint8_t>(after[i]), expected) << i;
  }
}

// Block reads with both settings of control bit 6, and a command frame that does not start
// with $FF, which is dropped byte by byte.
TEST(Mmc64, BlockReadAnswers) {
  const std::string card = card_bytes(4);
  start_with_card(card);
  send({0x51, 0, 0, 2, 0, 0x95});  // no $FF first: ignored
  EXPECT_EQ(mmc64_card_state(), 0);
  command(0x51, 0x200);
  std::vector<uint8_t> a = answers(516);
  EXPECT_EQ(a[0], 0xfe);
  for (int i = 1; i < 512; i++) ASSERT_EQ(a[i], card_byte(card, 0x200 + i - 1)) << i;
  EXPECT_EQ(a[512], 0);
  for (int i = 513; i < 516; i++) EXPECT_EQ(a[i], 1) << i;
  c64mem_store_byte(kControl, 0x40);
  command(0x51, 0x400);
  a = answers(520);
  EXPECT_EQ(a[0], 0xfe);
  EXPECT_EQ(a[1], 0xfe);
  for (int i = 2; i < 514; i++) ASSERT_EQ(a[i], card_byte(card, 0x400 + i - 2)) << i;
  EXPECT_EQ(a[514], 0);
  EXPECT_EQ(a[515], 1);
  for (int i = 516; i < 520; i++) EXPECT_EQ(a[i], 0) << i;
  // A smaller block size; then the card's reset answers and the stop command.
  command(0x50, 16);
  command(0x51, 0x10);
  a = answers(20);
  for (int i = 2; i < 18; i++) EXPECT_EQ(a[i], card_byte(card, 0x10 + i - 2)) << i;
  command(0x40, 0);
  EXPECT_EQ(mmc64_card_state(), 1);
  a = answers(7);
  EXPECT_EQ(a, (std::vector<uint8_t>{0, 1, 1, 0, 1, 1, 0}));
  EXPECT_EQ(c64mem_read_byte(kControl), 0);  // the reset cleared control bit 6
  command(0x41, 0);
  EXPECT_EQ(mmc64_card_state(), 2);
  command(0x4c, 0);
  EXPECT_EQ(mmc64_card_state(), 0);
}

// Reads and writes that would reach outside the card image are refused: a read answers its
// frame with zeros (state 4), a write drops its data (state 6); the image file keeps its
// bytes and its size. So do writes to a read-only card and writes of block size 0.
TEST(Mmc64, CommandsOutsideTheImageAreRefused) {
  const std::string card = card_bytes(4);  // 2048 bytes
  std::string image;
  start_with_card(card, &image);
  const struct {
    const char *name;
    uint8_t cmd;
    uint32_t block_size, address;
    int read_only;
    int state;
  } rows[] = {
      {"read of the last block", 0x51, 512, 0x600, 0, 3},
      {"read at the end", 0x51, 512, 0x800, 0, 4},
      {"read across the end", 0x51, 512, 0x700, 0, 4},
      {"read far past the end", 0x51, 512, 0xfffffe00, 0, 4},
      {"read of a block larger than the card", 0x51, 0xffffffff, 0, 0, 4},
      {"write across the end", 0x58, 512, 0x700, 0, 6},
      {"write far past the end", 0x58, 512, 0x7ffffe00, 0, 6},
      {"write of block size 0", 0x58, 0, 0, 0, 6},
      {"write of a block larger than the card", 0x58, 0x10000, 0, 0, 6},
      {"write to a read-only card", 0x58, 512, 0, 1, 6},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(resource_assign_int("MMC64_RO", r.read_only), 0);
    command(0x50, r.block_size);
    command(r.cmd, r.address);
    EXPECT_EQ(mmc64_card_state(), r.state);
    if (r.cmd == 0x51) {
      const std::vector<uint8_t> a = answers(8);
      EXPECT_EQ(a[0], 0xfe);
      if (r.state == 4) {
        for (int i = 1; i < 8; i++) EXPECT_EQ(a[i], 0) << i;
      }
      command(0x4c, 0);
    } else {
      // The whole frame is taken (and dropped) before the card listens to commands again.
      c64mem_store_byte(kSpi, 0xfe);
      for (uint32_t i = 0; i < r.block_size; i++) c64mem_store_byte(kSpi, 0x77);
      send({0x12, 0x12});
      EXPECT_EQ(c64mem_read_byte(kSpi), 0xff);  // state 7, once
      EXPECT_EQ(c64mem_read_byte(kSpi), 0);
      EXPECT_EQ(mmc64_card_state(), 0);
    }
  }
  ASSERT_EQ(resource_assign_int("MMC64_RO", 0), 0);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  EXPECT_EQ(okra_test::read_file(image), card);
}

// Status after reset: 6 with a writable card, $16 with a read-only card, $0E without one;
// $20 with the flash jumper. Identification $64, then 1 or 2 with control bit 1.
TEST(Mmc64, StatusAndIdentification) {
  start_with_card(card_bytes(1));
  EXPECT_EQ(c64mem_read_byte(kStatus), 6);
  ASSERT_EQ(resource_assign_int("MMC64_RO", 1), 0);
  EXPECT_EQ(c64mem_read_byte(kStatus), 0x16);
  ASSERT_EQ(resource_assign_int("MMC64_RO", 0), 0);
  ASSERT_EQ(resource_assign_int("MMC64_flashjumper", 1), 0);
  EXPECT_EQ(c64mem_read_byte(kStatus), 0x26);
  EXPECT_EQ(c64mem_read_byte(kIdent), 0x64);
  c64mem_store_byte(kControl, 0x02);
  EXPECT_EQ(c64mem_read_byte(kIdent), 1);
  ASSERT_EQ(resource_assign_int("MMC64_revision", 1), 0);
  EXPECT_EQ(c64mem_read_byte(kIdent), 2);
  ASSERT_EQ(resource_assign_string("MMC64imagefilename", ""), 0);
  EXPECT_EQ(c64mem_read_byte(kStatus), 0x2e);
  command(0x51, 0);
  EXPECT_EQ(mmc64_card_state(), 4);
  command(0x58, 0);
  EXPECT_EQ(mmc64_card_state(), 6);
}

// A store of $80 to $DF11 without the unlock sequence only clears the other bits; after
// $55, $AA to $DF13 it disables the MMC64: the BIOS goes, $DF10 and $DF11 stores are
// ignored, until $0A, $1C brings it back. Control bit 0 hides the BIOS as well.
TEST(Mmc64, UnlockDisablesAndEnables) {
  start_with_card(card_bytes(1));
  const std::string bios = plain_bios();
  c64mem_ram[0x8123] = 0x99;
  EXPECT_EQ(c64mem_exrom, 1);
  EXPECT_EQ(c64mem_read_byte(0x8123), static_cast<uint8_t>(bios[0x123]));
  c64mem_store_byte(kControl, 0x44);
  c64mem_store_byte(kControl, 0x80);
  EXPECT_EQ(c64mem_read_byte(kControl), 0);
  EXPECT_EQ(c64mem_read_byte(0x8123), static_cast<uint8_t>(bios[0x123]));
  c64mem_store_byte(kIdent, 0x55);
  c64mem_store_byte(kIdent, 0xaa);
  c64mem_store_byte(kControl, 0x80);
  EXPECT_EQ(c64mem_read_byte(kControl), 0x80);
  EXPECT_EQ(c64mem_exrom, 0);
  EXPECT_EQ(c64mem_read_byte(0x8123), 0x99);
  c64mem_store_byte(kControl, 0x00);  // ignored while disabled
  EXPECT_EQ(c64mem_read_byte(kControl), 0x80);
  command(0x41, 0);
  EXPECT_EQ(mmc64_card_state(), 0);
  c64mem_store_byte(kIdent, 0x0a);
  c64mem_store_byte(kIdent, 0x1c);
  EXPECT_EQ(c64mem_read_byte(kControl), 0);
  EXPECT_EQ(c64mem_exrom, 1);
  EXPECT_EQ(c64mem_read_byte(0x8123), static_cast<uint8_t>(bios[0x123]));
  c64mem_store_byte(kControl, 0x01);
  EXPECT_EQ(c64mem_exrom, 0);
  EXPECT_EQ(c64mem_read_byte(0x8123), 0x99);
}

// With the flash jumper and control bit 4 a store into the window changes the BIOS; with
// `MMC64_bios_write` switching off writes the file back, its load address kept. Without
// the jumper a store goes to the RAM below. BIOS files of other lengths are refused.
TEST(Mmc64, FlashAndBiosWriteBack) {
  start_machine();
  const std::string bios = okra_test::scratch_path("bios.prg");
  std::string contents = std::string("\x00\x80", 2) + plain_bios();
  ASSERT_TRUE(okra_test::write_file(bios, contents));
  switch_on(bios, "");
  c64mem_store_byte(0x8010, 0xab);  // no jumper: the RAM
  EXPECT_EQ(c64mem_ram[0x8010], 0xab);
  EXPECT_EQ(c64mem_read_byte(0x8010), static_cast<uint8_t>(contents[2 + 0x10]));
  ASSERT_EQ(resource_assign_int("MMC64_flashjumper", 1), 0);
  c64mem_store_byte(kControl, 0x10);
  EXPECT_EQ(c64mem_read_byte(kControl), 0x10);
  c64mem_ram[0x9ffe] = 0;
  c64mem_store_byte(0x9ffe, 0xcd);
  EXPECT_EQ(c64mem_read_byte(0x9ffe), 0xcd);
  EXPECT_EQ(c64mem_ram[0x9ffe], 0);
  ASSERT_EQ(resource_assign_int("MMC64_bios_write", 1), 0);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  contents[2 + 0x1ffe] = static_cast<char>(0xcd);
  EXPECT_EQ(okra_test::read_file(bios), contents);

  for (size_t size : {size_t{0}, size_t{8191}, size_t{8193}, size_t{8195}, size_t{16384}}) {
    SCOPED_TRACE(size);
    ASSERT_TRUE(okra_test::write_file(bios, std::string(size, '\x11')));
    EXPECT_EQ(resource_assign_int("MMC64", 1), -1);
    EXPECT_EQ(mmc64_enabled(), 0);
    EXPECT_EQ(c64mem_exrom, 0);
  }
  ASSERT_EQ(resource_assign_string("MMC64BIOSfilename", ""), 0);
  EXPECT_EQ(resource_assign_int("MMC64", 1), -1);
}

// The flashed BIOS goes back into the file a link names, which keeps its mode; the link
// stays.
TEST(Mmc64, BiosWriteBackKeepsModeAndFollowsLinks) {
  start_machine();
  const std::string bios = okra_test::scratch_path("bios.bin"), link = okra_test::scratch_path("bios.link");
  std::string contents = plain_bios();
  ASSERT_TRUE(okra_test::write_file(bios, contents));
  ASSERT_EQ(chmod(bios.c_str(), 0664), 0);
  ASSERT_EQ(symlink("bios.bin", link.c_str()), 0);
  ASSERT_EQ(resource_assign_int("MMC64_flashjumper", 1), 0);
  ASSERT_EQ(resource_assign_int("MMC64_bios_write", 1), 0);
  switch_on(link, "");
  c64mem_store_byte(kControl, 0x10);
  c64mem_store_byte(0x8001, 0xee);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  contents[1] = static_cast<char>(0xee);
  EXPECT_EQ(okra_test::read_file(bios), contents);
  struct stat st;
  ASSERT_EQ(stat(bios.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// Switched off in the middle of a block write and on again, the card starts idle: the rest
// of the frame goes to the command collector and nothing lands past the image's end.
TEST(Mmc64, SwitchingOnAgainStartsTheCardIdle) {
  const std::string card = card_bytes(4);
  std::string image;
  start_with_card(card, &image);
  command(0x58, 0x600);
  c64mem_store_byte(kSpi, 0xfe);
  for (int i = 0; i < 100; i++) c64mem_store_byte(kSpi, 0x33);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  ASSERT_EQ(resource_assign_int("MMC64", 1), 0);
  EXPECT_EQ(mmc64_card_state(), 0);
  for (int i = 0; i < 600; i++) c64mem_store_byte(kSpi, 0x44);
  ASSERT_EQ(resource_assign_int("MMC64", 0), 0);
  std::string expected = card;
  for (int i = 0; i < 100; i++) expected[0x600 + i] = 0x33;
  EXPECT_EQ(okra_test::read_file(image), expected);
}

// Options take effect in any order: the card switched on before its BIOS is named is on
// once the machine starts; switched on with no BIOS at all it stays off and says why, and
// the machine starts all the same.
TEST(Mmc64, OptionsApplyInAnyOrder) {
  const std::string bios = okra_test::scratch_path("order.bin");
  ASSERT_TRUE(okra_test::write_file(bios, plain_bios()));
  struct row { std::vector<std::string> words; int on; };
  const row rows[] = {
      {{"-mmc64", "-mmc64bios", bios}, 1},
      {{"-mmc64bios", bios, "-mmc64"}, 1},
      {{"-mmc64"}, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.words[0] + " " + (r.words.size() > 1 ? r.words[1] : ""));
    const pid_t pid = fork();
    if (pid == 0) {
      // Each start in a process of its own: the machine is global state.
      h::start_options = r.words;
      if (h::start(h::test_kernal_rom_dir(), "cbm80_kernal.prg") != 0) _exit(10);
      h::run_cycles(2000);
      if (mmc64_enabled() != r.on) _exit(11);
      if (r.on && c64mem_read_byte(0x8021) != static_cast<uint8_t>(0x21 >> 5)) _exit(12);
      if (!r.on && h::log_text().find("No MMC64 BIOS file given.") == std::string::npos) _exit(13);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}
