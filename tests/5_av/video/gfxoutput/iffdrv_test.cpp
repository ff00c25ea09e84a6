// The IFF ILBM writer: chunk layout, eight bit planes per line, and the pixels as
// ilbmtoppm decodes them.
#include "video/gfxoutput/iffdrv.hpp"

#include <gtest/gtest.h>

#include "shot_support.hpp"
#include "support/test_support.hpp"

namespace {

// Saves synthetic pictures through the IFF writer and checks the file at fixed byte offsets, which
// hold because the chunks ahead of the pixel data have constant sizes. The two big-endian readers
// turn header fields into numbers for those checks. Netpbm then decodes the same file, so the
// pixels are also judged by an independent reader.
uint32_t be32(const std::string &s, size_t o) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data() + o);
  // The top byte is widened to unsigned before the shift; as a plain int, a value of 0x80 or more
  // would reach the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const std::string &s, size_t o) {
  const auto *p = reinterpret_cast<const uint8_t *>(s.data() + o);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

TEST(IffWriter, ChunksPlanesAndDecodedPixels) {
  struct Case {
    unsigned int width, height, colours, row_bytes;
  };
  // Each plane row is padded to an even byte count: 37 pixels need 5 bytes but take 6, while 384
  // pixels fill 48 exactly.
  const Case cases[] = {{384, 4, 16, 48}, {37, 5, 256, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.width);
    shot_test::Picture pic(c.width, c.height, c.colours);
    const std::string base = okra_test::scratch_dir() + "/shot";
    ASSERT_EQ(gfxoutput_iff_save(&pic.shot, base.c_str()), 0);
    const std::string f = okra_test::read_file(base + ".iff");
    const uint32_t body = 8 * c.row_bytes * c.height;
    // 12 bytes of FORM header and type, 28 of BMHD, 776 of CMAP, 12 of CAMG and the 8-byte BODY
    // header make 836; the FORM length leaves out its own first 8.
    ASSERT_EQ(f.size(), 836u + body);
    EXPECT_EQ(f.substr(0, 4), "FORM");
    EXPECT_EQ(be32(f, 4), 828u + body);
    EXPECT_EQ(f.substr(8, 8), "ILBMBMHD");
    EXPECT_EQ(be32(f, 16), 20u);
    EXPECT_EQ(be16(f, 20), c.width);
    EXPECT_EQ(be16(f, 22), c.height);
    EXPECT_EQ(static_cast<uint8_t>(f[28]), 8);
    EXPECT_EQ(be16(f, 36), c.width);
    EXPECT_EQ(be16(f, 38), c.height);
    EXPECT_EQ(f.substr(40, 4), "CMAP");
    EXPECT_EQ(be32(f, 44), 768u);
    EXPECT_EQ(static_cast<uint8_t>(f[48 + 3 * 2 + 1]), pic.palette->entries[2].green);
    EXPECT_EQ(f.substr(816, 4), "CAMG");
    EXPECT_EQ(f.substr(828, 4), "BODY");
    EXPECT_EQ(be32(f, 832), body);
    // Plane 0 of line 0 holds bit 0 of every index, pixel 0 in bit 7.
    for (unsigned int x = 0; x < c.width; x++) {
      uint8_t byte = static_cast<uint8_t>(f[836 + x / 8]);
      ASSERT_EQ((byte >> (7 - x % 8)) & 1, pic.at(x, 0) & 1);
    }
    shot_test::expect_pixels(shot_test::decode("ilbmtoppm", base + ".iff"), pic);
  }
}

}  // namespace
