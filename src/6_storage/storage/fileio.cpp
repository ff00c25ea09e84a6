// CBM file I/O front end and plain host files.
#include "storage/fileio.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/charset.hpp"
#include "base/lib.hpp"
#include "base/util.hpp"
#include "storage/cbmdisk.hpp"

namespace {

// Opens, reads, writes, renames and scratches CBM files in a host directory, trying the P00 layer
// before the plain one when both formats are allowed. The handle from an open records its format,
// which later decides how it is closed. The plain layer turns PETSCII names into host names,
// resolves wildcards to a directory entry and falls back to a search without case. The host file
// built here keeps the stream and its own copies of the name and directory path, so the directory
// may be closed while the file stays open.
hostfile_t *wrap_stream(FILE *f, const hostdir_t *dir, const char *name) {
  auto *h = static_cast<hostfile_t *>(mem_alloc(sizeof(hostfile_t)));
  h->stream = f;
  h->name = mem_strdup(name);
  h->dir = dir ? mem_strdup(dir->path) : nullptr;
  h->extra = nullptr;
  return h;
}

// The conversion works in place, hence the copy, which the caller frees.
char *to_ascii(const char *name) {
  char *copy = mem_strdup(name);
  petscii_convert_string(copy, CONVERT_TO_ASCII);
  return copy;
}

// Host names are compared without case: PETSCII letters become lower-case ASCII, and a
// directory of upper-case names must still be found.
uint8_t *padded_lower(const char *name) {
  char *copy = mem_strdup(name);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char *p = copy; *p; p++) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  uint8_t *padded = cbmdisk_pad_name(copy, static_cast<unsigned int>(std::strlen(copy)));
  mem_free(copy);
  return padded;
}

}  // namespace

hostfile_t *fileio_wrap_stream(FILE *f, const hostdir_t *dir, const char *name) { return wrap_stream(f, dir, name); }

fileio_handle_t *fileio_open(const char *name, const hostdir_t *dir, unsigned int formats, unsigned int command,
                             unsigned int type) {
  if (name == nullptr) return nullptr;
  hostdir_t *own_dir = nullptr;
  char *own_name = nullptr;
  if (dir == nullptr) {
    if (command & FILEIO_COMMAND_HOST_NAME) {
      char *dir_part = nullptr;
      split_path(name, &dir_part, &own_name);
      own_dir = hostdir_open(dir_part ? dir_part : ".");
      mem_free(dir_part);
      // From here `name` points into `own_name`, which therefore has to live until both layers
      // have been tried.
      name = own_name;
    } else {
      own_dir = hostdir_open(".");
    }
    if (own_dir == nullptr) {
      mem_free(own_name);
      return nullptr;
    }
    dir = own_dir;
  }
  fileio_handle_t *h = nullptr;
  if (formats & FILEIO_FORMAT_P00) h = p00_open(name, dir, command, type);
  if (h == nullptr && (formats & FILEIO_FORMAT_RAW)) h = fileio_plain_open(name, dir, command, type);
  // Only a directory opened here is closed; for one passed in by the caller `own_dir` is still
  // null.
  hostdir_close(own_dir);
  mem_free(own_name);
  return h;
}

void fileio_close(fileio_handle_t *handle) {
  if (handle == nullptr) return;
  if (handle->format == FILEIO_FORMAT_P00)
    p00_close(handle);
  else
    fileio_plain_close(handle);
}

size_t fileio_read(fileio_handle_t *handle, uint8_t *buf, size_t length) {
  if (handle == nullptr || (handle->format != FILEIO_FORMAT_RAW && handle->format != FILEIO_FORMAT_P00)) return 0;
  return hostfile_read(handle->fd, buf, length);
}

size_t fileio_write(fileio_handle_t *handle, const uint8_t *buf, size_t length) {
  if (handle == nullptr || (handle->format != FILEIO_FORMAT_RAW && handle->format != FILEIO_FORMAT_P00)) return 0;
  return hostfile_write(handle->fd, buf, length);
}

int fileio_get_status(fileio_handle_t *handle) {
  if (handle == nullptr || handle->fd == nullptr) return 0;
  // Only a stream error counts: reaching the end of the file gives 0, and so does a missing
  // handle.
  return std::ferror(handle->fd->stream) ? 1 : 0;
}

int fileio_rename(const char *old_name, const char *new_name, const hostdir_t *dir, unsigned int formats) {
  int result = FILEIO_FILE_FAILED;
  if (formats & FILEIO_FORMAT_P00) result = p00_rename(old_name, new_name, dir);
  // Only a plain failure moves on to the raw form. Any other P00 result, such as an existing
  // target, is final.
  if (result == FILEIO_FILE_FAILED && (formats & FILEIO_FORMAT_RAW))
    result = fileio_plain_rename(old_name, new_name, dir);
  return result;
}

int fileio_scratch(const char *name, const hostdir_t *dir, unsigned int formats) {
  if (formats & FILEIO_FORMAT_P00) {
    const int result = p00_scratch(name, dir);
    // Once the P00 layer has an answer, a plain file of the same name is left alone.
    if (result != FILEIO_FILE_FAILED) return result;
  }
  if (formats & FILEIO_FORMAT_RAW) return fileio_plain_scratch(name, dir);
  return FILEIO_FILE_FAILED;
}

// Returns the first regular file in directory order that matches, as a new string for the caller
// to free, or null.
char *fileio_plain_find(const char *pattern, const hostdir_t *dir) {
  hostdir_list_t *list = hostdir_list_open(dir);
  if (list == nullptr) return nullptr;
  uint8_t *padded_pattern = padded_lower(pattern);
  char *found = nullptr;
  while (const char *entry = hostdir_list_next(list)) {
    int is_regular = 0;
    // Entries that cannot be examined are skipped just like directories.
    if (hostdir_stat(dir, entry, nullptr, nullptr, &is_regular) != 0 || !is_regular) continue;
    uint8_t *padded = padded_lower(entry);
    const bool match = cbmdisk_match_wildcard(padded_pattern, padded) != 0;
    mem_free(padded);
    if (match) {
      found = mem_strdup(entry);
      break;
    }
  }
  mem_free(padded_pattern);
  hostdir_list_close(list);
  return found;
}

fileio_handle_t *fileio_plain_open(const char *name, const hostdir_t *dir, unsigned int command, unsigned int type) {
  const bool host_name = (command & FILEIO_COMMAND_HOST_NAME) != 0;
  const int kind = static_cast<int>(command & FILEIO_COMMAND_MASK);
  char *host = host_name ? mem_strdup(name) : to_ascii(name);
  // This applies to host names and to writing too: a pattern is replaced by the first match, and
  // without a match the open fails.
  if (cbmdisk_has_wildcards(host, static_cast<unsigned int>(std::strlen(host)))) {
    char *found = fileio_plain_find(host, dir);
    mem_free(host);
    if (found == nullptr) return nullptr;
    host = found;
  }
  FILE *f = hostdir_fopen(dir, host, kind);
  // The exact spelling wins, and only a missing file starts the search without case. Writing is
  // left out, so it does not end up in a file whose name merely differs in case.
  if (f == nullptr && errno == ENOENT && kind != HOSTFILE_WRITE) {
    char *other = hostdir_find_nocase(dir, host);
    if (other != nullptr) {
      f = hostdir_fopen(dir, other, kind);
      mem_free(host);
      host = other;
    }
  }
  if (f == nullptr) {
    mem_free(host);
    return nullptr;
  }
  auto *h = static_cast<fileio_handle_t *>(mem_calloc(1, sizeof(fileio_handle_t)));
  h->fd = wrap_stream(f, dir, host);
  // The handle keeps the name as it was asked for, even a pattern, while its host file has the
  // name really opened.
  h->name = mem_strdup(name);
  // A host name is converted so that the handle's name is PETSCII in both cases.
  if (host_name) petscii_convert_string(h->name, CONVERT_TO_PETSCII);
  h->length = static_cast<unsigned int>(std::strlen(h->name));
  h->type = type;
  h->format = FILEIO_FORMAT_RAW;
  mem_free(host);
  return h;
}

void fileio_plain_close(fileio_handle_t *handle) {
  if (handle == nullptr) return;
  hostfile_close(handle->fd);
  mem_free(handle->name);
  mem_free(handle);
}

int fileio_plain_rename(const char *old_name, const char *new_name, const hostdir_t *dir) {
  char *from = to_ascii(old_name);
  char *to = to_ascii(new_name);
  int result = hostdir_rename(dir, from, to);
  // errno is looked at straight after the rename, before the frees could change it.
  if (result == HOSTFILE_STATUS_FAILED && errno == EEXIST) result = FILEIO_FILE_EXISTS;
  mem_free(from);
  mem_free(to);
  return result;
}

int fileio_plain_scratch(const char *name, const hostdir_t *dir) {
  char *host = to_ascii(name);
  int result = hostdir_remove(dir, host);
  // Unlike the open, any failure leads to the second try; if no other spelling is found, the first
  // result stands.
  if (result != HOSTFILE_STATUS_REMOVED) {
    char *other = hostdir_find_nocase(dir, host);
    if (other != nullptr) result = hostdir_remove(dir, other);
    mem_free(other);
  }
  mem_free(host);
  return result;
}
