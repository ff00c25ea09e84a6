// GCR codec: see gcr.hpp. A track is a ring: every read and write past its last byte goes
// on at its first, and every search is bounded by the track's length.
#include "storage/gcr.hpp"

#include <cstring>

#include "base/lib.hpp"

namespace {

// Converts between plain bytes and Commodore's 5-bit group code, and finds, reads and replaces
// sectors on a track held in memory. Four bytes become five, and back, through tables built at
// compile time. Fetch and store take the same path: find the header, find the sync after it, then
// decode or overwrite the block that follows. The searches compare whole bytes, so a sync and the
// groups behind it have to start on byte boundaries.
constexpr uint8_t nibble_to_gcr[16] = {0x0A, 0x0B, 0x12, 0x13, 0x0E, 0x0F, 0x16, 0x17,
                                       0x09, 0x19, 0x1A, 0x1B, 0x0D, 0x1D, 0x1E, 0x15};

// Built by inverting the table above, so the two cannot disagree. The sixteen values that are not
// codes keep the 0 from the initialiser.
constexpr auto make_gcr_to_nibble() {
  struct table_t {
    uint8_t v[32];
  } t{};
  for (int n = 0; n < 16; n++) t.v[nibble_to_gcr[n]] = static_cast<uint8_t>(n);
  return t;
}
constexpr auto gcr_to_nibble = make_gcr_to_nibble();
static_assert(gcr_to_nibble.v[0x15] == 0xF && gcr_to_nibble.v[0x0A] == 0 && gcr_to_nibble.v[0] == 0);

// Ten GCR bits for each byte value.
constexpr auto make_byte_to_gcr() {
  struct table_t {
    uint16_t v[256];
  } t{};
  // Byte 0x08 has nibbles 0 and 8 with codes 0x0A and 0x09, which join to 0x149.
  for (int b = 0; b < 256; b++)
    t.v[b] = static_cast<uint16_t>((nibble_to_gcr[b >> 4] << 5) | nibble_to_gcr[b & 15]);
  return t;
}
constexpr auto byte_to_gcr = make_byte_to_gcr();

// Eight header bytes make two groups of five.
constexpr unsigned int header_gcr_size = 10;
constexpr unsigned int sync_search_limit = 500;

inline void encode_group(const uint8_t *s, uint8_t *d) {
  // The four 10-bit values fill the low 40 bits, first byte on top. With 0x08 first, the top ten
  // bits are 0x149 and the first byte out is 0x52.
  uint64_t v = (uint64_t{byte_to_gcr.v[s[0]]} << 30) | (uint64_t{byte_to_gcr.v[s[1]]} << 20) |
               (uint64_t{byte_to_gcr.v[s[2]]} << 10) | uint64_t{byte_to_gcr.v[s[3]]};
  d[0] = static_cast<uint8_t>(v >> 32);
  d[1] = static_cast<uint8_t>(v >> 24);
  d[2] = static_cast<uint8_t>(v >> 16);
  d[3] = static_cast<uint8_t>(v >> 8);
  d[4] = static_cast<uint8_t>(v);
}

inline void decode_group(const uint8_t *s, uint8_t *d) {
  uint64_t v = (uint64_t{s[0]} << 32) | (uint64_t{s[1]} << 24) | (uint64_t{s[2]} << 16) |
               (uint64_t{s[3]} << 8) | uint64_t{s[4]};
  for (int i = 0; i < 4; i++) {
    // The shifts run from 35 and 30 for the first byte down to 5 and 0 for the fourth.
    unsigned int hi = static_cast<unsigned int>(v >> (35 - i * 10)) & 0x1F;
    unsigned int lo = static_cast<unsigned int>(v >> (30 - i * 10)) & 0x1F;
    d[i] = static_cast<uint8_t>((gcr_to_nibble.v[hi] << 4) | gcr_to_nibble.v[lo]);
  }
}

// Five bytes of the ring from offset `at` into `out`.
inline void ring_read5(const uint8_t *start, unsigned int length, unsigned int at, uint8_t *out) {
  if (at + 5 <= length) {
    std::memcpy(out, start + at, 5);
    return;
  }
  // The remainder is taken for each byte, so a group split by the track's end is read in order.
  for (unsigned int i = 0; i < 5; i++) out[i] = start[(at + i) % length];
}

}  // namespace

void gcr_encode_4to5(const uint8_t *source, uint8_t *dest) { encode_group(source, dest); }

void gcr_decode_5to4(const uint8_t *source, uint8_t *dest) { decode_group(source, dest); }

void gcr_encode_sector(const uint8_t *data_block, uint8_t *dest, unsigned int track,
                       unsigned int sector, uint8_t disk_id_1, uint8_t disk_id_2,
                       unsigned int error_code) {
  // Inverting the ID before the checksum is formed keeps the header consistent in itself; only the
  // ID differs from the disk's.
  uint8_t id1 = error_code == 29 ? static_cast<uint8_t>(~disk_id_1) : disk_id_1;
  uint8_t header[8];
  header[0] = error_code == 20 ? 0xFF : 0x08;
  // The checksum is the XOR of the four bytes after it: track 18, sector 0 and IDs 0x41 and 0x42
  // give 0x11.
  header[1] = static_cast<uint8_t>(track ^ sector ^ id1 ^ disk_id_2);
  if (error_code == 27) header[1] = static_cast<uint8_t>(~header[1]);
  header[2] = static_cast<uint8_t>(sector);
  header[3] = static_cast<uint8_t>(track);
  header[4] = disk_id_2;
  header[5] = id1;
  header[6] = 0x0F;
  header[7] = 0x0F;

  uint8_t *p = dest;
  // Sync and gap bytes are written raw, not encoded. The parts add up to 5 + 10 + 9 + 5 + 325 + 6
  // = 360 bytes.
  std::memset(p, 0xFF, 5);
  p += 5;
  encode_group(header, p);
  encode_group(header + 4, p + 5);
  p += header_gcr_size;
  std::memset(p, 0x55, 9);
  p += 9;
  std::memset(p, 0xFF, 5);
  p += 5;
  // The caller's block goes out as 65 groups; its ID and checksum are taken as given.
  for (unsigned int i = 0; i < GCR_DATA_BLOCK_SIZE; i += 4, p += 5) encode_group(data_block + i, p);
  std::memset(p, 0x55, 6);
}

void gcr_decode_block(uint8_t *dest, const uint8_t *position, const uint8_t *track_start,
                      unsigned int track_length) {
  // Without this return the remainder below would divide by zero.
  if (track_length == 0) {
    std::memset(dest, 0, GCR_DATA_BLOCK_SIZE);
    return;
  }
  unsigned int at = static_cast<unsigned int>(position - track_start) % track_length;
  // When all 325 bytes lie before the track's end they are decoded in place; otherwise each group
  // is first copied out of the ring.
  if (at + GCR_DATA_BLOCK_GCR_SIZE <= track_length) {
    const uint8_t *s = track_start + at;
    for (unsigned int i = 0; i < GCR_DATA_BLOCK_SIZE; i += 4, s += 5) decode_group(s, dest + i);
    return;
  }
  uint8_t group[5];
  for (unsigned int i = 0; i < GCR_DATA_BLOCK_SIZE; i += 4) {
    ring_read5(track_start, track_length, at, group);
    decode_group(group, dest + i);
    at = (at + 5) % track_length;
  }
}

// Goes from sync to sync and decodes the first group after each. The result points into the middle
// of the header, and a sync search from there passes over its second half and the gap.
uint8_t *gcr_find_header(unsigned int track, unsigned int sector, uint8_t *track_start,
                         unsigned int track_length) {
  if (track_length == 0) return nullptr;
  unsigned int at = 0;
  unsigned int sync_bytes = 0;  // 0xFF bytes passed over in the whole search
  bool gone_round = false;
  do {
    // The first pass does not wrap: a header before the track's first sync lies behind
    // the last one and is reached from there.
    const void *sync = std::memchr(track_start + at, 0xFF, track_length - at);
    // The offset is below the track length here, because a wrap ends the loop before another
    // search starts.
    if (!sync) return nullptr;
    at = static_cast<unsigned int>(static_cast<const uint8_t *>(sync) - track_start);
    while (track_start[at] == 0xFF) {
      // A sync may run across the track's end. The group after it is still tested, since
      // gone_round is only looked at at the bottom of the loop.
      if (++at == track_length) {
        at = 0;
        gone_round = true;
      }
      // The count covers the whole search, so a track of nothing but 0xFF ends here instead of
      // looping forever.
      if (++sync_bytes >= track_length) return nullptr;
    }
    // One group is enough: it holds the block ID, checksum, sector and track.
    uint8_t gcr[5], header[4];
    ring_read5(track_start, track_length, at, gcr);
    decode_group(gcr, header);
    at += 5;
    if (at >= track_length) {
      at -= track_length;
      gone_round = true;
    }
    if (header[0] == 0x08 && header[2] == sector && header[3] == track) return track_start + at;
  } while (!gone_round);
  return nullptr;
}

uint8_t *gcr_find_sync(uint8_t *position, uint8_t *track_start, unsigned int track_length) {
  if (track_length == 0) return nullptr;
  unsigned int at = static_cast<unsigned int>(position - track_start) % track_length;
  unsigned int looked = 0;
  while (track_start[at] != 0xFF) {
    // Offsets 0 to 499 from the start are examined; if none holds 0xFF, the search fails.
    if (++looked >= sync_search_limit) return nullptr;
    if (++at == track_length) at = 0;
  }
  unsigned int passed = 0;
  while (track_start[at] == 0xFF) {
    if (++passed >= track_length) return nullptr;  // a track of nothing but sync
    if (++at == track_length) at = 0;
  }
  return track_start + at;
}

int gcr_fetch_sector(uint8_t *track_start, unsigned int track_length, uint8_t *dest,
                     unsigned int track, unsigned int sector) {
  uint8_t *header = gcr_find_header(track, sector, track_start, track_length);
  if (!header) return -1;
  uint8_t *data = gcr_find_sync(header, track_start, track_length);
  if (!data) return -1;
  uint8_t block[GCR_DATA_BLOCK_SIZE];
  gcr_decode_block(block, data, track_start, track_length);
  // If the data block is missing, the next sync may belong to another header, whose ID 0x08 is
  // refused here. dest has not been written at this point.
  if (block[0] != 0x07) return -1;
  std::memcpy(dest, block + 1, 256);
  return 0;
}

int gcr_store_sector(uint8_t *track_start, unsigned int track_length, const uint8_t *source,
                     unsigned int track, unsigned int sector) {
  uint8_t *header = gcr_find_header(track, sector, track_start, track_length);
  if (!header) return -1;
  uint8_t *data = gcr_find_sync(header, track_start, track_length);
  if (!data) return -1;
  uint8_t block[GCR_DATA_BLOCK_SIZE];
  block[0] = 0x07;
  std::memcpy(block + 1, source, 256);
  uint8_t sum = 0;
  // The checksum is the XOR of the data bytes alone, without the block ID; 256 equal bytes cancel
  // out to 0.
  for (unsigned int i = 0; i < 256; i++) sum ^= source[i];
  block[257] = sum;
  block[258] = 0;
  block[259] = 0;
  uint8_t gcr[GCR_DATA_BLOCK_GCR_SIZE];
  // The block is encoded completely in a local buffer before the track is touched.
  for (unsigned int i = 0, o = 0; i < GCR_DATA_BLOCK_SIZE; i += 4, o += 5) encode_group(block + i, gcr + o);
  unsigned int at = static_cast<unsigned int>(data - track_start);
  // The new block has the old one's encoded length, so nothing behind it moves; the offset wraps
  // after each byte because the block may cross the track's end.
  for (unsigned int i = 0; i < GCR_DATA_BLOCK_GCR_SIZE; i++) {
    track_start[at] = gcr[i];
    if (++at == track_length) at = 0;
  }
  return 0;
}

// The record takes more than a megabyte (2 x 70 x 7928 bytes plus the sizes), too much for a
// typical stack. Zeroed sizes mark every track as empty, and header searches on such a track
// return null.
gcr_image_t *gcr_alloc_image(void) {
  return static_cast<gcr_image_t *>(mem_calloc(1, sizeof(gcr_image_t)));
}

void gcr_free_image(gcr_image_t *image) { mem_free(image); }
