// Image contents: reading disk directories, bus listings and tape file lists; rendering
// them.
#include "storage/imgcontents.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/charset.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "base/util.hpp"
#include "core/serial.hpp"
#include "storage/cbmdisk.hpp"
#include "storage/serial_client.hpp"
#include "storage/tape/tapeimage.hpp"
#include "storage/vdrive/vdrive_internal.hpp"

namespace {

// Collects the name, ID, free blocks and file entries of a disk or tape image, or of a directory
// read over the bus, into one imgcontents_t, and turns that into screen-code lines or text.
// imgcontents_read picks the reader, and the readers add files through append_entry, which keeps
// their order. The result owns its entries and is released with imgcontents_free; rendered output
// is separate memory that does not refer back to it. The list of visited sectors is shared by all
// disk reads, so two of them must not run at the same time.
struct sector_t {
  unsigned int track, sector;
};
// Kept from one read to the next: browsing many images allocates it once.
std::vector<sector_t> visited;

// The list owns the entry from here on. The end is found by walking from the head, so each
// addition costs more as the list grows.
void append_entry(imgcontents_t *c, imgcontents_entry_t *e) {
  e->next = nullptr;
  e->prev = nullptr;
  if (c->file_list == nullptr) {
    c->file_list = e;
    return;
  }
  imgcontents_entry_t *last = c->file_list;
  while (last->next) last = last->next;
  last->next = e;
  e->prev = last;
}

// A tape's files, one entry each in use: programs count (end - start) / 254 + 1 blocks,
// data files none.
imgcontents_t *read_tape(const char *name) {
  tape_image_handle_t *t = tape_image_new(name, 1);
  if (t == nullptr) return nullptr;
  imgcontents_t *c = imgcontents_create();
  tape_image_get_tape_name(t, c->name);
  c->name[16] = 0;
  while (tape_image_seek_next(t, 0) == 0) {
    const tape_file_entry_t *f = tape_image_current_file(t);
    // Type 0 entries are left out of the list.
    if (f->type == 0) continue;
    auto *e = static_cast<imgcontents_entry_t *>(mem_calloc(1, sizeof(imgcontents_entry_t)));
    // The entry is zeroed on allocation, so byte 16 stays 0 and ends the name.
    std::memcpy(e->name, f->name, 16);
    const bool data_file = f->type == 4;
    imgcontents_tape_type_text(e->type, f->encoding == TAPE_ENCODING_TURBO, data_file);
    // From 0x0801 to 0x1001 is 2048 bytes: 2048 / 254 is 8, plus 1 gives 9 blocks.
    e->size = data_file ? 0 : (f->end_addr - f->start_addr) / 254 + 1;
    append_entry(c, e);
  }
  tape_image_destroy(t);
  return c;
}

// Writes up to six characters and a terminator. A type byte without bit 0x80 gets a leading '*',
// and bit 0x40 adds a trailing '<'; 0xc2 therefore shows a space, the name of type 2 and '<'.
void disk_type_text(char *out, uint8_t type) {
  const char *name = cbmdisk_file_type_name(type & 7);
  std::snprintf(out, 7, "%c%s%c", (type & 0x80) ? ' ' : '*', name ? name : "???", (type & 0x40) ? '<' : ' ');
}

imgcontents_t *read_disk(const char *name, unsigned int unit) {
  vdrive_unit_t *v = vdrive_internal_open_unit(name, unit, 1);
  if (v == nullptr) return nullptr;
  // The name, the ID and the free block count below all come from the BAM, so it has to be loaded
  // first.
  if (v->image == nullptr || vdrive_bam_load(v) != 0) {
    vdrive_internal_close_unit(v);
    return nullptr;
  }
  imgcontents_t *c = imgcontents_create();
  std::memcpy(c->name, v->bam + v->bam_name_offset, 16);
  std::memcpy(c->id, v->bam + v->bam_id_offset, 5);
  c->blocks_free = vdrive_bam_free_blocks(v);
  visited.clear();
  if (visited.capacity() < 512) visited.reserve(512);
  unsigned int track = v->dir_track, sector = v->dir_sector;
  uint8_t buf[256];
  // Follows the directory chain until a sector can't be read, comes up a second time or links to
  // track 0. Entries found up to then are kept, so a damaged directory still gives a partial
  // listing.
  for (;;) {
    if (disk_image_get_sector(v->image, buf, track, sector) != 0) break;
    bool seen = false;
    for (const sector_t &s : visited) seen = seen || (s.track == track && s.sector == sector);
    // Without this stop a chain that links back to itself would go round forever.
    if (seen) break;
    visited.push_back({track, sector});
    for (unsigned int i = 0; i < 8; i++) {
      const uint8_t *d = buf + 32 * i;
      // A zero type byte marks an unused slot; files may still follow it in the same sector.
      if (d[2] == 0) continue;
      auto *e = static_cast<imgcontents_entry_t *>(mem_calloc(1, sizeof(imgcontents_entry_t)));
      // Low byte first: 44 in d[30] and 1 in d[31] make 300 blocks.
      e->size = d[30] + 256 * d[31];
      std::memcpy(e->name, d + 5, 16);
      disk_type_text(e->type, d[2]);
      append_entry(c, e);
    }
    if (buf[0] == 0) break;
    track = buf[0];
    sector = buf[1];
  }
  vdrive_internal_close_unit(v);
  return c;
}

// Unit 0 reads the image by name without a drive unit. For units 8 to 11 the slot's device type
// decides: type 2 is asked for its directory over the bus and name is not used, type 3 reads
// through that unit, and other types fall back to unit 0.
imgcontents_t *read_disk_for_unit(const char *name, unsigned int unit) {
  if (unit == 0) return read_disk(name, 0);
  if (unit < 8 || unit > 11) return nullptr;
  const int type = serial_slot_device_type(unit);
  if (type == 2) return imgcontents_read_directory_via_bus(unit);
  if (type != 3) return read_disk(name, 0);
  return read_disk(name, unit);
}

// Copies the text without its terminator. The buffer may move as it grows, so the caller's pointer
// is replaced.
void append_text(uint8_t **buf, size_t *len, size_t *cap, const char *text) {
  *buf = append_to_buffer(*buf, len, cap, text, std::strlen(text));
}

}  // namespace

// out needs room for 7 bytes.
void imgcontents_tape_type_text(char *out, int turbo, int data_file) {
  std::snprintf(out, 7, "%c%s", turbo ? 'T' : ' ', data_file ? "SEQ " : "PRG ");
}

imgcontents_t *imgcontents_create(void) {
  auto *c = static_cast<imgcontents_t *>(mem_calloc(1, sizeof(imgcontents_t)));
  // -1 means that the number is not known, as for tapes; the renderers then leave out the free
  // blocks line, while a full disk with 0 still shows it.
  c->blocks_free = -1;
  return c;
}

void imgcontents_free(imgcontents_t *contents) {
  if (contents == nullptr) return;
  imgcontents_entry_t *e = contents->file_list;
  while (e) {
    // Read before the entry is freed, since the link is gone afterwards.
    imgcontents_entry_t *next = e->next;
    mem_free(e);
    e = next;
  }
  mem_free(contents);
}

imgcontents_t *imgcontents_read(int kind, const char *name, unsigned int unit) {
  if (name == nullptr) return nullptr;
  switch (kind) {
    case IMGCONTENTS_DISK: return read_disk_for_unit(name, unit);
    case IMGCONTENTS_TAPE: return read_tape(name);
    case IMGCONTENTS_ANY: {
      // The disk reader goes first, and the tape reader is tried only when it returns null.
      imgcontents_t *c = read_disk_for_unit(name, unit);
      return c ? c : read_tape(name);
    }
    default: return nullptr;
  }
}

// index counts from 1, so index 3 moves two entries on from the head; past the end the result is
// null. The 17 bytes returned include the terminator and belong to the caller.
uint8_t *imgcontents_file_name_at(int kind, const char *name, unsigned int unit, unsigned int index) {
  if (index == 0 || (kind != IMGCONTENTS_DISK && kind != IMGCONTENTS_TAPE)) return nullptr;
  imgcontents_t *c = imgcontents_read(kind, name, unit);
  if (c == nullptr) return nullptr;
  imgcontents_entry_t *e = c->file_list;
  for (unsigned int i = 1; e && i < index; i++) e = e->next;
  uint8_t *out = nullptr;
  if (e) {
    out = static_cast<uint8_t *>(mem_alloc(17));
    std::memcpy(out, e->name, 17);
  }
  imgcontents_free(c);
  return out;
}

// Takes a directory in the form of a BASIC program: a two-byte load address, then lines of a
// two-byte link, a two-byte number, text and a zero. The first quoted name is the disk's and later
// ones are files. Malformed or cut-off input ends the parse with the entries found so far, and the
// result is never null.
imgcontents_t *imgcontents_parse_listing(const uint8_t *buffer, size_t length) {
  imgcontents_t *c = imgcontents_create();
  // Skips the load address.
  size_t at = 2;
  bool first = true;
  while (at + 4 <= length) {
    // A zero link marks the end of the program.
    if (buffer[at] == 0 && buffer[at + 1] == 0) break;
    // On file lines this is the size in blocks, low byte first: 0x0c 0x01 is 268.
    const int number = buffer[at + 2] | buffer[at + 3] << 8;
    at += 4;
    while (at < length && buffer[at] != '"' && buffer[at] != 0) at++;
    if (at >= length) break;
    // A line that ends without a quote is the closing free blocks line, and its number is the
    // count.
    if (buffer[at] == 0) {
      c->blocks_free = number;
      break;
    }
    at++;
    uint8_t name[17] = {};
    unsigned int n = 0;
    while (at < length && buffer[at] != '"') {
      if (n == 16) return c;  // a 17th byte: not a listing line
      name[n++] = buffer[at++];
    }
    if (at >= length) break;
    at++;
    unsigned int rest = 0;
    while (at < length && buffer[at] != 0) {
      // The text after the name is only skipped, so entries made here have an empty type; more
      // than 40 bytes of it ends the parse without adding the line.
      if (++rest > 40) return c;
      at++;
    }
    if (at >= length) break;
    at++;
    if (first) {
      std::memcpy(c->name, name, 17);
      first = false;
    } else {
      auto *e = static_cast<imgcontents_entry_t *>(mem_calloc(1, sizeof(imgcontents_entry_t)));
      std::memcpy(e->name, name, 17);
      e->size = number;
      append_entry(c, e);
    }
  }
  return c;
}

imgcontents_t *imgcontents_read_directory_via_bus(unsigned int unit) {
  uint8_t *buffer = nullptr;
  const long n = serial_client_read_file(unit, "$", &buffer);
  if (n <= 0) {
    mem_free(buffer);
    return nullptr;
  }
  // The parser copies what it keeps, so the buffer can go right after it.
  imgcontents_t *c = imgcontents_parse_listing(buffer, static_cast<size_t>(n));
  mem_free(buffer);
  return c;
}

namespace {

// The bytes are counted by length; no terminator is written.
imgcontents_screen_line_t *screen_line(const char *petscii, size_t length) {
  auto *l = static_cast<imgcontents_screen_line_t *>(mem_calloc(1, sizeof(imgcontents_screen_line_t)));
  l->line = static_cast<uint8_t *>(mem_alloc(length + 1));
  for (size_t i = 0; i < length; i++) l->line[i] = petscii_to_screencode(static_cast<uint8_t>(petscii[i]));
  l->length = length;
  return l;
}

}  // namespace

imgcontents_screen_line_t *imgcontents_to_screen(const imgcontents_t *contents) {
  if (contents == nullptr) return nullptr;
  // tail points to the link that the next line goes into, so the first line needs no special case.
  imgcontents_screen_line_t *head = nullptr, **tail = &head;
  auto add = [&](const char *text, size_t length) {
    *tail = screen_line(text, length);
    tail = &(*tail)->next;
  };
  char *header = mem_sprintf("0 \"%s\" %s", reinterpret_cast<const char *>(contents->name),
                             reinterpret_cast<const char *>(contents->id));
  add(header, std::strlen(header));
  mem_free(header);
  if (contents->file_list == nullptr) add("(eMPTY IMAGE.)", 14);
  for (const imgcontents_entry_t *e = contents->file_list; e; e = e->next) {
    char line[48];
    // Lays out 25 columns: the size in 0 to 4, the opening quote in 6, the name from 7 to 22, with
    // 23 and 24 overwritten below.
    std::snprintf(line, 26, "%-5d \"                  ", e->size);
    bool closed = false;
    for (unsigned int i = 0; i < 16; i++) {
      // The first padding byte becomes the closing quote and what follows it is still shown, so a
      // two-letter name has its quote in column 9. A name of full length is closed in column 23.
      if (!closed && e->name[i] == 0xa0) {
        line[7 + i] = '"';
        closed = true;
      } else {
        line[7 + i] = static_cast<char>(e->name[i]);
      }
    }
    if (!closed) line[23] = '"';
    line[24] = ' ';
    const size_t type_length = std::strlen(e->type);
    std::memcpy(line + 25, e->type, type_length);
    // The length is computed, not measured with strlen, because names taken from a bus listing are
    // padded with zero bytes.
    add(line, 25 + type_length);
  }
  if (contents->blocks_free >= 0) {
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%d BLOCKS FREE.", contents->blocks_free);
    add(line, static_cast<size_t>(n));
  }
  return head;
}

void imgcontents_free_screen(imgcontents_screen_line_t *lines) {
  while (lines) {
    imgcontents_screen_line_t *next = lines->next;
    mem_free(lines->line);
    mem_free(lines);
    lines = next;
  }
}

// Returns one allocated string that the caller frees. Mode 0 uses the capital wording, other modes
// the mixed one, and mode 1 also converts the finished text to ASCII.
char *imgcontents_to_text(const imgcontents_t *contents, int mode) {
  if (contents == nullptr) return nullptr;
  uint8_t *buf = nullptr;
  size_t len = 0, cap = 0;
  append_text(&buf, &len, &cap, "0 \"");
  append_text(&buf, &len, &cap, reinterpret_cast<const char *>(contents->name));
  append_text(&buf, &len, &cap, "\" ");
  append_text(&buf, &len, &cap, reinterpret_cast<const char *>(contents->id));
  if (contents->file_list == nullptr) append_text(&buf, &len, &cap, mode == 0 ? "\n(EMPTY IMAGE.)" : "\n(eMPTY IMAGE.)");
  for (const imgcontents_entry_t *e = contents->file_list; e; e = e->next) {
    char name[17] = {};
    unsigned int n = 0;
    // Unlike the screen version, what lies behind the first padding or zero byte is dropped.
    while (n < 16 && e->name[n] != 0 && e->name[n] != 0xa0) {
      name[n] = static_cast<char>(e->name[n]);
      n++;
    }
    char *line = mem_sprintf("\n%-5d \"%s\" ", e->size, name);
    append_text(&buf, &len, &cap, line);
    mem_free(line);
    // Fills up after the closing quote so that the types line up: a two-letter name gets 14
    // spaces.
    for (; n < 16; n++) append_text(&buf, &len, &cap, " ");
    append_text(&buf, &len, &cap, e->type);
  }
  if (contents->blocks_free >= 0) {
    char *line = mem_sprintf(mode == 0 ? "\n%d BLOCKS FREE." : "\n%d blocks free.", contents->blocks_free);
    append_text(&buf, &len, &cap, line);
    mem_free(line);
  }
  append_text(&buf, &len, &cap, "\n");
  const uint8_t zero = 0;
  // append_text adds no terminator, so it is put in here, before the conversion below needs it to
  // find the end.
  buf = append_to_buffer(buf, &len, &cap, &zero, 1);
  char *text = reinterpret_cast<char *>(buf);
  if (mode == 1) petscii_convert_string(text, CONVERT_TO_ASCII);
  return text;
}
