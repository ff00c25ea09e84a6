// T64 tape archives; see t64.hpp.
#include "storage/tape/t64.hpp"

#include <cstring>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/zfile.hpp"

namespace {

constexpr int header_size = 64;
constexpr int record_size = 32;

// The explicit length keeps the terminating zero out of the comparison, so whatever fills the rest
// of the 32-byte description does not matter.
struct magic_t {
  const char *text;
  size_t length;
};
constexpr magic_t magics[] = {
    {"C64 tape image file", 19},
    {"C64S tape file", 14},
    {"C64S tape image file", 20},
};

uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened to unsigned before the shift: as an int, a value of 0x80 or more would
// be moved into the sign bit.
uint32_t le32(const uint8_t *p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool has_magic(const uint8_t *description) {
  for (const magic_t &m : magics)
    if (std::memcmp(description, m.text, m.length) == 0) return true;
  return false;
}

// Leaves the stream alone: callers close `fd` first, since the pointer goes with the struct.
void free_image(t64_image_t *t64) {
  mem_free(t64->file_name);
  mem_free(t64->records);
  mem_free(t64);
}

}  // namespace

void t64_init(void) {}

t64_image_t *t64_open(const char *name, int *read_only) {
  if (name == nullptr || *name == 0) return nullptr;
  FILE *fd = zfile_open(name, "rb");
  if (fd == nullptr) return nullptr;
  *read_only = 1;
  uint8_t h[header_size];
  if (std::fread(h, 1, sizeof h, fd) != sizeof h || !has_magic(h)) {
    zfile_close(fd);
    return nullptr;
  }
  // Zeroed memory matters here: the early exits below hand free_image a struct whose name, and
  // perhaps records, are still null.
  t64_image_t *t64 = static_cast<t64_image_t *>(mem_calloc(1, sizeof(t64_image_t)));
  std::memcpy(t64->header.description, h, 32);
  t64->header.version = le16(h + 32);
  t64->header.num_entries = le16(h + 34);
  // Done before the comparison with num_used, so a header with 0 records and 1 used entry passes
  // as 1 of 1 instead of being refused.
  if (t64->header.num_entries == 0) t64->header.num_entries = 1;
  t64->header.num_used = le16(h + 36);
  std::memcpy(t64->header.tape_name, h + 40, 24);
  if (t64->header.num_used > t64->header.num_entries) {
    zfile_close(fd);
    free_image(t64);
    return nullptr;
  }
  const unsigned int n = t64->header.num_entries;
  t64->records = static_cast<t64_record_t *>(mem_calloc(n, sizeof(t64_record_t)));
  for (unsigned int i = 0; i < n; i++) {
    uint8_t r[record_size];
    if (std::fread(r, 1, sizeof r, fd) != sizeof r) {
      zfile_close(fd);
      free_image(t64);
      return nullptr;
    }
    t64_record_t &rec = t64->records[i];
    rec.entry_type = r[0];
    rec.cbm_type = r[1];
    rec.start_addr = le16(r + 2);
    rec.end_addr = le16(r + 4);
    rec.data_offset = le32(r + 8);
    std::memcpy(rec.name, r + 16, 16);
  }
  t64->file_name = mem_strdup(name);
  t64->fd = fd;
  t64->current_file = -1;
  return t64;
}

int t64_close(t64_image_t *t64) {
  if (t64 == nullptr) return 0;
  const int rc = t64->fd ? zfile_close(t64->fd) : 0;
  free_image(t64);
  return rc < 0 ? -1 : 0;
}

int t64_seek_to_file(t64_image_t *t64, int n) {
  if (n < 0 || n >= t64->header.num_entries) return -1;
  t64->current_file = n;
  t64->current_file_read = 0;
  return 0;
}

int t64_seek_to_next_file(t64_image_t *t64, int wrap) {
  // After a wrap the search may come back to the record it began from. With three records, the
  // second alone in use and current, i runs 2, 3, then 0 and 1, and record 1 is found again. A
  // failed search leaves the current file and its read count as they were.
  const int n = t64->header.num_entries;
  int i = t64->current_file + 1;
  bool wrapped = false;
  for (;;) {
    if (i >= n) {
      if (!wrap || wrapped) return -1;
      wrapped = true;
      i = 0;
    }
    if (t64->records[i].entry_type == 1) break;
    i++;
  }
  t64->current_file = i;
  t64->current_file_read = 0;
  return 0;
}

const t64_record_t *t64_current_record(const t64_image_t *t64) {
  if (t64->current_file < 0) {
    log_error(LOG_CHANNEL_NONE, "T64: Negative file number.");
    return nullptr;
  }
  return &t64->records[t64->current_file];
}

uint16_t t64_file_length(const t64_record_t *record) {
  // The cast wraps modulo 65536, so a file from 0xC000 to the top of memory, with its end stored
  // as 0x0000, is 0x4000 bytes long.
  return static_cast<uint16_t>(record->end_addr - record->start_addr);
}

int t64_read(t64_image_t *t64, uint8_t *buf, int size) {
  if (t64->current_file < 0 || size < 0) return -1;
  const t64_record_t *rec = &t64->records[t64->current_file];
  const uint32_t length = t64_file_length(rec);
  // A file of length 0 therefore gives -1 at the first read, not 0.
  if (t64->current_file_read >= length) return -1;
  const long offset = static_cast<long>(rec->data_offset) + static_cast<long>(t64->current_file_read);
  if (std::fseek(t64->fd, offset, SEEK_SET) != 0) return -1;
  uint32_t want = length - t64->current_file_read;
  if (want > static_cast<uint32_t>(size)) want = static_cast<uint32_t>(size);
  const size_t got = std::fread(buf, 1, want, t64->fd);
  // Counts what arrived, not what was asked for: a truncated archive gives a short read, then 0 at
  // the end of the stream.
  t64->current_file_read += static_cast<uint32_t>(got);
  return static_cast<int>(got);
}

int t64_read_byte(t64_image_t *t64) {
  uint8_t b = 0;
  return t64_read(t64, &b, 1) == 1 ? b : -1;
}
