// Relative files: fixed-length records addressed through side sectors (120 data blocks
// each, six to a group) and, on the 1581 and 8250, a super side sector listing the groups.
// Every side sector is held in memory while the file is open; the file grows block by
// block when a record beyond its end is written.
//
// Inside the channel `bufptr` is the position within the current record and `length` the
// position of the record's last non-zero byte; `buffer` holds data block `current_block`.
#include <cstring>
#include <initializer_list>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

// A side sector is 256 bytes: 16 header bytes, then 120 track/sector pairs (16 + 2 * 120 = 256).
// The super side sector holds its group pairs from byte 3 on, so the last of 126 groups sits at
// bytes 253 and 254.
constexpr unsigned int ENTRIES_PER_SIDE_SECTOR = 120;
constexpr unsigned int SIDE_SECTORS_PER_GROUP = 6;
constexpr unsigned int MAX_GROUPS = 126;

// FLAG_CHANGED: `buffer` differs from the disk and flush_block must write it. FLAG_PARTIAL: the
// last write stopped short of the record's end, so fill_record must zero the rest. FLAG_WRITTEN:
// bytes arrived since the last positioning or listen, so vdrive_rel_listen must finish the record.
constexpr uint8_t FLAG_CHANGED = 1, FLAG_PARTIAL = 2, FLAG_WRITTEN = 4;

bool has_super_side_sector(unsigned int format) {
  return format == VDRIVE_IMAGE_FORMAT_1581 || format == VDRIVE_IMAGE_FORMAT_8250;
}

// The limit counts data blocks plus side sectors plus the super side sector. For formats without a
// super side sector it keeps the file inside one group: 726 is 720 data blocks and their 6 side
// sectors, 706 is 700 and 6.
unsigned int max_blocks(unsigned int format) {
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1581:
      return 3026;
    case VDRIVE_IMAGE_FORMAT_8050:
      return 726;
    case VDRIVE_IMAGE_FORMAT_8250:
      return 4126;
    default:
      return 706;
  }
}

// `slot` is the channel's copy of the 32-byte directory entry. vdrive_rel_open lets through
// lengths of 1 to 254 only, which is why the divisions by this value need no check for zero.
unsigned int record_length(const vdrive_channel_t *c) {
  return c->slot[23];
}

// The pointer lasts until the next grow_side_sectors, whose realloc may move the array; take it
// after growing.
uint8_t *side_sector(vdrive_channel_t *c, unsigned int index) {
  return c->side_sector + 256 * index;
}

// Room for one more group of side sectors.
void grow_side_sectors(vdrive_channel_t *c) {
  unsigned int room = c->side_sector_room + SIDE_SECTORS_PER_GROUP;
  c->side_sector = static_cast<uint8_t *>(mem_realloc(c->side_sector, 256 * room));
  c->side_sector_track = static_cast<uint8_t *>(mem_realloc(c->side_sector_track, room));
  c->side_sector_sector = static_cast<uint8_t *>(mem_realloc(c->side_sector_sector, room));
  c->side_sector_needsupdate = static_cast<uint8_t *>(mem_realloc(c->side_sector_needsupdate, room));
  // Realloc leaves the added part undefined, so the new tail of each array is zeroed. Going from 6
  // to 12 side sectors clears bytes 1536 to 3071 of the sector array.
  std::memset(c->side_sector + 256 * c->side_sector_room, 0, 256 * SIDE_SECTORS_PER_GROUP);
  std::memset(c->side_sector_track + c->side_sector_room, 0, SIDE_SECTORS_PER_GROUP);
  std::memset(c->side_sector_sector + c->side_sector_room, 0, SIDE_SECTORS_PER_GROUP);
  std::memset(c->side_sector_needsupdate + c->side_sector_room, 0, SIDE_SECTORS_PER_GROUP);
  c->side_sector_room = room;
}

// Serves both the normal close and the failure paths of vdrive_rel_open. Pointers become null and
// the counts zero, so the channel can be opened again from a clean state. Unsaved data is dropped;
// the caller flushes first.
void free_rel(vdrive_channel_t *c) {
  for (uint8_t **p : {&c->buffer, &c->buffer_next, &c->slot, &c->side_sector, &c->side_sector_track,
                      &c->side_sector_sector, &c->side_sector_needsupdate, &c->super_side_sector}) {
    mem_free(*p);
    *p = nullptr;
  }
  c->side_sector_count = c->side_sector_room = c->data_blocks = 0;
  c->mode = VDRIVE_MODE_FREE;
  c->flags = 0;
}

// Block 125, for example, is entry 5 of side sector 1, at bytes 26 and 27. The block must exist
// (below `data_blocks`), because the index is not checked here.
void block_location(vdrive_channel_t *c, unsigned int block, unsigned int *t, unsigned int *s) {
  const uint8_t *ss = side_sector(c, block / ENTRIES_PER_SIDE_SECTOR);
  unsigned int e = block % ENTRIES_PER_SIDE_SECTOR;
  *t = ss[16 + 2 * e];
  *s = ss[17 + 2 * e];
}

// The target is `track`/`sector` of the block now in the buffer, so this has to run before those
// fields or the buffer change to another block.
int flush_block(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  if (c->current_block < 0 || !(c->flags & FLAG_CHANGED)) return 0;
  c->flags &= static_cast<uint8_t>(~FLAG_CHANGED);
  return vdrive_write_sector(vdrive, c->buffer, c->track, c->sector);
}

// Makes data block `block` current: 0, or 66 when it cannot be read.
int load_block(vdrive_unit_t *vdrive, vdrive_channel_t *c, unsigned int block) {
  if (c->current_block == static_cast<int>(block)) return 0;
  // The read below overwrites the buffer, so pending changes must reach the disk first.
  flush_block(vdrive, c);
  unsigned int t, s;
  block_location(c, block, &t, &s);
  if (vdrive_read_sector(vdrive, c->buffer, t, s) != 0) {
    log_error(vdrive_rel_log, "Cannot read track %i sector %i.", static_cast<int>(t), static_cast<int>(s));
    // The buffer no longer holds a known block. With -1 a later request reads again instead of
    // taking the buffer as current, and flush_block leaves the disk alone.
    c->current_block = -1;
    vdrive_command_error(vdrive, 66, t, s);
    return 66;
  }
  c->track = t, c->sector = s;
  c->current_block = static_cast<int>(block);
  return 0;
}

// The byte at a position of the current record, through the block that holds it.
uint8_t *record_byte(vdrive_unit_t *vdrive, vdrive_channel_t *c, unsigned int pos) {
  // Records are packed without gaps over the 254 data bytes of the blocks and may straddle two of
  // them. With length 100, byte 60 of record 3 is offset 360: block 1, buffer byte 2 + 106 = 108.
  // The returned pointer holds until another block is loaded.
  unsigned int offset = c->record * record_length(c) + pos;
  if (offset / 254 >= c->data_blocks) return nullptr;
  if (load_block(vdrive, c, offset / 254) != 0) return nullptr;
  return c->buffer + 2 + offset % 254;
}

// The last non-zero byte of the current record, not below the read position.
void find_length(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  unsigned int l = record_length(c);
  // For a record that does not exist yet the whole record counts as used.
  c->length = l - 1;
  if (c->record >= c->record_max) return;
  // The test comes before the decrement, so `i` runs from l - 1 down to `bufptr` inclusive.
  for (unsigned int i = l; i-- > c->bufptr;) {
    uint8_t *b = record_byte(vdrive, c, i);
    if (b && *b) {
      c->length = i;
      return;
    }
  }
  // No non-zero byte was found. At the start of a record the length becomes 0, so a read delivers
  // a single zero and moves on; further inside, the rest of the record is delivered.
  c->length = c->bufptr > 0 ? l - 1 : c->bufptr;
}

// Completes a record that was written short, so that the tail of its former contents does not
// survive. With length 10 and 4 bytes written, `bufptr` is 4 and bytes 4 to 9 are zeroed. It works
// on the current `record` and `bufptr`, so it must run before either is changed.
void fill_record(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  if (c->flags & FLAG_PARTIAL) {
    for (unsigned int i = c->bufptr; i < record_length(c); i++) {
      uint8_t *b = record_byte(vdrive, c, i);
      if (!b) break;
      *b = 0;
      // Set again for each byte, since record_byte may have switched blocks on the way and the
      // flush of the old block cleared the flag.
      c->flags |= FLAG_CHANGED;
    }
  }
  c->flags &= static_cast<uint8_t>(~(FLAG_PARTIAL | FLAG_WRITTEN));
}

// May step past the last record: a read there reports error 50, a write makes the file grow.
void next_record(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  c->record++;
  c->bufptr = 0;
  find_length(vdrive, c);
}

void write_side_sectors(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  for (unsigned int i = 0; i < c->side_sector_count; i++) {
    if (!c->side_sector_needsupdate[i]) continue;
    vdrive_write_sector(vdrive, side_sector(c, i), c->side_sector_track[i], c->side_sector_sector[i]);
    c->side_sector_needsupdate[i] = 0;
  }
  // Track 0 means that the super side sector has no place on the disk. It then serves as an
  // in-memory table of the groups and is not written.
  if (c->super_side_sector_needsupdate && c->super_side_sector_track) {
    vdrive_write_sector(vdrive, c->super_side_sector, c->super_side_sector_track, c->super_side_sector_sector);
    c->super_side_sector_needsupdate = 0;
  }
}

// One more data block with empty records: 0, or the error number set.
int add_block(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  unsigned int l = record_length(c);
  unsigned int format = vdrive->image_format;
  bool super_on_disk = has_super_side_sector(format);
  unsigned int used = c->data_blocks + c->side_sector_count + (super_on_disk && c->super_side_sector_track ? 1 : 0);
  if (used >= max_blocks(format)) {
    vdrive_command_error(vdrive, 52, 0, 0);
    return 52;
  }
  unsigned int t, s;
  // The first block may go anywhere free; a later one is searched for starting at the current last
  // block. `t` and `s` carry the start in and the found sector out.
  if (c->data_blocks == 0) {
    if (vdrive_bam_alloc_first_free(vdrive, vdrive->bam, &t, &s) < 0) {
      vdrive_command_error(vdrive, 72, 0, 0);
      return 72;
    }
  } else {
    unsigned int lt, ls;
    block_location(c, c->data_blocks - 1, &lt, &ls);
    t = lt, s = ls;
    if (vdrive_bam_alloc_next_free(vdrive, vdrive->bam, &t, &s) < 0) {
      vdrive_command_error(vdrive, 72, 0, 0);
      return 72;
    }
  }
  // Blocks 0, 120, 240 and so on open a new side sector, which is searched for from the new data
  // block onwards.
  bool new_side_sector = c->data_blocks % ENTRIES_PER_SIDE_SECTOR == 0;
  unsigned int sst = t, sss = s;
  if (new_side_sector) {
    if (c->side_sector_count / SIDE_SECTORS_PER_GROUP >= MAX_GROUPS ||
        vdrive_bam_alloc_next_free(vdrive, vdrive->bam, &sst, &sss) < 0) {
      // Without a side sector the data block could not be addressed, so its allocation is undone
      // before the error is reported.
      vdrive_bam_free_sector(format, vdrive->bam, t, s);
      vdrive_command_error(vdrive, 72, 0, 0);
      return 72;
    }
  }
  // The old last block links to the new one.
  if (c->data_blocks > 0) {
    // The old last block must be in the buffer to receive its link, and flushed before the buffer
    // is reused for the new block further down.
    if (load_block(vdrive, c, c->data_blocks - 1) != 0) return 66;
    c->buffer[0] = static_cast<uint8_t>(t);
    c->buffer[1] = static_cast<uint8_t>(s);
    c->flags |= FLAG_CHANGED;
  }
  flush_block(vdrive, c);

  if (new_side_sector) {
    unsigned int k = c->side_sector_count;
    // Growing comes before `ss` is taken, because the array may move.
    if (k == c->side_sector_room) grow_side_sectors(c);
    uint8_t *ss = side_sector(c, k);
    std::memset(ss, 0, 256);
    c->side_sector_track[k] = static_cast<uint8_t>(sst);
    c->side_sector_sector[k] = static_cast<uint8_t>(sss);
    c->side_sector_needsupdate[k] = 1;
    c->side_sector_count++;
    unsigned int group = k / SIDE_SECTORS_PER_GROUP, index = k % SIDE_SECTORS_PER_GROUP;
    // Byte 2 is the number within the group, 0 to 5, which load_side_sectors checks; byte 3 is the
    // record length.
    ss[2] = static_cast<uint8_t>(index);
    ss[3] = static_cast<uint8_t>(l);
    // The chain runs on across group borders: side sector 6 is linked from side sector 5 although
    // it starts group 1.
    if (k > 0) {
      uint8_t *prev = side_sector(c, k - 1);
      prev[0] = static_cast<uint8_t>(sst);
      prev[1] = static_cast<uint8_t>(sss);
      c->side_sector_needsupdate[k - 1] = 1;
    }
    // The first side sector of a group is entered in the group table, even on formats that keep
    // this table in memory only.
    if (index == 0) {
      c->super_side_sector[3 + 2 * group] = static_cast<uint8_t>(sst);
      c->super_side_sector[4 + 2 * group] = static_cast<uint8_t>(sss);
      if (group == 0) {
        c->super_side_sector[0] = static_cast<uint8_t>(sst);
        c->super_side_sector[1] = static_cast<uint8_t>(sss);
      }
      c->super_side_sector_needsupdate = 1;
    }
    // Every side sector of the group lists the group.
    unsigned int first = group * SIDE_SECTORS_PER_GROUP;
    for (unsigned int i = first; i <= k; i++) {
      uint8_t *g = side_sector(c, i);
      g[4 + 2 * index] = static_cast<uint8_t>(sst);
      g[5 + 2 * index] = static_cast<uint8_t>(sss);
      c->side_sector_needsupdate[i] = 1;
    }
    // The loop above gave the new side sector just its own pair; the pairs of the earlier members
    // come from the group's first one.
    if (index > 0) std::memcpy(ss + 4, side_sector(c, first) + 4, 12);
    ss[1] = 15;
  }
  {
    unsigned int k = c->data_blocks / ENTRIES_PER_SIDE_SECTOR, e = c->data_blocks % ENTRIES_PER_SIDE_SECTOR;
    uint8_t *ss = side_sector(c, k);
    ss[16 + 2 * e] = static_cast<uint8_t>(t);
    ss[17 + 2 * e] = static_cast<uint8_t>(s);
    // Byte 1 is the last used byte: 17 after the first entry, 255 after the 120th.
    // load_side_sectors derives the number of data blocks from it. When a further side sector is
    // added, the link replaces it.
    ss[1] = static_cast<uint8_t>(17 + 2 * e);
    c->side_sector_needsupdate[k] = 1;
  }
  // The first block completes the directory entry: bytes 3 and 4 locate the data, 21 and 22 the
  // super side sector, or the first side sector when there is no super side sector or no room for
  // one.
  if (c->data_blocks == 0) {
    c->slot[3] = static_cast<uint8_t>(t);
    c->slot[4] = static_cast<uint8_t>(s);
    unsigned int pt = sst, ps = sss;
    if (super_on_disk && vdrive_bam_alloc_next_free(vdrive, vdrive->bam, &pt, &ps) == 0) {
      c->super_side_sector_track = static_cast<uint8_t>(pt);
      c->super_side_sector_sector = static_cast<uint8_t>(ps);
    } else {
      pt = sst, ps = sss;
    }
    c->slot[21] = static_cast<uint8_t>(pt);
    c->slot[22] = static_cast<uint8_t>(ps);
  }

  // The new block: empty records, the first byte of each 0xFF.
  unsigned int index = c->data_blocks;
  uint8_t *b = c->buffer;
  std::memset(b, 0, 256);
  unsigned int last_end = 0;
  for (unsigned int i = 0; i < 254; i++) {
    // `o` is the offset in the file, so records that began in the previous block are handled too.
    // With length 100, block 1 covers offsets 254 to 507: records start at 300, 400 and 500, and
    // the ends at 299, 399 and 499 raise `record_max` by 3.
    unsigned int o = index * 254 + i;
    if (o % l == 0) b[2 + i] = 0xff;
    if (o % l == l - 1) {
      last_end = i;
      c->record_max++;
    }
  }
  // Byte 0 stays zero, marking the last block, and byte 1 points to the end of the last complete
  // record: in the example above `last_end` is 245, giving 247. A length of at most 254 guarantees
  // that a record ends in this block.
  b[1] = static_cast<uint8_t>(2 + last_end);
  c->data_blocks++;
  c->track = t, c->sector = s;
  c->current_block = static_cast<int>(index);
  c->flags &= static_cast<uint8_t>(~FLAG_CHANGED);
  vdrive_write_sector(vdrive, b, t, s);
  return 0;
}

// Grows the file until record n exists; the side sectors, BAM and directory follow.
void grow(vdrive_unit_t *vdrive, vdrive_channel_t *c, unsigned int n) {
  unsigned int old_blocks = le16_load(c->slot + 30);
  // One block may add many records or just one. On an error the blocks added so far remain, so
  // callers compare `record_max` again afterwards.
  while (c->record_max <= n)
    if (add_block(vdrive, c) != 0) break;
  write_side_sectors(vdrive, c);
  vdrive_bam_save(vdrive);
  unsigned int blocks = c->data_blocks + c->side_sector_count + (c->super_side_sector_track ? 1 : 0);
  // Bytes 30 and 31 of the entry hold the block count; the directory is rewritten when it changed.
  if (blocks != old_blocks) {
    le16_store(c->slot + 30, static_cast<uint16_t>(blocks));
    vdrive_dir_write_entry(vdrive, c);
  }
}

// Reads the side sectors named by the entry: 0, or 66 for a chain that does not fit.
int load_side_sectors(vdrive_unit_t *vdrive, vdrive_channel_t *c) {
  unsigned int t = c->slot[21], s = c->slot[22];
  // An entry without a side sector is accepted as a file without data blocks.
  if (t == 0) return 0;
  uint8_t buf[256];
  if (vdrive_read_sector(vdrive, buf, t, s) != 0) {
    log_error(vdrive_rel_log, "Cannot read side sector.");
    return 66;
  }
  // 0xfe in byte 2 marks a super side sector; an ordinary one has its number there. In the other
  // case the table is built in memory with one group, so the loop below serves both layouts.
  if (buf[2] == 0xfe) {
    std::memcpy(c->super_side_sector, buf, 256);
    c->super_side_sector_track = static_cast<uint8_t>(t);
    c->super_side_sector_sector = static_cast<uint8_t>(s);
  } else {
    c->super_side_sector[0] = static_cast<uint8_t>(t);
    c->super_side_sector[1] = static_cast<uint8_t>(s);
    c->super_side_sector[3] = static_cast<uint8_t>(t);
    c->super_side_sector[4] = static_cast<uint8_t>(s);
  }
  unsigned int groups = has_super_side_sector(vdrive->image_format) ? MAX_GROUPS : 1;
  for (unsigned int g = 0; g < groups; g++) {
    t = c->super_side_sector[3 + 2 * g], s = c->super_side_sector[4 + 2 * g];
    if (t == 0) break;
    for (unsigned int i = 0; i < SIDE_SECTORS_PER_GROUP && t != 0; i++) {
      unsigned int k = c->side_sector_count;
      if (k == c->side_sector_room) grow_side_sectors(c);
      uint8_t *ss = side_sector(c, k);
      if (vdrive_read_sector(vdrive, ss, t, s) != 0) {
        log_error(vdrive_rel_log, "Cannot read side sector.");
        return 66;
      }
      // The number must follow the position in the chain. This also stops a link that leads back
      // to an earlier side sector of the group.
      if (ss[2] != i) {
        log_error(vdrive_rel_log, "Side sector number do not match.");
        return 66;
      }
      c->side_sector_track[k] = static_cast<uint8_t>(t);
      c->side_sector_sector[k] = static_cast<uint8_t>(s);
      c->side_sector_count++;
      t = ss[0], s = ss[1];
      unsigned int used = ss[1];
      if (t == 0) {
        // The last side sector: byte 1 is its last used byte, an odd 17 to 255.
        if (used < 17 || !(used & 1)) return 66;
        // A last used byte of 17 means one entry, 27 means 6 and 255 means 120. With k = 2 and 27,
        // the file has 246 data blocks.
        c->data_blocks = (k * ENTRIES_PER_SIDE_SECTOR) + (used - 15) / 2;
        return 0;
      }
      // Only the last side sector may be partly used.
      c->data_blocks = (k + 1) * ENTRIES_PER_SIDE_SECTOR;
    }
  }
  // Reached when the chain did not end within the groups read: the blocks counted so far are kept,
  // and having no side sector at all is an error.
  return c->side_sector_count ? 0 : 66;
}

}  // namespace

// `entry` is the directory entry of an existing file, or null to create one. Returns 0, or 2 with
// the drive error set. The length is checked before anything is allocated; later failures release
// the channel through free_rel.
int vdrive_rel_open(vdrive_unit_t *vdrive, unsigned int secondary, struct cbmdisk_open_request_s *request,
                    const uint8_t *entry) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  unsigned int l = entry ? entry[23] : request->record_length;
  // A relative file needs a record length the DOS could have made.
  if (l < 1 || l > 254) {
    vdrive_command_error(vdrive, 51, 0, 0);
    return 2;
  }
  c->slot = static_cast<uint8_t *>(mem_calloc(1, 32));
  c->super_side_sector = static_cast<uint8_t *>(mem_calloc(1, 256));
  // Set in advance so that load_side_sectors recognises the sector once it has been written.
  c->super_side_sector[2] = 0xfe;
  c->super_side_sector_track = c->super_side_sector_sector = 0;
  c->super_side_sector_needsupdate = 0;
  c->side_sector_count = c->side_sector_room = c->data_blocks = 0;
  c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
  c->buffer_next = static_cast<uint8_t *>(mem_calloc(1, 256));
  c->current_block = -1;
  c->flags = 0;
  c->record = 0;
  c->record_max = 0;
  grow_side_sectors(c);
  if (!entry) {
    log_message(LOG_CHANNEL_DEFAULT, "Open new REL file '%s' with record length %i on channel %d.", request->name,
                static_cast<int>(l), static_cast<int>(secondary));
    if (vdrive_read_only(vdrive)) {
      free_rel(c);
      vdrive_command_error(vdrive, 26, 0, 0);
      return 2;
    }
    vdrive_dir_find_first_slot(vdrive, nullptr, -1, 0);
    if (!vdrive_dir_find_next_slot(vdrive)) {
      free_rel(c);
      vdrive_command_error(vdrive, 72, 0, 0);
      return 2;
    }
    uint8_t *padded = cbmdisk_pad_name(request->name, request->name_length);
    std::memcpy(c->slot + 5, padded, 16);
    mem_free(padded);
    c->slot[2] = 0x80 | CBMDISK_FILE_TYPE_REL;
    c->slot[23] = static_cast<uint8_t>(l);
    // The directory position belongs to the drive and moves with the next search, so the channel
    // keeps its own copy for later updates of the entry.
    c->dir_track = static_cast<uint8_t>(vdrive->current_dir_track);
    c->dir_sector = static_cast<uint8_t>(vdrive->current_dir_sector);
    c->dir_slot = static_cast<uint8_t>(vdrive->slot_number);
    // Bytes 0 and 1 are left alone: in the first slot they hold the link to the next directory
    // sector.
    std::memcpy(vdrive->dir_buffer + 32 * c->dir_slot + 2, c->slot + 2, 30);
    vdrive_write_sector(vdrive, vdrive->dir_buffer, c->dir_track, c->dir_sector);
  } else {
    log_message(LOG_CHANNEL_DEFAULT, "Open existing REL file '%s' with record length %i on channel %d.",
                request->name, static_cast<int>(l), static_cast<int>(secondary));
    std::memcpy(c->slot, entry, 32);
    c->dir_track = static_cast<uint8_t>(vdrive->current_dir_track);
    c->dir_sector = static_cast<uint8_t>(vdrive->current_dir_sector);
    c->dir_slot = static_cast<uint8_t>(vdrive->slot_number);
    if (load_side_sectors(vdrive, c) != 0) {
      free_rel(c);
      vdrive_command_error(vdrive, 66, entry[21], entry[22]);
      return 2;
    }
  }
  c->mode = VDRIVE_MODE_RELATIVE;
  if (c->data_blocks > 0) {
    if (load_block(vdrive, c, c->data_blocks - 1) != 0) {
      log_error(vdrive_rel_log, "Cannot read relative file data sector.");
      c->record_max = 0;
    } else {
      // Byte 1 minus 1 is the number of used data bytes in the last block. With 2 blocks, byte 1
      // at 247 and length 100, this gives (246 + 254) / 100 = 5 records.
      c->record_max = ((c->buffer[1] - 1u) + (c->data_blocks - 1) * 254u) / l;
    }
  }
  // A new file gets its first block at once, so record 0 exists and the side sectors and entry are
  // on the disk before any write.
  if (!entry) grow(vdrive, c, 0);
  c->record = 0;
  c->bufptr = 0;
  find_length(vdrive, c);
  return 0;
}

// Record and position count from 1 in the command, and 0 is taken as 1. Low 44 and high 1 give
// record 300, stored as 299. Returns the error number instead of setting it.
int vdrive_rel_position(vdrive_unit_t *vdrive, unsigned int secondary, unsigned int record_low,
                        unsigned int record_high, unsigned int position) {
  vdrive_channel_t *c = &vdrive->buffers[secondary & 15];
  if (c->mode != VDRIVE_MODE_RELATIVE) return 70;
  unsigned int l = record_length(c);
  if (position == 0) position = 1;
  if (position > l) {
    log_error(vdrive_rel_log, "Position larger than record!?");
    return 51;
  }
  unsigned int rec = record_low + 256 * record_high;
  if (rec == 0) rec = 1;
  // Finishes the record being left, while `record` and `bufptr` still describe it.
  fill_record(vdrive, c);
  log_message(LOG_CHANNEL_DEFAULT, "Requested position %d, %d on channel %d.", static_cast<int>(rec),
              static_cast<int>(position), static_cast<int>(secondary));
  c->record = rec - 1;
  c->bufptr = position - 1;
  find_length(vdrive, c);
  // The position is kept despite error 50, so that a following write can create the record. Record
  // 0 of an empty file raises no error.
  if (c->record >= c->record_max && c->record != 0) return 50;
  return 0;
}

// Returns 0, or 0x40 when the byte is the last one to deliver: the end of a record, a missing
// record (which yields 13) or an unreadable block.
int vdrive_rel_read(vdrive_unit_t *vdrive, uint8_t *data, unsigned int secondary) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (c->record >= c->record_max) {
    *data = 13;
    vdrive_command_error(vdrive, 50, 0, 0);
    return 0x40;
  }
  uint8_t *b = record_byte(vdrive, c, c->bufptr);
  if (!b) {
    *data = 199;
    return 0x40;
  }
  *data = *b;
  // `length` is the last byte worth sending, so trailing zeros are skipped and the next read
  // begins with the following record.
  if (c->bufptr >= c->length) {
    log_message(LOG_CHANNEL_DEFAULT, "Forced from read to position %d, 0 on channel %d.",
                static_cast<int>(c->record + 2), static_cast<int>(secondary));
    next_record(vdrive, c);
    return 0x40;
  }
  c->bufptr++;
  return 0;
}

int vdrive_rel_write(vdrive_unit_t *vdrive, uint8_t data, unsigned int secondary) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (vdrive_read_only(vdrive)) {
    vdrive_command_error(vdrive, 26, 0, 0);
    return 2;
  }
  if (c->record >= c->record_max) grow(vdrive, c, c->record);
  // Growth failed; add_block has already set the drive error.
  if (c->record >= c->record_max) return 0;
  unsigned int l = record_length(c);
  // Bytes beyond the record's end are dropped with error 51 and do not spill into the next record.
  if (c->bufptr >= l) {
    vdrive_command_error(vdrive, 51, 0, 0);
    return 0;
  }
  uint8_t *b = record_byte(vdrive, c, c->bufptr);
  if (!b) return 0;
  *b = data;
  c->bufptr++;
  c->flags |= FLAG_CHANGED | FLAG_WRITTEN;
  // A full record has no tail to clear; a partly written one waits for fill_record.
  if (c->bufptr < l)
    c->flags |= FLAG_PARTIAL;
  else
    c->flags &= static_cast<uint8_t>(~FLAG_PARTIAL);
  return 0;
}

// Ends a write: a short record is padded and the position moves to the next one, even if the
// record was exactly filled. Without written bytes the position stays.
void vdrive_rel_listen(vdrive_unit_t *vdrive, unsigned int secondary) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (!(c->flags & FLAG_WRITTEN)) return;
  fill_record(vdrive, c);
  log_message(LOG_CHANNEL_DEFAULT, "Forced from write to position %d, 0 on channel %d.",
              static_cast<int>(c->record + 2), static_cast<int>(secondary));
  next_record(vdrive, c);
}

// The order matters: padding may change the buffer, the flush needs the buffer and its location,
// and the side sectors must be written before free_rel drops them.
int vdrive_rel_close(vdrive_unit_t *vdrive, unsigned int secondary) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  log_message(LOG_CHANNEL_DEFAULT, "VDrive REL close channel %d.", static_cast<int>(secondary));
  fill_record(vdrive, c);
  flush_block(vdrive, c);
  write_side_sectors(vdrive, c);
  free_rel(c);
  return 0;
}
