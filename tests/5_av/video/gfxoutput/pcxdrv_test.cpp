// The PCX writer: header, per-line run-length coding, the palette block, and the pixels
// as pcxtoppm decodes them.
#include "video/gfxoutput/pcxdrv.hpp"

#include <gtest/gtest.h>

#include "base/util.hpp"
#include "shot_support.hpp"
#include "support/test_support.hpp"

namespace {

// Checks PCX output in two ways: the exact run-length bytes of one-line pictures, and the header,
// palette block and decoded pixels of whole ones. For the first, a line of indices is saved, read
// back and stripped of its 128-byte header and 769-byte palette block, leaving just the coded data
// to compare with a literal byte list.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

// The coded bytes of a one-line picture.
std::string coded_line(const std::vector<uint8_t> &line) {
  shot_test::Picture pic(static_cast<unsigned int>(line.size()), 1, 256);
  for (size_t i = 0; i < line.size(); i++) pic.at(static_cast<unsigned int>(i), 0) = line[i];
  const std::string base = okra_test::scratch_dir() + "/line";
  // The non-fatal check is needed here, since ASSERT macros only work in functions returning void.
  EXPECT_EQ(gfxoutput_pcx_save(&pic.shot, base.c_str()), 0);
  std::string file = okra_test::read_file(base + ".pcx");
  // Without this guard the length below would wrap around for a short file; the empty result makes
  // the caller's comparison fail instead.
  if (file.size() < 128 + 769) return "";
  return file.substr(128, file.size() - 128 - 769);
}

TEST(PcxWriter, RunLengthCoding) {
  // A count byte is 0xc0 plus the run length, at most 63, so 130 pixels split into 63 + 63 + 4.
  EXPECT_EQ(coded_line(std::vector<uint8_t>(130, 5)), bytes({0xff, 5, 0xff, 5, 0xc4, 5}));
  // A value with both top bits set would read as a count, so even a single pixel needs the prefix
  // 0xc1; 0x20 below can stand alone.
  EXPECT_EQ(coded_line({0xc5}), bytes({0xc1, 0xc5}));
  EXPECT_EQ(coded_line({0x20}), bytes({0x20}));
  // A run of exactly 63 ends with no pending count; the next value starts afresh.
  std::vector<uint8_t> l(63, 7);
  l.push_back(8);
  EXPECT_EQ(coded_line(l), bytes({0xff, 7, 8}));
  EXPECT_EQ(coded_line({1, 1, 0xc0, 2}), bytes({0xc2, 1, 0xc1, 0xc0, 2}));
}

TEST(PcxWriter, HeaderPaletteAndDecodedPixels) {
  shot_test::Picture pic(384, 7, 256);
  const std::string base = okra_test::scratch_dir() + "/shot";
  ASSERT_EQ(gfxoutput_pcx_save(&pic.shot, base.c_str()), 0);
  const std::string file = okra_test::read_file(base + ".pcx");
  ASSERT_GT(file.size(), 128u + 769u);
  auto u8 = [&](size_t o) { return static_cast<uint8_t>(file[o]); };
  auto w16 = [&](size_t o) { return le16_load(reinterpret_cast<const uint8_t *>(file.data() + o)); };
  EXPECT_EQ(u8(0), 0x0a);
  EXPECT_EQ(u8(1), 5);
  EXPECT_EQ(u8(2), 1);
  EXPECT_EQ(u8(3), 8);
  EXPECT_EQ(w16(4), 0);
  // The header stores the last column and row, not the size: 384 x 7 gives 383 and 6.
  EXPECT_EQ(w16(8), 383);
  EXPECT_EQ(w16(10), 6);
  EXPECT_EQ(w16(12), 100);
  EXPECT_EQ(w16(14), 100);
  EXPECT_EQ(u8(65), 1);
  EXPECT_EQ(w16(66), 384);
  // The palette is found from the end of the file because the coded data before it varies in
  // length: one marker byte, then 256 RGB triples.
  const size_t pal = file.size() - 769;
  EXPECT_EQ(u8(pal), 0x0c);
  EXPECT_EQ(u8(pal + 1 + 3 * 9), pic.palette->entries[9].red);
  EXPECT_EQ(u8(pal + 3 + 3 * 255), pic.palette->entries[255].blue);
  shot_test::expect_pixels(shot_test::decode("pcxtoppm", base + ".pcx"), pic);

  // Sixteen colours: the palette block is padded with zeros.
  shot_test::Picture small(20, 3, 16);
  ASSERT_EQ(gfxoutput_pcx_save(&small.shot, (base + "16").c_str()), 0);
  const std::string f16 = okra_test::read_file(base + "16.pcx");
  // These bytes are entry 255, far beyond the 16 colours in use.
  EXPECT_EQ(f16.substr(f16.size() - 3), std::string(3, '\0'));
  shot_test::expect_pixels(shot_test::decode("pcxtoppm", base + "16.pcx"), small);
}

}  // namespace
