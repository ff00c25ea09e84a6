// The directory: searching entries by pattern and type, finding or adding a free entry,
// scratching files and building the "$" listing the computer loads as a BASIC program.
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

// The entry handed out by a search; callers that keep it copy it.
uint8_t found_entry[32];

// A negative find_length reverses the test: an entry then fits when its type byte is 0, meaning
// free. Otherwise find_type 0 accepts any used entry, and another value must equal the low three
// bits of the type byte, so 0x82 counts as type 2.
bool entry_matches(const vdrive_unit_t *vdrive, const uint8_t *e) {
  if (vdrive->find_length < 0) return e[2] == 0;
  if (e[2] == 0) return false;
  if (vdrive->find_type != 0 && vdrive->find_type != (e[2] & 7u)) return false;
  return cbmdisk_match_wildcard(vdrive->find_pattern, e + 5) != 0;
}

// The candidates for a new directory sector, in order: false when none is free.
bool add_dir_sector(vdrive_unit_t *vdrive, unsigned int *track, unsigned int *sector) {
  struct range_t {
    unsigned int track, first;
    int last;  // -1: up to the last sector of the track
  };
  range_t ranges[2];
  unsigned int n = 1;
  switch (vdrive->image_format) {
    case VDRIVE_IMAGE_FORMAT_1571:
      ranges[0] = {18, 1, 18}, ranges[1] = {53, 0, -1}, n = 2;
      break;
    case VDRIVE_IMAGE_FORMAT_1581:
      ranges[0] = {40, 3, 39};
      break;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
      ranges[0] = {39, 1, -1};
      break;
    case VDRIVE_IMAGE_FORMAT_1541:
    case VDRIVE_IMAGE_FORMAT_2040:
      ranges[0] = {18, 1, -1};
      break;
    default:
      log_error(vdrive_dir_log, "Unknown disk type %i.  Cannot find directory slot.",
                static_cast<int>(vdrive->image_format));
      return false;
  }
  for (unsigned int i = 0; i < n; i++) {
    // A last of -1 becomes the highest sector number of the track: 19 sectors give 18.
    int last = ranges[i].last < 0 ? vdrive_sectors_in_track(vdrive->image_format, ranges[i].track) - 1 : ranges[i].last;
    // A 1571 image with fewer than 53 tracks has no second range to try.
    if (ranges[i].track > vdrive->num_tracks) continue;
    for (int s = static_cast<int>(ranges[i].first); s <= last; s++) {
      // The allocation is also the test for a free sector, so the first success is already marked
      // as used in the BAM in memory.
      if (vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, ranges[i].track, static_cast<unsigned int>(s))) {
        *track = ranges[i].track;
        *sector = static_cast<unsigned int>(s);
        return true;
      }
    }
  }
  return false;
}

// Marks a directory sector visited: false when it was already, or lies off the disk.
bool visit(vdrive_unit_t *vdrive, unsigned int track, unsigned int sector) {
  if (!vdrive->image || !vdrive_sector_valid(vdrive, track, sector)) return false;
  int block = disk_image_block_number(vdrive->image, track, sector);
  // One bit stands for one block: block 358 is bit 6 of byte 44. A block number beyond the bitmap
  // counts as not visitable, which ends the chain there.
  if (block < 0 || static_cast<unsigned int>(block) >= 8 * sizeof vdrive->dir_visited) return false;
  uint8_t mask = static_cast<uint8_t>(1u << (block & 7));
  if (vdrive->dir_visited[block >> 3] & mask) return false;
  vdrive->dir_visited[block >> 3] |= mask;
  return true;
}

// The buffer must have room for n more bytes, since only the running length is known here.
void append(uint8_t *buffer, unsigned int *len, const void *data, unsigned int n) {
  std::memcpy(buffer + *len, data, n);
  *len += n;
}

}  // namespace

// Starts a search whose state lives in the drive, so a second search on the same drive replaces
// the first. A length of -1 looks for a free entry, and name may then be null because it is not
// read.
void vdrive_dir_find_first_slot(vdrive_unit_t *vdrive, const char *name, int length, unsigned int type) {
  if (length > 0) {
    uint8_t *padded = cbmdisk_pad_name(name, static_cast<unsigned int>(length));
    std::memcpy(vdrive->find_pattern, padded, 16);
    mem_free(padded);
  }
  vdrive->find_length = length;
  vdrive->find_type = type;
  vdrive->current_dir_track = vdrive->dir_track;
  vdrive->current_dir_sector = vdrive->dir_sector;
  vdrive->slot_number = -1;
  std::memset(vdrive->dir_visited, 0, sizeof vdrive->dir_visited);
  vdrive->dir_chain_broken = 0;
  // The starting sector counts as visited, so a link back to it is recognised as a loop.
  visit(vdrive, vdrive->dir_track, vdrive->dir_sector);
  if (vdrive_read_sector(vdrive, vdrive->dir_buffer, vdrive->dir_track, vdrive->dir_sector) != 0) {
    std::memset(vdrive->dir_buffer, 0, 256);
    vdrive->dir_chain_broken = 1;
  }
}

// Continues after slot_number in dir_buffer and follows the links from sector to sector. On a
// match, dir_buffer, current_dir_track, current_dir_sector and slot_number still describe the
// entry's place; callers use them to change it on disk. The returned pointer is overwritten by the
// next successful search.
uint8_t *vdrive_dir_find_next_slot(vdrive_unit_t *vdrive) {
  // With the last sector used up, a repeated call stays at the end and cannot add another sector.
  if (vdrive->slot_number >= 7 && vdrive->dir_buffer[0] == 0) return nullptr;
  for (;;) {
    if (!vdrive->dir_chain_broken) {
      while (++vdrive->slot_number < 8) {
        uint8_t *e = vdrive->dir_buffer + 32 * vdrive->slot_number;
        if (entry_matches(vdrive, e)) {
          std::memcpy(found_entry, e, 32);
          return found_entry;
        }
      }
    }
    unsigned int next_track = vdrive->dir_buffer[0], next_sector = vdrive->dir_buffer[1];
    // A link back into the chain ends it, and nothing is added to it.
    bool ends = vdrive->dir_chain_broken || next_track == 0;
    if (!ends && !visit(vdrive, next_track, next_sector)) {
      vdrive->dir_chain_broken = 1;
      return nullptr;
    }
    if (!ends) {
      uint8_t next[256];
      if (vdrive_read_sector(vdrive, next, next_track, next_sector) != 0) {
        vdrive->dir_chain_broken = 1;
        return nullptr;
      }
      // The new sector replaces dir_buffer only after a successful read, so the buffer and the
      // current position keep belonging together.
      std::memcpy(vdrive->dir_buffer, next, 256);
      vdrive->current_dir_track = next_track;
      vdrive->current_dir_sector = next_sector;
      vdrive->slot_number = -1;
      continue;
    }
    if (vdrive->find_length >= 0 || vdrive->dir_chain_broken) return nullptr;
    // The chain ends: a free entry comes from a new directory sector.
    unsigned int t, s;
    if (!add_dir_sector(vdrive, &t, &s)) return nullptr;
    vdrive->dir_buffer[0] = static_cast<uint8_t>(t);
    vdrive->dir_buffer[1] = static_cast<uint8_t>(s);
    // The old last sector goes to disk with its new link. The added sector exists only in
    // dir_buffer until the caller writes it.
    vdrive_write_sector(vdrive, vdrive->dir_buffer, vdrive->current_dir_track, vdrive->current_dir_sector);
    std::memset(vdrive->dir_buffer, 0, 256);
    // Link track 0 with 0xff marks a last sector that is in use up to byte 255.
    vdrive->dir_buffer[1] = 0xff;
    vdrive->slot_number = 0;
    vdrive->current_dir_track = t;
    vdrive->current_dir_sector = s;
    std::memset(found_entry, 0, 32);
    return found_entry;
  }
}

// Prepares the channel for a new file without touching the disk. The type is stored without bit
// 0x80, so the entry counts as open until the channel is closed.
void vdrive_dir_create_slot(vdrive_channel_t *channel, const char *name, int length, unsigned int type) {
  mem_free(channel->slot);
  channel->slot = static_cast<uint8_t *>(mem_calloc(1, 32));
  uint8_t *padded = cbmdisk_pad_name(name, length > 0 ? static_cast<unsigned int>(length) : 0);
  std::memcpy(channel->slot + 5, padded, 16);
  mem_free(padded);
  channel->slot[2] = static_cast<uint8_t>(type);
  mem_free(channel->buffer);
  channel->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
  // Bytes 0 and 1 of a block hold the link to the next one, so data begins at 2.
  channel->bufptr = 2;
  channel->mode = VDRIVE_MODE_SEQUENTIAL;
}

void vdrive_dir_free_chain(vdrive_unit_t *vdrive, unsigned int track, unsigned int sector) {
  uint8_t buf[256];
  // A sector that is already free ends the walk, so a looping chain ends too.
  while (track != 0 && vdrive_sector_valid(vdrive, track, sector)) {
    // Only the BAM in memory changes here; the caller has to save it.
    if (!vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, track, sector)) break;
    if (vdrive_read_sector(vdrive, buf, track, sector) != 0) break;
    track = buf[0];
    sector = buf[1];
  }
}

int vdrive_dir_remove_slot(vdrive_unit_t *vdrive, const uint8_t *entry) {
  uint8_t e[32];
  // The argument may point to found_entry, which the search below overwrites.
  std::memcpy(e, entry, 32);
  int length = 0;
  while (length < 16 && e[5 + length] != 0xa0) length++;
  vdrive_dir_find_first_slot(vdrive, reinterpret_cast<const char *>(e + 5), length, e[2] & 7u);
  uint8_t *found = vdrive_dir_find_next_slot(vdrive);
  if (!found) return 62;
  vdrive_dir_free_chain(vdrive, found[3], found[4]);
  // Bytes 21 and 22 can start a second chain, the side sectors of a relative file. Track 0 there
  // means none, and the walk ends at once.
  vdrive_dir_free_chain(vdrive, found[21], found[22]);
  vdrive_bam_save(vdrive);
  // The search left the matching sector in dir_buffer, so clearing the type byte in place frees
  // the entry.
  vdrive->dir_buffer[32 * vdrive->slot_number + 2] = 0;
  return vdrive_write_sector(vdrive, vdrive->dir_buffer, vdrive->current_dir_track, vdrive->current_dir_sector) ? 25 : 0;
}

int vdrive_dir_write_entry(vdrive_unit_t *vdrive, vdrive_channel_t *channel) {
  uint8_t buf[256];
  if (vdrive_read_sector(vdrive, buf, channel->dir_track, channel->dir_sector) != 0) return 25;
  // Bytes 0 and 1 are left out because in slot 0 they are the sector's own link. Slot 3 covers
  // bytes 98 to 127.
  std::memcpy(buf + 32 * (channel->dir_slot & 7) + 2, channel->slot + 2, 30);
  return vdrive_write_sector(vdrive, buf, channel->dir_track, channel->dir_sector) ? 25 : 0;
}

int vdrive_dir_create_listing(vdrive_unit_t *vdrive, const char *pattern, int length, unsigned int type,
                              uint8_t *buffer) {
  if (length > 0 && pattern[0] == '$') pattern++, length--;
  if (length > 0 && pattern[0] == ':') pattern++, length--;
  if (length <= 0) pattern = "*", length = 1;

  unsigned int len = 0;
  // Load address 0x0401, a placeholder line link, line number 0, then reverse video and an opening
  // quote.
  const uint8_t head[] = {0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 0x12, 0x22};
  append(buffer, &len, head, sizeof head);
  unsigned int name_at = len;
  append(buffer, &len, vdrive->bam + vdrive->bam_name_offset, 16);
  buffer[len++] = 0x22;
  buffer[len++] = 0x20;
  append(buffer, &len, vdrive->bam + vdrive->bam_id_offset, 5);
  for (unsigned int i = name_at; i < len; i++)
    if (buffer[i] == 0xa0) buffer[i] = 0x20;
  buffer[name_at + 16] = 0x22;
  buffer[len++] = 0;

  vdrive_dir_find_first_slot(vdrive, pattern, length, type);
  for (;;) {
    uint8_t *e = vdrive_dir_find_next_slot(vdrive);
    if (!e) break;
    // The header and the rows take 32 bytes each, so 317 entries fit and one more gives up.
    if (len > 10175) {
      log_error(vdrive_dir_log, "Directory too long: giving up.");
      return -1;
    }
    if (e[2] == 0) continue;
    unsigned int start = len;
    unsigned int blocks = le16_load(e + 30);
    buffer[len++] = 1, buffer[len++] = 1;
    buffer[len++] = static_cast<uint8_t>(blocks), buffer[len++] = static_cast<uint8_t>(blocks >> 8);
    // Padding by the number of digits keeps the names in one column: 7 gets two extra spaces, 42
    // one and 120 none.
    if (blocks < 10) buffer[len++] = ' ';
    if (blocks < 100) buffer[len++] = ' ';
    buffer[len++] = ' ';
    buffer[len++] = 0x22;
    unsigned int name = len;
    for (unsigned int i = 0; i < 16; i++) buffer[len++] = e[5 + i] == 0xa0 ? 0x20 : e[5 + i];
    buffer[len++] = ' ';
    unsigned int name_length = 0;
    while (name_length < 16 && e[5 + name_length] != 0xa0) name_length++;
    // The closing quote replaces the first padding character. A name of 16 characters has none, so
    // the quote lands on the space appended after it.
    buffer[name + name_length] = 0x22;
    const char *tname = cbmdisk_file_type_name(e[2] & 7u);
    char text[8];
    // An asterisk marks a file that was not closed, and < one with bit 0x40 set. A closed PRG file
    // gives " PRG ".
    std::snprintf(text, sizeof text, "%c%s%c", (e[2] & 0x80) ? ' ' : '*', tname ? tname : "???",
                  (e[2] & 0x40) ? '<' : ' ');
    append(buffer, &len, text, 5);
    while (len - start < 31) buffer[len++] = ' ';
    buffer[len++] = 0;
  }
  int free_blocks = vdrive_bam_free_blocks(vdrive);
  buffer[len++] = 1, buffer[len++] = 1;
  buffer[len++] = static_cast<uint8_t>(free_blocks), buffer[len++] = static_cast<uint8_t>(free_blocks >> 8);
  append(buffer, &len, "BLOCKS FREE.             ", 25);
  buffer[len++] = 0;
  // A line link of two zero bytes ends a BASIC program.
  buffer[len] = 0, buffer[len + 1] = 0;
  return static_cast<int>(len + 2);
}
