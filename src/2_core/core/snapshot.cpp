// Snapshot container: file header, module framing and the bounded put/get helpers.
#include "core/snapshot.hpp"

#include <cerrno>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/lib.hpp"
#include "base/log.hpp"
#include "core/zfile.hpp"


// Stores a snapshot as a file header followed by modules, each with a name, a version and its own
// total size. Writing goes to a temporary file: snapshot_module_new appends a header, the put
// calls add data and count it, and snapshot_module_finish fills in the size, after which
// snapshot_file_close renames the file into place. Reading opens the file, lets
// snapshot_module_find walk from header to header, and bounds the module get calls by the module's
// end. A file and its module handles share one stream and its position, so a module being written
// must be finished before the next begins, and handles must be finished before the file is closed.
struct snapshot_file_s {
  FILE *file;
  long first_module_offset;
  int write_mode;
  // Write mode: the target and the temporary file beside it; a failed write is sticky.
  char *path;
  char *temp_path;
  int failed;
  // Read mode: the length of the (unpacked) file, the bound of every module.
  long length;
};

struct snapshot_module_handle_s {
  FILE *file;
  int write_mode;
  // Total bytes of the module with its header included, so offset + size is where it ends. In
  // write mode it grows with each successful put.
  uint32_t size;
  long offset;
  // Position of the size word inside the header, filled in only when a written module is finished.
  long size_offset;
  // Receives the failure mark when a write to this module fails. It is not owned by the handle.
  snapshot_file_t *owner;
};

namespace {
void nothing_to_pace(void) {}
}  // namespace

// Called after each successful open for reading. The default does nothing, so the call needs no
// null check and the pointer must not be set to null.
void (*snapshot_read_opened)(void) = nothing_to_pace;

namespace {

// These 19 bytes open the file; the major version follows at byte 19, the minor at 20 and the
// machine name from 21.
const uint8_t snapshot_magic[SNAPSHOT_MAGIC_LEN] = {'O', 'K', 'R', 'A', ' ', 'S', 'n', 'a', 'p', 's',
                                                    'h', 'o', 't', ' ', 'F', 'i', 'l', 'e', 0x1a};

int write_all(FILE *f, const void *data, size_t n) {
  // Returning early lets put_string pass a null text with length 0.
  if (n == 0) return 0;
  return fwrite(data, 1, n, f) == n ? 0 : -1;
}

int read_all(FILE *f, void *data, size_t n) {
  if (n == 0) return 0;
  return fread(data, 1, n, f) == n ? 0 : -1;
}

// A stored name matches when it begins with `wanted` and the byte after it is NUL (or
// `wanted` fills the whole field).
bool name_matches(const uint8_t *stored, const char *wanted, size_t field) {
  size_t len = strlen(wanted);
  // A name longer than the field was cut when it was stored, so only the part that fits is
  // compared. A stored "CPU2" does not match "CPU", because the byte after the match is not NUL.
  if (len > field) len = field;
  if (memcmp(stored, wanted, len) != 0) return false;
  return len == field || stored[len] == 0;
}

// The directory of `path` ("." when it has none), for a temporary file beside it.
std::string directory_of(const char *path) {
  const char *slash = strrchr(path, '/');
  if (!slash) return ".";
  // For a file directly under the root the general case below would give an empty directory.
  if (slash == path) return "/";
  return std::string(path, static_cast<size_t>(slash - path));
}

std::string base_of(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

mode_t current_umask() {
  // The mask can be read only by setting it, so the old one is put back at once.
  mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Frees the memory only; the stream must be closed and the temporary file dealt with beforehand.
void file_free(snapshot_file_t *f) {
  mem_free(f->path);
  mem_free(f->temp_path);
  mem_free(f);
}

// Reads `count` bytes at the current position of a module, bounded by its end; on a
// short read the stream goes back where it was.
int module_read(snapshot_module_handle_t *m, void *data, size_t count) {
  long pos = ftell(m->file);
  if (pos < 0) return -1;
  // With offset 100 and size 30 the end is 130. At position 122 a read of 8 bytes passes, and one
  // of 9 is refused without moving the stream.
  long end = m->offset + static_cast<long>(m->size);
  // Outside the module (another one was searched meanwhile) nothing is read either.
  if (pos < m->offset || pos > end || static_cast<unsigned long>(end - pos) < count) return -1;
  if (read_all(m->file, data, count) < 0) {
    clearerr(m->file);
    fseek(m->file, pos, SEEK_SET);
    return -1;
  }
  return 0;
}

// The first failed write says why (a full disk, a size limit); the failure is sticky, so
// the callers' own results stay as they were and the file is never put in place.
void mark_failed(snapshot_file_t *s) {
  if (!s->failed)
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Cannot write `%s': %s.", s->path ? s->path : "", strerror(errno));
  s->failed = 1;
}

// The write has already happened when this runs; its result is passed in. The size counts bytes
// rather than elements, and grows only on success.
int module_wrote(snapshot_module_handle_t *m, int result, size_t count) {
  if (result < 0) {
    mark_failed(m->owner);
    return -1;
  }
  m->size += static_cast<uint32_t>(count);
  return 0;
}

// Values are stored low byte first whatever the host's order: 0x34 0x12 reads as 0x1234.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t *p) {
  // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
  // fit a signed int.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void put16(uint8_t *p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t *p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Arrays are encoded through a small stack buffer so that large blocks (RAM) cost a few
// fwrite calls, not one per element.
template <typename T, size_t W, void (*Put)(uint8_t *, T)>
int put_array(FILE *f, const T *values, unsigned int count) {
  uint8_t buf[1024];
  // The buffer holds 256 elements of width 4, so 600 of them go out as 256, 256 and 88.
  const size_t per = sizeof buf / W;
  for (size_t done = 0; done < count;) {
    size_t n = count - done < per ? count - done : per;
    for (size_t i = 0; i < n; i++) Put(buf + i * W, values[done + i]);
    // Blocks already written stay in the stream when a later one fails; for a module the failure
    // mark then keeps the file from being put in place.
    if (write_all(f, buf, n * W) < 0) return -1;
    done += n;
  }
  return 0;
}

template <typename T, size_t W, T (*Get)(const uint8_t *)>
void decode_array(const uint8_t *buf, T *values, size_t n) {
  for (size_t i = 0; i < n; i++) values[i] = Get(buf + i * W);
}

// Reads `count` elements of width W; `bounded` decides whether a module limits it.
template <typename T, size_t W, T (*Get)(const uint8_t *)>
int get_array(FILE *f, snapshot_module_handle_t *m, T *values, unsigned int count) {
  if (m) {
    long pos = ftell(f);
    long end = m->offset + static_cast<long>(m->size);
    // The bytes left are divided by W instead of multiplying count, which could overflow. With 10
    // bytes left and W 4, two elements fit and a request for three is refused.
    if (pos < m->offset || pos > end || static_cast<unsigned long>(end - pos) / W < count) return -1;
  }
  long start = ftell(f);
  uint8_t buf[1024];
  const size_t per = sizeof buf / W;
  for (size_t done = 0; done < count;) {
    size_t n = count - done < per ? count - done : per;
    // Elements decoded before a short read stay in values, so a caller must not use the array
    // after -1. The stream goes back only when a module is given.
    if (read_all(f, buf, n * W) < 0) {
      clearerr(f);
      if (m && start >= 0) fseek(f, start, SEEK_SET);
      return -1;
    }
    decode_array<T, W, Get>(buf, values + done, n);
    done += n;
  }
  return 0;
}

uint8_t get8(const uint8_t *p) { return p[0]; }

// Writes `length` bytes: the text up to its NUL (cut at length), then the pad byte.
int put_padded(FILE *f, const char *text, uint8_t pad, unsigned int length) {
  // Null text gives a field of pad bytes alone. Text of exactly the field's length is stored
  // without a NUL, so readers must go by the length.
  size_t len = text ? strnlen(text, length) : 0;
  if (write_all(f, text, len) < 0) return -1;
  uint8_t buf[64];
  memset(buf, pad, sizeof buf);
  for (size_t left = length - len; left > 0;) {
    size_t n = left < sizeof buf ? left : sizeof buf;
    if (write_all(f, buf, n) < 0) return -1;
    left -= n;
  }
  return 0;
}

// Length of the encoded string, or 0 when the text is too long for the length word.
size_t string_length(const char *text) { return text ? strlen(text) + 1 : 0; }

int put_string(FILE *f, const char *text) {
  // The length counts the NUL: "AB" is written as 3, then its three bytes, and the result is 5. A
  // null text is stored as length 0 with nothing after it.
  size_t len = string_length(text);
  // Checked before anything is written, because the length must fit in 16 bits. In a module this
  // counts as a failed write and so fails the whole file.
  if (len > 0xffff) return -1;
  uint8_t hdr[2];
  put16(hdr, static_cast<uint16_t>(len));
  if (write_all(f, hdr, 2) < 0 || write_all(f, text, len) < 0) return -1;
  return static_cast<int>(len + 2);
}

// Reads a string; with a module the length must fit in what is left of it.
int get_string(FILE *f, snapshot_module_handle_t *m, char **text) {
  // The old string is freed first, so *text must be null or come from the mem_ allocator. On
  // failure it is left null.
  mem_free(*text);
  *text = nullptr;
  uint8_t hdr[2];
  if (m ? module_read(m, hdr, 2) < 0 : read_all(f, hdr, 2) < 0) return -1;
  uint16_t len = le16(hdr);
  // Length 0 stands for a null text, so success can still leave *text null.
  if (len == 0) return 0;
  char *buf = static_cast<char *>(mem_alloc(len));
  if (m ? module_read(m, buf, len) < 0 : read_all(f, buf, len) < 0) {
    mem_free(buf);
    return -1;
  }
  // The last byte is forced to NUL, so a damaged file cannot yield an unterminated string.
  buf[len - 1] = 0;
  *text = buf;
  return 0;
}

}  // namespace

// --- Bare stream helpers ---------------------------------------------------------------

int snapshot_file_put_byte(FILE *f, uint8_t value) { return write_all(f, &value, 1); }

int snapshot_file_put_word(FILE *f, uint16_t value) {
  uint8_t b[2];
  put16(b, value);
  return write_all(f, b, 2);
}

int snapshot_file_put_dword(FILE *f, uint32_t value) {
  uint8_t b[4];
  put32(b, value);
  return write_all(f, b, 4);
}

int snapshot_file_put_bytes(FILE *f, const uint8_t *values, unsigned int count) {
  return write_all(f, values, count);
}

int snapshot_file_put_words(FILE *f, const uint16_t *values, unsigned int count) {
  return put_array<uint16_t, 2, put16>(f, values, count);
}

int snapshot_file_put_dwords(FILE *f, const uint32_t *values, unsigned int count) {
  return put_array<uint32_t, 4, put32>(f, values, count);
}

int snapshot_file_put_padded(FILE *f, const char *text, uint8_t pad, unsigned int length) {
  return put_padded(f, text, pad, length);
}

int snapshot_file_put_string(FILE *f, const char *text) { return put_string(f, text); }

int snapshot_file_get_bytes(FILE *f, uint8_t *values, unsigned int count) {
  return read_all(f, values, count);
}

// Without a module the length word is limited only by the end of the file.
int snapshot_file_get_string(FILE *f, char **text) { return get_string(f, nullptr, text); }

// --- Module helpers --------------------------------------------------------------------

int snapshot_module_put_byte(snapshot_module_handle_t *m, uint8_t value) {
  return module_wrote(m, snapshot_file_put_byte(m->file, value), 1);
}

int snapshot_module_put_word(snapshot_module_handle_t *m, uint16_t value) {
  return module_wrote(m, snapshot_file_put_word(m->file, value), 2);
}

int snapshot_module_put_dword(snapshot_module_handle_t *m, uint32_t value) {
  return module_wrote(m, snapshot_file_put_dword(m->file, value), 4);
}

int snapshot_module_put_bytes(snapshot_module_handle_t *m, const uint8_t *values, unsigned int count) {
  return module_wrote(m, snapshot_file_put_bytes(m->file, values, count), count);
}

int snapshot_module_put_words(snapshot_module_handle_t *m, const uint16_t *values, unsigned int count) {
  // The product is formed in size_t, because 2 * count could wrap in unsigned int.
  return module_wrote(m, snapshot_file_put_words(m->file, values, count), 2 * size_t{count});
}

int snapshot_module_put_dwords(snapshot_module_handle_t *m, const uint32_t *values, unsigned int count) {
  return module_wrote(m, snapshot_file_put_dwords(m->file, values, count), 4 * size_t{count});
}

int snapshot_module_put_padded(snapshot_module_handle_t *m, const char *text, uint8_t pad,
                               unsigned int length) {
  return module_wrote(m, put_padded(m->file, text, pad, length), length);
}

int snapshot_module_put_string(snapshot_module_handle_t *m, const char *text) {
  int n = put_string(m->file, text);
  // put_string returns a byte count that includes the length word, and this whole count goes into
  // the module's size.
  return module_wrote(m, n < 0 ? -1 : 0, n < 0 ? 0 : static_cast<size_t>(n));
}

int snapshot_module_get_byte(snapshot_module_handle_t *m, uint8_t *value) {
  // Single values take the array path with a count of one, so they get the same bound check and
  // the same return of the stream on failure.
  return get_array<uint8_t, 1, get8>(m->file, m, value, 1);
}

int snapshot_module_get_word(snapshot_module_handle_t *m, uint16_t *value) {
  return get_array<uint16_t, 2, le16>(m->file, m, value, 1);
}

int snapshot_module_get_dword(snapshot_module_handle_t *m, uint32_t *value) {
  return get_array<uint32_t, 4, le32>(m->file, m, value, 1);
}

int snapshot_module_get_bytes(snapshot_module_handle_t *m, uint8_t *values, unsigned int count) {
  // A request for nothing succeeds even when the stream stands outside the module.
  if (count == 0) return 0;
  return module_read(m, values, count);
}

int snapshot_module_get_words(snapshot_module_handle_t *m, uint16_t *values, unsigned int count) {
  return get_array<uint16_t, 2, le16>(m->file, m, values, count);
}

int snapshot_module_get_dwords(snapshot_module_handle_t *m, uint32_t *values, unsigned int count) {
  return get_array<uint32_t, 4, le32>(m->file, m, values, count);
}

int snapshot_module_get_string(snapshot_module_handle_t *m, char **text) {
  return get_string(m->file, m, text);
}

int snapshot_module_get_byte_to_int(snapshot_module_handle_t *m, int *value) {
  uint8_t v;
  // On failure *value keeps what the caller had in it, as in the other converting getters below.
  if (snapshot_module_get_byte(m, &v) < 0) return -1;
  *value = v;
  return 0;
}

int snapshot_module_get_word_to_int(snapshot_module_handle_t *m, int *value) {
  uint16_t v;
  if (snapshot_module_get_word(m, &v) < 0) return -1;
  *value = v;
  return 0;
}

int snapshot_module_get_dword_to_int(snapshot_module_handle_t *m, int *value) {
  uint32_t v;
  if (snapshot_module_get_dword(m, &v) < 0) return -1;
  // Two's complement reinterpretation: a stored -1 comes back as -1.
  *value = static_cast<int>(v);
  return 0;
}

int snapshot_module_get_dword_to_uint(snapshot_module_handle_t *m, unsigned int *value) {
  uint32_t v;
  if (snapshot_module_get_dword(m, &v) < 0) return -1;
  *value = v;
  return 0;
}

int snapshot_module_get_dword_to_long(snapshot_module_handle_t *m, long *value) {
  uint32_t v;
  // The value passes through unsigned, so where long has 64 bits a stored 0xffffffff arrives as
  // 4294967295, not as -1 as in snapshot_module_get_dword_to_int.
  if (snapshot_module_get_dword(m, &v) < 0) return -1;
  *value = static_cast<long>(v);
  return 0;
}

// --- Modules ---------------------------------------------------------------------------

snapshot_module_handle_t *snapshot_module_new(snapshot_file_t *file, const char *name,
                                              uint8_t major, uint8_t minor) {
  if (!file || !file->write_mode || !name) return nullptr;
  // The module begins wherever the stream stands, which is the end of the previous module only
  // once that one has been finished.
  long start = ftell(file->file);
  if (start < 0) {
    mark_failed(file);
    return nullptr;
  }
  uint8_t hdr[SNAPSHOT_MODULE_HEADER_SIZE];
  // Zeros pad a short name, and hold the place of the size until snapshot_module_finish writes it.
  memset(hdr, 0, sizeof hdr);
  memcpy(hdr, name, strnlen(name, SNAPSHOT_MODULE_NAME_LEN));
  hdr[16] = major;
  hdr[17] = minor;
  if (write_all(file->file, hdr, sizeof hdr) < 0) {
    mark_failed(file);
    return nullptr;
  }
  auto *m = static_cast<snapshot_module_handle_t *>(mem_calloc(1, sizeof(snapshot_module_handle_t)));
  m->file = file->file;
  m->write_mode = 1;
  // The header counts towards the size, so a module without data still has a valid size for
  // snapshot_module_find to step over.
  m->size = SNAPSHOT_MODULE_HEADER_SIZE;
  m->offset = start;
  m->size_offset = start + 18;
  m->owner = file;
  return m;
}

snapshot_module_handle_t *snapshot_module_find(snapshot_file_t *file, const char *name,
                                               uint8_t *major, uint8_t *minor) {
  if (!file || file->write_mode || !name) return nullptr;
  // Each search starts at the first module, so modules can be asked for in any order. Of several
  // with the same name the first is found.
  long pos = file->first_module_offset;
  for (;;) {
    // A header that does not fit in the file is the end of the modules.
    if (file->length - pos < SNAPSHOT_MODULE_HEADER_SIZE) return nullptr;
    uint8_t hdr[SNAPSHOT_MODULE_HEADER_SIZE];
    if (fseek(file->file, pos, SEEK_SET) != 0 || read_all(file->file, hdr, sizeof hdr) < 0) {
      clearerr(file->file);
      return nullptr;
    }
    uint32_t size = le32(hdr + 18);
    // The lower bound also keeps the walk moving, since a size of 0 would read the same header for
    // ever. With a length of 100 and a module at 60, a size of 41 is refused because only 40 bytes
    // remain.
    if (size < SNAPSHOT_MODULE_HEADER_SIZE || size > static_cast<unsigned long>(file->length - pos)) {
      log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Damaged module header at offset %ld.", pos);
      return nullptr;
    }
    if (name_matches(hdr, name, SNAPSHOT_MODULE_NAME_LEN)) {
      // The version is only reported; whether it is acceptable is for the caller to decide.
      if (major) *major = hdr[16];
      if (minor) *minor = hdr[17];
      auto *m =
          static_cast<snapshot_module_handle_t *>(mem_calloc(1, sizeof(snapshot_module_handle_t)));
      // The stream now stands just after the header, so the first get call reads the module's
      // data. Searching again moves it away from there.
      m->file = file->file;
      m->write_mode = 0;
      m->size = size;
      m->offset = pos;
      m->size_offset = pos + 18;
      m->owner = file;
      return m;
    }
    pos += static_cast<long>(size);
  }
}

unsigned int snapshot_module_bytes_left(snapshot_module_handle_t *m) {
  // A module being written has nothing to read. A position outside the module gives 0 as well.
  if (m->write_mode) return 0;
  const long pos = ftell(m->file);
  const long end = m->offset + static_cast<long>(m->size);
  if (pos < m->offset || pos > end) return 0;
  return static_cast<unsigned int>(end - pos);
}

int snapshot_module_finish(snapshot_module_handle_t *m) {
  // Lets a caller pass on the null result of a failed snapshot_module_new or snapshot_module_find.
  if (!m) return -1;
  int result = 0;
  if (m->write_mode) {
    if (fseek(m->file, m->size_offset, SEEK_SET) != 0 || snapshot_file_put_dword(m->file, m->size) < 0)
      result = -1;
  }
  // Writing the size left the stream inside the header, so it must go to the module's end before
  // another module is started. Offset 50 and size 30 put it at 80.
  if (fseek(m->file, m->offset + static_cast<long>(m->size), SEEK_SET) != 0) result = -1;
  if (result < 0 && m->write_mode) mark_failed(m->owner);
  // The handle is gone whatever the result, so it must not be finished twice.
  mem_free(m);
  return result;
}

// --- Files -----------------------------------------------------------------------------

snapshot_file_t *snapshot_file_create(const char *path_arg, uint8_t major, uint8_t minor,
                                      const char *machine_name) {
  if (!path_arg || !*path_arg) return nullptr;
  // A symbolic link stays a link: the file it points to is the one replaced.
  char resolved[PATH_MAX];
  struct stat lst;
  const char *path = path_arg;
  if (lstat(path_arg, &lst) == 0 && S_ISLNK(lst.st_mode) && realpath(path_arg, resolved)) path = resolved;
  // Writing over a file that may not be written would otherwise succeed through rename.
  if (access(path, F_OK) == 0 && access(path, W_OK) != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Cannot write `%s': %s.", path, strerror(errno));
    return nullptr;
  }
  // The temporary file sits in the target's directory because rename cannot cross file systems.
  // For /tmp/a.snap the pattern is /tmp/.a.snap.XXXXXX, and mkstemp puts the real name into the
  // same buffer.
  std::string tmpl = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Cannot create `%s': %s.", path, strerror(errno));
    return nullptr;
  }
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    // Without a stream the descriptor still has to be closed by hand; once fdopen succeeds, fclose
    // closes both.
    close(fd);
    unlink(tmpl.c_str());
    return nullptr;
  }
  uint8_t hdr[SNAPSHOT_HEADER_SIZE];
  memset(hdr, 0, sizeof hdr);
  memcpy(hdr, snapshot_magic, SNAPSHOT_MAGIC_LEN);
  hdr[19] = major;
  hdr[20] = minor;
  if (machine_name) memcpy(hdr + 21, machine_name, strnlen(machine_name, SNAPSHOT_MACHINE_NAME_LEN));
  if (write_all(f, hdr, sizeof hdr) < 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Cannot write `%s': %s.", path, strerror(errno));
    fclose(f);
    unlink(tmpl.c_str());
    return nullptr;
  }
  auto *s = static_cast<snapshot_file_t *>(mem_calloc(1, sizeof(snapshot_file_t)));
  s->file = f;
  s->first_module_offset = SNAPSHOT_HEADER_SIZE;
  s->write_mode = 1;
  // A copy is needed because path may point into the local buffer resolved.
  s->path = mem_strdup(path);
  s->temp_path = mem_strdup(tmpl.c_str());
  return s;
}

snapshot_file_t *snapshot_file_open(const char *path, uint8_t *major, uint8_t *minor,
                                    const char *machine_name) {
  if (!path || !*path) return nullptr;
  FILE *f = zfile_open(path, "rb");
  if (!f) return nullptr;
  uint8_t hdr[SNAPSHOT_HEADER_SIZE];
  long length = -1;
  // Taken from the opened stream, so for a packed file it is the unpacked length.
  // snapshot_module_find relies on it as the outer bound.
  if (fseek(f, 0, SEEK_END) == 0) length = ftell(f);
  if (length < SNAPSHOT_HEADER_SIZE || fseek(f, 0, SEEK_SET) != 0 || read_all(f, hdr, sizeof hdr) < 0 ||
      memcmp(hdr, snapshot_magic, SNAPSHOT_MAGIC_LEN) != 0) {
    zfile_close(f);
    return nullptr;
  }
  if (!name_matches(hdr + 21, machine_name ? machine_name : "", SNAPSHOT_MACHINE_NAME_LEN)) {
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Wrong machine type.");
    zfile_close(f);
    return nullptr;
  }
  // The versions are set only after the magic and the machine name have matched; a failed open
  // leaves them untouched.
  if (major) *major = hdr[19];
  if (minor) *minor = hdr[20];
  auto *s = static_cast<snapshot_file_t *>(mem_calloc(1, sizeof(snapshot_file_t)));
  s->file = f;
  s->first_module_offset = SNAPSHOT_HEADER_SIZE;
  s->write_mode = 0;
  s->length = length;
  snapshot_read_opened();
  return s;
}

int snapshot_file_close(snapshot_file_t *s) {
  if (!s) return -1;
  if (!s->write_mode) {
    // Reading has no temporary file and no failure mark, so only the close itself can fail.
    int result = zfile_close(s->file) < 0 ? -1 : 0;
    file_free(s);
    return result;
  }
  // After a failed write the steps up to the rename are skipped, but the stream is still closed
  // and the temporary file removed.
  int result = s->failed ? -1 : 0;
  // Buffered data meets a full disk only here.
  if (result == 0 && fflush(s->file) != 0) {
    mark_failed(s);
    result = -1;
  }
  if (result == 0) {
    // The new file takes the permissions of the one it replaces, else the usual default.
    struct stat st;
    // With no file to replace and a mask of 022, the mode is 0644. It has to be set because
    // mkstemp creates the file for its owner alone.
    mode_t mode = stat(s->path, &st) == 0 ? (st.st_mode & 07777) : (0666 & ~current_umask());
    int fd = fileno(s->file);
    // The data is forced to disk before the rename, so that after a crash the target's name does
    // not lead to a file whose contents were never stored.
    if (fchmod(fd, mode) != 0 || fsync(fd) != 0) {
      mark_failed(s);
      result = -1;
    }
  }
  // The close runs even after an earlier failure, and reports its own error only when there was
  // none before.
  if (fclose(s->file) != 0 && result == 0) {
    mark_failed(s);
    result = -1;
  }
  // Until this step the old file at the target is untouched; the rename then replaces it in one
  // go.
  if (result == 0 && rename(s->temp_path, s->path) != 0) {
    log_error(LOG_CHANNEL_DEFAULT, "SNAPSHOT: Cannot write `%s': %s.", s->path, strerror(errno));
    result = -1;
  }
  if (result < 0) unlink(s->temp_path);
  // The handle is freed on success and failure alike, so a failed close cannot be tried again.
  file_free(s);
  return result;
}

int snapshot_file_discard(snapshot_file_t *s) {
  if (!s) return -1;
  if (!s->write_mode) return snapshot_file_close(s);
  // The result of the close does not matter, as the data is thrown away. Any existing file at the
  // target path stays as it was.
  fclose(s->file);
  unlink(s->temp_path);
  file_free(s);
  return 0;
}
