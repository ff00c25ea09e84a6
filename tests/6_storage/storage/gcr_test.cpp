/*
 * Checks the GCR codec and the search for sectors on a track held as a ring of bytes. The tests
 * work upwards: four-byte groups first, then one encoded sector, then whole tracks on which
 * headers, syncs and data blocks are looked up, and last a sector stored in place. Plain blocks
 * come from data_block, are encoded by gcr_encode_sector and laid on a track modulo its length, so
 * a sector may run over the end. Results are then compared with the same block built again from
 * its seed.
 */
#include "storage/gcr.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

TEST(Gcr, GroupCodeVectorsAndRoundTrip) {
  // Each nibble becomes five bits, high nibble first. In the first row 0x08 gives 01010 for 0 and
  // 01001 for 8, and with the 01010 of the next nibble the output starts 0x52, 0x5.
  struct row_t {
    uint8_t in[4], out[5];
  } rows[] = {
      {{0x08, 0x00, 0x01, 0x12}, {0x52, 0x54, 0xA5, 0x2D, 0x72}},
      {{0x00, 0x00, 0x00, 0x00}, {0x52, 0x94, 0xA5, 0x29, 0x4A}},
      {{0xFF, 0xFF, 0xFF, 0xFF}, {0xAD, 0x6B, 0x5A, 0xD6, 0xB5}},
  };
  for (const auto &r : rows) {
    uint8_t gcr[5], back[4];
    gcr_encode_4to5(r.in, gcr);
    EXPECT_EQ(std::memcmp(gcr, r.out, 5), 0);
    gcr_decode_5to4(gcr, back);
    EXPECT_EQ(std::memcmp(back, r.in, 4), 0);
  }
  // Every byte in every position, and a random sample of whole groups.
  for (unsigned int pos = 0; pos < 4; pos++)
    for (unsigned int b = 0; b < 256; b++) {
      uint8_t in[4] = {0x5A, 0xC3, 0x0F, 0x91}, gcr[5], back[4];
      // The five-bit codes straddle the output bytes differently at each position, so every
      // position is tried with all 256 values beside fixed neighbours.
      in[pos] = static_cast<uint8_t>(b);
      gcr_encode_4to5(in, gcr);
      gcr_decode_5to4(gcr, back);
      ASSERT_EQ(std::memcmp(back, in, 4), 0) << pos << " " << b;
      // GCR never holds more than two zero bits in a row within a group.
      uint64_t v = 0;
      // The group is 40 bits, hence the 64-bit value. It has 38 windows of three bits, at shifts 0
      // to 37, and none may be zero.
      for (int i = 0; i < 5; i++) v = (v << 8) | gcr[i];
      for (int bit = 0; bit < 38; bit++) ASSERT_NE((v >> bit) & 7, 0u);
    }
  // The fixed seed gives the same groups on every run, so a failure can be repeated.
  std::mt19937 rng(22);
  for (int n = 0; n < 100000; n++) {
    uint32_t x = rng();
    uint8_t in[4] = {uint8_t(x), uint8_t(x >> 8), uint8_t(x >> 16), uint8_t(x >> 24)}, gcr[5], back[4];
    gcr_encode_4to5(in, gcr);
    gcr_decode_5to4(gcr, back);
    ASSERT_EQ(std::memcmp(back, in, 4), 0);
  }
  // The 16 five-bit values that are no code decode to nibble 0.
  uint8_t junk[5] = {0, 0, 0, 0, 0}, out[4];
  gcr_decode_5to4(junk, out);
  EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);
}

// Builds the 260 plain bytes of a data block: ID 7, 256 data bytes, their XOR and two zeros. That
// is 65 groups of four, or 325 bytes once encoded. The seed shifts the data, so blocks with
// different seeds can be told apart.
void data_block(uint8_t *block, uint8_t seed) {
  block[0] = 0x07;
  uint8_t sum = 0;
  for (int i = 0; i < 256; i++) {
    block[1 + i] = static_cast<uint8_t>(seed + i * 3);
    sum ^= block[1 + i];
  }
  block[257] = sum;
  block[258] = 0;
  block[259] = 0;
}

// Reads straight on without wrapping, so the groups must lie in one piece; out needs four bytes
// for each group.
void decode(const uint8_t *gcr, unsigned int groups, uint8_t *out) {
  for (unsigned int g = 0; g < groups; g++) gcr_decode_5to4(gcr + 5 * g, out + 4 * g);
}

TEST(Gcr, EncodedSectorLayout) {
  uint8_t block[260], sector[GCR_SECTOR_SIZE];
  data_block(block, 9);
  // The layout is 5 sync bytes, 10 of header, 9 of gap, 5 of sync, 325 of data and 6 of gap, 360
  // in all. The header therefore decodes from offset 5 and the data from offset 29.
  gcr_encode_sector(block, sector, 18, 3, 0x41, 0x42, 0);
  for (int i = 0; i < 5; i++) EXPECT_EQ(sector[i], 0xFF);
  uint8_t header[8];
  decode(sector + 5, 2, header);
  // Sector comes before track and the second ID byte before the first, the reverse of the argument
  // order.
  const uint8_t expect[8] = {0x08, static_cast<uint8_t>(18 ^ 3 ^ 0x41 ^ 0x42), 3, 18, 0x42, 0x41, 0x0F, 0x0F};
  EXPECT_EQ(std::memcmp(header, expect, 8), 0);
  for (int i = 15; i < 24; i++) EXPECT_EQ(sector[i], 0x55);
  for (int i = 24; i < 29; i++) EXPECT_EQ(sector[i], 0xFF);
  uint8_t data[260];
  decode(sector + 29, 65, data);
  EXPECT_EQ(std::memcmp(data, block, 260), 0);
  for (int i = 354; i < 360; i++) EXPECT_EQ(sector[i], 0x55);
}

TEST(Gcr, ErrorCodesSpoilTheHeader) {
  // Code 20 changes the header's ID byte and 27 inverts its checksum. Code 29 inverts the first
  // disk ID byte, 0x41 to 0xBE, with a checksum that matches the changed ID. Code 22 leaves these
  // header fields as they are.
  struct row_t {
    unsigned int code;
    uint8_t id, checksum, id1;
  } rows[] = {
      {20, 0xFF, 1 ^ 2 ^ 0x41 ^ 0x42, 0x41},
      {27, 0x08, static_cast<uint8_t>(~(1 ^ 2 ^ 0x41 ^ 0x42)), 0x41},
      {29, 0x08, static_cast<uint8_t>(1 ^ 2 ^ 0xBE ^ 0x42), 0xBE},
      {22, 0x08, 1 ^ 2 ^ 0x41 ^ 0x42, 0x41},
  };
  uint8_t block[260], sector[GCR_SECTOR_SIZE], header[8];
  data_block(block, 0);
  for (const auto &r : rows) {
    SCOPED_TRACE(r.code);
    gcr_encode_sector(block, sector, 1, 2, 0x41, 0x42, r.code);
    decode(sector + 5, 2, header);
    EXPECT_EQ(header[0], r.id);
    EXPECT_EQ(header[1], r.checksum);
    EXPECT_EQ(header[5], r.id1);
  }
}

// A track of `sectors` encoded sectors from `start` on (wrapping), 0x55 elsewhere.
std::vector<uint8_t> make_track(unsigned int length, unsigned int track, unsigned int sectors, unsigned int start) {
  std::vector<uint8_t> t(length, 0x55);
  uint8_t block[260], sector[GCR_SECTOR_SIZE];
  for (unsigned int s = 0; s < sectors; s++) {
    data_block(block, static_cast<uint8_t>(s));
    gcr_encode_sector(block, sector, track, s, 0x30, 0x31, 0);
    // The modulo carries a sector over the end of the track; the sectors together must be shorter
    // than length, or the last would overwrite the first.
    for (unsigned int i = 0; i < GCR_SECTOR_SIZE; i++) t[(start + s * GCR_SECTOR_SIZE + i) % length] = sector[i];
  }
  return t;
}

TEST(Gcr, SectorsFoundWhereverTheyLieOnTheRing) {
  // Headers and data blocks that wrap over the end of the track at every offset near it.
  for (unsigned int start : {0u, 7000u, 7200u - 4u, 7200u - 7u, 7200u - 40u, 7200u - 300u, 7200u - 359u}) {
    SCOPED_TRACE(start);
    auto t = make_track(7200, 5, 19, start);
    for (unsigned int s = 0; s < 19; s++) {
      uint8_t out[256], block[260];
      ASSERT_EQ(gcr_fetch_sector(t.data(), 7200, out, 5, s), 0) << s;
      data_block(block, static_cast<uint8_t>(s));
      EXPECT_EQ(std::memcmp(out, block + 1, 256), 0) << s;
    }
    uint8_t out[256];
    // Sectors 0 to 18 are on the track, so 19 is missing, and no header names track 6.
    EXPECT_EQ(gcr_fetch_sector(t.data(), 7200, out, 5, 19), -1);
    EXPECT_EQ(gcr_fetch_sector(t.data(), 7200, out, 6, 0), -1);
  }
  // A header that starts in the last 4 bytes of the track.
  std::vector<uint8_t> t(6250, 0x55);
  uint8_t block[260], sector[GCR_SECTOR_SIZE];
  data_block(block, 1);
  gcr_encode_sector(block, sector, 1, 0, 0, 0, 0);
  for (unsigned int i = 0; i < GCR_SECTOR_SIZE; i++) t[(6250 - 8 + i) % 6250] = sector[i];
  // The sync takes 5 of the last 8 bytes, which leaves three header bytes before the seam.
  EXPECT_EQ(t[6250 - 3], sector[5]);
  EXPECT_NE(gcr_find_header(1, 0, t.data(), 6250), nullptr);
}

TEST(Gcr, SearchesEndOnTracksWithoutHeadersOrSyncs) {
  // All 0xFF is one sync that never ends, and all 0x55 has none; a search without a bound would
  // circle for ever on either.
  std::vector<uint8_t> t(7928, 0xFF);
  uint8_t out[256];
  EXPECT_EQ(gcr_find_header(1, 0, t.data(), 7928), nullptr);
  EXPECT_EQ(gcr_fetch_sector(t.data(), 7928, out, 1, 0), -1);
  std::fill(t.begin(), t.end(), 0x55);
  EXPECT_EQ(gcr_find_header(1, 0, t.data(), 7928), nullptr);
  EXPECT_EQ(gcr_find_sync(t.data(), t.data(), 7928), nullptr);
  EXPECT_EQ(gcr_find_header(1, 0, t.data(), 0), nullptr);
  // A sync within 500 bytes, counting over the end of the track.
  t[100] = 0xFF;
  // From 7700 the sync ends after 228 + 101 = 329 bytes and the result points just behind it. From
  // 7500 it starts 528 bytes on, beyond the limit.
  EXPECT_EQ(gcr_find_sync(t.data() + 7700, t.data(), 7928), t.data() + 101);
  EXPECT_EQ(gcr_find_sync(t.data() + 7500, t.data(), 7928), nullptr);
}

TEST(Gcr, HeaderTakenWhateverItsIdOrChecksum) {
  for (unsigned int code : {27u, 29u}) {
    std::vector<uint8_t> t(6250, 0x55);
    uint8_t block[260], sector[GCR_SECTOR_SIZE], out[256];
    data_block(block, 4);
    gcr_encode_sector(block, sector, 3, 7, 0x12, 0x34, code);
    std::memcpy(t.data() + 100, sector, GCR_SECTOR_SIZE);
    EXPECT_EQ(gcr_fetch_sector(t.data(), 6250, out, 3, 7), 0) << code;
  }
}

TEST(Gcr, StoreMakesTheBlockIdSevenAndLeavesTheRestOfTheTrack) {
  auto t = make_track(6250, 20, 17, 6000);
  uint8_t block[260], sector[GCR_SECTOR_SIZE], out[256];
  // Sector 2 gets a data block ID of 8: unreadable.
  data_block(block, 2);
  block[0] = 0x08;
  gcr_encode_sector(block, sector, 20, 2, 0x30, 0x31, 0);
  for (unsigned int i = 0; i < GCR_SECTOR_SIZE; i++) t[(6000 + 2 * GCR_SECTOR_SIZE + i) % 6250] = sector[i];
  EXPECT_EQ(gcr_fetch_sector(t.data(), 6250, out, 20, 2), -1);
  // Copied after sector 2 was spoilt, so the comparison below shows only what the store changed.
  auto before = t;
  uint8_t data[256];
  for (int i = 0; i < 256; i++) data[i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(gcr_store_sector(t.data(), 6250, data, 20, 2), 0);
  ASSERT_EQ(gcr_fetch_sector(t.data(), 6250, out, 20, 2), 0);
  EXPECT_EQ(std::memcmp(out, data, 256), 0);
  // Only the 325 bytes of the data block changed; the checksum is the data's XOR.
  unsigned int first = (6000 + 2 * GCR_SECTOR_SIZE + 29) % 6250;
  for (unsigned int i = 0; i < 6250; i++) {
    // Distance from the block's start going round the ring. Adding 6250 first keeps the unsigned
    // difference from going below zero: with first at 499, i = 498 gives 6249, outside, and i =
    // 823 gives 324, the last byte inside.
    bool inside = (i + 6250 - first) % 6250 < GCR_DATA_BLOCK_GCR_SIZE;
    if (!inside) {
      ASSERT_EQ(t[i], before[i]) << i;
    }
  }
  uint8_t decoded[260];
  gcr_decode_block(decoded, t.data() + first, t.data(), 6250);
  uint8_t sum = 0;
  for (int i = 0; i < 256; i++) sum ^= data[i];
  EXPECT_EQ(decoded[0], 7);
  EXPECT_EQ(decoded[257], sum);
  // The track holds sectors 0 to 16, so there is no header for 17 to store behind.
  EXPECT_EQ(gcr_store_sector(t.data(), 6250, data, 20, 17), -1);
}

TEST(Gcr, ImageRecordIsZeroed) {
  // Checked while compiling: a change to the record's size stops the build.
  static_assert(sizeof(gcr_image_t) == 1110200);
  gcr_image_t *image = gcr_alloc_image();
  EXPECT_EQ(image->track_size[69], 0u);
  EXPECT_EQ(image->data[69][7927], 0);
  gcr_free_image(image);
}

}  // namespace
