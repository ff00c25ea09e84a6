// CRT images: the header and packet checks of every hardware type, the generic images'
// classification, the socket boards, bad files refused with the machine as it was, and the
// Expert's RAM written as a CRT image.
#include "c64/cart/crt.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c64/cart/cart.hpp"
#include "support/cart_fixture.hpp"

namespace {

using namespace cart_fixture;

// Shared by the tests of this file that call parse. A parse leaves its bytes here for the next
// one, so a check on a byte that the new image doesn't supply needs the buffer cleared first.
std::vector<uint8_t> buffer(CART_IMAGE_BUFFER_SIZE);

// Hands over the length explicitly, because images are full of zero bytes and a C string would end
// at the first. The result is crt_parse's own: 0 for an accepted image, -1 for a refused one.
int parse(const std::string &bytes, crt_info_t *info) {
  return crt_parse(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), buffer.data(), info);
}

// Fills each packet with its own bank number, so one byte of the parsed buffer tells which bank
// landed there. The number is cut to a byte, so it stays distinct up to bank 255. With first = 64
// and n = 1 the image holds bank 64 alone.
std::string banks(int type, int n, int size, int load = 0x8000, int first = 0) {
  std::string s = crt_header(type);
  for (int b = first; b < first + n; b++) s += chip(b, load, fill(static_cast<uint8_t>(b), static_cast<size_t>(size)));
  return s;
}

struct bad_case_t {
  const char *name;
  std::string bytes;
};

TEST(CrtRead, BadFilesAreRefused) {
  const std::string one_8k = chip(0, 0x8000, fill(1));
  // Each row breaks one rule and keeps the rest plausible. The short header is 63 bytes, one less
  // than the 64 needed; the wrong magic differs in its sixteenth character; the cut packet keeps
  // its 16-byte header and 4000 bytes of its data.
  const std::vector<bad_case_t> cases = {
      {"empty", ""},
      {"short header", crt_header(0).substr(0, 63)},
      {"wrong magic", "C64 CARTRIDGE  X" + crt_header(0).substr(16) + one_8k},
      {"type 29", crt_header(29) + one_8k},
      {"type 65535", crt_header(0xffff) + one_8k},
      {"no packet", crt_header(0)},
      {"cut packet header", crt_header(0) + one_8k.substr(0, 10)},
      {"cut packet data", crt_header(0) + one_8k.substr(0, 16 + 4000)},
      {"generic at $9000", crt_header(0) + chip(0, 0x9000, fill(1))},
      {"generic ultimax not ending at $FFFF", crt_header(0) + chip(0, 0xe000, fill(1, 0x1000))},
      {"generic $8000 size $4100", crt_header(0) + chip(0, 0x8000, fill(1, 0x4100))},
      {"action replay 3 packets", banks(1, 3, 0x2000)},
      {"action replay bank 4", banks(1, 4, 0x2000, 0x8000, 1)},
      {"ocean bank 64", banks(5, 1, 0x2000, 0x8000, 64)},
      {"ocean load $C000", banks(5, 1, 0x2000, 0xc000)},
      {"westermann 8 KB", banks(11, 1, 0x2000)},
      {"magic formel 7 packets", banks(14, 7, 0x2000)},
      {"zaxxon $A000 bank 2", crt_header(18) + chip(0, 0x8000, fill(1)) + chip(0, 0xa000, fill(2)) +
                                  chip(2, 0xa000, fill(3))},
      {"super snapshot 5 size 8 KB", banks(20, 4, 0x2000)},
      {"dela ep64 bank 0", crt_header(24) + chip(0, 0x8000, fill(1)) + chip(0, 0x8000, fill(2))},
      {"dela ep64 bank 9", crt_header(24) + chip(0, 0x8000, fill(1)) + chip(9, 0x8000, fill(2))},
      {"dela ep64 mixed sizes", crt_header(24) + chip(0, 0x8000, fill(1)) + chip(1, 0x8000, fill(2)) +
                                    chip(1, 0x8000, fill(3, 0x8000))},
      {"dela ep7x8 bank 8", banks(25, 1, 0x2000, 0x8000, 8)},
      {"dela ep256 bank 33", banks(26, 1, 0x2000, 0x8000, 33)},
      {"rex ep256 socket 0", crt_header(27) + chip(0, 0x8000, fill(1)) + chip(0, 0x8000, fill(2))},
      {"rex ep256 socket 9", crt_header(27) + chip(0, 0x8000, fill(1)) + chip(9, 0x8000, fill(2))},
      {"rex ep256 beyond the board",
       [] {
         std::string s = crt_header(27) + chip(0, 0x8000, fill(1));
         // The sockets run 1 to 8 and then 1 again, so none is the 0 or 9 that the two rows above
         // have refused. What is too much is the data: nine times 32 KB on top of the 8 KB base
         // packet, 296 KB in all.
         for (int i = 0; i < 9; i++) s += chip(1 + (i % 8), 0x8000, fill(2, 0x8000));
         return s;
       }()},
      {"16-bit size $40FF", crt_header(3) + chip(0, 0x8000, fill(1, 0x40ff))},
  };
  for (const bad_case_t &c : cases) {
    SCOPED_TRACE(c.name);
    crt_info_t info;
    // The result alone is compared; what a refused parse leaves in info or in the buffer is not
    // part of this test.
    EXPECT_EQ(parse(c.bytes, &info), -1);
  }
}

TEST(CrtRead, GenericImagesAreClassifiedByTheirLoadAddresses) {
  crt_info_t info;
  ASSERT_EQ(parse(crt_header(0) + chip(0, 0x8000, fill(1)), &info), 0);
  EXPECT_EQ(info.active_type, CART_GENERIC_8KB);
  EXPECT_STREQ(info.claim.name, "Generic 8KB");
  ASSERT_EQ(parse(crt_header(0) + chip(0, 0x8000, fill(1, 0x4000)), &info), 0);
  EXPECT_EQ(info.active_type, CART_GENERIC_16KB);
  // One 16 KB packet spans both ROM windows, so ROMH is claimed without a second packet.
  EXPECT_EQ(info.claim.romh, 1);
  // One 4 KB packet at $F000: Ultimax with the data at offset $3000.
  buffer.assign(buffer.size(), 0);
  ASSERT_EQ(parse(crt_header(0) + chip(0, 0xf000, fill(7, 0x1000)), &info), 0);
  EXPECT_EQ(info.active_type, CART_GENERIC_ULTIMAX);
  // Ultimax keeps ROML at offset 0 and ROMH, seen at $E000, at 0x2000. Address $F000 is therefore
  // 0x2000 + 0x1000 = 0x3000.
  EXPECT_EQ(buffer[0x3000], 7);
  // The byte just below the packet must stay clear. The 16 KB image parsed before was full of 1s,
  // hence the clearing ahead of this parse.
  EXPECT_EQ(buffer[0x2fff], 0);
  EXPECT_EQ(info.claim.roml, 0);
  // 8 KB at $8000 and 8 KB at $E000: Ultimax with ROML claimed too.
  ASSERT_EQ(parse(crt_header(0) + chip(0, 0x8000, fill(1)) + chip(0, 0xe000, fill(2)), &info), 0);
  EXPECT_EQ(info.active_type, CART_GENERIC_ULTIMAX);
  EXPECT_EQ(info.claim.roml, 1);
  EXPECT_EQ(buffer[0x0000], 1);
  EXPECT_EQ(buffer[0x2000], 2);
}

TEST(CrtRead, HeaderLengthIsNotReadAndCountsAreExact) {
  crt_info_t info;
  // Neither value is the real 64. A parser that followed the field would look for the first packet
  // at byte 32 or 128 and miss it.
  for (uint32_t len : {32u, 128u}) {
    std::string s = crt_header(0, len) + chip(0, 0x8000, fill(1));
    EXPECT_EQ(parse(s, &info), 0) << len;
  }
  // Five packets of a four-packet type: the fifth is ignored.
  std::string five = banks(1, 4, 0x2000) + chip(0, 0x8000, fill(9));
  ASSERT_EQ(parse(five, &info), 0);
  // Bank 0 comes twice, first filled with 0 and then, as the fifth packet, with 9. The parse
  // before this one left a 1 here, so 0 shows that the first packet was stored and the fifth did
  // not replace it.
  EXPECT_EQ(buffer[0], 0);
  // Sixty-four 8 KB banks fill 512 KB.
  ASSERT_EQ(parse(banks(5, 64, 0x2000), &info), 0);
  // Bank 63 is the highest one accepted and starts at 0x7e000, the last 8 KB of the 512; bank 64
  // is among the refused files above.
  EXPECT_EQ(buffer[63 * 0x2000], 63);
  // One 16 KB Ross packet shows in both banks.
  ASSERT_EQ(parse(banks(23, 1, 0x4000), &info), 0);
  // The Ocean image just parsed had its bank 2 at 0x4000, filled with 2. The Ross packet is filled
  // with 0, and its copy belongs here.
  EXPECT_EQ(buffer[0x4000], 0);
  EXPECT_EQ(info.active_type, CART_ROSS);
}

TEST(CrtRead, RexEp256FillsItsSocketTable) {
  crt_info_t info;
  // The packet for bank 0 is the board's base ROM; the bank numbers of the later packets name
  // sockets, counted from 1. The table counts from 0, so socket 2 is sockets[1] and socket 5 is
  // sockets[4].
  std::string s = crt_header(27) + chip(0, 0x8000, fill(1)) + chip(2, 0x8000, fill(2, 0x4000)) +
                  chip(5, 0x8000, fill(3, 0x8000));
  ASSERT_EQ(parse(s, &info), 0);
  EXPECT_EQ(info.sockets[1].size, 0x4000);
  EXPECT_EQ(info.sockets[1].first_bank, 0);
  EXPECT_EQ(info.sockets[4].size, 0x8000);
  // First banks are counted in 8 KB steps after the base ROM and follow the packets without gaps:
  // socket 2 holds 16 KB, banks 0 and 1, so socket 5 begins at bank 2.
  EXPECT_EQ(info.sockets[4].first_bank, 2);
  // Socket 1 got no packet; an empty socket is marked by bank 31.
  EXPECT_EQ(info.sockets[0].first_bank, 31);
  EXPECT_EQ(buffer[0x2000], 2);
  // 0x2000 for the base ROM plus 2 banks of 0x2000 gives 0x6000. The 32 KB there end at 0xe000,
  // and from that point the buffer reads $FF.
  EXPECT_EQ(buffer[0x6000], 3);
  EXPECT_EQ(buffer[0xe000], 0xff);
}

// A bad image, of the same type or another, leaves the attached cartridge running.
TEST(CrtAttach, BadImageLeavesTheMachineAsItWas) {
  start_machine();
  const std::string good = okra_test::scratch_path("good.crt");
  ASSERT_TRUE(okra_test::write_file(good, crt_header(0) + chip(0, 0x8000, fill(0x42))));
  ASSERT_EQ(cart_load_image(0, good.c_str()), 0);
  c64_harness::run_cycles(100000);
  const std::vector<std::string> bad = {
      crt_header(0) + chip(0, 0x8000, fill(1)).substr(0, 100),  // same type, cut short
      crt_header(1) + chip(0, 0x8000, fill(1)),                  // another type, too few packets
      crt_header(29),
      "not a cartridge",
  };
  // The good image is attached once, before the loop, so damage done by one refusal would also
  // show in the rounds after it.
  for (size_t i = 0; i < bad.size(); i++) {
    SCOPED_TRACE(i);
    const std::string path = okra_test::scratch_path("bad" + std::to_string(i) + ".crt");
    ASSERT_TRUE(okra_test::write_file(path, bad[i]));
    EXPECT_EQ(cart_load_image(0, path.c_str()), -1);
    EXPECT_EQ(cart_type, CART_GENERIC_8KB);
    EXPECT_STREQ(cart_image_name(), good.c_str());
    // The good image is filled with 0x42 and the bad ones that carry data with 1, so this byte
    // tells whose ROM the CPU sees. The type, the name and the ROML owner are kept apart from it
    // and are checked on their own.
    EXPECT_EQ(c64mem_read_byte(0x8100), 0x42);
    EXPECT_STREQ(romlines_roml_owner(), "Generic 8KB");
  }
  EXPECT_EQ(cart_load_image(0, okra_test::scratch_path("missing.crt").c_str()), -1);
  EXPECT_EQ(cart_type, CART_GENERIC_8KB);
}

// A refused image says why in one line, above all a hardware type that is not emulated
// (type 36 is what a real cartridge file carried); an image that attaches is logged with
// its type and the name in its header.
TEST(CrtAttach, RefusalsSayWhyAndAttachedImagesAreLogged) {
  start_machine();
  // What each attach adds to the log.
  size_t logged = 0;
  // Returns the log text since the previous call and moves the mark to the end, so each call also
  // discards what it returns. It relies on a log that only grows: a mark beyond the end would make
  // substr throw.
  auto added = [&logged] {
    const std::string text = c64_harness::log_text();
    const std::string tail = text.substr(logged);
    logged = text.size();
    return tail;
  };
  const std::string dir = okra_test::scratch_dir();
  struct Row {
    const char *file;
    std::string bytes;  // empty: no file at all
    std::string line;   // %s is the file's path
  } rows[] = {
      {"t36.crt", crt_header(36) + chip(0, 0x8000, fill(1)),
       "CRT image `%s' is of cartridge hardware type 36, which is not supported (types 0 to 28 are)."},
      {"t65535.crt", crt_header(0xffff),
       "CRT image `%s' is of cartridge hardware type 65535, which is not supported (types 0 to 28 are)."},
      {"short.crt", crt_header(1) + chip(0, 0x8000, fill(1)),
       "CRT image `%s' of hardware type 1 (Action Replay) is damaged: its chips do not fit the type."},
      {"cut.crt", crt_header(0) + chip(0, 0x8000, fill(1)).substr(0, 100),
       "CRT image `%s' of hardware type 0 (generic) is damaged: its chips do not fit the type."},
      {"text.crt", "not a cartridge", "`%s' is not a CRT image."},
      {"missing.crt", "", "Cannot read CRT image `%s'."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.file);
    const std::string path = dir + "/" + row.file;
    if (!row.bytes.empty()) {
      ASSERT_TRUE(okra_test::write_file(path, row.bytes));
    }
    // Drops whatever was logged before this row, so that the next call returns the lines of this
    // attach alone.
    added();
    EXPECT_EQ(cart_load_image(CART_CRT, path.c_str()), -1);
    std::string expected = row.line;
    // Needs a %s in every row: without one, find gives npos and replace throws.
    expected.replace(expected.find("%s"), 2, path);
    // Compares the whole addition, so a second message for the same refusal fails as well.
    EXPECT_EQ(added(), expected + "\n");
  }

  const std::string good = dir + "/good.crt";
  ASSERT_TRUE(okra_test::write_file(good, crt_header(0) + chip(0, 0x8000, fill(0x42))));
  added();
  ASSERT_EQ(cart_load_image(CART_CRT, good.c_str()), 0);
  EXPECT_EQ(added(), "Cartridge: attached CRT image `" + good + "', hardware type 0 (Generic 8KB), named \"OKRA TEST\".\n");
  const std::string raw = dir + "/raw.bin";
  ASSERT_TRUE(okra_test::write_file(raw, fill(7, 0x4000)));
  ASSERT_EQ(cart_load_image(CART_GENERIC_16KB, raw.c_str()), 0);
  EXPECT_EQ(added(), "Cartridge: attached Generic 16KB image `" + raw + "'.\n");
}

// The Expert's RAM as a CRT image: 8272 bytes, read back with the switch at "on".
TEST(CrtWrite, ExpertImageRoundTrip) {
  start_machine();
  ASSERT_EQ(cart_load_image(CART_EXPERT, nullptr), 0);
  int mode = -1;
  ASSERT_EQ(resource_read_int("CartridgeMode", &mode), 0);
  EXPECT_EQ(mode, 1);
  // A pattern that differs from byte to byte, modulo 256; byte 5 is 5 * 7 = 35, the value looked
  // for in the file and again after reloading.
  for (int i = 0; i < 0x2000; i++) cart_roml_image[i] = static_cast<uint8_t>(i * 7);
  const std::string path = okra_test::scratch_path("expert.crt");
  ASSERT_EQ(cart_write_image(path.c_str()), 0);
  const std::string bytes = okra_test::read_file(path);
  // 64 bytes of header, 16 of packet header and 8192 of RAM.
  ASSERT_EQ(bytes.size(), 8272u);
  // The explicit length keeps the zero bytes, at the first of which the string would otherwise
  // end. The fields are big-endian: header length 0x40, version 1.0, hardware type 6, then the
  // EXROM and GAME bytes, both 1.
  std::string expected = "C64 CARTRIDGE   " + std::string("\0\0\0\x40\x01\x00\x00\x06\x01\x01", 10) +
                         std::string(6, '\0');
  std::string name = "Expert Cartridge";
  name.resize(32, '\0');
  // The packet length 0x2010 counts its own 16-byte header as well as the 0x2000 of data; the last
  // two fields are the load address $8000 and the size $2000.
  expected += name + std::string("CHIP\0\0\x20\x10\0\x02\0\0\x80\0\x20\0", 16);
  EXPECT_EQ(bytes.substr(0, 80), expected);
  EXPECT_EQ(static_cast<uint8_t>(bytes[80 + 5]), 35);
  cart_unload_image();
  // Wipes the RAM, so that the 35 found after the reload must come from the file.
  for (int i = 0; i < 0x2000; i++) cart_roml_image[i] = 0;
  ASSERT_EQ(cart_load_image(CART_CRT, path.c_str()), 0);
  EXPECT_EQ(cart_type, CART_EXPERT);
  ASSERT_EQ(resource_read_int("CartridgeMode", &mode), 0);
  // Attaching without a file gave mode 1; attaching from the CRT image gives 2.
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(cart_roml_image[5], 35);
  // Only the Expert is written; a path that cannot be created is an error.
  EXPECT_EQ(cart_write_image("/nonexistent-dir/x.crt"), -1);
  cart_unload_image();
  EXPECT_EQ(cart_write_image(path.c_str()), -1);
}

}  // namespace
