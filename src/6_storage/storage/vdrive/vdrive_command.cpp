// DOS commands on channel 15 and the error channel: block and user commands, memory read,
// copy, rename, scratch, format, validate, initialise and the relative-file position.
#include <cstdio>
#include <cstring>

#include "base/lib.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

// Numbers are clamped to this after each digit, so v * 10 + 9 is at most 655359 and a long run of
// digits cannot wrap round to a small, valid-looking value.
constexpr unsigned int NUMBER_LIMIT = 65535;

// Up to four decimal numbers, each behind any run of spaces, ')', ',', '#' or 0x1D;
// numbers saturate. The count read, or -1 for four numbers followed by a letter or digit.
int parse_numbers(const char *p, const char *end, unsigned int *out) {
  int n = 0;
  // Numbers that are not given read as 0, so callers may use all four entries whatever the count.
  for (int i = 0; i < 4; i++) out[i] = 0;
  while (n < 4) {
    while (p < end && (*p == ' ' || *p == ')' || *p == ',' || *p == '#' || *p == 0x1d)) p++;
    // Any other character ends the list without an error: "2 0 X" returns 2.
    if (p >= end || *p < '0' || *p > '9') break;
    unsigned int v = 0;
    while (p < end && *p >= '0' && *p <= '9') {
      v = v * 10 + static_cast<unsigned int>(*p++ - '0');
      if (v > NUMBER_LIMIT) v = NUMBER_LIMIT;
    }
    out[n++] = v;
  }
  if (n == 4 && p < end && ((*p >= '0' && *p <= '9') || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')))
    return -1;
  return n;
}

// The "#" channel a block or user command names: null for a number above 15 or a channel
// that is not a buffer.
vdrive_channel_t *buffer_channel(vdrive_unit_t *vdrive, unsigned int channel) {
  // The range test must come first, because the number is taken from the command text and indexes
  // buffers.
  if (channel > 15 || vdrive->buffers[channel].mode != VDRIVE_MODE_BUFFER) return nullptr;
  return &vdrive->buffers[channel];
}

// Negative results become 74, while positive ones are already DOS codes and pass unchanged.
int read_error(int rc) {
  return rc < 0 ? 74 : rc;
}

// Reads track v[2], sector v[3] into the buffer of channel v[0]; the second number, v[1], is not
// used. U1 asks for the whole sector, B-R for the part that byte 0 describes.
int block_read(vdrive_unit_t *vdrive, const unsigned int *v, bool whole) {
  vdrive_channel_t *c = buffer_channel(vdrive, v[0]);
  if (!c) return 70;
  int rc = vdrive_read_sector(vdrive, c->buffer, v[2], v[3]);
  if (rc != 0) return read_error(rc);
  if (whole) {
    c->bufptr = 0;
  } else {
    // Reading starts behind the length byte: a first byte of 5 sets length to 6 and the position
    // to 1.
    c->bufptr = 1;
    c->length = c->buffer[0] + 1u;
  }
  return 0;
}

// Counterpart of block_read. The read-only test comes before the buffer is touched, so a refused
// write leaves data and position as they were.
int block_write(vdrive_unit_t *vdrive, const unsigned int *v, bool whole) {
  vdrive_channel_t *c = buffer_channel(vdrive, v[0]);
  if (!c) return 70;
  if (vdrive_read_only(vdrive)) return 26;
  // Byte 0 records the last position written, the value block_read expects: a position of 6 stores
  // 5. It is at least 1, even when nothing was written.
  if (!whole) c->buffer[0] = static_cast<uint8_t>(c->bufptr > 1 ? c->bufptr - 1 : 1);
  int rc = vdrive_write_sector(vdrive, c->buffer, v[2], v[3]);
  c->bufptr = whole ? 0 : 1;
  // Only 66 keeps its number; any other failure is reported as 74. The position has been reset
  // either way.
  return rc == 66 ? 66 : (rc ? 74 : 0);
}

// The numbers start after the colon, or after the three command characters when there is none.
// Their meaning depends on the command: channel, drive, track, sector for R and W; drive, track,
// sector for A and F; channel and position for P.
int command_block(vdrive_unit_t *vdrive, const char *cmd, unsigned int length, const char *colon) {
  if (length < 3 || cmd[1] != '-') return 31;
  const char *p = colon ? colon + 1 : cmd + 3;
  const char *end = cmd + length;
  if (p > end) p = end;
  unsigned int v[4];
  int n = parse_numbers(p, end, v);
  switch (cmd[2]) {
    case 'R':
    case 'W':
      // Missing or malformed numbers are only logged here and give code 0, while A, F and P answer
      // 30 to malformed ones.
      if (n <= 0) {
        log_error(vdrive_command_log, "B-R/W invalid parameter C:%i D:%i T:%i S:%i.", static_cast<int>(v[0]),
                  static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3]));
        return 0;
      }
      return cmd[2] == 'R' ? block_read(vdrive, v, false) : block_write(vdrive, v, false);
    case 'A': {
      if (n < 0) return 30;
      if (!vdrive_sector_valid(vdrive, v[1], v[2])) return 66;
      if (vdrive_bam_allocate_sector(vdrive->image_format, vdrive->bam, v[1], v[2])) return 0;
      unsigned int t = v[1], s = v[2];
      // The sector is taken, so the reply names the next free one. The search allocates what it
      // finds, hence the free straight after: the caller gets a suggestion and the BAM is
      // unchanged. Without a free sector the reply carries 0,0.
      if (vdrive_bam_alloc_next_free(vdrive, vdrive->bam, &t, &s) == 0) {
        vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, t, s);
      } else {
        t = s = 0;
      }
      // Posted here because only this place knows the track and sector. The later call in
      // vdrive_command_run with 65,0,0 is then held back by the unread message.
      vdrive_command_error(vdrive, 65, t, s);
      return 65;
    }
    case 'F':
      if (n < 0) return 30;
      if (!vdrive_sector_valid(vdrive, v[1], v[2])) return 66;
      vdrive_bam_free_sector(vdrive->image_format, vdrive->bam, v[1], v[2]);
      return 0;
    case 'P': {
      if (n < 0) return 30;
      vdrive_channel_t *c = buffer_channel(vdrive, v[0]);
      if (!c) return 70;
      // The DOS keeps the position in one byte.
      c->bufptr = v[1] & 0xff;
      return 0;
    }
    default:
      return 31;
  }
}

int command_user(vdrive_unit_t *vdrive, const char *cmd, unsigned int length, const char *colon) {
  if (length < 2) return 31;
  // Handled before the mapping below, which would turn '0' into 15.
  if (cmd[1] == '0') return 0;
  // Folds digits and letters onto the same numbers: '1' (0x31) and 'A' (0x41) give 0, '9' and 'I'
  // give 8, ':' and 'J' give 9.
  unsigned int which = (static_cast<uint8_t>(cmd[1]) - 1u) & 15u;
  const char *end = cmd + length;
  const char *p = colon ? colon + 1 : cmd + 2;
  if (p > end) p = end;
  unsigned int v[4];
  switch (which) {
    case 0:
    case 1: {
      int n = parse_numbers(p, end, v);
      if (n < 0) return 30;
      return which == 0 ? block_read(vdrive, v, true) : block_write(vdrive, v, true);
    }
    case 8:
      // "UI-" and "UI+" are accepted without effect; a plain "UI" falls through to the reset.
      if (length > 2 && (cmd[2] == '-' || cmd[2] == '+')) return 0;
      [[fallthrough]];
    case 9:
      vdrive_close_all_channels(vdrive);
      // The reset banner shows whatever message was waiting.
      vdrive_command_error(vdrive, 0, 0, 0);
      // Code 0 is never held back and sets last_code to 0, which is what lets 73 through even if
      // an unread error was waiting.
      vdrive_command_error(vdrive, 73, 0, 0);
      return 73;
    default:
      return 74;
  }
}

// Picks the drive whose ROM answers memory reads. Both 8050 and 8250 images use 1001, and an
// unlisted format falls back to 1541.
unsigned int drive_type_of(unsigned int format) {
  switch (format) {
    case VDRIVE_IMAGE_FORMAT_1571:
      return 1571;
    case VDRIVE_IMAGE_FORMAT_1581:
      return 1581;
    case VDRIVE_IMAGE_FORMAT_8050:
    case VDRIVE_IMAGE_FORMAT_8250:
      return 1001;
    case VDRIVE_IMAGE_FORMAT_2040:
      return 2040;
    default:
      return 1541;
  }
}

int command_memory(vdrive_unit_t *vdrive, const uint8_t *cmd, unsigned int length) {
  if (length < 3 || cmd[1] != '-' || cmd[2] != 'R') return 30;
  // The address must be there; a missing count reads one byte.
  if (length < 5) return 30;
  // Low byte first: 0x00 0xC0 is address 0xC000.
  uint16_t address = static_cast<uint16_t>(cmd[3] | (cmd[4] << 8));
  unsigned int count = length >= 6 ? cmd[5] : 1;
  return vdrive_command_read_drive_memory(vdrive, address, count);
}

// Closes the channels before reloading, so none stays open across the change of BAM. BAM changes
// held only in memory are replaced by the disk's copy. The result is 0 whatever the load returns.
int command_initialise(vdrive_unit_t *vdrive) {
  vdrive_close_all_channels(vdrive);
  if (vdrive->image) vdrive_bam_load(vdrive);
  return 0;
}

// The name between ':' and '=' and the one after '=': false without them.
bool split_names(const char *cmd, unsigned int length, const char **a, unsigned int *alen, const char **b,
                 unsigned int *blen) {
  const char *end = cmd + length;
  const char *colon = static_cast<const char *>(std::memchr(cmd, ':', length));
  if (!colon) return false;
  // The '=' is searched from the colon on, so one before it does not count. "R:NEW=OLD" gives
  // "NEW" with length 3 and "OLD" with length 3; neither is terminated at its end, so the lengths
  // must be used.
  const char *eq = static_cast<const char *>(std::memchr(colon, '=', static_cast<size_t>(end - colon)));
  if (!eq) return false;
  *a = colon + 1, *alen = static_cast<unsigned int>(eq - colon - 1);
  *b = eq + 1, *blen = static_cast<unsigned int>(end - eq - 1);
  return true;
}

// Fills a fresh request from part of the command text. The callers pass the request to
// cbmdisk_open_request_free on every path, also when parsing fails.
int parse_name(const char *name, unsigned int length, cbmdisk_open_request_t *req) {
  *req = cbmdisk_open_request_t{};
  req->full_name = reinterpret_cast<const uint8_t *>(name);
  req->full_name_length = length;
  req->secondary = 2;
  return cbmdisk_parse_open_name(req);
}

// The new name stands before the '=' and the old one after it.
int command_rename(vdrive_unit_t *vdrive, const char *cmd, unsigned int length) {
  const char *a, *b;
  unsigned int alen, blen;
  if (!split_names(cmd, length, &a, &alen, &b, &blen)) return 30;
  cbmdisk_open_request_t to, from;
  // Both names are parsed even if the first fails, so that both requests are initialised when they
  // are freed at the end.
  int rc1 = parse_name(a, alen, &to), rc2 = parse_name(b, blen, &from);
  int rc = 0;
  if (rc1 || rc2) {
    rc = 30;
  } else if (vdrive_read_only(vdrive)) {
    rc = 26;
  } else {
    // The new name is looked up first and must not exist. The order matters: the second search has
    // to be the last, because it leaves dir_buffer, slot_number and the current directory sector
    // on the old entry, which is then edited and written back.
    vdrive_dir_find_first_slot(vdrive, to.name, static_cast<int>(to.name_length), to.file_type);
    if (vdrive_dir_find_next_slot(vdrive)) {
      rc = 63;
    } else {
      vdrive_dir_find_first_slot(vdrive, from.name, static_cast<int>(from.name_length), from.file_type);
      if (!vdrive_dir_find_next_slot(vdrive)) {
        rc = 62;
      } else {
        uint8_t *e = vdrive->dir_buffer + 32 * vdrive->slot_number;
        // Entries are 32 bytes with the name at offset 5. The whole field is padded first, or a
        // shorter new name would keep the tail of the old one.
        std::memset(e + 5, 0xa0, 16);
        std::memcpy(e + 5, to.name, to.name_length > 16 ? 16 : to.name_length);
        // Only the type changes: the closed and locked bits stay, or the file would be
        // lost at the next validate.
        if (to.file_type) e[2] = static_cast<uint8_t>((e[2] & 0xf8) | (to.file_type & 7));
        if (vdrive_write_sector(vdrive, vdrive->dir_buffer, vdrive->current_dir_track, vdrive->current_dir_sector))
          rc = 25;
      }
    }
  }
  cbmdisk_open_request_free(&to);
  cbmdisk_open_request_free(&from);
  return rc;
}

int command_scratch(vdrive_unit_t *vdrive, const char *cmd, unsigned int length) {
  const char *colon = static_cast<const char *>(std::memchr(cmd, ':', length));
  cbmdisk_open_request_t req;
  // Without a colon, everything after the command letter is taken as the name.
  const char *start = colon ? colon : cmd + 1;
  int rc = parse_name(start, static_cast<unsigned int>(cmd + length - start), &req);
  if (rc || req.name_length == 0) {
    cbmdisk_open_request_free(&req);
    return 34;
  }
  if (vdrive_read_only(vdrive)) {
    cbmdisk_open_request_free(&req);
    return 26;
  }
  log_message(LOG_CHANNEL_DEFAULT, "remove name= '%s' len=%d (%d) type= %d.", req.name, static_cast<int>(req.name_length),
              static_cast<int>(req.name_length), static_cast<int>(req.file_type));
  vdrive->deleted_files = 0;
  int result = 0;
  for (;;) {
    // Each round searches from the start of the directory again, and since removed entries no
    // longer match, the loop ends when no match is left.
    vdrive_dir_find_first_slot(vdrive, req.name, static_cast<int>(req.name_length), 0);
    uint8_t *e = vdrive_dir_find_next_slot(vdrive);
    if (!e) break;
    // A directory sector that cannot be written would be found again and again.
    int removed = vdrive_dir_remove_slot(vdrive, e);
    // Only 25 is reported as a failure. Another nonzero result also ends the loop, but the files
    // removed so far are still counted in the reply.
    if (removed == 25) result = 25;
    if (removed != 0) break;
    vdrive->deleted_files++;
  }
  cbmdisk_open_request_free(&req);
  if (result) return result;
  if (vdrive->deleted_files) {
    // For code 1 vdrive_command_error prints deleted_files as the first number, so three removed
    // files give a message that starts with 03.
    vdrive_command_error(vdrive, 1, 1, 0);
    return 1;
  }
  vdrive_command_error(vdrive, 62, 1, 0);
  return 62;
}

// Copies one or more files into a new one: in "C:ALL=A,B" the bytes of B follow those of A.
// Channel 1 stays open for the target throughout, while channel 0 is opened and closed for each
// source.
int command_copy(vdrive_unit_t *vdrive, const char *cmd, unsigned int length) {
  const char *a, *b;
  unsigned int alen, blen;
  if (!split_names(cmd, length, &a, &alen, &b, &blen)) return 30;
  if (vdrive_iec_open_channel(vdrive, reinterpret_cast<const uint8_t *>(a), alen, 1, nullptr) != 0) return 63;
  const char *end = b + blen;
  while (b < end) {
    const char *comma = static_cast<const char *>(std::memchr(b, ',', static_cast<size_t>(end - b)));
    const char *stop = comma ? comma : end;
    const char *name = b;
    const char *colon = static_cast<const char *>(std::memchr(b, ':', static_cast<size_t>(stop - b)));
    // A drive prefix such as "0:" is dropped from the source name.
    if (colon) name = colon + 1;
    if (vdrive_iec_open_channel(vdrive, reinterpret_cast<const uint8_t *>(name), static_cast<unsigned int>(stop - name),
                                0, nullptr) != 0) {
      // The target is closed with what has been copied so far; it is not removed.
      vdrive_iec_close_channel(vdrive, 1);
      return 62;
    }
    for (;;) {
      uint8_t byte;
      int st = vdrive_iec_read_byte(vdrive, &byte, 0);
      // Status 2 delivers no byte. Any other nonzero status comes with a last byte, so it is
      // tested only after that byte has been written.
      if (st == 2) break;
      if (vdrive_iec_write_byte(vdrive, byte, 1) != 0) {
        vdrive_iec_close_channel(vdrive, 0);
        vdrive_iec_close_channel(vdrive, 1);
        return 72;
      }
      if (st != 0) break;
    }
    vdrive_iec_close_channel(vdrive, 0);
    b = comma ? comma + 1 : end;
  }
  vdrive_iec_close_channel(vdrive, 1);
  return 0;
}

int command_position(vdrive_unit_t *vdrive, const uint8_t *cmd, unsigned int length) {
  if (length < 2) return 70;
  // Only the low four bits count, so 0x62 selects channel 2.
  unsigned int channel = cmd[1] & 15u;
  // Missing parameters default to record 1 and position 1; the record number is sent low byte
  // first.
  unsigned int low = length > 2 ? cmd[2] : 1, high = length > 3 ? cmd[3] : 0, pos = length > 4 ? cmd[4] : 1;
  if (vdrive->buffers[channel].mode != VDRIVE_MODE_RELATIVE) return 70;
  return vdrive_rel_position(vdrive, channel, low, high, pos);
}

}  // namespace

// Puts a reply into the buffer of channel 15 and rewinds it. Because an unread error holds back
// later ones, a command can post exact numbers itself and the general call at the end of
// vdrive_command_run does not overwrite them. Code 0 always replaces the message.
void vdrive_command_error(vdrive_unit_t *vdrive, unsigned int code, unsigned int track, unsigned int sector) {
  vdrive_channel_t *c = &vdrive->buffers[15];
  // An error waits until its message has been read; one read to its end is replaced.
  if (code != 0 && vdrive->last_code != 0 && c->buffer && c->bufptr <= c->length) return;
  if (!c->buffer) c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
  if (code == 4) {
    // Code 4 stands for a memory read and sends raw bytes instead of text. length is the index of
    // the last byte: one byte read gives mem_length 0, n 1 and length 0.
    unsigned int n = (vdrive->mem_length & 0xff) + 1;
    std::memcpy(c->buffer, vdrive->mem_buffer, n);
    c->length = n - 1;
  } else {
    const char *text = cbmdisk_error_text(code);
    unsigned int first = code == 1 ? vdrive->deleted_files : code;
    int n = std::snprintf(reinterpret_cast<char *>(c->buffer), 256, "%02u,%s,%02u,%02u\r", first, text, track, sector);
    // snprintf returns the length the full text would have had, so a cut message must be clamped
    // to the 255 characters stored.
    if (n > 255) n = 255;
    c->length = static_cast<unsigned int>(n - 1);
    if (code != 0 && code != 73)
      log_message(vdrive_command_log, "ERR = %02u, %s, %02u, %02u", first, text, track, sector);
  }
  c->bufptr = 0;
  c->readmode = 0;
  vdrive->last_code = code;
}

// Fills mem_buffer and returns 4, the code that makes vdrive_command_error send those bytes. A
// count of 0 or above 128 reads 128.
int vdrive_command_read_drive_memory(vdrive_unit_t *vdrive, uint16_t address, unsigned int count) {
  if (count == 0 || count > 128) count = 128;
  unsigned int type = drive_type_of(vdrive->image_format);
  for (unsigned int i = 0; i < count; i++) {
    // The cast wraps the address, so the byte after 0xffff is read from 0.
    uint16_t a = static_cast<uint16_t>(address + i);
    uint8_t v = 0;
    // Addresses below 0x8000 read as 0; from there on the ROM is asked, and a byte it cannot
    // supply reads as 0x55.
    if (a >= 0x8000 && vdrive_drive_services()->rom_byte(type, a, &v) != 0) v = 0x55;
    vdrive->mem_buffer[i] = v;
  }
  vdrive->mem_length = count - 1;
  return 4;
}

// Rebuilds the BAM from the files on disk: everything is freed, then the system sectors and the
// chains of each closed file are marked used. An error in a chain, such as 65 for a sector that
// two files share, abandons the new map.
int vdrive_command_validate(vdrive_unit_t *vdrive) {
  command_initialise(vdrive);
  if (vdrive_read_only(vdrive)) return 26;
  if (!vdrive->image) return 74;
  uint8_t saved[VDRIVE_BAM_SIZE];
  // Kept so that a failed run can put the old map back. The copy is taken after the reload, so it
  // matches what was loaded.
  std::memcpy(saved, vdrive->bam, sizeof saved);
  unsigned int format = vdrive->image_format;
  // The counts must be zero before freeing, since vdrive_bam_free_sector raises a count only for a
  // bit that changes and stale counts would survive.
  vdrive_bam_clear_all(format, vdrive->bam);
  for (unsigned int t = 1; t <= vdrive->num_tracks; t++) {
    int n = vdrive_sectors_in_track(format, t);
    for (int s = 0; s < n; s++) vdrive_bam_free_sector(format, vdrive->bam, t, static_cast<unsigned int>(s));
  }
  // The links written by vdrive_bam_create_empty lead from the BAM header to the directory, on the
  // 8050 and 8250 through the range blocks, so one walk marks both.
  int rc = vdrive_bam_allocate_chain(vdrive, vdrive->bam_track, vdrive->bam_sector);
  // The second BAM sector, 53/0, is not linked from the first, so the whole track is marked by
  // hand.
  if (rc == 0 && format == VDRIVE_IMAGE_FORMAT_1571 && vdrive->num_tracks >= 53) {
    int n = vdrive_sectors_in_track(format, 53);
    for (int s = 0; s < n; s++) vdrive_bam_allocate_sector(format, vdrive->bam, 53, static_cast<unsigned int>(s));
  }
  // The header's link goes to the directory and bypasses the two bitmap sectors, 40/1 and 40/2.
  if (rc == 0 && format == VDRIVE_IMAGE_FORMAT_1581) {
    vdrive_bam_allocate_sector(format, vdrive->bam, 40, 1);
    vdrive_bam_allocate_sector(format, vdrive->bam, 40, 2);
  }
  if (rc == 0) {
    vdrive_dir_find_first_slot(vdrive, "*", 1, 0);
    for (;;) {
      uint8_t *e = vdrive_dir_find_next_slot(vdrive);
      if (!e) break;
      // Bit 7 of the type marks a properly closed file. An entry without it is deleted and its
      // chain is not followed, so its sectors stay free. This is written at once and is not undone
      // if a later chain fails.
      if (!(e[2] & 0x80)) {
        vdrive->dir_buffer[32 * vdrive->slot_number + 2] = 0;
        if (vdrive_write_sector(vdrive, vdrive->dir_buffer, vdrive->current_dir_track, vdrive->current_dir_sector)) {
          rc = 25;
          break;
        }
        continue;
      }
      rc = vdrive_bam_allocate_chain(vdrive, e[3], e[4]);
      // The second chain is that of a relative file's side sectors; a track of 0 there is an empty
      // chain and succeeds.
      if (rc == 0) rc = vdrive_bam_allocate_chain(vdrive, e[21], e[22]);
      if (rc) break;
    }
  }
  if (rc) {
    std::memcpy(vdrive->bam, saved, sizeof saved);
    return rc;
  }
  vdrive_bam_save(vdrive);
  return 0;
}

// Expects terminated text of the form "N:NAME,ID". It writes one empty directory sector and the
// BAM, and does not overwrite the other sectors.
int vdrive_command_format(vdrive_unit_t *vdrive, const char *text) {
  const char *colon = std::strchr(text, ':');
  if (!colon) return 30;
  if (vdrive_read_only(vdrive)) return 26;
  if (!vdrive->image || !disk_image_media_get_file(vdrive->image)) return 74;
  const char *name = colon + 1;
  const char *comma = std::strchr(name, ',');
  char disk_name[17];
  size_t n = comma ? static_cast<size_t>(comma - name) : std::strlen(name);
  if (n > 16) n = 16;
  std::memcpy(disk_name, name, n);
  disk_name[n] = 0;
  // "N:,01" has an empty name before the comma and gets a single space.
  if (comma == name) std::strcpy(disk_name, " ");
  uint8_t id[2] = {' ', ' '};
  // The id starts as two spaces, so one that is missing or has a single character is padded.
  if (comma && comma[1]) {
    id[0] = static_cast<uint8_t>(comma[1]);
    if (comma[2]) id[1] = static_cast<uint8_t>(comma[2]);
  }
  uint8_t dir[256] = {};
  // Link 0 with 0xff marks the last sector of the directory; the zeroed entries are empty.
  dir[1] = 0xff;
  // Written before the BAM is replaced, so a disk that refuses the write keeps its old map.
  if (vdrive_write_sector(vdrive, dir, vdrive->dir_track, vdrive->dir_sector)) return 25;
  vdrive_bam_create_empty(vdrive, disk_name, id);
  // The save must come before the validate, which reloads the BAM from disk and would otherwise
  // work on the old header.
  vdrive_bam_save(vdrive);
  return vdrive_command_validate(vdrive);
}

int vdrive_command_run(vdrive_unit_t *vdrive, const uint8_t *bytes, unsigned int length) {
  if (length == 0) return 0;
  // The limit keeps the copy within raw and leaves room for the terminator that the string
  // functions below need.
  if (length > 128) {
    vdrive_command_error(vdrive, 32, 0, 0);
    return 32;
  }
  uint8_t raw[130];
  std::memcpy(raw, bytes, length);
  if (raw[length - 1] == '\r') length--;
  raw[length] = 0;
  char *cmd = reinterpret_cast<char *>(raw);
  const char *colon = static_cast<const char *>(std::memchr(cmd, ':', length));
  unsigned int rest = length;
  if (colon && cmd[0] != ':' && cmd[0] != 0) rest = length - static_cast<unsigned int>(colon - cmd);
  (void)rest;

  int rc;
  // Only the first letter selects the command, so "RENAME:A=B" works like "R:A=B". Commands that
  // need a disk answer 74 without one.
  switch (cmd[0]) {
    case 'B':
      rc = command_block(vdrive, cmd, length, colon);
      break;
    case 'C':
      rc = vdrive->image ? command_copy(vdrive, cmd, length) : 74;
      break;
    case 'I':
      rc = command_initialise(vdrive);
      break;
    case 'M':
      // Memory commands are binary: their bytes are taken as sent.
      rc = command_memory(vdrive, raw, length);
      break;
    case 'N':
      rc = vdrive_command_format(vdrive, cmd);
      break;
    case 'P':
      rc = command_position(vdrive, raw, length);
      break;
    case 'R':
      rc = vdrive->image ? command_rename(vdrive, cmd, length) : 74;
      break;
    case 'S':
      rc = vdrive->image ? command_scratch(vdrive, cmd, length) : 74;
      break;
    case 'U':
      rc = command_user(vdrive, cmd, length, colon);
      break;
    case 'V':
      rc = vdrive_command_validate(vdrive);
      break;
    default:
      rc = 31;
      break;
  }
  if (rc == 31) log_error(vdrive_command_log, "Wrong command `%s'.", cmd);
  // Code 0 replaces whatever message was there, while a nonzero code already posted with its track
  // and sector is still unread and stays.
  vdrive_command_error(vdrive, static_cast<unsigned int>(rc), 0, 0);
  return rc;
}
