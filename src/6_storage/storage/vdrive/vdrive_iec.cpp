// The six serial-bus operations of a virtual drive: open a channel with a CBM file name,
// close it, read and write bytes, run a collected command at UNLISTEN, and LISTEN.
#include <cstring>

#include "base/lib.hpp"
#include "base/util.hpp"
#include "core/serial.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/vdrive/vdrive.hpp"
#include "storage/vdrive/vdrive_log.hpp"

namespace {

constexpr int STATUS_ERROR = 2;

// Clearing the pointers together with the mode leaves the channel ready for another open, and a
// later free finds no stale memory.
void free_channel(vdrive_channel_t *c) {
  mem_free(c->buffer);
  c->buffer = nullptr;
  mem_free(c->slot);
  c->slot = nullptr;
  c->mode = VDRIVE_MODE_FREE;
  c->flags = 0;
}

// Writes the channel's full block with a link to the next free sector: 0, or 72 when the
// disk is full.
int write_block(vdrive_unit_t *vdrive, vdrive_channel_t *c, bool last) {
  // Flag bit 0 means an existing file is being replaced. The new chain's start is then kept in
  // slot bytes 28 and 29, while 3 and 4 still name the old chain until the close.
  bool rewrite = (c->flags & 1) != 0;
  // The first block is allocated when it is first written, so a channel that has written nothing
  // yet has track 0.
  if (c->track == 0) {
    if (vdrive_bam_alloc_first_free(vdrive, vdrive->bam, &c->track, &c->sector) < 0) return 72;
    c->slot[rewrite ? 28 : 3] = static_cast<uint8_t>(c->track);
    c->slot[rewrite ? 29 : 4] = static_cast<uint8_t>(c->sector);
    le16_store(c->slot + 30, 0);
  }
  unsigned int t = c->track, s = c->sector;
  if (last) {
    c->buffer[0] = 0;
    // In a last block the second byte is the index of the final data byte: three bytes fill 2 to
    // 4, bufptr is 5 and 4 is stored.
    c->buffer[1] = static_cast<uint8_t>(c->bufptr - 1);
  } else {
    // The next block must be known before this one is written, because its address is the link.
    // The search works on copies, so c->track and c->sector still name the block to write.
    if (vdrive_bam_alloc_next_free(vdrive, vdrive->bam, &t, &s) < 0) return 72;
    c->buffer[0] = static_cast<uint8_t>(t);
    c->buffer[1] = static_cast<uint8_t>(s);
  }
  int rc = vdrive_write_sector(vdrive, c->buffer, c->track, c->sector);
  // The block count grows in the channel's copy of the entry and reaches the directory when the
  // file is closed.
  le16_store(c->slot + 30, static_cast<uint16_t>(le16_load(c->slot + 30) + 1));
  if (!last) {
    c->track = t, c->sector = s;
    std::memset(c->buffer, 0, 256);
    c->bufptr = 2;
  }
  return rc;
}

// Secondary address 0 gets the finished listing as one memory buffer. Other addresses read the raw
// directory track from sector 0 as a sequential file, following the links.
int open_directory(vdrive_unit_t *vdrive, vdrive_channel_t *c, unsigned int secondary,
                   const cbmdisk_open_request_t *req) {
  if (secondary == 0) {
    c->buffer = static_cast<uint8_t *>(mem_calloc(1, VDRIVE_LISTING_SIZE));
    int len = vdrive_dir_create_listing(vdrive, req->name, static_cast<int>(req->name_length), 0, c->buffer);
    if (len < 0) {
      free_channel(c);
      vdrive_command_error(vdrive, 62, 0, 0);
      return STATUS_ERROR;
    }
    c->mode = VDRIVE_MODE_DIRECTORY;
    c->bufptr = 0;
    c->length = static_cast<unsigned int>(len);
    return SERIAL_OK;
  }
  c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
  if (vdrive_read_sector(vdrive, c->buffer, vdrive->dir_track, 0) != 0) {
    free_channel(c);
    return STATUS_ERROR;
  }
  c->mode = VDRIVE_MODE_SEQUENTIAL;
  c->readmode = CBMDISK_MODE_READ;
  c->track = vdrive->dir_track, c->sector = 0;
  c->bufptr = 2;
  // The block just read is number one for the loop check in read_sequential.
  c->blocks_followed = 1;
  return SERIAL_OK;
}

// Prepares a new, replaced or appended file. When found is set, the drive's search position must
// still be the one open_file reached, because it is recorded below as the place of the entry.
int open_write(vdrive_unit_t *vdrive, vdrive_channel_t *c, const cbmdisk_open_request_t *req, const uint8_t *found,
               bool replace) {
  if (vdrive_read_only(vdrive)) {
    vdrive_command_error(vdrive, 26, 0, 0);
    return STATUS_ERROR;
  }
  c->readmode = req->mode;
  c->track = c->sector = 0;
  c->flags = 0;
  if (!found) {
    vdrive_dir_create_slot(c, req->name, static_cast<int>(req->name_length), req->file_type);
    // A length of -1 asks for a free entry, and a directory sector is added if needed. This moves
    // the search position to the new entry.
    vdrive_dir_find_first_slot(vdrive, nullptr, -1, 0);
    if (!vdrive_dir_find_next_slot(vdrive)) {
      free_channel(c);
      vdrive_command_error(vdrive, 72, 0, 0);
      return STATUS_ERROR;
    }
    // Appending to a file that does not exist becomes a plain write.
    c->readmode = CBMDISK_MODE_WRITE;
  } else if (replace) {
    c->slot = static_cast<uint8_t *>(mem_alloc(32));
    std::memcpy(c->slot, found, 32);
    c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
    c->bufptr = 2;
    // The entry on disk stays untouched until the close, so the old contents remain reachable
    // while the new ones are written.
    c->flags = 1;
    c->mode = VDRIVE_MODE_SEQUENTIAL;
    c->readmode = CBMDISK_MODE_WRITE;
  } else if (req->mode == CBMDISK_MODE_APPEND) {
    c->slot = static_cast<uint8_t *>(mem_alloc(32));
    std::memcpy(c->slot, found, 32);
    // Without bit 0x80 the file is listed as open while data is being appended.
    c->slot[2] &= 0x7f;
    c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
    c->mode = VDRIVE_MODE_SEQUENTIAL;
    unsigned int t = found[3], s = found[4], blocks = 0;
    if (t == 0) {
      c->bufptr = 2;
      le16_store(c->slot + 30, 0);
    } else {
      // The last block of the chain; a chain longer than the disk loops.
      unsigned int limit = vdrive_total_blocks(vdrive);
      for (;;) {
        if (++blocks > limit || vdrive_read_sector(vdrive, c->buffer, t, s) != 0) {
          free_channel(c);
          vdrive_command_error(vdrive, 66, t, s);
          return STATUS_ERROR;
        }
        if (c->buffer[0] == 0) break;
        t = c->buffer[0], s = c->buffer[1];
      }
      c->track = t, c->sector = s;
      // Writing resumes behind the last used byte: an index of 4 gives bufptr 5.
      c->bufptr = c->buffer[1] + 1u;
      if (c->bufptr < 2) c->bufptr = 2;
      // The last block is written again and counted by write_block, so it is left out here. A
      // chain of three blocks stores 2, and the close makes it 3 again if no block is added.
      le16_store(c->slot + 30, static_cast<uint16_t>(blocks - 1));
    }
  } else {
    free_channel(c);
    vdrive_command_error(vdrive, 63, 0, 0);
    return STATUS_ERROR;
  }
  // Later searches move the drive's position, so the channel keeps its own record of where its
  // entry lies.
  c->dir_track = static_cast<uint8_t>(vdrive->current_dir_track);
  c->dir_sector = static_cast<uint8_t>(vdrive->current_dir_sector);
  c->dir_slot = static_cast<uint8_t>(vdrive->slot_number);
  if (!(c->flags & 1)) {
    if (!found) {
      // A new entry is in the directory at once, listed as an open file.
      std::memcpy(vdrive->dir_buffer + 32 * c->dir_slot + 2, c->slot + 2, 30);
      // The whole dir_buffer is written because a newly added sector is not on disk yet. Reading
      // it back, as vdrive_dir_write_entry does, would bring in old contents.
      vdrive_write_sector(vdrive, vdrive->dir_buffer, c->dir_track, c->dir_sector);
    } else {
      vdrive_dir_write_entry(vdrive, c);
    }
  }
  return SERIAL_OK;
}

int open_file(vdrive_unit_t *vdrive, unsigned int secondary, const uint8_t *name, unsigned int length,
              cbmdisk_open_request_t *req) {
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (name[0] == '#') {
    c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
    c->mode = VDRIVE_MODE_BUFFER;
    c->bufptr = 1;
    c->length = 256;
    return SERIAL_OK;
  }
  if (name[0] == '$') return open_directory(vdrive, c, secondary, req);

  bool writing = req->mode != CBMDISK_MODE_READ;
  // A name can be used once whatever its type, so a write looks for a clash among all types.
  unsigned int filter = (req->mode == CBMDISK_MODE_WRITE) ? 0 : req->file_type;
  const uint8_t *found = nullptr;
  uint8_t entry[32];
  vdrive_dir_find_first_slot(vdrive, req->name, static_cast<int>(req->name_length), filter);
  for (;;) {
    const uint8_t *e = vdrive_dir_find_next_slot(vdrive);
    if (!e) break;
    if ((e[2] & 7u) == 0) continue;
    // Later searches reuse the memory behind e, so the entry is copied before open_write starts
    // another one.
    std::memcpy(entry, e, 32);
    found = entry;
    break;
  }
  if (req->file_type == CBMDISK_FILE_TYPE_REL || (found && (found[2] & 7u) == CBMDISK_FILE_TYPE_REL)) {
    // Byte 23 of the entry is the record length. Asking for 80 on a file with 100 is error 50,
    // while 0 takes over the stored value.
    if (found && req->record_length != 0 && req->record_length != found[23]) {
      vdrive_command_error(vdrive, 50, 0, 0);
      return STATUS_ERROR;
    }
    if (found) req->record_length = found[23];
    return vdrive_rel_open(vdrive, secondary, req, found) ? STATUS_ERROR : SERIAL_OK;
  }
  if (writing) {
    (void)length;
    return open_write(vdrive, c, req, found, name[0] == '@');
  }
  if (!found) {
    vdrive_command_error(vdrive, 62, 0, 0);
    return STATUS_ERROR;
  }
  c->buffer = static_cast<uint8_t *>(mem_calloc(1, 256));
  c->readmode = CBMDISK_MODE_READ;
  c->track = found[3], c->sector = found[4];
  if (vdrive_read_sector(vdrive, c->buffer, c->track, c->sector) != 0) {
    free_channel(c);
    return STATUS_ERROR;
  }
  c->mode = VDRIVE_MODE_SEQUENTIAL;
  c->bufptr = 2;
  c->blocks_followed = 1;
  vdrive_set_last_sector(c->track, c->sector, c->buffer);
  return SERIAL_OK;
}

// SERIAL_EOF comes together with the final byte, not after it. With a last index of 4, bytes 2 and
// 3 return SERIAL_OK and byte 4 returns SERIAL_EOF.
int read_sequential(vdrive_unit_t *vdrive, vdrive_channel_t *c, uint8_t *data) {
  if (c->readmode != CBMDISK_MODE_READ) return STATUS_ERROR;
  if (c->buffer[0] == 0 && c->bufptr > c->buffer[1]) {
    *data = 199;
    return SERIAL_EOF;
  }
  if (c->bufptr >= 256) {
    unsigned int t = c->buffer[0], s = c->buffer[1];
    // A chain that runs on beyond the size of the disk loops: it ends here.
    if (++c->blocks_followed > vdrive_total_blocks(vdrive) || vdrive_read_sector(vdrive, c->buffer, t, s) != 0) {
      // A cleared link makes the buffer look like an exhausted last block, so further reads end at
      // the first test.
      c->buffer[0] = 0, c->buffer[1] = 0;
      *data = 199;
      return SERIAL_EOF;
    }
    c->track = t, c->sector = s;
    vdrive_set_last_sector(t, s, c->buffer);
    c->bufptr = 2;
    // A last block can be empty, with an index below 2.
    if (c->buffer[0] == 0 && c->bufptr > c->buffer[1]) {
      *data = 199;
      return SERIAL_EOF;
    }
  }
  *data = c->buffer[c->bufptr++];
  return (c->buffer[0] == 0 && c->bufptr > c->buffer[1]) ? SERIAL_EOF : SERIAL_OK;
}

}  // namespace

// A request, when given, replaces the three separate arguments. The name is then parsed, and
// open_file sets up the channel by name and mode.
int vdrive_iec_open_channel(vdrive_unit_t *vdrive, const uint8_t *name, unsigned int length, unsigned int secondary,
                            struct cbmdisk_open_request_s *request) {
  if (request) {
    name = request->full_name;
    length = request->full_name_length;
    secondary = request->secondary;
  }
  if (secondary > 15) {
    vdrive_command_error(vdrive, 0, 0, 0);
    vdrive_command_error(vdrive, 70, 0, 0);
    return STATUS_ERROR;
  }
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (c->mode != VDRIVE_MODE_COMMAND && (!name || length == 0)) return SERIAL_DEVICE_NOT_PRESENT;
  // A buffer channel needs no disk, so a name starting with # passes without an image.
  if (!vdrive->image && c->mode != VDRIVE_MODE_COMMAND && name[0] != '#') {
    vdrive_command_error(vdrive, 74, 18, 0);
    log_message(vdrive_iec_log, "Drive not ready.");
    return STATUS_ERROR;
  }
  if (c->mode == VDRIVE_MODE_COMMAND) {
    int rc = SERIAL_OK;
    // On the command channel the name is the command text. It is collected like written bytes and
    // runs at the flush.
    for (unsigned int i = 0; i < length; i++) rc = vdrive_iec_write_byte(vdrive, name[i], 15);
    if (length) c->readmode = 1;
    return rc;
  }
  vdrive_command_error(vdrive, 0, 0, 0);
  if (c->mode != VDRIVE_MODE_FREE) {
    vdrive_command_error(vdrive, 70, 0, 0);
    return STATUS_ERROR;
  }
  cbmdisk_open_request_t req{};
  req.full_name = name;
  req.full_name_length = length;
  req.secondary = secondary;
  req.record_length = request ? request->record_length : 0;
  int rc = cbmdisk_parse_open_name(&req);
  if (rc != 0) {
    cbmdisk_open_request_free(&req);
    vdrive_command_error(vdrive, static_cast<unsigned int>(rc), 0, 0);
    return STATUS_ERROR;
  }
  if (request) {
    // Mode and type from the caller outrank those parsed from the name; type 0 keeps the parsed
    // one.
    req.mode = request->mode;
    if (request->file_type) req.file_type = request->file_type;
  }
  // The name field of a directory entry holds 16 characters.
  if (req.name_length > 16) req.name_length = 16;
  rc = open_file(vdrive, secondary, name, length, &req);
  cbmdisk_open_request_free(&req);
  return rc;
}

int vdrive_iec_close_channel(vdrive_unit_t *vdrive, unsigned int secondary) {
  if (secondary > 15) return STATUS_ERROR;
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  switch (c->mode) {
    case VDRIVE_MODE_FREE:
      return SERIAL_OK;
    case VDRIVE_MODE_DIRECTORY:
    case VDRIVE_MODE_BUFFER:
      free_channel(c);
      return SERIAL_OK;
    case VDRIVE_MODE_SEQUENTIAL:
      if (c->readmode != CBMDISK_MODE_READ && c->slot) {
        if (vdrive_read_only(vdrive)) {
          vdrive_command_error(vdrive, 26, 0, 0);
          return STATUS_ERROR;
        }
        // A full disk is reported, but the close goes on, so the entry is still updated and the
        // channel released.
        if (write_block(vdrive, c, true) == 72) vdrive_command_error(vdrive, 72, 0, 0);
        c->slot[2] |= 0x80;
        unsigned int old_t = 0, old_s = 0;
        if (c->flags & 1) {
          // The entry switches to the new chain and is written before the old chain is freed.
          // Saving the BAM comes last, so it covers both the new blocks and the freed ones.
          old_t = c->slot[3], old_s = c->slot[4];
          c->slot[3] = c->slot[28], c->slot[4] = c->slot[29];
          c->slot[28] = c->slot[29] = 0;
        }
        vdrive_dir_write_entry(vdrive, c);
        if (c->flags & 1) vdrive_dir_free_chain(vdrive, old_t, old_s);
        vdrive_bam_save(vdrive);
      }
      free_channel(c);
      return SERIAL_OK;
    case VDRIVE_MODE_RELATIVE:
      return vdrive_rel_close(vdrive, secondary);
    case VDRIVE_MODE_COMMAND:
      // The command channel stays open; closing it resets the status and nothing else.
      vdrive_command_error(vdrive, 0, 0, 0);
      return SERIAL_OK;
    default:
      log_error(vdrive_iec_log, "Fatal: unknown floppy-close-mode: %i.", static_cast<int>(c->mode));
      return STATUS_ERROR;
  }
}

int vdrive_iec_read_byte(vdrive_unit_t *vdrive, uint8_t *data, unsigned int secondary) {
  if (secondary > 15) return STATUS_ERROR;
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  switch (c->mode) {
    case VDRIVE_MODE_FREE:
      vdrive_command_error(vdrive, 61, 0, 0);
      return STATUS_ERROR;
    case VDRIVE_MODE_DIRECTORY:
      if (c->bufptr >= c->length) {
        *data = 199;
        return SERIAL_EOF;
      }
      *data = c->buffer[c->bufptr++];
      // Here length is a count: with 64 bytes, the one at index 63 is returned with SERIAL_EOF.
      return c->bufptr == c->length ? SERIAL_EOF : SERIAL_OK;
    case VDRIVE_MODE_SEQUENTIAL:
      return read_sequential(vdrive, c, data);
    case VDRIVE_MODE_BUFFER:
      *data = c->buffer[c->bufptr & 0xff];
      if (++c->bufptr >= c->length || c->bufptr >= 256) {
        c->bufptr = 1;
        return SERIAL_EOF;
      }
      return SERIAL_OK;
    case VDRIVE_MODE_RELATIVE:
      return vdrive_rel_read(vdrive, data, secondary);
    case VDRIVE_MODE_COMMAND:
      // Here length is the index of the last byte, unlike in a listing. Once the message has been
      // read past it, the next read starts from a fresh status.
      if (c->bufptr > c->length) vdrive_command_error(vdrive, 0, 0, 0);
      *data = c->buffer[c->bufptr & 0xff];
      c->bufptr++;
      return c->bufptr > c->length ? SERIAL_EOF : SERIAL_OK;
    default:
      log_error(vdrive_iec_log, "Fatal: unknown buffermode on floppy-read.");
      return SERIAL_OK;
  }
}

int vdrive_iec_write_byte(vdrive_unit_t *vdrive, uint8_t data, unsigned int secondary) {
  if (secondary > 15) return STATUS_ERROR;
  vdrive_channel_t *c = &vdrive->buffers[secondary];
  if (vdrive_read_only(vdrive) && c->mode != VDRIVE_MODE_COMMAND) {
    vdrive_command_error(vdrive, 26, 0, 0);
    return STATUS_ERROR;
  }
  switch (c->mode) {
    case VDRIVE_MODE_FREE:
      vdrive_command_error(vdrive, 61, 0, 0);
      return STATUS_ERROR;
    case VDRIVE_MODE_DIRECTORY:
      vdrive_command_error(vdrive, 60, 0, 0);
      return STATUS_ERROR;
    case VDRIVE_MODE_SEQUENTIAL:
      if (c->readmode == CBMDISK_MODE_READ) return STATUS_ERROR;
      // A full block waits until one more byte arrives. A file of 254 bytes therefore fits in one
      // block, written as the last by the close, and byte 255 starts a second.
      if (c->bufptr >= 256 && write_block(vdrive, c, false) != 0) {
        vdrive_command_error(vdrive, 72, 0, 0);
        return STATUS_ERROR;
      }
      c->buffer[c->bufptr++] = data;
      return SERIAL_OK;
    case VDRIVE_MODE_BUFFER:
      c->buffer[c->bufptr & 0xff] = data;
      if (++c->bufptr >= c->length || c->bufptr >= 256) c->bufptr = 0;
      return SERIAL_OK;
    case VDRIVE_MODE_RELATIVE:
      return vdrive_rel_write(vdrive, data, secondary);
    case VDRIVE_MODE_COMMAND:
      // A readmode of 0 means no command is being collected, so this byte starts a new one.
      if (c->readmode == 0) {
        vdrive->command_length = 0;
        c->readmode = 1;
      }
      if (vdrive->command_length >= sizeof vdrive->command_buffer) return STATUS_ERROR;
      vdrive->command_buffer[vdrive->command_length++] = data;
      return SERIAL_OK;
    default:
      log_error(vdrive_iec_log, "Fatal: Unknown write mode.");
      return STATUS_ERROR;
  }
}

// Runs the collected command when there is one. Other channels have nothing to do, because their
// data is written as blocks fill and at the close.
void vdrive_iec_flush_channel(vdrive_unit_t *vdrive, unsigned int secondary) {
  if (secondary != 15) return;
  vdrive_channel_t *c = &vdrive->buffers[15];
  if (c->mode != VDRIVE_MODE_COMMAND || c->readmode != 1) return;
  uint8_t command[sizeof vdrive->command_buffer];
  unsigned int n = vdrive->command_length;
  // The command runs from a copy, after the collecting state is reset, so the shared buffer is
  // free again while it runs.
  std::memcpy(command, vdrive->command_buffer, n);
  vdrive->command_length = 0;
  c->readmode = 0;
  vdrive_command_run(vdrive, command, n);
}

void vdrive_iec_listen(vdrive_unit_t *vdrive, unsigned int secondary) {
  if (secondary <= 15 && vdrive->buffers[secondary].mode == VDRIVE_MODE_RELATIVE) vdrive_rel_listen(vdrive, secondary);
}

int vdrive_iec_register_unit(unsigned int unit, const char *name) {
  return serial_device_attach(unit, name, vdrive_iec_read_byte, vdrive_iec_write_byte, vdrive_iec_open_channel,
                              vdrive_iec_close_channel, vdrive_iec_flush_channel, vdrive_iec_listen)
             ? -1
             : 0;
}
