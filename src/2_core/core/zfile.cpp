// Transparent compressed files: detection, unpacking into temporary files, packing again
// on close, and the list that ties each stream to its files.
#include "core/zfile.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/hostfile.hpp"
#include "base/lib.hpp"
#include "base/log.hpp"
#include "host/disk_tools.hpp"
#include "host/platform.hpp"

namespace {

// What an unpacked copy held when it was made: a copy opened for writing is packed back
// only when it no longer matches.
struct digest_t {
  uint64_t size;
  uint32_t crc, adler;
  bool operator==(const digest_t &o) const { return size == o.size && crc == o.crc && adler == o.adler; }
};

struct zfile_entry_t {
  char *tmp_name;   // null when the file was not unpacked
  char *orig_name;  // full path of the named file
  int write;
  FILE *stream;     // null once closed while the entry had to stay
  int type;
  zfile_entry_t *prev;
  zfile_entry_t *next;
  int action;
  char *request_string;
  bool have_digest;
  digest_t unpacked;
};

struct archiver_t {
  const char *program;
  const char *list_option;
  const char *extract_option;
  const char *extension;
  const char *column_title;
  // unzip reads member names as wildcard patterns (and a leading '-' as an option), so
  // its names are passed with those characters escaped.
  bool escape_patterns;
};

// lhasa's "p" prints a banner with the member's name before the data; "pq" prints the
// data alone, which is what the unpacked copy must hold.
const archiver_t archivers[] = {
    {"unzip", "-l", "-p", ".zip", "Name", true},
    {"lha", "l", "pq", ".lzh", "Name", false},
};

const char *const image_extensions[] = {".d64", ".d71", ".d80", ".d81", ".d82", ".g64", ".g41",
                                        ".krd", ".dsk", ".t64", ".p00", ".prg", ".lnx", ".tap"};

bool g_ready = false;
log_channel_t g_log = LOG_CHANNEL_NONE;
zfile_entry_t *g_list = nullptr;

// What a detection step found.
enum step_t {
  STEP_NO_MATCH,  // not this format: the next step is tried
  STEP_DONE,      // detected; *tmp holds the unpacked copy ("" when it may not be written)
  STEP_FAILED,    // detected but it cannot be unpacked: the open fails
};

bool ends_with_ci(const char *s, size_t len, const char *ext) {
  size_t e = strlen(ext);
  return len > e && strncasecmp(s + len - e, ext, e) == 0;
}

bool ends_with_ci(const char *s, const char *ext) { return ends_with_ci(s, strlen(s), ext); }

void remove_file(const char *name) {
  if (name && *name && unlink(name) != 0)
    log_error(g_log, "Cannot unlink `%s': %s", name, strerror(errno));
}

// An unpacked copy is removed on every way out of the program until it is closed (or
// kept on purpose).
void remove_temp(const char *name) {
  remove_file(name);
  if (name && *name) platform_temp_file_unguard(name);
}

void guard_temp(const char *name) {
  if (platform_temp_file_guard(name) < 0) log_error(g_log, "Cannot keep track of the temporary file `%s'.", name);
}

void log_too_large(const char *name) {
  log_error(g_log, "Cannot open `%s': it unpacks to more than %u KB, more than any file opened from it can be.",
            name, static_cast<unsigned int>(ZFILE_UNPACKED_MAX / 1024));
}

// Runs a tool with its standard output (at most ZFILE_UNPACKED_MAX bytes) going to a new
// temporary file; the file's name on exit status 0, else null (the file removed).
// *too_large tells an output over the limit.
char *run_to_temp(const std::vector<std::string> &words, bool *too_large = nullptr) {
  std::vector<char *> argv;
  for (const std::string &w : words) argv.push_back(const_cast<char *>(w.c_str()));
  argv.push_back(nullptr);
  char *out = platform_temp_file_name();
  if (!out) return nullptr;
  guard_temp(out);
  const int rc = platform_spawn_capped(argv[0], argv.data(), &out, ZFILE_UNPACKED_MAX);
  if (too_large) *too_large = rc == PLATFORM_SPAWN_TOO_LONG;
  if (rc != 0) {
    remove_temp(out);
    mem_free(out);
    return nullptr;
  }
  return out;
}

bool file_digest(const char *name, digest_t *d) {
  FILE *f = fopen(name, "rb");
  if (!f) return false;
  *d = digest_t{0, static_cast<uint32_t>(crc32(0, nullptr, 0)), static_cast<uint32_t>(adler32(0, nullptr, 0))};
  static uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
    d->size += n;
    d->crc = static_cast<uint32_t>(crc32(d->crc, buf, static_cast<uInt>(n)));
    d->adler = static_cast<uint32_t>(adler32(d->adler, buf, static_cast<uInt>(n)));
  }
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

std::string arg_from_filename(const char *name) {
  char *a = platform_arg_from_filename(name);
  std::string s = a;
  mem_free(a);
  return s;
}

std::string escape_pattern(const std::string &name) {
  std::string s;
  for (size_t i = 0; i < name.size(); i++) {
    char c = name[i];
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\' || (i == 0 && c == '-')) s += '\\';
    s += c;
  }
  return s;
}

bool is_image_name(const char *s, size_t len) {
  if (len >= 2 && s[0] >= '1' && s[0] <= '4' && s[1] == '!') return true;
  for (const char *ext : image_extensions)
    if (ends_with_ci(s, len, ext)) return true;
  return false;
}

// Start of the last occurrence of `title` (without regard to case), or -1. The archive's
// own name is blanked first: a listing that echoes it ("Archive: /home/username/x.zip")
// must not be taken for the column header.
long title_column(std::string line, const char *archive, const char *title) {
  size_t alen = strlen(archive);
  for (size_t p = alen ? line.find(archive) : std::string::npos; p != std::string::npos;
       p = line.find(archive, p + alen))
    line.replace(p, alen, alen, ' ');
  size_t tlen = strlen(title);
  for (size_t i = line.size(); i-- > 0;) {
    if (line.size() - i >= tlen && strncasecmp(line.c_str() + i, title, tlen) == 0)
      return static_cast<long>(i);
  }
  return -1;
}

// lha's header puts the title a few columns to the right of the names it heads; the rule
// line under it shows where the column really starts. A rule line (only '-' and blanks)
// whose run of dashes covers the title's position moves the column to that run's start.
long separator_column(const char *line, size_t len, long col) {
  if (len == 0 || strspn(line, "- ") != len) return col;
  if (static_cast<size_t>(col) >= len || line[col] != '-') return col;
  long start = col;
  while (start > 0 && line[start - 1] == '-') start--;
  return start;
}

// Reads an archive listing: from the header line on, the text in the name column, cut
// one character at a time from the end, is tried as an image name.
bool find_image_in_listing(const char *listing, const char *archive, const char *title,
                           std::string &member) {
  FILE *f = fopen(listing, "r");
  if (!f) return false;
  char buf[1024];
  long col = -1;
  bool after_title = false;
  bool found = false;
  while (!found && fgets(buf, sizeof buf, f)) {
    size_t len = strlen(buf);
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
    if (col < 0) {
      if ((col = title_column(std::string(buf, len), archive, title)) < 0) continue;
      after_title = true;
    } else if (after_title) {
      after_title = false;
      col = separator_column(buf, len, col);
    }
    if (static_cast<long>(len) <= col) continue;
    const char *name = buf + col;
    for (size_t n = len - static_cast<size_t>(col); n > 0; n--) {
      if (is_image_name(name, n)) {
        member.assign(name, n);
        found = true;
        break;
      }
    }
  }
  fclose(f);
  return found;
}

step_t try_archive(const archiver_t &a, const char *name, int write, char **tmp) {
  if (!ends_with_ci(name, a.extension)) return STEP_NO_MATCH;
  std::string arg = arg_from_filename(name);
  char *listing = run_to_temp({a.program, a.list_option, arg});
  if (!listing) {
    log_error(g_log, "`%s' cannot list the archive `%s'.", a.program, name);
    return STEP_FAILED;
  }
  std::string member;
  bool found = find_image_in_listing(listing, arg.c_str(), a.column_title, member);
  remove_temp(listing);
  mem_free(listing);
  if (!found) {
    log_error(g_log, "No disk or tape image found in the archive `%s'.", name);
    return STEP_FAILED;
  }
  if (write) {
    *tmp = mem_strdup("");
    return STEP_DONE;
  }
  std::vector<std::string> words = {a.program, a.extract_option, arg};
  std::vector<std::string> members;
  if (member[1] == '!' && member[0] >= '1' && member[0] <= '4') {
    for (char part = '1'; part <= '4'; part++) {
      members.push_back(member);
      members.back()[0] = part;
    }
  } else {
    members.push_back(member);
  }
  for (const std::string &m : members) {
    char *s = platform_arg_from_string(m.c_str());
    words.push_back(a.escape_patterns ? escape_pattern(s) : std::string(s));
    mem_free(s);
  }
  bool too_large = false;
  *tmp = run_to_temp(words, &too_large);
  if (!*tmp) {
    if (too_large)
      log_too_large(name);
    else
      log_error(g_log, "`%s' cannot extract `%s' from the archive `%s'.", a.program, member.c_str(), name);
    return STEP_FAILED;
  }
  return STEP_DONE;
}

step_t try_gzip(const char *name, char **tmp) {
  if (!platform_name_is_gzipped(name)) return STEP_NO_MATCH;
  char *out_name = nullptr;
  FILE *out = platform_temp_file_create(&out_name, "wb");
  if (!out) {
    log_error(g_log, "Cannot create a temporary file for `%s'.", name);
    return STEP_FAILED;
  }
  guard_temp(out_name);
  gzFile gz = gzopen(name, "rb");
  if (!gz) {
    fclose(out);
    remove_temp(out_name);
    mem_free(out_name);
    log_error(g_log, "Cannot open `%s': %s", name, strerror(errno));
    return STEP_FAILED;
  }
  static uint8_t buf[16384];
  bool ok = true, too_large = false;
  uint64_t total = 0;
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) {
    total += static_cast<uint64_t>(n);
    if (total > ZFILE_UNPACKED_MAX) {
      ok = false;
      too_large = true;
      break;
    }
    if (fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
      ok = false;
      break;
    }
  }
  if (n < 0) ok = false;
  // A stream that ends early shows only here (Z_BUF_ERROR).
  if (gzclose(gz) != Z_OK && !too_large) ok = false;
  if (fclose(out) != 0) ok = false;
  if (!ok) {
    remove_temp(out_name);
    mem_free(out_name);
    if (too_large)
      log_too_large(name);
    else
      log_error(g_log, "Cannot decompress `%s': the gzip data is damaged or ends early.", name);
    return STEP_FAILED;
  }
  *tmp = out_name;
  return STEP_DONE;
}

step_t try_bzip2(const char *name, char **tmp) {
  if (!ends_with_ci(name, ".bz2")) return STEP_NO_MATCH;
  bool too_large = false;
  *tmp = run_to_temp({"bzip2", "-cd", arg_from_filename(name)}, &too_large);
  if (!*tmp) {
    if (too_large)
      log_too_large(name);
    else
      log_error(g_log, "`bzip2' cannot decompress `%s'.", name);
    return STEP_FAILED;
  }
  return STEP_DONE;
}

int read_byte(FILE *f) { return getc(f); }

}  // namespace

// One sector record of a zipcode file: 0 on success, negative (or 1 for a short run-length
// block) when the record is short, on another track or does not fit in 256 bytes.
int zfile_zipcode_read_sector(FILE *f, int track, int *sector, uint8_t *buf) {
  int tm = read_byte(f);
  int sec = read_byte(f);
  if (tm == EOF || sec == EOF || (tm & 0x3f) != track) return -1;
  *sector = sec;
  if (tm & 0x80) {
    int len = read_byte(f);
    if (len == EOF) return -2;
    int esc = read_byte(f);
    if (esc == EOF) return -3;
    int pos = 0;
    while (len > 0) {
      int c = read_byte(f);
      if (c == EOF) return 1;
      len--;
      if (c != esc) {
        if (pos >= 256) return -6;
        buf[pos++] = static_cast<uint8_t>(c);
        continue;
      }
      if (len < 2) return -6;
      int count = read_byte(f);
      int value = read_byte(f);
      if (count == EOF || value == EOF) return 1;
      len -= 2;
      if (pos + count > 256) return -6;
      memset(buf + pos, value, static_cast<size_t>(count));
      pos += count;
    }
  } else if (tm & 0x40) {
    int fill = read_byte(f);
    if (fill == EOF) return -4;
    memset(buf, fill, 256);
  } else {
    if (fread(buf, 1, 256, f) != 256) return -5;
  }
  return 0;
}

namespace {

bool is_zipcode(const char *name) {
  const char *slash = strrchr(name, '/');
  const char *base = slash ? slash + 1 : name;
  if (strlen(base) <= 2 || base[1] != '!') return false;
  FILE *f = fopen(name, "rb");
  if (!f) return false;
  bool ok = fseek(f, 4, SEEK_SET) == 0;
  bool seen[256] = {};
  uint8_t buf[256];
  for (int i = 0; ok && i < 20; i++) {
    int sector;
    if (zfile_zipcode_read_sector(f, 1, &sector, buf) != 0 || sector > 20 || seen[sector]) ok = false;
    else seen[sector] = true;
  }
  fclose(f);
  return ok;
}

bool is_lynx(const char *name) {
  FILE *f = fopen(name, "rb");
  if (!f) return false;
  bool ok = read_byte(f) == 0x01 && read_byte(f) == 0x08;
  // The BASIC stub ends with the end of its line and the end of the program: three zero
  // bytes in a row; then the directory size as decimal text ending in a carriage return.
  int zeros = 0;
  while (ok && zeros < 3) {
    int c = read_byte(f);
    if (c == EOF) ok = false;
    zeros = c == 0 ? zeros + 1 : 0;
  }
  if (ok && read_byte(f) != 0x0d) ok = false;
  char text[254];
  int n = 0;
  bool cr = false;
  while (ok && n < 253) {
    int c = read_byte(f);
    if (c == EOF) break;
    if (c == 0x0d) {
      cr = true;
      break;
    }
    text[n++] = static_cast<char>(c);
  }
  text[n] = 0;
  fclose(f);
  return ok && cr && atoi(text) != 0;
}

step_t not_supported(const char *name, const char *kind, const char *tool) {
  log_error(g_log, "Cannot open `%s': %s are not supported (the tool \"%s\" does not exist on this platform).",
            name, kind, tool);
  return STEP_FAILED;
}

// A zipcode set or Lynx archive unpacked by the host's disk tool into *tmp.
step_t unpack_with(disk_tool_result_t (*unpack)(const char *, char **), const char *name, const char *kind,
                   const char *tool, char **tmp) {
  const std::string arg = arg_from_filename(name);
  switch (unpack(arg.c_str(), tmp)) {
    case DISK_TOOL_OK: guard_temp(*tmp); return STEP_DONE;
    case DISK_TOOL_MISSING:
      log_error(g_log, "Cannot open `%s': %s are not supported (the tool \"%s\" is not installed).", name, kind,
                tool);
      return STEP_FAILED;
    default:
      log_error(g_log, "`%s' cannot unpack `%s'.", tool, name);
      return STEP_FAILED;
  }
}

// Finds the type of `name` and, for packed types, unpacks it into *tmp.
step_t zfile_decompress(const char *name, int write, int *type, char **tmp) {
  *tmp = nullptr;
  *type = ZFILE_TYPE_NONE;
  for (const archiver_t &a : archivers) {
    step_t r = try_archive(a, name, write, tmp);
    if (r != STEP_NO_MATCH) {
      *type = ZFILE_TYPE_ARCHIVE;
      return r;
    }
  }
  step_t r = try_gzip(name, tmp);
  if (r != STEP_NO_MATCH) {
    *type = ZFILE_TYPE_GZIP;
    return r;
  }
  r = try_bzip2(name, tmp);
  if (r != STEP_NO_MATCH) {
    *type = ZFILE_TYPE_BZIP2;
    return r;
  }
  if (is_zipcode(name)) {
    *type = ZFILE_TYPE_ZIPCODE;
    if (write) {
      *tmp = mem_strdup("");
      return STEP_DONE;
    }
    return unpack_with(disk_tool_unpack_zipcode, name, "zipcode disk sets", DISK_TOOL_ZIPCODE, tmp);
  }
  if (is_lynx(name)) {
    *type = ZFILE_TYPE_LYNX;
    if (write) {
      *tmp = mem_strdup("");
      return STEP_DONE;
    }
    return unpack_with(disk_tool_unpack_lynx, name, "Lynx archives", DISK_TOOL_LYNX, tmp);
  }
  if (ends_with_ci(name, ".tzx")) {
    *type = ZFILE_TYPE_TZX;
    return not_supported(name, "TZX tape images", "64tzxtap");
  }
  return STEP_NO_MATCH;
}

void entry_add(const char *tmp, const char *orig, int type, int write, FILE *stream) {
  auto *e = static_cast<zfile_entry_t *>(mem_calloc(1, sizeof(zfile_entry_t)));
  e->tmp_name = tmp ? mem_strdup(tmp) : nullptr;
  // Opening a packed image for writing must not change it: only a copy that was written
  // to is packed back on close.
  if (tmp && write) e->have_digest = file_digest(tmp, &e->unpacked);
  platform_expand_path(&e->orig_name, orig);
  e->type = type;
  e->write = write;
  e->stream = stream;
  e->next = g_list;
  if (g_list) g_list->prev = e;
  g_list = e;
}

void entry_free(zfile_entry_t *e) {
  if (e->prev) {
    e->prev->next = e->next;
  } else {
    g_list = e->next;
  }
  if (e->next) e->next->prev = e->prev;
  mem_free(e->tmp_name);
  mem_free(e->orig_name);
  mem_free(e->request_string);
  mem_free(e);
}

bool copy_changed(const zfile_entry_t *e) {
  digest_t now;
  return !e->have_digest || !file_digest(e->tmp_name, &now) || !(now == e->unpacked);
}

int zfile_entry_close(zfile_entry_t *e) {
  if (e->tmp_name) {
    if (e->write && copy_changed(e) && compress(e->tmp_name, e->orig_name, e->type) < 0) {
      // The changes are kept in the unpacked copy; the entry stays so that it is not lost.
      log_error(g_log, "The changes to `%s' are kept in `%s'.", e->orig_name, e->tmp_name);
      platform_temp_file_unguard(e->tmp_name);
      e->stream = nullptr;
      return -1;
    }
    remove_temp(e->tmp_name);
  }
  if (e->action == ZFILE_CLOSE_REMOVE || e->action == ZFILE_CLOSE_REMOVE_REQUESTED) remove_file(e->orig_name);
  entry_free(e);
  return 0;
}

int zfile_gzip_file(const char *src, const char *dest) {
  FILE *in = fopen(src, "rb");
  if (!in) return -1;
  gzFile gz = gzopen(dest, "wb9");
  if (!gz) {
    fclose(in);
    return -1;
  }
  static uint8_t buf[16384];
  bool ok = true;
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) {
    if (gzwrite(gz, buf, static_cast<unsigned>(n)) != static_cast<int>(n)) {
      ok = false;
      break;
    }
  }
  if (ferror(in)) ok = false;
  fclose(in);
  // The last block reaches the disk only in gzclose: a full disk shows there.
  if (gzclose(gz) != Z_OK) ok = false;
  if (!ok) return -1;
  platform_compressed_file_written(dest);
  return 0;
}

int zfile_bzip2_file(const char *src, const char *dest) {
  std::string arg = arg_from_filename(src);
  char *argv[] = {const_cast<char *>("bzip2"), const_cast<char *>("-c"), arg.data(), nullptr};
  char *out = mem_strdup(dest);
  int rc = platform_spawn_tool("bzip2", argv, &out, nullptr);
  mem_free(out);
  return rc == 0 ? 0 : -1;
}

}  // namespace

int zfile_setup(void) {
  if (!g_ready) {
    g_log = log_open("ZFile");
    g_list = nullptr;
    g_ready = true;
  }
  return 0;
}

void zfile_release(void) {
  // A copy still open is not packed back; only copies that hold changes which could not
  // be packed stay behind (their names were logged).
  while (g_list) {
    if (g_list->stream && g_list->tmp_name) remove_temp(g_list->tmp_name);
    entry_free(g_list);
  }
  if (g_ready) log_close(g_log);
  g_log = LOG_CHANNEL_NONE;
  g_ready = false;
}

FILE *zfile_open(const char *name, const char *mode) {
  zfile_setup();
  if (!name || !*name || !mode) return nullptr;
  // Only regular files: a directory has no contents and opening a pipe would block.
  struct stat st;
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  int write = strchr(mode, 'w') || strchr(mode, '+');
  if (write && hostfs_access(name, HOSTFS_ACCESS_WRITE) != 0) return nullptr;
  int type;
  char *tmp;
  if (zfile_decompress(name, write, &type, &tmp) == STEP_FAILED) {
    errno = ENOENT;
    return nullptr;
  }
  FILE *f;
  if (type == ZFILE_TYPE_NONE) {
    f = fopen(name, mode);
    if (!f) return nullptr;
  } else {
    if (!*tmp) {
      mem_free(tmp);
      errno = EACCES;
      return nullptr;
    }
    f = fopen(tmp, mode);
    if (!f) {
      int err = errno;
      remove_temp(tmp);
      mem_free(tmp);
      errno = err;
      return nullptr;
    }
  }
  entry_add(tmp, name, type, write, f);
  mem_free(tmp);
  return f;
}

int zfile_close(FILE *stream) {
  if (!stream) return -1;
  if (!g_ready) {
    fclose(stream);
    errno = EBADF;
    return -1;
  }
  zfile_entry_t *e = g_list;
  while (e && e->stream != stream) e = e->next;
  if (!e) return fclose(stream);
  if (fclose(stream) != 0) {
    // The data may not have reached the copy; do not pack it over the named file.
    e->write = 0;
    zfile_entry_close(e);
    return -1;
  }
  if (zfile_entry_close(e) < 0) {
    errno = EBADF;
    return -1;
  }
  return 0;
}

int zfile_request_on_close(const char *name, int action, const char *text) {
  if (!name) return -1;
  zfile_setup();
  char *full;
  platform_expand_path(&full, name);
  int result = -1;
  for (zfile_entry_t *e = g_list; e; e = e->next) {
    if (strcmp(e->orig_name, full) == 0) {
      e->action = action;
      mem_free(e->request_string);
      e->request_string = text ? mem_strdup(text) : nullptr;
      result = 0;
      break;
    }
  }
  mem_free(full);
  return result;
}

int compress(const char *src, const char *dest, int type) {
  zfile_setup();
  switch (type) {
    case ZFILE_TYPE_GZIP:
    case ZFILE_TYPE_BZIP2:
      break;
    case ZFILE_TYPE_ARCHIVE:
      log_error(g_log, "compress: trying to compress archive-file.");
      return -1;
    case ZFILE_TYPE_ZIPCODE:
      log_error(g_log, "compress: trying to compress zipcode-file.");
      return -1;
    case ZFILE_TYPE_LYNX:
      log_error(g_log, "compress: trying to compress lynx-file.");
      return -1;
    case ZFILE_TYPE_TZX:
      log_error(g_log, "compress: trying to compress tzx-file.");
      return -1;
    default:
      log_error(g_log, "compress: unknown compression type");
      return -1;
  }
  if (hostfs_access(dest, HOSTFS_ACCESS_WRITE) != 0) return -1;
  char *backup = nullptr;
  struct stat st;
  bool have_mode = stat(dest, &st) == 0;
  if (hostfs_access(dest, HOSTFS_ACCESS_READ) == 0) {
    backup = platform_backup_file_name(dest);
    if (rename(dest, backup) != 0) {
      log_error(g_log, "Could not make pre-compression backup.");
      mem_free(backup);
      return -1;
    }
  }
  int result = type == ZFILE_TYPE_GZIP ? zfile_gzip_file(src, dest) : zfile_bzip2_file(src, dest);
  if (result == 0 && have_mode) chmod(dest, st.st_mode & 07777);
  if (backup) {
    if (result < 0) {
      if (rename(backup, dest) != 0) log_error(g_log, "Could not restore backup file after failed compression.");
    } else if (unlink(backup) != 0) {
      log_error(g_log, "Warning: could not remove backup file.");
    }
  }
  mem_free(backup);
  return result;
}
