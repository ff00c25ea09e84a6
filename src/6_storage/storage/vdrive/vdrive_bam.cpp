// The block availability map of each format: where a track's count and bitmap live,
// loading and saving the BAM sectors, and allocation in the DOS's order.
#include <cstring>
#include <initializer_list>

#include "base/log.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

// One place on disk per 256-byte block of vdrive->bam: entry i of a list is the track and sector
// that block i is read from and written to.
struct bam_sector_t {
  unsigned int track, sector;
};

// The BAM sectors of a format, in block order; the count.
unsigned int bam_sectors(unsigned int format, bam_sector_t *out) {
  // The order here fixes the layout that the offsets below rely on. For the 8050, 39/0 fills bytes
  // 0 to 255, 38/0 starts at 256 and 38/3 at 512. Callers hold an array of five, the longest list,
  // and a result of 0 marks an unknown format.
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
      out[0] = {18, 0};
      return 1;
    case VDRIVE_IMAGE_FORMAT_1571:
      out[0] = {18, 0}, out[1] = {53, 0};
      return 2;
    case VDRIVE_IMAGE_FORMAT_1581:
      out[0] = {40, 0}, out[1] = {40, 1}, out[2] = {40, 2};
      return 3;
    case VDRIVE_IMAGE_FORMAT_8050:
      out[0] = {39, 0}, out[1] = {38, 0}, out[2] = {38, 3};
      return 3;
    case VDRIVE_IMAGE_FORMAT_8250:
      out[0] = {39, 0}, out[1] = {38, 0}, out[2] = {38, 3}, out[3] = {38, 6}, out[4] = {38, 9};
      return 5;
    default:
      return 0;
  }
}

// Where the count byte and the bitmap of a track lie in the 1280-byte BAM, and how many
// bitmap bytes it has; false for a track the format's BAM has no entry for. The ranges of
// the 8050 and 8250 blocks come from the disk and are used only when they fit the block.
bool track_entry(unsigned int format, const uint8_t *bam, unsigned int track, unsigned int *count,
                 unsigned int *bitmap, unsigned int *bytes) {
  // Track 0 would otherwise compute to offset 0 in the 1541 layout, which holds the link bytes.
  if (track < 1) return false;
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
      // Entries are four bytes, a count and three bitmap bytes. Tracks from 36 on continue after a
      // gap: track 35 has its count at 140, track 36 at 4 * 36 + 48 = 192.
      if (track > 42) return false;
      *count = track <= 35 ? 4 * track : 4 * track + 48;
      *bitmap = *count + 1, *bytes = 3;
      return true;
    case VDRIVE_IMAGE_FORMAT_1571:
      if (track > 70) return false;
      // The second side splits its entries: the counts sit at the end of the first block and the
      // bitmaps at the start of the second. Track 36 has its count at 221 and its bitmap at 256,
      // track 70 at 255 and 358.
      if (track <= 35) {
        *count = 4 * track, *bitmap = *count + 1;
      } else {
        *count = 185 + track, *bitmap = 256 + 3 * (track - 36);
      }
      *bytes = 3;
      return true;
    case VDRIVE_IMAGE_FORMAT_1581:
      // Entries are six bytes and start 16 bytes into their block, 40 tracks to each. Track 1 is
      // at 272, track 40 ends at 511 and track 41 starts at 528.
      if (track > 80) return false;
      *count = track <= 40 ? 6 * track + 266 : 6 * track + 282;
      *bitmap = *count + 1, *bytes = 5;
      return true;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250: {
      unsigned int blocks = format == VDRIVE_IMAGE_FORMAT_8050 ? 2 : 4;
      for (unsigned int j = 1; j <= blocks; j++) {
        unsigned int low = bam[256 * j + 4], high = bam[256 * j + 5];
        // The range is half open, low to high - 1. Fifty entries of five bytes fill offsets 6 to
        // 255, so a wider range would index beyond the block.
        if (low < 1 || high <= low || (high - low) * 5 > 250) continue;
        // With a range of 1 to 51 in block 1, track 39 has its count at 256 + 6 + 5 * 38 = 452.
        if (track >= low && track < high) {
          *count = 256 * j + 6 + 5 * (track - low);
          *bitmap = *count + 1, *bytes = 4;
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

// The entry of a sector: false when the BAM has no bit for it.
bool sector_bit(unsigned int format, const uint8_t *bam, unsigned int track, unsigned int sector,
                unsigned int *count, unsigned int *byte, uint8_t *mask) {
  unsigned int bitmap, bytes;
  if (!track_entry(format, bam, track, count, &bitmap, &bytes)) return false;
  int n = vdrive_sectors_in_track(format, track);
  // The sector must exist in the track's geometry and also fit the bitmap, otherwise the byte
  // computed below would belong to the next entry. Sector 10 gives bitmap byte 1 and mask 0x04.
  if (n <= 0 || sector >= static_cast<unsigned int>(n) || sector >= bytes * 8) return false;
  *byte = bitmap + sector / 8;
  *mask = static_cast<uint8_t>(1u << (sector % 8));
  return true;
}

// The first free sector of a track, allocated: true, or false when the track is full.
bool alloc_in_track(vdrive_unit_t *vdrive, uint8_t *bam, unsigned int track, unsigned int *sector) {
  // Sectors are tried in ascending order without interleave. vdrive_bam_allocate_sector returns 0
  // both for a used sector and for one without a bit, so either is just passed over.
  int n = vdrive_sectors_in_track(vdrive->image_format, track);
  for (int s = 0; s < n; s++) {
    if (vdrive_bam_allocate_sector(vdrive->image_format, bam, track, static_cast<unsigned int>(s))) {
      *sector = static_cast<unsigned int>(s);
      return true;
    }
  }
  return false;
}

}  // namespace

// Fills vdrive->bam block by block and stops at the first failing read, whose code it returns.
// Blocks read before the failure have already replaced the old contents.
int vdrive_bam_load(vdrive_unit_t *vdrive) {
  bam_sector_t s[5];
  unsigned int n = bam_sectors(vdrive->image_format, s);
  if (n == 0) {
    log_message(LOG_CHANNEL_NONE, "Unknown disk type %i.  Cannot read BAM.", static_cast<int>(vdrive->image_format));
    return 74;
  }
  for (unsigned int i = 0; i < n; i++) {
    int rc = vdrive_read_sector(vdrive, vdrive->bam + 256 * i, s[i].track, s[i].sector);
    if (rc != 0) return rc;
  }
  return 0;
}

int vdrive_bam_save(vdrive_unit_t *vdrive) {
  bam_sector_t s[5];
  unsigned int n = bam_sectors(vdrive->image_format, s);
  int rc = 0;
  // A failed write does not stop the remaining blocks. The codes are ORed together, so the result
  // only tells zero from nonzero and is not a usable error number.
  for (unsigned int i = 0; i < n; i++) rc |= vdrive_write_sector(vdrive, vdrive->bam + 256 * i, s[i].track, s[i].sector);
  return rc;
}

// Three results: 1 free, 0 used, -1 when the BAM has no bit for the sector. A set bit means free,
// so a caller must not treat -1 as true.
int vdrive_bam_is_sector_free(unsigned int format, const uint8_t *bam, unsigned int track, unsigned int sector) {
  unsigned int count, byte;
  uint8_t mask;
  if (!sector_bit(format, bam, track, sector, &count, &byte, &mask)) return -1;
  return (bam[byte] & mask) ? 1 : 0;
}

int vdrive_bam_allocate_sector(unsigned int format, uint8_t *bam, unsigned int track, unsigned int sector) {
  unsigned int count, byte;
  uint8_t mask;
  if (!sector_bit(format, bam, track, sector, &count, &byte, &mask)) return 0;
  // The count may change only together with its bit. Refusing a sector already in use keeps the
  // two in step and tells the caller that nothing was allocated.
  if (!(bam[byte] & mask)) return 0;
  bam[byte] &= static_cast<uint8_t>(~mask);
  bam[count]--;
  return 1;
}

int vdrive_bam_free_sector(unsigned int format, uint8_t *bam, unsigned int track, unsigned int sector) {
  unsigned int count, byte;
  uint8_t mask;
  if (!sector_bit(format, bam, track, sector, &count, &byte, &mask)) return 0;
  // A second free of the same sector changes nothing, otherwise the count would exceed the number
  // of set bits.
  if (bam[byte] & mask) return 0;
  bam[byte] |= mask;
  bam[count]++;
  return 1;
}

// Searches outward from the BAM track, the lower neighbour before the upper at each distance: with
// bam_track 18 the order is 17, 19, 16, 20 and so on. The BAM track itself is not tried. The
// outputs are written only on success, and -1 means nothing was found.
int vdrive_bam_alloc_first_free(vdrive_unit_t *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector) {
  int half = vdrive_disk_half(vdrive->image_format);
  for (int d = 1; d <= half; d++) {
    int below = static_cast<int>(vdrive->bam_track) - d;
    unsigned int above = vdrive->bam_track + static_cast<unsigned int>(d);
    if (below > 0 && alloc_in_track(vdrive, bam, static_cast<unsigned int>(below), sector)) {
      *track = static_cast<unsigned int>(below);
      return 0;
    }
    if (above <= vdrive->num_tracks && alloc_in_track(vdrive, bam, above, sector)) {
      *track = above;
      return 0;
    }
  }
  return -1;
}

// Continues a file near its current track and keeps to that side of the BAM track while it can.
// With bam_track 18 and *track 10 it tries 10 down to 1, then 17 down to 1, then 19 upward; above
// 18 the order is mirrored. The BAM track is never handed out, and starting on it returns -1.
int vdrive_bam_alloc_next_free(vdrive_unit_t *vdrive, uint8_t *bam, unsigned int *track, unsigned int *sector) {
  unsigned int dir = vdrive->bam_track, t = *track;
  if (t == dir || t < 1 || t > vdrive->num_tracks) return -1;
  auto down = [&](unsigned int from) {
    // The unsigned index ends at 0, so a start of 0 runs no pass at all.
    for (unsigned int i = from; i >= 1; i--)
      if (alloc_in_track(vdrive, bam, i, sector)) return *track = i, true;
    return false;
  };
  auto up = [&](unsigned int from) {
    for (unsigned int i = from; i <= vdrive->num_tracks; i++)
      if (alloc_in_track(vdrive, bam, i, sector)) return *track = i, true;
    return false;
  };
  bool found = t < dir ? (down(t) || down(dir - 1) || up(dir + 1)) : (up(t) || up(dir + 1) || down(dir - 1));
  return found ? 0 : -1;
}

// Follows the link bytes from sector to sector and marks each one used in vdrive->bam, in memory
// only. A start track of 0 is an empty chain and succeeds. Sectors marked before an error stay
// marked, so the caller must restore the BAM if it needs the old state.
int vdrive_bam_allocate_chain(vdrive_unit_t *vdrive, unsigned int track, unsigned int sector) {
  uint8_t buf[256];
  // Every sector is allocated once, so a chain that loops meets a used one and ends.
  while (track != 0) {
    // Checked before allocating, because the allocator returns 0 for a sector that does not exist
    // as well as for a used one, and the two need different codes.
    if (!vdrive_sector_valid(vdrive, track, sector)) {
      vdrive_command_error(vdrive, 66, track, sector);
      return 66;
    }
    if (!vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, track, sector)) {
      vdrive_command_error(vdrive, 65, track, sector);
      return 65;
    }
    int rc = vdrive_read_sector(vdrive, buf, track, sector);
    if (rc != 0) return rc;
    track = buf[0];
    sector = buf[1];
  }
  return 0;
}

// Zeroes counts and bitmaps, which marks the covered sectors used, and leaves names, ids and links
// alone.
void vdrive_bam_clear_all(unsigned int format, uint8_t *bam) {
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
      std::memset(bam + 192, 0, 20);
      std::memset(bam + 4, 0, 140);
      break;
    case VDRIVE_IMAGE_FORMAT_2040:
      std::memset(bam + 4, 0, 140);
      break;
    case VDRIVE_IMAGE_FORMAT_1571:
      std::memset(bam + 4, 0, 140);
      // The 35 counts of the second side at 221 to 255, then their 35 bitmaps of three bytes from
      // 256 on.
      std::memset(bam + 221, 0, 35);
      std::memset(bam + 256, 0, 105);
      break;
    case VDRIVE_IMAGE_FORMAT_1581:
      std::memset(bam + 272, 0, 240);
      std::memset(bam + 528, 0, 240);
      break;
    case VDRIVE_IMAGE_FORMAT_8050:
      // Clearing starts at offset 6 of each block, because bytes 4 and 5 hold the track range
      // without which track_entry finds no entry.
      std::memset(bam + 262, 0, 250);
      std::memset(bam + 518, 0, 250);
      break;
    case VDRIVE_IMAGE_FORMAT_8250:
      for (unsigned int j = 1; j <= 4; j++) std::memset(bam + 256 * j + 6, 0, 250);
      break;
    default:
      log_message(LOG_CHANNEL_NONE, "Unknown disk type %i.  Cannot clear BAM.", static_cast<int>(format));
      break;
  }
}

// Writes only the headers, links and track ranges; every count and bitmap stays zero, so no sector
// is free yet. vdrive_command_format saves this and lets the validate fill in the free sectors.
// The id must have two bytes.
void vdrive_bam_create_empty(vdrive_unit_t *vdrive, const char *name, const uint8_t *id) {
  uint8_t *bam = vdrive->bam;
  std::memset(bam, 0, VDRIVE_BAM_SIZE);
  unsigned int format = vdrive->image_format;
  size_t name_length = name ? std::strlen(name) : 0;
  if (name_length > 16) name_length = 16;
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_1571:
    case VDRIVE_IMAGE_FORMAT_2040:
    case VDRIVE_IMAGE_FORMAT_1581: {
      bool d81 = format == VDRIVE_IMAGE_FORMAT_1581;
      bam[0] = static_cast<uint8_t>(vdrive->dir_track);
      bam[1] = static_cast<uint8_t>(vdrive->dir_sector);
      bam[2] = d81 ? 0x44 : (format == VDRIVE_IMAGE_FORMAT_2040 ? 1 : 0x41);
      bam[3] = format == VDRIVE_IMAGE_FORMAT_1571 ? 0x80 : 0;
      // The padding goes first, since the name, the id and the characters after it are written
      // over it.
      std::memset(bam + vdrive->bam_name_offset, 0xa0, d81 ? 25 : 27);
      std::memcpy(bam + vdrive->bam_name_offset, name, name_length);
      bam[vdrive->bam_id_offset] = id[0];
      bam[vdrive->bam_id_offset + 1] = id[1];
      if (d81) {
        bam[25] = '3', bam[26] = 'D';
        uint8_t *b1 = bam + 256, *b2 = bam + 512;
        // The first bitmap block links to the second at 40/2, which ends the chain. 0xbb is the
        // bitwise complement of 'D' (0x44).
        b1[0] = 40, b1[1] = 2;
        b2[0] = 0, b2[1] = 0xff;
        for (uint8_t *b : {b1, b2}) b[2] = 'D', b[3] = 0xbb, b[4] = id[0], b[5] = id[1], b[6] = 0xc0;
      } else if (format == VDRIVE_IMAGE_FORMAT_2040) {
        bam[164] = ' ', bam[165] = ' ';
      } else {
        bam[165] = '2', bam[166] = 'A';
      }
      break;
    }
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250: {
      bam[0] = 38, bam[1] = 0, bam[2] = 'C';
      std::memset(bam + 6, 0xa0, 27);
      std::memcpy(bam + 6, name, name_length);
      bam[24] = id[0], bam[25] = id[1];
      bam[27] = '2', bam[28] = 'C';
      struct block_t {
        uint8_t link_t, link_s, low, high;
      };
      // Link, then first track and one past the last. The ranges must join without gaps: the 8050
      // has 1 to 50 and 51 to 77, the 8250 reaches 154. The final link leads to 39/1.
      const block_t b8050[] = {{38, 3, 1, 51}, {39, 1, 51, 78}};
      const block_t b8250[] = {{38, 3, 1, 51}, {38, 6, 51, 101}, {38, 9, 101, 151}, {39, 1, 151, 155}};
      const block_t *b = format == VDRIVE_IMAGE_FORMAT_8050 ? b8050 : b8250;
      unsigned int n = format == VDRIVE_IMAGE_FORMAT_8050 ? 2 : 4;
      for (unsigned int j = 0; j < n; j++) {
        // Block 0 is the header, so range j goes into block j + 1, matching the order in
        // bam_sectors and the loop in track_entry.
        uint8_t *p = bam + 256 * (j + 1);
        p[0] = b[j].link_t, p[1] = b[j].link_s, p[2] = 'C', p[4] = b[j].low, p[5] = b[j].high;
      }
      break;
    }
    default:
      log_message(LOG_CHANNEL_NONE, "Unknown disk type %i.  Cannot create BAM.", static_cast<int>(format));
      break;
  }
}

// Adds up the stored count bytes without looking at the bitmaps. The directory track is left out,
// and on the 1571 so is its counterpart on the second side, 18 + 35 = 53.
int vdrive_bam_free_blocks(vdrive_unit_t *vdrive) {
  int total = 0;
  for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
    if (t == vdrive->dir_track) continue;
    if (vdrive->image_format == VDRIVE_IMAGE_FORMAT_1571 && t == vdrive->dir_track + 35) continue;
    unsigned int count, bitmap, bytes;
    if (track_entry(vdrive->image_format, vdrive->bam, t, &count, &bitmap, &bytes)) total += vdrive->bam[count];
  }
  return total;
}
