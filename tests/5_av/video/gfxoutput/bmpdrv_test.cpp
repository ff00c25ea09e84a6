// The BMP writer: header fields byte by byte, 1/4/8 bits per pixel, row padding, and
// the pixels as bmptopnm decodes them.
#include "video/gfxoutput/bmpdrv.hpp"

#include <gtest/gtest.h>

#include "base/util.hpp"
#include "shot_support.hpp"
#include "support/test_support.hpp"

namespace {

// Both readers need an offset inside the file, so the tests check its size before using them.
uint32_t le32(const std::string &s, size_t off) { return le32_load(reinterpret_cast<const uint8_t *>(s.data() + off)); }
uint16_t le16(const std::string &s, size_t off) { return le16_load(reinterpret_cast<const uint8_t *>(s.data() + off)); }

TEST(BmpWriter, HeaderAndPixelsAtEachDepth) {
  // row_bytes is the packed row rounded up to four bytes: 13 pixels of 4 bits are 52 bits, thus 7
  // bytes, stored as 8.
  struct Case {
    unsigned int width, height, colours, bpp, row_bytes;
  };
  const Case cases[] = {
      {384, 5, 16, 4, 192},  // a VIC-II line: 4 bits, 192 bytes
      {388, 3, 16, 4, 196},  // 194 bytes padded to 196
      {384, 4, 2, 1, 48},    // two colours: 1 bit
      {37, 6, 200, 8, 40},   // 8 bits, 37 padded to 40
      {13, 2, 3, 4, 8},      // 7 bytes padded to 8
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.colours << " colours");
    shot_test::Picture pic(c.width, c.height, c.colours);
    // Every case writes the same name, so each save must replace the longer or shorter file before
    // it; the writer adds the extension.
    const std::string base = okra_test::scratch_dir() + "/shot";
    ASSERT_EQ(gfxoutput_bmp_save(&pic.shot, base.c_str()), 0);
    const std::string file = okra_test::read_file(base + ".bmp");
    // 14 bytes of file header and 40 of info header, then four bytes per colour: with 16 colours
    // the pixels begin at 118, and the first case is 118 + 192 * 5 = 1078 bytes long.
    const uint32_t pixels_at = 54 + 4 * c.colours;
    ASSERT_EQ(file.size(), pixels_at + c.row_bytes * c.height);
    EXPECT_EQ(file.substr(0, 2), "BM");
    EXPECT_EQ(le32(file, 2), file.size());
    EXPECT_EQ(le32(file, 6), 0u);
    EXPECT_EQ(le32(file, 10), pixels_at);
    EXPECT_EQ(le32(file, 14), 40u);
    EXPECT_EQ(le32(file, 18), c.width);
    // A positive height means that rows are stored from the bottom up.
    EXPECT_EQ(le32(file, 22), c.height);
    EXPECT_EQ(le16(file, 26), 1);
    EXPECT_EQ(le16(file, 28), c.bpp);
    EXPECT_EQ(le32(file, 30), 0u);
    // 3937 pixels per metre correspond to 100 dots per inch.
    EXPECT_EQ(le32(file, 38), 3937u);
    EXPECT_EQ(le32(file, 42), 3937u);
    EXPECT_EQ(le32(file, 46), c.colours);
    EXPECT_EQ(le32(file, 50), c.colours);
    // A palette entry is stored as blue, green, red and a zero byte, so blue is at 54 and red at
    // 56.
    EXPECT_EQ(static_cast<uint8_t>(file[54]), pic.palette->entries[0].blue);
    EXPECT_EQ(static_cast<uint8_t>(file[56]), pic.palette->entries[0].red);
    // Padding bytes are zero.
    for (unsigned int y = 0; y < c.height; y++)
      for (unsigned int b = (c.width * c.bpp + 7) / 8; b < c.row_bytes; b++)
        ASSERT_EQ(file[pixels_at + y * c.row_bytes + b], 0);
    if (c.colours == 2) {
      // bmptopnm makes black-and-white of a 1-bit file; the palette is then what the
      // bits select, so check the bits: the first picture row is stored last.
      for (unsigned int x = 0; x < c.width; x++) {
        // The leftmost pixel is the highest bit: x = 10 lies in byte 1, bit 5.
        uint8_t byte = static_cast<uint8_t>(file[pixels_at + (c.height - 1) * c.row_bytes + x / 8]);
        ASSERT_EQ((byte >> (7 - x % 8)) & 1, pic.at(x, 0) ? 1 : 0);
      }
      shot_test::Decoded d = shot_test::decode("bmptopnm", base + ".bmp");
      EXPECT_EQ(d.width, c.width);
      EXPECT_EQ(d.height, c.height);
    } else {
      shot_test::expect_pixels(shot_test::decode("bmptopnm", base + ".bmp"), pic);
    }
  }
}

TEST(BmpWriter, PrinterStyleRecordGivesOneBitRows) {
  // What the printer hands over: a two-colour palette and its own line conversion.
  const char *names[] = {"Black", "White"};
  palette_t *p = palette_create(2, names);
  palette_set_entry(p, 1, 255, 255, 255, 0);
  screenshot_t s = {};
  s.palette = p;
  s.width = 384;
  s.height = 3;
  s.dpi_x = s.dpi_y = 100;
  // Writes one palette index per byte, 1 where column plus line divides by three. The pattern
  // shifts with each line, so swapped rows would show.
  s.convert_line = [](screenshot_t *, uint8_t *data, int line, int) {
    for (int i = 0; i < 384; i++) data[i] = static_cast<uint8_t>((i + line) % 3 == 0);
  };
  const std::string base = okra_test::scratch_dir() + "/page";
  // Drives the writer step by step instead of through gfxoutput_bmp_save. The write call takes no
  // line number; the writer counts the lines itself and refuses one beyond the height.
  ASSERT_EQ(gfxoutput_bmp_open(&s, base.c_str()), 0);
  for (int i = 0; i < 3; i++) ASSERT_EQ(gfxoutput_bmp_write(&s), 0);
  EXPECT_EQ(gfxoutput_bmp_write(&s), -1);  // past the last line
  ASSERT_EQ(gfxoutput_bmp_close(&s), 0);
  const std::string file = okra_test::read_file(base + ".bmp");
  // Headers, two palette entries of four bytes, and three rows of 384 / 8 = 48 bytes, which need
  // no padding.
  EXPECT_EQ(file.size(), 54u + 8u + 48u * 3u);
  shot_test::Decoded d = shot_test::decode("bmptopnm", base + ".bmp");
  ASSERT_EQ(d.width, 384u);
  ASSERT_EQ(d.height, 3u);
  for (unsigned int y = 0; y < 3; y++)
    for (unsigned int x = 0; x < 384; x++) ASSERT_EQ(d.pixels[y * 384 + x].r, (x + y) % 3 == 0 ? 255 : 0);
  palette_free(p);
}

TEST(BmpWriter, ExtensionAndTooManyColours) {
  shot_test::Picture pic(8, 2, 16);
  const std::string dir = okra_test::scratch_dir();
  // An extension in capitals counts as present, so no second one is added.
  ASSERT_EQ(gfxoutput_bmp_save(&pic.shot, (dir + "/UPPER.BMP").c_str()), 0);
  EXPECT_TRUE(okra_test::file_exists(dir + "/UPPER.BMP"));
  EXPECT_FALSE(okra_test::file_exists(dir + "/UPPER.BMP.bmp"));
  // One colour more than an 8-bit index can select; the save must fail without leaving a file.
  palette_t *big = palette_create(257, nullptr);
  pic.shot.palette = big;
  EXPECT_EQ(gfxoutput_bmp_save(&pic.shot, (dir + "/big").c_str()), -1);
  EXPECT_FALSE(okra_test::file_exists(dir + "/big.bmp"));
  // The test made this palette apart from the picture's own, so it frees it here.
  palette_free(big);
}

}  // namespace
