// File and string utilities.
#include "base/util.hpp"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"

namespace {

// Supplies helpers for heap strings, number parsing, whole-file access, byte order and file-name
// extensions. Strings handed back through a char ** or as a char * result are heap blocks for
// mem_free, while the line and extension lookups return pointers into their argument. Replacing a
// file takes three steps: file_replace_begin opens a temporary file beside the target, the caller
// writes to its descriptor, and file_replace_commit renames it over the target or
// file_replace_abort discards it. save_file_replacing runs that whole sequence for one block of
// data.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return INT_MAX;
}

// Digits of parse_long_base: 0 to 9 whatever the base, letters only above base 10.
bool is_base_digit(char c, int base) {
  if (c >= '0' && c <= '9') return true;
  // digit_value answers INT_MAX for anything but a letter or digit, so such characters fail this
  // comparison in every base.
  return base > 10 && digit_value(c) < base;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace


// Strings.

char *concat_strings(const char *first, ...) {
  // The argument list must end with a null pointer. Parts after the 128th are left out of the
  // result.
  const int max_strings = 128;
  const char *parts[max_strings];
  size_t lengths[max_strings];
  int count = 0;
  size_t total = 0;

  va_list ap;
  va_start(ap, first);
  for (const char *s = first; s != nullptr && count < max_strings; s = va_arg(ap, const char *)) {
    parts[count] = s;
    lengths[count] = std::strlen(s);
    total += lengths[count];
    count++;
  }
  va_end(ap);

  char *out = static_cast<char *>(mem_alloc(total + 1));
  char *p = out;
  for (int i = 0; i < count; i++) {
    std::memcpy(p, parts[i], lengths[i]);
    p += lengths[i];
  }
  *p = '\0';
  return out;
}

void append_string(char **str, const char *text) {
  // Joined before the old value is freed, so text may point into it. A null on either side counts
  // as empty, and the result is never null.
  char *joined = concat_strings(*str ? *str : "", text ? text : "", nullptr);
  mem_free(*str);
  *str = joined;
}

// Takes ownership of text, which must be a different block from *str: append_string already frees
// that one.
void append_string_free(char **str, char *text) {
  append_string(str, text);
  mem_free(text);
}

// Tells the caller whether anything changed: -1 means the same text was already stored, 0 that the
// value was set or cleared.
int replace_string(char **str, const char *text) {
  if (text == nullptr) {
    mem_free(*str);
    *str = nullptr;
    return 0;
  }
  if (*str != nullptr && std::strcmp(*str, text) == 0) return -1;
  // Copy before freeing: text may point into the old value.
  char *copy = mem_strdup(text);
  mem_free(*str);
  *str = copy;
  return 0;
}

char *substitute_string(const char *text, const char *pattern, const char *replacement) {
  if (text == nullptr) return nullptr;
  size_t plen = pattern ? std::strlen(pattern) : 0;
  // An empty pattern matches without advancing, which would keep the counting loop below from
  // ending.
  if (plen == 0) return mem_strdup(text);
  if (replacement == nullptr) replacement = "";
  size_t rlen = std::strlen(replacement);

  size_t count = 0;
  // Matches do not overlap, so "aa" is found once in "aaa". The copying loop steps the same way
  // and must stay in line with this count.
  for (const char *p = std::strstr(text, pattern); p; p = std::strstr(p + plen, pattern)) count++;

  size_t tlen = std::strlen(text);
  // Replacing "-" by "::" in "a-b-c" needs 5 - 2 + 4 + 1 = 8 bytes. Subtracting first cannot go
  // below zero, since the matches lie inside the text.
  char *out = static_cast<char *>(mem_alloc(tlen - count * plen + count * rlen + 1));
  char *o = out;
  const char *src = text;
  for (const char *p = std::strstr(src, pattern); p; p = std::strstr(src, pattern)) {
    std::memcpy(o, src, static_cast<size_t>(p - src));
    o += p - src;
    std::memcpy(o, replacement, rlen);
    o += rlen;
    src = p + plen;
  }
  std::strcpy(o, src);
  return out;
}

// Only blanks go, not tabs. The tail is cut first, so an all-blank string is already empty when
// the leading blanks are counted.
void trim_spaces(char *str) {
  if (str == nullptr) return;
  size_t len = std::strlen(str);
  while (len > 0 && str[len - 1] == ' ') len--;
  str[len] = '\0';
  size_t lead = 0;
  while (str[lead] == ' ') lead++;
  // The extra byte moves the terminator too: "  ab " has len 4 and lead 2, so three bytes move.
  if (lead) std::memmove(str, str + lead, len - lead + 1);
}

// The result is -1 for null or empty and 0 for real text, so a plain truth test means "is empty".
int test_empty_text(const char *str) { return (str == nullptr || *str == '\0') ? -1 : 0; }

int parse_long_base(const char *text, char **end, int base, long *value) {
  if (text == nullptr || base < 2 || base > 36) return -1;
  const char *p = text;
  // Blanks may follow the sign but not precede it: "- 5" parses as -5, while " -5" is refused. On
  // failure end and value stay untouched.
  if (!is_base_digit(*p, base) && !is_blank(*p) && *p != '+' && *p != '-') return -1;

  bool negative = false;
  if (*p == '+') {
    p++;
  } else if (*p == '-') {
    negative = true;
    p++;
  }
  while (is_blank(*p)) p++;
  if (!is_base_digit(*p, base)) return -1;

  // Collect the magnitude as unsigned; beyond long's range the text is no number of ours.
  unsigned long mag = 0;
  // A negative number may be one larger in magnitude, so that LONG_MIN itself can be read.
  const unsigned long limit = negative ? 0UL - static_cast<unsigned long>(LONG_MIN) : LONG_MAX;
  bool overflow = false;
  for (; is_base_digit(*p, base); p++) {
    unsigned long d = static_cast<unsigned long>(digit_value(*p));
    // Tested by division so the product never wraps. With a limit of 127 in base 10, mag 12 and
    // digit 8 give 119 / 10 = 11, and 12 > 11 is too large; digit 7 gives 12 and passes.
    if (mag > (limit - d) / static_cast<unsigned long>(base)) overflow = true;
    else mag = mag * static_cast<unsigned long>(base) + d;
  }
  if (overflow) return -1;

  if (end != nullptr) *end = const_cast<char *>(p);
  // Negation is done unsigned because the magnitude of LONG_MIN does not fit a long.
  if (value != nullptr) {
    *value = negative ? static_cast<long>(0UL - mag) : static_cast<long>(mag);
  }
  return 0;
}

const char *next_line_start(const char *text) {
  const char *nl = std::strchr(text, '\n');
  // On the last line there is no newline and text itself comes back, which is how a caller notices
  // that it did not move.
  return nl ? nl + 1 : text;
}

const char *previous_line_start(const char *start, const char *pos) {
  if (pos - start <= 2) return start;
  // With pos at the start of a line, pos - 1 is the newline ending the previous one, so the search
  // begins before it. In "ab\ncd\nef" offset 6 leads to offset 3.
  for (const char *p = pos - 2; p > start; p--) {
    if (*p == '\n') return p + 1;
  }
  return *start == '\n' ? start + 1 : start;
}

// Buffers and files.

uint8_t *append_to_buffer(uint8_t *buffer, size_t *length, size_t *capacity, const void *data,
                          size_t size) {
  // A null buffer is allocated even for size 0. Capacity goes to the next 4096 step strictly above
  // the need: 5000 bytes give 8192, and so do 4096. The block may move, so the caller must keep
  // the returned pointer.
  if (buffer == nullptr || *length + size > *capacity) {
    *capacity = (*length + size) / 4096 * 4096 + 4096;
    buffer = static_cast<uint8_t *>(mem_realloc(buffer, *capacity));
  }
  if (size) std::memcpy(buffer + *length, data, size);
  *length += size;
  return buffer;
}

int read_trimmed_line(char *buf, int size, FILE *f) {
  // A line longer than the buffer is delivered in pieces by successive calls. An empty line gives
  // 0, which differs from the -1 at the end of the file.
  if (size < 2 || std::fgets(buf, size, f) == nullptr) return -1;
  size_t len = std::strlen(buf);
  while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) len--;
  buf[len] = '\0';
  trim_spaces(buf);
  return static_cast<int>(std::strlen(buf));
}

long stream_length(FILE *f) {
  // The position is remembered and restored, so a caller can measure in the middle of reading. A
  // stream that cannot seek gives -1.
  long here = std::ftell(f);
  if (here < 0) return -1;
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  long len = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0) return -1;
  return len;
}

int load_file(const char *name, void *buffer, size_t size, int flags) {
  if (name == nullptr || *name == '\0') {
    log_error(LOG_CHANNEL_DEFAULT, "No file name given for load_file().");
    return -1;
  }
  FILE *f = hostfs_fopen(name, "rb");
  if (f == nullptr) return -1;

  long flen = stream_length(f);
  int rc = -1;
  if (flen > 0) {
    size_t len = static_cast<size_t>(flen);
    // Bit 1 of the length reveals the address: 8194 & 2 is 2, while a bare 8192-byte image gives 0
    // and is loaded from its start.
    if ((flags & LOAD_FILE_SKIP_ADDRESS) && (len & 2)) {
      // The two bytes of a load address.
      len -= 2;
      std::fseek(f, 2, SEEK_SET);
    }
    // Without LOAD_FILE_REPEAT the size must match exactly. With it, 4096 bytes fill an 8192-byte
    // buffer twice; 3000 bytes also fit twice, and the last 2192 bytes stay as they were.
    bool fits = (flags & LOAD_FILE_REPEAT) ? len <= size : len == size;
    // An empty image (nothing but an address) would repeat forever.
    if (len > 0 && fits) {
      uint8_t *out = static_cast<uint8_t *>(buffer);
      if (std::fread(out, 1, len, f) == len) {
        // Further whole copies of a shorter image fill the buffer.
        for (size_t off = len; off + len <= size; off += len) std::memcpy(out + off, out, len);
        rc = 0;
      }
    }
  }
  std::fclose(f);
  return rc;
}

int save_file(const char *name, const void *data, size_t size) {
  if (name == nullptr || *name == '\0') return -1;
  // Opening for writing empties an existing file at once, so a failure later loses the old
  // contents; save_file_replacing keeps them.
  FILE *f = hostfs_fopen(name, "wb");
  if (f == nullptr) return -1;
  bool ok = std::fwrite(data, 1, size, f) == size;
  // A full disk may only show when the buffered data goes out.
  if (std::fclose(f) != 0) ok = false;
  return ok ? 0 : -1;
}

namespace {

// The file a name finally stands for: links followed one at a time (a link's relative
// target is taken from the link's directory), the last name possibly missing. Null after
// too many links.
char *resolve_links(const char *name) {
  std::string path = name;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    // A name that does not exist also ends the walk and is returned as it stands, so new files can
    // be created through a dangling link.
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return mem_strdup(path.c_str());
    // The spare byte shows truncation: readlink filling the whole buffer means the target grew
    // since lstat. Some file systems report size 0 for links, hence PATH_MAX.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return nullptr;
    target.resize(static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // A link "a/b/l" holding "../x" becomes "a/b/../x"; the kernel resolves the rest.
    if (target[0] != '/' && slash != std::string::npos) target = path.substr(0, slash + 1) + target;
    path = target;
  }
  errno = ELOOP;
  return nullptr;
}

void file_replace_free(file_replace_t *r) {
  mem_free(r->target);
  mem_free(r->path);
  r->target = r->path = nullptr;
}

}  // namespace

// Every byte, retried across signals; false at the first failed write.
bool write_all(int fd, const uint8_t *data, size_t size) {
  while (size > 0) {
    // A write may take only part of the data, so the loop goes on from where it stopped.
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}


// After success the caller must finish with commit or abort, which close the descriptor and free
// both names. After failure nothing is left to release.
int file_replace_begin(file_replace_t *r, const char *name) {
  r->target = r->path = nullptr;
  r->fd = -1;
  if (name == nullptr || *name == '\0') {
    errno = ENOENT;
    return -1;
  }
  r->target = resolve_links(name);
  if (r->target == nullptr) return -1;
  struct stat st;
  const bool exists = stat(r->target, &st) == 0;
  // Renaming over a device or pipe would put a regular file in its place, so these are written
  // directly. Equal path and target mark this case for commit and abort.
  if (exists && !S_ISREG(st.st_mode)) {
    // Not blocking: a pipe nobody reads fails at once instead of stopping the program.
    r->fd = open(r->target, O_WRONLY | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (r->fd < 0) {
      file_replace_free(r);
      return -1;
    }
    r->path = mem_strdup(r->target);
    return 0;
  }
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    // The mask can only be read by setting it, so it is put back at once. It is needed because
    // mkstemp creates files for the owner alone, not with the usual creation mode.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemp: created with O_EXCL, so nothing that is already there is ever written.
  std::string tmp = std::string(r->target) + ".XXXXXX";
  // The temporary name extends the target's, so both share a directory and the later rename does
  // not cross file systems.
  r->fd = mkstemp(tmp.data());
  if (r->fd < 0) {
    file_replace_free(r);
    return -1;
  }
  r->path = mem_strdup(tmp.c_str());
  // The old owner and group where the host lets us; else at least the group, so a file
  // of a shared group stays in it.
  if (exists && fchown(r->fd, st.st_uid, st.st_gid) != 0) {
    const int group_only = fchown(r->fd, static_cast<uid_t>(-1), st.st_gid);
    (void)group_only;
  }
  // Must follow the ownership change, which can clear the set-user-ID and set-group-ID bits.
  if (fchmod(r->fd, mode) != 0) {
    // The clean-up calls may overwrite errno, so the reason for the failure is carried across
    // them.
    const int err = errno;
    file_replace_abort(r);
    errno = err;
    return -1;
  }
  return 0;
}

int file_replace_commit(file_replace_t *r) {
  // Null means that begin failed or that this replacement was already finished.
  if (r->path == nullptr) return -1;
  const bool in_place = std::strcmp(r->path, r->target) == 0;
  bool ok = true;
  if (r->fd >= 0) {
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (!in_place && fsync(r->fd) != 0) ok = false;
    if (close(r->fd) != 0) ok = false;
    r->fd = -1;
  }
  if (!in_place) {
    // The rename swaps the file in one step, so readers see the old contents or the new, never a
    // mixture. If anything failed before, the old file stays.
    if (ok && rename(r->path, r->target) != 0) ok = false;
    if (!ok) unlink(r->path);
  }
  file_replace_free(r);
  return ok ? 0 : -1;
}

// May be called again, or after a failed begin: the descriptor and names are reset, so nothing is
// closed or freed twice. A target written in place is not removed.
void file_replace_abort(file_replace_t *r) {
  if (r->fd >= 0) close(r->fd);
  r->fd = -1;
  if (r->path && r->target && std::strcmp(r->path, r->target) != 0) unlink(r->path);
  file_replace_free(r);
}

int save_file_replacing(const char *name, const void *data, size_t size) {
  file_replace_t r;
  if (file_replace_begin(&r, name) != 0) return -1;
  if (!write_all(r.fd, static_cast<const uint8_t *>(data), size)) {
    file_replace_abort(&r);
    return -1;
  }
  return file_replace_commit(&r);
}

int file_is_present(const char *name) {
  if (name == nullptr || *name == '\0') return 0;
  FILE *f = hostfs_fopen(name, "rb");
  if (f == nullptr) return 0;
  std::fclose(f);
  return 1;
}

int test_file_creatable(const char *name) {
  if (name == nullptr || *name == '\0') return -1;
  if (file_is_present(name)) return 0;
  // Exclusive creation: an existing file that only could not be read is not emptied.
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    // The file made by the probe is removed again, so the test leaves nothing behind.
    close(fd);
    unlink(name);
    return 0;
  }
  if (errno == EEXIST) {
    struct stat st;
    if (stat(name, &st) == 0 && !S_ISDIR(st.st_mode) && access(name, W_OK) == 0) return 0;
  }
  return -1;
}

void split_path(const char *path, char **dir, char **file) {
  if (path == nullptr) {
    if (dir) *dir = nullptr;
    if (file) *file = nullptr;
    return;
  }
  const char *slash = std::strrchr(path, '/');
  const char *backslash = std::strrchr(path, '\\');
  // Whichever separator comes last wins, so mixed paths split at their final component.
  const char *sep = (backslash && (!slash || backslash > slash)) ? backslash : slash;
  if (sep == nullptr) {
    if (dir) *dir = nullptr;
    if (file) *file = mem_strdup(path);
    return;
  }
  if (dir) {
    // The separator goes to neither part. "/x" therefore gives an empty directory, while "x" gives
    // null.
    size_t n = static_cast<size_t>(sep - path);
    *dir = static_cast<char *>(mem_alloc(n + 1));
    std::memcpy(*dir, path, n);
    (*dir)[n] = '\0';
  }
  if (file) *file = mem_strdup(sep + 1);
}

int le32_array_read(FILE *f, uint32_t *values, size_t byte_count) {
  uint8_t b[4];
  // The count is in bytes and a remainder is ignored: 10 bytes mean two values. After a short read
  // the earlier values are already stored.
  for (size_t i = 0; i < byte_count / 4; i++) {
    if (std::fread(b, 1, 4, f) != 4) return -1;
    values[i] = le32_load(b);
  }
  return 0;
}

int le32_array_write(FILE *f, const uint32_t *values, size_t byte_count) {
  uint8_t b[4];
  for (size_t i = 0; i < byte_count / 4; i++) {
    le32_store(b, values[i]);
    if (std::fwrite(b, 1, 4, f) != 4) return -1;
  }
  return 0;
}

// Byte order.

void le32_store(uint8_t *out, uint32_t value) {
  // Shifts make the result independent of the host's byte order: 0x12345678 is stored as 78 56 34
  // 12.
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t le32_load(const uint8_t *in) {
  // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more would run
  // into the sign bit.
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

void be32_store(uint8_t *out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

void le16_store(uint8_t *out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

uint16_t le16_load(const uint8_t *in) {
  return static_cast<uint16_t>(in[0] | in[1] << 8);
}

void be16_store(uint8_t *out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
}

// Extensions.

void add_extension_in_place(char **name, const char *ext) {
  if (name == nullptr || *name == nullptr || ext == nullptr || *ext == '\0') return;
  size_t nlen = std::strlen(*name);
  size_t elen = std::strlen(ext);
  // The comparison ignores case, and the length test demands at least one character before the
  // dot, so "a.D64" is left alone for "d64".
  if (nlen > elen + 1 && strcasecmp(*name + nlen - elen, ext) == 0) return;
  char *joined = concat_strings(*name, ".", ext, nullptr);
  mem_free(*name);
  *name = joined;
}

char *with_extension(const char *name, const char *ext) {
  if (name == nullptr) return nullptr;
  char *copy = mem_strdup(name);
  add_extension_in_place(&copy, ext);
  return copy;
}

const char *extension_of(const char *name) {
  if (name == nullptr) return nullptr;
  const char *dot = std::strrchr(name, '.');
  // A name ending in a dot gives an empty string, and one without a dot gives null. The result
  // lives only as long as name.
  return dot ? dot + 1 : nullptr;
}
